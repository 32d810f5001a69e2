// Lets a test program act as the scripted engine: when it is started under the name Halvex.bin
// it runs the engine and ends before its tests start. install_engine_link places such a link in
// a working folder, so tests need no separate program in the build.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "scripted_engine.h"

namespace kqt_test_engine {

inline bool run_if_started_as_engine() {
  if (std::strcmp(program_invocation_short_name, "Halvex.bin") != 0) return false;
  // Only the program's own arguments are known here; /proc/self/cmdline gives them.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::string word;
  for (char c : all) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int status = run(static_cast<int>(words.size()), argv.data());
  std::fflush(nullptr);
  _exit(status);
}

// Runs before main in every program that includes this header.
inline const bool kStartedAsEngine = run_if_started_as_engine();

// Makes folder/Halvex.bin a link to the running test program.
inline bool install_engine_link(const std::string& folder) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  const std::string link = folder + "/Halvex.bin";
  unlink(link.c_str());
  return symlink(self, link.c_str()) == 0;
}

// Writes the scenario file of the folder.
inline void write_scenario(const std::string& folder, const std::string& text) {
  std::ofstream(folder + "/" + kScenarioFile, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace kqt_test_engine
