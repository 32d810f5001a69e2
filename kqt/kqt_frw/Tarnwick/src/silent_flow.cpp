/*
 * Runs one update package from start to finish without prompting and turns the outcome into a
 * single result code. execute_in_silentmode prepares the package state and folder, collects
 * inventory, validates, compares versions, then runs the pre-install, execution and post-install
 * phases. Uninstall, check-only and device-list requests leave this path early. One ActionInvoker
 * gathers the command-line settings and is copied into each phase, while the PackageState carries
 * the folder they work in. The order matters: validation needs a successful inventory, and the
 * final code combines the version decision, update status, activation flags and package
 * configuration.
 */
#include "tarnwick/silent_flow.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kq_action_invoker/validation.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/native_bridge.h"
#include "kq_logger/logger.h"
#include "tarnwick/cleanup_and_reboot.h"
#include "tarnwick/flow_console.h"
#include "tarnwick/package_state.h"
#include "tarnwick/rollback_command.h"
#include "tarnwick/rollback_flows.h"
#include "tarnwick/update_status.h"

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

void verification_block(bool valid) {
  log_to_targets(kVerificationHeader, kToPackageSupport);
  log_to_targets(valid ? "Update Package is valid for this system"
                       : "Update Package is not valid for this system",
                 kToPackageSupport);
  log_to_targets(result_block_rule(), kToPackageSupport);
}

// Each occurrence of `from` becomes the whole of `to`, and an empty `to` removes it. Inserted text
// is not scanned again, so `to` may itself contain `from`.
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

// Keeps empty fields: "a,,b" gives three parts, a trailing comma adds an empty last part, and
// empty input gives one empty string. The result is therefore never an empty vector.
std::vector<std::string> split_at_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == ',') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(current);
  return parts;
}

// Touches only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text stays intact.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Sets `content` only on success and `error` only on failure. An empty file is a success:
// inserting no characters sets the failbit of the stringstream, while the check looks at `in`.
bool read_whole_file(const std::string& path, std::string& content, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  content = s.str();
  return true;
}

// Every entry of the selective-update list must name a matched device; the inventory's names
// are compared in lower case (the option's text already is).
bool selective_devices_known(const ActionInvoker& invoker) {
  if (invoker.matched_devices.empty()) log_debug("Devices not available in inv xml");
  // With either list empty no name can be confirmed, so the answer is false.
  if (invoker.selective_update_list.empty() || invoker.matched_devices.empty()) return false;
  for (const auto& entry : invoker.selective_update_list) {
    bool found = false;
    for (const auto& pair : invoker.matched_devices) {
      if (lower_ascii(pair.second.korx) == entry) {
        found = true;
        break;
      }
    }
    if (!found) {
      log_debug("Couldn't find korx_device " + entry);
      return false;
    }
    log_debug("Found korx_device " + entry);
  }
  return true;
}

// Calls cleanup_n_exit on both paths. Only a qualification error is refused; other validation
// codes still produce the list and RC_SUCCESS, and so does an empty list.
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
  std::string content;
  std::string error;
  // Without validation.xml only its logged copy is lost; the device list itself comes from
  // matched_devices.
  if (!read_whole_file(working_folder + "/validation.xml", content, error)) {
    log_debug("Failed to read validation.xml " + error);
  } else {
    log_to_targets(content, kToPackageSupport);
  }
  std::vector<std::string> entries;
  for (const auto& pair : invoker.matched_devices) {
    entries.push_back(pair.second.korx + "," + pair.second.application.version);
  }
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

}  // namespace

PhaseOutcome execute_silent(const std::string& context, const std::string& working_folder,
                            bool force, ActionInvoker invoker) {
  log_debug("execute_silent() - Begin ");
  PhaseOutcome outcome = execute_action(working_folder, std::move(invoker), context, force);
  log_debug("execute_silent() - Execution completed. Return code: " +
            std::to_string(outcome.code));
  log_debug("execute_silent() - End ");
  return outcome;
}

