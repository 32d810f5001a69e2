// The stage-and-update request family (storage sub-command 0x26) and the
// update service's state.
#include <chrono>
#include <cstring>
#include <optional>

#include "GraelStaging.h"
#include "HostProcess.h"
#include "StopRequest.h"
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
// status that does not settle the request) are bounded by the request layer's
// policy, with its pause between.
constexpr int kMostResends = GRAEL_MOST_SENDS;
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

constexpr unsigned char kChecksumMismatch = 0x26;

// Pauses between resends and polls; a stop request (a signal or the run's
// deadline) that cuts one short ends the request with the time-out error.
void pauseOrStop(unsigned seconds) {
  if (HostProcess::Sleeper().Sleep(std::chrono::seconds(seconds))) return;
  ZARN_LOG("Staging wait stopped: the run was told to stop or its time ran out");
  raiseStorageError(ZARN_TIMED_OUT);
}

// Clears the request buffer; without an active session no request is sent
// (the text says which request could not be).
void startRequest(secureGrael& grael, const char* noSessionText) {
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  if (!grael.IsSessionActive()) {
    ZARN_LOG(noSessionText);
    raiseStorageError(ZARN_NO_SESSION);
  }
}

// Runs one request of the family: an error code thrown by the request is
// recorded, any other exception as an internal error; both log the request's
// failure text and give its failure result.
template <typename Result, typename Request>
Result guarded(secureGrael& grael, const char* failedText, Result failed, Request request) {
  try {
    return request();
  } catch (const StorageError& error) {
    grael.storeErrorInfo(error.byte());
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
  if (!ProcessRawIPMIRequest(record, {GRAEL_NETFN, 0xA9, 0x1E})) {
    return -1;
  }
  // The state is response byte 4: an answer that is refused or too short to hold it says
  // nothing about the service (its bytes there are zeros, which would read as ready).
  constexpr uint32_t kStateAnswerLength = 5;
  if (record.nResponseLength < kStateAnswerLength || record.ResponseBuffer[2] != 0) {
    ZARN_LOG("Update service state not read: completion code " +
             std::to_string(record.ResponseBuffer[2]) + ", answer of " +
             std::to_string(record.nResponseLength) + " bytes");
    return -1;
  }
  static const char* const kStates[] = {"TW is  Ready...",     "TW is not Ready...",
                                        "TW is Reloading...",  "TW is Disabled...",
                                        "TW is Recovering...", "TW is In use..."};
  const unsigned char state = record.ResponseBuffer[4];
  // A state this client does not know says nothing of the service being ready: it is passed on
  // as it stands, so the wait goes on as for any state other than ready or in use.
  if (state > 5) {
    ZARN_LOG("Update service state " + std::to_string(state) + " unknown: not ready");
    return state;
  }
  ZARN_LOG(kStates[state]);
  return state;
}

StageDecision judgeStageAnswer(int requestResult, unsigned char completionCode,
                               unsigned char status) {
  // The bytes of an answer that was lost, came late or had the wrong length
  // say nothing; the controller may have carried the request out.
  if (requestResult == GRAEL_REQUEST_OUTCOME_UNKNOWN)
    return {StageStep::AskState, 0,
            "Stage request answer lost, late or malformed: asking the controller's staging "
            "status"};
  // "Pending" (and "processing", which the request layer reports as pending):
  // the controller is carrying the request out.
  if (completionCode == 2)
    return {StageStep::Poll, 0, "Stage request pending: its status poll decides"};
  if (completionCode != 0) return {StageStep::Resend, 0, ""};
  if (requestResult != 0)
    return {StageStep::Fail, ZARN_STAGING_FAILED, "Stage and Update Command is failed"};
  switch (status) {
    case 1:
      return {StageStep::Fail, ZARN_STAGING_FAILED,
              "sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed"};
    case 2:
      return {StageStep::Poll, 0, ""};
    case 3:
      return {StageStep::StagedRebootRequired, 0,
              "sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not "
              "required"};
    case 4:
      return {StageStep::Staged, 0,
              "sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not "
              "required"};
    case 5:
      return {StageStep::Fail, ZARN_STAGING_NOT_SUPPORTED,
              "sendIPMICommandToStageAndUpdate: Stage or StageUpdate not supported for this "
              "device"};
    case 6:
      return {StageStep::Fail, ZARN_STAGING_NEEDS_CONTROLLER_UPDATE,
              "sendIPMICommandToStageAndUpdate: Mirelo update required"};
    case 7:
      return {StageStep::Fail, ZARN_GRAEL_DISABLED,
              "sendIPMICommandToStageAndUpdate: TW is disabled "};
    case kChecksumMismatch:
      return {StageStep::Resend, 0, ""};
    default:
      // "Done" and values the client does not know do not say whether the
      // image was taken: the status poll asks.
      return {StageStep::AskState, 0, "Stage request answer unsettled: its status poll decides"};
  }
}

PollDecision judgePollAnswer(int requestResult, unsigned char completionCode,
                             unsigned char status) {
  if (requestResult == GRAEL_REQUEST_OUTCOME_UNKNOWN)
    return {PollStep::Resend, "Status poll answer lost, late or malformed: asking again"};
  if (completionCode != 0) return {PollStep::Resend, ""};
  if (requestResult != 0) return {PollStep::Fail, ""};
  switch (status) {
    case 0:
      return {PollStep::Idle, " Polling Success"};
    case 1:
      return {PollStep::Fail, " Polling Failed"};
    case 2:
      return {PollStep::Again, "Pending Staging/Update in Progress"};
    case 3:
      return {PollStep::DoneRebootRequired, "Success Update Staged and Reboot Required"};
    case 4:
      return {PollStep::Done, "Success Update Applied or Update Staged: Reboot not Required"};
    case 5:
      return {PollStep::Fail, "Not Supported: Device or Actaion not supported"};
    case 6:
      return {PollStep::Fail, "Mirelo firmware Update Required"};
    case 7:
      return {PollStep::Fail, "TW is Disabled"};
    case kChecksumMismatch:
      return {PollStep::Fail, "SHA256 Checksum match Failed"};
    default:
      return {PollStep::Again, "Unknow return code and continue to poll again"};
  }
}

PollEnd pollStagingStatus(secureGrael& client) {
  ZARN_LOG("Entering pollForStatus() Function");
  try {
    int resends = 0;
    // "Done" (0) after the controller reported the request in progress is
    // that request's success; on its own it may be the state before it.
    bool sawProgress = false;
    for (int polls = 0;;) {
      startRequest(client, "No Active Session to perform Stage/Update");
      fillStage(client.session, kStatus, 0);
      const int rc = OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8);
      const PollDecision decision = judgePollAnswer(rc, completionCode(), stageStatus());
      if (decision.step == PollStep::Resend) {
        if (*decision.line != '\0') ZARN_LOG(decision.line);
        if (++resends > kMostResends) {
          ZARN_LOG("The staging status could not be read: no answer after " +
                   std::to_string(kMostResends) + " resends");
          ZARN_LOG("Leaving pollForStatus() Function");
          return PollEnd::Unread;
        }
        pauseOrStop(GRAEL_RESEND_PAUSE_SECONDS);
        continue;
      }
      if (rc == 0) ZARN_LOG("Stage or Update GRAEL command Is successful ");
      if (*decision.line != '\0') ZARN_LOG(decision.line);
      switch (decision.step) {
        case PollStep::Done:
          return PollEnd::Done;
        case PollStep::DoneRebootRequired:
          return PollEnd::DoneRebootRequired;
        case PollStep::Idle:
          return sawProgress ? PollEnd::Done : PollEnd::Idle;
        case PollStep::Fail:
          // A request that could not be sent read nothing; a status the controller gave is its
          // failure.
          return rc != 0 ? PollEnd::Unread : PollEnd::Failed;
        default:
          break;
      }
      sawProgress = sawProgress || stageStatus() == 2;
      pauseOrStop(GRAEL_RESEND_PAUSE_SECONDS);
      if (++polls >= kMostPolls) {
        ZARN_LOG("Leaving pollForStatus() Function");
        return PollEnd::Unread;  // still in progress: no outcome yet
      }
    }
  } catch (const StorageError& error) {
    client.storeErrorInfo(error.byte());
    ZARN_LOG("Polling Command is failed");
    return error.byte() == ZARN_TIMED_OUT ? PollEnd::Stopped : PollEnd::Failed;
  } catch (...) {
    ZARN_LOG("Polling Command is failed");
    ZARN_LOG("ZARN internal error");
    client.storeErrorInfo(ZARN_INTERNAL_ERROR);
    return PollEnd::Failed;
  }
}

