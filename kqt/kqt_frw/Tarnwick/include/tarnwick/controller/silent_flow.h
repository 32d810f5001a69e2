// The unattended update run that -q selects: working folder, phase configuration, inventory,
// validation, versions, the install phases, activation rules and the run's result code.
#pragma once

#include <string>

#include "kq_action_invoker/action_invoker.h"
#include "kq_common_utility/result_codes.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "tarnwick/controller/flow_stages.h"
#include "tarnwick/controller/phase_execution.h"
#include "tarnwick/model/command_line.h"
#include "tarnwick/model/installed_versions.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// The phase body: execute_action on a copy of the run state, with its log lines.
PhaseOutcome execute_silent(const std::string& context, const std::string& working_folder,
                            bool force, ActionInvoker invoker);

// Runs one phase to its end on the calling thread; the phase works on a copy of `invoker`.
PhaseOutcome run_phase_silent(const std::string& context, const std::string& working_folder,
                              bool force, const ActionInvoker& invoker);

// The whole silent run; returns the internal result code (main maps it).
ResultCode execute_in_silentmode(const CommandLineOptions& options);

}  // namespace tarnwick
