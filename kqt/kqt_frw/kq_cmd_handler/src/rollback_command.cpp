/*
 * Works out where an application is installed, records which payload files a rollback needs, runs
 * the rollback program and copies folder trees. The install path comes from a template in the
 * configuration of the current directory. The rollback list and the rollback program share one
 * folder: the list must be written there before the program is run if the program is to read it.
 * Failures are logged in most branches and reported through return values, whose meaning differs:
 * copy_dir returns true for failure, while the numeric results use 0 for success.
 */
#include "kq_cmd_handler/rollback_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "kq_action_invoker/exec_command.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_logger/logger.h"

namespace tarnwick {

namespace fs = std::filesystem;

InstallPathResult form_application_install_path(const std::string& package_type,
                                                const std::string& install_path_value) {
  log_debug("form_application_install_path - begin ().");
  InstallPathResult failure;  // flag 1, empty text
  if (package_type != "APAC") {
    log_debug("Install Path option is supported only in application RUK.");
    return failure;
  }
  // Reads from the current directory, so the caller must have changed into the package folder
  // first.
  std::optional<HVXConfig> config = parse_hvxconfig_xml(".");
  if (!config) {
    log_debug("Parsing HVXConfig.xml failed!!! ()");
    return failure;
  }
  log_debug("Parsing HVXConfig.xml Success");
  if (config->install_path.name != "InstallPath") {
    log_debug("InstallPath tag is not found in HVXConfig.xml!!!");
    return failure;
  }
  const std::string& tmpl = config->install_path.command_line.value;
  const std::size_t first = tmpl.find('$');
  // A template that starts with the marker is refused like one without it: some text must come
  // before the first "$".
  if (first == std::string::npos || first == 0) {
    log_debug("Installpath not able to find $PATH!!!");
    return failure;
  }
  // With "/opt/app/$PATH$/bin" and "/data", the first "$" is at 9 and the second at 14. The result
  // is "/opt/app/" + "/data" + "/bin", that is "/opt/app//data/bin"; double slashes are not
  // merged.
  std::string result = tmpl.substr(0, first) + install_path_value;
  const std::size_t second = tmpl.find('$', first + 1);
  // The name between the signs is not compared with anything, but it must not be empty: "$$" puts
  // the second sign at first + 1 and fails.
  if (second == std::string::npos || second == first + 1) {
    log_debug("Installpath not able to find PATH$!!!");
    return failure;
  }
  result += tmpl.substr(second + 1);
  log_debug("Appln Installpath : [" + result + "]");
  return InstallPathResult{0, result};
}

std::uint8_t write_rollback_list(const std::string& folder, std::vector<std::string> entries) {
  // Returns before the file is opened, so a list from an earlier call is left untouched.
  if (entries.empty()) return 1;
  const std::string path = join_path(folder, kRollbackListName);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) {
    log_debug(std::string("Error creating file ") + kRollbackListName);
    return 1;
  }
  // A list with a missing line would make the rollback command restore only part of the
  // payload, so every failed write makes the whole list count as not written.
  bool complete = true;
  // Notes the failure but does not stop, so later entries are still attempted. `complete` never
  // goes back to true.
  auto write_part = [&](std::string_view part) {
    if (!write_fully(file.get(), part)) {
      complete = false;
      log_debug(std::string("Error writing to ") + kRollbackListName +
                " file: " + error_text(errno));
    }
  };
  for (const std::string& entry : entries) {
    write_part("./" + entry);
    write_part("\n");
  }
  // Some write errors only show up at close, so its result counts too. release() gives up
  // ownership first, otherwise the descriptor would be closed a second time when `file` is
  // destroyed.
  if (::close(file.release()) != 0) {
    complete = false;
    log_debug(std::string("Error writing to ") + kRollbackListName + " file: " + error_text(errno));
  }
  return complete ? 0 : 1;
}

std::uint8_t update_rollback_through_framework(const std::string& folder) {
  const ExecCommandResult result = exec_command(kRollbackCommand, folder, kRollbackTimeoutSeconds);
  // Only a finished command has a wait status worth decoding, so this test must come before the
  // one on exit_status.
  if (result.status != kExecFinished) {
    log_debug("UpdRollBack through framework: Command Failed. Return Code:  " +
              std::to_string(result.status));
    return 12;
  }
  // A command ended by a signal did not finish its rollback: it fails like a non-zero exit.
  if (!WIFEXITED(result.exit_status) || WEXITSTATUS(result.exit_status) != 0) {
    log_debug("UpdRollBack through framework: Command Failed with exit Code:  " +
              std::to_string(12));
    return 12;
  }
  log_debug("UpdRollBack through framework: Sucessful with exit code: " + std::to_string(0));
  return 0;
}

bool copy_dir(const std::string& source, const std::string& target) {
  std::error_code error;
  if (!fs::is_directory(source, error)) return false;
  if (!fs::exists(target, error)) {
    // mkdir makes a single level, so a missing parent ends here as a failure. An existing target
    // is kept and merged into.
    if (::mkdir(target.c_str(), 0777) != 0) return true;
  }
  fs::directory_iterator it(source, error);
  if (error) return true;
  // A failed increment turns the iterator into the end iterator, which ends the loop as if all
  // entries were done. The check of `error` after the loop is what tells the two cases apart.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *it;
    const std::string entry_path = entry.path().string();
    const std::string target_path = join_path(target, entry.path().filename().string());
    std::error_code type_error;
    // Looks at the entry itself and not at what a link points to, so a dangling link passes here
    // and fails later in copy_file.
    entry.symlink_status(type_error);
    if (type_error) {
      log_debug("copy_dir - file format issue");
      return true;
    }
    std::error_code dir_error;
    // Follows links, so a link to a folder is copied as a real folder with its contents.
    if (fs::is_directory(entry.path(), dir_error)) {
      // A failure deep in the tree passes up through every level and ends the whole copy.
      if (copy_dir(entry_path, target_path)) return true;
      continue;
    }
    std::error_code copy_error;
    fs::copy_file(entry.path(), target_path, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
      log_debug("copy_dir() - Copy file from " + entry_path + " to " + target_path + " failed.");
      return true;
    }
  }
  if (error) {
    log_debug("copy_dir - failed");
    return true;
  }
  return false;
}

}  // namespace tarnwick
