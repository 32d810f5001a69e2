/*
 * Finds out how an update ended and reports it. settle_update_outcome first reads the document
 * that the engine wrote; if that cannot be read, it runs a new inventory and compares the
 * installed versions with the package's and with those from before the run. Both ways fill the
 * same UpdateStatusReport, in which a document gives status 0 for done, 1 for failed and 2 for
 * done with a restart needed. The engine's exit code can then still add a restart, and the result
 * is logged. The old inventory document must be gone before the new inventory runs, or old
 * versions could pass for new ones.
 */
#include "tarnwick/controller/update_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <tuple>

#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// Forced and ordinary runs have separate output names in the configuration, so `forced` must be
// the value the Execution phase ran with. "update.xml" is the fallback when the configuration
// cannot be parsed.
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

// A failed status whose message says that the engine handed the update over and did not read its
// outcome.
bool unread_status(const SpStatus& status) {
  // A successful status is never unread, whatever messages it carries.
  if (status.result) return false;
  for (const StatusMessage& m : status.messages) {
    if (m.id == kOutcomeNotReadMessageId) return true;
  }
  return false;
}

// The first inventory's engine document, before a new inventory runs: one the new engine does
// not write must not be read for it. The name is the phase configuration's.
void drop_earlier_inventory(const std::string& folder) {
  const std::optional<HVXConfig> config = parse_hvxconfig_xml(folder);
  // An empty name must stop here, since joined to the folder it would no longer name a document.
  if (!config || config->inventory_plugin.cli_to_file.output.empty()) return;
  const std::string path = join_path(folder, config->inventory_plugin.cli_to_file.output);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is removed and its target left alone.
  // Directories are not touched.
  if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) ::unlink(path.c_str());
}

// What the installed versions after the update say about it.
enum class VersionEvidence { Applied, NotApplied, NotRead };

// Whether `entry`'s version is the one its device had before the run (matched by its names). A
// device the run did not see before gives no evidence of a change either.
bool unchanged(const VersionEntry& entry, const std::vector<VersionEntry>& before) {
  // Both names must match, and the first match decides: 1.0 before and 1.1 now gives false.
  for (const VersionEntry& earlier : before) {
    if (earlier.device_name == entry.device_name &&
        earlier.application_name == entry.application_name) {
      return earlier.installed_version == entry.installed_version;
    }
  }
  return true;
}

// Take a package of version 2.0. 1.0 before and 2.0 after is Applied; 2.0 both times is NotRead,
// as reinstalling leaves no trace in the versions. 1.0 both times is NotApplied, or NotRead if the
// update was handed over. 1.0 before and 1.5 after is NotApplied even then.
VersionEvidence version_evidence(const std::vector<VersionEntry>& after,
                                 const std::vector<VersionEntry>& before, bool handed_over) {
  bool all_package = true;
  bool any_changed = false;
  bool other_unchanged = false;  // a version not the package's that is still the one before
  for (const VersionEntry& entry : after) {
    const bool same = unchanged(entry, before);
    any_changed = any_changed || !same;
    if (entry.installed_version != entry.package_version) {
      all_package = false;
      other_unchanged = other_unchanged || same;
    }
  }
  // Applied needs every device at the package's version and at least one that changed; a single
  // device at another version rules it out.
  if (all_package) return any_changed ? VersionEvidence::Applied : VersionEvidence::NotRead;
  return handed_over && other_unchanged ? VersionEvidence::NotRead : VersionEvidence::NotApplied;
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
  // An empty file is refused even if the reader reports no error, and the log says which of the
  // two it was.
  if (!read.ok() || empty) {
    log_to_targets("The execution document " + path + " could not be read: " +
                       (empty ? std::string("it is empty") : error_text(read.error)),
                   kToPackageSupport);
    log_debug("get_updatexml_status() - End");
    // Returned without `read` being set, which is the sign for settle_update_outcome to ask the
    // controller instead.
    return report;
  }
  report.read = true;
  const UpdateResultElements& document = read.elements;
  // The devices speak for the update unless the document has messages of its own; then the overall
  // status decides, even if devices are listed.
  if (!document.devices.empty() && document.status.messages.empty()) {
    log_debug("get_updatexml_status() - Device size is " + std::to_string(document.devices.size()) +
              ", popluating the Update vector using device struct");
    // Either side is enough to ask for a restart: the package's description or the engine's
    // document.
    const std::uint8_t reboot = state.package.reboot_required || document.reboot_required ? 2 : 0;
    bool any_failed = false;
    for (const UpdateResultDevice& device : document.devices) {
      report.entries.push_back(UpdateStatusEntry{device.display, device.application_display,
                                                 device.version, texts_of(device.status.messages)});
      // One good device sets succeeded and one bad device makes the status 1, so a mixed result
      // carries both.
      if (device.status.result) {
        report.succeeded = true;
      } else {
        any_failed = true;
      }
      report.outcome_not_read = report.outcome_not_read || unread_status(device.status);
    }
    // A failure outranks a restart: with one device failed the status is 1 even if a reboot was
    // asked for.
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
      report.outcome_not_read = unread_status(document.status);
    }
    if (!document.status.messages.empty()) {
      // The names are left blank, so log_update_status prints the text without device or
      // application lines.
      report.entries.push_back(UpdateStatusEntry{"", "", "", texts_of(document.status.messages)});
    }
  }
  log_debug("get_updatexml_status() - End");
  return report;
}