// The invoker is copied at the call to execute_silent, which moves its own copy onward, so one
// invoker can serve several phases in turn.
PhaseOutcome run_phase_silent(const std::string& context, const std::string& working_folder,
                              bool force, const ActionInvoker& invoker) {
  // Phases run one after another on the main thread; the phase blocks until it has ended.
  return execute_silent(context, working_folder, force, invoker);
}

// Baseline for a package whose HVXConfig.xml cannot be parsed: no payload copy and no reboot
// requested by configuration.
HVXConfig empty_hvxconfig() {
  HVXConfig config;
  config.copy_required = false;
  config.reboot_required = false;
  config.redfish_rollback_required = false;
  return config;
}

// stopped_early tells the caller that the update may go ahead, either because an entry shows a
// newer package version or because force is on. For a validation code of RC_SUCCESS and one entry
// at the same version, force off gives RC_SOFT_DEPENDENCY_NOT_MET without an early stop, while
// force on gives RC_SUCCESS with one. An empty list returns the validation code unchanged.
VersionDecision decide_versions(ResultCode validation_code,
                                const std::vector<VersionEntry>& entries, bool force) {
  VersionDecision decision;
  decision.code = validation_code;
  const bool validation_passed =
      validation_code == RC_SUCCESS || validation_code == RC_SOFT_DEPENDENCY_NOT_MET;
  for (const auto& entry : entries) {
    // A result of 1 is the newer-package case. The code set by an earlier entry stays: after a
    // passed validation and without force, a same version followed by a newer one ends as
    // RC_SOFT_DEPENDENCY_NOT_MET with stopped_early true.
    if (version_compare(entry.installed_version, entry.package_version) == 1) {
      log_debug("Update Package has greater version");
      decision.stopped_early = true;
      break;
    }
    log_debug("Update Package has older or same version");
    // With force on, the first entry ends the loop whichever way it compares, so later entries are
    // not looked at.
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

// Returns the flag bits so the caller can act on 0x2 and 0x4; only 0x1, the BMC reset, is handled
// here. Flags of 5 therefore send the reset and leave 0x4 to the caller. A failed reset goes to
// the callback and does not change the returned flags. A package without rules returns 0 without
// asking the bridge.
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
  if ((flags & 0x1) != 0) {
    log_debug(operation + "() - BMC Reset flag is set");
    if (!send_bmc_reset_cmd()) report_reset_failure("Failed to send BMC reset command");
    log_debug(operation + "() - BMC Reset is completed.");
  }
  return flags;
}

// Several codes meet here: v comes from validation, r from the version decision, x from the
// Execution phase and s from the update status. c is built from them and returned at the end.
ResultCode execute_in_silentmode(const CommandLineOptions& options) {
  // 1. Start.
  log_debug("execute_in_silentmode() - Begin");
  ActionInvoker invoker("en");
  PackageState state = make_package_state();
  // Must come before everything that uses the folder, because it fills extraction_path and changes
  // into that directory.
  if (pre_install_check(state) != RC_SUCCESS) {
    log_debug("execute_in_silentmode() - Preinstall check failed.");
    end_line();
    return RC_FAILURE;
  }
  // A reference, not a copy, so a change made to state.extraction_path in a later step also
  // reaches the phases that follow it.
  std::string& folder = state.extraction_path;

  // 2. Phase configuration.
  HVXConfig config = empty_hvxconfig();
  // A missing or broken configuration does not stop the run; the defaults from empty_hvxconfig
  // stay in place.
  if (auto parsed = parse_hvxconfig_xml(folder)) {
    config = std::move(*parsed);
    log_debug("Parsing HVXConfig.xml Success");
  } else {
    log_debug("Parsing HVXConfig.xml Failed with error ()");
  }

  // 3. Selective update.
  if (options.selective_update_given) {
    // Only a configuration that names this feature allows the option. The check comes before the
    // first phase, so a refusal leaves no phase half done.
    if (config.selective_update.name != "SelectiveUpdate") {
      log_to_targets("Invalid Option(s) /su=", kToPackageSupport);
      console_write("Invalid Option(s) /su=\n");
      return RC_FAILURE;
    }
    // Commas in the option text are replaced by the separator the package configures. With devices
    // "a,b", a separator of "," and a value of "-d=", the argument becomes "-d=a,b" and the list
    // holds a and b.
    const std::string devices = replace_all(options.selective_update_devices, ',',
                                            config.selective_update.command_line.other);
    invoker.selective_update_argument = config.selective_update.command_line.value + devices;
    invoker.selective_update_list = split_at_commas(devices);
  }

  // 4. Run settings.
  if (options.inventory_timeout_given) {
    invoker.cli_inventory_timeout = options.inventory_timeout;
    invoker.cli_inventory_timeout_given = true;
  }
  if (options.update_timeout_given) {
    invoker.cli_update_timeout = options.update_timeout;
    invoker.cli_update_timeout_given = true;
  }
  // The second argument is true for a check and false for a real update, which sets its
  // pass-through in step 17.
  if (options.check_only && options.passthrough_given) {
    invoker.set_passthrough(options.passthrough, true);
  }
  if (options.drivers_given) {
    log_debug("execute_in_silentmode() - Driver extraction path is set");
    log_support("Executing in silent mode", true);
  }
  // Later steps read this value and not options.force, so a package that disables forcing gets the
  // normal version check even when the user asked for force.
  const bool force = options.force && config.disable_force_update.name != "DisableForceUpdate";

  // 5. Uninstall instead of the update.
  if (options.uninstall) {
    const std::string& type = state.package.component_type;
    // Uninstall depends on the component type and, below, on an explicit entry in the
    // configuration; both must hold.
    if (type != "DRVR" && type != "APAC") {
      log_debug("execute_in_silentmode() - Uninstall is supported only for Driver and Application");
      return RC_FAILURE;
    }
    log_debug("execute_in_silentmode() - Uninstall option ");
    if (config.uninstall_supported.name != "UnInstallSupported") {
      log_debug("execute_in_silentmode() - Uninstall not supported ");
      log_package("Uninstall not supported ");
      return RC_FAILURE;
    }
    const PhaseOutcome uninstall = run_phase_silent("UnInstall", folder, force, invoker);
    log_debug("Uninstall ends with exit code : " + std::to_string(uninstall.code) + " ");
    // Any nonzero phase code is flattened to RC_FAILURE; the exact one is only logged.
    return uninstall.code != 0 ? RC_FAILURE : RC_SUCCESS;
  }

  // 6. Inventory.
  log_debug("execute_in_silentmode() - Collecting inventory");
  log_to_targets("Collecting inventory...", kToPackageSupportMarkedDebug);
  console_write("Collecting inventory...\n");
  // Force is passed as false whatever the command line says. The two specific codes below must be
  // tested before the general failure check, which would otherwise catch them first.
  const PhaseOutcome inventory = run_phase_silent("Inventory", folder, false, invoker);
  if (inventory.code == RC_UPDATE_NOT_PERMITTED) {
    log_debug(
        "execute_in_silentmode() - Update is terminated, as the PM module disabled updates from "
        "HOST");
    log_support("Update is terminated, PM module disabled updates from HOST", false);
    console_write("\nUpdate is terminated, PM module disabled updates from HOST\n");
    end_line();
    return RC_QUALIFICATION_ERROR;
  }
  if (inventory.code == RC_LOCKDOWN) {
    log_debug("execute_in_silentmode() - Update is terminated, as the lockdown mode is enabled");
    log_support(
        "Update is terminated, as the lockdown mode is enabled. Disable the lockdown mode and try "
        "the update again.",
        false);
    console_write("\nUpdate is terminated, lockdown mode enabled\n");
    cleanup_n_exit(state, static_cast<ResultCode>(map_exit_code(RC_LOCKDOWN)));
    return RC_QUALIFICATION_ERROR;
  }
  if (inventory.code != RC_SUCCESS) {
    console_write("\n" +
                  (inventory.message.empty() ? std::string("Inventory collection failed")
                                             : inventory.message) +
                  "\n");
    log_debug("execute_in_silentmode() - Inventory collection failed");
    log_support("Inventory collection failed", true);
    cleanup_n_exit(state, static_cast<ResultCode>(map_exit_code(inventory.code)));
    return RC_FAILURE;
  }

  // 7. Check with pass-through: nothing is validated.
  if (options.check_only && options.passthrough_given) {
    log_to_targets("Passthrough command is passed with check option enabled :=" +
                       options.passthrough,
                   kToPackageDebug);
    cleanup_n_exit(state, RC_SUCCESS);
    return RC_SUCCESS;
  }

  // 8. Validation.
  log_debug("execute_in_silentmode() - Inventory Success, Running validation");
  log_to_targets("Running validation...", kToPackageSupportMarked);
  console_write("Running validation...\n");
  const ValidationResult validation = validate_package(invoker);
  const ResultCode v = validation.code;
  const std::string& m = validation.message;

  // 9. Device list only.
  if (options.query_inventory) return list_supported_devices(folder, state, invoker, v);

  // 10. Device names of a selective update.
  if (options.selective_update_given && !selective_devices_known(invoker)) {
    log_to_targets("Invalid KORX has been passed in command line parameter. Exiting.",
                   kToPackageSupportMarked);
    console_write("Invalid KORX has been passed in command line parameter. Exiting.\n");
    end_line();
    log_update_result(RC_FAILURE);
    cleanup_n_exit(state, RC_FAILURE);
    return RC_FAILURE;
  }

  // 11. Validation report.
  if (!m.empty()) {
    log_to_targets(m, kToPackageSupportMarkedDebug);
    console_write(m + "\n");
  } else if (v != RC_SUCCESS) {
    console_write(std::string("\n") + kNotCompatible + "\n");
  } else {
    console_write("\nUpdate Package is valid for this system\n");
  }

  // 12. Versions.
  const auto [version_status, versions] = get_invxml_status(folder);
  // Without version data no decision is possible, so the run ends here with that status; a
  // check-only run reports the package as not valid.
  if (version_status != RC_SUCCESS) {
    if (m.empty() || v == RC_QUALIFICATION_ERROR) {
      console_write(std::string("\n") + kNotCompatible + "\n");
    }
    if (options.check_only) {
      verification_block(false);
    } else {
      log_package(kNotCompatible);
      log_update_result(version_status);
    }
    log_support(kNotCompatible, true);
    end_line();
    return version_status;
  }
  const VersionDecision decision = decide_versions(v, versions, force);
  // From here on r replaces v, because a passed validation can turn into
  // RC_SOFT_DEPENDENCY_NOT_MET when an entry is not newer.
  const ResultCode r = decision.code;

  // 13. Check only.
  if (options.check_only) {
    end_line();
    // After a passed validation, an older or same version still counts as valid in this report,
    // since it yields RC_SOFT_DEPENDENCY_NOT_MET.
    verification_block(r == RC_SUCCESS || r == RC_SOFT_DEPENDENCY_NOT_MET);
    cleanup_n_exit(state, r);
    return r;
  }

  // 14. Validation failed.
  if (r != RC_SUCCESS && r != RC_SOFT_DEPENDENCY_NOT_MET) {
    end_line();
    log_update_result(r);
    cleanup_n_exit(state, r);
    return r;
  }

  // 15. Version decision.
  if (decision.stopped_early && force) {
    log_package("Update was forced by user");
  } else if (!decision.stopped_early && !force) {
    const std::string text =
        config.disable_force_update.name == "DisableForceUpdate"
            ? "The Version of the Update Package is the Same as the currently installed version "
              "and Force Option is Not Allowed for this package, so RUK cannot apply this update."
            : "Update can be forced by using the -f command-line option in silent mode.";
    log_package(text);
    console_write(text + "\n");
    log_to_targets(kUpdateResultHeader, kToPackageSupport);
    log_to_targets("Update was not applied", kToPackageSupport);
    log_to_targets(result_block_rule(), kToPackageSupport);
    log_debug("execute_in_silentmode() - End " + std::to_string(r));
    cleanup_n_exit(state, r);
    return r;
  }

  // 16. Payload.
  if (move_payload_dir(state, config.copy_required) != 0) {
    end_line();
    return RC_FAILURE;
  }

  // 17. Pass-through for the update.
  if (options.passthrough_given) {
    invoker.set_passthrough(options.passthrough, false);
    log_to_targets("Passthrough command is passed with := " + options.passthrough,
                   kToPackageSupport);
  }

  // 18. Install path.
  if (options.install_path_given) {
    // The component type takes part in forming the path. A nonzero `failed` serves directly as the
    // result code.
    const InstallPathResult install =
        form_application_install_path(state.package.component_type, options.install_path);
    if (install.failed != 0) {
      log_debug("form_application_install_path failed ret : [" + std::to_string(install.failed) +
                "]");
      end_line();
      cleanup_n_exit(state, install.failed);
      return install.failed;
    }
    log_debug("update installpath argument");
    invoker.set_install_path(install.path);
  }

  // 19.
  log_debug("execute_in_silentmode() - Validation Success.");

  // 20. Pre-install.
  if (!config.pre_install_plugin.cli_to_stdout.empty()) {
    log_debug("execute_in_silentmode() - PreInstall - Start");
    const PhaseOutcome pre = run_phase_silent("PreInstall", folder, force, invoker);
    // A failing pre-install phase stops the run only with stop_on_failure; otherwise its code is
    // logged and the update goes ahead.
    if (pre.code != 0 && options.stop_on_failure) {
      log_debug("PreInstall end with exit code : " + std::to_string(pre.code));
      return static_cast<ResultCode>(map_exit_code(RC_FAILURE));
    }
    log_debug("execute_in_silentmode() - PreInstall ends with exit code : " +
              std::to_string(pre.code));
  }

  // 21. Update.
  log_debug("execute_in_silentmode() - Executing update");
  log_to_targets("Executing update...", kToPackageSupportMarked);
  console_write("Executing update...\n");
  console_write(
      "WARNING: DO NOT STOP THIS PROCESS OR INSTALL OTHER PRODUCT WHILE UPDATE IS IN PROGRESS. "
      "THESE ACTIONS MAY CAUSE YOUR SYSTEM TO BECOME UNSTABLE!\n");
  const PhaseOutcome execution = run_phase_silent("Execution", folder, force, invoker);
  // x does not decide success; that comes from get_updatexml_status below. It matters again only
  // in step 28, for the two Virtual AC codes.
  const ResultCode x = execution.code;
  log_debug("execute_in_silentmode() - exec_status : " + std::to_string(x));

  // 22. Result.
  const UpdateStatusReport report = get_updatexml_status(state, force);
  const ResultCode s = report.status;
  log_update_status(state.package.reboot_required, s, report.entries);
  ResultCode c = s;

  // 23. Post-install.
  if (!config.post_install_plugin.cli_to_stdout.empty()) {
    log_debug("execute_in_silentmode() - PostInstall - Start");
    // Runs even after a failed update, since that failure is not acted on until step 25.
    const PhaseOutcome post = run_phase_silent("PostInstall", folder, force, invoker);
    if (post.code != 0 && options.stop_on_failure) {
      log_debug("PostInstall end with exit code : " + std::to_string(post.code));
      // After a plain success the post-install failure gets its own code; for any other status,
      // RC_REBOOT_REQUIRED included, the code of the phase is mapped.
      return static_cast<ResultCode>(
          map_exit_code(s == RC_SUCCESS ? RC_POST_INSTALL_FAILED : post.code));
    }
    log_debug("execute_in_silentmode() - PostInstall ends with exit code : " +
              std::to_string(post.code));
  }

  // 24. The package's own rollback copy after a successful update.
  if (report.succeeded) rollback_through_framework(state);

  // 25. Failed update.
  if (s != RC_SUCCESS && s != RC_REBOOT_REQUIRED) {
    log_debug("execute_in_silentmode() - Update execution failed");
    log_to_targets("Update execution failed", kToPackageSupport);
    c = RC_FAILURE;
    console_write("\nUpdate execution failed\n");
    end_line();
    return c;
  }

  // 26.
  console_write("Execution completed successfully.\n");

  // 27. Activation rules.
  const int flags = apply_activation_rules(state, "execute_in_silentmode", [](const std::string& line) {
    log_to_targets(line, kToPackageSupport);
  });

  // 28. Outcome.
  const bool soft_deps = r == RC_SOFT_DEPENDENCY_NOT_MET;
  // The order sets the priority: power cycle, then Virtual AC, then reboot. Flags of 6 contain
  // both 0x2 and 0x4 and end in the power cycle branch.
  if (state.package.container_power_cycle_required || (flags & 0x2) != 0) {
    c = soft_deps ? RC_POWER_CYCLE_REQUIRED_SOFT_DEPS : RC_POWER_CYCLE_REQUIRED;
    log_debug("execute_in_silentmode() - Execution success, Container power cycle required");
    log_support("Execution success, Container power cycle required", true);
    cleanup_n_exit(state, c);
  } else if (x == RC_VIRTUAL_AC_REQUESTED) {
    log_support("Operation required : Virtual AC Requested", true);
    c = cleanup_n_exit(state, RC_VIRTUAL_AC_REQUESTED);
  } else if (x == RC_VIRTUAL_AC_REQUIRED) {
    log_support("Operation required : Virtual AC Required", true);
    c = cleanup_n_exit(state, RC_VIRTUAL_AC_REQUIRED);
  } else if ((flags & 0x4) != 0 || s == RC_REBOOT_REQUIRED) {
    log_debug("execute_in_silentmode() - Reboot Required");
    log_support(config.reboot_required ? "HvxConfig reboot specified: Yes"
                                       : "HvxConfig reboot specified: No",
                true);
    // The reboot option takes precedence over the soft-dependency variant. The value that
    // cleanup_n_exit returns then becomes the result, unlike in the power cycle branch.
    c = options.reboot ? RC_REBOOTING
                       : (soft_deps ? RC_REBOOT_REQUIRED_SOFT_DEPS : RC_REBOOT_REQUIRED);
    c = cleanup_n_exit(state, c);
  } else if (config.reboot_required) {
    c = soft_deps ? RC_REBOOT_REQUIRED_SOFT_DEPS : RC_REBOOT_REQUIRED;
  } else {
    // Here s can only be RC_SUCCESS, as failures left in step 25 and a required reboot has its own
    // branch. c is therefore RC_SUCCESS unless r reported a soft dependency.
    if (soft_deps) {
      log_debug("execute_in_silentmode() - Execution success, SoftDependency not matched");
      log_support("Execution success, SoftDependency not matched", true);
      c = RC_SOFT_DEPENDENCY_NOT_MET;
    }
    log_debug("execute_in_silentmode() - Installion process completed. Update return code: " +
              std::to_string(c));
    log_support("Update process completed", true);
    cleanup_n_exit(state, c);
  }
  end_line();
  return c;
}

}  // namespace tarnwick
