/*
 * Polls the controller's task or job resource until it tells how an update ended, and turns the
 * answer into one status code. A task followed by getJobStatus moves over to the job service once
 * the controller resets, while followTaskMonitor returns to the same task.
 * rememberInstalledFirmware and rememberTasks take snapshots that must exist before the update is
 * handed over: settleUnanswered finds the task of a lost answer by comparing task lists, and
 * decide falls back to comparing installed versions. The wait settings, the count of scheduled
 * waits and the remembered message are shared state that outlives a single poll.
 */
#include "KQTRedfishUpdateJobs.h"

#include <algorithm>
#include <new>

#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishUpdateTarget.h"
#include "KQTRedfishWait.h"

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

KQTRedfishUpdateJobMessage kqtredfishupdatejobmessage;
// Static, so the tolerated "scheduled" answers are counted across instances and calls;
// getJobStatus raises the count and does not set it back.
int KQTRedfishUpdateJobs::schedule_wait_count = 0;

namespace {

// A poll interval of 0 would make the budget a division by zero and the
// polls back to back.
constexpr int kDefaultJobPollInterval = 10;
constexpr int kScheduledWaits = 3;
// Five polls with a pause of three seconds each give getJobStatusZPH about 15 seconds, whatever
// jobWait says.
constexpr int kZPHJobPolls = 5;
constexpr int kZPHJobPollSeconds = 3;
const char* const kTaskList = "/redfish/v1/TaskService/Tasks";

int pollInterval(const KQTRedfishWaitSettings& settings) {
  return settings.jobPollInterval > 0 ? settings.jobPollInterval : kDefaultJobPollInterval;
}

// The budget counts polls, not seconds: 1800 seconds at an interval of 10 gives 180. A jobWait
// shorter than the interval divides to 0 and is raised to 1, because waitOutZPHReset takes a
// budget of 0 as used up even when the controller came back.
int pollBudget(const KQTRedfishWaitSettings& settings) {
  const int budget = settings.jobWait / pollInterval(settings);
  return budget > 0 ? budget : 1;
}

void logMalformed(const std::string& reference) {
  LOG("Malformed answer: the task reference [%s] names no path of the controller",
      reference.c_str());
}

// Message and id are stored as a pair or not at all, so an answer that lacks either leaves the
// stored pair untouched.
void rememberMessage(const std::string& message, const std::string& id) {
  if (!message.empty() && !id.empty()) kqtredfishupdatejobmessage.Set(message, id);
}

// A task or job that completed with a warning tells what it warns of in its messages.
void logWarnings(const std::string& reply) {
  Json json = parse(reply);
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, member(json.get(), "Messages")) {
    LOG("Warning of the update's task: %s %s", extractJSONStrValue(item, "MessageId").c_str(),
        extractJSONStrValue(item, "Message").c_str());
  }
}

}  // namespace

KQTRedfishUpdateJobs::KQTRedfishUpdateJobs(KQTRedfishUpdateTarget& target) : m_target(target) {}

// Lends the connection default wait settings for the lifetime of the scope, if the caller brought
// none. The connection then points into this object, so the scope must stay alive while the
// settings are read, and the connection must outlive the scope.
KQTRedfishUpdateJobs::WaitSettingsScope::WaitSettingsScope(KQTRedfishConnection& connection)
    : m_connection(connection) {
  // A nested scope ends here too: it uses the settings of the outer one, and its destructor does
  // not take them away.
  if (m_connection.waitSettings != nullptr) return;
  m_own.mireloCheckEnabled = false;
  m_own.maxWait = 300;
  m_own.pollInterval = 30;
  m_own.jobWait = 1800;
  m_own.jobPollInterval = 10;
  m_own.jobWord = 1;
  m_own.bmcCheckEnabled = true;
  m_connection.waitSettings = &m_own;
  m_installed = true;
}

KQTRedfishUpdateJobs::WaitSettingsScope::~WaitSettingsScope() {
  // Without this the connection would keep a pointer to settings that are gone.
  if (m_installed) m_connection.waitSettings = nullptr;
}

