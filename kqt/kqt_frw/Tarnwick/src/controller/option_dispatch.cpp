/*
 * Turns a parsed command line into an action and a result code. launch_start_screen_cli first puts
 * the options through refused_option_rule and answers a broken rule with the usage text and
 * RC_INVALID_OPTION. Otherwise handle_cmd_args tries the options in a fixed order of precedence
 * and returns the code of the first branch that applies. VALD_CMD_OPTION from there is a signal
 * and not a final result: it sends the caller on to run_interactive_update.
 */
#include "tarnwick/controller/option_dispatch.h"

#include <iostream>

#include "kq_cmd_handler/package_version.h"
#include "kq_logger/logger.h"
#include "tarnwick/controller/extract_option.h"
#include "tarnwick/controller/interactive_flow.h"
#include "tarnwick/controller/silent_flow.h"
#include "tarnwick/controller/update_rollback_option.h"
#include "tarnwick/model/package_state.h"
#include "tarnwick/view/console_reports.h"
#include "tarnwick/view/flow_console.h"
#include "tarnwick/view/option_handlers.h"
#include "tarnwick/view/usage_text.h"

namespace tarnwick {

// Returns the number of the first broken rule, or 0 when the options may go together. Several
// rules can be broken at once and the lowest number wins; the caller tells only rule 1 apart from
// the others.
int refused_option_rule(const CommandLineOptions& o) {
  if (o.invalid_option) return 1;
  // An inventory query must be quiet, so a query without quiet gives 2 even when no other option
  // is set.
  if (o.query_inventory && (o.list || o.help || o.version || o.selective_update_given || o.force ||
                            o.reboot || o.extract_given || o.install_path_given || !o.quiet)) {
    return 2;
  }
  // Force and reboot are accepted here, unlike with an inventory query.
  if (o.selective_update_given &&
      (!o.quiet || o.list || o.help || o.version || o.extract_given || o.install_path_given)) {
    return 3;
  }
  if (o.install_path_given && (o.list || o.help || o.version || o.extract_given || !o.quiet)) {
    return 4;
  }
  if (o.extract_given && o.other_option) return 5;
  // With check_only, force and reboot are refused whether or not the run is quiet; without it,
  // force needs quiet. So force with quiet gives 0, and adding check_only gives 6.
  if (o.check_only ? (o.reboot || o.force) : (o.force && !o.quiet)) return 6;
  return 0;
}

namespace {

ResultCode end_handle_cmd_args(ResultCode code) {
  log_debug("handle_cmd_args() - End");
  return code;
}

}  // namespace

ResultCode handle_cmd_args(const CommandLineOptions& o) {
  log_debug("handle_cmd_args() - Begin");
  if (o.help && !o.quiet) {
    print_usage();
    log_debug("handle_cmd_args() - handle_help_cmd return code: 0");
    return RC_SUCCESS;
  }
  // Tested ahead of the branches below, so with stop_on_failure neither the selective-update
  // checks nor the list and version branches are reached.
  if (o.stop_on_failure) return o.quiet ? execute_in_silentmode(o) : VALD_CMD_OPTION;
  // These checks only stop a run. A supporting package with a non-empty device list falls through
  // to the branches below.
  if (o.selective_update_given) {
    const PackageState state = make_package_state();
    if (!state.package.supports_selective_update) {
      log_to_targets("Selective udpate not supported", kToPackageSupport);
      console_line("Selective udpate not supported");
      return RC_FAILURE;
    }
    if (o.selective_update_devices.empty()) {
      log_to_targets("Empty component list for selective update", kToPackageSupport);
      console_write("Empty component list for selective update\n");
      return RC_FAILURE;
    }
  }
  if (o.query_inventory) {
    const PackageState state = make_package_state();
    if (!state.package.supports_selective_update) {
      log_to_targets("Inventory not suppported", kToPackageSupport);
      console_line("Inventory not suppported");
      return RC_FAILURE;
    }
  }
  if (o.list) {
    const ResultCode code = handle_list_cmd(o.quiet);
    log_debug("handle_cmd_args() - handle_list_cmd return code: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }
  if (o.framework_version) {
    get_is_framework_version(o.quiet);
    log_debug("handle_cmd_args() - get_is_framework_version return code: 0");
    return end_handle_cmd_args(RC_SUCCESS);
  }
  if (o.installer_version) {
    get_is_installer_version(o.quiet);
    log_debug("handle_cmd_args() - get_is_framework_version return code: 0");
    return end_handle_cmd_args(RC_SUCCESS);
  }
  if (o.version) {
    const ResultCode code = get_is_version(o.quiet);
    log_debug("handle_cmd_args() - get_is_version return code: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }
  if (o.update_rollback) {
    const ResultCode code = get_is_update_rollback();
    log_debug("handle_cmd_args() - get_is_update_rollback code: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }

  log_debug("handle_cmd_args() - else case");
  // Quiet is tested before extract, so a quiet extract goes to the silent flow with the whole
  // option set.
  if (o.quiet) {
    const ResultCode code = execute_in_silentmode(o);
    log_debug("handle_cmd_args() - return code to proceed installation: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }
  if (o.extract_given) {
    const ResultCode code = get_is_extract_path_set(o.extract_path);
    log_debug("handle_cmd_args() - get_is_extract_path_set return code: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }
  return end_handle_cmd_args(VALD_CMD_OPTION);
}

ResultCode launch_start_screen_cli(const CommandLineOptions& o) {
  log_debug("launch_start_screen_cli() - Begin");
  // Used only by the interactive flow at the end; handle_cmd_args makes states of its own for its
  // checks.
  PackageState state = make_package_state();
  log_support(get_package_version_text(), true);

  const int rule = refused_option_rule(o);
  if (rule != 0) {
    const std::string message = rule == 1 ? "Invalid option:" : "Invalid option combination";
    // A quiet run also leaves the refusal and the usage text in the logs; the usage text is
    // printed to the console in either case.
    if (o.quiet) {
      log_to_targets(message, kToPackageSupportMarkedDebug);
      log_to_targets(kUsageText, kToPackageSupportMarkedDebug);
    }
    if (rule != 1) std::cout << message << "\n";
    print_usage();
    log_debug("launch_start_screen_cli() - Invalid command line arguments supplied");
    log_debug("launch_start_screen_cli() - End");
    return RC_INVALID_OPTION;
  }

  const ResultCode code = handle_cmd_args(o);
  if (code == VALD_CMD_OPTION) {
    log_debug("launch_start_screen_cli() - VALD_CMD_OPTION returned from handle_cmd_args");
    return run_interactive_update(o, state);
  }
  log_debug("launch_start_screen_cli() - handle_cmd_args return code: " + std::to_string(code));
  log_debug("launch_start_screen_cli() - End");
  return code;
}

}  // namespace tarnwick
