/*
 * Runs an update package from start to end without asking the user anything: inventory,
 * validation, version comparison, the engine's update and the final report. One SilentRun holds
 * the options, package state, invoker and configuration, and silent_update hands it by reference
 * through the stages in a fixed order. A stage that returns a code ends the run there, while
 * std::nullopt lets the next one start. Engine phases go through run_phase_silent, which works on
 * a copy of the invoker, so the settings have to be in place before a phase starts. The versions
 * read before the update are kept, because they may be needed afterwards to tell whether anything
 * changed.
 */
#include "tarnwick/controller/silent_flow.h"

#include <optional>
#include <sstream>

#include "kq_action_invoker/validation.h"
#include "kq_cmd_handler/rollback_command.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_common_utility/text_utils.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "kq_logger/logger.h"
#include "tarnwick/controller/cleanup_and_reboot.h"
#include "tarnwick/controller/flow_stages.h"
#include "tarnwick/controller/rollback_flows.h"
#include "tarnwick/controller/update_status.h"
#include "tarnwick/model/package_state.h"
#include "tarnwick/view/flow_console.h"

namespace tarnwick {

namespace {

constexpr const char* kVerificationHeader =
    "=========================> Verification Result <=========================";
constexpr const char* kUpdateResultHeader =
    "=========================> Update Result <=========================";
constexpr const char* kNotCompatible =
    "This Update Package is not compatible with your system Configuration";
constexpr const char* kDeviceListHeader = "Supported Device Details for Selective Update ......";

void end_line() { log_debug("execute_in_silentmode() - End"); }

// Gives the answer of a check-only run. versions_stage passes false when the installed versions
// cannot be read; verdict_stage passes what validation_passed makes of the decision.
void verification_block(bool valid) {
  log_to_targets(kVerificationHeader, kToPackageSupport);
  log_to_targets(valid ? "Update Package is valid for this system"
                       : "Update Package is not valid for this system",
                 kToPackageSupport);
  log_to_targets(result_block_rule(), kToPackageSupport);
}

// Builds a new string instead of editing in place, so inserted text is not scanned again: "a,b"
// with ',' replaced by ",," gives "a,,b" and the loop still ends.
std::string replace_all(std::string text, char from, const std::string& to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Every entry of the selective-update list must name a matched device; the inventory's names
// are compared in lower case (the option's text already is).
bool selective_devices_known(const ActionInvoker& invoker) {
  if (invoker.matched_devices.empty()) log_debug("Devices not available in inv xml");
  // An empty list counts as unknown. Without this test the loop below would have nothing to refuse
  // and the function would return true.
  if (invoker.selective_update_list.empty() || invoker.matched_devices.empty()) return false;
  for (const auto& entry : invoker.selective_update_list) {
    bool found = false;
    for (const auto& pair : invoker.matched_devices) {
      if (ascii_lower(pair.second.korx) == entry) {
        found = true;
        break;
      }
    }
    if (!found) {
      // The first unknown name refuses the whole list: for "a,b,c" with b unknown, c is not looked
      // up any more.
      log_debug("Couldn't find korx_device " + entry);
      return false;
    }
    log_debug("Found korx_device " + entry);
  }
  return true;
}

// Answers a device query and ends the run on both paths. A qualification error gives the
// incompatibility text and no list; any other validation code, even a failing one, still leads to
// the list and RC_SUCCESS.
ResultCode list_supported_devices(std::string& working_folder, PackageState& state,
                                  const ActionInvoker& invoker, ResultCode validation) {
  if (validation == RC_QUALIFICATION_ERROR) {
    log_support(kDeviceListHeader, true);
    log_support("This Update Package is not compatible with your system configuration.", true);
    console_write(std::string(kDeviceListHeader) + "\n");
    console_write("This Update Package is not compatible with your system configuration.\n");
    end_line();
    cleanup_n_exit(state, RC_QUALIFICATION_ERROR);
    return RC_QUALIFICATION_ERROR;
  }
  const FileContent validation_xml = read_whole_file(working_folder + "/validation.xml");
  if (!validation_xml.ok()) {
    // A failed read does not stop the query, because the list below comes from the invoker's
    // matched devices and not from this file.
    log_debug("Failed to read validation.xml " + validation_xml.status.message);
  } else {
    log_to_targets(validation_xml.content, kToPackageSupport);
  }
  std::vector<std::string> entries;
  for (const auto& pair : invoker.matched_devices) {
    // One line per device, name and version joined by a comma: korx "x1" with version "2.0" is
    // shown as "x1,2.0".
    entries.push_back(pair.second.korx + "," + pair.second.application.version);
  }
  // With no devices the header is still printed and the query still succeeds, so this log line is
  // what tells an empty list from a full one.
  if (entries.empty()) log_debug("Devices not available in inv xml");
  log_package(kDeviceListHeader);
  console_write(std::string(kDeviceListHeader) + "\n");
  for (const auto& entry : entries) {
    log_package(entry);
    console_write(entry + "\n");
  }
  end_line();
  cleanup_n_exit(state, RC_SUCCESS);
  return RC_SUCCESS;
}

// The state of one silent run, shared by its stages.
struct SilentRun {
  // A reference, so the caller's options must outlive the run. execute_in_silentmode holds both
  // for the length of its call.
  const CommandLineOptions& options;
  PackageState state = make_package_state();
  ActionInvoker invoker{"en"};
  // Stays empty until silent_update loads it. The stages compare element names in it to learn what
  // the package supports, so none of them may run before that.
  HVXConfig config = empty_hvxconfig();
  // Not simply the -f option: run_settings_stage also asks whether the package allows forcing.
  bool force = false;
  // The versions of the first inventory: what was installed before the run changed anything.
  std::vector<VersionEntry> installed_before = {};
  // Gives the string inside the state and not a copy, so a stage sees the folder that was set
  // last.
  std::string& folder() { return state.extraction_path; }
};

// A stage's answer: the run ends with the code, or goes on (std::nullopt).
using StageEnd = std::optional<ResultCode>;

// Translates the user's device list into the engine's argument and into the list that
// selected_devices_stage checks later. It runs before the first phase, so an unsupported option is
// refused before the engine has started.
StageEnd selective_update_stage(SilentRun& run) {
  if (!run.options.selective_update_given) return std::nullopt;
  // The element's name doubles as the support flag: any other text here means that the package
  // does not offer selective updates.
  if (run.config.selective_update.name != "SelectiveUpdate") {
    log_to_targets("Invalid Option(s) /su=", kToPackageSupport);
    console_write("Invalid Option(s) /su=\n");
    return RC_FAILURE;
  }
  const std::string devices = replace_all(run.options.selective_update_devices, ',',
                                          run.config.selective_update.command_line.other);
  // The configured option text and the converted list are joined as they are: value "--dev=" and
  // separator ";" turn "a,b" into "--dev=a;b".
  run.invoker.selective_update_argument = run.config.selective_update.command_line.value + devices;
  run.invoker.selective_update_list = split(devices, ',');
  return std::nullopt;
}

// Has to come before the first phase, uninstall included, since each phase copies the invoker as
// it stands at that moment.
void run_settings_stage(SilentRun& run) {
  apply_run_settings(run.options, run.invoker);
  if (run.options.drivers_given) {
    log_debug("execute_in_silentmode() - Driver extraction path is set");
    log_support("Executing in silent mode", true);
  }
  // Both conditions are needed. With -f on a package that disables forcing, force stays false, so
  // the version decision and the engine phases behave as if the option had not been given.
  run.force = run.options.force && run.config.disable_force_update.name != "DisableForceUpdate";
}

// Takes the place of the whole update path: no inventory, validation or version check is done. The
// component type and the configuration must both allow it before the engine is started.
ResultCode uninstall_stage(SilentRun& run) {
  if (!uninstall_possible(run.state.package.component_type)) {
    log_debug("execute_in_silentmode() - Uninstall is supported only for Driver and Application");
    return RC_FAILURE;
  }
  log_debug("execute_in_silentmode() - Uninstall option ");
  if (run.config.uninstall_supported.name != "UnInstallSupported") {
    log_debug("execute_in_silentmode() - Uninstall not supported ");
    log_package("Uninstall not supported ");
    return RC_FAILURE;
  }
  const PhaseOutcome uninstall =
      run_phase_silent("UnInstall", run.folder(), run.force, run.invoker);
  log_debug("Uninstall ends with exit code : " + std::to_string(uninstall.code) + " ");
  // Looked at before the phase's code, so that a run stopped by the user or the system reports the
  // interruption and not an uninstall failure.
  if (const StageEnd end = interrupted_run_end()) return *end;
  // Any non-zero code becomes RC_FAILURE. A phase that ends with 5 shows its 5 in the debug log
  // alone.
  return uninstall.code != 0 ? RC_FAILURE : RC_SUCCESS;
}

StageEnd inventory_stage(SilentRun& run) {
  log_debug("execute_in_silentmode() - Collecting inventory");
  log_to_targets("Collecting inventory...", kToPackageSupportMarkedDebug);
  console_write("Collecting inventory...\n");
  // Inventory is run with force off, whatever the user asked for; force matters to the phases that
  // change the system.
  const PhaseOutcome inventory = run_phase_silent("Inventory", run.folder(), false, run.invoker);
  // A stop is answered before the verdict, because a phase that was cut short could otherwise be
  // taken for a failed inventory.
  if (const StageEnd end = interrupted_run_end()) return end;
  // The verdict sorts the phase's code into goes on, refused by policy, or failed. The refusals
  // return from inside the switch with their own texts; a failure leaves it for the general report
  // below.
  switch (inventory_verdict(inventory.code)) {
    case InventoryVerdict::Collected:
      return std::nullopt;
    case InventoryVerdict::NotPermitted:
      log_debug(
          "execute_in_silentmode() - Update is terminated, as the PM module disabled updates from "
          "HOST");
      log_support("Update is terminated, PM module disabled updates from HOST", false);
      console_write("\nUpdate is terminated, PM module disabled updates from HOST\n");
      end_line();
      return RC_QUALIFICATION_ERROR;
    case InventoryVerdict::Lockdown:
      log_debug("execute_in_silentmode() - Update is terminated, as the lockdown mode is enabled");
      log_support(
          "Update is terminated, as the lockdown mode is enabled. Disable the lockdown mode and "
          "try the update again.",
          false);
      console_write("\nUpdate is terminated, lockdown mode enabled\n");
      // Two codes are in play: clean-up gets the mapped lockdown code, while the run itself
      // returns RC_QUALIFICATION_ERROR.
      cleanup_n_exit(run.state, static_cast<ResultCode>(map_exit_code(RC_LOCKDOWN)));
      return RC_QUALIFICATION_ERROR;
    case InventoryVerdict::Failed:
      break;
  }
  console_write(
      "\n" +
      (inventory.message.empty() ? std::string("Inventory collection failed") : inventory.message) +
      "\n");
  log_debug("execute_in_silentmode() - Inventory collection failed");
  log_support("Inventory collection failed", true);
  cleanup_n_exit(run.state, static_cast<ResultCode>(map_exit_code(inventory.code)));
  return RC_FAILURE;
}

// A check run with pass-through validates nothing.
StageEnd checked_passthrough_stage(SilentRun& run) {
  // Both options are needed to end here. Since the inventory stage has already let the run go on,
  // a collected inventory is the whole check in this case and the answer is RC_SUCCESS.
  if (!(run.options.check_only && run.options.passthrough_given)) return std::nullopt;
  log_to_targets(
      "Passthrough command is passed with check option enabled :=" + run.options.passthrough,
      kToPackageDebug);
  cleanup_n_exit(run.state, RC_SUCCESS);
  return RC_SUCCESS;
}

// Does not judge the result. A failed validation is handed back, so that the device query can
// still answer and the version stage can weigh the code together with the installed versions.
ValidationResult validation_stage(SilentRun& run) {
  log_debug("execute_in_silentmode() - Inventory Success, Running validation");
  log_to_targets("Running validation...", kToPackageSupportMarked);
  console_write("Running validation...\n");
  return validate_package(run.invoker);
}

StageEnd selected_devices_stage(SilentRun& run) {
  // The option is tested first: without it the device list may be empty, and
  // selective_devices_known answers false for an empty list, which would end every ordinary update
  // here.
  if (!run.options.selective_update_given || selective_devices_known(run.invoker)) {
    return std::nullopt;
  }
  log_to_targets("Invalid KORX has been passed in command line parameter. Exiting.",
                 kToPackageSupportMarked);
  console_write("Invalid KORX has been passed in command line parameter. Exiting.\n");
  end_line();
  log_update_result(RC_FAILURE);
  cleanup_n_exit(run.state, RC_FAILURE);
  return RC_FAILURE;
}

// Shows one text and leaves the flow alone. A message from the validation wins even on success;
// without one the code picks the fixed text, which goes to the console and not to the logs.
void validation_report_stage(const ValidationResult& validation) {
  if (!validation.message.empty()) {
    log_to_targets(validation.message, kToPackageSupportMarkedDebug);
    console_write(validation.message + "\n");
  } else if (validation.code != RC_SUCCESS) {
    console_write(std::string("\n") + kNotCompatible + "\n");
  } else {
    console_write("\nUpdate Package is valid for this system\n");
  }
}

// The installed versions against the package's; ends the run when they cannot be read.
StageEnd versions_stage(SilentRun& run, const ValidationResult& validation,
                        VersionDecision& decision) {
  const auto [version_status, versions] = get_invxml_status(run.folder());
  if (version_status == RC_SUCCESS) {
    // The validation code goes in and decision.code comes out. From here verdict_stage judges the
    // decision, not the validation result.
    decision = decide_versions(validation.code, versions, run.force);
    if (!decision.disagreement.empty()) {
      log_to_targets(decision.disagreement, kToPackageSupportMarkedDebug);
    }
    // Recorded before PreInstall and Execution can change a device. settle_update_outcome compares
    // against it when the engine leaves no readable document.
    run.installed_before = versions;
    return std::nullopt;
  }
  if (validation.message.empty() || validation.code == RC_QUALIFICATION_ERROR) {
    console_write(std::string("\n") + kNotCompatible + "\n");
  }
  // Each kind of run closes with its own block: a check gets the verification block with a
  // negative answer, an update gets the update result.
  if (run.options.check_only) {
    verification_block(false);
  } else {
    log_package(kNotCompatible);
    log_update_result(version_status);
  }
  log_support(kNotCompatible, true);
  end_line();
  return version_status;
}

// An unmet soft dependency counts as passed: a check run calls the package valid and an update
// goes ahead. outcome_stage mentions the unmet dependency at the end.
bool validation_passed(ResultCode code) {
  return code == RC_SUCCESS || code == RC_SOFT_DEPENDENCY_NOT_MET;
}

// Check runs end here; so do failed validations and packages that are not newer without -f.
StageEnd verdict_stage(SilentRun& run, const VersionDecision& decision) {
  const ResultCode code = decision.code;
  // Tested first, so a check run cannot reach the preparation or a changing phase, whatever its
  // code. With RC_SOFT_DEPENDENCY_NOT_MET it reports a valid package and still returns that code.
  if (run.options.check_only) {
    end_line();
    verification_block(validation_passed(code));
    cleanup_n_exit(run.state, code);
    return code;
  }
  if (!validation_passed(code)) {
    end_line();
    log_update_result(code);
    cleanup_n_exit(run.state, code);
    return code;
  }
  // The two flags give four cases: both set logs the forced update and goes on, either one alone
  // goes on without a word, and neither set ends the run below with nothing applied.
  if (decision.stopped_early && run.force) {
    log_package("Update was forced by user");
    return std::nullopt;
  }
  if (decision.stopped_early || run.force) return std::nullopt;
  // The hint must not suggest -f where it cannot help. Because force is off on such a package even
  // when -f was given, a user who passed it also lands here and is told why.
  const std::string text =
      run.config.disable_force_update.name == "DisableForceUpdate"
          ? "The Version of the Update Package is the Same as the currently installed version "
            "and Force Option is Not Allowed for this package, so RUK cannot apply this update."
          : "Update can be forced by using the -f command-line option in silent mode.";
  log_package(text);
  console_write(text + "\n");
  log_to_targets(kUpdateResultHeader, kToPackageSupport);
  log_to_targets("Update was not applied", kToPackageSupport);
  log_to_targets(result_block_rule(), kToPackageSupport);
  log_debug("execute_in_silentmode() - End " + std::to_string(code));
  cleanup_n_exit(run.state, code);
  // The code has passed validation_passed, so a run that applied nothing ends with RC_SUCCESS or
  // RC_SOFT_DEPENDENCY_NOT_MET and not with an error.
  return code;
}

// The payload laid out for the engine, the pass-through and the install path.
StageEnd update_preparation_stage(SilentRun& run) {
  // Comes first because nothing below is of use without the payload in place; any non-zero result
  // ends the run before the engine is started.
  if (move_payload_dir(run.state, run.config.copy_required) != 0) {
    end_line();
    return RC_FAILURE;
  }
  // Check runs have ended by now, so a pass-through seen here belongs to a real update and is
  // handed to the invoker for the phases that follow.
  if (run.options.passthrough_given) {
    run.invoker.set_passthrough(run.options.passthrough, false);
    log_to_targets("Passthrough command is passed with := " + run.options.passthrough,
                   kToPackageSupport);
  }
  if (run.options.install_path_given) {
    const InstallPathResult install =
        form_application_install_path(run.state.package.component_type, run.options.install_path);
    // The field is flag and result in one: zero means that the path can be used, any other value
    // becomes the code of the run.
    if (install.failed != 0) {
      log_debug("form_application_install_path failed ret : [" + std::to_string(install.failed) +
                "]");
      end_line();
      cleanup_n_exit(run.state, install.failed);
      return install.failed;
    }
    log_debug("update installpath argument");
    run.invoker.set_install_path(install.path);
  }
  log_debug("execute_in_silentmode() - Validation Success.");
  return std::nullopt;
}

// PreInstall or PostInstall when configured; its code, 0 when not configured.
ResultCode install_phase_stage(SilentRun& run, const char* context, const PluginConfig& plugin) {
  if (plugin.cli_to_stdout.empty()) return RC_SUCCESS;
  log_debug(std::string("execute_in_silentmode() - ") + context + " - Start");
  const PhaseOutcome phase = run_phase_silent(context, run.folder(), run.force, run.invoker);
  // The branches differ in log text alone. Whether a failure stops the run is decided in
  // silent_update from the returned code.
  if (phase.code != 0 && run.options.stop_on_failure) {
    log_debug(std::string(context) + " end with exit code : " + std::to_string(phase.code));
  } else {
    log_debug(std::string("execute_in_silentmode() - ") + context +
              " ends with exit code : " + std::to_string(phase.code));
  }
  return phase.code;
}

// Keeps the engine's exit code beside the settled report, because decide_outcome is given both and
// they can differ, for instance when the code asks for a reboot.
struct UpdateRun {
  ResultCode execution_code = 0;
  UpdateStatusReport report;
};

StageEnd update_stage(SilentRun& run, UpdateRun& update) {
  log_debug("execute_in_silentmode() - Executing update");
  log_to_targets("Executing update...", kToPackageSupportMarked);
  console_write("Executing update...\n");
  // Shown before the phase starts, since the call below blocks until the engine has ended.
  console_write(
      "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. "
      "THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!\n");
  const PhaseOutcome execution =
      run_phase_silent("Execution", run.folder(), run.force, run.invoker);
  update.execution_code = execution.code;
  log_debug("execute_in_silentmode() - exec_status : " + std::to_string(update.execution_code));
  // After a stop no program starts: the engine's own document tells what the controller answered.
  if (run_interrupted()) {
    // Three facts decide how a stopped update ends: the engine's document, whether the engine was
    // ended by a signal, and whether the update had already been handed over.
    const StageEnd end =
        interrupted_update_end(get_updatexml_status(run.state, run.force),
                               !execution.signalled.empty(), update_handed_over(run.folder()));
    // No answer here means that the stop does not settle the matter, and the outcome is worked out
    // below as in an undisturbed run.
    if (end) return end;
  }
  // The second inventory is passed as a callback, so it costs nothing when the engine's document
  // can be read. It runs unforced, like the first.
  update.report = settle_update_outcome(
      run.state, run.force, update.execution_code, run.installed_before,
      [&run] { return run_phase_silent("Inventory", run.folder(), false, run.invoker); });
  return std::nullopt;
}

// The end of a successful update: activation rules, then the outcome that decide_outcome picks.
ResultCode outcome_stage(SilentRun& run, const UpdateRun& update, bool soft_dependencies_unmet) {
  // Done before the decision, which needs the flags. The rules report their lines through the
  // callback to the package and support logs.
  const int flags = apply_activation_rules(
      run.state, "execute_in_silentmode",
      [](const std::string& line) { log_to_targets(line, kToPackageSupport); });
  // The values are matched to the fields by position, so their order here must follow the
  // declaration of the type.
  const OutcomeDecision decision = decide_outcome(
      {run.state.package.container_power_cycle_required, flags, update.execution_code,
       update.report.status, run.config.reboot_required, soft_dependencies_unmet});
  ResultCode code = decision.code;
  // The virtual AC and reboot cases replace the code with what cleanup_n_exit returns; the power
  // cycle and the plain end keep the decision's own code.
  switch (decision.outcome) {
    case RunOutcome::PowerCycle:
      log_debug("execute_in_silentmode() - Execution success, Container power cycle required");
      log_support("Execution success, Container power cycle required", true);
      cleanup_n_exit(run.state, code);
      break;
    case RunOutcome::VirtualAcRequested:
      log_support("Operation required : Virtual AC Requested", true);
      code = cleanup_n_exit(run.state, code);
      break;
    case RunOutcome::VirtualAcRequired:
      log_support("Operation required : Virtual AC Required", true);
      code = cleanup_n_exit(run.state, code);
      break;
    case RunOutcome::Reboot:
      log_debug("execute_in_silentmode() - Reboot Required");
      log_support(run.config.reboot_required ? "HvxConfig reboot specified: Yes"
                                             : "HvxConfig reboot specified: No",
                  true);
      // With the reboot option clean-up is given RC_REBOOTING in place of the decision's code, and
      // its answer becomes the result of the run.
      code = cleanup_n_exit(run.state, run.options.reboot ? RC_REBOOTING : code);
      break;
    case RunOutcome::ConfiguredReboot:
      break;
    case RunOutcome::Done:
      if (soft_dependencies_unmet) {
        log_debug("execute_in_silentmode() - Execution success, SoftDependency not matched");
        log_support("Execution success, SoftDependency not matched", true);
      }
      log_debug("execute_in_silentmode() - Installion process completed. Update return code: " +
                std::to_string(code));
      log_support("Update process completed", true);
      cleanup_n_exit(run.state, code);
      break;
  }
  end_line();
  return code;
}

// The silent run after its working folder is ready, as a sequence of stages.
ResultCode silent_update(SilentRun& run) {
  // Must be first: the next stages read the supported options and the force switch from this
  // configuration.
  run.config = load_phase_configuration(run.folder(), "Parsing HVXConfig.xml Failed with error ()");
  if (const StageEnd end = selective_update_stage(run)) return *end;
  run_settings_stage(run);
  // Branches off after the settings stage, so the uninstall phase gets the invoker settings and
  // the force flag too.
  if (run.options.uninstall) return uninstall_stage(run);
  if (const StageEnd end = inventory_stage(run)) return *end;
  if (const StageEnd end = checked_passthrough_stage(run)) return *end;

  // Kept to the end of the function, because the last line needs the validation's own code and not
  // the one of the version decision.
  const ValidationResult validation = validation_stage(run);
  if (run.options.query_inventory) {
    return list_supported_devices(run.folder(), run.state, run.invoker, validation.code);
  }
  if (const StageEnd end = selected_devices_stage(run)) return *end;
  validation_report_stage(validation);
  // Filled by versions_stage when it lets the run go on, which is the one case in which
  // verdict_stage reads it.
  VersionDecision decision;
  if (const StageEnd end = versions_stage(run, validation, decision)) return *end;
  if (const StageEnd end = verdict_stage(run, decision)) return *end;
  if (const StageEnd end = update_preparation_stage(run)) return *end;

  const ResultCode pre = install_phase_stage(run, "PreInstall", run.config.pre_install_plugin);
  // Asked even when no PreInstall is configured, as it is the last point here at which a stop can
  // still keep the update from starting.
  if (const StageEnd end = interrupted_run_end()) return *end;
  // Without stop_on_failure a failed PreInstall is merely logged and the update starts all the
  // same.
  if (pre != 0 && run.options.stop_on_failure) {
    return static_cast<ResultCode>(map_exit_code(RC_FAILURE));
  }
  UpdateRun update;
  if (const StageEnd end = update_stage(run, update)) return *end;
  const ResultCode status = update.report.status;
  // After a stop the controller's answer is reported; nothing new is started.
  const bool stopped = run_interrupted();
  const ResultCode post =
      stopped ? RC_SUCCESS
              : install_phase_stage(run, "PostInstall", run.config.post_install_plugin);
  // A stop that came before PostInstall must not end the run here, or the result of the finished
  // update would be lost. One that comes during PostInstall is answered.
  if (!stopped) {
    if (const StageEnd end = interrupted_run_end()) return *end;
  }
  if (post != 0 && run.options.stop_on_failure) {
    // A good update with a failed PostInstall gives the mapped RC_POST_INSTALL_FAILED. If the
    // update failed as well and PostInstall ended with 5, the mapped 5 is returned.
    return static_cast<ResultCode>(
        map_exit_code(status == RC_SUCCESS ? RC_POST_INSTALL_FAILED : post));
  }
  // The package's own rollback copy after a successful update.
  if (update.report.succeeded) rollback_through_framework(run.state);
  // A required reboot is not a failure. With two devices of which one failed, the report has
  // succeeded set and status 1, so the rollback copy above has been made and the run still ends as
  // failed.
  if (status != RC_SUCCESS && status != RC_REBOOT_REQUIRED) {
    log_debug("execute_in_silentmode() - Update execution failed");
    const std::string text = failed_update_text(update.report, "Update execution failed");
    log_to_targets(text, kToPackageSupport);
    console_write("\n" + text + "\n");
    end_line();
    return RC_FAILURE;
  }
  console_write("Execution completed successfully.\n");
  // Only the validation's own 13 reaches the end of an update that ran: a 13 of the versions
  // came from a record that disagreed with the one that let the update go ahead.
  return outcome_stage(run, update, validation.code == RC_SOFT_DEPENDENCY_NOT_MET);
}

}  // namespace

// Takes the invoker by value and moves it on, so the caller's invoker keeps its settings for the
// next phase.
PhaseOutcome execute_silent(const std::string& context, const std::string& working_folder,
                            bool force, ActionInvoker invoker) {
  log_debug("execute_silent() - Begin ");
  PhaseOutcome outcome = execute_action(working_folder, std::move(invoker), context, force);
  log_debug("execute_silent() - Execution completed. Return code: " + std::to_string(outcome.code));
  log_debug("execute_silent() - End ");
  return outcome;
}

PhaseOutcome run_phase_silent(const std::string& context, const std::string& working_folder,
                              bool force, const ActionInvoker& invoker) {
  // Phases run one after another on the main thread; the phase blocks until it has ended.
  return execute_silent(context, working_folder, force, invoker);
}

// Entry point of the silent mode. It sets up interruption handling and the working folder, then
// leaves the rest to silent_update.
ResultCode execute_in_silentmode(const CommandLineOptions& options) {
  log_debug("execute_in_silentmode() - Begin");
  // A closed session, a service stop or a Ctrl-C ends the run through its clean-up, not at once.
  install_interruption_handlers(true);
  SilentRun run{options};
  const ResultCode check = pre_install_check(run.state);
  // A stop during the check is answered first, so that it is not reported as a failed check.
  if (const StageEnd end = interrupted_run_end()) return *end;
  if (check != RC_SUCCESS) {
    log_debug("execute_in_silentmode() - Preinstall check failed.");
    end_line();
    return RC_FAILURE;
  }
  return silent_update(run);
}

}  // namespace tarnwick
