/*
 * Writes a run's package, support and debug logs and an optional copy of the package log. Starting
 * derives the paths from the program's name, checks the log folders and keeps them open, then
 * prepares each file. From then on where() turns a path into an open folder and a name, and each
 * message opens, appends and closes. A refused folder shows up as an empty path or a folder of -1,
 * and writing to it does nothing. Finishing pours the debug log into the support log and removes
 * it. The free functions at the end forward to one shared Logger.
 */
#include "kq_logger/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

#include "FolderWay.h"
#include "SafeOpen.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/result_codes.h"

namespace tarnwick {

namespace {

const std::string kEqualsLine68(68, '=');

class SystemLoggerPlatform : public LoggerPlatform {
 public:
  explicit SystemLoggerPlatform(std::function<std::string()> package_path_source)
      : package_path_source_(std::move(package_path_source)) {}

  std::string program_path() override { return get_executable_path(); }
  std::string package_path() override {
    return package_path_source_ ? package_path_source_() : get_executable_path();
  }
  std::string current_directory() override { return get_current_dir(); }
  long process_id() override { return static_cast<long>(::getpid()); }
  // The result has 19 characters for a four-digit year, well within the buffer; a time that cannot
  // be converted gives an empty string.
  std::string timestamp() override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buf, n);
  }
  std::string log_directory() override { return kLogDirectory; }
  std::string support_directory() override { return kSupportDirectory; }

 private:
  std::function<std::string()> package_path_source_;
};

// Log files are never reached through a symbolic link: a link planted in the log directory would
// otherwise let the root-run package write into any file of the host.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Text after the last "." of a name; a name whose only "." is its first character has none.
std::string extension_of(const std::string& name) {
  // "a.b.log" gives "log"; ".log" and "name" give nothing.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::shared_ptr<LoggerPlatform> default_logger_platform(
    std::function<std::string()> package_path_source) {
  return std::make_shared<SystemLoggerPlatform>(std::move(package_path_source));
}

std::string log_base_name(const std::string& program_file_name) {
  // "PKG.BIN" gives "PKG" and "A.BIN.BIN" gives "A", while "pkg.bin" is kept whole.
  const auto pos = program_file_name.find(".BIN");
  if (pos == std::string::npos) return program_file_name;
  return program_file_name.substr(0, pos);
}

bool prepare_log_file(const std::string& path) { return prepare_log_file_at(AT_FDCWD, path); }

bool prepare_log_file_at(int folder, const std::string& name) {
  // -1 stands for a refused folder. The test is for exactly that value because AT_FDCWD is
  // negative too and must pass.
  if (name.empty() || folder == -1) return false;
  // O_NOFOLLOW makes the symbolic-link refusal part of the open itself (no check-then-open
  // window); ELOOP is the answer for a link.
  {
    UniqueFd reader(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!reader.valid() && errno == ELOOP) return false;
    struct stat st {};
    // Size and kind are read from the open descriptor, so they belong to the file that was opened.
    // 500000 bytes are continued, 500001 are not. A missing, larger or non-regular file goes on to
    // the creating open below.
    if (reader.valid() && ::fstat(reader.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size <= kLogSizeLimit) {
      UniqueFd appender(::openat(folder, name.c_str(), kAppendFlags));
      return appender.valid();
    }
  }
  // Writable by root alone, whatever file-creation mask the run inherited.
  UniqueFd created(::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            0644));
  return created.valid();
}

void append_to_log_file(const std::string& path, const std::string& text) {
  append_to_log_file_at(AT_FDCWD, path, text);
}

void append_to_log_file_at(int folder, const std::string& name, const std::string& text) {
  if (name.empty() || folder == -1) return;
  // Without O_CREAT a log that was removed during the run is not made again, and its later lines
  // are dropped. O_APPEND puts each write at the file's current end.
  UniqueFd fd(::openat(folder, name.c_str(), kAppendFlags));
  if (!fd.valid()) return;
  write_fully(fd.get(), text);
}

