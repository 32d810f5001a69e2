// The application install path, the rollback list file and the package's own rollback command,
// and a plain folder-tree copy used when the payload must stay where it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* kRollbackListName = "UpdRollBack.lst";
inline constexpr const char* kRollbackCommand = "UpdRollBack";
// The rollback command may restore large images; it gets 16 h 40 min.
inline constexpr std::uint64_t kRollbackTimeoutSeconds = 60000;

struct InstallPathResult {
  std::uint8_t failed = 1;  // 0 success, 1 failure
  std::string path;         // empty on failure
};

// Builds the application install path from the "InstallPath" feature of the current directory's
// HVXConfig.xml: the text between its two "$" is replaced by `install_path_value`. Only packages
// of type "APAC" have one.
InstallPathResult form_application_install_path(const std::string& package_type,
                                                const std::string& install_path_value);

// Writes `folder`/UpdRollBack.lst, one "./<entry>" line per entry. Returns 0 when every line was
// written, 1 for an empty list, a file that could not be created, or any failed write (the lines
// that could be written stay in the file).
std::uint8_t write_rollback_list(const std::string& folder, std::vector<std::string> entries);

// Runs the package's ./UpdRollBack in `folder`. 0 when it exited with 0; 12 when it could not be
// started, timed out, exited non-zero or was ended by a signal.
std::uint8_t update_rollback_through_framework(const std::string& folder);

// Copies the tree below `source` into `target` (created when missing; its parents are not).
// Returns true on failure, false on success and when `source` is not a folder. Stops at the first
// failure; what was copied stays.
bool copy_dir(const std::string& source, const std::string& target);

}  // namespace tarnwick
