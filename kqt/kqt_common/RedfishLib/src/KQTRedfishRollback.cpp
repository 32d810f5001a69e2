// Handing the controller a rollback image and following its task.
#include <new>

#include "ControllerGeneration.h"
#include "CPlatformLayer.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishWait.h"

#define LOG(...) API_KQT_REDFISH::dbgLog("KQTRedfishRollback", __LINE__, __VA_ARGS__)

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

namespace {

const char* const kMultipartPath = "/redfish/v1/UpdateService/update-multipart";
constexpr int kUploadTries = 2;
constexpr int kRetrySleepSeconds = 10;
constexpr int kZPHPolls = 3;
constexpr int kT7Polls = 30;
constexpr int kPollSeconds = 10;

}  // namespace

std::string KQTImplRedfishSoftwareUpdate::createPostFieldsForRollbackUpdate() {
  Json json(cJSON_CreateObject());
  cJSON* oem = json ? cJSON_AddObjectToObject(json.get(), "Oem") : nullptr;
  cJSON* vorn = oem ? cJSON_AddObjectToObject(oem, "Vorn") : nullptr;
  std::string body;
  if (vorn == nullptr ||
      cJSON_AddStringToObject(json.get(), "@Redfish.OperationApplyTime",
                              KQT_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE.c_str()) == nullptr ||
      cJSON_AddStringToObject(vorn, "OperationType", "Rollback") == nullptr) {
    LOG("Failed to create cJSON objects.");
  } else {
    body = printed(json.get());
  }
  LOG("PostData: %s", body.c_str());
  return body;
}