namespace {

// The stage request's outcome as its status poll settles it: true when the
// controller staged it (noting a reboot it requires). False only when
// `idleIsUnsettled` and the controller reports "done" with nothing in
// progress: the state before a stage request, and also the state of one that
// finished before the first poll. A status that can no longer be read raises
// ZARN_OUTCOME_NOT_READ, a failure the controller reports ZARN_STAGING_FAILED.
bool settledByPoll(secureGrael& client, bool idleIsUnsettled) {
  switch (pollStagingStatus(client)) {
    case PollEnd::Done:
      return true;
    case PollEnd::DoneRebootRequired:
      client.stagedRebootRequired = true;
      return true;
    case PollEnd::Idle:
      return !idleIsUnsettled;
    case PollEnd::Stopped:
      raiseStorageError(ZARN_TIMED_OUT);
    case PollEnd::Unread:
      // The controller may have taken the request (a reset after the take ends the session, and
      // every later poll is refused): its outcome is unknown, which is no failure.
      ZARN_LOG(
          "The stage request was handed to the controller and its status could no longer be "
          "read: its outcome was not read");
      raiseStorageError(ZARN_OUTCOME_NOT_READ);
    default:
      raiseStorageError(ZARN_STAGING_FAILED);
  }
}

// No stage request goes out after a stop request, nor again: a controller
// that refused the request, or shows that it never arrived, has nothing of
// this run to carry out.
void stopBeforeSending(bool again) {
  if (!kq_stop::Requested() && !kq_stop::FollowingHandOver()) return;
  ZARN_LOG(std::string(again ? "Stage request not sent again" : "Stage request not sent") +
           ": the run was told to stop or its time ran out");
  raiseStorageError(ZARN_TIMED_OUT);
}

// The stage request and its resends until an answer or a status poll settles
// it. `handedOver` turns true once a send may have reached the controller; the
// hand-over's hold is taken then, for the rest of the call.
bool stageUntilSettled(secureGrael& client, unsigned char operation, unsigned char flag,
                       bool& handedOver, std::optional<kq_stop::HandOverHold>& hold) {
  for (int send = 0;; ++send) {
    if (send > kMostResends) {
      ZARN_LOG("Stage request not settled after " + std::to_string(kMostResends) + " resends");
      raiseStorageError(ZARN_STAGING_FAILED);
    }
    if (send > 0) pauseOrStop(GRAEL_RESEND_PAUSE_SECONDS);
    stopBeforeSending(send > 0);
    fillStage(client.session, operation, flag);
    handedOver = true;
    if (!hold) hold.emplace();
    const int rc = OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8);
    const StageDecision decision = judgeStageAnswer(rc, completionCode(), stageStatus());
    if (rc == 0 || completionCode() != 0) ZARN_LOG("Stage or Update GRAEL command Is successful ");
    if (*decision.line != '\0') ZARN_LOG(decision.line);
    switch (decision.step) {
      case StageStep::Staged:
        return true;
      case StageStep::StagedRebootRequired:
        client.stagedRebootRequired = true;
        return true;
      case StageStep::Fail:
        raiseStorageError(decision.error);
      case StageStep::Resend:
        // The controller refused this send: it holds nothing of it.
        handedOver = false;
        continue;
      case StageStep::Poll:
        return settledByPoll(client, false);
      case StageStep::AskState:
        if (settledByPoll(client, true)) return true;
        // Nothing the controller exposes tells a request that never reached
        // it from one it finished before the first poll; a resend could
        // stage and update a second time. Only a send the driver refused
        // (above, as a refusal) is known never to have arrived.
        ZARN_LOG(
            "The controller reports its staging done with nothing seen in progress: whether it "
            "carried out this stage request cannot be told, so it is not sent again");
        raiseStorageError(ZARN_OUTCOME_NOT_READ);
    }
  }
}

}  // namespace

