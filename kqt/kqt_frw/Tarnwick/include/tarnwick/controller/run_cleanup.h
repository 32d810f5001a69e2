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

// The mount points of a mount table (/proc/self/mountinfo's text) below one of `roots`.
std::vector<std::string> mounts_below(const std::string& mountinfo,
                                      const std::vector<std::string>& roots);

// The mounts in `after` that were not in `before`, each followed by the folder it lies in right
// below its root (an engine that was killed leaves the mount and the folder it made for it).
std::vector<std::string> left_mounts(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after,
                                     const std::vector<std::string>& roots);

// The private folders the run's native parts make right below one of `roots` (the storage
// client's "grael-*", the permission collector's "SECUPD.*", "vorn.*" and "secupd-rules.*"), found
// by name: an engine that was killed leaves its own behind.
std::vector<std::string> private_folders_below(const std::vector<std::string>& roots);

// The paths of `after` that were not in `before`.
std::vector<std::string> left_since(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after);

// Notes the mounts and the private folders below the temporary roots (/tmp, /opt/vorn) as the run
// begins: only those made afterwards are the run's.
void record_host_mounts();

// Logs find_leftovers, the mounts the run made below the temporary roots with their folders
// (left_mounts since record_host_mounts) and the private folders made since then (left_since), to
// the package, support and debug logs, one line each: "Left on the host after the run: " and the
// path.
void log_leftovers(const std::string& working_folder, const std::vector<std::string>& rule_names);

}  // namespace tarnwick
