// The stages that the silent and the interactive update share: run settings, phase
// configuration, the uninstall and inventory verdicts, the version decision, the activation
// rules and the choice of the run's outcome. Decisions are pure functions; the flows print and
// log around them in their own words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kq_action_invoker/action_invoker.h"
#include "kq_common_utility/result_codes.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "tarnwick/controller/phase_execution.h"
#include "tarnwick/controller/update_status.h"
#include "tarnwick/model/command_line.h"
#include "tarnwick/model/installed_versions.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// The end of a run that a signal interrupted (run_interruption.h): the interruption goes to the
// package, support and debug logs and to the console, and the run ends with the failure code, so
// that the end of the run removes the working folder. std::nullopt while no signal came.
std::optional<ResultCode> interrupted_run_end();

// How a run stopped during its update phase ends, from what the engine left: its execution
// document (`report`), whether it ended by a signal (`engine_signalled`: killed after the stop's
// grace, or by another signal) and its hand-over record (`handed_over`, update_handed_over).
enum class StoppedUpdate {
  ReportOutcome,   // the document says the controller applied it (or applied pending a reboot)
  OutcomeNotRead,  // handed to the controller, its outcome not read
  RunStops,        // nothing was handed over, or the engine's document tells another outcome
};
// The engine goes on reading the controller's status after the stop once the controller has
// taken the update, so a document it wrote is the outcome. An engine that could not tell (killed,
// its document missing) after it had handed the update over leaves that outcome open: the update
// may be applied, so the run never says it simply stopped.
StoppedUpdate stopped_update_end(const UpdateStatusReport& report, bool engine_signalled,
                                 bool handed_over);

// The end of a run that a signal interrupted during its update phase, as stopped_update_end
// decides: std::nullopt to go on to the report of what the controller applied; the failure code
// saying that the update was handed to the controller and its outcome was not read; or the end
// of interrupted_run_end. std::nullopt while no signal came.
std::optional<ResultCode> interrupted_update_end(const UpdateStatusReport& report,
                                                 bool engine_signalled, bool handed_over);

// The closing words of an update that did not succeed: `failed` (the flow's own words), or
// kUpdateOutcomeNotRead when the update may have reached the controller and its outcome was not
// read, so that the console, the logs and the update-result section tell one outcome.
std::string failed_update_text(const UpdateStatusReport& report, const std::string& failed);

// The configuration a run goes on with when HVXConfig.xml cannot be read: no commands, no
// features, every flag false.
HVXConfig empty_hvxconfig();

// The working folder's phase configuration, or the empty one; logs "Parsing HVXConfig.xml
// Success" or `failure_line`. An empty folder is not read (it would name the root's file).
HVXConfig load_phase_configuration(const std::string& folder, const std::string& failure_line);

// The command-line time-outs, and the pass-through of a check run, into the run state.
void apply_run_settings(const CommandLineOptions& options, ActionInvoker& invoker);

// Only drivers and applications can be uninstalled.
bool uninstall_possible(const std::string& component_type);

// How the Inventory phase ended for the flow.
enum class InventoryVerdict { Collected, NotPermitted, Lockdown, Failed };
InventoryVerdict inventory_verdict(ResultCode inventory_code);

// The version decision over the installed and package versions. `code` starts as the
// validation code; a package that is not newer (without force) makes it 13 only while the
// validation passed (0 or 13), so a failed validation is never turned into a valid one.
// Records that disagree (one older than the package, another not) let the update go ahead; the
// decision's code still says 13 then, but an update that runs tells its own outcome, so the flows
// carry only the validation's own 13 into the update's end. `disagreement` names the records.
struct VersionDecision {
  ResultCode code = 0;
  bool stopped_early = false;  // an entry was newer, or force ended the comparison
  std::string disagreement;    // disagreeing_records of the entries
};
// The records whose installed versions disagree on whether the package is newer, named with their
// versions in one text; empty when they agree (or there is at most one).
std::string disagreeing_records(const std::vector<VersionEntry>& entries);

VersionDecision decide_versions(ResultCode validation_code,
                                const std::vector<VersionEntry>& entries, bool force);

// Evaluates the package's activation rules after a successful update, logs the rule message and
// sends the controller reset that KQ_RULE_CONTROLLER_RESET asks for; a failed reset is reported
// through `report_reset_failure`, since the two flows log it to different targets. `operation`
// names the calling flow in the debug lines. Returns the rule flags (0 for a package without
// rules).
int apply_activation_rules(const PackageState& state, const std::string& operation,
                           const std::function<void(const std::string&)>& report_reset_failure);

// What a successful update asks for at its end, first match in this order.
enum class RunOutcome {
  PowerCycle,          // the package or a rule needs a container power cycle
  VirtualAcRequested,  // the engine asked for a virtual power cycle
  VirtualAcRequired,
  Reboot,            // a rule or the engine's result needs a reboot
  ConfiguredReboot,  // only the phase configuration asks for a reboot
  Done,
};

struct OutcomeFacts {
  bool package_power_cycle = false;  // package.xml asks for a container power cycle
  int rule_flags = 0;                // the activation-rule flags (KQ_RULE_*)
  ResultCode execution_code = 0;     // the Execution phase's code
  ResultCode update_status = 0;      // the update result (0 or 2 after a successful update)
  bool configured_reboot = false;    // HVXConfig.xml asks for a reboot
  bool soft_dependencies_unmet = false;
};

struct OutcomeDecision {
  RunOutcome outcome = RunOutcome::Done;
  ResultCode code = 0;  // the run's code when no restart is made now
};

OutcomeDecision decide_outcome(const OutcomeFacts& facts);

}  // namespace tarnwick