// Returns 0 only when both TaskState and the JobState under Oem are present. A missing TaskStatus
// passes and is judged later: validatejobstatus then takes a completed task as failed. The states
// are lowercased for comparison, whereas the task name keeps its case because pollJob searches it
// for "Mirelo".
uint32_t KQTRedfishUpdateJobs::parseJobStatus(const std::string& reply, std::string& taskState,
                                              std::string& jobState, std::string& taskStatus,
                                              std::string& taskName, std::string& messageId) {
  jobState.clear();
  Json json = parse(reply);
  if (!json) return KQT_REDFISH_BAD_JSON;
  LOG("KQTImplRedfishSoftwareUpdate::parseJobStatus - Response: %s", printed(json.get()).c_str());
  taskState = lower(extractJSONStrValue(json.get(), "TaskState"));
  taskStatus = lower(extractJSONStrValue(json.get(), "TaskStatus"));
  taskName = extractJSONStrValue(json.get(), "Name");
  const cJSON* vorn = member(member(json.get(), "Oem"), "Vorn");
  jobState = lower(extractJSONStrValue(vorn, "JobState"));
  messageId = extractJSONStrValue(vorn, "MessageId");
  // Remembered before the answer is judged complete, so the message is kept even when the return
  // below rejects the answer.
  rememberMessage(extractJSONStrValue(vorn, "Message"), messageId);
  return !taskState.empty() && !jobState.empty() ? 0 : KQT_REDFISH_BAD_JSON;
}

// Judges the task state first, then its status, and the job state last. "completed" with "ok"
// gives 0, unless the job state is "userintervention", which gives 2 or 88 by the message id. Any
// result but KQT_REDFISH_JOB_INCOMPLETE makes pollJob stop. An unknown task state counts as
// incomplete unless the job is scheduled, so polling goes on.
uint32_t KQTRedfishUpdateJobs::validatejobstatus(int, std::string taskState, std::string jobState,
                                                 std::string taskStatus, std::string messageId) {
  taskState = lower(taskState);
  jobState = lower(jobState);
  taskStatus = lower(taskStatus);
  if (taskState == "completed") {
    if (taskStatus == "warning") {
      // Completed, and what it installed is for the inventory to tell.
      LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job completed with a warning - "
          "jobstatus == %d",
          static_cast<int>(KQT_REDFISH_JOB_WARNING));
      return KQT_REDFISH_JOB_WARNING;
    }
    // An empty status lands here as well, since only "ok" passes.
    if (taskStatus != "ok") {
      LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job failed(57353) - jobstatus == %d",
          static_cast<int>(KQT_REDFISH_JOB_FAILED));
      return KQT_REDFISH_JOB_FAILED;
    }
    if (jobState != "userintervention") {
      LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job success(0) - jobstatus == %d", 0);
      return 0;
    }
    // The text may stand anywhere in the id: "PR391" gives 2, an id without "PR39" gives 88. Both
    // tell of a completed job with a step still pending, so neither is 0.
    if (messageId.find("PR39") != std::string::npos) {
      LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job completed. server reboot pending "
          "- jobstatus == %d ",
          2);
      return 2;
    }
    LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job completed. virtual AC pending - "
        "jobstatus == %d ",
        88);
    return 88;
  }
  if (taskState == "exception") {
    LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job failed(57353) - jobstatus == %d, "
        "taskstatus == Exception",
        static_cast<int>(KQT_REDFISH_JOB_FAILED));
    return KQT_REDFISH_JOB_FAILED;
  }
  // Scheduled is a final result of its own here; getJobStatus overrides it for the first
  // kScheduledWaits answers.
  if (jobState == "scheduled") {
    LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job scheduled(57357) - jobstatus == %d ",
        static_cast<int>(KQT_REDFISH_JOB_SCHEDULED));
    return KQT_REDFISH_JOB_SCHEDULED;
  }
  LOG("KQTImplRedfishSoftwareUpdate::validatejobstatus - job not complete(57352) - jobstatus == %d",
      static_cast<int>(KQT_REDFISH_JOB_INCOMPLETE));
  return KQT_REDFISH_JOB_INCOMPLETE;
}

// Reads the job service's form of the answer, where JobState and JobStatus lie at the top level
// instead of under Oem. Both are required. On bad JSON the outputs keep what the caller had in
// them.
uint32_t KQTRedfishUpdateJobs::ParseJobURI(const std::string& reply, std::string& jobState,
                                           std::string& jobStatus) {
  Json json = parse(reply);
  if (!json) return KQT_REDFISH_BAD_JSON;
  LOG("KQTImplRedfishSoftwareUpdate::ParseJobURI - Response: %s", printed(json.get()).c_str());
  jobState = lower(extractJSONStrValue(json.get(), "JobState"));
  jobStatus = lower(extractJSONStrValue(json.get(), "JobStatus"));
  const cJSON* messages = member(json.get(), "Messages");
  const cJSON* first = cJSON_IsArray(messages) ? cJSON_GetArrayItem(messages, 0) : nullptr;
  rememberMessage(extractJSONStrValue(first, "Message"), extractJSONStrValue(first, "MessageId"));
  return !jobState.empty() && !jobStatus.empty() ? 0 : KQT_REDFISH_BAD_JSON;
}

