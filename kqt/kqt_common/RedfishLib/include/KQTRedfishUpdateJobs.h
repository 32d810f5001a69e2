// Following an update's job or task until it ends, on the controller the
// update goes to: the polls, the controller's reset meanwhile, and the one
// place where the outcome of an update the controller took is decided
// (`decide`): what its task told, else the evidence rule over the package's
// own component in the firmware inventory.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTRedfishInterfaces.h"
#include "OutcomeRules.h"
#include "ReadResult.h"
#include "RunOutcome.h"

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

  // The package whose images go out: its version and which inventory entries are its own.
  void setPackage(const KQTRedfishPackage& package) { m_package = package; }

  // Kept in case the controller's answers about the update get lost: the
  // installed firmware before the image goes out.
  void rememberInstalledFirmware();

  // Kept before a request that may start an install (the push, the install request): the
  // controller's task list, by which such a request whose answer is lost is told.
  void rememberTasks();
  // A request that may have started an install and whose answer was lost (the transfer failed
  // after some of it left the host, or a 500, 502 or 504 answered it); it is never sent again. The
  // task the controller made for it (the one task its list shows now and not before) is followed
  // as the answer would have named it: with the open-firmware flavour's task monitor when
  // `taskMonitor`, else as the main controller's task. Without one, KQT_REDFISH_OUTCOME_NOT_READ:
  // no task tells the outcome (`decide` asks the inventory).
  uint32_t settleUnanswered(bool taskMonitor);
  // For such a request: the task the controller made for it, as a path of the controller; empty
  // when its task list does not show one (or cannot be read, before or after the request).
  std::string taskOfUnansweredRequest();
  // The one task of `after` that `before` does not hold; empty when there is none or several.
  static std::string newTask(const std::set<std::string>& before,
                             const std::set<std::string>& after);

  // The outcome of an update the controller took (or may have taken), decided once: what the
  // follow of its task or job told (`followed`: done, a reboot or power cycle pending, failed),
  // else the evidence rule (kqt::outcomeFromVersions) over the package's own component as the
  // inventory lists it before the image went out and now. A rollback (`withPackage` false) names
  // no version to look for: without a told outcome it is not read.
  kqt::RunOutcome decide(uint32_t followed, bool withPackage);
  // The versions of the package's own component, before and after, for the evidence rule; a
  // failed read when either inventory could not be read or the package is not known.
  static kqt::Read<std::vector<kqt::ComponentVersions>> packageVersions(
      const KQTRedfishPackage& package, const kqt::Read<std::vector<KQTImplDeviceInfo>>& before,
      const kqt::Read<std::vector<KQTImplDeviceInfo>>& after);

  // The main controller's task (and, after its reset, its job), followed to its end: what it
  // told (0, 2, 88, KQT_REDFISH_JOB_FAILED), or why it told nothing (a task lost or not readable,
  // still running when the wait ended, completed with a warning, still scheduled).
  uint32_t getJobStatus(const std::string& taskPath);
  // The open-firmware flavour's task monitor, through its reset, with results as getJobStatus's;
  // the controller's readiness after its reset is never one of them.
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

  // Scheduled answers tolerated so far by this process.
  static int schedule_wait_count;

 private:
  uint32_t resetHandling(const std::string& jobsPath, bool& stop, uint32_t& status, bool& taskRead);
  // One poll of an update's task (or, after the controller's reset, its job).
  struct JobPoll {
    uint32_t got = 0;  // the GET's result
    uint32_t status = KQT_REDFISH_JOB_INCOMPLETE;
    bool stop = false;
    bool away = false;  // no answer at all before any task was read
    std::string jobState;
  };
  JobPoll pollJob(const std::string& path, bool afterReset, int& firmwareKind, bool& taskRead);
  uint32_t followTaskMonitor(const std::string& taskMonitorPath);
  // The open-firmware controller's reset during its task: waits until it is back and ready; 0
  // then (the task is to be read again), else why it is not (never the update's outcome).
  uint32_t waitOutZPHReset(int& budget);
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
  KQTRedfishPackage m_package;
  // The installed firmware before the image went out.
  kqt::Read<std::vector<KQTImplDeviceInfo>> m_firmwareBefore =
      kqt::readFailed("the installed firmware was not read before the update");
  // The controller's tasks before the request that may start the install, when they were read.
  std::set<std::string> m_tasksBefore;
  bool m_tasksBeforeRead = false;
};
