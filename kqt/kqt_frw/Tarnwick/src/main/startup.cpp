#include "tarnwick/main/startup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/run_interruption.h"
#include "kq_common_utility/text_utils.h"
#include "kq_file_manager/file_manager.h"
#include "kq_logger/logger.h"
#include "kq_pkg_extractor/pkg_extractor.h"
#include "tarnwick/controller/option_dispatch.h"
#include "tarnwick/controller/run_cleanup.h"
#include "tarnwick/main/host_search_path.h"
#include "tarnwick/model/command_line.h"
#include "tarnwick/utility/working_folder.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kMb = 1048576;

// The abstract address of `name`: a zero byte and the name, no terminator (the length says where
// it ends). 0 when the name does not fit.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
  if (name.size() >= sizeof(address.sun_path)) return 0;  // zero byte + name must fit
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';  // abstract namespace: no file, gone with the process
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The effective user of process `pid` (the second field of its status's "Uid:" line).
std::optional<unsigned> effective_user(const std::string& pid) {
  const FileContent status = read_whole_file("/proc/" + pid + "/status");
  if (!status.ok()) return std::nullopt;
  std::istringstream lines(status.content);
  for (std::string line; std::getline(lines, line);) {
    unsigned real = 0;
    unsigned effective = 0;
    if (std::sscanf(line.c_str(), "Uid: %u %u", &real, &effective) == 2) return effective;
  }
  return std::nullopt;
}

// The process holding one of the sockets `inodes` (a descriptor "socket:[inode]"), root's first:
// a root holder may be a package run.
std::optional<InstanceHolder> socket_holder(const std::vector<unsigned long>& inodes) {
  std::vector<std::string> links;
  for (const unsigned long inode : inodes)
    links.push_back("socket:[" + std::to_string(inode) + "]");
  std::optional<InstanceHolder> found;
  UniqueDir proc("/proc");
  while (const dirent* entry = proc.valid() ? ::readdir(proc.get()) : nullptr) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    UniqueDir fds("/proc/" + pid + "/fd");
    bool holds = false;
    while (const dirent* fd = !holds && fds.valid() ? ::readdir(fds.get()) : nullptr) {
      const std::string target = read_link_target("/proc/" + pid + "/fd/" + fd->d_name);
      holds = std::find(links.begin(), links.end(), target) != links.end();
    }
    const std::optional<unsigned> uid = holds ? effective_user(pid) : std::nullopt;
    if (!uid || (found && found->uid == 0)) continue;
    if (!found || *uid == 0) found = InstanceHolder{std::stol(pid), *uid, user_name(*uid)};
  }
  return found;
}

class SystemStartupPlatform : public StartupPlatform {
 public:
  bool is_root() override { return ::geteuid() == 0; }
  long process_id() override { return static_cast<long>(::getpid()); }
  std::optional<std::uint64_t> free_space_mb(const std::string& path) override {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    // f_bfree counts the blocks reserved for the superuser too, in units of f_frsize.
    return static_cast<std::uint64_t>(fs.f_frsize) * static_cast<std::uint64_t>(fs.f_bfree) / kMb;
  }
  std::string lock_file_path() override { return kLockFilePath; }
  std::string instance_name() override { return kInstanceName; }
  bool bind_instance_socket(const std::string& name) override {
    sockaddr_un address{};
    const socklen_t length = abstract_address(name, address);
    if (length == 0) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return false;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return false;
    // Listening lets a later run connect and read whose the name is; nothing is ever accepted.
    (void)::listen(fd.get(), kInstanceQueue);
    socket_ = std::move(fd);  // held until the process ends
    return true;
  }
  std::optional<InstanceHolder> instance_holder(const std::string& name) override {
    sockaddr_un address{};
    const socklen_t length = abstract_address(name, address);
    if (length == 0) return std::nullopt;
    // Non-blocking: a connection to a full queue fails at once instead of waiting for an accept
    // that never comes.
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (fd.valid() &&
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
      return InstanceHolder{static_cast<long>(peer.pid), peer.uid, user_name(peer.uid)};
    }
    // A holder that does not listen, or whose queue is full, answers no connection: the socket
    // bound to the name is found in this network namespace's list, and its holder by its
    // descriptors.
    const FileContent listing = read_whole_file("/proc/self/net/unix");
    if (!listing.ok()) return std::nullopt;
    const std::vector<unsigned long> inodes = abstract_name_inodes(listing.content, name);
    return inodes.empty() ? std::nullopt : socket_holder(inodes);
  }
  bool shares_instance_names_with(std::uint32_t pid) override {
    struct stat own {};
    struct stat other {};
    const std::string theirs = "/proc/" + std::to_string(pid) + "/ns/net";
    return ::stat("/proc/self/ns/net", &own) == 0 && ::stat(theirs.c_str(), &other) == 0 &&
           own.st_dev == other.st_dev && own.st_ino == other.st_ino;
  }

