// The Redfish client's readers of what the controller answers, over any bytes:
// the first byte picks the reader, the rest is the reply body (or the reply's
// header text for the header readers).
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
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishUpdateJobs.h"

namespace {

// A connection that makes no IPMI or network request when an object is built.
KQTRedfishConnection offlineConnection() {
  KQTRedfishConnection connection;
  connection.auth.kind = -1;
  return connection;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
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
