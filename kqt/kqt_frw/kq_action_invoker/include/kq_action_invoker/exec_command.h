// Running the engine and the phase commands as child processes with a time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// How long a child that was asked to end (SIGTERM) at its time-out has before it is killed
// (SIGKILL): the engine's clean-up sends the controller a handful of requests (session end, drop
// box deletion, USB NIC switch-off), each with its own bounded retries, and runs the unmount and
// the udev rule removal with their time-outs.
inline constexpr std::uint64_t kTerminationGraceSeconds = 120;

// Outcomes of a child run.
inline constexpr std::uint32_t kExecFinished = 30;    // ended by itself within the time-out
inline constexpr std::uint32_t kExecTimedOut = 31;    // ended at the time-out or interruption
inline constexpr std::uint32_t kExecNotStarted = 35;  // the child did not start

struct ExecCommandResult {
  std::string stdout;  // everything the child wrote to its standard output
  std::string stderr;  // everything the child wrote to its standard error
  // The wait status (waitpid form). 1 when the child did not start or its outcome could not be
  // collected; that value does not read as a normal exit.
  int exit_status = 1;
  std::uint32_t status = kExecNotStarted;
};

// The exit code of a result: the code of a normal exit, otherwise 1.
int exit_code_of(const ExecCommandResult& result);

// The words of a command line: split at Unicode white space, nothing else interpreted (quotes,
// backslashes, "$", "~", globbing characters, ">" and "|" are ordinary text).
std::vector<std::string> split_command_line(std::string_view command_line);

// Starts children; tests replace it.
class CommandExecutor {
 public:
  virtual ~CommandExecutor() = default;
  virtual ExecCommandResult run(std::string command_line, std::string folder,
                                std::uint64_t timeout_seconds) = 0;
};

// The executor over fork and exec described at exec_command.
CommandExecutor& system_command_executor();

// Replaces the executor that exec_command uses (the system one by default); an empty pointer
// restores the system one.
void install_command_executor(std::shared_ptr<CommandExecutor> executor);

// Runs "./<first word>" with the other words as its arguments, without a shell, in `folder`, with
// LD_LIBRARY_PATH "." and the front end's standard input. Both output streams are collected while
// waiting. When `timeout_seconds` have been waited out the child gets SIGTERM, and SIGKILL (its
// whole process group) when it has not ended within kTerminationGraceSeconds. Once the child has
// ended or been killed its pipes are drained of what is already there and no longer read, so
// descendants that inherited them cannot hold the call up. The child leads a process group of its
// own and gets SIGTERM when the front end dies. A run interrupted by a signal (run_interruption.h)
// ends the child the same way, with status 31, and starts no child at all once interrupted (35).
// Never fails: every outcome is one of the three statuses.
ExecCommandResult exec_command(std::string command_line, std::string folder,
                               std::uint64_t timeout_seconds);

}  // namespace tarnwick