 private:
  // Connections of runs that asked whose the name is wait here until the process ends.
  static constexpr int kInstanceQueue = 16;
  UniqueFd socket_;
};

}  // namespace

StartupPlatform& system_startup_platform() {
  static SystemStartupPlatform platform;
  return platform;
}

std::vector<unsigned long> abstract_name_inodes(const std::string& listing,
                                                const std::string& name) {
  std::vector<unsigned long> inodes;
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    // Num: RefCount Protocol Flags Type St Inode Path; an abstract name's path is "@" and its
    // bytes (a zero byte among them shows as "@").
    std::istringstream fields(line);
    std::string skipped;
    unsigned long inode = 0;
    for (int i = 0; i < 6; ++i) fields >> skipped;
    if (!(fields >> inode) || fields.get() != ' ') continue;
    std::string path;
    std::getline(fields, path);
    if (path == "@" + name) inodes.push_back(inode);
  }
  return inodes;
}

namespace {

// The lock file's folder ("/var/log/vorn/updatepackage/") and its name in that folder.
std::string lock_folder_path(StartupPlatform& platform) {
  const std::string path = platform.lock_file_path();
  return path.substr(0, path.size() - last_path_component(path).size());
}

std::string lock_file_name(StartupPlatform& platform) {
  return last_path_component(platform.lock_file_path());
}

}  // namespace

OpenFileResult open_lock_folder(StartupPlatform& platform) {
  return open_own_folder(lock_folder_path(platform), kHostLogRoot, 0);
}

OpenFileResult open_lock_file(StartupPlatform& platform, int folder, int flags) {
  OpenFileResult result;
  // Relative to the checked folder, never through a link: a link planted there must not
  // redirect the truncating write of the holder's identifier.
  const int fd = ::openat(folder, lock_file_name(platform).c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    result.error = errno;
  } else {
    result.file.reset(fd);
  }
  return result;
}

std::uint32_t parse_lock_pid(const std::string& content) {
  std::string_view text = content;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

// A refused lock: its reason to the console and the debug log; the run ends with a failure.
ResultCode refuse_lock(const std::string& reason) {
  const std::string text = "The lock file cannot be used: " + reason;
  log_debug(text);
  std::cout << text << "\n";
  return RC_FAILURE;
}

// A lock file that this run may read and take over: a regular file of the process's own with
// one name. Anything else was not left by a run of the package.
bool is_plain_lock(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
}

// Whose the instance name is, as far as this run can tell.
enum class InstanceName {
  kThisRuns,           // bound by this run
  kHeldByAnotherUser,  // its holder is not root's, so no package run: the lock file decides
  kHeld,               // held by root's process or by one that cannot be asked: maybe a package run
};

InstanceName claim_instance_name(StartupPlatform& platform) {
  const std::string name = platform.instance_name();
  if (platform.bind_instance_socket(name)) return InstanceName::kThisRuns;
  const std::optional<InstanceHolder> holder = platform.instance_holder(name);
  if (!holder) {
    log_debug("The package's instance name is taken by a process that cannot be asked whose it is");
    return InstanceName::kHeld;
  }
  const std::string uid = "uid " + std::to_string(holder->uid);
  const std::string who = "The package's instance name is held by process " +
                          std::to_string(holder->pid) + " of " +
                          (holder->user.empty() ? uid : "user " + holder->user + " (" + uid + ")");
  if (holder->uid == 0) {
    log_debug(who);
    return InstanceName::kHeld;
  }
  // Every package run is root's: this holder only keeps the name from the runs.
  log_to_targets(who + ", which is no package run: the run goes on under its lock file",
                 kToPackageSupportMarkedDebug);
  return InstanceName::kHeldByAnotherUser;
}

// Whether the lock file in `folder` names a live holder that may be a package run; a refusal of
// the file itself sets `refusal`. `name` tells whether this run holds the instance name.
bool held_by_live_holder(StartupPlatform& platform, int folder, InstanceName name,
                         std::string& refusal) {
  OpenFileResult reader = open_lock_file(platform, folder, O_RDONLY | O_NONBLOCK);
  if (!reader.ok()) {
    log_debug("Error issue with open lock file : " + error_text(reader.error));
    if (reader.error == ELOOP) refusal = platform.lock_file_path() + " is a symbolic link";
    return true;
  }
  if (!is_plain_lock(reader.file.get())) {
    refusal = platform.lock_file_path() + " is not a plain file of the package's own";
    return true;
  }
  std::string content;
  // Content that cannot be read counts like an unreadable lock file.
  if (read_to_end(reader.file.get(), content) != 0) return true;
  const std::uint32_t pid = parse_lock_pid(content);
  if (!path_exists("/proc/" + std::to_string(pid))) return false;  // the holder is gone
  // A package run holds the name for its whole life: a live process of this namespace named in
  // the lock while this run holds the name is some other process (a reboot reuses numbers).
  if (name == InstanceName::kThisRuns && platform.shares_instance_names_with(pid)) {
    log_debug("The lock names process " + std::to_string(pid) +
              ", which does not hold the package's instance name: the lock is stale and is "
              "taken over");
    return false;
  }
  log_debug("RUK is already running and its PID is [" + std::to_string(pid) + "]");
  return true;
}

void write_lock_holder(StartupPlatform& platform, int folder) {
  OpenFileResult writer = open_lock_file(platform, folder, O_WRONLY | O_TRUNC);
  if (!writer.ok()) {
    log_debug("failed to open a file in write mode : " + error_text(writer.error));
    return;
  }
  log_debug("open file .lock is success");
  const std::string pid = std::to_string(platform.process_id());
  if (write_fully(writer.file.get(), pid)) {
    log_debug(".lock is updated with PID: " + pid);
  } else {
    log_debug("Error : " + error_text(errno));
  }
}

}  // namespace