uint32_t KQTImplRedfishSoftwareUpdate::uploadRollbackFileToServerZPH(const char* imagePath,
                                                                     HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  std::string path = kMultipartPath;
  if (m_target.kind() == KQT_BMC_MIRELO &&
      kq_generation::FromCode(GetSystemGeneration(true)) == kq_generation::ControllerGeneration::T7)
    path = m_rollbackPath;
  LOG("Rollback URL : %s ", path.c_str());
  const uint32_t code =
      KQTCurlCommon::FileUploadForRollback(m_target.connectionTo(path), imagePath,
                                           createPostFieldsForRollbackUpdate(), headers, response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("getRollbackTaskStatusZPH Header Response : %s",
      KQTCurlCommon::RedactHeaderText(response->Header()).c_str());
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::PopulateRollback(const char* imagePath,
                                                        IKQTRedfishUpdateJobMessage** jobMessage) {
  // The rollback path and the task kind depend on the controller: read it
  // here as the install does, not only after an install on this object.
  if (setBMCType() != 0) {
    LOG("Failed to retreive BMC type");
    return KQT_REDFISH_FAILURE;
  }
  uint32_t code = KQT_REDFISH_FAILURE;
  for (int attempt = 0; attempt < kUploadTries; ++attempt) {
    HttpResponse upload;
    code = uploadRollbackFileToServerZPH(imagePath, &upload);
    const int64_t status = upload.httpStatus;
    if (isRetryableStatus(status)) {
      LOG("http Error: %d", static_cast<int>(status));
      LOG("Sleep for 10 seconds and retry upload");
      LOG("response %s", KQTCurlCommon::LogExcerpt(upload.Body()).c_str());
      upload.Release();
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
      continue;
    }
    if (code != 0 && code >= 0xC001 && code <= 0xDFFF) {
      LOG("PopulateRollback() Curl Error: (0xC000|error) : %d", static_cast<int>(code));
      LOG("PopulateRollback() Sleep for 10 seconds and retry upload");
      upload.Release();
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
      if (m_target.refreshConnection() != 0) return KQT_REDFISH_NO_MEMORY;
      continue;
    }
    if (code == 0 && status == 200) {
      Json json = parse(upload.Body());
      upload.Release();
      if (!json) {
        // An answer that cannot be read says nothing about the rollback.
        LOG("The rollback's answer is not JSON: its outcome is unknown");
        return KQT_REDFISH_FAILURE;
      }
      const std::string answer = extractJSONStrValue(json.get(), "response");
      kqtredfishupdatejobmessage.Set(answer, "");
      if (jobMessage != nullptr) *jobMessage = handOutJobMessage();
      code = answer == "Success" ? 0 : KQT_REDFISH_FAILURE;
      LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(code));
      return code;
    }
    if (code == 0 && status == 202) {
      std::string location = getJobIDLocationURI(upload);
      upload.Release();
      if (location.empty()) {
        LOG("The rollback was accepted without a task to follow: its outcome is unknown");
        return KQT_REDFISH_FAILURE;
      }
      if (m_target.kind() == KQT_BMC_MIRELO) {
        const std::size_t at = location.find("TaskMonitors");
        if (at != std::string::npos)
          location.replace(at, std::string("TaskMonitors").size(), "Tasks");
        LOG("locationURI == %s", location.c_str());
        code = getRollbackTaskStatusT7(location);
      } else {
        code = getRollbackTaskStatusZPH(location);
      }
      if (jobMessage != nullptr) *jobMessage = handOutJobMessage();
      return code;
    }
    upload.Release();
    if (code == 0) {
      // Neither an answer nor a task: the rollback's outcome is unknown.
      LOG("The rollback's answer (HTTP %d) carries no outcome", static_cast<int>(status));
      code = KQT_REDFISH_FAILURE;
    }
    LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(code));
    return code;
  }
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::getRollbackTaskStatusZPH(const std::string& taskPath) {
  uint32_t result = KQT_REDFISH_FAILURE;
  for (int poll = 0; poll < kZPHPolls; ++poll) {
    if (!KQTRedfishWait::Pause(kPollSeconds)) break;
    HttpResponse response;
    const uint32_t got = m_target.get(taskPath, &response);
    if (got != 0) {
      response.Release();
      result = got;
      continue;
    }
    Json json = parse(response.Body());
    const std::string taskState = lower(extractJSONStrValue(json.get(), "TaskState"));
    LOG("getRollbackTaskStatusZPH Header Response : %s",
        KQTCurlCommon::RedactHeaderText(response.Header()).c_str());
    LOG("Http Ret == %d", static_cast<int>(response.httpStatus));
    LOG("taskState = %s", taskState.c_str());
    const bool done = response.httpStatus == 200 && taskState == "completed";
    kqtredfishupdatejobmessage.Set(taskState,
                                   done ? "Rollback Update successful" : "Rollback Update Failed");
    result = done ? 0 : KQT_REDFISH_FAILURE;
    response.Release();
    if (result == 0) break;
  }
  LOG("End of getRollbackTaskStatusZPH()");
  return result;
}

uint32_t KQTImplRedfishSoftwareUpdate::getRollbackTaskStatusT7(const std::string& taskPath) {
  uint32_t result = KQT_REDFISH_JOB_INCOMPLETE;
  for (int poll = 0; poll < kT7Polls; ++poll) {
    if (!KQTRedfishWait::Pause(kPollSeconds)) break;
    HttpResponse response;
    const uint32_t got = m_target.get(taskPath, &response);
    if (got != 0) {
      response.Release();
      result = got;
      break;
    }
    Json json = parse(response.Body());
    const std::string taskState = lower(extractJSONStrValue(json.get(), "TaskState"));
    const std::string taskStatus = lower(extractJSONStrValue(json.get(), "TaskStatus"));
    LOG("getRollbackTaskStatusT7 Header Response : %s",
        KQTCurlCommon::RedactHeaderText(response.Header()).c_str());
    LOG("Http Ret == %d", static_cast<int>(response.httpStatus));
    LOG("taskState = [%s]", taskState.c_str());
    LOG("taskStatus = [%s]", taskStatus.c_str());
    if (response.httpStatus != 200) {
      kqtredfishupdatejobmessage.Set(taskState, "Rollback Update Failed");
      result = KQT_REDFISH_FAILURE;
    } else if (taskState != "completed") {
      LOG("task is not completed yet. waiting for completion...");
      result = KQT_REDFISH_JOB_INCOMPLETE;
    } else if (taskStatus == "ok") {
      kqtredfishupdatejobmessage.Set(taskState, "Rollback Update successful");
      result = 0;
    } else {
      kqtredfishupdatejobmessage.Set(taskState, "Rollback Update Failed");
      result = KQT_REDFISH_FAILURE;
    }
    response.Release();
    if (result != KQT_REDFISH_JOB_INCOMPLETE) break;
  }
  LOG("End of getRollbackTaskStatusT7() - ret : [%d]", static_cast<int>(result));
  return result;
}
