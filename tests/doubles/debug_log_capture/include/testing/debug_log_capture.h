// Starts the process-wide front-end logger once, with its files in a private temporary folder,
// and lets a test read the debug-log lines written since the capture began.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "kq_logger/logger.h"

namespace tarnwick::testing {

class CaptureLoggerPlatform : public LoggerPlatform {
 public:
  explicit CaptureLoggerPlatform(std::string dir) : dir_(std::move(dir)) {}
  std::string program_path() override { return dir_ + "/capture"; }
  std::string package_path() override { return dir_ + "/capture"; }
  std::string current_directory() override { return dir_; }
  long process_id() override { return 1; }
  std::string timestamp() override { return "2000-01-01 00:00:00"; }
  std::string log_directory() override { return dir_ + "/"; }
  std::string support_directory() override { return dir_ + "/"; }

 private:
  std::string dir_;
};

inline const std::string& debug_log_path() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kqt_debuglog.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    install_logger_platform(std::make_shared<CaptureLoggerPlatform>(pattern));
    // The folder goes when the test program ends; a later log line then reaches no file.
    static const std::string folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    start_logger(false, 0, "");
    return pattern + "/capture1_debug_log.txt";
  }();
  return path;
}

inline std::string read_debug_log() {
  std::ifstream in(debug_log_path(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The debug-log text written between construction and text().
class DebugLogCapture {
 public:
  DebugLogCapture() : start_(read_debug_log().size()) {}
  std::string text() const {
    const std::string all = read_debug_log();
    return all.size() > start_ ? all.substr(start_) : std::string();
  }
  bool contains(const std::string& line) const {
    return text().find(line + "\n\n") != std::string::npos;
  }

 private:
  std::size_t start_;
};

}  // namespace tarnwick::testing