ResultCode single_instance_check(StartupPlatform& platform) {
  // The instance name first: a run refused by it leaves the lock of the run that holds it as it
  // is.
  const InstanceName name = claim_instance_name(platform);
  if (name == InstanceName::kHeld) return RC_ALREADY_RUNNING;
  const OpenFileResult folder = open_lock_folder(platform);
  if (!folder.ok()) return refuse_lock(folder_refusal(lock_folder_path(platform), folder.error));
  OpenFileResult created = open_lock_file(platform, folder.file.get(), O_WRONLY | O_CREAT | O_EXCL);
  if (!created.ok()) {
    log_debug("Info : " + error_text(created.error));
    // Not there and not creatable (a read-only file system): nothing another run holds.
    if (created.error != EEXIST) {
      return refuse_lock(platform.lock_file_path() + ": " + error_text(created.error));
    }
    std::string refusal;
    const bool held = held_by_live_holder(platform, folder.file.get(), name, refusal);
    if (!refusal.empty()) return refuse_lock(refusal);
    if (held) return RC_ALREADY_RUNNING;
  }
  created = OpenFileResult();
  write_lock_holder(platform, folder.file.get());
  return RC_SUCCESS;
}

ResultCode admit_run(StartupPlatform& platform) {
  if (!platform.is_root()) {
    // Refused before the instance check: a run without root rights takes no lock.
    std::cout << get_executable_name()
              << " Error: Package execution requires 'root' user privileges.\n";
    return RC_NOT_ROOT;
  }
  const ResultCode instance = single_instance_check(platform);
  if (instance == RC_ALREADY_RUNNING) {
    const std::string text =
        "Exit code = 1 (An update package is already running. Wait until it is completed before "
        "proceeding with another update.)";
    log_debug(text);
    std::cout << text << "\n";
  }
  // Any other refusal (a lock that cannot be used) has printed its reason.
  return instance;
}

namespace {

// The sum of the members' recorded sizes in MB.
std::uint64_t payload_megabytes(const ZipArchive& archive) {
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    const std::uint64_t member = archive.entry(i).uncompressed_size;
    // Recorded sizes are outside input: saturate rather than wrap to a small total.
    bytes = member > UINT64_MAX - bytes ? UINT64_MAX : bytes + member;
  }
  return bytes / kMb;
}

}  // namespace

