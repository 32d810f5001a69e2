#include "tarnwick/controller/run_cleanup.h"

#include <sys/stat.h>

#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/remove_tree.h"
#include "kq_logger/logger.h"

namespace tarnwick {

void delete_tmp_folder(const std::string& path) {
  log_debug("delete_tmp_folder() - Begin");
  const TreeRemoval removal = remove_tree(path);  // never follows symbolic links
  if (removal.ok()) {
    log_debug("delete_tmp_folder() - Deleting the temp path is successful");
  } else {
    log_debug("delete_tmp_folder() - Failed to delete temp folder. Error type is: code " +
              std::to_string(removal.error) + " (" + removal.message + ")");
  }
  log_debug("delete_tmp_folder() - End");
}

const std::vector<std::string>& udev_rule_folders() {
  static const std::vector<std::string> folders{"/etc/udev/rules.d", "/lib/udev/rules.d",
                                                "/run/udev/rules.d"};
  return folders;
}

std::vector<std::string> find_leftovers(const std::string& working_folder,
                                        const std::vector<std::string>& rule_names,
                                        const std::vector<std::string>& rule_folders) {
  const auto present = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  std::vector<std::string> left;
  if (!working_folder.empty() && present(working_folder)) left.push_back(working_folder);
  for (const std::string& folder : rule_folders) {
    for (const std::string& name : rule_names) {
      const std::string path = join_path(folder, name);
      if (present(path)) left.push_back(path);
    }
  }
  return left;
}

void log_leftovers(const std::string& working_folder, const std::vector<std::string>& rule_names) {
  for (const std::string& path : find_leftovers(working_folder, rule_names, udev_rule_folders())) {
    log_to_targets("Left on the host after the run: " + path, kToPackageSupportMarkedDebug);
  }
}

}  // namespace tarnwick