bool secureGrael::sendIPMICommandToStageAndUpdate(bool stageAndUpdate, digestType digest) {
  ZARN_LOG("Entering sendIPMICommandToStageAndUpdate() Function");
  return guarded(*this, "Stage or Update Command is failed", false, [&]() -> bool {
    stagedRebootRequired = false;
    startRequest(*this, "No Active Session to perform Stage/Update");
    const unsigned char operation = stageAndUpdate ? kStageAndUpdate : kStageOnly;
    const unsigned char flag = digest == DIGEST_SIGNATURE ? 0x01 : 0x00;
    // Once a send may have reached the controller, the controller may be
    // staging (and installing) the image: a stop then lets its status be read
    // within the hand-over's grace, and the run reports what the controller did.
    std::optional<kq_stop::HandOverHold> hold;
    bool handedOver = false;
    try {
      return stageUntilSettled(*this, operation, flag, handedOver, hold);
    } catch (const StorageError& error) {
      if (error.byte() != ZARN_TIMED_OUT || !handedOver) throw;
      ZARN_LOG(
          "The stage request was handed to the controller and its outcome was not read "
          "before the run had to stop");
      raiseStorageError(ZARN_OUTCOME_NOT_READ);
    }
  });
}

int secureGrael::pollForStatus() {
  switch (pollStagingStatus(*this)) {
    case PollEnd::Done:
    case PollEnd::Idle:
      return 0;
    case PollEnd::DoneRebootRequired:
      return 1;
    default:
      return -1;
  }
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
    if (!ProcessIPMICommand(&record, RawRequestKind::Change)) return false;
    ZARN_LOG("Stage or Update GRAEL command Is successful ");
    bool result = false;
    if (record.ResponseBuffer[2] == 0) {
      result = record.ResponseBuffer[5] == 9;
    } else if (record.ResponseBuffer[2] == 1) {
      ZARN_LOG("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed");
      raiseStorageError(ZARN_STAGING_FAILED);
    }
    ZARN_LOG("Entering StagevACResetRequestSIPMI() Function - End");
    return result;
  });
}
