// The engine program's main sequence and its end-of-run helpers.
#ifndef HALVEX_HALVEXENTRY_H
#define HALVEX_HALVEXENTRY_H

#include <chrono>
#include <string>

// Deadlines of a whole run, published to every module of the process (the
// plug-ins' waits end there too). They lie well inside the front end's phase
// time-outs (1,200 s for the inventory, 3,600 s for the update, which the
// command line can only raise), so a run out of time still hands back what it
// took before the front end stops it.
inline constexpr std::chrono::seconds kInventoryRunDeadline{1100};
inline constexpr std::chrono::seconds kUpdateRunDeadline{3400};

// Parses the command line, runs one controller and returns the exit code
// (0, 1, 2 or 88).
int runEngine(int argc, char** argv);

int CopyDebugLogs();
bool IsWinPE();
std::string GetSupportLogsPath();
// Copies a file of the working folder into `destination`, line by line.
bool ValidateAndCopy(const std::string& fileName, const std::string& destination);

#endif
