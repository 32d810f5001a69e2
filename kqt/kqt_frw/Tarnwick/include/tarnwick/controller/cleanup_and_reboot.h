// The last step of an update run: removal of the working folder when the host is to restart,
// and the restart itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kq_common_utility/result_codes.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// The outcome of running one program to its end.
struct ProgramRunResult {
  bool started = false;
  std::string error;    // why it did not start (empty when it did)
  int wait_status = 0;  // waitpid form, when it started
};

// Starts a program through the search path and waits for it; tests replace it.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Runs argv[0] with the other words as its arguments, with the process's environment,
  // current directory and standard input; its standard output and error are discarded.
  virtual ProgramRunResult run(const std::vector<std::string>& argv) = 0;
};

// The runner over fork and exec.
std::shared_ptr<ProgramRunner> system_program_runner();

// Replaces the runner of the restart command; an empty pointer restores the system one.
void install_restart_runner(std::shared_ptr<ProgramRunner> runner);

// The restart command: "sudo shutdown -r now".
const std::vector<std::string>& restart_command();

// Closes an update run with `code`. In release mode, for 2, 6 and 14 it returns to the start
// directory, removes the working folder `extraction_path` and empties it; for 6 it restarts the
// host, and returns 1 instead when the restart command could not be started or did not exit
// with 0. Every other code leaves the folder for the end of the run. Returns the run's code.
ResultCode cleanup_n_exit(std::string& extraction_path, ResultCode code);

// The same over the run's package state, whose `extraction_path` is emptied after a removal.
ResultCode cleanup_n_exit(PackageState& state, ResultCode code);

}  // namespace tarnwick
