/*
 * Restores a device from the package's own rollback payload when the package declares support for
 * it. get_is_update_rollback leads through the steps: make a folder, extract, move the payload,
 * run the framework's rollback command, clean up. PackageState carries the folder path and the
 * payload list between them, and a step that fails keeps the later ones from running, except for
 * the clean-up.
 */
#include "tarnwick/controller/update_rollback_option.h"

#include <unistd.h>

#include <iostream>

#include "kq_cmd_handler/rollback_command.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "tarnwick/controller/cleanup_and_reboot.h"
#include "tarnwick/controller/phase_execution.h"
#include "tarnwick/controller/rollback_flows.h"
#include "tarnwick/utility/working_folder.h"

namespace tarnwick {

namespace {

// A failure is logged and not returned, so the rollback goes on and the command itself shows
// whether it can run.
void add_execute_permission_logged(const std::string& folder) {
  if (add_execute_permission(folder) != 0) {
    log_debug("factory_update_rollback() - Failed to add the execution permission");
  } else {
    log_debug("factory_update_rollback() - Execution permission successfully added.");
  }
}

// Runs the rollback command over the payload list inside the prepared working folder.
ResultCode run_rollback_command(PackageState& state) {
  const std::string& folder = state.extraction_path;
  factory_update_rollback(folder);
  // This folder is optional. Where it exists its layout is corrected too, and the permissions are
  // then set once more over the result.
  if (path_exists(folder + "/updaterollback")) {
    correct_dir_structure(folder, "updaterollback");
    add_execute_permission_logged(folder);
  }
  create_marker_file(folder, kDebugMarkerName);
  ResultCode code;
  // The chain ends at the first obstacle, so the command starts when there is a payload and its
  // list was written in full.
  if (state.payload_files.empty()) {
    log_debug("UpdRollBack through framework: Payload File Not Found");
    code = RC_ROLLBACK_LIST_FAILED;
  } else if (write_rollback_list(folder, state.payload_files) != 0) {
    // A missing or partial list would make the command restore only part of the payload.
    log_debug("UpdRollBack through framework: UpdRollBack.lst file could not be created.");
    code = RC_FAILURE;
  } else if (update_rollback_through_framework(folder) == RC_ROLLBACK_COMMAND_FAILED) {
    // The logs of the command's components are what tells why it failed.
    clear_collect_only_on_failure();
    code = RC_ROLLBACK_COMMAND_FAILED;
  } else {
    code = RC_SUCCESS;
  }
  // The removal stands first in the condition, so it is tried after failures too. Its own failure
  // turns a success into RC_FAILURE but does not cover an earlier code: RC_ROLLBACK_COMMAND_FAILED
  // stays as it is.
  if (!remove_debug_marker(folder) && code == RC_SUCCESS) code = RC_FAILURE;
  return code;
}

}  // namespace

// Sets the working folder in the state. A release build creates one and may fail, leaving the
// state's path as it was; a debug build takes the current directory and reports success.
ResultCode pre_temp_folder_check(PackageState& state) {
  log_debug("pre_temp_folder_check() - Begin");
  ResultCode status = RC_SUCCESS;
  if (is_release_build()) {
    log_debug("pre_temp_folder_check() - In release mode");
    std::string path;
    const auto [result, created] = compuate_space_and_extract(path);
    if (result != RC_SUCCESS) {
      log_debug("pre_temp_folder_check() - Failed to create temp directory " + created);
      status = result;
    } else {
      state.extraction_path = created;
      log_debug("pre_temp_folder_check() - Temp location is: " + created);
      log_debug(created);
      log_support(created, true);
    }
  } else {
    log_debug("pre_temp_folder_check() - In debug mode, skipping the space check");
    state.extraction_path = get_current_dir();
    log_debug("pre_temp_folder_check() - Extraction path is: " + state.extraction_path);
  }
  log_debug("pre_temp_folder_check() - End with status: " + std::to_string(status));
  return status;
}

void factory_update_rollback(const std::string& folder) {
  log_debug("factory_update_rollback() - System type is linux. Correcting the Dir structure");
  correct_dir_structure(folder, "l64");
  add_execute_permission_logged(folder);
}

ResultCode get_is_update_rollback() {
  PackageState state = make_package_state();
  log_debug("Entering UpdateRollback");
  // Returns before a folder exists, so there is nothing to clean up, and a missing feature counts
  // as RC_SUCCESS.
  if (!state.package.fmp_wrapper.update_rollback) {
    log_to_targets("Rollback is not supported for this device", kToPackageDebug);
    return RC_SUCCESS;
  }
  log_to_targets("Rollback is supported for this device and /urb option is provided.",
                 kToPackageDebug);

  // Starts as a failure, so that a step that does not succeed needs no code of its own.
  ResultCode code = RC_FAILURE;
  // Nothing may run on an empty folder path: the payload's relative paths would then name
  // folders at the file-system root.
  if (pre_temp_folder_check(state) == RC_SUCCESS && !state.extraction_path.empty()) {
    const std::string& folder = state.extraction_path;
    set_temp_dir_path(folder);
    if (extract(folder) == 0) {
      if (::chdir(folder.c_str()) != 0) log_debug("Failed to set current dir");
      const std::uint8_t moved = move_payload_dir(state, !get_is_system_t7());
      log_debug("Doing Rollback using ZARN API");
      if (moved == 0) code = run_rollback_command(state);
    }
  }
  log_debug("Leaving UpdateRollback");
  // Reached on success and failure alike once rollback is supported; what clean-up returns is the
  // result.
  return cleanup_n_exit(state, code);
}

}  // namespace tarnwick
