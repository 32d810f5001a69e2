// One phase of an update run: Inventory (after the lockdown and update-permission checks),
// UnInstall, PreInstall, PostInstall, and the engine's Execution.
#pragma once

#include "kq_action_invoker/action_invoker.h"
// write_output_xml, the writer of Output.xml and the configured output file, lives with the
// engine phases' runner.
#include <string>

#include "kq_action_invoker/phase_runner.h"
#include "kq_common_utility/result_codes.h"

namespace tarnwick {

struct PhaseOutcome {
  // 185 and 173 for the lockdown and permission refusals; otherwise already passed through the
  // exit-code table.
  ResultCode code = 0;
  std::string message;  // the inventory message for the Inventory phase, empty otherwise
  // The Execution phase: how an engine ended by a signal ended ("signal: 9 (SIGKILL)"), also when
  // it was killed after a stop's grace; empty when it exited by itself or did not run.
  std::string signalled;
};

// Runs the phase that the context names ("Inventory", "UnInstall", "PreInstall", "PostInstall";
// any other text is the Execution phase) in the working folder, which must be the current
// directory. The call works on its own copy of the run state. Never fails otherwise.
// Removes the debug marker from the working folder after an engine or rollback command run. A
// marker that cannot be removed is an unrecoverable error of the run: its text is logged and
// printed, and the result is false; the caller ends the run with 1.
bool remove_debug_marker(const std::string& folder);

PhaseOutcome execute_action(const std::string& working_folder, ActionInvoker state,
                            const std::string& context, bool forced);

}  // namespace tarnwick
