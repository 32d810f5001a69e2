/*
 * Opens and closes a session with the controller and answers a few questions about its storage:
 * type, access state and controller information. Both begin methods share beginSession; the handle
 * is stored by IPMIRequest, and the session is marked active only after the request succeeded.
 * Each method that sends clears the shared IPMIReqBuf first, then writes its payload and reads the
 * answer from the same record. Most failures leave a reason through storeErrorInfo, which callers
 * need because a return of 0 or false can have several causes.
 */
#include <cstring>

#include "ControllerGeneration.h"
#include "secureGrael.h"

// The two begin requests differ in their sub-command, request byte 3 and log lines.
int secureGrael::beginSession(unsigned char subCommand, uint16_t watchdogSeconds, bool extended) {
  const std::string prefix = extended ? "BeginGRAELSessionExtended " : "";
  try {
    storeErrorInfo(ZARN_NO_ERROR);
    clearRequestRecord();
    IPMIReqBuf.RequestBuffer[3] = extended ? 2 : 0;
    // Takes bytes 4 and 5, low byte first: 600 seconds (0x0258) is sent as 0x58, 0x02.
    putRequestU16(IPMIReqBuf.RequestBuffer + 4, watchdogSeconds);
    const int rc = IPMIRequest(subCommand, &IPMIReqBuf, 8, 9);
    // The completion code is trusted only together with a refusal, since after a transport failure
    // the byte does not come from this request's answer.
    beginFoundSessionHeld = rc == GRAEL_REQUEST_REFUSED &&
                            IPMIReqBuf.ResponseBuffer[2] == GRAEL_STATUS_SESSION_IN_PROGRESS;
    if (rc == GRAEL_REQUEST_OUTCOME_UNKNOWN) {
      ZARN_LOG(prefix + "Begin answer lost or malformed: the controller may hold this session");
      // Remembers that the controller may hold a session whose handle never arrived. This method
      // sets the flag but does not clear it.
      beginAnswerLost = true;
    }
    if (rc != 0) {
      ZARN_LOG(prefix + "Error starting session");
      // Older than T2, or a generation that could not be read.
      storeErrorInfo(kq_generation::FromCode(GetSystemGeneration()) <=
                             kq_generation::ControllerGeneration::PreT2
                         ? ZARN_BEGIN_PRE_T2_FAILED
                         : ZARN_BEGIN_SESSION_FAILED);
      ZARN_LOG(extended ? "BeginGRAELSessionExtended failed" : "BeginGraelSession failed");
      return 0;
    }
    ZARN_LOG(extended ? "Session started successfully using BeginGRAELSessionExtended command"
                      : "Session started successfully");
    session.isActive = true;
    return 1;
  } catch (...) {
    ZARN_LOG(extended ? "BeginGRAELSessionExtended failed" : "BeginGraelSession failed");
    ZARN_LOG(prefix + "ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 0;
  }
}

bool secureGrael::BeginGraelSession(uint16_t watchdogSeconds) {
  // An active session counts as a failure here and stores an error, whereas
  // BeginGraelSessionExtended reports success for the same situation.
  if (session.isActive) {
    ZARN_LOG("Session is already active");
    storeErrorInfo(ZARN_SESSION_ACTIVE);
    ZARN_LOG("BeginGraelSession failed");
    return false;
  }
  return beginSession(GRAEL_BEGIN_SESSION, watchdogSeconds, false) != 0;
}

int secureGrael::BeginGraelSessionExtended(uint16_t watchdogSeconds) {
  // The running session is kept as it is: nothing is sent, the new watchdog time is not applied
  // and the stored error is left alone.
  if (session.isActive) {
    ZARN_LOG("BeginGRAELSessionExtended Session is already active");
    return 1;
  }
  return beginSession(GRAEL_BEGIN_SESSION_EXTENDED, watchdogSeconds, true);
}

bool secureGrael::EndGraelSession() {
  try {
    clearRequestRecord();
    // Without an active session there is no handle to send, so this is reported as an error and
    // not as a session already ended.
    if (!session.isActive) {
      ZARN_LOG("No Active Session Found");
      storeErrorInfo(ZARN_NO_SESSION);
      ZARN_LOG("EndGraelSession failed");
      return false;
    }
    putRequestU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
    if (IPMIRequest(GRAEL_END_SESSION, &IPMIReqBuf, 7, 5) != 0) {
      ZARN_LOG("EndGraelSession failed");
      ZARN_LOG("EndGraelSession failed");
      storeErrorInfo(ZARN_END_SESSION_FAILED);
      // The session stays marked active with its handle, so the caller can try to end it again.
      return false;
    }
    // Forgetting the handle and the active flag together is what allows a later begin to send a
    // new request.
    session = sessionHandle{0, false, 0, 0};
    ZARN_LOG("EndGraelSession succeeded");
    return true;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

int secureGrael::GetGraelType() {
  try {
    clearRequestRecord();
    if (OEMIPMIRequest(GRAEL_STORAGE_TYPE, 0, &IPMIReqBuf, 4, 6) != 0) {
      ZARN_LOG("There is no grael present on this system.");
      storeErrorInfo(ZARN_NOGRAELPRESENT);
      return 0;
    }
    const unsigned char reply = IPMIReqBuf.ResponseBuffer[3];
    storeErrorInfo(ZARN_NO_ERROR);
    // Replies 0, 1 and 2 become types 1, 2 and 3, which keeps 0 free for "none". A larger reply
    // also gives 0, but with ZARN_NO_ERROR stored, unlike a failed request.
    return reply <= 2 ? reply + 1 : 0;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 0;
  }
}

// False has two meanings: with ZARN_NO_ERROR stored the controller answered with a state other
// than enabled, now in accessState; with another error the query failed and accessState keeps its
// earlier value.
bool secureGrael::IsGraelEnabled() {
  try {
    clearRequestRecord();
    if (OEMIPMIRequest(GRAEL_ACCESS_STATE, 0, &IPMIReqBuf, 4, 6) != 0) {
      ZARN_LOG("The getGraelAccessState IPMI command failed.");
      storeErrorInfo(ZARN_ACCESS_STATE_FAILED);
      return false;
    }
    const unsigned char state = IPMIReqBuf.ResponseBuffer[3];
    if (state == 0) {
      accessState = 0;
      storeErrorInfo(ZARN_NO_ERROR);
      return true;
    }
    // State 2 counts as enabled only while the bypass is on; other non-zero states fall through
    // and are reported as not enabled.
    if (byPassRecoveryState()) {
      ZARN_LOG("TW recovery state by pass is true.");
      if (state == 2) {
        ZARN_LOG("TW is in recovery state.");
        // The answer is rewritten too, so that code reading the shared record afterwards sees the
        // same state as accessState.
        IPMIReqBuf.ResponseBuffer[3] = 0;
        accessState = 0;
        storeErrorInfo(ZARN_NO_ERROR);
        return true;
      }
    }
    accessState = state;
    storeErrorInfo(ZARN_NO_ERROR);
    return false;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

// Returns the stored value without asking the controller.
int secureGrael::IsGraelPresent() { return storageType; }

int secureGrael::iST3Mirelo() {
  int result = 0;
  try {
    ZARN_LOG("Function secureGrael::iST3Mirelo started");
    clearRequestRecord();
    result = OEMIPMIRequest(MIRELO_INFORMATION, 4, &IPMIReqBuf, 3, 23);
    ZARN_LOG(result == 0 ? "Function secureGrael::iST3Mirelo closed"
                         : "Function secureGrael::iST3Mirelo failed closed");
    // This is the result of the request, not data from the answer, so 0 means the controller
    // accepted it. The answer itself stays in IPMIReqBuf until the next request.
    return result & 0xFF;
  } catch (...) {
    ZARN_LOG("iST3Mirelo func - ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return result;
  }
}
