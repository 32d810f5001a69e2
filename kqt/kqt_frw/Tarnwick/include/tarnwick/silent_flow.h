// The unattended update run that -q selects: working folder, phase configuration, inventory,
// validation, versions, the install phases, activation rules and the run's result code.
#pragma once

#include <functional>
#include <string>

#include "kq_action_invoker/action_invoker.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "tarnwick/command_line.h"
#include "tarnwick/installed_versions.h"
#include "tarnwick/package_state.h"
#include "tarnwick/phase_execution.h"
#include "tarnwick/result_codes.h"

namespace tarnwick {

// The phase body: execute_action on a copy of the run state, with its log lines.
PhaseOutcome execute_silent(const std::string& context, const std::string& working_folder,
                            bool force, ActionInvoker invoker);

// Runs one phase to its end on the calling thread; the phase works on a copy of `invoker`.
PhaseOutcome run_phase_silent(const std::string& context, const std::string& working_folder,
                              bool force, const ActionInvoker& invoker);

// The configuration a run goes on with when HVXConfig.xml cannot be read: no commands, no
// features, every flag false.
HVXConfig empty_hvxconfig();

// The version decision over the installed and package versions. `code` starts as the
// validation code; a package that is not newer (without force) makes it 13 only while the
// validation passed (0 or 13), so a failed validation is never turned into a valid one.
struct VersionDecision {
  ResultCode code = 0;
  bool stopped_early = false;  // an entry was newer, or force ended the comparison
};
VersionDecision decide_versions(ResultCode validation_code, const std::vector<VersionEntry>& entries,
                                bool force);

// Evaluates the package's activation rules after a successful update, logs the rule message and
// sends the controller reset that bit 0 asks for; a failed reset is reported through
// `report_reset_failure`, since the two flows log it to different targets. `operation` names the
// calling flow in the debug lines. Returns the rule flags (0 for a package without rules).
int apply_activation_rules(const PackageState& state, const std::string& operation,
                           const std::function<void(const std::string&)>& report_reset_failure);

// The whole silent run; returns the internal result code (main maps it).
ResultCode execute_in_silentmode(const CommandLineOptions& options);

}  // namespace tarnwick
