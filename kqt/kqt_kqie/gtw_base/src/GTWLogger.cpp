#include "GTWLogger.h"

#include <cstdarg>
#include <cstring>

#include "GTWTime.h"
#include "SafeOpen.h"

GTWLoggingOptions::GTWLoggingOptions() : mSupportedLevels(0), mLevelsShownInUserLog(0) {}

GTWString GTWLoggingOptions::GetApplicationName() const { return mApplicationName; }
bool GTWLoggingOptions::SetApplicationName(const GTWString& name) {
  mApplicationName = name;
  return true;
}
int GTWLoggingOptions::NumberOfSupportedLevels() const { return mSupportedLevels; }
bool GTWLoggingOptions::SetNumberOfSupportedLevels(int count) {
  mSupportedLevels = count;
  return true;
}
int GTWLoggingOptions::NumberOfLevelsToShowInUserLog() const { return mLevelsShownInUserLog; }
bool GTWLoggingOptions::SetNumberOfLevelsToShowInUserLog(int count) {
  mLevelsShownInUserLog = count;
  return true;
}
GTWFile GTWLoggingOptions::GetUserLogFile() const { return mUserLogFile; }
bool GTWLoggingOptions::SetUserLogFile(const GTWFile& file) {
  mUserLogFile = file;
  return true;
}
GTWFile GTWLoggingOptions::GetInternalLogFile() const { return mInternalLogFile; }
bool GTWLoggingOptions::SetInternalLogFile(const GTWFile& file) {
  mInternalLogFile = file;
  return true;
}

// The one object of this library built before main. A plug-in that binds to
// the engine's logger must not construct it a second time over the engine's
// (and destroy it twice at exit), so the plug-ins' link keeps their copy of
// this symbol private; their logging reaches the engine's functions and these
// options. Other shared state lives in constant-initialised data or in
// function-local statics.
GTWLoggingOptions GTWLogger::mOptions;
FILE* GTWLogger::mInternalLogFile = nullptr;
FILE* GTWLogger::mUserLogFile = nullptr;

namespace {

const char* const kLevelNames[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};
constexpr int kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];
constexpr int kTraceLevel = 5;

const char* LevelName(int level) {
  if (level < 0 || level >= kLevelCount) return "?????";
  return kLevelNames[level];
}

// Appends to an existing log, starts a new one otherwise. The logs are written as
// root: only a regular file of one name in a folder of the process's own, never
// through a link, and never inherited by a command the process runs.
FILE* OpenLog(const GTWFile& file) {
  const std::string path = file.GetPath().GetUTF8String();
  FILE* stream = kq_fopen_own_log(path, true);
  if (stream == nullptr) {
    std::fprintf(stderr, "Error in %s opening user log file: %s\n", "Initialize", path.c_str());
  }
  return stream;
}

class LockGuard {
 public:
  explicit LockGuard(GTWLock* lock) : mLock(lock) { mLock->Lock(); }
  ~LockGuard() { mLock->Unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  GTWLock* mLock;
};

void WriteMessage(FILE* stream, const char* head, const std::string& app, const char* level,
                  const std::string& date, const std::string& time, const std::string& function,
                  const std::string& source, long long line, const char* format, va_list args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::fprintf(stream, head, app.c_str(), level, date.c_str(), time.c_str(), function.c_str(),
               source.c_str(), line);
  std::vfprintf(stream, format, args);
#pragma GCC diagnostic pop
  const size_t length = std::strlen(format);
  if (length == 0 || format[length - 1] != '\n') std::fputc('\n', stream);
}

}  // namespace

GTWLock* GTWLogger::GetLockObject() {
  static GTWLock* const lock = new GTWLock();
  return lock;
}

bool GTWLogger::Initialize(const GTWLoggingOptions& options) {
  bool ok = true;
  {
    LockGuard guard(GetLockObject());
    if (mInternalLogFile == nullptr) {
      mInternalLogFile = OpenLog(options.GetInternalLogFile());
      if (mInternalLogFile == nullptr) ok = false;
    }
  }
  {
    LockGuard guard(GetLockObject());
    if (mUserLogFile == nullptr && options.NumberOfLevelsToShowInUserLog() != 0) {
      mUserLogFile = OpenLog(options.GetUserLogFile());
      if (mUserLogFile == nullptr) ok = false;
    }
  }
  {
    LockGuard guard(GetLockObject());
    mOptions = options;
  }
  return ok;
}

void GTWLogger::Log(const GTWString& function, const GTWString& sourceFile, long long line,
                    int level, const char* format, ...) {
  LockGuard guard(GetLockObject());
  if (mInternalLogFile == nullptr || mUserLogFile == nullptr || format == nullptr) return;

  const GTWTime now = GTWTime::CurrentTime();
  GTWString date, time;
  now.DateToString(date, true);
  now.TimeToString(time);

  const std::string app = mOptions.GetApplicationName().GetUTF8String();
  const std::string dateText = date.GetUTF8String();
  const std::string timeText = time.GetUTF8String();
  const std::string functionText = function.GetUTF8String();
  const std::string sourceText = sourceFile.GetUTF8String();
  const char* levelName = LevelName(level);

  va_list args;
  va_start(args, format);
  va_list userArgs;
  va_copy(userArgs, args);
  WriteMessage(mInternalLogFile, "%s %-5s : %s %s %-40s() %-30s:%3lld ", app, levelName, dateText,
               timeText, functionText, sourceText, line, format, args);

  const int shown = mOptions.NumberOfLevelsToShowInUserLog();
  if (level <= shown && shown != 0 && ((shown == kTraceLevel) == (level == kTraceLevel))) {
    // Trace copies go to the standard error stream from the first one on.
    if (level == kTraceLevel && mUserLogFile != stderr) {
      std::fclose(mUserLogFile);
      mUserLogFile = stderr;
    }
    WriteMessage(mUserLogFile, "%s %-5s : %s %s %-40s() %-30s:%lld ", app, levelName, dateText,
                 timeText, functionText, sourceText, line, format, userArgs);
  }
  va_end(userArgs);
  va_end(args);
}

bool GTWLogger::Terminate() {
  LockGuard guard(GetLockObject());
  if (mUserLogFile != nullptr && mUserLogFile != stderr) {
    std::fclose(mUserLogFile);
    mUserLogFile = nullptr;
  }
  if (mInternalLogFile != nullptr) {
    std::fclose(mInternalLogFile);
    mInternalLogFile = nullptr;
  }
  return true;
}
