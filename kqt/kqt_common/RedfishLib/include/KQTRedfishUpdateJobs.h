// Following an update's job or task until it ends, on the controller the
// update goes to: the polls, the controller's reset meanwhile, and the
// firmware inventory when the outcome was never read.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "KQTRedfishInterfaces.h"

class KQTRedfishUpdateTarget;

class KQTRedfishUpdateJobMessage : public IKQTRedfishUpdateJobMessage {
 public:
  KQTRedfishUpdateJobMessage() = default;
  KQTRedfishUpdateJobMessage(std::string message, std::string id)
      : m_message(std::move(message)), m_id(std::move(id)) {}
  std::string GetJobMessage() const override { return m_message; }
  std::string GetJobMessageID() const override { return m_id; }
  void Set(const std::string& message, const std::string& id) {
    m_message = message;
    m_id = id;
  }

 private:
  std::string m_message;
  std::string m_id;
};

// The last message a job or task parse read, for the whole process.
extern KQTRedfishUpdateJobMessage kqtredfishupdatejobmessage;

class KQTRedfishUpdateJobs {
 public:
  explicit KQTRedfishUpdateJobs(KQTRedfishUpdateTarget& target);
  KQTRedfishUpdateJobs(const KQTRedfishUpdateJobs&) = delete;
  KQTRedfishUpdateJobs& operator=(const KQTRedfishUpdateJobs&) = delete;

  // Kept in case the controller's answers about the update get lost: the
  // installed firmware before the image goes out.
  void rememberInstalledFirmware();

  // Kept before a request that may start an install (the push, the install request): the
  // controller's task list, by which such a request whose answer is lost is told.
  void rememberTasks();
  // A request that may have started an install and whose answer was lost (the transfer failed
  // after some of it left the host); it is never sent again. The task the controller made for it
  // (the one task its list shows now and not before) is followed as the answer would have named
  // it: with the open-firmware flavour's task monitor when `taskMonitor`, else as the main
  // controller's task. Without one, firmware that the inventory shows new is the update's success;
  // otherwise the outcome was not read (KQT_REDFISH_OUTCOME_NOT_READ).
  uint32_t settleUnanswered(bool taskMonitor);
  // For such a request: the task the controller made for it, as a path of the controller; empty
  // when its task list does not show one (or cannot be read, before or after the request).
  std::string taskOfUnansweredRequest();
  // The one task of `after` that `before` does not hold; empty when there is none or several.
  static std::string newTask(const std::set<std::string>& before,
                             const std::set<std::string>& after);

  // The main controller's task (and, after its reset, its job).
  uint32_t getJobStatus(const std::string& taskPath);
  // The open-firmware flavour's task monitor, through its reset.
  uint32_t getTaskMonitorStatusZPH(const std::string& taskMonitorPath);
  uint32_t getJobStatusZPH(const std::string& taskPath);

  static uint32_t parseJobStatus(const std::string& reply, std::string& taskState,
                                 std::string& jobState, std::string& taskStatus,
                                 std::string& taskName, std::string& messageId);
  static uint32_t validatejobstatus(int, std::string taskState, std::string jobState,
                                    std::string taskStatus, std::string messageId);
  static uint32_t ParseJobURI(const std::string& reply, std::string& jobState,
                              std::string& jobStatus);
  static uint32_t validateJobUri(std::string jobState, std::string jobStatus);
  static uint32_t parseJobStatusZPH(const std::string& reply, std::string& taskState,
                                    std::string& taskStatus);
  static uint32_t validatejobstatusZPH(int jobWord, std::string taskState, std::string taskStatus);

  // An update whose outcome was never read: only firmware that the inventory
  // shows installed now and not before the upload makes it a success.
  static bool showsNewFirmware(const std::set<std::string>& before,
                               const std::set<std::string>& after);
  // The outcome of following an update's task or job to its end: the follow's own `result` when
  // the outcome was read or the run is stopping; else the firmware inventory decides
  // (`inventoryShowsNew`, asked only then): 0 when it shows new firmware, otherwise the failure
  // (a readiness alone, 0, is none).
  static uint32_t decideOutcome(uint32_t result, bool outcomeRead, bool stopping,
                                const std::function<bool()>& inventoryShowsNew);

  // Scheduled answers tolerated so far by this process.
  static int schedule_wait_count;

 private:
  uint32_t resetHandling(const std::string& jobsPath, bool& stop, uint32_t& status,
                         bool& outcomeRead);
  // One poll of an update's task (or, after the controller's reset, its job).
  struct JobPoll {
    uint32_t got = 0;  // the GET's result
    uint32_t status = KQT_REDFISH_JOB_INCOMPLETE;
    bool stop = false;
    bool away = false;  // no answer at all before any task was read
    std::string jobState;
  };
  JobPoll pollJob(const std::string& path, bool afterReset, int& firmwareKind, bool& outcomeRead);
  uint32_t followJob(const std::string& taskPath, bool& outcomeRead);
  uint32_t followTaskMonitor(const std::string& taskMonitorPath, bool& taskRead);
  bool inventoryShowsNewFirmware();
  // The task list's members as the controller's own paths; false when the list cannot be read.
  bool readTaskList(std::set<std::string>& tasks);

  // Installs built-in wait settings for one call when the connection has none.
  class WaitSettingsScope {
   public:
    explicit WaitSettingsScope(KQTRedfishConnection& connection);
    ~WaitSettingsScope();
    KQTRedfishWaitSettings& settings() { return *m_connection.waitSettings; }

   private:
    KQTRedfishConnection& m_connection;
    KQTRedfishWaitSettings m_own;
    bool m_installed = false;
  };

  KQTRedfishUpdateTarget& m_target;
  // The installed firmware before the image went out.
  std::set<std::string> m_firmwareBefore;
  // The controller's tasks before the request that may start the install, when they were read.
  std::set<std::string> m_tasksBefore;
  bool m_tasksBeforeRead = false;
};
