// execute_action: the phases of an update run.
#include "tarnwick/controller/phase_execution.h"

#include "kq_action_invoker/exec_command.h"
#include "kq_action_invoker/inventory_module.h"
#include "kq_bridge/native_bridge.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/native_bridge.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"

#include <iostream>

namespace tarnwick {
namespace {

// The identity-module permission check; 0 or 173.
ResultCode validate_pm_data() {
  ResultCode code = 0;
  log_debug("validate_pm_data() - Begin");
  const bool t7 = get_is_system_t7();
  std::uint32_t mask = 0;
  if (t7) {
    log_debug("get_redfish_pm_details for T7: Start");
    mask = native_bridge().get_redfish_module_flags();
  } else {
    mask = native_bridge().get_pm_update_permissions();
  }
  log_debug("pm_data = " + std::to_string(mask));
  if (t7) {
    if ((mask & KQ_CONTROLLER_IS_MIRELO) == 0) {
      log_debug("Connected BMC Type is not Mirelo!!!");
      return 0;
    }
    log_debug("Connected BMC Type is Mirelo!!!");
    if ((mask & KQ_CONTROLLER_ANSWERED) == 0) {
      log_debug("Connected BMC Type is Mirelo && is not ready!!!");
      return 0;
    }
    log_debug("Connected BMC Type is Mirelo && is ready!!!");
  }
  if ((mask & KQ_ALLOW_UPDATES) == 0) {
    log_debug("updates are not allowed!!!");
    code = RC_UPDATE_NOT_PERMITTED;
  } else {
    const PackageXmlReadResult package = read_package_xml("./package.xml", apply_sebrand_details);
    if (!package.ok()) {
      log_debug("validate_pm_data() - end");
      return 0;
    }
    if ((mask & KQ_ALLOW_BIOS_UPDATE) == 0 && package.elements.component_type == "BIOS") {
      log_debug("Found BIOS update package.. Update not allowed!!!");
      code = RC_UPDATE_NOT_PERMITTED;
    }
    if ((mask & KQ_ALLOW_MIRELO_UPDATE) == 0 &&
        package.elements.category == "Mirelo with Tidewell") {
      log_debug("Found Mirelo update package.. Update not allowed!!!");
      code = RC_UPDATE_NOT_PERMITTED;
    }
    if ((mask & KQ_ALLOW_TW_UPDATE) == 0 && package.elements.category == "Mirelo with Tidewell") {
      log_debug("Found TW update package.. Update not allowed!!!");
      code = RC_UPDATE_NOT_PERMITTED;
    }
  }
  log_debug("validate_pm_data() - end " + std::to_string(code));
  return code;
}

PhaseOutcome inventory_phase(const std::string& folder, ActionInvoker& state) {
  log_debug("execute_action() - Context type is Inventory");
  const SEBrandInfo brand = SEBRAND_INFO().snapshot();
  if (brand.is_locked) {
    log_debug("execute_action() - Lockdown is enabled");
    log_debug("execute_action() - End");
    log_package(
        "Update is terminated, as lockdown mode is enabled. Disable lockdown mode and try update "
        "again.");
    return PhaseOutcome{RC_LOCKDOWN, ""};
  }
  if (brand.branding_type != SEBrandingType::SEBTDefault) {
    log_debug("execute_action() - check for QMK update permissions");
    if (validate_pm_data() == RC_UPDATE_NOT_PERMITTED) {
      log_debug("pre_install_check() - validate pm data failed!!!");
      log_debug("execute_action() - End");
      return PhaseOutcome{RC_UPDATE_NOT_PERMITTED, ""};
    }
  }
  create_marker_file(folder, kDebugMarkerName);
  const InventoryRunResult result = get_inventory(state, folder);
  state.inventory_message = result.message;
  log_debug("Message from inv.xml :" + result.message);
  log_debug("The return code in the get_inventory_ret_code is:" +
            std::to_string(state.inventory_status));
  if (state.inventory_status == kExecFinished) {
    log_debug("execute_action() - Inventory Success");
  } else {
    log_debug("execute_action() - Inventory Failed. Error code recieve: " +
              std::to_string(state.inventory_status));
  }
  ResultCode code = static_cast<ResultCode>(map_exit_code(result.code));
  if (!remove_debug_marker(folder)) code = RC_FAILURE;
  log_debug("execute_action() - End");
  return PhaseOutcome{code, state.inventory_message};
}

PhaseOutcome installation_phase(const std::string& folder, const std::string& context) {
  log_debug("execute_action() - Context type is \"" + context + "\"");
  log_debug("invoke_handle_installation_phases - start");
  int exit_code = 1;
  const std::optional<HVXConfig> config = parse_hvxconfig_xml(folder);
  if (!config) {
    log_debug("Parsing HVXConfig.xml Failed with exit code ()");
  } else {
    log_debug("Parsing HVXConfig.xml Success");
    const PluginConfig& plugin = context == "UnInstall"    ? config->uninstall_plugin
                                 : context == "PreInstall" ? config->pre_install_plugin
                                                           : config->post_install_plugin;
    const std::string& command = plugin.cli_to_stdout;
    if (command.empty() && context != "UnInstall") {
      log_debug("execute_action() - End");
      return PhaseOutcome{static_cast<ResultCode>(map_exit_code(RC_FAILURE)), ""};
    }
    const char* label = context == "UnInstall"    ? "Uninstall Command : "
                        : context == "PreInstall" ? "Preinstall Command : "
                                                  : "Postinstall Command : ";
    log_debug(label + ("\"" + command + "\""));
    const ExecCommandResult run = exec_command(command, folder, plugin.timeout);
    exit_code = exit_code_of(run);
  }
  log_debug("invoke_handle_installation_phases  - end");
  log_debug("execute_action() - End");
  return PhaseOutcome{static_cast<ResultCode>(map_exit_code(static_cast<ResultCode>(exit_code))),
                      ""};
}

PhaseOutcome execution_phase(const std::string& folder, ActionInvoker& state, bool forced) {
  log_debug("execute_action() - Context type is Execution");
  create_marker_file(folder, kDebugMarkerName);

  int exit_code = 1;
  std::string output_name;
  std::string message;
  const std::optional<HVXConfig> config = parse_hvxconfig_xml(folder);
  if (!config) {
    log_debug("Parsing HVXConfig.xml Failed");
  } else {
    log_debug("Parsing HVXConfig.xml Success");
    const PluginConfig& plugin = config->execution_plugin;

    std::string command;
    bool special = true;
    bool redirected = false;
    if (!state.update_passthrough.empty()) {
      command = plugin.startfile + " " + state.update_passthrough;
      log_debug("Pass through is enabled. " + command);
    } else if (!state.install_path.empty()) {
      command = state.install_path;
      log_debug("exec_command");
    } else {
      special = false;
      const CommandOutputPair& entry = forced ? plugin.cliforce_to_file : plugin.cli_to_file;
      command = entry.command;
      output_name = entry.output;
      redirected = cut_at_redirection(command, state.update_redirection_tokens);
    }
    if (!state.selective_update_argument.empty()) {
      command += " " + state.selective_update_argument;
    }

    const std::uint64_t timeout = phase_timeout(plugin.timeout, state.cli_update_timeout,
                                                state.cli_update_timeout_given, "update");

    log_debug("exec_command : " + command);
    if (!command.empty()) {
      const ExecCommandResult run = exec_command(command, folder, timeout);
      state.execution_status = run.status;
      const std::string words = wait_status_words(run.exit_status);
      log_debug("IE Exit Code: " + words);
      exit_code = exit_code_of(run);

      const std::string output = to_utf8_lossy(run.stdout);
      std::string report =
          "Return code: " + std::to_string(run.status) + "\t,IE Exit code: " + words;
      if (!output.empty()) report += "\tResultant String: " + output;
      if (!output.empty() && redirected && write_whole_file(output_name, output) > 0) {
        log_debug("Write to " + output_name + " file failed");
      }

      if (run.status == kExecFinished) {
        log_debug("Update Success");
        if (!special) {
          message = report;
        } else {
          const std::string document =
              output.empty() ? synthetic_result_document(
                                   "RXVExecution", "Update Execution: ", report, exit_code == 0)
                             : output;
          write_output_xml(document, kOutputXmlFile);
          write_output_xml(document, plugin.cli_to_file.output);
          output_name = kOutputXmlFile;
          message = document;
        }
      } else if (run.status == kExecTimedOut) {
        log_debug("Execution Timedout");
        log_support("Invenotry Execution Timedout", false);
      } else if (run.status == kExecNotStarted) {
        log_debug("ExecCmd returned Error");
      }
    }
  }

  const DocumentReadResult<UpdateResultElements> document = read_update_xml(output_name);
  if (document.ok()) {
    log_debug("Parsed " + output_name + " file");
  } else {
    log_debug("Failed to open " + output_name + " file error : " + error_text(document.error));
  }

  std::string text;
  read_utf8_file(folder + "/" + output_name, text);
  log_debug("upd xml data is " + text);
  log_support(text, true);
  append_execution_output_text(text);
  log_debug(message);

  log_debug("The return code in the get_execution_ret_code is:" +
            std::to_string(state.execution_status));
  if (state.execution_status == kExecFinished) {
    log_to_targets("Execution completed.", kToPackageSupportMarkedDebug);
    log_debug("execute_action() - Execution Success");
  } else {
    log_debug("execute_action() - Execution Failed. Error code recieve: " +
              std::to_string(state.execution_status));
  }
  ResultCode code = static_cast<ResultCode>(map_exit_code(static_cast<ResultCode>(exit_code)));
  if (!remove_debug_marker(folder)) code = RC_FAILURE;
  log_debug("execute_action() - End");
  return PhaseOutcome{code, ""};
}

}  // namespace

bool remove_debug_marker(const std::string& folder) {
  const MarkerRemoval removal = remove_marker_file(folder, kDebugMarkerName);
  if (removal.removed) return true;
  // A marker left behind keeps the native debug logs on: the run cannot count as done.
  log_debug(removal.error_text);
  std::cout << removal.error_text << "\n";
  std::cout.flush();
  return false;
}

PhaseOutcome execute_action(const std::string& working_folder, ActionInvoker state,
                            const std::string& context, bool forced) {
  log_debug("execute_action() - Begin");
  if (context == "Inventory") return inventory_phase(working_folder, state);
  if (context == "UnInstall" || context == "PreInstall" || context == "PostInstall") {
    return installation_phase(working_folder, context);
  }
  return execution_phase(working_folder, state, forced);
}

}  // namespace tarnwick