Logger::Logger(std::shared_ptr<LoggerPlatform> platform) : platform_(std::move(platform)) {}

void Logger::start(bool copy_requested, std::uint8_t copy_kind, const std::string& copy_path,
                   const std::vector<std::string>& args) {
  if (started_) return;
  // Set before any file is opened: messages about logs that cannot be written go through debug(),
  // support() and package(), which do nothing until this is true.
  started_ = true;
  state_ = LoggerState{};
  if (copy_requested) {
    // At most one copy is enabled, and an unknown kind enables none. Without a path the copy gets
    // a fixed name in the current directory.
    if (copy_kind == kCopyUnicode) {
      state_.unicode_copy_enabled = true;
      state_.unicode_copy_path = copy_path.empty() ? "unicode.txt" : copy_path;
    } else if (copy_kind == kCopyAscii) {
      state_.ascii_copy_enabled = true;
      state_.ascii_copy_path = copy_path.empty() ? "ascii_log.txt" : copy_path;
    }
  }
  // Has to come first, since open_log_files() works on the paths set here.
  init_names();
  open_log_files(args);
}

void Logger::init_names() {
  state_.start_directory = platform_->current_directory();
  const std::string program = platform_->program_path();
  // Without a usable program name the log paths stay empty and the run's own logs are not written;
  // a requested copy still can be.
  if (program.empty()) return;
  const std::string name = last_path_component(program);
  if (name.empty() || !is_valid_utf8(name)) return;
  state_.program_file_name = name;
  state_.base_name = log_base_name(name);
  state_.support_dir = platform_->support_directory();
  // For PKG.BIN as process 42 the names are PKG.log, PKG.txt and PKG42_debug_log.txt. The process
  // id gives each running process a debug log of its own, while the other two are shared by later
  // runs of the same package.
  state_.support_log_path = state_.support_dir + state_.base_name + ".log";
  state_.package_log_path = platform_->log_directory() + state_.base_name + ".txt";
  state_.debug_log_path = state_.support_dir + state_.base_name +
                          std::to_string(platform_->process_id()) + "_debug_log.txt";
  refuse_unsafe_folders();
}

void Logger::refuse_unsafe_folders() {
  // A log folder reached through a symbolic link, or one another user can change, gets no log:
  // the root run would otherwise write its logs wherever the link points. A folder below a
  // refused one is refused too. The logs are opened relative to the folders checked here.
  const std::string log_dir = platform_->log_directory();
  // The descriptor is kept for the whole run, so later opens reach the checked folder even if its
  // path comes to point elsewhere.
  log_folder_ = open_own_folder(log_dir, kHostLogRoot, 0).file;
  // True for the standard folders, as the support folder's path begins with the log folder's. A
  // platform that puts the support folder elsewhere has it judged on its own.
  const bool below_log_dir = state_.support_dir.compare(0, log_dir.size(), log_dir) == 0;
  if (log_folder_.valid() || !below_log_dir) {
    support_folder_ = open_own_folder(state_.support_dir, kHostLogRoot, 0).file;
  }
  // An empty path is the sign for "no such log": where() answers -1 for it and start_log() passes
  // it over.
  if (!log_folder_.valid()) state_.package_log_path.clear();
  if (!support_folder_.valid()) {
    state_.support_log_path.clear();
    state_.debug_log_path.clear();
  }
}

std::pair<int, std::string> Logger::where(const std::string& path) const {
  // Tested first, because a cleared path is empty as well and would match the comparisons below.
  if (path.empty()) return {-1, std::string()};
  // Holds only once prepare_copy() has set the name; the paths match because it also rewrites the
  // stored copy path.
  if (!copy_name_.empty() && (path == state_.ascii_copy_path || path == state_.unicode_copy_path)) {
    return {copy_folder_.get(), copy_name_};
  }
  if (path == state_.package_log_path) return {log_folder_.get(), last_path_component(path)};
  if (path == state_.support_log_path || path == state_.debug_log_path) {
    return {support_folder_.get(), last_path_component(path)};
  }
  // Any other path is opened as it stands, relative to the current directory.
  return {AT_FDCWD, path};
}

