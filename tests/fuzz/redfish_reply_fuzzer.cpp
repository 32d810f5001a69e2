// The Redfish client's readers of what the controller answers, over any bytes:
// the first byte picks the reader. For the pure readers (0 to 4) the rest is the reply body (or
// the reply's header text for the header readers); for the readers that make their own requests
// (5 to 8) it is the controller's replies as fuzz_http.h reads them, delivered through the HTTP
// library's callbacks: the inventory's member list and device lists (T7 too), the job queue's
// clearing, the rollback's task (accepted, T7, open firmware) and the job and task follow-ups.
//
// Beyond "no crash": a plain GET hands its caller exactly the status, header and body of the
// last transfer that ended well (the body and header callbacks, their bounds refusing a reply
// that is too large), and nothing when none did.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTImplRedfishSystemAction.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishUpdateJobs.h"
#include "fuzz_http.h"

namespace {

// A connection that makes no IPMI or network request when an object is built.
KQTRedfishConnection offlineConnection() {
  KQTRedfishConnection connection;
  connection.auth.kind = -1;
  connection.socketInfo.family = 2;
  connection.socketInfo.port = 443;
  connection.socketInfo.host = "169.254.0.1";
  return connection;
}

const char kCollection[] = "/redfish/v1/UpdateService/FirmwareInventory";
const char kT7Inventory[] = "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory";

void freeDevices(std::list<IKQTDeviceInfo*>& devices) {
  for (IKQTDeviceInfo* device : devices) delete device;
  devices.clear();
}

void requestedInventory() {
  KQTImplRedfishSoftwareInventory inventory(offlineConnection(), kCollection);
  std::list<std::string>* paths = nullptr;
  inventory.getDeviceInventoryURLList(&paths);
  const std::list<std::string> listed =
      paths != nullptr ? *paths : std::list<std::string>{kCollection + std::string("/BIOS")};
  delete paths;
  std::list<IKQTDeviceInfo*> devices = inventory.getDeviceList(listed);
  freeDevices(devices);
  devices = inventory.getDeviceListT7({kT7Inventory});
  freeDevices(devices);
}

void jobQueue() { KQTImplRedfishSystemAction(offlineConnection()).ClearMireloJobQueue(); }

// The rollback's task: the Location of an accepted rollback's reply, then both flavours' polls.
void rollbackTask() {
  KQTImplRedfishSoftwareUpdate update(offlineConnection(), kCollection, "", "", "");
  KQTCurlCommon::HttpResponse accepted;
  KQTCurlCommon::GetURL(offlineConnection().socketInfo, "/redfish/v1/UpdateService",
                        offlineConnection().auth, &accepted, false);
  update.followAcceptedRollback(KQTImplRedfishSoftwareUpdate::getJobIDLocationURI(accepted));
  accepted.Release();
  update.getRollbackTaskStatusT7("/redfish/v1/TaskService/Tasks/JID_1");
  update.getRollbackTaskStatusZPH("/redfish/v1/TaskService/Tasks/1");
}

void followUps() {
  KQTRedfishUpdateTarget target(offlineConnection(), kCollection);
  KQTRedfishUpdateJobs jobs(target);
  jobs.getJobStatus("/redfish/v1/TaskService/Tasks/JID_1");
  jobs.getJobStatusZPH("/redfish/v1/TaskService/Tasks/1");
  jobs.getTaskMonitorStatusZPH("/redfish/v1/TaskService/TaskMonitors/1");
}

// One GET: what the caller holds is what the library delivered last, or nothing.
void plainGet() {
  KQTCurlCommon::HttpResponse response;
  kqt_fuzz::Replies().delivered = kqt_fuzz::Delivered();
  KQTCurlCommon::GetURL(offlineConnection().socketInfo, kCollection, offlineConnection().auth,
                        &response, true);
  const kqt_fuzz::Delivered& last = kqt_fuzz::Replies().delivered;
  const bool same = last.any ? response.httpStatus == last.status &&
                                   response.Header() == last.header && response.Body() == last.body
                             : response.httpStatus == -1 && response.bodyStream == nullptr &&
                                   response.headerStream == nullptr;
  response.Release();
  if (!same) std::abort();
}

void serviceInformation(const std::string& body) {
  KQTImplRedfishServiceInfo info("/redfish/v1/UpdateService", offlineConnection());
  info.parseServiceQueryResponse(body);
  info.parseServiceQueryResponseZPH(body);
}

void inventory(const std::string& body) {
  std::unique_ptr<std::list<std::string>> paths(
      KQTImplRedfishSoftwareInventory::parseInventoryJSON(body));
  paths.reset(KQTImplRedfishSoftwareInventory::parseInventoryJSONZPH(body));
  std::unique_ptr<IKQTDeviceInfo> device(
      KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSON(body));
  device.reset(KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSONT7(body));
  device.reset(KQTImplRedfishSoftwareInventory::parseDeviceInventoryJSONZPH(body));
}

void jobsAndTasks(const std::string& body) {
  std::string taskState, jobState, taskStatus, taskName, messageId, jobStatus;
  if (KQTRedfishUpdateJobs::parseJobStatus(body, taskState, jobState, taskStatus, taskName,
                                           messageId) == 0)
    KQTRedfishUpdateJobs::validatejobstatus(0, taskState, jobState, taskStatus, messageId);
  if (KQTRedfishUpdateJobs::ParseJobURI(body, jobState, jobStatus) == 0)
    KQTRedfishUpdateJobs::validateJobUri(jobState, jobStatus);
  if (KQTRedfishUpdateJobs::parseJobStatusZPH(body, taskState, taskStatus) == 0)
    KQTRedfishUpdateJobs::validatejobstatusZPH(1, taskState, taskStatus);
}

void systemInformation(const std::string& body) {
  std::unique_ptr<IKQTRedfishTWAttributeInfo> attribute(
      KQTImplRedfishSystemInfo::parseTWAttrServiceQueryResponse(body));
  attribute.reset(KQTImplRedfishSystemInfo::parseTWServiceQueryResponse(body));
  std::unique_ptr<IKQTRedfishMireloInfo> controller(
      KQTImplRedfishSystemInfo::parseMireloServiceQueryResponse(body));
  KQTImplRedfishSystemInfo::parseAndCheckBMCReadyServiceResponse(body);
  KQTImplRedfishSystemInfo info(offlineConnection());
  info.parseServiceQueryResponseForRemoteSystemGeneration(body);
}

void headers(const std::string& text) {
  std::map<std::string, std::string> parsed;
  API_KQT_REDFISH::parseHttpHeader(text, parsed);
  KQTCurlCommon::HttpResponse response;
  response.headerStream = new std::ostringstream(text);
  KQTImplRedfishSoftwareUpdate::getJobIDLocationURI(response);
  KQTImplRedfishSoftwareUpdate::createPostFieldsForUpdate(response);
  KQTCurlCommon::RedactHeaderText(text);
  response.Release();
}

// Bounds small enough that the fuzzer's replies reach them.
void boundTransfers() {
  static const bool bounded = [] {
    KQTCurlCommon::TransferBounds bounds;
    bounds.maxBodyBytes = 3072;
    bounds.maxHeaderBytes = 512;
    KQTCurlCommon::SetBounds(bounds);
    return true;
  }();
  (void)bounded;
}

// The readers that make their own requests, over the replies.
void requested(unsigned reader, const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::InstallReplyTransport();
  boundTransfers();
  kqt_fuzz::Replies().Reset(data, size);
  switch (reader) {
    case 5:
      requestedInventory();
      break;
    case 6:
      jobQueue();
      break;
    case 7:
      rollbackTask();
      break;
    case 8:
      followUps();
      break;
    default:
      plainGet();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned reader = data[0] % 10;
  if (reader >= 5) {
    requested(reader, data + 1, size - 1);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (reader) {
    case 0:
      serviceInformation(text);
      break;
    case 1:
      inventory(text);
      break;
    case 2:
      jobsAndTasks(text);
      break;
    case 3:
      systemInformation(text);
      break;
    default:
      headers(text);
      break;
  }
  KQTCurlCommon::LogExcerpt(text);
  return 0;
}
