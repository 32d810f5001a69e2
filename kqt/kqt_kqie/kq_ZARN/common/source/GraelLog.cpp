/*
 * Writes debug messages to a log file, but only while a marker file on disk switches this on.
 * openGraelDebugLog must run first; until then logGraelMsg drops its messages.
 */
#include "GraelLog.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "CLogger.h"
#include "SafeOpen.h"

bool bGraelDebugLog = false;
FILE* LogFile = nullptr;
const char LogFilePath[] = "ZARN_DBG.log";

std::string getFileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logGraelMsg(const char* file, unsigned line, std::string message) {
  if (!bGraelDebugLog || LogFile == nullptr) {
    return;
  }
  char stamp[80];
  std::memset(stamp, 0, sizeof stamp);
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);
  const std::string text = std::string(stamp) + ": " + getFileName(file != nullptr ? file : "") +
                           ":" + std::to_string(line) + ": " + message + "\n";
  std::fwrite(text.data(), 1, text.size(), LogFile);
  std::fflush(LogFile);
}

void openGraelDebugLog() {
  struct stat info {};
  if (bGraelDebugLog || stat(strEnableLogFileName.c_str(), &info) != 0) {
    return;
  }
  // Root writes this log "in the current folder": only when that folder is the
  // run's own, and never through a link another user planted there.
  LogFile = kq_fopen_own_log(LogFilePath, true);
  // Raised even when LogFile came back null; logGraelMsg tests the pointer as well, so messages
  // are then dropped.
  bGraelDebugLog = true;
  ZARN_LOG("Debug message logging started.");
}

void closeGraelDebugLog() {
  if (!bGraelDebugLog) {
    return;
  }
  if (LogFile != nullptr) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  bGraelDebugLog = false;
}
