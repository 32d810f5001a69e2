/*
 * Drives a command-line update from the release notes to the final result code. One ActionInvoker
 * and the folder held in the package state are handed from phase to phase, so a run setting has to
 * be in the invoker before the phase that needs it. The steps run strictly in order, and most of
 * them can end the run early with a code of their own. The validation status is kept apart from
 * the update's result, because an unmet soft dependency lets the update go on and only changes the
 * code reported at the end. Both yes/no questions share one reader, which asks again after an
 * unknown answer and reports the end of the input to its caller.
 */
#include "tarnwick/interactive_flow.h"

#include <iostream>
#include <optional>
#include <string>

#include "kq_action_invoker/action_invoker.h"
#include "kq_action_invoker/validation.h"
#include "kq_common_utility/path_utils.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/native_bridge.h"
#include "kq_logger/logger.h"
#include "tarnwick/cleanup_and_reboot.h"
#include "tarnwick/flow_console.h"
#include "tarnwick/interactive_phase_runner.h"
#include "tarnwick/option_handlers.h"
#include "tarnwick/release_notes.h"
#include "tarnwick/rollback_flows.h"
#include "tarnwick/silent_flow.h"
#include "tarnwick/update_status.h"

namespace tarnwick {

namespace {

// Invalid is a value of its own so that a typing error leads to another read instead of counting
// as a refusal.
enum class Answer { Yes, No, Invalid };

// The match is exact, case included: "y" and "Yes" are accepted, while "YES" or an empty line is
// Invalid.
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
      // The empty text is how a caller tells the end of the input from a typed No.
      answer.clear();
      return false;
    }
    // getline has taken the line feed (unless the input ended first); put it back so that the
    // shared trimming rule (a carriage return only after a removed line feed) applies.
    if (!in.eof()) answer += '\n';
    // A typed "y\r\n" is whole again here and becomes "y". A last "y\r" without a line feed keeps
    // its carriage return, so it is Invalid and the next read meets the end of the input.
    trim_line_end(answer);
    kind = classify(answer);
    if (kind != Answer::Invalid) return true;
    console_write("Invalid input.\n");
  }
}

// Hands the code back unchanged, so an exit can log and return in one statement. It cleans nothing
// up: a path that needs cleanup_n_exit calls it first.
ResultCode end_launch(ResultCode code) {
  log_debug("launch_start_screen_cli() - End");
  return code;
}

}  // namespace

ResultCode interactive_check_code(ResultCode validation_status,
                                  const std::vector<VersionEntry>& versions) {
  // A failed validation keeps its own code; only a valid package becomes "not newer" (13).
  if (validation_status != RC_SUCCESS && validation_status != RC_SOFT_DEPENDENCY_NOT_MET) {
    return validation_status;
  }
  ResultCode check = validation_status;
  // One matching entry is enough and no later entry resets the result. With an empty list the
  // validation status comes back as it was.
  for (const auto& entry : versions) {
    if (version_compare(entry.installed_version, entry.package_version) <= 0) {
      check = RC_SOFT_DEPENDENCY_NOT_MET;
    }
  }
  return check;
}

bool get_exec_confirmation(std::istream& in) {
  log_debug("get_exec_confirmation() - Begin");
  console_write("Continue? Y/N\n");
  std::string answer;
  Answer kind = Answer::No;
  if (!read_answer(in, answer, kind)) {
    log_debug("get_exec_confirmation() - End of input, taken as No");
    // If the input ends after a mistyped answer, kind still holds Invalid, so it is set again
    // here. A closed input can therefore never force an update.
    kind = Answer::No;
  }
  if (kind == Answer::Yes) {
    console_write(answer + " entered; update was forced by user\n");
    log_to_targets("Update was forced by user", kToPackageSupport);
    log_debug("get_exec_confirmation() - User choose to udpate");
    return true;
  }
  // Nothing is echoed at the end of the input, since no answer was entered.
  if (!answer.empty()) console_write(answer + " entered; user chose not to update\n");
  log_to_targets("User choose not to udpate", kToPackageSupportMarkedDebug);
  log_debug("get_exec_confirmation() - User choose not to update");
  return false;
}

bool get_exec_confirmation() { return get_exec_confirmation(std::cin); }