std::optional<std::uint64_t> get_ruk_size(std::string* why) {
  log_debug("get_ruk_size() - Begin");
  std::optional<std::uint64_t> size;
  std::string reason;
  {
    FileManagerGuard handle = lock_file_manager();
    if (!handle.has_package_file()) {
      log_debug("get_ruk_size() - failed to get the executable name");
      reason = "The package file could not be opened";
    } else {
      std::string error;
      const auto archive = open_payload_archive(handle, error);
      if (!archive) {
        log_debug("get_ruk_size() - failed to create new instance of ZipArhcive");
        // The archive's own error says how the file is damaged (cut short, something appended).
        reason = package_damaged_text(handle.package_path(), error);
      } else {
        size = payload_megabytes(*archive);
      }
    }
    log_debug("get_ruk_size() - RUK size is: " + std::to_string(size.value_or(0)));
    log_debug("get_ruk_size() - End");
  }
  if (why != nullptr) *why = reason;
  return size;
}

namespace {

// What the run tells when the package does not fit: a size that could not be read is said as
// such, and only two known sizes make a lack of space.
std::string space_refusal(const std::string& package_reason, bool root_known,
                          const std::string& temporary, bool temporary_known) {
  if (!package_reason.empty()) return package_reason;
  if (!root_known) return "The free space of / could not be read";
  if (!temporary_known) return "The free space of " + temporary + " could not be read";
  return kNotEnoughSpace;
}

}  // namespace

bool check_space_compatibility(StartupPlatform& platform, std::string* refusal) {
  log_debug("check_space_compatibility() - Begin");
  std::string package_reason;
  const std::optional<std::uint64_t> package = get_ruk_size(&package_reason);
  const std::optional<std::uint64_t> free_space = platform.free_space_mb("/");
  // The working folder's file system holds the unpacked payload, the engine's documents and the
  // native logs' room: a full one lets the controller take the image and then loses the outcome.
  const std::string temporary = get_temporary_folder_path();
  const std::optional<std::uint64_t> temporary_space = platform.free_space_mb(temporary);
  bool fits = false;
  if (is_release_build()) {
    if (package && free_space && temporary_space) {
      const auto room = [&](std::uint64_t free, std::uint64_t margin) {
        return *package < UINT64_MAX - margin && free > *package + margin;
      };
      fits = room(*free_space, kSpaceMarginMb) &&
             room(*temporary_space, kSpaceMarginMb + kNativeLogsRoomMb);
      if (!fits) log_debug("check_space_compatibility() - Free space is less than the RUK size");
    }
    if (!fits && refusal != nullptr) {
      *refusal = space_refusal(package_reason, free_space.has_value(), temporary,
                               temporary_space.has_value());
    }
  } else if (free_space) {
    fits = true;
    log_debug(
        "check_space_compatibility() - In debug mode. Free disk space is calculated "
        "successfully.");
  } else {
    log_debug("check_space_compatibility() - Failed to get ruk size or free disk space");
    if (refusal != nullptr) *refusal = space_refusal("", false, temporary, true);
  }
  log_support("For update need atleast " + std::to_string(package.value_or(0)) + " MB", true);
  log_support("The present free space on disk is " + std::to_string(free_space.value_or(0)) + " MB",
              true);
  log_support("The present free space in " + temporary + " is " +
                  std::to_string(temporary_space.value_or(0)) + " MB",
              true);
  log_debug("check_space_compatibility() - End");
  return fits;
}

void release_resource(StartupPlatform& platform) {
  const OpenFileResult folder = open_lock_folder(platform);
  const int error = !folder.ok() ? folder.error
                    : ::unlinkat(folder.file.get(), lock_file_name(platform).c_str(), 0) != 0
                        ? errno
                        : 0;
  if (error != 0) log_debug("Failed to delete lock file with error : " + error_text(error));
  log_debug("release_resource completed");
}

namespace {

// The payload's udev rule files ("*.rules"), by file name: the host changes a run may leave.
std::vector<std::string> payload_rule_names() {
  std::vector<std::string> names;
  FileManagerGuard handle = lock_file_manager();
  std::string error;
  const auto archive = open_payload_archive(handle, error);
  if (!archive) return names;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    const std::string& name = archive->entry(i).name;
    const std::string base = name.substr(name.rfind('/') + 1);
    if (base.size() > 6 && base.ends_with(".rules")) names.push_back(base);
  }
  return names;
}

