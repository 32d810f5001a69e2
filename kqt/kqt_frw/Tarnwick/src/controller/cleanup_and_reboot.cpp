#include "tarnwick/controller/cleanup_and_reboot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "kq_common_utility/child_process.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/replaceable.h"
#include "kq_logger/logger.h"
#include "tarnwick/controller/run_cleanup.h"
#include "tarnwick/view/flow_console.h"

namespace tarnwick {

namespace {

class SystemProgramRunner : public ProgramRunner {
 public:
  ProgramRunResult run(const std::vector<std::string>& argv) override {
    ChildRequest request;
    request.argv = argv;
    request.output = ChildOutput::Discard;
    const ChildRun child = run_child(request);
    ProgramRunResult result;
    result.started = child.started;
    result.error = child.started ? std::string() : child.start_status.message;
    // -1: the child ran but its end could not be observed, so nothing says it did its work.
    result.wait_status = child.started ? child.wait_status : 0;
    return result;
  }
};

Replaceable<ProgramRunner>& replaceable_restart_runner() {
  static auto* runner = new Replaceable<ProgramRunner>(system_program_runner);
  return *runner;
}

std::shared_ptr<ProgramRunner> restart_runner() { return replaceable_restart_runner().get(); }

// Why the restart command did not restart the host: it could not be started, or it ended other
// than with 0; empty when it did its work.
std::string restart_failure(const ProgramRunResult& run) {
  if (!run.started) return run.error;
  if (run.wait_status == -1) return "its end could not be observed";
  if (WIFEXITED(run.wait_status)) {
    if (WEXITSTATUS(run.wait_status) == 0) return "";
    return "exit status " + std::to_string(WEXITSTATUS(run.wait_status));
  }
  if (WIFSIGNALED(run.wait_status)) {
    return "ended by signal " + std::to_string(WTERMSIG(run.wait_status));
  }
  return "ended abnormally";
}

// The administrator's word on a restart that did not happen: the update stays applied and waits
// for a restart that someone else has to make.
void tell_restart_failed(const std::string& failure) {
  std::string command;
  for (const std::string& word : restart_command()) command += (command.empty() ? "" : " ") + word;
  const std::string text = "The update was applied, but the restart could not be started (" +
                           command + ": " + failure + "). Restart the host to finish the update.";
  console_line(text);
  log_to_targets(text, kToPackageSupportMarked);
}

// Restarts the host; 6 when the restart command ran and exited with 0, else 1.
ResultCode shutdown_host() {
  log_debug("shutdown() - Begin");
  const ProgramRunResult run = restart_runner()->run(restart_command());
  const std::string failure = restart_failure(run);
  // A restart command that was refused (sudo denied, shutdown failing) leaves the host
  // running: reporting "rebooting" then would be false.
  if (!failure.empty()) {
    log_debug("Restart Failed, error : " + failure);
    tell_restart_failed(failure);
    log_debug("shutdown() - End");
    return RC_FAILURE;
  }
  log_debug("shutdown() - Shutdown will begin in 120 seconds");
  log_debug("shutdown() - End");
  return RC_REBOOTING;
}

}  // namespace

std::shared_ptr<ProgramRunner> system_program_runner() {
  static const std::shared_ptr<ProgramRunner> runner = std::make_shared<SystemProgramRunner>();
  return runner;
}

void install_restart_runner(std::shared_ptr<ProgramRunner> runner) {
  replaceable_restart_runner().install(std::move(runner));
}

const std::vector<std::string>& restart_command() {
  static const std::vector<std::string> command{"sudo", "shutdown", "-r", "now"};
  return command;
}

ResultCode cleanup_n_exit(std::string& extraction_path, ResultCode code) {
  log_debug("cleanup_n_exit() - Begin");
  ResultCode result = code;
  if (!is_release_build()) {
    log_debug("cleanup_n_exit() - In debug mode, nothing to clean");
  } else {
    log_debug("cleanup_n_exit() - In release mode");
    if (code == RC_REBOOT_REQUIRED || code == RC_REBOOTING ||
        code == RC_REBOOT_REQUIRED_SOFT_DEPS) {
      log_debug("cleanup_n_exit() - Exit code = " + std::to_string(code));
      const std::string folder = extraction_path;
      // Leave the folder before removing it; staying inside would keep it busy.
      const std::string start = get_start_directory();
      if (!start.empty()) (void)::chdir(start.c_str());
      log_debug("cleanup_n_exit_utility() - Begin");
      // Never hand an empty path to the removal: it would act on the current directory.
      if (!folder.empty()) delete_tmp_folder(folder);
      if (code == RC_REBOOTING) {
        log_debug("cleanup_n_exit_utility() - EXIT_REBOOT is required");
        result = shutdown_host();
      }
      log_debug("cleanup_n_exit_utility() - End");
      extraction_path.clear();
    } else {
      log_debug("cleanup_n_exit() - Else case. Exit code = " + std::to_string(code));
    }
  }
  log_debug("cleanup_n_exit() - End");
  return result;
}

ResultCode cleanup_n_exit(PackageState& state, ResultCode code) {
  return cleanup_n_exit(state.extraction_path, code);
}

}  // namespace tarnwick
