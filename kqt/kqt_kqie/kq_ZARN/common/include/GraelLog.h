// The storage client's own debug log "ZARN_DBG.log" in the working folder,
// written only while the debug marker enabled it.
#pragma once

#include <cstdio>
#include <string>

extern bool bGraelDebugLog;
// The open log (none while closed, or when the log could not be opened).
extern FILE* LogFile;
extern const char LogFilePath[];

// Text after the last '/', or the whole path.
std::string getFileName(const std::string& path);
// One time-stamped line tagged with the caller's file and line; nothing while the log is closed.
void logGraelMsg(const char* file, unsigned line, std::string message);
// Opens the log when it is closed and the marker file exists in the current folder. The
// log opens only in a folder of the process's own (the run's working folder), never
// through a link, as a regular file of one name, close-on-exec.
void openGraelDebugLog();
// Closes the log for the whole process.
void closeGraelDebugLog();

#define ZARN_LOG(message) logGraelMsg(__FILE__, __LINE__, (message))
