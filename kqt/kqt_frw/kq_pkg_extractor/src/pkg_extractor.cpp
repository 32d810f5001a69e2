/*
 * Unpacks the zip payload of the open package file into a folder, and offers the steps that work
 * on the unpacked tree: lifting a subfolder's entries one level up, adding execute permission,
 * creating and removing marker files. `extract` wraps `extract_payload`, reducing its detailed
 * result to a 0 or 1 byte and logging the cause. Package access goes through the guard from
 * `lock_file_manager`, whose descriptor is handed to `ZipArchive`. The follow-up steps are not
 * chained here, so their order is up to the caller.
 */
#include "kq_pkg_extractor/pkg_extractor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kq_common_utility/child_process.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_logger/logger.h"
#include "sha256.h"

namespace tarnwick {
namespace {

// Returns just the `started` field of what `run_child` reports, so a caller learns nothing more
// about how the program ended.
class ChildCommandRunner final : public CommandRunner {
 public:
  bool run(const std::string& program, const std::vector<std::string>& args) override {
    ChildRequest request;
    // By convention argv[0] is the program itself; the arguments follow it.
    request.argv.push_back(program);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    return run_child(request).started;
  }
};

// Sets the file-creation mask for one scope and restores the previous one
// however the scope is left.
class ScopedUmask {
 public:
  // The mask belongs to the whole process, so files that other threads create during this scope
  // are affected too.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  // A copy would restore the old mask a second time, possibly after someone else had changed it.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Moves `source` to `target`. A folder whose target already is a folder is
// merged into it (same-named files replaced) and then removed.
bool move_entry(const std::string& source, const std::string& target, std::string& error) {
  // Enough for files, and for folders whose target is missing or empty. It works only within one
  // file system; across two it fails with EXDEV and ends in the error return below.
  if (::rename(source.c_str(), target.c_str()) == 0) return true;
  // Saved at once, because the folder checks below may overwrite errno.
  int err = errno;
  // POSIX allows either code for a target folder that is not empty.
  if ((err == ENOTEMPTY || err == EEXIST) && is_real_directory(source) &&
      is_real_directory(target)) {
    DIR* dir = ::opendir(source.c_str());
    if (!dir) {
      error = error_text(errno);
      return false;
    }
    bool ok = true;
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      // One failed entry does not stop the others, so a failed merge can leave entries on both
      // sides, and `error` keeps the last failure.
      if (!move_entry(source + "/" + name, target + "/" + name, error)) ok = false;
    }
    ::closedir(dir);
    if (!ok) return false;
    // Succeeds only on an empty folder, which is why it runs after all entries have moved. Merging
    // {a, b} into {b, c} leaves {a, b, c} with the source's b.
    if (::rmdir(source.c_str()) != 0) {
      error = error_text(errno);
      return false;
    }
    return true;
  }
  error = error_text(err);
  return false;
}

// Hashes from the descriptor's current position to end of file, in pieces, so memory use does not
// grow with the file.
bool digest_stream(int fd, Sha256& sha, std::string& error) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any byte was read, so repeating the call loses nothing.
      if (errno == EINTR) continue;
      error = error_text(errno);
      return false;
    }
    if (n == 0) return true;
    sha.update(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

const char* extract_result_name(ExtractResult result) {
  switch (result) {
    case ExtractResult::Success:
      return "Success";
    case ExtractResult::EexcPathFailed:
      return "EexcPathFailed";
    case ExtractResult::FailToOpenFile:
      return "FailToOpenFile";
    case ExtractResult::FailToOpenArchive:
      return "FailToOpenArchive";
    case ExtractResult::NotADirectory:
      return "NotADirectory";
    case ExtractResult::FailToExtract:
      return "FailToExtract";
    case ExtractResult::FileNotFOund:
      return "FileNotFOund";
  }
  // Reached only by a value outside the enumerators; leaving out a default label lets compilers
  // warn when a new one is not handled.
  return "Unknown";
}

// One shared instance, built on first use; callers borrow it and must not delete it.
CommandRunner& system_command_runner() {
  static ChildCommandRunner runner;
  return runner;
}

// The archive is built on the guard's descriptor, so that must stay open while members are read.
std::unique_ptr<ZipArchive> open_payload_archive(const FileManagerGuard& handle,
                                                 std::string& error) {
  if (!handle.has_package_file()) {
    error = "no package file is open";
    return nullptr;
  }
  return ZipArchive::open(handle.package_file(), error);
}

// With an empty path the text closes up to "The package file is damaged: ...", without a double
// space.
std::string package_damaged_text(const std::string& path, const std::string& error) {
  return "The package file " + (path.empty() ? std::string() : path + " ") + "is damaged: " + error;
}

// The guard is held until return, so it covers the whole extraction. `why` may be null and is
// written only on failure.
ExtractResult extract_payload(const std::string& destination, std::string* why) {
  FileManagerGuard handle = lock_file_manager();
  std::string ignored;
  // Binding to a scratch string lets the code below set the cause without null checks.
  std::string& cause = why != nullptr ? *why : ignored;
  if (!handle.has_package_file()) {
    log_debug("Failed to get current exe path");
    cause = "the package file is not open";
    return ExtractResult::EexcPathFailed;
  }
  ExtractResult result = ExtractResult::Success;
  std::string error;
  auto archive = ZipArchive::open(handle.package_file(), error);
  if (!archive) {
    log_debug("Failed to open " + handle.package_path() + " : err " + error);
    cause = error;
    result = ExtractResult::FailToOpenArchive;
  } else {
    struct stat st {};
    UniqueFd dest;
    // stat follows symbolic links, so a link to a folder is accepted as the destination.
    if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      dest.reset(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Also reached when the folder exists but cannot be opened, for instance for lack of
    // permission.
    if (!dest.valid()) {
      log_debug(" error : It is not a directory : " + destination + "\n");
      cause = "it is not a folder";
      result = ExtractResult::NotADirectory;
    } else {
      ZipExtractOutcome outcome;
      {
        // New folders start as 0777 & ~077 = 0700 and files as 0666 & ~077 = 0600. Recorded
        // permission bits are applied later with fchmod, which ignores the mask, so a member
        // recorded as 0755 still ends as 0755. The inner block restores the mask right after
        // unpacking.
        ScopedUmask mask(077);
        // A signal ends the run: the rest of the payload is not worth unpacking.
        outcome = archive->extract_all(dest.get(), run_interrupted);
      }
      // An interrupted run ends here too. Members unpacked before the failure stay in the
      // destination.
      if (!outcome.ok) {
        log_debug("Failed " + outcome.error);
        cause = outcome.error;
        result = ExtractResult::FailToExtract;
      } else {
        log_debug("file extracted successfully at " + destination);
      }
    }
  }
  log_debug(std::string("extracted! ") + extract_result_name(result));
  return result;
}

// Returns 0 on success and 1 for every kind of failure.
std::uint8_t extract(const std::string& destination) {
  log_debug("extract() - Begin");
  std::uint8_t rc = 0;
  std::string why;
  if (extract_payload(destination, &why) == ExtractResult::Success) {
    log_debug("extract() - RUK Extracted Successfully");
    log_support("Extraction success.", true);
  } else {
    log_debug("extract() - Failed to extract the RUK");
    log_support("Failed to extract the RUK", true);
    // A write that failed (a full file system, a file-size limit) is the host's, not the package's:
    // the administrator reads which.
    log_to_targets("The package could not be extracted to " + destination + ": " + why,
                   kToPackageSupportMarked);
    rc = 1;
  }
  log_debug("extract() - End");
  return rc;
}

// Moves work/sub/bin to work/bin, for example, leaving the emptied subfolder in place. Failures
// are only logged.
void correct_dir_structure(const std::string& working_folder, const std::string& sub_folder) {
  log_debug("correct_dir_structure() - Begin");
  const std::string sub_path = working_folder + "/" + sub_folder;
  log_debug("correct_dir_structure() - Inside the subdir: " + sub_path);
  DIR* dir = ::opendir(sub_path.c_str());
  if (!dir) {
    log_debug("correct_dir_structure() - Failed to read the subdir content");
  } else {
    log_debug("correct_dir_structure() - Extraction Path is: " + working_folder);
    const std::string destination = working_folder + "/";
    // Collect first: entries are renamed away while the folder is listed.
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir)) {
      std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    for (const auto& name : names) {
      const std::string raw_path = sub_path + "/" + name;
      // Used for log lines only; file system calls keep the raw path.
      const std::string shown = path_to_string(raw_path);
      struct stat st {};
      // lstat does not follow links, so a dangling symbolic link still counts and is moved as a
      // link.
      if (::lstat(raw_path.c_str(), &st) != 0) {
        log_debug("correct_dir_structure() - The path " + shown + " is not a file type.");
        continue;
      }
      std::string error;
      if (move_entry(raw_path, destination + name, error))
        log_debug("correct_dir_structure() - Copying of file from " + shown + " to " + destination +
                  " success");
      else
        log_debug("correct_dir_structure() - copying of file from " + shown + " to " + destination +
                  " failed. Error code is:" + error);
    }
  }
  log_debug("correct_dir_structure() - End");
}

std::uint8_t add_execute_permission(const std::string& folder) {
  return add_execute_permission(folder, system_command_runner());
}

std::uint8_t add_execute_permission(const std::string& folder, CommandRunner& runner) {
  log_debug("add_execute_permission() - Begin");
  std::uint8_t rc = 1;
  // Without a who letter, chmod's +x respects the umask: under 022 everyone gains execute, under
  // 077 only the owner.
  if (runner.run("chmod", {"-R", "+x", folder})) {
    log_debug(
        "add_execute_permission() - Successfully changed the permission of the extraction folder");
    rc = 0;
  }
  log_debug("add_execute_permission() - End");
  return rc;
}

// An existing file is emptied, and a failure to create one is silently ignored.
void create_marker_file(const std::string& folder, const std::string& name) {
  const std::string path = join_path(folder, name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

// A marker that was already missing counts as not removed and yields an error text.
MarkerRemoval remove_marker_file(const std::string& folder, const std::string& name) {
  const std::string path = join_path(folder, name);
  MarkerRemoval out;
  if (::unlink(path.c_str()) == 0) {
    out.removed = true;
  } else {
    out.error_text = "Unable to delete file " + path + ": " + error_text(errno);
  }
  return out;
}

// Purely diagnostic: logs a digest of the whole file, then one for each member that can be read.
void log_package_digests(const std::string& folder) {
  const std::string path = folder + "/temp.exe";
  if (!path_exists(path)) {
    log_debug("temp.exe does not exist");
    return;
  }
  {
    OpenFileResult file = open_file_for_reading(path);
    if (!file.ok()) {
      log_debug("Error opening file " + path + " : " + error_text(file.error));
    } else {
      Sha256 sha;
      std::string error;
      if (!digest_stream(file.file.get(), sha, error))
        log_debug("Error reading file " + path + ": " + error);
      else
        log_debug("SHA-256 hash of " + path + ": " + sha.hex_digest());
    }
  }
  // Opened afresh, so the member listing is still tried when the first pass failed.
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) {
    log_debug("Error opening file " + path + " : " + error_text(file.error));
    return;
  }
  std::string error;
  auto archive = ZipArchive::open(file.file.get(), error);
  if (!archive) {
    log_debug("Error opening file " + path + " : " + error);
    return;
  }
  log_debug("Extracting contents of " + path + ":");
  std::vector<char> buf(64 * 1024);
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const std::string& member = archive->entry(i).name;
    // An encrypted member or an unsupported method fails here; only that member is skipped.
    auto reader = archive->open_member(i, error);
    if (!reader) {
      log_debug("Error accessing file in  " + path + " : " + error);
      continue;
    }
    // A new hash for each member, since `hex_digest` ends the computation.
    Sha256 sha;
    bool ok = true;
    for (;;) {
      ssize_t n = reader->read(buf.data(), buf.size());
      // The reader also fails at the end of a member on a size or CRC-32 mismatch, so a digest is
      // logged only for content that passed both checks.
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      sha.update(buf.data(), static_cast<std::size_t>(n));
    }
    if (!ok)
      log_debug("Error reading file from " + member + ": " + reader->error());
    else
      log_debug("- " + member + ": " + sha.hex_digest());
  }
}

}  // namespace tarnwick
