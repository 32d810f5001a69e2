// Handing the controller a rollback image and following its task.
#include <new>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishWait.h"

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

namespace {

const char* const kMultipartPath = "/redfish/v1/UpdateService/update-multipart";
// Uploads in all, not repeats after the first.
constexpr int kUploadTries = 2;
constexpr int kRetrySleepSeconds = 10;
// Each poll is preceded by a pause of kPollSeconds, so this flavour waits up to 3 x 10 = 30
// seconds, and kT7Polls allows 30 x 10 = 300, plus the time of the requests.
constexpr int kZPHPolls = 3;
constexpr int kT7Polls = 30;
constexpr int kPollSeconds = 10;

struct RollbackTask {
  // Stays -1 until a GET has succeeded, so it cannot be mistaken for a real status.
  int64_t httpStatus = -1;
  std::string state;   // lower case
  std::string status;  // lower case
};

// One read of a rollback's task, its reply headers logged under `caller`;
// the GET's result.
uint32_t readRollbackTask(KQTRedfishUpdateTarget& target, const std::string& taskPath,
                          const char* caller, RollbackTask& task) {
  HttpResponse response;
  const uint32_t got = target.get(taskPath, &response);
  // The task is filled in only after a successful GET. That does not mean HTTP 200, so callers
  // check httpStatus as well. A body that does not parse leaves state and status empty.
  if (got == 0) {
    Json json = parse(response.Body());
    task.httpStatus = response.httpStatus;
    task.state = lower(extractJSONStrValue(json.get(), "TaskState"));
    task.status = lower(extractJSONStrValue(json.get(), "TaskStatus"));
    LOG("%s Header Response : %s", caller,
        KQTCurlCommon::RedactHeaderText(response.Header()).c_str());
    LOG("Http Ret == %d", static_cast<int>(response.httpStatus));
  }
  response.Release();
  return got;
}

// A task state after which the task does no more.
bool isEndedTaskState(const std::string& state) {
  // Expects lower case, as readRollbackTask delivers it. An empty or unknown state counts as still
  // running, so the pollers go on waiting.
  return state == "completed" || state == "exception" || state == "killed" || state == "cancelled";
}

// The end a rollback's task told: 0 completed well (a status "ok", or none where the flavour
// gives none), KQT_REDFISH_JOB_FAILED ended otherwise, KQT_REDFISH_JOB_WARNING completed with a
// warning (which tells no outcome); the job message says so.
uint32_t rollbackTaskEnd(const RollbackTask& task, bool statusGiven) {
  // statusGiven says whether an empty status is a defect. A "completed" task with no status ends
  // as 0 when it is false (ZPH) and as KQT_REDFISH_JOB_FAILED when it is true (T7).
  const bool done =
      task.state == "completed" && (task.status == "ok" || (!statusGiven && task.status.empty()));
  if (task.state == "completed" && task.status == "warning") {
    LOG("The rollback's task completed with a warning");
    return KQT_REDFISH_JOB_WARNING;
  }
  kqtredfishupdatejobmessage.Set(task.state,
                                 done ? "Rollback Update successful" : "Rollback Update Failed");
  return done ? 0 : KQT_REDFISH_JOB_FAILED;
}

}  // namespace

