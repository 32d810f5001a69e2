#include "kq_file_manager/file_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include "kq_common_utility/path_utils.h"

namespace tarnwick {
namespace {

class ProcSelfExeLocator final : public ExecutableLocator {
 public:
  bool own_path(std::string& path) override {
    path = get_executable_path();  // raw bytes; empty when /proc/self/exe cannot be read
    return !path.empty();
  }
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
  if (!locator.own_path(raw)) {
    state.package_file.reset();
    state.package_path.clear();
    return;
  }
  // The file is opened by its real bytes; only the stored text is the
  // lossy form, so a name that is not UTF-8 can never lead to another file.
  int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  state.package_file.reset(fd);
  state.package_path = to_utf8_lossy(raw);
}

std::string current_package_path() {
  FileManagerGuard guard = lock_file_manager();
  return guard.package_path();
}

}  // namespace tarnwick