bool get_reboot_confirmation(std::istream& in) {
  log_debug("get_reboot_confirmation() - Begin");
  console_write("Would you like to reboot your system now?\n\nContinue? Y/N\n");
  std::string answer;
  Answer kind = Answer::No;
  // A run whose input is closed does not restart the machine: the caller gets false and reports
  // that a reboot is still required.
  if (!read_answer(in, answer, kind)) {
    log_debug("get_reboot_confirmation() - End of input, taken as No");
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

ResultCode run_interactive_update(const CommandLineOptions& options, PackageState& state) {
  // 1. Release notes.
  show_in_pager(compose_release_notes(state));

  // 2. Run state, working folder and phase configuration.
  ActionInvoker invoker("en");
  // The result is held and not tested until step 4, so the uninstall branch is reached even when
  // this check failed.
  ResultCode code = pre_install_check(state);
  // A reference, not a copy: if a later call that takes the state changes the path, the phases
  // below see the new one.
  std::string& folder = state.extraction_path;
  // A failed parse does not end the run. This configuration then stays in place, and the later
  // steps test its fields.
  HVXConfig config = empty_hvxconfig();
  // Without a working folder there is nothing to read: an empty path would name the root's file.
  std::optional<HVXConfig> parsed;
  if (!folder.empty()) parsed = parse_hvxconfig_xml(folder);
  if (parsed) {
    config = std::move(*parsed);
    log_debug("Parsing HVXConfig.xml Success");
  } else {
    log_debug("Parsing HVXConfig.xml Failed");
  }

  // 3. Uninstall.
  if (options.uninstall) {
    const std::string& type = state.package.component_type;
    if (type != "DRVR" && type != "APAC") {
      log_to_targets("Uninstall is supported only for Driver and Application",
                     kToPackageSupportMarkedDebug);
      return RC_FAILURE;
    }
    log_debug("launch_start_screen_cli() - Uninstall option ");
    if (config.uninstall_supported.name == "UnInstallSupported") {
      const PhaseOutcome uninstall = run_phase_interactive("UnInstall", folder, invoker, true);
      log_debug("Uninstall ends with exit code : " + std::to_string(uninstall.code) + " ");
      // The phase's own exit code survives only in the debug log; the caller learns just success
      // or failure.
      if (uninstall.code == 0) return RC_SUCCESS;
      if (!uninstall.message.empty()) console_line(uninstall.message);
      return RC_FAILURE;
    }
  }

  // 4.
  if (code != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Installation failed");
    console_line("Installation Failed");
    return end_launch(code);
  }

  // 5., 6. Run settings.
  if (options.inventory_timeout_given) {
    invoker.cli_inventory_timeout = options.inventory_timeout;
    invoker.cli_inventory_timeout_given = true;
  }
  if (options.update_timeout_given) {
    invoker.cli_update_timeout = options.update_timeout;
    invoker.cli_update_timeout_given = true;
  }
  // A check with pass-through ends right after the inventory, so the command must be in the
  // invoker before that phase. In an update run it is held back until step 15, and the inventory
  // runs without it.
  if (options.check_only && options.passthrough_given) {
    invoker.set_passthrough(options.passthrough, true);
  }

  // 7. Inventory.
  console_write("Collecting inventory...\n");
  log_to_targets("Collecting inventory...", kToPackageSupportMarkedDebug);
  const PhaseOutcome inventory = run_phase_interactive("Inventory", folder, invoker, false);
  // This refusal and the next are tested before the general failure because each has its own
  // advice for the user and ends as RC_QUALIFICATION_ERROR. The general test would turn both into
  // RC_FAILURE.
  if (inventory.code == RC_LOCKDOWN) {
    log_debug("launch_start_screen_cli() - Update is terminated, as the lockdown mode is enabled");
    log_support("Update is terminated, lockdown mode enabled", true);
    console_write(
        "\nUpdate is terminated, as the lockdown mode is enabled. Disable the lockdown mode and "
        "try the update again.\n");
    return end_launch(RC_QUALIFICATION_ERROR);
  }
  if (inventory.code == RC_UPDATE_NOT_PERMITTED) {
    log_debug(
        "launch_start_screen_cli() - Update is not allowed in the system. Contact your service "
        "provider.");
    log_support("Update is terminated, PM module disabled updates from HOST", true);
    console_write("\nUpdate is not allowed in the system. Contact your service provider.\n");
    return end_launch(RC_QUALIFICATION_ERROR);
  }
  if (inventory.code != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Inventory collection failed");
    log_support("Inventory collection failed", true);
    console_write("\n");
    console_line(inventory.message.empty() ? std::string("Inventory collection failed")
                                           : inventory.message);
    return end_launch(RC_FAILURE);
  }

  // 8. Check with pass-through: nothing is validated.
  if (options.check_only && options.passthrough_given) {
    log_debug(
        "launch_start_screen_cli() - Passthrough command is passed with check option enabled :=" +
        options.passthrough);
    log_package("Passthrough command is passed with check option enabled :=" +
                options.passthrough);
    cleanup_n_exit(state, RC_SUCCESS);
    return end_launch(RC_SUCCESS);
  }

  // 9. Validation.
  console_write("Running validation...\n");
  log_to_targets("Running validation...", kToPackageSupportMarkedDebug);
  const ValidationResult validation = validate_package(invoker);
  const ResultCode validation_status = validation.code;
  // RC_SOFT_DEPENDENCY_NOT_MET enters this branch too and prints its message, yet step 11 lets the
  // run go on with it.
  if (validation_status != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Update Package is not valid for this system");
    if (!validation.message.empty()) {
      console_line(validation.message);
      log_to_targets(validation.message, kToPackageSupport);
    } else {
      console_write("\nThis Update Package is not compatible with your system configuration.\n\n");
      log_to_targets("This Update Package is not compatible with your system configuration.",
                     kToPackageSupport);
    }
  } else {
    console_write("Update Package is valid for this system\n");
    log_support("Update Package is valid for this system", true);
  }

  // 10. Check run.
  if (options.check_only) {
    const ResultCode check =
        interactive_check_code(validation_status, get_invxml_status(folder).second);
    log_debug("launch_start_screen_cli() - End");
    log_to_targets("=========================> Verification Result <=========================",
                   kToPackageSupport);
    // An unmet soft dependency still reads as valid in the log; only the returned code tells it
    // from a full success.
    log_to_targets(check == RC_SUCCESS || check == RC_SOFT_DEPENDENCY_NOT_MET
                       ? "Update Package is valid for this system"
                       : "Update Package is not valid for this system",
                   kToPackageSupport);
    log_to_targets(result_block_rule(), kToPackageSupport);
    cleanup_n_exit(state, check);
    return check;
  }

  // 11. Validation failed.
  if (validation_status != RC_SUCCESS && validation_status != RC_SOFT_DEPENDENCY_NOT_MET) {
    log_debug("launch_start_screen_cli() - End");
    log_update_result(validation_status);
    cleanup_n_exit(state, validation_status);
    return validation_status;
  }

  // 12. The devices before the update.
  if (const ResultCode devices = parse_invxml_and_print(state); devices != RC_SUCCESS) {
    log_debug("launch_start_screen_cli() - Unsupported RUK");
    log_support("Unsupported RUK", true);
    console_write("\nThis Update Package is not compatible with your system Configuration\n");
    return end_launch(devices);
  }

  // 13. The question.
  if (!get_exec_confirmation()) return end_launch(RC_SUCCESS);

  // 14. Payload.
  if (move_payload_dir(state, config.copy_required) != 0) return RC_FAILURE;

  // 15. Pass-through for the update.
  if (options.passthrough_given) {
    invoker.set_passthrough(options.passthrough, false);
    log_to_targets("Passthrough command is passed with := " + options.passthrough,
                   kToPackageSupport);
  }

  // 16. Pre-install.
  if (!config.pre_install_plugin.cli_to_stdout.empty()) {
    log_debug("PreInstall - Start");
    console_write("Executing preinstall...\n");
    const PhaseOutcome pre = run_phase_interactive("PreInstall", folder, invoker, true);
    log_debug("PreInstall ends with exit code : " + std::to_string(pre.code));
    // Without stop_on_failure a failed pre-install is only logged and the update still starts.
    if (pre.code != 0 && options.stop_on_failure) {
      console_write("Preinstall failed...\n");
      return static_cast<ResultCode>(map_exit_code(RC_FAILURE));
    }
  }

  // 17. Update: the interactive run always uses the configuration's forced command.
  console_write("Executing update...\n");
  log_to_targets("Executing update...", kToPackageSupportMarkedDebug);
  console_line(
      "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. "
      "THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!");
  const PhaseOutcome execution = run_phase_interactive("Execution", folder, invoker, true);
  // Kept apart from code, which is taken from the update's result document below. Step 25 needs
  // what the phase itself returned.
  const ResultCode execution_code = execution.code;

  // 18. The devices after the update.
  const auto [update_status, succeeded] = parse_updatexml_and_print(state);
  code = update_status;

  // 19. Post-install.
  if (!config.post_install_plugin.cli_to_stdout.empty()) {
    log_debug("PostInstall - Start");
    console_write("Executing postinstall...\n");
    const PhaseOutcome post = run_phase_interactive("PostInstall", folder, invoker, true);
    log_debug("PostInstall ends with exit code : " + std::to_string(post.code));
    // With stop_on_failure the run ends here, before the rollback copy and the activation rules.
    // If the update gave RC_SUCCESS and the plug-in 5, RC_POST_INSTALL_FAILED is mapped; if the
    // update gave RC_REBOOT_REQUIRED, the 5 itself is mapped.
    if (post.code != 0 && options.stop_on_failure) {
      code = static_cast<ResultCode>(
          map_exit_code(update_status == RC_SUCCESS ? RC_POST_INSTALL_FAILED : post.code));
      console_write("Postinstall failed...\n");
      return code;
    }
  }

  // 20. The package's own rollback copy after a successful update.
  if (succeeded) rollback_through_framework(state);

  // 21. Failed update.
  if (code != RC_SUCCESS && code != RC_REBOOT_REQUIRED) {
    log_debug("launch_start_screen_cli() - Update execution failed");
    log_support("Update execution failed", true);
    console_write("\nThe update failed to complete\n");
    return end_launch(RC_FAILURE);
  }

  // 22.
  log_debug("launch_start_screen_cli() - Installion process completed. Update return code: " +
            std::to_string(code));

  // 23. Activation rules.
  const int flags = apply_activation_rules(state, "launch_start_screen_cli", [](const std::string& line) {
    log_debug(line);
    log_support(line, true);
  });
  const bool soft_deps = validation_status == RC_SOFT_DEPENDENCY_NOT_MET;

  // 24. Container power cycle.
  if (state.package.container_power_cycle_required || (flags & 0x2) != 0) {
    code = soft_deps ? RC_POWER_CYCLE_REQUIRED_SOFT_DEPS : RC_POWER_CYCLE_REQUIRED;
    console_write(
        "\nTo enable the update the container power cycle operation is required to be "
        "applied.\n");
    log_debug("launch_start_screen_cli() - Execution success, Container power cycle required");
    log_support("Package.xml Container power cycle required", true);
    cleanup_n_exit(state, code);
    return end_launch(code);
  }

  // 25. Virtual power cycle.
  if (execution_code == RC_VIRTUAL_AC_REQUESTED || execution_code == RC_VIRTUAL_AC_REQUIRED) {
    log_support(execution_code == RC_VIRTUAL_AC_REQUESTED
                    ? "Operation required : Virtual AC Requested"
                    : "Operation required : Virtual AC Required",
                true);
    cleanup_n_exit(state, execution_code);
    return end_launch(execution_code);
  }

  // 26. Reboot.
  if (code == RC_REBOOT_REQUIRED || (flags & 0x4) != 0 || config.reboot_required) {
    if (config.reboot_required) {
      log_support("HvxConfig reboot specified: Yes", true);
    } else if ((flags & 0x4) != 0) {
      log_support("Activation rule reboot required specified: Yes", true);
    }
    log_debug("launch_start_screen_cli() - Execution success, Reboot required");
    // Yes gives RC_REBOOTING even when a soft dependency was unmet; only a No keeps that fact,
    // through its own code.
    code = get_reboot_confirmation()
               ? RC_REBOOTING
               : (soft_deps ? RC_REBOOT_REQUIRED_SOFT_DEPS : RC_REBOOT_REQUIRED);
    // A restart that could not be carried out ends the run as a failure.
    code = cleanup_n_exit(state, code);
    return end_launch(code);
  }

  // 27. Done.
  console_write("\nThe update completed successfully\n");
  // Here code can only be RC_SUCCESS, since step 21 took the failures and step 26 the pending
  // reboot. An unmet soft dependency replaces it, so the caller still learns of it after a
  // successful update.
  if (soft_deps) {
    log_debug("launch_start_screen_cli() - Execution success, SoftDependency not matched");
    code = RC_SOFT_DEPENDENCY_NOT_MET;
  }
  cleanup_n_exit(state, code);
  return end_launch(code);
}

}  // namespace tarnwick