std::string Logger::header_block(const std::vector<std::string>& args) {
  std::string header = "<< PACKAGE LOG (" + state_.base_name + ") >>\n";
  header += "===============> Update Package application started <===============\n\n";
  header += "Commands:  " + platform_->package_path() + " ";
  // Arguments can hold arbitrary bytes; the conversion keeps the header valid UTF-8.
  for (const auto& arg : args) header += to_utf8_lossy(arg) + " ";
  header += "\n\n";
  header += "Date:      " + platform_->timestamp() + "\n\n";
  header += kLogFrameLine;
  return header;
}

// Returns 0 on success, 3 when the file cannot be opened and 4 when the header cannot be written
// in full.
std::uint8_t Logger::write_header(const std::string& path, const std::vector<std::string>& args) {
  const std::string header = header_block(args);
  const auto [folder, name] = where(path);
  UniqueFd fd(folder == -1 ? -1 : ::openat(folder, name.c_str(), kAppendFlags));
  if (!fd.valid()) return 3;
  return write_fully(fd.get(), header) ? 0 : 4;
}

int Logger::start_log(const std::string& path, const std::string& first_block) {
  // A log without a path counts as no error, so open_log_files() does not report it as unwritable.
  if (path.empty()) return 0;
  const auto [folder, name] = where(path);
  if (!prepare_log_file_at(folder, name)) return errno;
  UniqueFd fd(::openat(folder, name.c_str(), kAppendFlags));
  if (!fd.valid() || !write_fully(fd.get(), first_block)) return errno;
  return 0;
}

namespace {

// Why a log file or the copy's file cannot be opened or written (kq_open_log_at's errors).
std::string log_file_refusal(int error) {
  // ELOOP is what an open with O_NOFOLLOW reports for a link. For the other two the wording
  // describes the checks made on the file, since the system's own text for these codes would
  // mislead here.
  switch (error) {
    case ELOOP:
      return "it is a symbolic link";
    case EINVAL:
      return "it is not a regular file";
    case EMLINK:
      return "it has more than one name";
    default:
      return error_text(error);
  }
}

}  // namespace