std::string KQTImplRedfishSoftwareUpdate::createPostFieldsForRollbackUpdate() {
  Json json(cJSON_CreateObject());
  // Each step runs only if the one before it gave an object. Both pointers belong to the tree that
  // json owns and are not freed separately.
  cJSON* oem = json ? cJSON_AddObjectToObject(json.get(), "Oem") : nullptr;
  cJSON* vorn = oem ? cJSON_AddObjectToObject(oem, "Vorn") : nullptr;
  std::string body;
  // A failed step leaves the body empty, so a half-built request is never returned.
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

// Serves both flavours in spite of its name: PopulateRollback sends every rollback through it, and
// only the path differs.
uint32_t KQTImplRedfishSoftwareUpdate::uploadRollbackFileToServerZPH(const char* imagePath,
                                                                     HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  std::string path = kMultipartPath;
  // The update object's own rollback path is used only for a KQT_BMC_MIRELO controller of
  // generation T7; otherwise the fixed multipart path stands.
  if (m_target.kind() == KQT_BMC_MIRELO &&
      kq_generation::FromCode(GetSystemGeneration(true)) == kq_generation::ControllerGeneration::T7)
    path = m_rollbackPath;
  LOG("Rollback URL : %s ", path.c_str());
  const uint32_t code =
      KQTCurlCommon::FileUploadForRollback(m_target.connectionTo(path), imagePath,
                                           createPostFieldsForRollbackUpdate(), headers, response);
  // The headers are built from the connection's authentication, so their values are wiped as soon
  // as the upload no longer needs them.
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("getRollbackTaskStatusZPH Header Response : %s",
      KQTCurlCommon::RedactHeaderText(response->Header()).c_str());
  return code;
}

// The last text spells out the 10 seconds of kRetrySleepSeconds, so the two have to be changed
// together.
const KQTImplRedfishSoftwareUpdate::UploadRetry KQTImplRedfishSoftwareUpdate::kRollbackRetry = {
    0xC001, kRetrySleepSeconds, "PopulateRollback() Curl Error: (0xC000|error)",
    "PopulateRollback() Sleep for 10 seconds and retry upload", true};

// Uploads the image and, where the controller names a task, follows it to its end before
// returning, so the call can last minutes. Only a retry verdict goes round the loop again; the
// other paths leave it. jobMessage may be null, and is written only when there is a task or a
// parsed answer to report.
uint32_t KQTImplRedfishSoftwareUpdate::PopulateRollback(const char* imagePath,
                                                        IKQTRedfishUpdateJobMessage** jobMessage) {
  // The rollback path and the task kind depend on the controller: read it
  // here as the install does, not only after an install on this object.
  if (setBMCType() != 0) {
    LOG("Failed to retreive BMC type");
    m_outcome = {kqt::Outcome::NotRead, "the controller's kind could not be read over IPMI"};
    return KQT_REDFISH_FAILURE;
  }
  // The value notHandedOver receives if handOverBegins refuses before the first upload.
  uint32_t code = KQT_REDFISH_FAILURE;
  // The rollback's upload starts it at once: held from before it goes out.
  std::optional<kq_stop::HandOverHold> hold;
  for (int attempt = 0; attempt < kUploadTries; ++attempt) {
    HttpResponse upload;
    // Has to come before the upload, so that taskOfUnansweredRequest can later tell a task made by
    // this request from older ones.
    m_jobs.rememberTasks();
    if (!handOverBegins(hold)) break;
    code = uploadRollbackFileToServerZPH(imagePath, &upload);
    const AfterUpload next = retryUpload(code, upload, kRollbackRetry);
    // A retry verdict on the second and last attempt ends the loop too, and the code of that
    // upload goes to notHandedOver.
    if (next == AfterUpload::retry) {
      upload.Release();
      continue;
    }
    if (next == AfterUpload::stop) {
      upload.Release();
      break;
    }
    if (next == AfterUpload::unsettled) {
      upload.Release();
      // Never sent again: only the task the controller made for it tells its outcome.
      const std::string task = m_jobs.taskOfUnansweredRequest();
      code =
          settle(task.empty() ? KQT_REDFISH_OUTCOME_NOT_READ : followAcceptedRollback(task), false);
      if (!task.empty() && jobMessage != nullptr) *jobMessage = handOutJobMessage();
      return code;
    }
    // Released only afterwards, because rollbackAnswered reads status, headers and body from this
    // reply.
    code = rollbackAnswered(code, upload, jobMessage);
    upload.Release();
    return code;
  }
  return notHandedOver(code);
}

// Turns a settled upload into a result. A transport error counts as not handed over, 202 leads to
// a task to follow, and 200 may carry the verdict in its "response" member.
uint32_t KQTImplRedfishSoftwareUpdate::rollbackAnswered(uint32_t code, const HttpResponse& upload,
                                                        IKQTRedfishUpdateJobMessage** jobMessage) {
  const int64_t status = upload.httpStatus;
  if (code != 0) {
    LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(code));
    return notHandedOver(code);
  }
  if (status == 202) {
    const std::string location = getJobIDLocationURI(upload);
    code = settle(followAcceptedRollback(location), false);
    // location was passed by value, so it is still the controller's own text here. The message is
    // handed out even when following the task failed.
    if (!location.empty() && jobMessage != nullptr) *jobMessage = handOutJobMessage();
    return code;
  }
  // Any status but 200 leaves json empty and so answer empty, which ends below as
  // KQT_REDFISH_OUTCOME_NOT_READ.
  Json json = status == 200 ? parse(upload.Body()) : Json();
  const std::string answer = extractJSONStrValue(json.get(), "response");
  if (json) {
    kqtredfishupdatejobmessage.Set(answer, "");
    if (jobMessage != nullptr) *jobMessage = handOutJobMessage();
  }
  if (answer.empty()) {
    // Taken, with neither a verdict nor a task: nothing tells the rollback's outcome.
    LOG("The rollback's answer (HTTP %d) carries no outcome", static_cast<int>(status));
    code = settle(KQT_REDFISH_OUTCOME_NOT_READ, false);
  } else if (answer == "Success") {
    // The comparison is exact and case-sensitive, unlike that of task states. Both verdicts set
    // m_outcome directly, without settle.
    m_outcome = {kqt::Outcome::Applied, "the controller answered that the rollback succeeded"};
    code = 0;
  } else {
    m_outcome = {kqt::Outcome::NotApplied, "the controller answered that the rollback failed: " +
                                               KQTCurlCommon::LogExcerpt(answer)};
    code = KQT_REDFISH_FAILURE;
  }
  LOG("Ended PopulateRollback() with error code as %d", static_cast<int>(code));
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::followAcceptedRollback(std::string location) {
  if (location.empty()) {
    LOG("The rollback was accepted without a task to follow: its outcome was not read");
    return KQT_REDFISH_OUTCOME_NOT_READ;
  }
  // location is both input and output: on success it holds the path to poll on this controller.
  if (!KQTCurlCommon::ControllerPath(location, m_target.connection().socketInfo, location)) {
    LOG("Malformed answer: the rollback's task is no path of the controller");
    return KQT_REDFISH_BAD_JSON;
  }
  if (m_target.kind() != KQT_BMC_MIRELO) return getRollbackTaskStatusZPH(location);
  // The T7 poller reads the task itself and not its monitor:
  // "/redfish/v1/TaskService/TaskMonitors/7" becomes "/redfish/v1/TaskService/Tasks/7". A location
  // without that word is polled as it is.
  const std::size_t at = location.find("TaskMonitors");
  if (at != std::string::npos) location.replace(at, std::string("TaskMonitors").size(), "Tasks");
  LOG("locationURI == %s", location.c_str());
  return getRollbackTaskStatusT7(location);
}

uint32_t KQTImplRedfishSoftwareUpdate::getRollbackTaskStatusZPH(const std::string& taskPath) {
  // Only a task that ended tells the outcome; one still on its way, or a poll that failed, leaves
  // it not read (the caller says so).
  uint32_t result = KQT_REDFISH_JOB_INCOMPLETE;
  for (int poll = 0; poll < kZPHPolls; ++poll) {
    // The pause comes before the first read, giving the task time to start. When it returns false
    // the polling ends with the result of the last poll.
    if (!KQTRedfishWait::Pause(kPollSeconds)) break;
    RollbackTask task;
    const uint32_t got = readRollbackTask(m_target, taskPath, "getRollbackTaskStatusZPH", task);
    // A failed read does not end this loop. If poll 1 fails and poll 2 finds the task running, the
    // result goes back to KQT_REDFISH_JOB_INCOMPLETE.
    if (got != 0) {
      result = got;
      continue;
    }
    LOG("taskState = %s", task.state.c_str());
    if (task.httpStatus != 200 || !isEndedTaskState(task.state)) {
      result = KQT_REDFISH_JOB_INCOMPLETE;
      continue;
    }
    result = rollbackTaskEnd(task, false);
    break;
  }
  LOG("End of getRollbackTaskStatusZPH()");
  return result;
}

uint32_t KQTImplRedfishSoftwareUpdate::getRollbackTaskStatusT7(const std::string& taskPath) {
  uint32_t result = KQT_REDFISH_JOB_INCOMPLETE;
  for (int poll = 0; poll < kT7Polls; ++poll) {
    if (!KQTRedfishWait::Pause(kPollSeconds)) break;
    RollbackTask task;
    const uint32_t got = readRollbackTask(m_target, taskPath, "getRollbackTaskStatusT7", task);
    // Stricter than the ZPH loop: the first failed read ends the polling and its code is returned.
    if (got != 0) {
      result = got;
      break;
    }
    LOG("taskState = [%s]", task.state.c_str());
    LOG("taskStatus = [%s]", task.status.c_str());
    if (task.httpStatus != 200) {
      // The task could not be read: no outcome of the rollback.
      result = KQT_REDFISH_JOB_STATUS_FAILED;
    } else if (!isEndedTaskState(task.state)) {
      LOG("task is not completed yet. waiting for completion...");
      result = KQT_REDFISH_JOB_INCOMPLETE;
    } else {
      result = rollbackTaskEnd(task, true);
    }
    // KQT_REDFISH_JOB_INCOMPLETE is the only result that polls again, so a status other than 200
    // ends the loop as well.
    if (result != KQT_REDFISH_JOB_INCOMPLETE) break;
  }
  LOG("End of getRollbackTaskStatusT7() - ret : [%d]", static_cast<int>(result));
  return result;
}
