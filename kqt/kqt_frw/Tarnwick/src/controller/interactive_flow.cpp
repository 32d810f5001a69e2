/*
 * Carries out an update in dialogue with the user on the console. run_interactive_update shows the
 * release notes, runs the pre-install check and loads the configuration; interactive_update then
 * passes one InteractiveRun through the stages in a fixed order, from uninstall and inventory
 * through validation and confirmation to the update and its outcome. A stage that returns a code
 * ends the run, and std::nullopt lets it go on. Signals do not end the run on the spot: the code
 * asks for them after the phases and the confirmation question, and a stop during the update is
 * settled by what the controller answered.
 */
#include "tarnwick/controller/interactive_flow.h"

#include <iostream>
#include <optional>
#include <string>

#include "kq_action_invoker/action_invoker.h"
#include "kq_action_invoker/validation.h"
#include "kq_bridge/native_bridge.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "kq_logger/logger.h"
#include "tarnwick/controller/cleanup_and_reboot.h"
#include "tarnwick/controller/flow_stages.h"
#include "tarnwick/controller/interactive_phase_runner.h"
#include "tarnwick/controller/rollback_flows.h"
#include "tarnwick/controller/silent_flow.h"
#include "tarnwick/controller/update_status.h"
#include "tarnwick/view/flow_console.h"
#include "tarnwick/view/option_handlers.h"
#include "tarnwick/view/release_notes.h"