// The copy is written as root wherever the command line names it: its folder is reached through
// no symbolic link that another user can change (an administrator's folder, /tmp) and held open,
// and the file itself is a regular file of one name, never reached through a link.
bool Logger::prepare_copy(std::string& path, const std::vector<std::string>& args) {
  // Kept for the messages, which should name the path as the user wrote it; `path` itself is
  // rewritten further down.
  const std::string given = path;
  const std::string::size_type slash = path.rfind('/');
  // The slash stays with the folder so that "/out.txt" gives "/" and not an empty folder.
  // "out.txt" gives "." and "/tmp/a/" gives an empty name, which is refused below as a directory.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const FolderWay way = kq_open_folder_way(folder, WayRule::LinksStayInPlace);
  if (way.fd < 0) {
    tell_copy_not_written(given, way.refusal);
    return false;
  }
  // Takes over the descriptor, so every early return closes it.
  UniqueFd folder_fd(way.fd);
  if (name.empty()) {
    tell_copy_not_written(given, error_text(EISDIR));
    return false;
  }
  struct stat st {};
  const bool found = ::fstatat(folder_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (found && !S_ISREG(st.st_mode)) {
    // Said before the open, which would block on or fail at a FIFO with a system text of its own.
    tell_copy_not_written(given, log_file_refusal(S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
    return false;
  }
  const bool continued = found && st.st_size <= kLogSizeLimit;
  // This open only prepares the file and proves it usable. It is closed after the if statement,
  // and each later write opens the file again.
  if (UniqueFd file(kq_open_log_at(folder_fd.get(), name, continued)); !file.valid()) {
    tell_copy_not_written(given, log_file_refusal(errno));
    return false;
  }
  path = join_path(way.at, name);
  copy_folder_ = std::move(folder_fd);
  // Must be set before write_header(): where() finds the copy's held folder only through a
  // non-empty name.
  copy_name_ = name;
  if (write_header(path, args) == 0) return true;
  // Cleared before the message goes out, because the message is also a package line and would
  // otherwise be sent to the copy that just failed.
  copy_name_.clear();
  tell_copy_not_written(given, error_text(errno));
  return false;
}

void Logger::append_to_copy(const std::string& line) {
  if (copy_name_.empty()) return;
  UniqueFd fd(::openat(copy_folder_.get(), copy_name_.c_str(), kAppendFlags));
  struct stat st {};
  int error = 0;
  // The checks are made anew on each write, since the name may lead to another file than the one
  // prepared at the start. A link count other than 1 means the content is also reachable under
  // another name, or under none.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    error = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
  } else if (!write_fully(fd.get(), line)) {
    error = errno;
  }
  if (error != 0) {
    tell_copy_not_written(
        state_.unicode_copy_enabled ? state_.unicode_copy_path : state_.ascii_copy_path,
        log_file_refusal(error));
  }
}

void Logger::tell_copy_not_written(const std::string& path, const std::string& reason) {
  if (copy_refusal_told_) return;
  // Set before to_targets(), which ends the recursion: the message goes through package() to
  // append_to_copy(), and if that fails again it comes back here and returns at once.
  copy_refusal_told_ = true;
  // Control characters in a path given on the command line must not reach the terminal or break up
  // log lines.
  const std::string text =
      escape_nonprintable("The log copy " + path + " cannot be written: " + reason);
  std::cout << text << std::endl;
  to_targets(text, kToPackageSupportMarkedDebug);
}

// Needs no flag against repeats, as open_log_files() calls it once for each log that failed.
void Logger::tell_log_not_written(const std::string& path, int error) {
  const std::string text =
      escape_nonprintable("The log " + path + " cannot be written: " + log_file_refusal(error));
  std::cout << text << std::endl;
  to_targets(text, kToPackageSupportMarkedDebug);
}

void Logger::open_log_files(const std::vector<std::string>& args) {
  // A log that cannot be written keeps none of the others from starting (a run without any log
  // would tell the cause of its failure nowhere but on the console). It is said once all of them
  // had their start, so that those that started hold it.
  std::vector<std::pair<std::string, int>> unwritable;
  // Gathers the errors instead of reporting them at once, because a log that has not started yet
  // could not take the message.
  const auto start = [&](const std::string& path, const std::string& first_block) {
    if (const int error = start_log(path, first_block); error != 0) {
      unwritable.emplace_back(path, error);
    }
  };
  start(state_.support_log_path, header_block(args));
  start(state_.package_log_path, header_block(args));
  // The debug log opens with a banner naming its own path in place of the package header.
  start(state_.debug_log_path, "\n\n" + kEqualsLine68 + "\n\n" + state_.debug_log_path +
                                   " Starts here " + "\nDate:      " + platform_->timestamp() +
                                   "\n\n" + kEqualsLine68 + "\n\n");

  // Comes after the run's own logs, so that a refused copy can be reported in them.
  if (state_.unicode_copy_enabled) prepare_copy(state_.unicode_copy_path, args);
  if (state_.ascii_copy_enabled) prepare_copy(state_.ascii_copy_path, args);
  for (const auto& [path, error] : unwritable) tell_log_not_written(path, error);
}

void Logger::debug(const std::string& message) {
  if (!started_) return;
  const auto [folder, name] = where(state_.debug_log_path);
  // The two line ends leave a blank line between entries. For a refused folder where() gives -1
  // and the append does nothing.
  append_to_log_file_at(folder, name, message + "\n\n");
}

void Logger::support(const std::string& message, bool marked) {
  if (!started_) return;
  const auto [folder, name] = where(state_.support_log_path);
  append_to_log_file_at(folder, name,
                        (marked ? std::string(kPackageLogMark) : std::string()) + message + "\n\n");
}

void Logger::package(const std::string& message) {
  if (!started_) return;
  const std::string line = message + "\n\n";
  const auto [folder, name] = where(state_.package_log_path);
  append_to_log_file_at(folder, name, line);
  // The copy mirrors the package log alone, with the same line. When it could not be prepared its
  // name is empty and append_to_copy() returns at once.
  if (state_.ascii_copy_enabled || state_.unicode_copy_enabled) append_to_copy(line);
}

// Spreads one message over the logs that the selector names; selectors above 7 write nothing.
void Logger::to_targets(const std::string& message, std::uint8_t selector) {
  switch (selector) {
    case kToDebug:
      debug(message);
      break;
    case kToSupport:
      support(message, false);
      break;
    case kToSupportMarked:
      support(message, true);
      break;
    case kToPackage:
      package(message);
      break;
    case kToPackageSupportMarkedDebug:
      package(message);
      support(message, true);
      debug(message);
      break;
    case kToPackageSupport:
      package(message);
      support(message, false);
      break;
    case kToPackageSupportMarked:
      package(message);
      support(message, true);
      break;
    case kToPackageDebug:
      package(message);
      debug(message);
      break;
    default:
      break;
  }
}

std::string Logger::timestamp() { return platform_->timestamp(); }

void Logger::update_devices_lines() {
  for (const auto& device : state_.update_devices) {
    package("Device: " + device.device_name);
    support("Devic: " + device.device_name, false);
    const std::string application = "Application: " + device.application_name;
    package(application);
    support(application, false);
    // A device without a known previous version gets no such line, rather than an empty one.
    if (!device.previous_version.empty()) {
      const std::string previous = "Previous version: " + device.previous_version;
      package(previous);
      support(previous, false);
    }
    const std::string latest = "New version: " + device.new_version;
    package(latest);
    support(latest, false);
  }
}

void Logger::update_result(std::uint8_t code, bool outcome_read) {
  if (!started_) return;
  const std::string header =
      "==============================> Update Result <==========================\n\n";
  package(header);
  support(header, true);

  // Stays null for a code not listed below; the section then has just its header and closing line.
  // `devices` is set for the outcomes where new versions are installed or staged.
  const char* status = nullptr;
  bool devices = false;
  switch (code) {
    case RC_SUCCESS:
      status = "Update complete";
      devices = true;
      break;
    case RC_FAILURE:
    case RC_SOFT_DEPENDENCY_ERROR:
    case RC_HARD_DEPENDENCY_ERROR:
    case RC_QUALIFICATION_ERROR:
      status = "Update was not applied";
      break;
    case RC_REBOOT_REQUIRED:
    case RC_REBOOT_REQUIRED_SOFT_DEPS:
      status = "Update ready to be applied at reboot";
      devices = true;
      break;
    case RC_REBOOTING:
      status = "Rebooting...";
      devices = true;
      break;
    case RC_POWER_CYCLE_REQUIRED:
    case RC_POWER_CYCLE_REQUIRED_SOFT_DEPS:
      status = "Update ready to be applied at container power cycle.";
      devices = true;
      break;
    case RC_VIRTUAL_AC_REQUESTED:
    case RC_VIRTUAL_AC_REQUIRED:
      status =
          "The operation is successful. However, the Virtual AC Power Cycle Reset Request "
          "staging has failed. Initiate AC cycle for updates to take effect";
      devices = true;
      break;
    default:
      break;
  }
  // Comes after the switch so that it overrides any code. The device lines are left out too,
  // because they would present the new versions as a result.
  if (!outcome_read) {
    status = kUpdateOutcomeNotRead;
    devices = false;
  }
  if (status != nullptr) {
    package(status);
    support(status, false);
  }
  if (devices) update_devices_lines();
  const std::string closing = "\n\n" + std::string(73, '=');
  package(closing);
  support(closing, false);
}

namespace {

// Opens a working-folder file for collection: regular files only, never through a link, and
// without blocking on a FIFO that nobody writes to.
UniqueFd open_collectable(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat st {};
  // The kind is checked on the open descriptor, so the file tested is the file that gets read. On
  // a refusal the descriptor closes with `fd`.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

// Reads up to `limit` bytes from the file's start in pieces, handing each to `sink`; false on a
// read error. Sets `more` when the file goes on after the limit.
template <typename Sink>
bool read_bounded(int fd, std::size_t limit, bool& more, Sink sink) {
  // Starting over each time lets one descriptor be read twice: first to measure, then to copy.
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  char buf[65536];
  std::size_t total = 0;
  more = false;
  for (;;) {
    // After the limit one more byte is asked for, only to learn whether the file goes on. With
    // full reads, a limit of 100000 and a file of 150000 bytes, the reads are 65536, 34464 and 1;
    // the last sets `more` and is not handed to the sink.
    const std::size_t want = total < limit ? std::min(sizeof buf, limit - total) : 1;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (total >= limit) {
      more = true;
      return true;
    }
    total += static_cast<std::size_t>(n);
    sink(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// The length of the collectable text of the file: its first `limit` bytes cut back to a
// character boundary, or nothing (std::nullopt) when that text is not valid UTF-8.
std::optional<std::size_t> collectable_length(int fd, std::size_t limit, bool& more) {
  std::string carry;  // an unfinished character at the end of the last piece
  std::size_t complete = 0;
  bool valid = true;
  const bool read = read_bounded(fd, limit, more, [&](std::string_view piece) {
    if (!valid) return;
    carry.append(piece);
    // A character can be split between two pieces. Its first bytes stay in `carry` and are judged
    // together with the next piece, so only whole characters count towards `complete`.
    const std::size_t ok = valid_utf8_prefix(carry);
    // At most three bytes may still be waiting for the rest of their character.
    if (carry.size() - ok > 3) valid = false;
    complete += ok;
    carry.erase(0, ok);
  });
  if (!read || !valid) return std::nullopt;
  // At the end of the file an unfinished character is an error; at the limit it is cut off.
  if (!carry.empty() && !more) return std::nullopt;
  // If the limit falls after two bytes of a three-byte character, this is the limit less 2.
  return complete;
}

}  // namespace

void Logger::append_file_to_debug_log(const std::string& path) {
  if (!started_) return;
  const UniqueFd file = open_collectable(AT_FDCWD, path);
  if (!file.valid()) return;
  bool more = false;
  // The whole text is measured and checked before anything is written, so a refused file leaves no
  // heading in the debug log.
  const std::optional<std::size_t> length =
      collectable_length(file.get(), kCollectedFileLimit, more);
  if (!length) return;
  debug(kLogFrameLine);
  debug(path + " Starts here");
  debug(kLogFrameLine);
  // The content goes over in pieces: memory stays flat whatever the file's size.
  const auto [folder, name] = where(state_.debug_log_path);
  // Opened once for all pieces, after debug() has written the heading through its own descriptor.
  UniqueFd out(folder == -1 ? -1 : ::openat(folder, name.c_str(), kAppendFlags));
  std::size_t left = *length;
  bool ignored = false;
  // Reads no further than the measured length, so bytes added to the file since then are not
  // copied. `more` keeps the answer of the first pass for the closing notice; the value from this
  // pass is not used.
  read_bounded(file.get(), *length, ignored, [&](std::string_view piece) {
    piece = piece.substr(0, std::min(piece.size(), left));
    left -= piece.size();
    if (out.valid()) write_fully(out.get(), piece);
  });
  if (out.valid()) {
    write_fully(out.get(), more ? "\n[collection stops at " + std::to_string(kCollectedFileLimit) +
                                      " bytes; the rest of the file is left out]\n\n"
                                : std::string("\n\n"));
  }
}

void Logger::collect_working_folder_logs(const std::string& folder, std::uint8_t result_code) {
  const bool failed = result_code == RC_FAILURE || result_code == RC_QUALIFICATION_ERROR ||
                      result_code == RC_ROLLBACK_COMMAND_FAILED;
  // Other result codes collect only after clear_collect_only_on_failure() has been called on a
  // started logger.
  if (!failed && !(started_ && !state_.collect_only_on_failure)) return;
  const UniqueDir dir(folder);
  if (!dir.valid()) return;
  for (;;) {
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;
    // Copied because the next readdir() may overwrite the entry.
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
    const std::string path = join_path(folder, name);
    if (path.empty()) continue;
    const std::string ext = extension_of(name);
    // The comparison is exact: "a.log" and "notes.txt" are taken, "a.LOG" and "Version.txt" are
    // not.
    const bool wanted = ext == "log" || (ext == "txt" && name != "HashOfHashFileList.txt" &&
                                         name != "HVXInfo.txt" && name != "Version.txt");
    // Folders, FIFOs and other non-regular entries are passed over when the file is opened.
    if (wanted) append_file_to_debug_log(path);
  }
}

void Logger::finish(std::uint8_t exit_code) {
  // From here on get_temp_dir_path() returns an empty string.
  if (started_) state_.working_folder_path.clear();
  const std::string stamp = platform_->timestamp();
  const std::string base = state_.base_name;
  const std::string stamp_line = "<< PACKAGE LOG (" + stamp + ") >>";
  support(stamp_line, false);
  // Written before the debug log is poured over, so the support log shows these closing lines
  // twice: directly and again at the end of the poured text.
  debug(stamp_line);
  package("<<" + stamp + ">>");
  const std::string base_line = "<< PACKAGE LOG (" + base + ") >>";
  support(base_line, false);
  debug(base_line);
  package(base_line);
  package("Update Package finished.  Exit code = " + std::to_string(exit_code));
  package("<<" + stamp + ">>");
  if (!started_) return;
  // Empty when the support folder was refused or the program has no usable name; there is then
  // nothing to pour or remove.
  if (!state_.debug_log_path.empty()) {
    // A link planted at the debug log's name must not pour another file into the support log.
    const auto [folder, trace_name] = where(state_.debug_log_path);
    const auto [support_folder, support_name] = where(state_.support_log_path);
    const UniqueFd trace = open_collectable(folder, trace_name);
    UniqueFd out(trace.valid() && support_folder != -1
                     ? ::openat(support_folder, support_name.c_str(), kAppendFlags)
                     : -1);
    if (out.valid()) {
      bool more = false;
      // Without a practical limit, and byte for byte: the text is passed on piece by piece, so
      // memory use does not grow with the log.
      read_bounded(trace.get(), SIZE_MAX, more,
                   [&](std::string_view piece) { write_fully(out.get(), piece); });
    }
    ::unlinkat(folder, trace_name.c_str(), 0);
  }
}

// Process-wide logger ------------------------------------------------------------------------

namespace {

struct Global {
  // Held by the set-up functions only. active() reads the pointer without it, so start_logger()
  // has to be over before other threads log.
  std::mutex start_mutex;
  std::shared_ptr<LoggerPlatform> platform;
  std::vector<std::string> args;
  std::unique_ptr<Logger> logger;  // set once by start_logger, never destroyed before exit
};

Global& global() {
  static Global* g = new Global();  // outlives every static destructor that may still log
  return *g;
}

Logger* active() { return global().logger.get(); }

}  // namespace

void install_logger_platform(std::shared_ptr<LoggerPlatform> platform) {
  std::lock_guard<std::mutex> lock(global().start_mutex);
  // Once a logger exists the call has no effect, as the logger already holds its platform.
  if (!global().logger) global().platform = std::move(platform);
}

void set_logger_arguments(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> lock(global().start_mutex);
  if (!global().logger) global().args = args;
}

void start_logger(bool copy_requested, std::uint8_t copy_kind, const std::string& copy_path) {
  std::lock_guard<std::mutex> lock(global().start_mutex);
  Global& g = global();
  if (g.logger) return;
  if (!g.platform) g.platform = default_logger_platform();
  auto logger = std::make_unique<Logger>(g.platform);
  Logger* raw = logger.get();
  // Stored before start() runs, so that the free functions already find it during the start. They
  // take no lock, so the mutex held here does not block them.
  g.logger = std::move(logger);
  raw->start(copy_requested, copy_kind, copy_path, g.args);
}

void log_debug(const std::string& message) {
  if (Logger* l = active()) l->debug(message);
}
void log_support(const std::string& message, bool marked) {
  if (Logger* l = active()) l->support(message, marked);
}
void log_package(const std::string& message) {
  if (Logger* l = active()) l->package(message);
}
void log_to_targets(const std::string& message, std::uint8_t selector) {
  if (Logger* l = active()) l->to_targets(message, selector);
}
void log_update_result(std::uint8_t code, bool outcome_read) {
  if (Logger* l = active()) l->update_result(code, outcome_read);
}
std::string log_timestamp() {
  if (Logger* l = active()) return l->timestamp();
  // Works before the start as well, unlike the other readers: it asks the installed platform, or a
  // default one made for this call and not kept.
  Global& g = global();
  return (g.platform ? g.platform : default_logger_platform())->timestamp();
}

void set_temp_dir_path(const std::string& path) {
  // Before the start there is no state to keep the path in, and it is dropped.
  if (Logger* l = active()) l->state().working_folder_path = path;
}
std::string get_temp_dir_path() {
  Logger* l = active();
  return l ? l->state().working_folder_path : std::string();
}
std::string get_program_file_name() {
  Logger* l = active();
  return l ? l->state().program_file_name : std::string();
}
std::string get_support_log_dir() {
  Logger* l = active();
  return l ? l->state().support_dir : std::string();
}
std::string get_start_directory() {
  Logger* l = active();
  return l ? l->state().start_directory : std::string();
}
std::string get_base_name() {
  Logger* l = active();
  return l ? l->state().base_name : std::string();
}

void store_package_xml_text(const std::string& text) {
  // Adds to the text already held: "a" and then "b" give "ab". The two output texts below grow in
  // the same way.
  if (Logger* l = active()) l->state().package_xml_text += text;
}
void append_execution_output_text(const std::string& text) {
  if (Logger* l = active()) l->state().execution_output_text += text;
}
void append_inventory_output_text(const std::string& text) {
  if (Logger* l = active()) l->state().inventory_output_text += text;
}
void set_update_devices(const std::vector<UpdateDeviceEntry>& devices) {
  // Replaces the whole list, unlike the text functions above.
  if (Logger* l = active()) l->state().update_devices = devices;
}
void clear_collect_only_on_failure() {
  if (Logger* l = active()) l->state().collect_only_on_failure = false;
}
std::string get_package_xml_text() {
  Logger* l = active();
  return l ? l->state().package_xml_text : std::string();
}
std::string get_execution_output_text() {
  Logger* l = active();
  return l ? l->state().execution_output_text : std::string();
}
std::string get_inventory_output_text() {
  Logger* l = active();
  return l ? l->state().inventory_output_text : std::string();
}

void collect_working_folder_logs(const std::string& folder, std::uint8_t result_code) {
  if (Logger* l = active()) {
    l->collect_working_folder_logs(folder, result_code);
  }
}
void append_file_to_debug_log(const std::string& path) {
  if (Logger* l = active()) l->append_file_to_debug_log(path);
}
void finish_logs(std::uint8_t exit_code) {
  // The logger stays in place afterwards. Later package and support lines are still appended,
  // while debug lines are dropped once their file is removed, since appending never creates one.
  if (Logger* l = active()) l->finish(exit_code);
}

}  // namespace tarnwick
