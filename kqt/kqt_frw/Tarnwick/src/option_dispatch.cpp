/*
 * Checks a parsed command line, then routes it to the one action it selects.
 * launch_start_screen_cli first asks refused_option_rule for a conflict and prints the usage text
 * if there is one; otherwise handle_cmd_args acts on the first matching option and returns its
 * code. VALD_CMD_OPTION is the internal signal that no option selected an action, and it ends as
 * RC_FAILURE.
 */
#include "tarnwick/option_dispatch.h"

#include <iostream>

#include "kq_cmd_handler/package_version.h"
#include "kq_logger/logger.h"
#include "tarnwick/console_reports.h"
#include "tarnwick/usage_text.h"

namespace tarnwick {

// Returns the number of the first broken rule, or 0 when the combination is accepted. Rules are
// tried in order, so an invalid option yields 1 even when other options conflict too. An inventory
// query without quiet gives 2.
int refused_option_rule(const CommandLineOptions& o) {
  if (o.invalid_option) return 1;
  if (o.query_inventory &&
      (o.list || o.help || o.version || o.selective_update_given || o.force || o.reboot ||
       o.extract_given || o.install_path_given || !o.quiet)) {
    return 2;
  }
  if (o.selective_update_given &&
      (!o.quiet || o.list || o.help || o.version || o.extract_given || o.install_path_given)) {
    return 3;
  }
  if (o.install_path_given && (o.list || o.help || o.version || o.extract_given || !o.quiet)) {
    return 4;
  }
  if (o.extract_given && o.other_option) return 5;
  // A check refuses reboot and force even in quiet mode; otherwise force needs quiet. Force with
  // quiet passes, while force with quiet and check_only gives 6.
  if (o.check_only ? (o.reboot || o.force) : (o.force && !o.quiet)) return 6;
  return 0;
}

namespace {

// The update flows, the version reports and the rollback option are not part of this build
// yet; their command lines end as a failure instead of pretending to have run.
ResultCode flow_not_available(const char* option) {
  log_debug(std::string("handle_cmd_args() - ") + option + " is not available in this build");
  return RC_FAILURE;
}

ResultCode end_handle_cmd_args(ResultCode code) {
  log_debug("handle_cmd_args() - End");
  return code;
}

}  // namespace

// The order of the tests decides which option wins. Help is honoured only without quiet, so help
// with quiet falls through to the later tests.
ResultCode handle_cmd_args(const CommandLineOptions& o) {
  log_debug("handle_cmd_args() - Begin");
  if (o.help && !o.quiet) {
    print_usage();
    log_debug("handle_cmd_args() - handle_help_cmd return code: 0");
    return RC_SUCCESS;
  }
  if (o.stop_on_failure) return flow_not_available("--stoponfailure");
  if (o.selective_update_given) return flow_not_available("selective update");
  if (o.query_inventory) return flow_not_available("inventory query");
  if (o.list) {
    const ResultCode code = handle_list_cmd(o.quiet);
    log_debug("handle_cmd_args() - handle_list_cmd return code: " + std::to_string(code));
    return end_handle_cmd_args(code);
  }
  if (o.framework_version) return end_handle_cmd_args(flow_not_available("-fv"));
  if (o.installer_version) return end_handle_cmd_args(flow_not_available("-iv"));
  if (o.version) return end_handle_cmd_args(flow_not_available("-v"));
  if (o.update_rollback) return end_handle_cmd_args(flow_not_available("--urb"));

  log_debug("handle_cmd_args() - else case");
  if (o.quiet) return end_handle_cmd_args(flow_not_available("the silent update"));
  if (o.extract_given) {
    const ResultCode code = get_is_extract_path_set(o.extract_path);
    log_debug("handle_cmd_args() - get_is_extract_path_set return code: " +
              std::to_string(code));
    return end_handle_cmd_args(code);
  }
  // Reached when nothing above applied and quiet is off. The caller has to translate this value,
  // since it is a signal and not an outcome.
  return end_handle_cmd_args(VALD_CMD_OPTION);
}

ResultCode launch_start_screen_cli(const CommandLineOptions& o) {
  log_debug("launch_start_screen_cli() - Begin");
  log_support(get_package_version_text(), true);

  const int rule = refused_option_rule(o);
  if (rule != 0) {
    const std::string message = rule == 1 ? "Invalid option:" : "Invalid option combination";
    // A quiet run also puts the message and the usage text in the logs; print_usage is called in
    // either case.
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
    // The interactive update is not part of this build yet.
    log_debug("launch_start_screen_cli() - the interactive update is not available in this build");
    log_debug("launch_start_screen_cli() - End");
    return RC_FAILURE;
  }
  log_debug("launch_start_screen_cli() - handle_cmd_args return code: " + std::to_string(code));
  log_debug("launch_start_screen_cli() - End");
  return code;
}

}  // namespace tarnwick
