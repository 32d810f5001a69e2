// The front end's package, support and debug logs.
//
// Every line is appended with one open, write and close of its file, so a killed run leaves
// complete logs up to its last line. No operation reports an error or stops the run; before
// start_logger every operation does nothing and every reader returns an empty value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {

// The host's folder that the log folders lie below: taken as it is; every folder below it up to
// the logs must be root's own and is never reached through a link.
inline constexpr const char* kHostLogRoot = "/var/log";
// Log folders that the run creates.
inline constexpr mode_t kLogFolderMode = 0755;

inline constexpr const char* kLogDirectory = "/var/log/vorn/updatepackage/log/";
inline constexpr const char* kSupportDirectory = "/var/log/vorn/updatepackage/log/support/";
inline constexpr const char* kPackageLogMark = "<< PACKAGE LOG >>";
inline constexpr const char* kLogFrameLine =
    "\n\n====================================================================\n\n";
// A log file larger than this is started anew at the start of a run.
inline constexpr long long kLogSizeLimit = 500000;
// At most this many bytes of one working-folder file reach the debug log (and so the support log).
inline constexpr std::size_t kCollectedFileLimit = 1024 * 1024;

// Copy kinds of start_logger.
inline constexpr std::uint8_t kCopyUnicode = 1;
inline constexpr std::uint8_t kCopyAscii = 2;

// Selectors of log_to_targets.
inline constexpr std::uint8_t kToDebug = 0;
inline constexpr std::uint8_t kToSupport = 1;
inline constexpr std::uint8_t kToSupportMarked = 2;
inline constexpr std::uint8_t kToPackage = 3;
inline constexpr std::uint8_t kToPackageSupportMarkedDebug = 4;
inline constexpr std::uint8_t kToPackageSupport = 5;
inline constexpr std::uint8_t kToPackageSupportMarked = 6;
inline constexpr std::uint8_t kToPackageDebug = 7;

// The update-result section's status, and the run's closing words, for an update that may have
// reached the controller and whose outcome was not read: neither applied nor not applied.
inline constexpr const char* kUpdateOutcomeNotRead = "The outcome of the update was not read";

struct UpdateDeviceEntry {
  std::string device_name;
  std::string application_name;
  std::string new_version;
  std::string previous_version;  // may be empty
};

struct LoggerState {
  std::string program_file_name;
  std::string base_name;
  std::string start_directory;
  std::string support_dir;
  std::string support_log_path;
  std::string debug_log_path;
  std::string ascii_copy_path;
  std::string unicode_copy_path;
  std::string package_log_path;
  std::string execution_output_text;
  std::string inventory_output_text;
  std::string package_xml_text;
  std::string working_folder_path;
  std::vector<UpdateDeviceEntry> update_devices;
  bool unicode_copy_enabled = false;
  bool ascii_copy_enabled = false;
  bool collect_only_on_failure = true;
};

// What the logger asks of the operating system; tests replace it.
class LoggerPlatform {
 public:
  virtual ~LoggerPlatform() = default;
  // The running program's own path (target of /proc/self/exe); empty when unknown.
  virtual std::string program_path() = 0;
  // The path of the open package file for the header block; empty when none is open.
  virtual std::string package_path() = 0;
  // The current directory; empty when unknown.
  virtual std::string current_directory() = 0;
  virtual long process_id() = 0;
  // Local time as "%Y-%m-%d %H:%M:%S".
  virtual std::string timestamp() = 0;
  // The log directory and the support directory, each ending with "/".
  virtual std::string log_directory() = 0;
  virtual std::string support_directory() = 0;
};

// The platform of the running program. `package_path_source` gives the path of the open package
// file (the package file handle); without it the program's own path is used.
std::shared_ptr<LoggerPlatform> default_logger_platform(
    std::function<std::string()> package_path_source = {});

// One logger instance. The process-wide functions below forward to a single instance; the class
// itself lets a test drive several independent loggers in one process.
class Logger {
 public:
  explicit Logger(std::shared_ptr<LoggerPlatform> platform);

  // Starts the logger once; later calls do nothing. `args` are the command-line arguments after
  // the program name, written into the header block.
  void start(bool copy_requested, std::uint8_t copy_kind, const std::string& copy_path,
             const std::vector<std::string>& args);
  bool started() const { return started_; }

