// A scripted stand-in for the inventory and update engine, for the front end's tests only.
//
// Started as "./Halvex.bin ..." in a working folder, it appends a record of its call (arguments,
// current directory, whether the debug marker exists, environment) to engine_calls.log, then acts
// as the scenario file engine_scenario.txt of the folder says for its mode ("-i" inventory, "-u"
// update): copy a prepared document to the file named after "-o", print a prepared file on
// standard output, sleep, end by a signal, and exit with a status.
//
// Header-only so that a test program can also act as the engine through a link named Halvex.bin.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kqt_test_engine {

inline constexpr const char* kScenarioFile = "engine_scenario.txt";
inline constexpr const char* kCallsFile = "engine_calls.log";
inline constexpr const char* kMarkerFile = "rukdebuglog";

// One recorded call.
struct EngineCall {
  std::vector<std::string> args;  // argv, the program name first
  std::string cwd;
  bool marker_present = false;
  std::map<std::string, std::string> env;
};

// Newlines and backslashes escaped so that each value stays on its line.
inline std::string escape_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string unescape_value(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// The calls recorded in folder/engine_calls.log, oldest first.
inline std::vector<EngineCall> read_engine_calls(const std::string& folder) {
  std::vector<EngineCall> calls;
  std::ifstream in(folder + "/" + kCallsFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "BEGIN") {
      calls.emplace_back();
      continue;
    }
    if (calls.empty() || line == "END") continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = unescape_value(line.substr(eq + 1));
    EngineCall& call = calls.back();
    if (key == "arg") {
      call.args.push_back(value);
    } else if (key == "cwd") {
      call.cwd = value;
    } else if (key == "marker") {
      call.marker_present = value == "present";
    } else if (key == "env") {
      const auto e = value.find('=');
      if (e != std::string::npos) call.env[value.substr(0, e)] = value.substr(e + 1);
    }
  }
  return calls;
}

// Scenario lines "key=value"; a key may carry the mode as prefix ("inventory.status=2"), which
// wins over the plain key. Keys: status, document, stdout, sleep, signal.
class Scenario {
 public:
  explicit Scenario(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  std::string get(const std::string& mode, const std::string& key) const {
    auto it = values_.find(mode + "." + key);
    if (it != values_.end()) return it->second;
    it = values_.find(key);
    return it != values_.end() ? it->second : std::string();
  }

 private:
  std::map<std::string, std::string> values_;
};

// Copies the file in fixed-size chunks; false when either side fails.
inline bool copy_stream(const std::string& from, std::FILE* to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  char buffer[8192];
  bool ok = true;
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (std::fwrite(buffer, 1, n, to) != n) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  return ok;
}

inline void record_call(int argc, char** argv) {
  std::FILE* out = std::fopen(kCallsFile, "ab");
  if (out == nullptr) return;
  std::string block = "BEGIN\n";
  for (int i = 0; i < argc; ++i) block += "arg=" + escape_value(argv[i]) + "\n";
  char cwd[4096];
  block += "cwd=" + escape_value(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "") + "\n";
  block += std::string("marker=") + (access(kMarkerFile, F_OK) == 0 ? "present" : "absent") + "\n";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    block += "env=" + escape_value(*e) + "\n";
  }
  block += "END\n";
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
}

// The engine's entry: returns the exit status (or does not return when the scenario says so).
inline int run(int argc, char** argv) {
  record_call(argc, argv);
  std::string mode = "other";
  std::string output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-i") mode = "inventory";
    if (arg == "-u") mode = "update";
    if (arg == "-o" && i + 1 < argc) output = argv[i + 1];
  }
  const Scenario scenario(kScenarioFile);

  const std::string document = scenario.get(mode, "document");
  if (!document.empty() && !output.empty()) {
    if (std::FILE* out = std::fopen(output.c_str(), "wb")) {
      copy_stream(document, out);
      std::fclose(out);
    }
  }
  const std::string printed = scenario.get(mode, "stdout");
  if (!printed.empty()) copy_stream(printed, stdout);
  std::fflush(stdout);

  const std::string pause = scenario.get(mode, "sleep");
  if (!pause.empty()) {
    for (long left = std::strtol(pause.c_str(), nullptr, 10); left > 0; --left) sleep(1);
  }
  const std::string signal_number = scenario.get(mode, "signal");
  if (!signal_number.empty()) {
    const int signo = static_cast<int>(std::strtol(signal_number.c_str(), nullptr, 10));
    ::signal(signo, SIG_DFL);
    raise(signo);
  }
  const std::string status = scenario.get(mode, "status");
  return status.empty() ? 0 : static_cast<int>(std::strtol(status.c_str(), nullptr, 10));
}

}  // namespace kqt_test_engine