// The record's presence is the whole message, its content is not read. A directory or a symbolic
// link of that name does not count.
bool update_handed_over(const std::string& folder) {
  struct stat info {};
  return ::lstat(join_path(folder, kHandOverRecord).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Builds the report from the second inventory when the engine left no usable document. It works on
// its arguments alone and puts its finding into one text entry.
UpdateStatusReport settled_from_controller(const ControllerReading& after,
                                           const std::vector<VersionEntry>& before,
                                           bool package_reboot_required, bool handed_over) {
  UpdateStatusReport report;
  report.read = true;
  std::string text;
  // An empty list is treated like a failed read, because no version means no evidence either way.
  if (after.version_status != RC_SUCCESS || after.versions.empty()) {
    report.outcome_not_read = true;
    text = (handed_over ? "The update was handed to the controller and its outcome could not be "
                          "read from the controller"
                        : "The outcome of the update could not be read from the controller") +
           (after.inventory_message.empty() ? std::string() : ": " + after.inventory_message);
  } else {
    std::string installed;
    for (const VersionEntry& entry : after.versions) {
      // Joins the versions of all devices, so 1.0 and 2.0 read as "1.0, 2.0".
      installed += (installed.empty() ? "" : ", ") + entry.installed_version;
    }
    text = "The controller reports version " + installed + " installed";
    switch (version_evidence(after.versions, before, handed_over)) {
      case VersionEvidence::Applied:
        report.succeeded = true;
        report.status = package_reboot_required ? 2 : 0;
        text += ": the update was applied";
        break;
      case VersionEvidence::NotApplied:
        // Success and status keep the values the report was created with; the text alone is added.
        text += ": the update was not applied";
        break;
      case VersionEvidence::NotRead:
        report.outcome_not_read = true;
        text += std::string(", as before the update: ") +
                (handed_over ? kHandedOverNotRead : "the outcome of the update was not read");
        break;
    }
  }
  report.entries.push_back(UpdateStatusEntry{"", "", "", {text}});
  return report;
}

std::uint8_t status_with_engine_reboot(std::uint8_t document_status, ResultCode execution_code) {
  // Raises a clean 0 to a required reboot and changes nothing else: a document status of 1 stays 1
  // even if the exit code asks for a restart.
  if (document_status != RC_SUCCESS || execution_code != RC_REBOOT_REQUIRED) return document_status;
  log_debug("get_updatexml_status() - The engine's exit code asks for a reboot");
  return RC_REBOOT_REQUIRED;
}

void log_update_status(bool package_reboot_required, std::uint8_t status,
                       std::vector<UpdateStatusEntry> entries, bool outcome_not_read) {
  log_debug("log_update_status() - Start");
  if (status == 2) {
    log_package("The system should be restarted for the update to take effect.");
    // If the package did not ask for the restart, it came from the engine, and the log names that
    // source.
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
    // The first message stands for the entry; the others stay in the report and are not logged
    // here.
    if (!entry.messages.empty()) log_to_targets(entry.messages.front(), kToPackageSupport);
  }
  // The second argument is false when the outcome could not be read, so the result is not logged
  // as a known one.
  log_update_result(status, !outcome_not_read);
  log_debug("log_update_status() - End");
}

UpdateStatusReport settle_update_outcome(const PackageState& state, bool forced,
                                         ResultCode execution_code,
                                         const std::vector<VersionEntry>& installed_before,
                                         const std::function<PhaseOutcome()>& run_inventory) {
  UpdateStatusReport report = get_updatexml_status(state, forced);
  if (!report.read) {
    // The host's record of the update is missing: what the controller installed decides.
    log_to_targets("Asking the controller for the installed version", kToPackageSupportMarkedDebug);
    const bool handed_over = update_handed_over(state.extraction_path);
    // Done right before the new inventory, when the versions from before the run are already held
    // in installed_before.
    drop_earlier_inventory(state.extraction_path);
    const PhaseOutcome inventory = run_inventory();
    // The inventory's code serves as the version status for now, so a failed inventory reaches
    // settled_from_controller as an unread outcome together with its message.
    ControllerReading after{inventory.code, {}, inventory.message};
    if (inventory.code == RC_SUCCESS) {
      std::tie(after.version_status, after.versions) = get_invxml_status(state.extraction_path);
      // After a good inventory its message would not explain why the versions could not be read,
      // so it must not end up in the report.
      after.inventory_message.clear();
    }
    report = settled_from_controller(after, installed_before, state.package.reboot_required,
                                     handed_over);
  }
  // Applied to both sources, so a reboot asked for by the exit code counts whether the document or
  // the controller settled the outcome.
  report.status = status_with_engine_reboot(report.status, execution_code);
  log_update_status(state.package.reboot_required, report.status, report.entries,
                    report.outcome_not_read);
  return report;
}

}  // namespace tarnwick
