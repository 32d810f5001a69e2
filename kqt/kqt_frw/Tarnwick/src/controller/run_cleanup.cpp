/*
 * Deletes a run's temporary folder and reports what the run left on the host. record_host_mounts
 * must be called before the run makes anything, because log_leftovers compares the mounts and
 * private folders found at the end with those it stored in function-local statics. Whatever was
 * there at the start is not blamed on the run. The report only logs paths; it unmounts and deletes
 * nothing.
 */
#include "tarnwick/controller/run_cleanup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/remove_tree.h"
#include "kq_logger/logger.h"

namespace tarnwick {

// A failure is only logged and the caller is not told. A folder that stays behind is found again
// by find_leftovers when log_leftovers runs after this.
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
  // lstat looks at the entry itself, so a dangling symbolic link still counts as left behind.
  const auto present = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  };
  std::vector<std::string> left;
  // An empty path means that there is no working folder to look for; the rule files are searched
  // for all the same.
  if (!working_folder.empty() && present(working_folder)) left.push_back(working_folder);
  for (const std::string& folder : rule_folders) {
    for (const std::string& name : rule_names) {
      const std::string path = join_path(folder, name);
      if (present(path)) left.push_back(path);
    }
  }
  return left;
}

namespace {

// The mounts below the temporary roots when the run began: they are not the run's.
std::vector<std::string>& mounts_at_start() {
  // Empty until record_host_mounts fills it; without that call, each mount below the temporary
  // roots would be reported as left by the run.
  static std::vector<std::string> mounts;
  return mounts;
}

// The private folders below the temporary roots when the run began: they are not the run's.
std::vector<std::string>& private_folders_at_start() {
  static std::vector<std::string> folders;
  return folders;
}

const std::vector<std::string>& temporary_roots() {
  static const std::vector<std::string> roots{"/tmp", "/opt/vorn"};
  return roots;
}

// Read afresh on each call, so the start and the end of a run see different tables. A table that
// cannot be opened gives an empty text and so no mounts.
std::string read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mount table's octal escapes (a blank is "\040") put back.
std::string unescape_mount_point(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The length test makes sure that three characters follow the backslash. In "/tmp/my\040disk"
    // the digits 040 are octal for 32, a blank, and the index then skips past them to the "d".
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::isdigit(static_cast<unsigned char>(field[i + 1])) != 0) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

// Takes the mount point from the fifth field of each line; a line with fewer fields is passed
// over.
std::vector<std::string> mounts_below(const std::string& mountinfo,
                                      const std::vector<std::string>& roots) {
  std::vector<std::string> mounts;
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    // The escapes are put back only after the line is split, or a blank in a mount point would
    // break it into two fields.
    point = unescape_mount_point(point);
    for (const std::string& top : roots) {
      // The slash keeps "/tmpfiles" from matching the root "/tmp", and the length test leaves out
      // the root itself.
      if (point.size() > top.size() + 1 && point.starts_with(top + "/")) mounts.push_back(point);
    }
  }
  return mounts;
}

std::vector<std::string> left_mounts(const std::vector<std::string>& before,
                                     const std::vector<std::string>& after,
                                     const std::vector<std::string>& roots) {
  std::vector<std::string> left;
  // One path can come up several times, as when two new mounts share a folder, so it is added only
  // if not yet listed.
  const auto add = [&left](const std::string& path) {
    if (std::find(left.begin(), left.end(), path) == left.end()) left.push_back(path);
  };
  for (const std::string& point : after) {
    if (std::find(before.begin(), before.end(), point) != before.end()) continue;
    add(point);
    // The folder the mount was made in, right below its temporary root, is left with it.
    for (const std::string& top : roots) {
      if (!point.starts_with(top + "/")) continue;
      // For "/tmp/ab/mnt" under "/tmp" the search starts at index 5 and finds the slash at 7,
      // which gives "/tmp/ab". A mount directly at "/tmp/ab" has no further slash and adds no
      // folder.
      const std::size_t end = point.find('/', top.size() + 1);
      if (end != std::string::npos) add(point.substr(0, end));
    }
  }
  return left;
}

std::vector<std::string> private_folders_below(const std::vector<std::string>& roots) {
  static const char* const kPrefixes[] = {"grael-", "SECUPD.", "vorn.", "secupd-rules."};
  std::vector<std::string> folders;
  for (const std::string& top : roots) {
    std::error_code ec;
    // With the error code given, a root that does not exist yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(top, ec)) {
      const std::string name = entry.path().filename().string();
      const bool named =
          std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                      [&name](const char* prefix) { return name.starts_with(prefix); });
      // is_directory follows links, so the separate link test is what keeps out a link to a
      // folder.
      if (named && entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Compares paths only, so a folder removed and made again under the same name is not reported.
std::vector<std::string> left_since(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after) {
  std::vector<std::string> left;
  for (const std::string& path : after) {
    if (std::find(before.begin(), before.end(), path) == before.end()) left.push_back(path);
  }
  return left;
}

void record_host_mounts() {
  mounts_at_start() = mounts_below(read_mount_table(), temporary_roots());
  private_folders_at_start() = private_folders_below(temporary_roots());
}

void log_leftovers(const std::string& working_folder, const std::vector<std::string>& rule_names) {
  std::vector<std::string> left = find_leftovers(working_folder, rule_names, udev_rule_folders());
  std::vector<std::string> made = left_mounts(
      mounts_at_start(), mounts_below(read_mount_table(), temporary_roots()), temporary_roots());
  for (const std::string& folder :
       left_since(private_folders_at_start(), private_folders_below(temporary_roots())))
    made.push_back(folder);
  // The working folder may itself be one of the new private folders, so a path that is already
  // listed is not added again.
  for (const std::string& path : made) {
    if (std::find(left.begin(), left.end(), path) == left.end()) left.push_back(path);
  }
  for (const std::string& path : left) {
    log_to_targets("Left on the host after the run: " + path, kToPackageSupportMarkedDebug);
  }
}

}  // namespace tarnwick
