// The stage-and-update request family (storage sub-command 0x26) and the
// update service's state.
#include <cstring>

#include "ZarnPlatform.h"
#include "secureGrael.h"

namespace {

enum StageOperation : unsigned char {
  kCheckSupport = 0x01,
  kStageOnly = 0x02,
  kStageAndUpdate = 0x04,
  kStatus = 0x08,
  kSupportedDigest = 0x20,
  kVirtualAcCycle = 0x40,
};

// Resends the controller's answer asks for (a non-zero completion code, or a
// status that does not settle the request) are bounded, with a pause between.
constexpr int kMostResends = 10;
constexpr unsigned kResendPauseSeconds = 2;
constexpr int kMostPolls = 3000;

void fillStage(const sessionHandle& session, unsigned char operation, unsigned char flag) {
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  IPMIReqBuf.RequestBuffer[3] = static_cast<unsigned char>(session.handle & 0xFF);
  IPMIReqBuf.RequestBuffer[4] = static_cast<unsigned char>(session.handle >> 8);
  IPMIReqBuf.RequestBuffer[5] = operation;
  IPMIReqBuf.RequestBuffer[7] = flag;
}

unsigned char completionCode() { return IPMIReqBuf.ResponseBuffer[2]; }
unsigned char stageStatus() { return IPMIReqBuf.ResponseBuffer[5]; }

void pauseBeforeResend() { ZarnPlatform::Sleeper().Sleep(kResendPauseSeconds); }

// Clears the request buffer; without an active session no request is sent
// (the text says which request could not be).
void startRequest(secureGrael& grael, const char* noSessionText) {
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  if (!grael.IsSessionActive()) {
    ZARN_LOG(noSessionText);
    throw static_cast<unsigned char>(ZARN_NO_SESSION);
  }
}

// Runs one request of the family: an error code thrown by the request is
// recorded, any other exception as an internal error; both log the request's
// failure text and give its failure result.
template <typename Result, typename Request>
Result guarded(secureGrael& grael, const char* failedText, Result failed, Request request) {
  try {
    return request();
  } catch (unsigned char error) {
    grael.storeErrorInfo(error);
    ZARN_LOG(failedText);
    return failed;
  } catch (...) {
    ZARN_LOG(failedText);
    ZARN_LOG("ZARN internal error");
    grael.storeErrorInfo(ZARN_INTERNAL_ERROR);
    return failed;
  }
}

}  // namespace

bool secureGrael::checkIfT3PlusIPMISupported() {
  ZARN_LOG("Entering checkIfT3PlusIPMISupported");
  return guarded(*this, "checkIfT3PlusIPMISupported Command is failed", false, [&]() -> bool {
    startRequest(*this, "No Active Session to check GUID Compatibility");
    fillStage(session, kCheckSupport, 0);
    if (IPMIRequest(GRAEL_STAGE, &IPMIReqBuf, 8, 8) != 0) {
      ZARN_LOG("checkIfT3PlusIPMISupported Command is failed");
      return false;
    }
    ZARN_LOG("checkIfT3PlusIPMISupported Command is successful");
    if (completionCode() == 0 && stageStatus() == 0) {
      ZARN_LOG("checkIfT3PlusIPMISupported IPMI is success and also GUID check is enabled");
      return true;
    }
    ZARN_LOG("checkIfT3PlusIPMISupported IPMI Command is false and also GUID check is false");
    return false;
  });
}

digestType secureGrael::QuerySupportedSecurtyMethod() {
  ZARN_LOG("Entering QuerySupportedSecurtyMethod");
  return guarded(
      *this, "QuerySupportedSecurtyMethod Command is failed", DIGEST_MD5, [&]() -> digestType {
        startRequest(*this, "No Active Session to check GUID Compatibility");
        fillStage(session, kSupportedDigest, 0);
        if (IPMIRequest(GRAEL_STAGE, &IPMIReqBuf, 8, 8) != 0) return DIGEST_MD5;
        ZARN_LOG("QuerySupportedSecurtyMethod Command is successful");
        if (completionCode() != 0) return DIGEST_MD5;
        const unsigned char methods = IPMIReqBuf.ResponseBuffer[6];
        if (methods & 0x02) {
          ZARN_LOG("QuerySupportedSecurtyMethod IPMI is success and also GPG is Supported");
          return DIGEST_SIGNATURE;
        }
        if (methods & 0x01) {
          ZARN_LOG("QuerySupportedSecurtyMethod IPMI is success and also SHA256 is Supported");
          return DIGEST_SHA256;
        }
        ZARN_LOG("QuerySupportedSecurtyMethod IPMI is success and setting default as SHA256");
        return DIGEST_SHA256;
      });
}

int secureGrael::pollForTWStatus() {
  _GTWIPMICommandData record;
  std::memset(&record, 0, sizeof record);
  record.nRequestLength = 3;
  record.nResponseLength = 30;
  record.RequestBuffer[0] = GRAEL_NETFN;
  record.RequestBuffer[1] = 0xA9;
  record.RequestBuffer[2] = 0x1E;
  if (!ProcessIPMICommand(&record)) {
    ZARN_LOG("IPMI Command ERROR");
    return -1;
  }
  static const char* const kStates[] = {"TW is  Ready...",     "TW is not Ready...",
                                        "TW is Reloading...",  "TW is Disabled...",
                                        "TW is Recovering...", "TW is In use..."};
  const unsigned char state = record.ResponseBuffer[4];
  if (state > 5) return 0;
  ZARN_LOG(kStates[state]);
  return state;
}

