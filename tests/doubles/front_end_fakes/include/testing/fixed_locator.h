// An executable locator that reports a fixed path instead of the running program's own file.
#pragma once

#include <string>
#include <utility>

#include "kq_file_manager/file_manager.h"

namespace tarnwick::testing {

// Reports `path` as the program's own file; an empty path means the path cannot be obtained.
class FixedLocator : public ExecutableLocator {
 public:
  explicit FixedLocator(std::string path) : path_(std::move(path)) {}
  bool own_path(std::string& path) override {
    path = path_;
    return !path_.empty();
  }

 private:
  std::string path_;
};

}  // namespace tarnwick::testing
