// Firmware install over the controller's Redfish update service: upload and
// install request up to T6, push upload on T7 and the open-firmware flavour,
// the job or task followed to its end, and rollback images.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishInterfaces.h"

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
extern const std::string KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET;
extern const std::string KQT_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE;

class KQTImplRedfishSoftwareUpdate : public IKQTRedfishSoftwareUpdate {
 public:
  KQTImplRedfishSoftwareUpdate(const KQTRedfishConnection& connection,
                               const std::string& inventoryPath, const std::string& installPath,
                               const std::string& uploadPath, const std::string& rollbackPath);

  uint32_t InstallPackage(const char* imagePath) override;
  uint32_t InstallPackage(const char* imagePath, IKQTRedfishUpdateJobMessage** jobMessage) override;
  uint32_t WaitForMireloReset(bool inBand, int unused) override;
  uint32_t GetLockDownStatus(bool inBand, bool* locked) override;
  uint32_t PopulateRollback(const char* imagePath,
                            IKQTRedfishUpdateJobMessage** jobMessage) override;
  int32_t GetSystemGeneration(bool inBand) override;
  void PrintMemberVariable() override;

  // Install steps.
  uint32_t setBMCType();
  uint32_t getInventory(KQTCurlCommon::HttpResponse& response);
  uint32_t getInventoryHeader(std::map<std::string, std::string>& headers);
  static std::string getEtagFromInvHeader(const std::map<std::string, std::string>& headers);
  uint32_t uploadFileToServer(const char* imagePath, KQTCurlCommon::HttpResponse* response);
  static std::string createPostFieldsForUpdate(const KQTCurlCommon::HttpResponse& uploadReply);
  uint32_t installFirmware(const std::string& body, KQTCurlCommon::HttpResponse* response);
  static std::string getJobIDLocationURI(const KQTCurlCommon::HttpResponse& response);
  uint32_t InstallPackageZPH(const char* imagePath);
  uint32_t uploadFileToServerZPH(const char* imagePath, KQTCurlCommon::HttpResponse* response);
  uint32_t SetHttpPushApplyTime(bool withBody);
  static std::string createHttpPushApplyTime();
  uint32_t waitTillMireloReady();
  uint32_t waitTillTWReady();
  uint32_t waitTillZPHReady();
  uint32_t EnableUsbNicReboot(int, std::string& host, int, std::string& interfaceName);
  uint32_t monitorHostMirelo();
  uint32_t monitorRemoteMirelo();
  uint32_t WaitForZPHReset(bool inBand, int unused);
  static void localsleep(int seconds);

  // Job and task following.
  uint32_t getJobStatus(const std::string& taskPath);
  static uint32_t parseJobStatus(const std::string& reply, std::string& taskState,
                                 std::string& jobState, std::string& taskStatus,
                                 std::string& taskName, std::string& messageId);
  static uint32_t validatejobstatus(int, std::string taskState, std::string jobState,
                                    std::string taskStatus, std::string messageId);
  static uint32_t ParseJobURI(const std::string& reply, std::string& jobState,
                              std::string& jobStatus);
  static uint32_t validateJobUri(std::string jobState, std::string jobStatus);
  uint32_t getTaskMonitorStatusZPH(const std::string& taskMonitorPath);
  static uint32_t parseJobStatusZPH(const std::string& reply, std::string& taskState,
                                    std::string& taskStatus);
  static uint32_t validatejobstatusZPH(int jobWord, std::string taskState, std::string taskStatus);
  uint32_t getJobStatusZPH(const std::string& taskPath);

  // An update whose outcome was never read: only firmware that the inventory
  // shows installed now and not before the upload makes it a success.
  static bool showsNewFirmware(const std::set<std::string>& before,
                               const std::set<std::string>& after);

  // Rollback.
  uint32_t uploadRollbackFileToServerZPH(const char* imagePath,
                                         KQTCurlCommon::HttpResponse* response);
  static std::string createPostFieldsForRollbackUpdate();
  uint32_t getRollbackTaskStatusZPH(const std::string& taskPath);
  uint32_t getRollbackTaskStatusT7(const std::string& taskPath);

  // Scheduled answers tolerated so far by this process.
  static int schedule_wait_count;

 private:
  KQTCurlCommon::ConnectionInfo connectionTo(const std::string& path) const;
  uint32_t refreshConnection();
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
  // Installed firmware as "ID NAME VERSION"; empty when the inventory cannot be read.
  std::set<std::string> installedFirmware();
  uint32_t inventoryDecides(uint32_t failure);
  static IKQTRedfishUpdateJobMessage* handOutJobMessage();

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

  std::string m_inventoryPath;
  std::string m_installPath;
  std::string m_uploadPath;
  std::string m_rollbackPath;
  KQTRedfishConnection m_connection;
  KQT_BMC_TYPES m_eConnectedBMCType = KQT_BMC_MIRELO;
  KQTRedfishConnection m_creationConnection;
  int32_t m_genType = 0;
  // The installed firmware before the image went out.
  std::set<std::string> m_firmwareBefore;
};
