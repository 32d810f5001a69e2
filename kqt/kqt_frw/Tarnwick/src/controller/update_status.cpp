#include "tarnwick/controller/update_status.h"

#include <sys/stat.h>

#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

std::string get_execxml_filename(const std::string& folder, bool forced) {
  log_debug("get_execxml_filename() - Begin");
  std::string name = "update.xml";
  if (const std::optional<HVXConfig> config = parse_hvxconfig_xml(folder)) {
    name = forced ? config->execution_plugin.cliforce_to_file.output
                  : config->execution_plugin.cli_to_file.output;
  }
  log_debug("get_execxml_filename() - Exec filename is: " + name);
  log_debug("get_execxml_filename() -End");
  return name;
}

std::vector<std::string> texts_of(const std::vector<StatusMessage>& messages) {
  std::vector<std::string> texts;
  for (const StatusMessage& m : messages) texts.push_back(m.text);
  return texts;
}

}  // namespace

std::pair<ResultCode, std::vector<VersionEntry>> get_invxml_status(const std::string& folder) {
  log_debug("get_invxml_status() - Begin");
  auto result = get_versions(folder);
  log_debug("get_invxml_status() - End");
  return result;
}

UpdateStatusReport get_updatexml_status(const PackageState& state, bool forced) {
  log_debug("get_updatexml_status() - Begin");
  const std::string path =
      join_path(state.extraction_path, get_execxml_filename(state.extraction_path, forced));
  log_debug("get_updatexml_status() - Update xml path is:" + path);

  UpdateStatusReport report;
  const DocumentReadResult<UpdateResultElements> read = read_update_xml(path);
  struct stat info {};
  // An empty document is the room an engine took and never wrote into (it was killed): no record.
  const bool empty = ::stat(path.c_str(), &info) == 0 && info.st_size == 0;
  if (!read.ok() || empty) {
    log_to_targets("The execution document " + path + " could not be read: " +
                       (empty ? std::string("it is empty") : error_text(read.error)),
                   kToPackageSupport);
    log_debug("get_updatexml_status() - End");
    return report;
  }
  report.read = true;
  const UpdateResultElements& document = read.elements;
  if (!document.devices.empty() && document.status.messages.empty()) {
    log_debug("get_updatexml_status() - Device size is " + std::to_string(document.devices.size()) +
              ", popluating the Update vector using device struct");
    const std::uint8_t reboot = state.package.reboot_required || document.reboot_required ? 2 : 0;
    bool any_failed = false;
    for (const UpdateResultDevice& device : document.devices) {
      report.entries.push_back(UpdateStatusEntry{device.display, device.application_display,
                                                 device.version, texts_of(device.status.messages)});
      if (device.status.result) {
        report.succeeded = true;
      } else {
        any_failed = true;
      }
    }
    report.status = any_failed ? 1 : reboot;
  } else {
    log_debug(
        "get_updatexml_status() - Device size is 0, popluating the Update vector using SPStatus "
        "struct");
    if (document.status.result) {
      if (state.package.reboot_required) {
        log_support("Package.xml reboot specified: Yes", true);
        report.status = 2;
      } else {
        log_support("Package.xml reboot specified: No", true);
        report.status = 0;
      }
      report.succeeded = true;
    } else {
      report.status = 1;
      report.succeeded = false;
    }
    if (!document.status.messages.empty()) {
      report.entries.push_back(UpdateStatusEntry{"", "", "", texts_of(document.status.messages)});
    }
  }
  log_debug("get_updatexml_status() - End");
  return report;
}

bool update_handed_over(const std::string& folder) {
  struct stat info {};
  return ::lstat(join_path(folder, kHandOverRecord).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

UpdateStatusReport settled_from_controller(ResultCode version_status,
                                           const std::vector<VersionEntry>& versions,
                                           bool package_reboot_required,
                                           const std::string& inventory_message, bool handed_over) {
  UpdateStatusReport report;
  report.read = true;
  std::string text;
  if (version_status != RC_SUCCESS || versions.empty()) {
    text = (handed_over ? "The update was handed to the controller and its outcome could not be "
                          "read from the controller"
                        : "The outcome of the update could not be read from the controller") +
           (inventory_message.empty() ? std::string() : ": " + inventory_message);
  } else {
    std::string installed;
    bool applied = true;
    for (const VersionEntry& entry : versions) {
      installed += (installed.empty() ? "" : ", ") + entry.installed_version;
      if (entry.installed_version != entry.package_version) applied = false;
    }
    report.succeeded = applied;
    report.status = applied ? (package_reboot_required ? 2 : 0) : 1;
    text = "The controller reports version " + installed + " installed: the update was " +
           (applied ? "applied" : "not applied");
  }
  report.entries.push_back(UpdateStatusEntry{"", "", "", {text}});
  return report;
}

std::uint8_t status_with_engine_reboot(std::uint8_t document_status, ResultCode execution_code) {
  if (document_status != RC_SUCCESS || execution_code != RC_REBOOT_REQUIRED) return document_status;
  log_debug("get_updatexml_status() - The engine's exit code asks for a reboot");
  return RC_REBOOT_REQUIRED;
}

void log_update_status(bool package_reboot_required, std::uint8_t status,
                       std::vector<UpdateStatusEntry> entries) {
  log_debug("log_update_status() - Start");
  if (status == 2) {
    log_package("The system should be restarted for the update to take effect.");
    log_support(package_reboot_required ? "Package.xml reboot specified: Yes"
                                        : "RXVExecution reboot specified: Yes",
                true);
  } else {
    log_support("Package.xml reboot specified: No", true);
    log_support("RXVExecution reboot specified: No", true);
  }
  for (const UpdateStatusEntry& entry : entries) {
    if (!entry.device_name.empty()) {
      log_to_targets("Device name : " + entry.device_name, kToPackageSupportMarked);
    }
    if (!entry.application_name.empty()) {
      log_to_targets("Application name " + entry.application_name, kToPackageSupportMarked);
    }
    if (!entry.messages.empty()) log_to_targets(entry.messages.front(), kToPackageSupport);
  }
  log_update_result(status);
  log_debug("log_update_status() - End");
}

UpdateStatusReport settle_update_outcome(const PackageState& state, bool forced,
                                         ResultCode execution_code,
                                         const std::function<PhaseOutcome()>& run_inventory) {
  UpdateStatusReport report = get_updatexml_status(state, forced);
  if (!report.read) {
    // The host's record of the update is missing: what the controller installed decides.
    log_to_targets("Asking the controller for the installed version", kToPackageSupportMarkedDebug);
    const bool handed_over = update_handed_over(state.extraction_path);
    const PhaseOutcome inventory = run_inventory();
    const bool reboot = state.package.reboot_required;
    if (inventory.code != RC_SUCCESS) {
      report = settled_from_controller(inventory.code, {}, reboot, inventory.message, handed_over);
    } else {
      const auto [version_status, versions] = get_invxml_status(state.extraction_path);
      report = settled_from_controller(version_status, versions, reboot, "", handed_over);
    }
  }
  report.status = status_with_engine_reboot(report.status, execution_code);
  log_update_status(state.package.reboot_required, report.status, report.entries);
  return report;
}

}  // namespace tarnwick
