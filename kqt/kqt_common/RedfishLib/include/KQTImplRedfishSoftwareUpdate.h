// Firmware install over the controller's Redfish update service: upload and
// install request up to T6, push upload on T7 and the open-firmware flavour,
// and rollback images. The job or task is followed by KQTRedfishUpdateJobs;
// both work on one KQTRedfishUpdateTarget.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishInterfaces.h"
#include "KQTRedfishUpdateJobs.h"
#include "KQTRedfishUpdateTarget.h"
#include "RunOutcome.h"
#include "StopRequest.h"

extern const std::string KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET;
extern const std::string KQT_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE;

class KQTImplRedfishSoftwareUpdate : public IKQTRedfishSoftwareUpdate {
 public:
  KQTImplRedfishSoftwareUpdate(const KQTRedfishConnection& connection,
                               const std::string& inventoryPath, const std::string& installPath,
                               const std::string& uploadPath, const std::string& rollbackPath);
  // The job tracking holds a reference to this object's target: a copy would follow the
  // original's connection.
  KQTImplRedfishSoftwareUpdate(const KQTImplRedfishSoftwareUpdate&) = delete;
  KQTImplRedfishSoftwareUpdate& operator=(const KQTImplRedfishSoftwareUpdate&) = delete;

  uint32_t InstallPackage(const char* imagePath) override;
  uint32_t InstallPackage(const char* imagePath, IKQTRedfishUpdateJobMessage** jobMessage) override;
  uint32_t WaitForMireloReset(bool inBand, int unused) override;
  uint32_t GetLockDownStatus(bool inBand, bool* locked) override;
  uint32_t PopulateRollback(const char* imagePath,
                            IKQTRedfishUpdateJobMessage** jobMessage) override;
  int32_t GetSystemGeneration(bool inBand) override;
  void PrintMemberVariable() override;
  void SetPackage(const KQTRedfishPackage& package) override { m_jobs.setPackage(package); }
  kqt::RunOutcome GetUpdateOutcome() const override { return m_outcome; }

  // Install steps.
  uint32_t setBMCType();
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
  uint32_t WaitForZPHReset(bool inBand, int unused);
  static void localsleep(int seconds);

  // The outcome of an update handed to the controller, decided once (KQTRedfishUpdateJobs::decide)
  // from what its follow (or settling) read: the result for the caller, and the outcome kept
  // for GetUpdateOutcome.
  uint32_t settle(uint32_t followed, bool withPackage);

  // Rollback.
  uint32_t uploadRollbackFileToServerZPH(const char* imagePath,
                                         KQTCurlCommon::HttpResponse* response);
  static std::string createPostFieldsForRollbackUpdate();
  // A rollback the controller accepted (202): the task its reply's Location names is followed to
  // its end. Without a Location there is nothing to follow: KQT_REDFISH_OUTCOME_NOT_READ. The
  // task's own end is 0 or KQT_REDFISH_JOB_FAILED; a follow that read no end of the task returns
  // another code, which `settle` makes an outcome not read.
  uint32_t followAcceptedRollback(std::string location);
  // The rollback's upload answered (`code` its result): a refusal is not applied; a 202 is
  // followed through its task; a 200 tells by its verdict ("Success" or another); an answer
  // without a verdict or a task tells nothing.
  uint32_t rollbackAnswered(uint32_t code, const KQTCurlCommon::HttpResponse& upload,
                            IKQTRedfishUpdateJobMessage** jobMessage);
  uint32_t getRollbackTaskStatusZPH(const std::string& taskPath);
  uint32_t getRollbackTaskStatusT7(const std::string& taskPath);

 private:
  static IKQTRedfishUpdateJobMessage* handOutJobMessage();
  // The install or rollback ended with `code` before anything that could start it was taken:
  // not applied, for the cause the code names. Returns `code`.
  uint32_t notHandedOver(uint32_t code);

  // How an upload that failed in transfer is tried again: transfer failure
  // codes from `lowestTransportCode` on, the pause before the next try, and
  // the log lines ("<failure> : <code>", then the pause's).
  struct UploadRetry {
    uint32_t lowestTransportCode;
    int transportPauseSeconds;
    const char* transportFailure;
    const char* transportPause;
    // The request starts an install (the push, a rollback): it goes out again only as the one
    // resend rule allows (kqt::mayResend).
    bool startsInstall;
  };
  static const UploadRetry kInstallRetry;  // up to T6
  static const UploadRetry kPushRetry;     // T7 and the open-firmware flavour
  static const UploadRetry kRollbackRetry;
  enum class AfterUpload { retry, stop, decided, unsettled };
  // After an upload try that may go out again: after an answer that the controller did not act
  // on it is sent again after 10 s, after a transfer failure after the retry's pause on a
  // refreshed USB network (`code` becomes KQT_REDFISH_NO_MEMORY when it cannot be refreshed).
  // `stop` when the loop ends with `code`, `decided` when the answer decides, `unsettled` when
  // a request that starts an install may have reached the controller without an answer that
  // tells what it did (a transfer cut after some of it left the host, 500, 502, 504).
  AfterUpload retryUpload(uint32_t& code, const KQTCurlCommon::HttpResponse& upload,
                          const UploadRetry& retry);
  // Takes the hand-over's hold before a request that can start an install goes out; false (and
  // nothing sent) when the run is stopping.
  static bool handOverBegins(std::optional<kq_stop::HandOverHold>& hold);
  // The install request up to T6 after the upload, and its job's outcome.
  uint32_t requestInstall(const KQTCurlCommon::HttpResponse& upload);
  enum class PushEnd { answered, unanswered, failed };
  // The push's tries (T7, open firmware) until one is answered; `unanswered` when one may have
  // reached the controller without an answer; `failed` with `code`.
  PushEnd pushUntilAnswered(const char* imagePath, KQTCurlCommon::HttpResponse& upload,
                            std::optional<kq_stop::HandOverHold>& hold, uint32_t& code);
  // The task the push's answer names, followed to its outcome.
  uint32_t followPush(const KQTCurlCommon::HttpResponse& upload);

  std::string m_installPath;
  std::string m_uploadPath;
  std::string m_rollbackPath;
  KQTRedfishUpdateTarget m_target;
  KQTRedfishUpdateJobs m_jobs;
  int32_t m_genType = 0;
  kqt::RunOutcome m_outcome{kqt::Outcome::NotApplied, "no update was run"};
};