// "completed" with "ok" gives 0, with "warning" the warning code, and with any other status a
// failure. "scheduled" is merely incomplete here, so after a reset such a job is followed until
// the budget runs out.
uint32_t KQTRedfishUpdateJobs::validateJobUri(std::string jobState, std::string jobStatus) {
  jobState = lower(jobState);
  jobStatus = lower(jobStatus);
  if (jobState == "completed" && jobStatus == "warning") return KQT_REDFISH_JOB_WARNING;
  if (jobState == "completed") return jobStatus == "ok" ? 0 : KQT_REDFISH_JOB_FAILED;
  if (jobState == "exception") return KQT_REDFISH_JOB_FAILED;
  return KQT_REDFISH_JOB_INCOMPLETE;
}

// The controller replaces its own firmware and resets: wait for it, bring the
// USB network back and read the job from the job service. Non-zero when the
// call ends with `status`.
uint32_t KQTRedfishUpdateJobs::resetHandling(const std::string& jobsPath, bool& stop,
                                             uint32_t& status, bool& taskRead) {
  // The result is not looked at: if the controller did not answer in time, the readiness check and
  // the read of the job below still decide. Before them only a stop of the run ends the handling.
  m_target.WaitForReset(m_target.inBand());
  if (!m_target.settleAfterReset()) {
    status = KQT_REDFISH_JOB_INCOMPLETE;  // gave up waiting
    return 1;
  }
  // In band the requests travel over the USB network, so it is brought back before the first
  // request below.
  if (m_target.inBand()) m_target.EnableUsbNicReboot();
  // Other non-zero codes go on to the read of the job; 0 also covers the case that no readiness
  // check applies.
  if (m_target.waitTillMireloReady() == KQT_REDFISH_FAILURE) {
    LOG("Mirelo not Ready Status: %d", static_cast<int>(KQT_REDFISH_FAILURE));
    status = KQT_REDFISH_FAILURE;
    return 1;
  }
  LOG("Retriving the job status after Mirelo reset %s", jobsPath.c_str());
  HttpResponse response;
  const uint32_t got = m_target.get(jobsPath, &response);
  if (got != 0) {
    LOG("response: %s", response.Body().c_str());
    response.Release();
    status = KQT_REDFISH_JOB_STATUS_FAILED;
    return 1;
  }
  std::string jobState, jobStatus;
  // If the answer cannot be read, stop and status keep the values of the poll that led here: a
  // failed task still ends as failed, while a poll whose stop is false goes on with the job
  // service.
  if (response.bodyStream != nullptr && ParseJobURI(response.Body(), jobState, jobStatus) == 0) {
    taskRead = true;
    status = validateJobUri(jobState, jobStatus);
    if (status == KQT_REDFISH_JOB_WARNING) logWarnings(response.Body());
    // The job's verdict replaces the task's. If the task read "exception" but its job is still
    // running, stop turns back to false and getJobStatus carries on.
    stop = status != KQT_REDFISH_JOB_INCOMPLETE;
    LOG("getJobStatus [%d] - JobUrlState == %s, JobUrlStatus == %s", static_cast<int>(status),
        jobState.c_str(), jobStatus.c_str());
  }
  response.Release();
  return stop ? 1 : 0;
}