bool secureGrael::sendIPMICommandToStageAndUpdate(bool stageAndUpdate, digestType digest) {
  ZARN_LOG("Entering sendIPMICommandToStageAndUpdate() Function");
  return guarded(*this, "Stage or Update Command is failed", false, [&]() -> bool {
    startRequest(*this, "No Active Session to perform Stage/Update");
    const unsigned char operation = stageAndUpdate ? kStageAndUpdate : kStageOnly;
    const unsigned char flag = digest == DIGEST_SIGNATURE ? 0x01 : 0x00;
    for (int send = 0;; ++send) {
      if (send > kMostResends) {
        ZARN_LOG("Stage request not settled after " + std::to_string(kMostResends) + " resends");
        throw static_cast<unsigned char>(ZARN_STAGING_FAILED);
      }
      if (send > 0) pauseBeforeResend();
      fillStage(session, operation, flag);
      if (OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8) != 0) {
        ZARN_LOG("Stage and Update Command is failed");
        throw static_cast<unsigned char>(ZARN_STAGING_FAILED);
      }
      ZARN_LOG("Stage or Update GRAEL command Is successful ");
      if (completionCode() != 0) continue;
      switch (stageStatus()) {
        case 1:
          ZARN_LOG("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed");
          throw static_cast<unsigned char>(ZARN_STAGING_FAILED);
        case 2: {
          const int polled = pollForStatus();
          if (polled == 0 || polled == 1) return true;
          throw static_cast<unsigned char>(ZARN_STAGING_FAILED);
        }
        case 3:
        case 4:
          ZARN_LOG(
              "sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not "
              "required");
          return true;
        case 5:
          ZARN_LOG(
              "sendIPMICommandToStageAndUpdate: Stage or StageUpdate not supported for this "
              "device");
          throw static_cast<unsigned char>(ZARN_STAGING_NOT_SUPPORTED);
        case 6:
          ZARN_LOG("sendIPMICommandToStageAndUpdate: Mirelo update required");
          throw static_cast<unsigned char>(ZARN_STAGING_NEEDS_CONTROLLER_UPDATE);
        case 7:
          ZARN_LOG("sendIPMICommandToStageAndUpdate: TW is disabled ");
          throw static_cast<unsigned char>(ZARN_GRAEL_DISABLED);
        default:
          continue;
      }
    }
  });
}

int secureGrael::pollForStatus() {
  ZARN_LOG("Entering pollForStatus() Function");
  return guarded(*this, "Polling Command is failed", -1, [&]() -> int {
    int resends = 0;
    for (int polls = 0;;) {
      startRequest(*this, "No Active Session to perform Stage/Update");
      fillStage(session, kStatus, 0);
      if (OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8) != 0) return -1;
      if (completionCode() != 0) {
        if (++resends > kMostResends) {
          ZARN_LOG("Leaving pollForStatus() Function");
          return -1;
        }
        pauseBeforeResend();
        continue;
      }
      ZARN_LOG("Stage or Update GRAEL command Is successful ");
      switch (stageStatus()) {
        case 0:
          ZARN_LOG(" Polling Success");
          return 0;
        case 1:
          ZARN_LOG(" Polling Failed");
          return -1;
        case 2:
          ZARN_LOG("Pending Staging/Update in Progress");
          break;
        case 3:
          ZARN_LOG("Success Update Staged and Reboot Required");
          return 1;
        case 4:
          ZARN_LOG("Success Update Applied or Update Staged: Reboot not Required");
          return 0;
        case 5:
          ZARN_LOG("Not Supported: Device or Actaion not supported");
          return -1;
        case 6:
          ZARN_LOG("Mirelo firmware Update Required");
          return -1;
        case 7:
          ZARN_LOG("TW is Disabled");
          return -1;
        case 38:
          ZARN_LOG("SHA256 Checksum match Failed");
          return -1;
        default:
          ZARN_LOG("Unknow return code and continue to poll again");
          break;
      }
      ZarnPlatform::Sleeper().Sleep(kResendPauseSeconds);
      if (++polls >= kMostPolls) {
        ZARN_LOG("Leaving pollForStatus() Function");
        return -1;
      }
    }
  });
}

bool secureGrael::StagevACResetRequestSIPMI() {
  ZARN_LOG("Entering StagevACResetRequestSIPMI() Function");
  return guarded(*this, "Stage or Update Command is failed", false, [&]() -> bool {
    _GTWIPMICommandData record;
    std::memset(&record, 0, sizeof record);
    record.nRequestLength = 8;
    record.nResponseLength = 8;
    record.RequestBuffer[0] = GRAEL_NETFN;
    record.RequestBuffer[1] = GRAEL_STORAGE_REQUEST;
    record.RequestBuffer[2] = GRAEL_STAGE;
    record.RequestBuffer[3] = static_cast<unsigned char>(session.handle & 0xFF);
    record.RequestBuffer[4] = static_cast<unsigned char>(session.handle >> 8);
    record.RequestBuffer[5] = kVirtualAcCycle;
    if (!ProcessIPMICommand(&record)) return false;
    ZARN_LOG("Stage or Update GRAEL command Is successful ");
    bool result = false;
    if (record.ResponseBuffer[2] == 0) {
      result = record.ResponseBuffer[5] == 9;
    } else if (record.ResponseBuffer[2] == 1) {
      ZARN_LOG("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed");
      throw static_cast<unsigned char>(ZARN_STAGING_FAILED);
    }
    ZARN_LOG("Entering StagevACResetRequestSIPMI() Function - End");
    return result;
  });
}
