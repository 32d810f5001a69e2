#include "kq_action_invoker/exec_command.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kq_common_utility/child_process.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_logger/logger.h"

extern char** environ;

namespace tarnwick {
namespace {

// --- command-line words -------------------------------------------------------------------

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its code point; an invalid byte counts as one
// character that is not white space.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

class SystemCommandExecutor : public CommandExecutor {
 public:
  ExecCommandResult run(std::string command_line, std::string folder,
                        std::uint64_t timeout_seconds) override;
};

ExecCommandResult SystemCommandExecutor::run(std::string command_line, std::string folder,
                                             std::uint64_t timeout_seconds) {
  const std::vector<std::string> words = split_command_line(command_line);
  if (words.empty()) return ExecCommandResult{};
  // An interrupted run starts nothing more: it only hands back what it holds.
  if (run_interrupted()) {
    log_debug("Failed to create process. Error : the run was interrupted by " +
              signal_name(interruption_signal()));
    return ExecCommandResult{};
  }

  ChildRequest request;
  request.argv = words;
  request.argv.front() = "./" + words.front();
  request.search_path = false;
  request.environment.emplace();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) request.environment->emplace_back(*e);
  }
  request.environment->emplace_back("LD_LIBRARY_PATH=.");
  request.working_directory = std::move(folder);
  request.output = ChildOutput::Collect;
  request.timeout_seconds = timeout_seconds;
  // The engine ends its storage session, drop box, mounts, udev rules and USB NIC on SIGTERM
  // before it exits; only one that does not within the grace is killed.
  request.grace_seconds = kTerminationGraceSeconds;
  // Signals meant for the front end's process group (a Ctrl-C at the terminal) do not cut the
  // engine short; the front end decides how it ends.
  request.own_process_group = true;
  // An engine left running after a killed front end would update beside the next run, which
  // takes the stale lock over; SIGTERM lets it clean up first.
  request.parent_death_signal = SIGTERM;
  // The engine's host commands run in process groups of their own; an engine that has to be
  // killed must not leave one running.
  request.end_descendants = true;
  // A signal to the front end ends the child as its time-out would.
  request.stop_fd = interruption_fd();

  ChildRun child = run_child(request);
  ExecCommandResult result;
  if (!child.started) {
    log_debug("Failed to create process. Error : " + child.start_status.message);
    return result;
  }
  if (!child.wait_status_error.ok()) {
    log_debug("Failed to wait for process. Error : " + child.wait_status_error.message);
  }
  if (child.stopped) {
    log_debug("The run was interrupted by " + signal_name(interruption_signal()) +
              ": the child was asked to end");
  }
  result.status = child.timed_out || child.stopped ? kExecTimedOut : kExecFinished;
  if (child.wait_status == -1 || child.output_failed) {
    result.exit_status = 1;
    return result;
  }
  result.exit_status = child.wait_status;
  result.stdout = std::move(child.stdout_text);
  result.stderr = std::move(child.stderr_text);
  return result;
}

std::mutex g_executor_mutex;
std::shared_ptr<CommandExecutor> g_executor;

}  // namespace

int exit_code_of(const ExecCommandResult& result) {
  if (result.status == kExecNotStarted) return 1;
  return WIFEXITED(result.exit_status) ? WEXITSTATUS(result.exit_status) : 1;
}

std::vector<std::string> split_command_line(std::string_view command_line) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  for (std::size_t i = 0; i < command_line.size();) {
    char32_t cp = 0;
    const std::size_t len = next_char(command_line, i, cp);
    if (is_unicode_space(cp)) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(command_line.substr(i, len));
      in_word = true;
    }
    i += len;
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

CommandExecutor& system_command_executor() {
  static SystemCommandExecutor executor;
  return executor;
}

void install_command_executor(std::shared_ptr<CommandExecutor> executor) {
  std::lock_guard<std::mutex> lock(g_executor_mutex);
  g_executor = std::move(executor);
}

ExecCommandResult exec_command(std::string command_line, std::string folder,
                               std::uint64_t timeout_seconds) {
  std::shared_ptr<CommandExecutor> executor;
  {
    std::lock_guard<std::mutex> lock(g_executor_mutex);
    executor = g_executor;
  }
  CommandExecutor& chosen = executor ? *executor : system_command_executor();
  return chosen.run(std::move(command_line), std::move(folder), timeout_seconds);
}

}  // namespace tarnwick
