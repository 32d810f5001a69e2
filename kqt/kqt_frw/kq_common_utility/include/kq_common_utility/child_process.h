// Owners of directory streams and spawn file actions, and the runner of a child program that the
// front end starts and waits for (the restart command, the pager).
#pragma once

#include <dirent.h>
#include <spawn.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {

// Owns one open directory stream; closes it when it goes out of scope.
class UniqueDir {
 public:
  explicit UniqueDir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  bool valid() const { return dir_ != nullptr; }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Owns one set of spawn file actions.
class SpawnFileActions {
 public:
  SpawnFileActions() : error_(::posix_spawn_file_actions_init(&actions_)) {}
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  // 0, or the error number of the initialisation or of the first action that could not be added.
  int error() const { return error_; }
  void add_open(int fd, const char* path, int flags) {
    if (error_ == 0) error_ = ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
  }
  void add_dup2(int fd, int target) {
    if (error_ == 0) error_ = ::posix_spawn_file_actions_adddup2(&actions_, fd, target);
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int error_;
};

// One child program, run to its end.
struct ChildRequest {
  // argv[0] is looked up on the search path when it holds no "/".
  std::vector<std::string> argv;
  // "NAME=value" words; this process's environment when not given.
  std::optional<std::vector<std::string>> environment;
  int stdin_fd = -1;            // the child's standard input; -1: this process's
  bool discard_output = false;  // standard output and error to /dev/null
  // Called once the child has started, before the wait (to feed its input, for example).
  std::function<void()> while_running;
};

struct ChildRun {
  bool started = false;
  Status start_status;   // why it did not start
  int wait_status = -1;  // waitpid form; -1 when its end could not be observed
};

ChildRun run_child(const ChildRequest& request);

}  // namespace tarnwick
