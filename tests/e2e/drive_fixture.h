// The fixture of the end-to-end tests that run a drive program (a client
// driven step by step) in the hermetic runner against the controller
// emulator; the tests read what reached the controller from the runner's
// state folder afterwards.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

inline const std::string kRunner = KQT_DRIVE_RUNNER;
inline const std::string kDrive = KQT_DRIVE_PROGRAM;
inline const std::string kRules = KQT_RULES_DIR;
inline const std::string kWorkRoot = KQT_DRIVE_WORK;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                           std::sregex_iterator()));
}

class DriveRun : public ::testing::Test {
 protected:
  // Each test starts from an empty folder of its own under the work root.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the hermetic runner needs root";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::path(kWorkRoot) / info->name();
    fs::remove_all(folder);
  }
  // The run's working folder holding the rule files and the debug marker.
  void PrepareWork() {
    fs::create_directories(folder / "state" / "work");
    for (const char* rules : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
      fs::copy_file(fs::path(kRules) / rules, folder / "state" / "work" / rules);
    }
    std::ofstream(folder / "state" / "work" / "rukdebuglog");
  }
  // Runs the shell command in the runner on the scenario text, the waits at
  // `timescale` of their length; its output. The session watchdog and the
  // time-outs of waits on other descriptors keep their real length unless a
  // test about the watchdog sets `timeout_scale`.
  std::string RunInRunner(const std::string& scenario, const std::string& shell,
                          const std::string& timescale) {
    fs::create_directories(folder / "scenario");
    std::ofstream(folder / "scenario" / "s.scenario") << scenario;
    const std::string command =
        "KQT_EMU_TIMESCALE=" + timescale + " KQT_EMU_TIMEOUT_SCALE=" + timeout_scale + " " +
        quote(kRunner) + " --state " + quote((folder / "state").string()) + " --scenario " +
        quote((folder / "scenario" / "s.scenario").string()) + " -- sh -c " + quote(shell) + " >" +
        quote((folder / "out.txt").string()) + " 2>&1";
    status = std::system(command.c_str());
    return slurp(folder / "out.txt");
  }
  std::string State(const std::string& name) { return slurp(folder / "state" / name); }

  fs::path folder;
  int status = -1;
  std::string timeout_scale = "1";
};
