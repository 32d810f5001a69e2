/*
 * Answers the version options and prints inventory and update results on the console. The version
 * handler opens the payload archive under the file manager guard, appends a text member to the
 * banner and shows the result only if that worked. The inventory printer goes through the devices
 * first and then adds the restart notes that the package state calls for. Output for the user goes
 * through the flow console helpers or the pager, while progress messages go to the debug log.
 */
#include "tarnwick/view/option_handlers.h"

#include <vector>

#include "kq_action_invoker/validation.h"
#include "kq_bridge/native_bridge.h"
#include "kq_cmd_handler/package_version.h"
#include "kq_common_utility/path_utils.h"
#include "kq_file_manager/file_manager.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "tarnwick/model/installed_versions.h"
#include "tarnwick/view/flow_console.h"
#include "tarnwick/view/release_notes.h"

namespace tarnwick {

namespace {

constexpr const char* kVersionFileName = "Version.txt";
constexpr const char* kPowerCycleNote =
    "\nPower Cycle Required for activating the updated firmware\n\n";
constexpr const char* kRebootNote = "\nReboot Required for activating the updated firmware\n\n";

}  // namespace

ResultCode get_is_framework_version(bool /*quiet*/) {
  const std::string text = get_package_version_text();
  console_line(text);
  log_to_targets(text, kToPackageSupportMarkedDebug);
  return RC_SUCCESS;
}

// Succeeds with a fixed text on every call. With quiet the text moves from the console to the
// debug log, and the support log receives it under another prefix.
ResultCode get_is_installer_version(bool quiet) {
  const std::string text = "RUK Installer version : Not Available";
  log_debug("Installer version will not be available for other than windows");
  if (quiet) {
    log_debug(text);
    log_support("Installer Version " + text, true);
  } else {
    console_line(text);
    log_support("Version Info " + text, true);
  }
  return RC_SUCCESS;
}

// The trailing blank line separates the banner from the file content that get_is_version appends.
std::string version_banner() { return get_package_version_text() + "\n" + kCopyrightLine + "\n\n"; }

// Here quiet does not silence the output: it replaces the pager with plain console output, so the
// call does not wait for someone to leave the pager.
ResultCode get_is_version(bool quiet) {
  std::string text = version_banner();
  ExtractResult outcome = ExtractResult::Success;
  // Kept apart from outcome, which remains Success when the member is found but cannot be read. It
  // must therefore be tested before the switch, or the bare banner would be shown as a success.
  bool read_failed = false;
  {
    // The block drops the guard before the pager starts, which can stay open for as long as the
    // user reads.
    FileManagerGuard handle = lock_file_manager();
    if (!handle.has_package_file()) {
      log_debug("Failed to get current exe path");
      outcome = ExtractResult::EexcPathFailed;
    } else {
      std::string error;
      const auto archive = open_payload_archive(handle, error);
      if (!archive) {
        console_line("failed to open " + handle.package_path() + " : err " + error);
        outcome = ExtractResult::FailToOpenArchive;
      } else if (const auto index = archive->find(kVersionFileName); !index) {
        console_line(std::string(kVersionFileName) + " File not found in archive " +
                     handle.package_path());
        outcome = ExtractResult::FileNotFOund;
      } else {
        // The shared member reader verifies the content and bounds a small text member.
        std::string content;
        std::string member_error;
        read_failed = !read_zip_member(*archive, *index, content, member_error);
        // Text that is not valid UTF-8 counts as a failed read, so none of it reaches the screen
        // or the log.
        if (!read_failed && !is_valid_utf8(content)) read_failed = true;
        if (!read_failed) text += content;
      }
    }
  }
  if (read_failed) {
    log_debug("Failed to get the executable version!");
    return RC_FAILURE;
  }
  switch (outcome) {
    case ExtractResult::Success:
      // Runs on the banner and the file content together, ahead of both the display and the log.
      apply_sebrand_details(text);
      if (quiet) {
        console_line(text);
      } else {
        show_in_pager(text);
      }
      log_to_targets("Version info fetched Successfully: " + text, kToPackageDebug);
      return RC_SUCCESS;
    case ExtractResult::EexcPathFailed:
      log_debug("Failed to get the Executable Path");
      break;
    case ExtractResult::FailToOpenArchive:
      log_debug("Failed to Open the Archived File");
      break;
    // FileNotFOund is the one remaining value that can arrive here.
    default:
      log_debug("Version File not found inside the RUK");
      break;
  }
  return RC_FAILURE;
}

ResultCode parse_invxml_and_print(const PackageState& state) {
  log_debug("parse_invxml_and_print() - Begin");
  // A failed inventory read passes its own code to the caller before anything is printed.
  const auto [code, entries] = get_versions(state.extraction_path);
  if (code != RC_SUCCESS) {
    log_debug("parse_invxml_and_print() - Failed to read inventory File");
    log_debug("parse_invxml_and_print() -End");
    return code;
  }
  for (const auto& entry : entries) {
    console_write("\nDevice: " + entry.device_name + "\n\n");
    const int order = version_compare(entry.installed_version, entry.package_version);
    if (order == 1) {
      console_line(
          "The version of this Update Package is greater than the currently installed version. ");
    } else if (order == 0) {
      console_line(
          "The version of this Update Package is similar as the currently installed version. ");
    } else {
      console_line(
          "The version of this Update Package is lesser than the currently installed version. ");
    }
    console_line("Software application name: " + entry.application_name);
    console_line("Package version: " + entry.package_version);
    console_line("Installed version: " + entry.installed_version);
  }
  const PackageUpdateElements& package = state.package;
  // A container power cycle takes precedence over the activation rules, and those over the plain
  // reboot note. With reboot_required and has_activation_rules set, the bridge's flags decide, and
  // they can print both notes or neither. With reboot_required alone, the reboot note is printed
  // without asking the bridge.
  if (package.reboot_required || package.container_power_cycle_required) {
    if (package.container_power_cycle_required) {
      console_write(kPowerCycleNote);
    } else if (package.has_activation_rules) {
      const int flags = native_bridge().get_activation_rule_details();
      if ((flags & KQ_RULE_CONTAINER_POWER_CYCLE) != 0) console_write(kPowerCycleNote);
      if ((flags & KQ_RULE_REBOOT) != 0) console_write(kRebootNote);
    } else {
      console_write(kRebootNote);
    }
  }
  log_debug("parse_invxml_and_print() -End");
  return RC_SUCCESS;
}

// An entry without messages still prints its device and application lines.
void print_update_entries(const std::vector<UpdateStatusEntry>& entries) {
  for (const auto& entry : entries) {
    console_line("\nDevice: " + entry.device_name);
    console_line("\tApplication: " + entry.application_name);
    for (const auto& message : entry.messages) console_line("\t" + message);
  }
}

}  // namespace tarnwick
