/*
 * Restarts the server and removes firmware update jobs from its controller's queue, both over
 * Redfish. The restart is one request; clearing the queue reads the job collection, then fetches
 * each member to learn its type and deletes only the matching ones. All requests share one
 * connection, copied at construction and stripped of its wait settings.
 */
#include "KQTImplRedfishSystemAction.h"

#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishUpdateJobs.h"

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

namespace {

const char* const kResetPath = "/redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset";
const char* const kJobQueuePath = "/redfish/v1/Managers/Mirelo.Embedded.1/Jobs";

void clearValues(KQTCurlCommon::HeaderMap& headers) {
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
}

}  // namespace

// The connection is copied, so dropping the wait settings here does not change the caller's.
KQTImplRedfishSystemAction::KQTImplRedfishSystemAction(const KQTRedfishConnection& connection)
    : m_connection(connection) {
  // The actions do not wait for the controller.
  m_connection.waitSettings = nullptr;
}

// ForceRestart restarts the machine at once, without an orderly shutdown of its operating system.
std::string KQTImplRedfishSystemAction::createPostFieldsForReboot() {
  Json json(cJSON_CreateObject());
  cJSON_AddStringToObject(json.get(), "ResetType", "ForceRestart");
  return printed(json.get());
}

// Returns the result of the request itself; it does not wait for the restart to happen or finish.
uint32_t KQTImplRedfishSystemAction::Reboot() {
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
  headers["Content-Type"] = "application/json";
  const KQTCurlCommon::ConnectionInfo info =
      KQTCurlCommon::CreateConnectionInfo(m_connection.socketInfo, kResetPath,
                                          m_connection.socketInfo.interfaceName, m_connection.auth);
  HttpResponse response;
  const uint32_t code =
      KQTCurlCommon::PostURL(info, createPostFieldsForReboot(), headers, &response);
  clearValues(headers);
  response.Release();
  return code;
}

// An empty host fails before any request is made. If the collection cannot be read, that code is
// returned and nothing is deleted.
uint32_t KQTImplRedfishSystemAction::ClearMireloJobQueue() {
  if (m_connection.socketInfo.host.empty()) return KQT_REDFISH_FAILURE;
  HttpResponse response;
  uint32_t code = KQTCurlCommon::GetURL(m_connection.socketInfo, kJobQueuePath, m_connection.auth,
                                        &response, true);
  if (code == 0) {
    LOG("HTTP Status: %d", static_cast<int>(response.httpStatus));
    code = DeleteMireloJobQueueURLs(response.Body());
  }
  LOG("Ret code = %d", static_cast<int>(code));
  response.Release();
  return code;
}

// One bad member does not stop the rest, and the result is the last failure seen: a malformed
// reference followed by a failed deletion returns KQT_REDFISH_JOB_DELETE_FAILED. A body without a
// Members array counts as nothing to delete and returns 0.
uint32_t KQTImplRedfishSystemAction::DeleteMireloJobQueueURLs(const std::string& body) {
  Json json = parse(body);
  const cJSON* members = member(json.get(), "Members");
  if (!cJSON_IsArray(members)) return 0;
  uint32_t result = 0;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, members) {
    const std::string reference = extractJSONStrValue(item, "@odata.id");
    if (reference.empty()) continue;
    std::string path;
    // The reference comes from the answer, so it must resolve to a path on this controller before
    // any request is made with it.
    if (!KQTCurlCommon::ControllerPath(reference, m_connection.socketInfo, path)) {
      LOG("Malformed answer: the queue member [%s] names no job of the controller",
          reference.c_str());
      result = KQT_REDFISH_BAD_JSON;
      continue;
    }
    HttpResponse job;
    const uint32_t got =
        KQTCurlCommon::GetURL(m_connection.socketInfo, path, m_connection.auth, &job, true);
    Json jobJson = got == 0 ? parse(job.Body()) : Json();
    job.Release();
    // A job is deleted only when its own document gives this type. One that could not be fetched
    // is left in the queue, and the result is not changed for it.
    if (extractJSONStrValue(jobJson.get(), "JobType") != "FirmwareUpdate") continue;
    KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
    HttpResponse deleted;
    const uint32_t removed =
        KQTCurlCommon::DeleteURL(KQTCurlCommon::CreateConnectionInfo(
                                     m_connection.socketInfo, path,
                                     m_connection.socketInfo.interfaceName, m_connection.auth),
                                 headers, &deleted);
    clearValues(headers);
    deleted.Release();
    if (removed != 0) {
      LOG("Could not delete Job URL: %s", path.c_str());
      // Recorded without leaving the loop, so the remaining jobs are still tried.
      result = KQT_REDFISH_JOB_DELETE_FAILED;
    }
  }
  return result;
}
