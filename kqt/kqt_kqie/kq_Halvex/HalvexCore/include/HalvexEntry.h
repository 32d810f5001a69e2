// The engine program's main sequence and its end-of-run helpers.
#ifndef HALVEX_HALVEXENTRY_H
#define HALVEX_HALVEXENTRY_H

#include <string>

// Parses the command line, runs one controller and returns the exit code
// (0, 1, 2 or 88).
int runEngine(int argc, char** argv);

int CopyDebugLogs();
bool IsWinPE();
std::string GetSupportLogsPath();
// Copies a file of the working folder into `destination`, line by line.
bool ValidateAndCopy(const std::string& fileName, const std::string& destination);

#endif