// Makes one request, then parses and judges the answer in the form that afterReset selects.
// firmwareKind and taskRead belong to getJobStatus and carry over between polls: taskRead turns
// true with the first readable answer, and firmwareKind keeps the first kind it is given.
KQTRedfishUpdateJobs::JobPoll KQTRedfishUpdateJobs::pollJob(const std::string& path,
                                                            bool afterReset, int& firmwareKind,
                                                            bool& taskRead) {
  JobPoll poll;
  HttpResponse response;
  // Once the controller's own firmware is known to be replaced, one transfer
  // per poll: the controller goes away meanwhile.
  poll.got = m_target.get(path, &response, firmwareKind != 1);
  std::string taskState, taskStatus, taskName, messageId;
  // No answer at all before any task was read: the controller may be
  // resetting with the image it accepted.
  poll.away = poll.got != 0 && response.httpStatus == -1 && firmwareKind == 0 && !taskRead;
  if (poll.got != 0) {
    // A failed transfer stops the following by default; getJobStatus takes that back when a reset
    // may explain it.
    poll.status = KQT_REDFISH_JOB_STATUS_FAILED;
    poll.stop = true;
  } else if (afterReset) {
    std::string jobStatus;
    if (response.bodyStream == nullptr ||
        ParseJobURI(response.Body(), poll.jobState, jobStatus) != 0) {
      LOG("response : %s", response.Body().c_str());
      poll.status = KQT_REDFISH_FAILURE;
    } else {
      taskRead = true;
      poll.status = validateJobUri(poll.jobState, jobStatus);
    }
    // An unreadable answer stops as well, since KQT_REDFISH_FAILURE is not the incomplete code.
    poll.stop = poll.status != KQT_REDFISH_JOB_INCOMPLETE;
  } else if (response.bodyStream == nullptr ||
             parseJobStatus(response.Body(), taskState, poll.jobState, taskStatus, taskName,
                            messageId) != 0) {
    LOG("response : %s", response.Body().c_str());
    poll.status = KQT_REDFISH_FAILURE;
    poll.stop = true;
  } else {
    taskRead = true;
    LOG(" taskName = [%s]", taskName.c_str());
    // 0 means not known yet, 1 the controller's own firmware, 2 anything else. While the task is
    // still named "update:new" the kind stays 0; a name such as "Mirelo firmware" then gives 1,
    // and "Network card" gives 2.
    if (firmwareKind == 0 && taskName != "update:new") {
      firmwareKind = taskName.find("Mirelo") != std::string::npos ? 1 : 2;
      LOG(" isMireloFirmware %d", firmwareKind);
    }
    poll.status = validatejobstatus(0, taskState, poll.jobState, taskStatus, messageId);
    poll.stop = poll.status != KQT_REDFISH_JOB_INCOMPLETE;
    LOG("KQTImplRedfishSoftwareUpdate::getJobStatus - jobstatus == %d, taskState == %s, jobState "
        "== %s, "
        "taskStatus == %s",
        static_cast<int>(poll.status), taskState.c_str(), poll.jobState.c_str(),
        taskStatus.c_str());
  }
  // Has to come before Release, because the warnings are read from the body.
  if (poll.status == KQT_REDFISH_JOB_WARNING) logWarnings(response.Body());
  response.Release();
  return poll;
}

// Reads the task until it ends or the controller resets, and the job service from then on.
// KQT_REDFISH_JOB_INCOMPLETE means that the following ended before the update did, by a stop of
// the run or a used-up budget; it is no failure of the update.
uint32_t KQTRedfishUpdateJobs::getJobStatus(const std::string& taskReference) {
  std::string taskPath;
  if (!KQTCurlCommon::ControllerPath(taskReference, m_target.connection().socketInfo, taskPath)) {
    logMalformed(taskReference);
    return KQT_REDFISH_BAD_JSON;
  }
  WaitSettingsScope scope(m_target.connection());
  const int interval = pollInterval(scope.settings());
  int budget = pollBudget(scope.settings());
  // The last path segment names the job too: "/redfish/v1/TaskService/Tasks/J7" leads to
  // "/redfish/v1/JobService/Jobs/J7".
  const std::size_t slash = taskPath.rfind('/');
  const std::string jobId = slash == std::string::npos ? taskPath : taskPath.substr(slash + 1);
  const std::string jobsPath = "/redfish/v1/JobService/Jobs/" + jobId;
  int firmwareKind = 0;
  bool taskRead = false;
  // After the controller reset the job service is read, with the job's own fields.
  bool afterReset = false;
  for (;;) {
    // The controller's own firmware is polled twice as often, at 5 seconds instead of 10. The
    // budget stays the same, so 180 polls then span about 900 seconds of pauses rather than 1800.
    if (!KQTRedfishWait::Pause(firmwareKind == 1 ? interval / 2 : interval))
      return KQT_REDFISH_JOB_INCOMPLETE;
    JobPoll poll = pollJob(afterReset ? jobsPath : taskPath, afterReset, firmwareKind, taskRead);
    if (poll.got != 0 && KQTRedfishWait::MustStop())
      return KQT_REDFISH_JOB_INCOMPLETE;  // gave up waiting: the run is stopping
    // The first three "scheduled" answers count as a job still on its way, and each uses up one
    // poll of the budget. After that the status from pollJob stands and ends the following.
    if (poll.got == 0 && schedule_wait_count < kScheduledWaits && poll.jobState == "scheduled") {
      LOG("wait for job to start - running");
      ++schedule_wait_count;
      poll.status = KQT_REDFISH_JOB_INCOMPLETE;
      poll.stop = false;
    }
    LOG("getJobStatus Ret == %d, Job Status == %d, sleepSec =%d, retCount = %d",
        static_cast<int>(poll.got), static_cast<int>(poll.status), interval, budget);
    if (poll.status == 0) return 0;
    // For the controller's own firmware a failed task or transfer may just be the reset, so it is
    // not believed until the job service was asked. A task still running counts too: the first
    // poll that shows this kind goes straight into the reset wait. Warnings and pending steps do
    // not, and are returned below.
    const bool resetting = poll.status == KQT_REDFISH_JOB_INCOMPLETE ||
                           poll.status == KQT_REDFISH_JOB_FAILED || poll.got != 0;
    if ((firmwareKind == 1 || poll.away) && !afterReset && resetting) {
      // The controller replaces its own firmware and resets meanwhile.
      if (poll.away) LOG("No answer for the task yet: waiting for the controller to come back");
      // Set before the call, so the reset is waited out at most once and later polls read
      // jobsPath.
      afterReset = true;
      if (poll.away) poll.stop = false;  // the job service decides
      if (resetHandling(jobsPath, poll.stop, poll.status, taskRead) != 0) return poll.status;
    }
    if (poll.stop) return poll.status;
    if (--budget <= 0) return KQT_REDFISH_JOB_INCOMPLETE;
  }
}

