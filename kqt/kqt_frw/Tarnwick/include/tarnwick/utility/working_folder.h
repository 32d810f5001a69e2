// The run's working folder: a fresh UUID-named folder under /tmp, or under /opt/vorn when /tmp
// cannot execute programs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kq_common_utility/result_codes.h"

namespace tarnwick {

// What choosing and naming the working folder asks of the operating system; tests replace it.
class WorkingFolderPlatform {
 public:
  virtual ~WorkingFolderPlatform() = default;
  // The whole mount table (/proc/mounts); false when it cannot be opened.
  virtual bool read_mount_table(std::string& content) = 0;
  // The two temporary roots.
  virtual std::string tmp_root() = 0;
  virtual std::string fallback_root() = 0;
  // A random version-4 UUID in its 36-character lower-case form.
  virtual std::string new_uuid() = 0;
  // Whether the mount in effect at `path` refuses to run programs, by its own flags (statvfs);
  // nullopt when they cannot be read.
  virtual std::optional<bool> mounted_noexec(const std::string& path);
};

std::shared_ptr<WorkingFolderPlatform> default_working_folder_platform();

// Replaces the platform used by the functions below (the running program's by default).
void install_working_folder_platform(std::shared_ptr<WorkingFolderPlatform> platform);

// The mount options of the last mount-table line whose mount point is exactly `mount_point` (a
// later mount on the same point covers the earlier ones); false when there is none. Lines that are
// not valid UTF-8 are skipped.
bool find_mount_options(const std::string& mount_table, const std::string& mount_point,
                        std::vector<std::string>& options);

// "/tmp", or "/opt/vorn" when /tmp is mounted noexec, has no execute bit or cannot be examined.
// The mount in effect decides: its flags, else the last mount-table line for /tmp.
std::string get_temporary_folder_path();

// The mark a run writes into the working folder it made, so that a later run can tell the folder
// is the package's own when this one was killed before it could remove it.
inline constexpr const char* kWorkingFolderMark = ".tarnwick-working-folder";

// Removes the working folders that earlier runs left under the two temporary roots (the caller
// holds the single-instance lock, so none of them belongs to a run still going). A folder goes
// only when everything shows it is the package's own: a real folder (never a link) named like a
// working folder (a lower-case UUID), owned by this process's user and writable by nobody else,
// holding the mark as a regular file of the same owner; it goes with remove_tree, which follows
// no link. Each removal and each failure is logged; returns the folders removed.
std::vector<std::string> remove_stale_working_folders();

// Chooses the root, stores the new folder's path in `path` (also on failure), removes the working
// folders that earlier runs left, creates the folder (0700) with its mark and returns 0 or
// RC_WORKING_FOLDER_FAILED together with the path.
std::pair<ResultCode, std::string> compuate_space_and_extract(std::string& path);

// Whether `path` still names the working folder this run created (the folder held open since its
// creation), so that the end of the run removes nothing else.
bool is_run_working_folder(const std::string& path);

}  // namespace tarnwick
