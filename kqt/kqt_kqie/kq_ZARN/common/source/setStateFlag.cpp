/*
 * Sends a one-byte state flag to the controller under the current session's handle and records the
 * outcome as the client's stored error. The power-cycle call sends flag 5 through it and turns a
 * failure into -1.
 */
#include <cstring>

#include "secureGrael.h"

int secureGrael::setStateFlag(uint8_t flag) {
  try {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    // The handle goes low byte first: 0x1234 puts 0x34 here and 0x12 in the next byte.
    IPMIReqBuf.RequestBuffer[3] = static_cast<unsigned char>(session.handle & 0xFF);
    IPMIReqBuf.RequestBuffer[4] = static_cast<unsigned char>(session.handle >> 8);
    IPMIReqBuf.RequestBuffer[6] = flag;
    if (IPMIRequest(GRAEL_SET_STATE_FLAG, &IPMIReqBuf, 7, 7) == 0) {
      storeErrorInfo(ZARN_NO_ERROR);
      return 0;
    }
    ZARN_LOG("IPMI call for setStateFlag failed.");
    storeErrorInfo(ZARN_STATE_FLAG_SET_FAILED);
    return 1;
  } catch (const StorageError& error) {
    storeErrorInfo(error.byte());
    return 1;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 1;
  }
}

int secureGrael::regPowerCycle() {
  if (setStateFlag(5) == 0) {
    ZARN_LOG("Setting the SSM flag succeeded");
    return 0;
  }
  ZARN_LOG("Setting the SSM flag failed");
  return -1;
}
