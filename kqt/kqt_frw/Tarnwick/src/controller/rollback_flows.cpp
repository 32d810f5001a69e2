/*
 * Brings the files of a package's payload folder up into the working folder, and later decides
 * whether the framework must roll an update back. move_payload_dir fills the list of payload
 * files, and rollback_through_framework writes that same list out for the rollback command, so the
 * move has to come first. T7 systems take their own path in both: the payload is copied instead of
 * moved, and HVXConfig.xml decides on the rollback instead of package.xml. The PackageState
 * overloads keep the folder and the list together between the two steps.
 */
#include "tarnwick/controller/rollback_flows.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "kq_cmd_handler/rollback_command.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/remove_tree.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// move_payload_dir cuts this name and its slash off each entry as a fixed 8 characters, so the two
// must change together.
constexpr const char* kPayloadFolder = "payload";
constexpr const char* kUpdateRollbackFolder = "updaterollback";
constexpr const char* kNotRollingBackOnT7 =
    "UpdRollBack through framework: T7 Redfish UpdRollBack is not supported, framework need not "
    "rollback.";
constexpr const char* kListNotCreated =
    "UpdRollBack through framework: UpdRollBack.lst file could not be created.";

// Moves one file: renamed in place where the file system can, else copied and removed.
std::optional<std::string> move_file(const fs::path& source, const fs::path& target) {
  if (::rename(source.c_str(), target.c_str()) == 0) return std::nullopt;
  // Only a move across file systems is worth a copy; any other failure is reported at once, before
  // another call can change errno.
  if (errno != EXDEV) return error_text(errno);
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::none, error);
  // The source is removed only after a complete copy. One error variable serves both steps, so the
  // test below catches a failure of either.
  if (!error) fs::remove(source, error);
  if (error) return error.message();
  return std::nullopt;
}

// Moves the tree of `source` to `target`: missing folders are created, a file already at its
// target is an error and is left alone; the emptied source folder is removed at the end.
std::optional<std::string> move_tree(const fs::path& source, const fs::path& target) {
  // Stops at the first failure and undoes nothing. If x has been moved and y already exists at the
  // target, x stays moved, y stays in the source, and the source folder is kept.
  std::error_code error;
  // One level is enough, because the recursion makes each parent before it goes down into the
  // child.
  if (!fs::is_directory(target, error)) {
    if (::mkdir(target.c_str(), 0777) != 0) return error_text(errno);
  }
  fs::directory_iterator it(source, error);
  if (error) return error.message();
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return error.message();
    const fs::path child = it->path();
    const fs::path child_target = target / child.filename();
    std::error_code type_error;
    if (fs::is_directory(child, type_error)) {
      if (auto failure = move_tree(child, child_target)) return failure;
      continue;
    }
    std::error_code exists_error;
    // The link itself is examined, so a dangling symbolic link counts as existing too. Without
    // this test, rename would silently replace the file at the target.
    if (fs::exists(fs::symlink_status(child_target, exists_error))) {
      return "Path \"" + child_target.string() + "\" exists";
    }
    if (auto failure = move_file(child, child_target)) return failure;
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop normally; the
  // error shows up only here.
  if (error) return error.message();
  // rmdir takes only an empty folder, so anything still inside becomes an error instead of being
  // deleted.
  if (::rmdir(source.c_str()) != 0) return error_text(errno);
  return std::nullopt;
}

// Unlike move_tree, this carries on after a failed entry and remembers the failure, so one bad
// file does not hold back the rest; the result is 1 if any move failed.
std::uint8_t move_payload_files(const std::string& folder) {
  log_debug("move_payload_dir() - Begin");
  const std::string source = folder + "/" + kPayloadFolder;
  std::error_code error;
  fs::directory_iterator it(source, error);
  // A payload folder that cannot be opened, as when the package has none, counts as nothing to
  // move.
  if (error) {
    log_debug("move_payload_dir() - Failed to read the subdir content");
    log_debug("move_payload_dir() - End");
    return 0;
  }
  bool failed = false;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path entry = it->path();
    const std::string entry_path = entry.string();
    std::error_code type_error;
    it->symlink_status(type_error);
    // An entry whose type cannot be read is skipped without counting as a failure.
    if (type_error) {
      log_debug("move_payload_dir() - The path " + entry_path + " is not a file type.");
      continue;
    }
    std::error_code dir_error;
    if (fs::is_directory(entry, dir_error)) {
      log_debug("move_payload_dir() - Moving " + entry_path);
      // A subfolder is merged into one of the same name in the working folder, where a file that
      // already exists makes the move fail.
      if (auto failure = move_tree(entry, fs::path(folder) / entry.filename())) {
        log_debug("move_payload_dir() - Move subdir from " + entry_path + " to " + folder +
                  " failed. Error code is:" + *failure);
        failed = true;
      }
      continue;
    }
    // A file at the top of the payload replaces one of the same name in the working folder, as
    // rename does.
    const std::string target = folder + "/" + last_path_component(entry_path);
    if (::rename(entry_path.c_str(), target.c_str()) != 0) {
      log_debug("move_payload_dir() - Move file from " + entry_path + " to " + target +
                " failed. Error code is:" + error_text(errno));
      failed = true;
    }
  }
  const TreeRemoval removal = remove_tree(source);
  // A payload folder that could not be removed is only logged and does not change the result.
  if (!removal.ok()) {
    log_debug("move_payload_dir() - Remove dir " + source +
              " Failed. Error code is:" + removal.message);
  }
  log_debug("move_payload_dir() - End");
  if (failed) {
    log_debug("Moving the contents of the payload directory failed.");
    return 1;
  }
  return 0;
}