// Gives KQT_REDFISH_BAD_JSON for text that does not parse and KQT_REDFISH_FAILURE when a field is
// missing. followTaskMonitor takes either for a failed request and waits for a reset, whereas
// getJobStatusZPH ends on it.
uint32_t KQTRedfishUpdateJobs::parseJobStatusZPH(const std::string& reply, std::string& taskState,
                                                 std::string& taskStatus) {
  Json json = parse(reply);
  if (!json) {
    taskState.clear();
    taskStatus.clear();
    LOG("Json response not received");
    return KQT_REDFISH_BAD_JSON;
  }
  LOG("KQTImplRedfishSoftwareUpdate::parseJobStatusZPH - Response: %s",
      printed(json.get()).c_str());
  taskState = extractJSONStrValue(json.get(), "TaskState");
  taskStatus = extractJSONStrValue(json.get(), "TaskStatus");
  LOG("taskState = %s, taskStatus = %s", taskState.c_str(), taskStatus.c_str());
  taskState = lower(taskState);
  taskStatus = lower(taskStatus);
  if (taskState.empty() || taskStatus.empty()) return KQT_REDFISH_FAILURE;
  LOG("Got the job status and state");
  return 0;
}

// Unlike in validatejobstatus, an unknown state is a failure here and is not followed on. A task
// under way must also report "ok": "running" with "warning" fails, while "completed" with
// "warning" gives the warning code.
uint32_t KQTRedfishUpdateJobs::validatejobstatusZPH(int jobWord, std::string taskState,
                                                    std::string taskStatus) {
  taskState = lower(taskState);
  taskStatus = lower(taskStatus);
  // "Starting" is a task on its way (below), never one that ended well.
  if (jobWord == 1 && taskState.size() == 8 && taskState != "starting")
    return KQT_REDFISH_JOB_FAILED;
  if (taskState == "completed" && taskStatus == "warning") return KQT_REDFISH_JOB_WARNING;
  if (taskState == "completed") return taskStatus == "ok" ? 0 : KQT_REDFISH_JOB_FAILED;
  if (taskState == "running")
    return taskStatus == "ok" ? KQT_REDFISH_JOB_INCOMPLETE : KQT_REDFISH_JOB_FAILED;
  // A task that has not begun yet has failed at nothing: it is followed on, as a running one is,
  // so that a wait ending before it begins leaves the outcome not read, never failed.
  if (taskState == "new" || taskState == "pending" || taskState == "starting")
    return taskStatus == "ok" ? KQT_REDFISH_JOB_INCOMPLETE : KQT_REDFISH_JOB_FAILED;
  return KQT_REDFISH_JOB_FAILED;
}

uint32_t KQTRedfishUpdateJobs::getTaskMonitorStatusZPH(const std::string& taskMonitorPath) {
  const uint32_t result = followTaskMonitor(taskMonitorPath);
  LOG("End of getTaskMonitorStatusZPH() Job Status == %x", static_cast<unsigned>(result));
  return result;
}