// The log folders, created where missing, each reached only through folders of root's own.
void open_log_folders() {
  const auto refused = [](const char* folder, int error, const char* failure) {
    std::cout << own_folder_warning(folder, error) << "\n" << failure << "\n";
  };
  const OpenFileResult log = open_own_folder(kLogDirectory, kHostLogRoot, kLogFolderMode);
  if (!log.ok()) {
    refused(kLogDirectory, log.error, "Failed to create Support Directory");
  } else if (const OpenFileResult support =
                 open_own_folder(kSupportDirectory, kHostLogRoot, kLogFolderMode);
             !support.ok()) {
    refused(kSupportDirectory, support.error, "Failed to create Debug Support Directory");
  }
  std::cout.flush();
}

void delete_temp_dir(ResultCode result) {
  log_debug("delete_temp_dir -begin");
  const std::string start = get_start_directory();
  if (is_release_build()) {
    const std::string folder = get_temp_dir_path();
    log_package_digests(folder);
    if (!folder.empty() && path_exists(folder) && !is_run_working_folder(folder)) {
      // Someone put another folder or a link in the run's place: it is not the run's to remove.
      log_to_targets("The working folder " + folder +
                         " is no longer the folder this run created: it is left as it is",
                     kToPackageSupportMarkedDebug);
    } else if (!folder.empty() && path_exists(folder)) {
      log_debug("Temp dir exist");
      collect_working_folder_logs(folder, result);
      if (!start.empty()) (void)::chdir(start.c_str());
      delete_tmp_folder(folder);
    } else {
      log_debug("Temp dir does not exist");
    }
    log_leftovers(folder, payload_rule_names());
  } else {
    // In debug mode the start directory holds the package files; nothing is removed.
    log_package_digests(start);
    if (!start.empty() && path_exists(start)) {
      collect_working_folder_logs(start, result);
      (void)::chdir(start.c_str());
    }
    log_leftovers("", payload_rule_names());
  }
}

}  // namespace

int run_main(const std::vector<std::string>& args, StartupPlatform& platform) {
  // The package file was opened by start_process.
  open_log_folders();

  const CommandLineOptions options = parse_command_line(args);

  install_logger_platform(default_logger_platform([] { return current_package_path(); }));
  set_logger_arguments(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (options.unicode_log_given) start_logger(true, kCopyUnicode, options.unicode_log_path);
  if (options.ascii_log_given) start_logger(true, kCopyAscii, options.ascii_log_path);
  if (!options.unicode_log_given && !options.ascii_log_given) start_logger(false, 0, "");
  log_debug("Log initalized");
  // Before anything is started: the engine and every host command inherit the PATH made here.
  use_safe_host_search_path();

  // From the lock on, a signal ends the run through its clean-up: the package state that the
  // dispatch reads first already asks the controller and extracts the payload.
  install_interruption_handlers(options.quiet);
  ResultCode result = admit_run(platform);
  const bool lock_held = result == RC_SUCCESS;
  if (lock_held) {
    if (std::string refusal; !check_space_compatibility(platform, &refusal)) {
      result = RC_FAILURE;
      std::cout << refusal << "\n";
      if (refusal == kNotEnoughSpace) {
        log_debug("main() - Insufficent space");
      } else {
        // A package or a host that could not be read is told in the package log too.
        log_to_targets(refusal, kToPackageSupportMarkedDebug);
      }
    } else {
      if (!options.args_present) {
        log_debug("main() - Os type in not windows and no args present. Launching CLI mode");
      }
      record_host_mounts();
      result = launch_start_screen_cli(options);
    }
  }
  std::cout.flush();

  // End of the run, on every path.
  log_support("Error code before being mapped: " + std::to_string(result), true);
  const int exit_code = map_exit_code(result);
  const std::string exit_text = exit_code_text(exit_code);
  log_to_targets(exit_text, kToPackageSupportMarked);
  log_debug("main() - Exit Code = " + exit_text);

  log_support(get_package_xml_text(), true);
  const std::string execution = get_execution_output_text();
  const std::string inventory = get_inventory_output_text();
  std::string key = "  ";
  std::string text = "  ";
  if (!execution.empty()) {
    key = "Execution";
    text = execution;
  } else if (!inventory.empty()) {
    key = "Inventory";
    text = inventory;
  }
  log_debug("val xml string is (" + debug_quoted(key) + ", " + debug_quoted(text) + ")");

  if (lock_held) release_resource(platform);
  delete_temp_dir(result);
  finish_logs(static_cast<std::uint8_t>(exit_code));
  return exit_code;
}

}  // namespace tarnwick
