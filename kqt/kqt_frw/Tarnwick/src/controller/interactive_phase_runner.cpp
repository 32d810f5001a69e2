#include "tarnwick/controller/interactive_phase_runner.h"

#include <signal.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

#include "kq_common_utility/run_interruption.h"
#include "kq_logger/logger.h"

namespace tarnwick {

namespace {

// A handler rather than SIG_IGN: an ignored signal would stay ignored in the engine and the
// phase programs, while a handler falls back to the default action across exec.
void on_interrupt(int) {}

}  // namespace

void watch_ctrl_c() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    sigemptyset(&action.sa_mask);
    // Blocking reads of the questions and waits for children resume after a Ctrl-C.
    action.sa_flags = SA_RESTART;
    // A run started as a shell's background job keeps SIGINT ignored, for its programs too.
    install_unless_ignored(SIGINT, action);
  });
}

std::string choose_phase_context(const std::string& context) {
  if (context == "Inventory") {
    log_debug("execute() - Context type is inventory ");
    return context;
  }
  if (context == "UnInstall") {
    log_debug("execute() - Context type is uninstall ");
    return context;
  }
  if (context == "PreInstall") {
    log_debug("execute() - Context type is PreInstall ");
    return context;
  }
  if (context == "PostInstall") {
    log_debug("execute() - Context type is PostInstall ");
    return context;
  }
  log_debug("execute() - Context type is execution ");
  return "Execution";
}

void run_with_progress_dots(const std::function<void()>& phase) {
  // The phase blocks the thread until it ends, so the first dot's one-second wait covers the
  // whole phase and the dots become visible once it has ended.
  std::cout << ".";
  const auto dot_due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  phase();
  std::this_thread::sleep_until(dot_due);
  std::cout.flush();
  log_debug("execute() - Action completed");
  std::cout << ".\n";
  std::cout.flush();
}

PhaseOutcome run_phase_interactive(const std::string& context, const std::string& working_folder,
                                   const ActionInvoker& invoker, bool force) {
  log_debug("execute() - Begin ");
  ActionInvoker copy = invoker;
  // Taken over before the phase starts its work, so a Ctrl-C meanwhile cannot end the run.
  watch_ctrl_c();
  const std::string phase_context = choose_phase_context(context);
  PhaseOutcome outcome;
  run_with_progress_dots(
      [&] { outcome = execute_action(working_folder, std::move(copy), phase_context, force); });
  log_debug("execute() - End ");
  return outcome;
}

}  // namespace tarnwick
