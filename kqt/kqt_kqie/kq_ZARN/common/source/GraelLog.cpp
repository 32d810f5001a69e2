#include "GraelLog.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

#include "CLogger.h"

bool bGraelDebugLog = false;
std::ofstream LogFile;
const char LogFilePath[] = "ZARN_DBG.log";

std::string getFileName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void logGraelMsg(const char* file, unsigned line, std::string message) {
  if (!bGraelDebugLog) {
    return;
  }
  char stamp[80];
  std::memset(stamp, 0, sizeof stamp);
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);
  LogFile << stamp << ": " << getFileName(file != nullptr ? file : "") << ":" << line << ": "
          << message << '\n';
  LogFile.flush();
}

void openGraelDebugLog() {
  struct stat info {};
  if (bGraelDebugLog || stat(strEnableLogFileName.c_str(), &info) != 0) {
    return;
  }
  LogFile.open(LogFilePath, std::ios::out | std::ios::app);
  bGraelDebugLog = true;
  ZARN_LOG("Debug message logging started.");
}

void closeGraelDebugLog() {
  if (!bGraelDebugLog) {
    return;
  }
  LogFile.close();
  bGraelDebugLog = false;
}
