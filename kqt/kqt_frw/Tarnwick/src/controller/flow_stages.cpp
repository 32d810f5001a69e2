// The stages that the silent and the interactive update share.
#include "tarnwick/controller/flow_stages.h"

#include <optional>

#include "kq_action_invoker/validation.h"
#include "kq_bridge/native_bridge.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "kq_logger/logger.h"
#include "tarnwick/controller/rollback_flows.h"
#include "tarnwick/view/flow_console.h"

namespace tarnwick {

namespace {

std::string interruption_text() {
  return "Update Package interrupted by " + signal_name(interruption_signal());
}

}  // namespace

// Meant to be called after a step that may have taken long: std::nullopt means no signal has
// arrived and the run goes on, a code means the caller must return it at once. The text goes to
// the logs and the console here, so callers add no message of their own.
std::optional<ResultCode> interrupted_run_end() {
  if (!run_interrupted()) return std::nullopt;
  const std::string text = interruption_text() + ": the run stops here";
  log_to_targets(text, kToPackageSupportMarkedDebug);
  console_write("\n" + text + "\n");
  return RC_FAILURE;
}

// The order of the tests is the rule: a reported success wins over everything, then an outcome
// marked as unread. Otherwise the hand-over decides. With handed_over true and a report read, an
// engine that was not signalled gives RunStops, while a signalled one gives OutcomeNotRead,
// because its document is not taken as the final word.
StoppedUpdate stopped_update_end(const UpdateStatusReport& report, bool engine_signalled,
                                 bool handed_over) {
  if (report.succeeded && (report.status == RC_SUCCESS || report.status == RC_REBOOT_REQUIRED)) {
    return StoppedUpdate::ReportOutcome;
  }
  if (report.outcome_not_read) return StoppedUpdate::OutcomeNotRead;
  const bool engine_told = report.read && !engine_signalled;
  return handed_over && !engine_told ? StoppedUpdate::OutcomeNotRead : StoppedUpdate::RunStops;
}

// std::nullopt has two meanings here: no signal arrived, or one did but the update is known to
// have succeeded. In both cases the caller goes on and reports the outcome.
std::optional<ResultCode> interrupted_update_end(const UpdateStatusReport& report,
                                                 bool engine_signalled, bool handed_over) {
  if (!run_interrupted()) return std::nullopt;
  switch (stopped_update_end(report, engine_signalled, handed_over)) {
    case StoppedUpdate::ReportOutcome:
      log_to_targets(interruption_text() +
                         " after the controller took the update: the run reports what the "
                         "controller answered",
                     kToPackageSupportMarkedDebug);
      return std::nullopt;
    case StoppedUpdate::RunStops:
      return interrupted_run_end();
    case StoppedUpdate::OutcomeNotRead:
      break;
  }
  const std::string text = interruption_text() + ": " + kHandedOverNotRead;
  log_to_targets(text, kToPackageSupportMarkedDebug);
  console_write("\n" + text + "\n");
  return RC_FAILURE;
}

std::string failed_update_text(const UpdateStatusReport& report, const std::string& failed) {
  return report.outcome_not_read ? kUpdateOutcomeNotRead : failed;
}

HVXConfig empty_hvxconfig() {
  HVXConfig config;
  config.copy_required = false;
  config.reboot_required = false;
  config.redfish_rollback_required = false;
  return config;
}

// An empty folder counts as a parsing failure without the parser being called. The caller is not
// told of a failure: it gets the empty configuration, with no copy, reboot or rollback asked for,
// and only the debug log holds the reason.
HVXConfig load_phase_configuration(const std::string& folder, const std::string& failure_line) {
  std::optional<HVXConfig> parsed;
  if (!folder.empty()) parsed = parse_hvxconfig_xml(folder);
  if (!parsed) {
    log_debug(failure_line);
    return empty_hvxconfig();
  }
  log_debug("Parsing HVXConfig.xml Success");
  return std::move(*parsed);
}

// Values are copied only when they were given, together with their flag; otherwise the invoker
// keeps its own. Pass-through is set here for check runs alone; the interactive update sets it in
// update_preparation_stage.
void apply_run_settings(const CommandLineOptions& options, ActionInvoker& invoker) {
  if (options.inventory_timeout_given) {
    invoker.cli_inventory_timeout = options.inventory_timeout;
    invoker.cli_inventory_timeout_given = true;
  }
  if (options.update_timeout_given) {
    invoker.cli_update_timeout = options.update_timeout;
    invoker.cli_update_timeout_given = true;
  }
  if (options.check_only && options.passthrough_given) {
    invoker.set_passthrough(options.passthrough, true);
  }
}

bool uninstall_possible(const std::string& component_type) {
  return component_type == "DRVR" || component_type == "APAC";
}

InventoryVerdict inventory_verdict(ResultCode inventory_code) {
  switch (inventory_code) {
    case RC_SUCCESS:
      return InventoryVerdict::Collected;
    case RC_UPDATE_NOT_PERMITTED:
      return InventoryVerdict::NotPermitted;
    case RC_LOCKDOWN:
      return InventoryVerdict::Lockdown;
    default:
      return InventoryVerdict::Failed;
  }
}

// A version_compare result of 1 means that the package is newer than the installed version. With
// package version 2.0, device A at 1.0 lands in the older list and device B at 3.0 in the other,
// and the text names both. If either list stays empty, the records agree and the text is empty.
std::string disagreeing_records(const std::vector<VersionEntry>& entries) {
  std::string older;
  std::string not_older;
  for (const VersionEntry& entry : entries) {
    std::string& kind =
        version_compare(entry.installed_version, entry.package_version) == 1 ? older : not_older;
    kind += (kind.empty() ? "" : ", ") + entry.device_name + " " + entry.installed_version;
  }
  if (older.empty() || not_older.empty()) return "";
  return "The installed records of the package's devices disagree: " + older +
         " older than the package's version, " + not_older + " not older";
}

// Looks through the records until one is older than the package, or, with force, until the first
// of any kind. A single record at 2.0 against package 2.0 turns RC_SUCCESS into
// RC_SOFT_DEPENDENCY_NOT_MET without force, and keeps RC_SUCCESS with it. Without records the
// validation code stands.
VersionDecision decide_versions(ResultCode validation_code,
                                const std::vector<VersionEntry>& entries, bool force) {
  VersionDecision decision;
  decision.disagreement = disagreeing_records(entries);
  decision.code = validation_code;
  const bool validation_passed =
      validation_code == RC_SUCCESS || validation_code == RC_SOFT_DEPENDENCY_NOT_MET;
  for (const auto& entry : entries) {
    if (version_compare(entry.installed_version, entry.package_version) == 1) {
      log_debug("Update Package has greater version");
      decision.stopped_early = true;
      break;
    }
    log_debug("Update Package has older or same version");
    if (force) {
      decision.code = validation_code;
      decision.stopped_early = true;
      break;
    }
    // A hard-dependency or qualification failure keeps its own code.
    if (validation_passed) decision.code = RC_SOFT_DEPENDENCY_NOT_MET;
  }
  return decision;
}

// Returns the rule flags for decide_outcome, or 0 without asking the bridge when the package has
// no rules. A failed controller reset goes to the caller's callback and does not change the flags.
int apply_activation_rules(const PackageState& state, const std::string& operation,
                           const std::function<void(const std::string&)>& report_reset_failure) {
  if (!state.package.has_activation_rules) return 0;
  log_debug(operation + "() - Check for Activation Rules");
  const int flags = native_bridge().get_activation_rule_details();
  std::string message;
  get_activation_rule_msg(message);
  log_debug(operation + "() - reboot_type = " + std::to_string(flags));
  if (flags != 0 && !message.empty()) {
    log_debug("ActivationRule message:" + message);
    log_support(message, true);
  }
  if ((flags & KQ_RULE_CONTROLLER_RESET) != 0) {
    log_debug(operation + "() - BMC Reset flag is set");
    if (!send_bmc_reset_cmd()) report_reset_failure("Failed to send BMC reset command");
    log_debug(operation + "() - BMC Reset is completed.");
  }
  return flags;
}

// The first match wins, from the strongest action to the weakest: flags that hold both a power
// cycle and a reboot give PowerCycle. Unmet soft dependencies change the code but not the outcome,
// so a reboot then returns RC_REBOOT_REQUIRED_SOFT_DEPS. The two virtual AC codes have no such
// variant.
OutcomeDecision decide_outcome(const OutcomeFacts& facts) {
  const bool soft = facts.soft_dependencies_unmet;
  if (facts.package_power_cycle || (facts.rule_flags & KQ_RULE_CONTAINER_POWER_CYCLE) != 0) {
    return {RunOutcome::PowerCycle,
            soft ? RC_POWER_CYCLE_REQUIRED_SOFT_DEPS : RC_POWER_CYCLE_REQUIRED};
  }
  if (facts.execution_code == RC_VIRTUAL_AC_REQUESTED) {
    return {RunOutcome::VirtualAcRequested, RC_VIRTUAL_AC_REQUESTED};
  }
  if (facts.execution_code == RC_VIRTUAL_AC_REQUIRED) {
    return {RunOutcome::VirtualAcRequired, RC_VIRTUAL_AC_REQUIRED};
  }
  const ResultCode reboot = soft ? RC_REBOOT_REQUIRED_SOFT_DEPS : RC_REBOOT_REQUIRED;
  if ((facts.rule_flags & KQ_RULE_REBOOT) != 0 || facts.update_status == RC_REBOOT_REQUIRED) {
    return {RunOutcome::Reboot, reboot};
  }
  if (facts.configured_reboot) return {RunOutcome::ConfiguredReboot, reboot};
  return {RunOutcome::Done, soft ? RC_SOFT_DEPENDENCY_NOT_MET : facts.update_status};
}

}  // namespace tarnwick
