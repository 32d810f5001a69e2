// Process-wide handle to the package file: the running program, followed by
// its payload archive. Opened once at start and read by position afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {

struct FileManagerState {
  // Path of the running program (its file name alone when the path is too
  // long to be reported); empty when unknown.
  std::string package_path;
  UniqueFd package_file;  // opened read-only; invalid when none
};

// Where the program's own file is found; tests replace it.
class ExecutableLocator {
 public:
  virtual ~ExecutableLocator() = default;
  // The raw path of the running program (the target of /proc/self/exe, or
  // the name it was started under when that path is too long to be
  // reported); false when it cannot be obtained.
  virtual bool own_path(std::string& path) = 0;
  // The program's own file opened read-only and close-on-exec; -1 when it
  // cannot be opened. By default the file at own_path.
  virtual int open_own_file();
};

// The locator of the running process: its file is opened through
// /proc/self/exe, which works however deep the program's folder lies.
ExecutableLocator& system_executable_locator();

// Exclusive access to the handle for the duration of one archive operation.
// The lock is released when the guard goes out of scope, on every path.
class FileManagerGuard {
 public:
  FileManagerGuard(std::mutex& mutex, FileManagerState& state) : lock_(mutex), state_(&state) {}

  const std::string& package_path() const { return state_->package_path; }
  // The open package file, or -1 when none.
  int package_file() const { return state_->package_file.get(); }
  bool has_package_file() const { return state_->package_file.valid(); }
  FileManagerState& state() { return *state_; }

 private:
  std::unique_lock<std::mutex> lock_;
  FileManagerState* state_;
};

// Locks the process-wide handle. The mutex is not re-entrant: never lock
// again while a guard is alive.
FileManagerGuard lock_file_manager();

// Fills the handle with the program's own file opened read-only, once, and
// its path. When neither the file nor the path can be obtained the handle is
// emptied; when the path is known and the file cannot be opened the handle
// keeps its earlier values. A file opened without a path known keeps an
// empty path.
void open_package_file();
void open_package_file(ExecutableLocator& locator);

// The package path, taken under the lock (for the log header).
std::string current_package_path();

}  // namespace tarnwick