// 0 tells followTaskMonitor to read the task again; any other value is its final result. The
// budget is the caller's, and each failed wait takes one from it. With 3 left, two failed waits
// and a success leave 1 and the task is read again; a third failed wait leaves 0 and the result is
// incomplete.
uint32_t KQTRedfishUpdateJobs::waitOutZPHReset(int& budget) {
  uint32_t waited;
  do {
    LOG("Wating for OpenBmc complete reset process.");
    waited = m_target.WaitForReset(m_target.inBand());
    LOG("WaitForZPHReset Ret == %d", static_cast<int>(waited));
    // A wait that failed skips this, since the USB network is rebuilt only after the controller
    // answers again.
    if (m_target.inBand() && waited == 0) {
      const uint32_t enabled = m_target.EnableUsbNicReboot();
      LOG("EnableUsbNic after Reboot Ret == %d", static_cast<int>(enabled));
    }
  } while (waited != 0 && --budget > 0 && !KQTRedfishWait::MustStop());
  // Asked before the readiness check, so that a stopping run does not begin another wait.
  if (KQTRedfishWait::MustStop()) {
    LOG("The controller did not come back before the run had to stop");
    return KQT_REDFISH_JOB_INCOMPLETE;
  }
  // Ready again is no outcome of the update: only its task, read again, can tell one.
  const uint32_t ready = m_target.waitTillZPHReady();
  if (ready != 0) return ready;
  return budget > 0 ? 0 : KQT_REDFISH_JOB_INCOMPLETE;
}

// Takes the first failed request for the controller's reset, waits it out and reads the same task
// again. A failed request after that ends the following, even if readable answers came in between,
// because afterReset is never taken back.
uint32_t KQTRedfishUpdateJobs::followTaskMonitor(const std::string& taskMonitorReference) {
  std::string taskMonitorPath;
  if (!KQTCurlCommon::ControllerPath(taskMonitorReference, m_target.connection().socketInfo,
                                     taskMonitorPath)) {
    logMalformed(taskMonitorReference);
    return KQT_REDFISH_BAD_JSON;
  }
  WaitSettingsScope scope(m_target.connection());
  const int interval = pollInterval(scope.settings());
  const int jobWord = scope.settings().jobWord;
  int budget = pollBudget(scope.settings());
  // After the controller came back and is ready, only a task it kept tells the outcome.
  bool afterReset = false;
  for (;;) {
    if (!KQTRedfishWait::Pause(interval)) return KQT_REDFISH_JOB_INCOMPLETE;
    HttpResponse response;
    uint32_t request = m_target.get(taskMonitorPath, &response);
    uint32_t status = KQT_REDFISH_JOB_INCOMPLETE;
    std::string taskState, taskStatus;
    // An answer that arrives but cannot be parsed becomes a failed request, so it leads into the
    // reset wait as well.
    if (request == 0) request = parseJobStatusZPH(response.Body(), taskState, taskStatus);
    if (request == 0) status = validatejobstatusZPH(jobWord, taskState, taskStatus);
    if (status == KQT_REDFISH_JOB_WARNING) logWarnings(response.Body());
    response.Release();
    LOG("Ret == %d, Job Status == %d", static_cast<int>(request), static_cast<int>(status));
    LOG("taskState = %s, taskStatus = %s", taskState.c_str(), taskStatus.c_str());
    if (request != 0 && KQTRedfishWait::MustStop())
      return KQT_REDFISH_JOB_INCOMPLETE;  // gave up waiting: the run is stopping
    if (request != 0 && afterReset) {
      LOG("The update's task could not be read after the controller's reset: it told no outcome");
      return KQT_REDFISH_JOB_STATUS_FAILED;
    }
    if (request != 0) {
      // The controller resets while it installs its own firmware.
      const uint32_t back = waitOutZPHReset(budget);
      if (back != 0) return back;
      // The continue below skips the budget count. The loop still ends, because afterReset lets
      // this branch run only once.
      afterReset = true;
      continue;
    }
    if (status != KQT_REDFISH_JOB_INCOMPLETE) return status;
    if (--budget <= 0) return KQT_REDFISH_JOB_INCOMPLETE;
  }
}

// Must run before the update is handed over, since decide compares against it. A failed read is
// kept with its cause, so packageVersions can report it instead of taking it for an empty
// inventory.
void KQTRedfishUpdateJobs::rememberInstalledFirmware() {
  m_firmwareBefore = m_target.installedFirmware();
  if (m_firmwareBefore.ok())
    LOG("Installed firmware before the update: %d entries",
        static_cast<int>(m_firmwareBefore.value().size()));
  else
    LOG("The installed firmware before the update could not be read: %s",
        m_firmwareBefore.cause().c_str());
}

