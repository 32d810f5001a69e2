// The foundation classes' logger: levels, options and the log file of the IPMI library.
#pragma once

#include <cstdio>

#include "GTWFile.h"
#include "GTWLock.h"
#include "GTWString.h"

// Log levels.
enum GTWLogLevel {
  GTWLogNone = 0,
  GTWLogFatal = 1,
  GTWLogError = 2,
  GTWLogWarn = 3,
  GTWLogInfo = 4,
  GTWLogTrace = 5,
  GTWLogDebug = 6,
};

class GTWLoggingOptions {
 public:
  GTWLoggingOptions();

  GTWString GetApplicationName() const;
  bool SetApplicationName(const GTWString& name);
  int NumberOfSupportedLevels() const;
  bool SetNumberOfSupportedLevels(int count);
  int NumberOfLevelsToShowInUserLog() const;
  bool SetNumberOfLevelsToShowInUserLog(int count);
  GTWFile GetUserLogFile() const;
  bool SetUserLogFile(const GTWFile& file);
  GTWFile GetInternalLogFile() const;
  bool SetInternalLogFile(const GTWFile& file);

 private:
  GTWString mApplicationName;
  int mSupportedLevels;
  int mLevelsShownInUserLog;
  GTWFile mUserLogFile;
  GTWFile mInternalLogFile;
};

// Process-wide logger: an internal log that receives every message and a
// user log that receives the levels chosen by the options.
class GTWLogger {
 public:
  static bool Initialize(const GTWLoggingOptions& options);
  static void Log(const GTWString& function, const GTWString& sourceFile, long long line, int level,
                  const char* format, ...) __attribute__((format(printf, 5, 6)));
  static bool Terminate();
  static GTWLock* GetLockObject();

 private:
  static GTWLoggingOptions mOptions;
  static FILE* mInternalLogFile;
  static FILE* mUserLogFile;
};
