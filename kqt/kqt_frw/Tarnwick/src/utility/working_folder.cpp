#include "tarnwick/utility/working_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <sstream>

#include <uuid/uuid.h>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/remove_tree.h"
#include "kq_common_utility/replaceable.h"
#include "kq_common_utility/text_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {

namespace {

class SystemWorkingFolderPlatform : public WorkingFolderPlatform {
 public:
  bool read_mount_table(std::string& content) override {
    OpenFileResult file = open_file_for_reading("/proc/mounts");
    if (!file.ok()) return false;
    content.clear();
    // What was read before a failed read still names mount points.
    return read_to_end(file.file.get(), content) == 0 || !content.empty();
  }
  std::string tmp_root() override { return "/tmp"; }
  std::string fallback_root() override { return "/opt/vorn"; }
  std::string new_uuid() override {
    uuid_t id;
    uuid_generate_random(id);  // getrandom-backed version-4 UUID
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
  }
};

Replaceable<WorkingFolderPlatform>& replaceable_platform() {
  static auto* platform = new Replaceable<WorkingFolderPlatform>(default_working_folder_platform);
  return *platform;
}

std::shared_ptr<WorkingFolderPlatform> platform() { return replaceable_platform().get(); }

std::vector<std::string> split_whitespace(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// A working folder's name: a UUID in its 36-character lower-case form.
bool is_working_folder_name(const std::string& name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The entry `name` of the open folder `root` is a working folder of this package that no run
// holds any more (see remove_stale_working_folders).
bool is_stale_working_folder(int root, const std::string& name) {
  if (!is_working_folder_name(name)) return false;
  const UniqueFd folder(
      ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder.valid() || ::fstat(folder.get(), &st) != 0) return false;
  // Nobody else can have put anything there (the run itself adds execute bits for all).
  if (st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return false;
  struct stat mark {};
  return ::fstatat(folder.get(), kWorkingFolderMark, &mark, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(mark.st_mode) && mark.st_uid == ::geteuid();
}

std::vector<std::string> stale_working_folders(const std::string& root) {
  std::vector<std::string> found;
  const UniqueDir listing(root);
  if (!listing.valid()) return found;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (is_stale_working_folder(::dirfd(listing.get()), entry->d_name)) {
      found.emplace_back(entry->d_name);
    }
  }
  return found;
}

// Written as the folder's owner, in a folder only that owner can write to.
void write_mark(int folder) {
  const UniqueFd mark(::openat(folder, kWorkingFolderMark,
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!mark.valid())
    log_debug("create_temporary_folder() - Failed to mark the folder: " + error_text(errno));
}

// The working folder this run created, held open from its creation to the end of the run.
struct HeldFolder {
  std::mutex mutex;
  UniqueFd folder;
};

HeldFolder& held_folder() {
  static auto* held = new HeldFolder();
  return *held;
}

// The root a new working folder is made in: /tmp as the host keeps it (sticky, so nobody else
// can move the run's folder there); the fallback root only when it is root's own, since whoever
// can change it could swap the run's folder for one of theirs.
OpenFileResult open_working_root(const std::string& root) {
  if (root == platform()->fallback_root()) return open_own_folder(root, "", 0700);
  OpenFileResult result;
  result.file.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!result.ok()) result.error = errno;
  return result;
}

// Creates the folder `name` (0700) in `root` and holds it; "" or the reason of the failure.
std::string create_working_folder(const std::string& root, const std::string& name) {
  const OpenFileResult parent = open_working_root(root);
  if (!parent.ok()) return folder_refusal(root, parent.error);
  // A fresh name, created here and nowhere else: an entry already there is not ours.
  if (::mkdirat(parent.file.get(), name.c_str(), 0700) != 0) return error_text(errno);
  UniqueFd folder(
      ::openat(parent.file.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return error_text(errno);
  write_mark(folder.get());
  std::lock_guard<std::mutex> lock(held_folder().mutex);
  held_folder().folder = std::move(folder);
  return "";
}

}  // namespace

std::optional<bool> WorkingFolderPlatform::mounted_noexec(const std::string& path) {
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  return (fs.f_flag & ST_NOEXEC) != 0;
}

std::shared_ptr<WorkingFolderPlatform> default_working_folder_platform() {
  return std::make_shared<SystemWorkingFolderPlatform>();
}

void install_working_folder_platform(std::shared_ptr<WorkingFolderPlatform> replacement) {
  replaceable_platform().install(std::move(replacement));
}

bool find_mount_options(const std::string& mount_table, const std::string& mount_point,
                        std::vector<std::string>& options) {
  bool found = false;
  std::size_t start = 0;
  while (start < mount_table.size()) {
    auto end = mount_table.find('\n', start);
    if (end == std::string::npos) end = mount_table.size();
    std::string line = mount_table.substr(start, end - start);
    start = end + 1;
    if (!is_valid_utf8(line)) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(mount_point) == std::string::npos) continue;
    const auto fields = split_whitespace(line);
    if (fields.size() < 4 || fields[1] != mount_point) continue;
    // Read on: a bind mount stacked on the same point later (a hardened /tmp) is the one in effect.
    options = split(fields[3], ',');
    found = true;
  }
  return found;
}

std::string get_temporary_folder_path() {
  const auto p = platform();
  const std::string tmp = p->tmp_root();
  log_debug("get_temporary_folder_path() - Begin");

  // An unreadable mount table counts as "not mounted noexec"; the execute-bit test below still
  // guards against a /tmp that cannot run programs.
  bool noexec = false;
  std::string table;
  std::vector<std::string> options;
  const bool listed = p->read_mount_table(table) && find_mount_options(table, tmp, options);
  for (const auto& option : options) {
    if (option == "noexec") noexec = true;
  }
  // The mount's own flags are what the kernel enforces, also where /tmp is no mount point of its
  // own and the file system above it is mounted noexec.
  if (const std::optional<bool> flagged = p->mounted_noexec(tmp)) noexec = *flagged;
  if (noexec && listed) {
    std::string text = "[";
    for (std::size_t k = 0; k < options.size(); ++k) {
      if (k) text += ", ";
      text += "\"" + options[k] + "\"";
    }
    text += "]";
    log_debug("get_temporary_folder_path() - /tmp folder is a mount point: " + text);
  } else if (noexec) {
    log_debug("get_temporary_folder_path() - /tmp is on a file system mounted noexec");
  }

  struct stat st {};
  std::string root;
  if (::stat(tmp.c_str(), &st) == 0 && (st.st_mode & 0111) != 0 && !noexec) {
    root = tmp;
  } else {
    root = p->fallback_root();
  }
  log_debug("get_temporary_folder_path() - Tempory folder for extraction is: " + root);
  log_debug("get_temporary_folder_path() - End");
  return root;
}

std::vector<std::string> remove_stale_working_folders() {
  const auto p = platform();
  std::vector<std::string> removed;
  for (const std::string& root : {p->tmp_root(), p->fallback_root()}) {
    for (const std::string& name : stale_working_folders(root)) {
      const std::string path = join_path(root, name);
      const TreeRemoval removal = remove_tree(path);
      if (removal.ok()) {
        log_to_targets("Removed the working folder that an earlier run left: " + path,
                       kToPackageSupportMarkedDebug);
        removed.push_back(path);
      } else {
        log_to_targets(
            "Could not remove the working folder that an earlier run left: " + removal.message,
            kToPackageSupportMarkedDebug);
      }
    }
  }
  return removed;
}

std::pair<ResultCode, std::string> compuate_space_and_extract(std::string& path) {
  log_debug("compuate_space_and_extract() - Begin");
  const std::string root = get_temporary_folder_path();
  path = join_path(root, platform()->new_uuid());
  remove_stale_working_folders();

  log_debug("create_temporary_folder() - Begin");
  ResultCode result = RC_SUCCESS;
  const std::string failure = create_working_folder(root, last_path_component(path));
  if (failure.empty()) {
    log_debug("create_temporary_folder() - Directory successfully created");
    log_debug("create_temporary_folder() - End");
    log_support("Unique Temporary Folder Path << " + path + " >> is Created", true);
  } else {
    const std::string text = "The working folder " + path + " cannot be created: " + failure;
    std::cout << text << std::endl;
    log_to_targets(text, kToPackageSupportMarkedDebug);
    log_debug("create_temporary_folder() - Directory creation failed");
    log_debug("create_temporary_folder() - End");
    result = RC_WORKING_FOLDER_FAILED;
  }
  log_debug("compuate_space_and_extract() - End");
  return {result, path};
}

bool is_run_working_folder(const std::string& path) {
  std::lock_guard<std::mutex> lock(held_folder().mutex);
  struct stat held {};
  struct stat found {};
  return held_folder().folder.valid() && ::fstat(held_folder().folder.get(), &held) == 0 &&
         ::lstat(path.c_str(), &found) == 0 && S_ISDIR(found.st_mode) &&
         found.st_dev == held.st_dev && found.st_ino == held.st_ino;
}

}  // namespace tarnwick