// The return value tells what the set cannot: an empty Members array gives true with no tasks, a
// failed request or a missing array gives false. References are reduced to controller paths so
// that two readings can be compared.
bool KQTRedfishUpdateJobs::readTaskList(std::set<std::string>& tasks) {
  tasks.clear();
  HttpResponse response;
  // One question: the task list is asked again only by the next request's settling.
  const uint32_t got = m_target.get(kTaskList, &response, false);
  // cJSON copies the text it parses, so the response can be released while members still points
  // into json, which must live to the end.
  Json json = got == 0 ? parse(response.Body()) : Json();
  response.Release();
  const cJSON* members = member(json.get(), "Members");
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, members) {
    const std::string reference = extractJSONStrValue(item, "@odata.id");
    std::string path;
    if (KQTCurlCommon::ControllerPath(reference, m_target.connection().socketInfo, path))
      tasks.insert(path);
    else
      logMalformed(reference);
  }
  const bool read = cJSON_IsArray(members);
  LOG("The controller's task list: %s, %d tasks", read ? "read" : "not read",
      static_cast<int>(tasks.size()));
  return read;
}

// Must run before the request that hands the update over. The flag keeps a failed read from
// passing for an empty list, against which every old task would look new.
void KQTRedfishUpdateJobs::rememberTasks() { m_tasksBeforeRead = readTaskList(m_tasksBefore); }

// Before {1, 2} and after {1, 2, 3} gives 3. After {1, 2, 3, 4} gives an empty string, as does a
// list with nothing new, so the caller cannot follow a stranger's task.
std::string KQTRedfishUpdateJobs::newTask(const std::set<std::string>& before,
                                          const std::set<std::string>& after) {
  std::string found;
  for (const std::string& task : after) {
    if (before.count(task) != 0) continue;
    if (!found.empty()) return {};  // several: none of them is known to be this request's
    found = task;
  }
  return found;
}

std::string KQTRedfishUpdateJobs::taskOfUnansweredRequest() {
  LOG("The request that hands the update over may have reached the controller and its answer "
      "was lost: it is not sent again, the controller's tasks settle it");
  // The lost answer may have gone with the USB network: bring it back before asking.
  if (m_target.refreshConnection() != 0) return {};
  std::set<std::string> tasks;
  // The flag is tested first: without a list from before, no second one is requested.
  return m_tasksBeforeRead && readTaskList(tasks) ? newTask(m_tasksBefore, tasks) : std::string();
}

// Without exactly one new task the result is KQT_REDFISH_OUTCOME_NOT_READ, not a failure, because
// the update may be running. taskMonitor selects which of the two followers reads the task.
uint32_t KQTRedfishUpdateJobs::settleUnanswered(bool taskMonitor) {
  const std::string task = taskOfUnansweredRequest();
  if (task.empty()) {
    LOG("No task of the controller tells the outcome of the request whose answer was lost");
    return KQT_REDFISH_OUTCOME_NOT_READ;
  }
  LOG("The controller made the task %s for it: it is followed", task.c_str());
  return taskMonitor ? getTaskMonitorStatusZPH(task) : getJobStatus(task);
}

namespace {

// The identity of an inventory entry, the same before and after an update: its component and
// PCI identifiers.
std::string identityOf(const KQTImplDeviceInfo& device) {
  const IKQTDeviceInfo::PCIDeviceInfo pci = device.GetPCIDeviceInfo();
  // The software version is left out because the update changes it. Devices whose identifiers all
  // agree share one identity.
  return device.GetComponentId() + "/" + pci.deviceId + "/" + pci.subDeviceId + "/" + pci.vendorId +
         "/" + pci.subVendorId;
}

}  // namespace

