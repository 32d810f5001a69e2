#include "kq_file_manager/file_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include "kq_common_utility/path_utils.h"

namespace tarnwick {
namespace {

class ProcSelfExeLocator final : public ExecutableLocator {
 public:
  bool own_path(std::string& path) override {
    path = get_executable_path();  // raw bytes; empty when unknown
    return !path.empty();
  }
  // Not by its path: a path longer than the kernel reports cannot be read
  // back, while the link itself always leads to the file.
  int open_own_file() override { return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC); }
};

struct Handle {
  std::mutex mutex;
  FileManagerState state;
};

Handle& handle() {
  static Handle instance;
  return instance;
}

}  // namespace

int ExecutableLocator::open_own_file() {
  std::string path;
  // The file is opened by its real bytes; only the stored text is the lossy
  // form, so a name that is not UTF-8 can never lead to another file.
  return own_path(path) ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
}

ExecutableLocator& system_executable_locator() {
  static ProcSelfExeLocator locator;
  return locator;
}

FileManagerGuard lock_file_manager() { return FileManagerGuard(handle().mutex, handle().state); }

void open_package_file() { open_package_file(system_executable_locator()); }

void open_package_file(ExecutableLocator& locator) {
  FileManagerGuard guard = lock_file_manager();
  FileManagerState& state = guard.state();
  std::string raw;
  const bool known = locator.own_path(raw);
  UniqueFd file(locator.open_own_file());
  if (!file.valid()) {
    if (!known) {
      state.package_file.reset();
      state.package_path.clear();
    }
    return;
  }
  state.package_file = std::move(file);
  state.package_path = known ? to_utf8_lossy(raw) : std::string();
}

std::string current_package_path() {
  FileManagerGuard guard = lock_file_manager();
  return guard.package_path();
}

}  // namespace tarnwick
