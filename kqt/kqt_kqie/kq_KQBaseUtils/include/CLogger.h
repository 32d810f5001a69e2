// The native debug logger: time-stamped lines with source file and line, written only while the
// marker rukdebuglog is present.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

// Name of the marker file whose presence in the working directory turns the
// native debug logs on.
extern const std::string strEnableLogFileName;
// Log file the package reader opens when the marker is present.
extern const std::string strBaseUtilsLogFileName;

// Process-wide debug log: one time-stamped line per call, tagged with the
// caller's source file and line. Silent until Initialize opens a file.
class CLogger {
 public:
  CLogger();
  ~CLogger();

  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  static CLogger* GetInstance();

  // Opens the file once per process. Returns true only when a file was
  // already open (nothing changes then); false after an open attempt. The log
  // is written as root: it opens only as a regular file of one name, never
  // through a link, in a folder of the process's own (the run's working
  // folder, never a start folder that another user can change), and is not
  // inherited by the commands the process runs. A refused or failed open
  // leaves logging off, and a later Initialize tries again.
  bool Initialize(const std::string& strFileName);

  void log(const char* pszSourceFile, uint32_t nLine, const std::string& strMessage);
  // Writes the stream's text, then empties the stream and clears its state.
  void log(const char* pszSourceFile, uint32_t nLine, std::ostringstream& ossMessage);

  // Part of the path after its last '/'.
  static std::string getFileName(const std::string& strPath);

  bool CloseHandle();

  static CLogger* m_ptrInstance;

 private:
  void writeLine(const char* pszSourceFile, uint32_t nLine, const std::string& strMessage);

  std::string m_strFileName;
  FILE* m_pLog;  // null until opened, and again after CloseHandle
  bool m_bIsOpen;
};