namespace tarnwick {

namespace {

enum class Answer { Yes, No, Invalid };

// Only these eight spellings count. "YES" or " y" with a leading blank is Invalid, which makes
// read_answer ask for another line.
Answer classify(const std::string& answer) {
  if (answer == "Y" || answer == "Yes" || answer == "y" || answer == "yes") return Answer::Yes;
  if (answer == "N" || answer == "No" || answer == "n" || answer == "no") return Answer::No;
  return Answer::Invalid;
}

// Reads answers until a valid one; false with `answer` empty at the end of the input.
bool read_answer(std::istream& in, std::string& answer, Answer& kind) {
  for (;;) {
    answer.clear();
    if (!std::getline(in, answer)) {
      answer.clear();
      return false;
    }
    // getline has taken the line feed (unless the input ended first); put it back so that the
    // shared trimming rule (a carriage return only after a removed line feed) applies.
    if (!in.eof()) answer += '\n';
    // "y\r\n" becomes "y" here. A last line that the input ends without a line feed still counts,
    // so a bare "y" is a Yes; if such a line is invalid, the next read fails and the loop ends
    // with false.
    trim_line_end(answer);
    kind = classify(answer);
    if (kind != Answer::Invalid) return true;
    console_write("Invalid input.\n");
  }
}

// Passes the code through unchanged, so that a stage can log the end of the run and return in one
// statement.
ResultCode end_launch(ResultCode code) {
  log_debug("launch_start_screen_cli() - End");
  return code;
}

}  // namespace

// The code of a check run. Unlike decide_versions it looks at every record, and one that is not
// older than the package is enough: installed versions 1.0 and 3.0 against package 2.0 turn
// RC_SUCCESS into RC_SOFT_DEPENDENCY_NOT_MET. Without records the validation code stands.
ResultCode interactive_check_code(ResultCode validation_status,
                                  const std::vector<VersionEntry>& versions) {
  // A failed validation keeps its own code; only a valid package becomes "not newer" (13).
  if (validation_status != RC_SUCCESS && validation_status != RC_SOFT_DEPENDENCY_NOT_MET) {
    return validation_status;
  }
  ResultCode check = validation_status;
  for (const auto& entry : versions) {
    if (version_compare(entry.installed_version, entry.package_version) <= 0) {
      check = RC_SOFT_DEPENDENCY_NOT_MET;
    }
  }
  return check;
}

// Blocks until the user gives a valid answer or the input ends. The three results stay apart
// because confirmation_stage turns a No into RC_SUCCESS and a missing answer into RC_FAILURE.
Confirmation get_exec_confirmation(std::istream& in) {
  log_debug("get_exec_confirmation() - Begin");
  console_write("Continue? Y/N\n");
  std::string answer;
  Answer kind = Answer::No;
  if (!read_answer(in, answer, kind)) {
    // No answer is no choice of the user's: the run must not read as one that was declined.
    console_write(std::string(kNoAnswerRead) + "\n");
    log_to_targets(kNoAnswerRead, kToPackageSupportMarkedDebug);
    return Confirmation::NoAnswer;
  }
  if (kind == Answer::Yes) {
    console_write(answer + " entered; update was forced by user\n");
    log_to_targets("Update was forced by user", kToPackageSupport);
    log_debug("get_exec_confirmation() - User choose to udpate");
    return Confirmation::Yes;
  }
  console_write(answer + " entered; user chose not to update\n");
  log_to_targets("User choose not to udpate", kToPackageSupportMarkedDebug);
  log_debug("get_exec_confirmation() - User choose not to update");
  return Confirmation::No;
}

Confirmation get_exec_confirmation() { return get_exec_confirmation(std::cin); }

// Here, unlike in get_exec_confirmation, the end of the input counts as a No: the update is
// already done by then, and without an answer the system is not restarted.
bool get_reboot_confirmation(std::istream& in) {
  log_debug("get_reboot_confirmation() - Begin");
  console_write("Would you like to reboot your system now?\n\nContinue? Y/N\n");
  std::string answer;
  Answer kind = Answer::No;
  if (!read_answer(in, answer, kind)) {
    log_debug("get_reboot_confirmation() - End of input, taken as No");
    // An invalid answer just before the end of the input leaves Invalid in kind, so it is set back
    // to No.
    kind = Answer::No;
  }
  const bool reboot = kind == Answer::Yes;
  if (reboot) {
    log_support("User choose to reboot", true);
    log_debug("get_reboot_confirmation() - User choose to reboot");
  } else {
    log_support("User choose not to reboot", true);
    log_debug("get_reboot_confirmation() - User choose not to reboot");
  }
  log_debug("get_reboot_confirmation() - End");
  return reboot;
}

bool get_reboot_confirmation() { return get_reboot_confirmation(std::cin); }

namespace {

// The state of one interactive run, shared by its stages.
struct InteractiveRun {
  // Both are references: the options and the state belong to the caller and must outlive the run.
  // Changes that a stage makes to the state are seen by the caller and by the stages after it.
  const CommandLineOptions& options;
  PackageState& state;
  // Collects the settings for the phases. run_phase_interactive works on a copy, so what is set
  // here reaches only the phases started afterwards.
  ActionInvoker invoker{"en"};
  HVXConfig config = empty_hvxconfig();
  // Looks the path up in the state on each call, so the stages follow a change of extraction_path
  // without holding a copy of their own.
  std::string& folder() { return state.extraction_path; }
};

// A stage's answer: the run ends with the code, or goes on (std::nullopt).
using StageEnd = std::optional<ResultCode>;

// An uninstall request ends the run when the package can be uninstalled at all; a package whose
// configuration does not support it goes on as an update run.
StageEnd uninstall_stage(InteractiveRun& run) {
  if (!run.options.uninstall) return std::nullopt;
  // The component type is tested before the configuration: an unsuitable type ends the run with
  // RC_FAILURE, while a suitable one whose configuration lacks the support falls through to the
  // update.
  if (!uninstall_possible(run.state.package.component_type)) {
    log_to_targets("Uninstall is supported only for Driver and Application",
                   kToPackageSupportMarkedDebug);
    return RC_FAILURE;
  }
  log_debug("launch_start_screen_cli() - Uninstall option ");
  if (run.config.uninstall_supported.name != "UnInstallSupported") return std::nullopt;
  const PhaseOutcome uninstall =
      run_phase_interactive("UnInstall", run.folder(), run.invoker, true);
  log_debug("Uninstall ends with exit code : " + std::to_string(uninstall.code) + " ");
  // Asked before the phase's code is looked at, so an uninstall cut short by a signal is reported
  // as interrupted, whatever code it left.
  if (const StageEnd end = interrupted_run_end()) return end;
  if (uninstall.code == 0) return RC_SUCCESS;
  if (!uninstall.message.empty()) console_line(uninstall.message);
  return RC_FAILURE;
}

// Runs the first inventory, whose document later gives the installed versions. Lockdown and a
// refused permission both end with RC_QUALIFICATION_ERROR but tell the user different things;
// every other failure ends with RC_FAILURE.
StageEnd inventory_stage(InteractiveRun& run) {
  console_write("Collecting inventory...\n");
  log_to_targets("Collecting inventory...", kToPackageSupportMarkedDebug);
  const PhaseOutcome inventory =
      run_phase_interactive("Inventory", run.folder(), run.invoker, false);
  if (const StageEnd end = interrupted_run_end()) return end;
  switch (inventory_verdict(inventory.code)) {
    case InventoryVerdict::Collected:
      return std::nullopt;
    case InventoryVerdict::Lockdown:
      log_debug(
          "launch_start_screen_cli() - Update is terminated, as the lockdown mode is enabled");
      log_support("Update is terminated, lockdown mode enabled", true);
      console_write(
          "\nUpdate is terminated, as the lockdown mode is enabled. Disable the lockdown mode and "
          "try the update again.\n");
      return end_launch(RC_QUALIFICATION_ERROR);
    case InventoryVerdict::NotPermitted:
      log_debug(
          "launch_start_screen_cli() - Update is not allowed in the system. Contact your service "
          "provider.");
      log_support("Update is terminated, PM module disabled updates from HOST", true);
      console_write("\nUpdate is not allowed in the system. Contact your service provider.\n");
      return end_launch(RC_QUALIFICATION_ERROR);
    case InventoryVerdict::Failed:
      break;
  }
  log_debug("launch_start_screen_cli() - Inventory collection failed");
  log_support("Inventory collection failed", true);
  console_write("\n");
  // The phase's own message is preferred; the general text appears only when the phase gave none.
  console_line(inventory.message.empty() ? std::string("Inventory collection failed")
                                         : inventory.message);
  return end_launch(RC_FAILURE);
}

// A check run with pass-through validates nothing.
StageEnd checked_passthrough_stage(InteractiveRun& run) {
  // By now the inventory phase has already run with the pass-through, which apply_run_settings put
  // into the invoker. That is all such a run does, so it cleans up and ends with RC_SUCCESS.
  if (!(run.options.check_only && run.options.passthrough_given)) return std::nullopt;
  log_debug(
      "launch_start_screen_cli() - Passthrough command is passed with check option enabled :=" +
      run.options.passthrough);
  log_package("Passthrough command is passed with check option enabled :=" +
              run.options.passthrough);
  cleanup_n_exit(run.state, RC_SUCCESS);
  return end_launch(RC_SUCCESS);
}

// Reports the result but does not decide on it; verdict_stage does that. Any code other than
// RC_SUCCESS is shown as a problem, including RC_SOFT_DEPENDENCY_NOT_MET, with which the run may
// still go on to the user's question.
ResultCode validation_stage(InteractiveRun& run) {
  console_write("Running validation...\n");
  log_to_targets("Running validation...", kToPackageSupportMarkedDebug);
  const ValidationResult validation = validate_package(run.invoker);
  if (validation.code == RC_SUCCESS) {
    console_write("Update Package is valid for this system\n");
    log_support("Update Package is valid for this system", true);
    return validation.code;
  }
  log_debug("launch_start_screen_cli() - Update Package is not valid for this system");
  if (!validation.message.empty()) {
    console_line(validation.message);
    log_to_targets(validation.message, kToPackageSupport);
  } else {
    console_write("\nThis Update Package is not compatible with your system configuration.\n\n");
    log_to_targets("This Update Package is not compatible with your system configuration.",
                   kToPackageSupport);
  }
  return validation.code;
}

// Unmet soft dependencies count as passed: an update run then leaves the choice to the user, and
// outcome_stage puts them into the final code.
bool validation_passed(ResultCode code) {
  return code == RC_SUCCESS || code == RC_SOFT_DEPENDENCY_NOT_MET;
}

// Check runs end here; so do failed validations.
StageEnd verdict_stage(InteractiveRun& run, ResultCode validation_status) {
  if (run.options.check_only) {
    // The second part of get_invxml_status holds the version records. They can turn a passed
    // validation into RC_SOFT_DEPENDENCY_NOT_MET, which is still logged as valid below, so only
    // the return code shows that the package is not newer.
    const ResultCode check =
        interactive_check_code(validation_status, get_invxml_status(run.folder()).second);
    log_debug("launch_start_screen_cli() - End");
    log_to_targets("=========================> Verification Result <=========================",
                   kToPackageSupport);
    log_to_targets(validation_passed(check) ? "Update Package is valid for this system"
                                            : "Update Package is not valid for this system",
                   kToPackageSupport);
    log_to_targets(result_block_rule(), kToPackageSupport);
    cleanup_n_exit(run.state, check);
    return check;
  }
  if (validation_passed(validation_status)) return std::nullopt;
  log_debug("launch_start_screen_cli() - End");
  log_update_result(validation_status);
  cleanup_n_exit(run.state, validation_status);
  return validation_status;
}

// The devices before the update and the question "Continue? Y/N".
StageEnd confirmation_stage(InteractiveRun& run) {
  // Devices that cannot be listed end the run before the question, with the code of the parser;
  // the user is not asked about an update that has no matching device.
  if (const ResultCode devices = parse_invxml_and_print(run.state); devices != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Unsupported RUK");
    log_support("Unsupported RUK", true);
    console_write("\nThis Update Package is not compatible with your system Configuration\n");
    return end_launch(devices);
  }
  // A signal during the question ends the read; the interruption names the run's end.
  const Confirmation confirmed = get_exec_confirmation();
  if (const StageEnd end = interrupted_run_end()) return end;
  if (confirmed == Confirmation::NoAnswer) return end_launch(RC_FAILURE);
  // Declining is a valid end of the run, hence RC_SUCCESS.
  if (confirmed == Confirmation::No) return end_launch(RC_SUCCESS);
  return std::nullopt;
}

StageEnd update_preparation_stage(InteractiveRun& run) {
  if (move_payload_dir(run.state, run.config.copy_required) != 0) return RC_FAILURE;
  if (run.options.passthrough_given) {
    // Set only after the confirmation, so in an update run the first inventory and the validation
    // work without pass-through, while PreInstall and the phases after it get it.
    run.invoker.set_passthrough(run.options.passthrough, false);
    log_to_targets("Passthrough command is passed with := " + run.options.passthrough,
                   kToPackageSupport);
  }
  return std::nullopt;
}

// PreInstall or PostInstall when configured: its code, 0 when not configured. `progress` and
// `failed` are the console lines around it.
ResultCode install_phase_stage(InteractiveRun& run, const char* context, const PluginConfig& plugin,
                               const char* progress, const char* failed) {
  if (plugin.cli_to_stdout.empty()) return RC_SUCCESS;
  log_debug(std::string(context) + " - Start");
  console_write(progress);
  const PhaseOutcome phase = run_phase_interactive(context, run.folder(), run.invoker, true);
  log_debug(std::string(context) + " ends with exit code : " + std::to_string(phase.code));
  // The code goes back to the caller in any case. Without stop_on_failure the failure appears only
  // in the debug log and the run goes on.
  if (phase.code != 0 && run.options.stop_on_failure) console_write(failed);
  return phase.code;
}

// The interactive run always uses the configuration's forced command.
PhaseOutcome update_stage(InteractiveRun& run) {
  console_write("Executing update...\n");
  log_to_targets("Executing update...", kToPackageSupportMarkedDebug);
  console_line(
      "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. "
      "THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!");
  return run_phase_interactive("Execution", run.folder(), run.invoker, true);
}

// The end of a successful update: activation rules, then the outcome that decide_outcome picks;
// a reboot is asked for.
ResultCode outcome_stage(InteractiveRun& run, ResultCode execution_code, ResultCode update_status,
                         bool soft_dependencies_unmet) {
  log_debug("launch_start_screen_cli() - Installion process completed. Update return code: " +
            std::to_string(update_status));
  // Has to come before decide_outcome, which takes the flags as one of its facts. The lambda sends
  // a failed controller reset to both logs; the run goes on to its outcome regardless.
  const int flags =
      apply_activation_rules(run.state, "launch_start_screen_cli", [](const std::string& line) {
        log_debug(line);
        log_support(line, true);
      });
  // The facts are given by position, so their order must match the fields of OutcomeFacts. The
  // execution code and the update status stand side by side with the same type, and swapping them
  // would still compile.
  const OutcomeDecision decision =
      decide_outcome({run.state.package.container_power_cycle_required, flags, execution_code,
                      update_status, run.config.reboot_required, soft_dependencies_unmet});
  ResultCode code = decision.code;
  switch (decision.outcome) {
    case RunOutcome::PowerCycle:
      console_write(
          "\nTo enable the update the container power cycle operation is required to be "
          "applied.\n");
      log_debug("launch_start_screen_cli() - Execution success, Container power cycle required");
      log_support("Package.xml Container power cycle required", true);
      cleanup_n_exit(run.state, code);
      return end_launch(code);
    case RunOutcome::VirtualAcRequested:
    case RunOutcome::VirtualAcRequired:
      log_support(decision.outcome == RunOutcome::VirtualAcRequested
                      ? "Operation required : Virtual AC Requested"
                      : "Operation required : Virtual AC Required",
                  true);
      cleanup_n_exit(run.state, code);
      return end_launch(code);
    case RunOutcome::Reboot:
    case RunOutcome::ConfiguredReboot:
      // Names the source of the reboot, the configuration before the activation rule. When neither
      // asked for it, the reboot comes from an update status of RC_REBOOT_REQUIRED and no source
      // is logged.
      if (run.config.reboot_required) {
        log_support("HvxConfig reboot specified: Yes", true);
      } else if ((flags & KQ_RULE_REBOOT) != 0) {
        log_support("Activation rule reboot required specified: Yes", true);
      }
      // The code is RC_REBOOT_REQUIRED or its soft-dependency variant at this point. A Yes
      // replaces it with RC_REBOOTING before the clean-up; a No or a stopped run leaves it, so the
      // caller still learns that a reboot is due.
      log_debug("launch_start_screen_cli() - Execution success, Reboot required");
      // A stopped run asks nothing: its code says that a reboot is needed.
      if (!run_interrupted() && get_reboot_confirmation()) code = RC_REBOOTING;
      // A restart that could not be carried out ends the run as a failure.
      code = cleanup_n_exit(run.state, code);
      return end_launch(code);
    case RunOutcome::Done:
      break;
  }
  // Reached with an update status of RC_SUCCESS, since interactive_update sorts out failures first
  // and RC_REBOOT_REQUIRED leads to the reboot case. The code is therefore RC_SUCCESS or
  // RC_SOFT_DEPENDENCY_NOT_MET.
  console_write("\nThe update completed successfully\n");
  if (soft_dependencies_unmet) {
    log_debug("launch_start_screen_cli() - Execution success, SoftDependency not matched");
  }
  cleanup_n_exit(run.state, code);
  return end_launch(code);
}

// The interactive run after the release notes and the pre-install check, as a sequence of stages.
ResultCode interactive_update(InteractiveRun& run, ResultCode check) {
  // Catches a signal that arrived while the release notes were shown or the pre-install check ran.
  if (const StageEnd end = interrupted_run_end()) return *end;
  if (const StageEnd end = uninstall_stage(run)) return *end;
  // Looked at only after the uninstall stage, so a failed pre-install check stops an update but
  // not an uninstall.
  if (check != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Installation failed");
    console_line("Installation Failed");
    return end_launch(check);
  }
  // Must precede the inventory: a phase gets a copy of the invoker when it starts, so timeouts set
  // later would not reach it.
  apply_run_settings(run.options, run.invoker);
  if (const StageEnd end = inventory_stage(run)) return *end;
  if (const StageEnd end = checked_passthrough_stage(run)) return *end;
  const ResultCode validation_status = validation_stage(run);
  if (const StageEnd end = verdict_stage(run, validation_status)) return *end;
  if (const StageEnd end = confirmation_stage(run)) return *end;
  if (const StageEnd end = update_preparation_stage(run)) return *end;

  const ResultCode pre = install_phase_stage(run, "PreInstall", run.config.pre_install_plugin,
                                             "Executing preinstall...\n", "Preinstall failed...\n");
  if (const StageEnd end = interrupted_run_end()) return *end;
  // The run ends with the mapped RC_FAILURE, not with the phase's own code, which is only logged.
  // Without stop_on_failure the update goes ahead in spite of the failed phase.
  if (pre != 0 && run.options.stop_on_failure) {
    return static_cast<ResultCode>(map_exit_code(RC_FAILURE));
  }
  // What was installed before the update, from the first inventory's document.
  const std::vector<VersionEntry> installed_before = get_invxml_status(run.folder()).second;
  // From here on the system may have changed, so a signal no longer simply ends the run: the
  // result has to be worked out first.
  const PhaseOutcome execution = update_stage(run);
  const ResultCode execution_code = execution.code;
  // After a stop the engine's own document tells what the controller answered.
  const bool stopped = run_interrupted();
  if (stopped) {
    // When this yields no code, the controller reported success before the stop took effect. The
    // run then goes on to report that result, but skips PostInstall and the reboot question.
    if (const StageEnd end =
            interrupted_update_end(get_updatexml_status(run.state, true),
                                   !execution.signalled.empty(), update_handed_over(run.folder())))
      return *end;
  }
  // The callback runs the Inventory phase again in the same folder if settle_update_outcome calls
  // it. installed_before was read ahead of the update for this reason: it keeps the earlier
  // versions whatever a new inventory finds.
  const UpdateStatusReport report = settle_update_outcome(
      run.state, true, execution_code, installed_before,
      [&run] { return run_phase_interactive("Inventory", run.folder(), run.invoker, false); });
  print_update_entries(report.entries);
  const ResultCode update_status = report.status;
  // For a stopped run the skipped phase counts as RC_SUCCESS, so the failure test below does not
  // apply to it.
  const ResultCode post =
      stopped ? RC_SUCCESS
              : install_phase_stage(run, "PostInstall", run.config.post_install_plugin,
                                    "Executing postinstall...\n", "Postinstall failed...\n");
  // A stop during the update has been dealt with above and must not end the run a second time.
  // This test is for a signal that arrived since then.
  if (!stopped) {
    if (const StageEnd end = interrupted_run_end()) return *end;
  }
  // After an update status of RC_SUCCESS the run ends with the mapped RC_POST_INSTALL_FAILED; with
  // any other status, such as RC_REBOOT_REQUIRED, the phase's own code is mapped instead. Either
  // way the rollback copy and the outcome stage are skipped.
  if (post != 0 && run.options.stop_on_failure) {
    return static_cast<ResultCode>(
        map_exit_code(update_status == RC_SUCCESS ? RC_POST_INSTALL_FAILED : post));
  }
  // The package's own rollback copy after a successful update.
  if (report.succeeded) rollback_through_framework(run.state);
  // RC_REBOOT_REQUIRED is a success that still needs a restart. Every other status ends as
  // RC_FAILURE, and failed_update_text keeps an outcome that could not be read apart from an
  // update that failed.
  if (update_status != RC_SUCCESS && update_status != RC_REBOOT_REQUIRED) {
    log_debug("launch_start_screen_cli() - Update execution failed");
    log_support(failed_update_text(report, "Update execution failed"), true);
    console_write("\n" + failed_update_text(report, "The update failed to complete") + "\n");
    return end_launch(RC_FAILURE);
  }
  return outcome_stage(run, execution_code, update_status,
                       validation_status == RC_SOFT_DEPENDENCY_NOT_MET);
}

}  // namespace

ResultCode run_interactive_update(const CommandLineOptions& options, PackageState& state) {
  // A closed session or a service stop ends the run through its clean-up; Ctrl-C keeps its own
  // rule (interactive_phase_runner.h).
  install_interruption_handlers(false);
  show_in_pager(compose_release_notes(state));
  InteractiveRun run{options, state};
  // The result is only kept here; interactive_update acts on it after the uninstall stage.
  const ResultCode check = pre_install_check(state);
  // Replaces the empty configuration that the run started with. A file that cannot be parsed does
  // not end the run: it goes on with no copy and no configured reboot.
  run.config = load_phase_configuration(run.folder(), "Parsing HVXConfig.xml Failed");
  return interactive_update(run, check);
}

}  // namespace tarnwick
