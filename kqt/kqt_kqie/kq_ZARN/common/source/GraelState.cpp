/*
 * Keeps small pieces of shared state and conversions: the error byte that other methods store and
 * callers fetch, the restart flag, and the session check, which records its own error. Free
 * helpers parse hex text, flush file systems and make the process ignore SIGINT.
 */
#include <csignal>
#include <sstream>

#include "ZarnPlatform.h"
#include "secureGrael.h"

int GenerationType = -1;
const char dynDriveName[] = "SECUPD";

void secureGrael::storeErrorInfo(unsigned char error) {
  errorByte = static_cast<eZARNError>(error);
}

int secureGrael::getZARNError() { return static_cast<int>(static_cast<unsigned char>(errorByte)); }

void secureGrael::setRestart() { restartFlag = 1; }

unsigned short secureGrael::swapBytes(unsigned short value) {
  // 0x1234 becomes 0x3412.
  return static_cast<unsigned short>(((value & 0xFF) << 8) | (value >> 8));
}

bool secureGrael::IsSessionActive() {
  if (!session.isActive) {
    storeErrorInfo(ZARN_NO_SESSION);
    return false;
  }
  return true;
}

int Ascii2Hex(std::string text) {
  std::istringstream in(text);
  int value = 0;
  in >> std::hex >> value;
  // "1F" gives 31. Text that does not parse gives 0, the same as a real zero.
  return in.fail() ? 0 : value;
}

int syncAll(std::string mountPoint) {
  ZARN_LOG("Entering syncAll and the mount point is " + mountPoint);
  zarnRun("sync");
  ZARN_LOG("Leaving syncAll");
  return 0;
}

bool CSignalHandler::setupSignalHandlers() {
  ZARN_LOG("Inside CSignalHandler::setupSignalHandlers()");
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  if (sigaction(SIGINT, &action, nullptr) != 0) {
    ZARN_LOG("CSignalHandler::setupSignalHandlers() : signal is failed");
    return false;
  }
  return true;
}
