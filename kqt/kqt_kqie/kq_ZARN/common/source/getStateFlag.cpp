/*
 * Asks the controller over IPMI for the state flag of the current session, logs it by name where
 * one is known, and reports the outcome both as return value and as stored error byte.
 */
#include <cstring>
#include <string>

#include "secureGrael.h"

namespace {

// The names of the state flags the controller documents; none for others.
const char* stateFlagName(uint8_t flag) {
  switch (flag) {
    case 0:
      return "STATE_FLAG_NORMAL_BOOT";
    case 1:
      return "STATE_FLAG_GUI";
    case 4:
      return "STATE_FLAG_FIELD_SERVICE";
    case 5:
      return "STATE_FLAG_SSM";
    case 128:
      return "STATE_FLAG_OVERRIDE";
    default:
      return nullptr;
  }
}

}  // namespace

uint8_t secureGrael::getStateFlag(uint8_t& flag) {
  try {
    // The request buffer is a shared member, so bytes of an earlier request are cleared first.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    // The session handle is sent low byte first: 0x1234 puts 0x34 in byte 3 and 0x12 in byte 4.
    IPMIReqBuf.RequestBuffer[3] = static_cast<unsigned char>(session.handle & 0xFF);
    IPMIReqBuf.RequestBuffer[4] = static_cast<unsigned char>(session.handle >> 8);
    const int rc = IPMIRequest(GRAEL_GET_STATE_FLAG, &IPMIReqBuf, 8, 8);
    if (rc != 0) {
      ZARN_LOG("IPMI call for getStateFlag failed.");
      storeErrorInfo(ZARN_STATE_FLAG_READ_FAILED);
      return static_cast<uint8_t>(rc);
    }
    // Reached only after a successful call; on failure the caller's flag keeps its old value.
    flag = IPMIReqBuf.ResponseBuffer[5];
    const char* name = stateFlagName(flag);
    ZARN_LOG(name != nullptr ? "State flag set to " + std::string(name) + "."
                             : "State flag set to unknown value: " + std::to_string(flag));
    storeErrorInfo(ZARN_NO_ERROR);
    return 0;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return ZARN_INTERNAL_ERROR;
  }
}
