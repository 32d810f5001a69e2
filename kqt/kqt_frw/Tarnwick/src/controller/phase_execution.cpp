// execute_action: the phases of an update run.
#include "tarnwick/controller/phase_execution.h"

#include <iostream>

#include "kq_action_invoker/exec_command.h"
#include "kq_action_invoker/inventory_module.h"
#include "kq_action_invoker/phase_runner.h"
#include "kq_bridge/native_bridge.h"
#include "kq_common_utility/file_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"

namespace tarnwick {
namespace {

// The identity-module permission check; 0 or 173.
ResultCode validate_pm_data() {
  // 0 means that no objection was found. That covers a T7 controller that is not Mirelo or not
  // ready, and a package.xml that could not be read. A refusal always comes from a permission bit
  // missing in the mask.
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
  // The controller kind and its readiness are looked up only in the T7 mask. Both early returns
  // come before the permission bits are tested, so those bits count on T7 only for a Mirelo that
  // has answered.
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
  // The general bit settles the matter alone, so package.xml is read only when updates are allowed
  // at all and the finer bits matter.
  if ((mask & KQ_ALLOW_UPDATES) == 0) {
    log_debug("updates are not allowed!!!");
    code = RC_UPDATE_NOT_PERMITTED;
  } else {
    // The path is relative, so the process must be standing in the folder that holds package.xml.
    const PackageXmlReadResult package = read_package_xml("./package.xml", apply_sebrand_details);
    if (!package.ok()) {
      log_debug("validate_pm_data() - end");
      return 0;
    }
    // The three tests are independent and none returns early, so each missing permission is
    // logged. BIOS packages are known by component type, the others by category. The last two
    // tests look for the same category, so such a package needs both of its bits set.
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

// The closing lines of an engine phase, its result through the exit-code table, and the debug
// marker's removal.
struct PhaseEnd {
  const char* name;         // "Inventory", "Execution"
  const char* status_name;  // the status's name in the return-code line
  const char* completed;    // for the package and support logs on success; null for none
  const char* engine;       // the engine's run in words
};
constexpr PhaseEnd kInventoryEnd{"Inventory", "get_inventory_ret_code", nullptr,
                                 "inventory engine"};
constexpr PhaseEnd kExecutionEnd{"Execution", "get_execution_ret_code", "Execution completed.",
                                 "update engine"};

// `signalled`: how an engine ended by a signal ended; it did not complete, whatever killed it.
ResultCode finish_engine_phase(const std::string& folder, const PhaseEnd& end, std::uint32_t status,
                               ResultCode code, const std::string& signalled = "") {
  log_debug(std::string("The return code in the ") + end.status_name +
            " is:" + std::to_string(status));
  // kExecFinished alone does not prove success: an engine ended by a signal can carry that status
  // too, so the signal text is tested first and the completed line is not written for it.
  if (status == kExecFinished && !signalled.empty()) {
    log_to_targets(std::string("The ") + end.engine + " ended by " + signalled,
                   kToPackageSupportMarkedDebug);
  } else if (status == kExecFinished) {
    if (end.completed != nullptr) log_to_targets(end.completed, kToPackageSupportMarkedDebug);
    log_debug(std::string("execute_action() - ") + end.name + " Success");
  } else {
    log_debug(std::string("execute_action() - ") + end.name +
              " Failed. Error code recieve: " + std::to_string(status));
  }
  // The branches above only write log lines; the result is taken from the engine's code, not from
  // the status.
  ResultCode result = static_cast<ResultCode>(map_exit_code(code));
  // Replaces any mapped code, success included.
  if (!remove_debug_marker(folder)) result = RC_FAILURE;
  log_debug("execute_action() - End");
  return result;
}

// Both refusals come before the debug marker is created, so their early returns have no marker to
// remove. Once it exists, the way out is through finish_engine_phase, which takes it away again.
PhaseOutcome inventory_phase(const std::string& folder, ActionInvoker& state) {
  log_debug("execute_action() - Context type is Inventory");
  const SEBrandInfo brand = SEBRAND_INFO().snapshot();
  // The lockdown and permission codes are returned as they are; only the engine's own code goes
  // through map_exit_code.
  if (brand.is_locked) {
    log_debug("execute_action() - Lockdown is enabled");
    log_debug("execute_action() - End");
    log_package(
        "Update is terminated, as lockdown mode is enabled. Disable lockdown mode and try update "
        "again.");
    return PhaseOutcome{RC_LOCKDOWN, "", ""};
  }
  // The permission check applies only to systems whose branding is not the default one.
  if (brand.branding_type != SEBrandingType::SEBTDefault) {
    log_debug("execute_action() - check for QMK update permissions");
    if (validate_pm_data() == RC_UPDATE_NOT_PERMITTED) {
      log_debug("pre_install_check() - validate pm data failed!!!");
      log_debug("execute_action() - End");
      return PhaseOutcome{RC_UPDATE_NOT_PERMITTED, "", ""};
    }
  }
  // Has to exist before the engine starts, because the marker is what switches the native debug
  // logs on.
  create_marker_file(folder, kDebugMarkerName);
  const InventoryRunResult result = get_inventory(state, folder);
  state.inventory_message = result.message;
  log_debug("Message from inv.xml :" + result.message);
  return PhaseOutcome{
      finish_engine_phase(folder, kInventoryEnd, state.inventory_status, result.code),
      state.inventory_message, ""};
}

// Runs the one configured command of an install context. No debug marker is made here, so this
// phase ends without finish_engine_phase.
PhaseOutcome installation_phase(const std::string& folder, const std::string& context) {
  log_debug("execute_action() - Context type is \"" + context + "\"");
  log_debug("invoke_handle_installation_phases - start");
  // Stays the result when HVXConfig.xml cannot be parsed, since no command runs then; 1 goes
  // through the exit-code table like a command's own code.
  int exit_code = 1;
  const std::optional<HVXConfig> config = parse_hvxconfig_xml(folder);
  if (!config) {
    log_debug("Parsing HVXConfig.xml Failed with exit code ()");
  } else {
    log_debug("Parsing HVXConfig.xml Success");
    // The last choice stands for PostInstall, because execute_action lets only the three install
    // contexts in here. The reference points into config, which must outlive the command run.
    const PluginConfig& plugin = context == "UnInstall"    ? config->uninstall_plugin
                                 : context == "PreInstall" ? config->pre_install_plugin
                                                           : config->post_install_plugin;
    const std::string& command = plugin.cli_to_stdout;
    // A missing PreInstall or PostInstall command ends the phase with the mapped RC_FAILURE.
    // UnInstall is exempt and goes on to exec_command.
    if (command.empty() && context != "UnInstall") {
      log_debug("execute_action() - End");
      return PhaseOutcome{static_cast<ResultCode>(map_exit_code(RC_FAILURE)), "", ""};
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
                      "", ""};
}

// The forced or plain configured command with its redirection cut off, or the pass-through or
// install-path command; the selective-update argument goes at the end of any of them.
PhaseCommand execution_command(const PluginConfig& plugin, const ActionInvoker& state,
                               bool forced) {
  PhaseCommand command;
  // Either text makes the run special, and the pass-through wins when both are set. The forced
  // flag has no effect on a special run.
  if (!state.update_passthrough.empty() || !state.install_path.empty()) {
    // A special run: its document also goes to the configured output file.
    command.special = true;
    command.also_written = plugin.cli_to_file.output;
    if (!state.update_passthrough.empty()) {
      // The pass-through text becomes the arguments of the package's start file, while an install
      // path is taken as the whole command.
      command.command = plugin.startfile + " " + state.update_passthrough;
      log_debug("Pass through is enabled. " + command.command);
    } else {
      command.command = state.install_path;
      log_debug("exec_command");
    }
  } else {
    const CommandOutputPair& entry = forced ? plugin.cliforce_to_file : plugin.cli_to_file;
    command.command = entry.command;
    command.output_file = entry.output;
    // The command text is shortened in place and the result is kept in redirected; the output file
    // comes from the same configured entry, so the two belong together.
    command.redirected = cut_at_redirection(command.command, state.update_redirection_tokens);
  }
  // Appended after the cut on purpose of position: added earlier, the argument would stand behind
  // the redirection and be cut off with it.
  if (!state.selective_update_argument.empty()) {
    command.command += " " + state.selective_update_argument;
  }
  return command;
}

// The execution document (the engine's, or Output.xml of a special run) in the logs.
void log_execution_document(const std::string& folder, const EngineRun& run) {
  // Parsing only decides which log line is written. A document that does not parse is still read
  // as raw text and handed to the support log and append_execution_output_text.
  const DocumentReadResult<UpdateResultElements> document = read_update_xml(run.document);
  if (document.ok()) {
    log_debug("Parsed " + run.document + " file");
  } else {
    log_debug("Failed to open " + run.document + " file error : " + error_text(document.error));
  }
  std::string text;
  read_utf8_file(folder + "/" + run.document, text);
  log_debug("upd xml data is " + text);
  log_support(text, true);
  append_execution_output_text(text);
  log_debug(run.message);
}

// Creates the marker, runs the engine, logs its document and closes through finish_engine_phase,
// which must come last because it removes the marker the engine ran under.
PhaseOutcome execution_phase(const std::string& folder, ActionInvoker& state, bool forced) {
  log_debug("execute_action() - Context type is Execution");
  create_marker_file(folder, kDebugMarkerName);
  // The command depends on the plugin settings, which run_engine_phase supplies, so the choice is
  // passed as a callback. It holds state by reference and must not be kept beyond this call.
  const auto choose = [&state, forced](const PluginConfig& plugin) {
    return execution_command(plugin, state, forced);
  };
  const EngineRun run =
      run_engine_phase({kExecutionTexts, &HVXConfig::execution_plugin, state.cli_update_timeout,
                        state.cli_update_timeout_given, choose},
                       folder);
  // When the engine did not run, the status already in state is kept, and that value is what
  // finish_engine_phase reports.
  if (run.ran) state.execution_status = run.status;
  log_execution_document(folder, run);
  return PhaseOutcome{finish_engine_phase(folder, kExecutionEnd, state.execution_status,
                                          static_cast<ResultCode>(run.exit_code), run.signalled),
                      "", run.signalled};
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

// The state is taken by value: the phases write into this copy, and the caller learns of the run
// only through the PhaseOutcome. Context names are compared exactly, and a name that matches none
// of the four tests starts an execution, so a misspelt context runs the update engine. Only that
// phase uses forced.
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