// Writes the rollback list and runs the package's rollback command; its result is not used.
void run_framework_rollback(const std::string& folder, const std::vector<std::string>& files,
                            bool log_list) {
  // The rollback command is not started unless its list was written.
  if (write_rollback_list(folder, files) != 0) {
    log_debug(kListNotCreated);
    return;
  }
  if (log_list) {
    log_debug("UpdRollBack through framework: containt of lst file : " + bracket_list(files));
  }
  update_rollback_through_framework(folder);
}

}  // namespace

// Quotes and backslashes get a backslash in front, so the entries a and b"c come out as ["a",
// "b\"c"]; no entries give [].
std::string bracket_list(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (char c : entries[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += "]";
  return out;
}

std::uint8_t move_payload_dir(const std::string& extraction_path,
                              std::vector<std::string>& payload_files, bool rearrange) {
  // The listing uses a path relative to the current folder, while the moves below use
  // extraction_path, so the process must be standing in the working folder. A failed listing
  // leaves an empty list rather than a partial one.
  if (list_files_recursive(kPayloadFolder, payload_files) == -1) payload_files.clear();
  // The list is filled even when nothing is to be moved; its entries then keep their "payload/"
  // prefix.
  if (!rearrange) return 0;
  for (std::string& entry : payload_files) {
    // An entry "payload/bin/x" becomes "bin/x", the place of the file below the working folder
    // once it has been moved up.
    entry.erase(0, 8);  // "payload/"
    log_debug("vector::" + entry);
  }
  // Without a working folder the paths below would name folders at the file-system root.
  if (extraction_path.empty()) return 1;
  if (get_is_system_t7()) {
    log_debug("System is T7 Copying the contents of the payload directory.");
    // The copy leaves the payload folder in place, whereas move_payload_files removes it.
    if (copy_dir(extraction_path + "/" + kPayloadFolder, extraction_path)) {
      log_debug("Copy the contents of the payload directory failed.");
      return 1;
    }
    return 0;
  }
  return move_payload_files(extraction_path);
}

void rollback_through_framework(const std::string& extraction_path,
                                const std::vector<std::string>& payload_files) {
  const std::string& folder = extraction_path;
  if (folder.empty()) return;  // nothing of the run to roll back from
  if (path_exists(folder + "/" + kUpdateRollbackFolder)) {
    correct_dir_structure(folder, kUpdateRollbackFolder);
  }
  // On T7 a missing HVXConfig.xml, one that does not parse and a flag that is off all end without
  // a rollback. The marker file and package.xml tested further down play no part here.
  if (get_is_system_t7()) {
    if (!file_exists_in(folder, "HVXConfig.xml")) {
      log_debug(kNotRollingBackOnT7);
      return;
    }
    bool redfish_rollback = false;
    if (std::optional<HVXConfig> config = parse_hvxconfig_xml(folder)) {
      log_debug("Parsing HVXConfig.xml Success");
      redfish_rollback = config->redfish_rollback_required;
    } else {
      log_debug("Parsing HVXConfig.xml Failed with error ()");
    }
    if (!redfish_rollback) {
      log_debug(kNotRollingBackOnT7);
      return;
    }
    log_debug(
        "UpdRollBack through framework: T7 Redfish UpdRollBack is supported, framework need to "
        "do rollback.");
    run_framework_rollback(folder, payload_files, false);
    return;
  }
  // This file shows that a rollback was already tried during the update, so a second one is not
  // started.
  if (file_exists_in(folder, "rollback_attempt.txt")) {
    log_debug(
        "UpdRollBack through framework: UpdRollBack done by IE module, framework need not "
        "rollback.");
    return;
  }
  if (!file_exists_in(folder, "package.xml")) {
    log_debug("UpdRollBack through Framework:  Package.xml is absent.");
    return;
  }
  const PackageXmlReadResult package =
      read_package_xml(folder + "/package.xml", apply_sebrand_details);
  if (!package.ok()) {
    log_debug("UpdRollBack through Framework: isRollbackSupported(): XML parsing error.");
    return;
  }
  const std::string& category = package.elements.lu_category;
  // The framework rolls back only these two categories, compared letter for letter; any other
  // value, an empty one included, ends here.
  if (category != "Network" && category != "Fibre Channel") {
    log_debug(
        "UpdRollBack through Framework:  Module is NOT-NIC, hence framework not attempting "
        "rollback.");
    return;
  }
  // The last condition: the package itself must declare that it supports rollback.
  if (!package.elements.fmp_wrapper.update_rollback) {
    log_debug(
        "UpdRollBack through Framework:  Rollback is not supported, hence not needed by "
        "framework.");
    return;
  }
  log_debug(
      "UpdRollBack through framework: Module is NIC and rollback supported but not attempted by "
      "IE.");
  run_framework_rollback(folder, payload_files, true);
}

// Fills the list in the state itself, so a later rollback with the same state finds the names as
// the move left them.
std::uint8_t move_payload_dir(PackageState& state, bool rearrange) {
  return move_payload_dir(state.extraction_path, state.payload_files, rearrange);
}

void rollback_through_framework(const PackageState& state) {
  rollback_through_framework(state.extraction_path, state.payload_files);
}

}  // namespace tarnwick
