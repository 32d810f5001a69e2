// Extraction of the payload archive into the working folder, the layout steps
// that follow it (flattening "l64", execute bits), the marker files around
// engine runs and the end-of-run digest report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kq_file_manager/file_manager.h"
#include "kq_pkg_extractor/zip_archive.h"

namespace tarnwick {

enum class ExtractResult : std::uint8_t {
  Success = 0,
  EexcPathFailed = 1,     // the handle holds no package file
  FailToOpenFile = 2,     // reserved
  FailToOpenArchive = 3,  // the package file cannot be read as a zip archive
  NotADirectory = 4,      // the destination is not an existing folder
  FailToExtract = 5,      // a member could not be extracted
  FileNotFOund = 6,       // reserved
};

// The value's name as it appears in the debug log ("Success", ...).
const char* extract_result_name(ExtractResult result);

// Name of the marker that turns the native debug logs on during engine runs.
inline constexpr const char* kDebugMarkerName = "rukdebuglog";

// Opens the payload archive over the package file of a locked handle. Returns
// nullptr with `error` set when there is no package file or it is no archive.
std::unique_ptr<ZipArchive> open_payload_archive(const FileManagerGuard& handle,
                                                 std::string& error);

// What the run tells of a package file whose payload archive cannot be read:
// "The package file <path> is damaged: <error>" (the archive's own error).
std::string package_damaged_text(const std::string& path, const std::string& error);

// Extracts every member of the payload into `destination` (an existing
// folder). Locks the package file handle for its whole duration. On failure
// `why`, when given, names the cause (a member's write error, for one).
ExtractResult extract_payload(const std::string& destination, std::string* why = nullptr);

// extract_payload with the front end's log lines: 0 on success, 1 otherwise.
// A failure names its cause in the package log.
std::uint8_t extract(const std::string& destination);

// Moves everything inside working_folder/sub_folder up into working_folder.
// Same-named entries there are replaced (folders merged). Failures are logged.
void correct_dir_structure(const std::string& working_folder, const std::string& sub_folder);

// Starts a program and waits for it; tests replace it.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `program` (searched on PATH) with `args`, inheriting the standard
  // streams. True when the program could be started (its exit status is not
  // examined).
  virtual bool run(const std::string& program, const std::vector<std::string>& args) = 0;
};

CommandRunner& system_command_runner();

// Runs "chmod -R +x <folder>": 0 when the command could be started, 1 when not.
std::uint8_t add_execute_permission(const std::string& folder);
std::uint8_t add_execute_permission(const std::string& folder, CommandRunner& runner);

// Creates folder/name empty, or empties it when it exists. Failures ignored.
void create_marker_file(const std::string& folder, const std::string& name);

// Removes folder/name. Removing the marker must succeed for the run to go on:
// on failure `removed` is false and `error_text` reads
// "Unable to delete file <path>: <system error>".
struct MarkerRemoval {
  bool removed = false;
  std::string error_text;
};
MarkerRemoval remove_marker_file(const std::string& folder, const std::string& name);

// The end-of-run digest report of folder + "/temp.exe" into the debug log.
void log_package_digests(const std::string& folder);

}  // namespace tarnwick
