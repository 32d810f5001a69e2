// The engine program's main sequence and its end-of-run helpers.
#ifndef HALVEX_HALVEXENTRY_H
#define HALVEX_HALVEXENTRY_H

#include <chrono>
#include <string>

// Deadlines of a whole run, published to every module of the process (the
// plug-ins' waits end there too). Each lies at least kRunHandBackTime inside
// the front end's time-out of its phase (the shipped HVXConfig.xml's, which
// the command line can only raise), so a run out of time still hands back what
// it took before the front end stops it.
inline constexpr std::chrono::seconds kInventoryRunDeadline{1100};
inline constexpr std::chrono::seconds kUpdateRunDeadline{3400};
inline constexpr std::chrono::seconds kRunHandBackTime{100};

// Parses the command line, runs one controller and returns the exit code
// (0, 1, 2 or 88).
int runEngine(int argc, char** argv);

int CopyDebugLogs();
bool IsWinPE();
std::string GetSupportLogsPath();
// Copies a file of the working folder into `destination`, line by line.
bool ValidateAndCopy(const std::string& fileName, const std::string& destination);

#endif