  void debug(const std::string& message);
  void support(const std::string& message, bool marked);
  void package(const std::string& message);
  void to_targets(const std::string& message, std::uint8_t selector);
  // The update-result section for `code`; with `outcome_read` false its status is
  // kUpdateOutcomeNotRead whatever the code.
  void update_result(std::uint8_t code, bool outcome_read = true);
  std::string timestamp();

  void collect_working_folder_logs(const std::string& folder, std::uint8_t result_code);
  void append_file_to_debug_log(const std::string& path);
  void finish(std::uint8_t exit_code);

  // Only meaningful after start; empty record before.
  LoggerState& state() { return state_; }
  const LoggerState& state() const { return state_; }

 private:
  void init_names();
  void refuse_unsafe_folders();
  // The open folder and the name by which a log path is opened: the run's own logs and the copy
  // relative to their checked folders.
  std::pair<int, std::string> where(const std::string& path) const;
  void open_log_files(const std::vector<std::string>& args);
  bool prepare_copy(std::string& path, const std::vector<std::string>& args);
  void append_to_copy(const std::string& line);
  // Says once, on the console and in the logs, that the copy at `path` is not written, and why.
  void tell_copy_not_written(const std::string& path, const std::string& reason);
  std::string header_block(const std::vector<std::string>& args);
  std::uint8_t write_header(const std::string& path, const std::vector<std::string>& args);
  // Prepares one of the run's own logs and writes its first block: 0, or the error that kept the
  // log from being written. A log without a path (a refused folder, no program name) gets none.
  int start_log(const std::string& path, const std::string& first_block);
  // Says on the console and in the logs that the log at `path` cannot be written, and why.
  void tell_log_not_written(const std::string& path, int error);
  void update_devices_lines();

  std::shared_ptr<LoggerPlatform> platform_;
  LoggerState state_;
  UniqueFd log_folder_;      // the log directory, once checked
  UniqueFd support_folder_;  // the support directory, once checked
  UniqueFd copy_folder_;     // the folder of the log copy, reached as prepare_copy allows
  std::string copy_name_;    // the copy's name in it; empty while no copy can be written
  bool copy_refusal_told_ = false;
  bool started_ = false;
};

// Base name of a program file: the name cut before the first ".BIN" (exact case).
std::string log_base_name(const std::string& program_file_name);

// Prepares one log file at the start of a run: refuses a symbolic link, continues a file of at
// most kLogSizeLimit bytes, starts any other anew. True when the file can be used.
bool prepare_log_file(const std::string& path);
// The same for the file `name` in the open folder `folder` (AT_FDCWD: a path).
bool prepare_log_file_at(int folder, const std::string& name);

// Appends the text to an existing file (never created, symbolic links not followed).
void append_to_log_file(const std::string& path, const std::string& text);
void append_to_log_file_at(int folder, const std::string& name, const std::string& text);

// Replaces the platform of the process-wide logger; only effective before start_logger.
void install_logger_platform(std::shared_ptr<LoggerPlatform> platform);

// Process-wide logger. Give the arguments after the program name with set_logger_arguments
// before start_logger so that the header block lists them.
void set_logger_arguments(const std::vector<std::string>& args);
void start_logger(bool copy_requested, std::uint8_t copy_kind, const std::string& copy_path);
void log_debug(const std::string& message);
void log_support(const std::string& message, bool marked);
void log_package(const std::string& message);
void log_to_targets(const std::string& message, std::uint8_t selector);
void log_update_result(std::uint8_t code, bool outcome_read = true);
std::string log_timestamp();

void set_temp_dir_path(const std::string& path);
std::string get_temp_dir_path();
std::string get_program_file_name();
std::string get_support_log_dir();
std::string get_start_directory();
std::string get_base_name();

void store_package_xml_text(const std::string& text);
void append_execution_output_text(const std::string& text);
void append_inventory_output_text(const std::string& text);
void set_update_devices(const std::vector<UpdateDeviceEntry>& devices);
void clear_collect_only_on_failure();
std::string get_package_xml_text();
std::string get_execution_output_text();
std::string get_inventory_output_text();

void collect_working_folder_logs(const std::string& folder, std::uint8_t result_code);
void append_file_to_debug_log(const std::string& path);
void finish_logs(std::uint8_t exit_code);

}  // namespace tarnwick