// Merges two inventories into one entry per device of the package. With X at 2.0 after, and X at
// 1.0 and Y at 3.0 before, X gets 1.0 and 2.0, while Y gets 3.0 and no version after. A read that
// failed is returned as a failure, never as an empty list.
kqt::Read<std::vector<kqt::ComponentVersions>> KQTRedfishUpdateJobs::packageVersions(
    const KQTRedfishPackage& package, const kqt::Read<std::vector<KQTImplDeviceInfo>>& before,
    const kqt::Read<std::vector<KQTImplDeviceInfo>>& after) {
  if (!package.isOwnDevice || package.version.empty())
    return kqt::readFailed("the package's component and version are not known");
  if (!before.ok()) return kqt::readFailed("before the update, " + before.cause());
  if (!after.ok()) return after.failure();
  std::vector<kqt::ComponentVersions> devices;
  // Runs parallel to devices: the same index means the same device, so each push to one needs a
  // push to the other.
  std::vector<std::string> identities;
  for (const KQTImplDeviceInfo& device : after.value()) {
    if (!package.isOwnDevice(device)) continue;
    devices.push_back({device.GetDisplayName(), std::nullopt, device.GetSoftwareVersion()});
    identities.push_back(identityOf(device));
  }
  for (const KQTImplDeviceInfo& device : before.value()) {
    if (!package.isOwnDevice(device)) continue;
    // Finds the first match, and the version from before is set only once, so later entries with
    // the same identity do not overwrite it.
    const auto at = std::find(identities.begin(), identities.end(), identityOf(device));
    if (at == identities.end()) {
      devices.push_back({device.GetDisplayName(), device.GetSoftwareVersion(), std::nullopt});
      identities.push_back(identityOf(device));
    } else if (!devices[static_cast<std::size_t>(at - identities.begin())].before) {
      devices[static_cast<std::size_t>(at - identities.begin())].before =
          device.GetSoftwareVersion();
    }
  }
  return devices;
}

// What the controller told wins. Only when the status tells no outcome does an update fall back to
// the installed versions; a rollback then ends as handed over but not read.
kqt::RunOutcome KQTRedfishUpdateJobs::decide(uint32_t followed, bool withPackage) {
  if (const std::optional<kqt::RunOutcome> told = KQTRedfishOutcome::Told(followed)) {
    LOG("The controller told the update's outcome: %s", told->text().c_str());
    return *told;
  }
  const std::string cause = KQTRedfishOutcome::CauseOf(followed);
  if (!withPackage) {
    // A rollback names no version the inventory could show.
    LOG("The controller told no outcome of the rollback (%s)", cause.c_str());
    return {kqt::Outcome::HandedOverNotRead, cause};
  }
  LOG("The controller told no outcome of the update (%s): the installed version decides",
      cause.c_str());
  // The inventory is read anew here, after the update, and set against the snapshot of
  // rememberInstalledFirmware.
  kqt::RunOutcome outcome = kqt::outcomeFromVersions(
      packageVersions(m_package, m_firmwareBefore, m_target.installedFirmware()), m_package.version,
      true);
  // Puts the reason why the controller told nothing before the reason found in the inventory; an
  // applied update needs neither.
  if (outcome.kind != kqt::Outcome::Applied) outcome.cause = cause + "; " + outcome.cause;
  LOG("%s", outcome.text().c_str());
  return outcome;
}

// A short look at the task, without waiting out a reset: the first failed request ends it, where
// followTaskMonitor would wait for the controller. The settings supply only jobWord; count and
// pause are fixed.
uint32_t KQTRedfishUpdateJobs::getJobStatusZPH(const std::string& taskReference) {
  std::string taskPath;
  if (!KQTCurlCommon::ControllerPath(taskReference, m_target.connection().socketInfo, taskPath)) {
    logMalformed(taskReference);
    return KQT_REDFISH_BAD_JSON;
  }
  WaitSettingsScope scope(m_target.connection());
  const int jobWord = scope.settings().jobWord;
  for (int poll = 0; poll < kZPHJobPolls; ++poll) {
    if (!KQTRedfishWait::Pause(kZPHJobPollSeconds)) return KQT_REDFISH_JOB_INCOMPLETE;
    HttpResponse response;
    const uint32_t got = m_target.get(taskPath, &response);
    if (got != 0) {
      response.Release();
      return KQT_REDFISH_JOB_STATUS_FAILED;
    }
    std::string taskState, taskStatus;
    uint32_t status;
    if (parseJobStatusZPH(response.Body(), taskState, taskStatus) != 0) {
      LOG("response %s", response.Body().c_str());
      status = KQT_REDFISH_FAILURE;
    } else {
      status = validatejobstatusZPH(jobWord, taskState, taskStatus);
    }
    response.Release();
    LOG("Ret == %d, Job Status == %d", static_cast<int>(got), static_cast<int>(status));
    if (status != KQT_REDFISH_JOB_INCOMPLETE) return status;
  }
  // Still under way after the last poll, which is reported as incomplete and not as failed.
  return KQT_REDFISH_JOB_INCOMPLETE;
}
