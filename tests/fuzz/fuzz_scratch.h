// Hands a fuzzer's input to readers that take a path: the bytes are written to one file in a
// private folder that lives as long as the fuzzer process.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/remove_tree.h"

namespace kqt_fuzz {

class ScratchFolder {
 public:
  // The folder is made on first use and removed when the process ends.
  static ScratchFolder& instance() {
    static ScratchFolder folder;
    return folder;
  }
  const std::string& path() const { return path_; }

  // Replaces the file `name` in the folder with the bytes; returns its path.
  std::string write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
    const std::string file = path_ + "/" + name;
    tarnwick::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid() || !tarnwick::write_fully(
                           fd.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
      ::abort();  // the harness itself broke: no result of the reader would mean anything
    }
    return file;
  }

 private:
  ScratchFolder() {
    std::string pattern = "/tmp/kqt_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    path_ = pattern;
  }
  ~ScratchFolder() { tarnwick::remove_tree(path_); }

  std::string path_;
};

// The scratch folder as the current folder for the object's life, for readers that take names
// relative to their working folder; the fuzzer's own folder is current again afterwards (its
// corpus and crash files are named relative to it).
class InScratchFolder {
 public:
  InScratchFolder() : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!home_.valid() || ::chdir(ScratchFolder::instance().path().c_str()) != 0) ::abort();
  }
  ~InScratchFolder() {
    if (::fchdir(home_.get()) != 0) ::abort();
  }
  InScratchFolder(const InScratchFolder&) = delete;
  InScratchFolder& operator=(const InScratchFolder&) = delete;

 private:
  tarnwick::UniqueFd home_;
};

}  // namespace kqt_fuzz
