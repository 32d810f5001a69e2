// Removal of the working folder at the end of a run, and what the run leaves on the host.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// Removes the folder with everything below it; symbolic links inside are removed, not followed.
// Failures are logged and what could not be removed stays.
void delete_tmp_folder(const std::string& path);

// The udev rule folders the storage client installs its rule files into.
const std::vector<std::string>& udev_rule_folders();

// What a run leaves on the host after its clean-up, one path each: the working folder when it is
// still there (empty: none to look for), and each of the rule files named (the payload's "*.rules")
// still installed in one of the rule folders. Nothing is followed through a link.
std::vector<std::string> find_leftovers(const std::string& working_folder,
                                        const std::vector<std::string>& rule_names,
                                        const std::vector<std::string>& rule_folders);

// Logs find_leftovers to the package, support and debug logs, one line each: "Left on the host
// after the run: " and the path.
void log_leftovers(const std::string& working_folder, const std::vector<std::string>& rule_names);

}  // namespace tarnwick
