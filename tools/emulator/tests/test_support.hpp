// Helpers for the emulator tests: scratch folders inside the build tree,
// child processes with captured output, and a running emulator.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kqt_emulator/controller.hpp"

namespace emu_test {

// One request (net function first) to the controller: its first answer
// (completion code first; empty when none), and its events into `events`.
std::vector<std::uint8_t> ask(kqt_emu::Controller& c, std::vector<std::uint8_t> request,
                              std::vector<std::string>* events = nullptr);

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A fresh folder under the current directory (the build tree), removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle);

// Runs argv in `cwd` with `env` added to the environment (NAME=VALUE).
ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& env = {});

// The environment that puts the device shim under a program.
std::vector<std::string> shim_env(const std::string& socket = "emu.sock",
                                  const std::string& timescale = "");

// kqt-emulatord on a scenario text, serving "emu.sock" in the scratch folder.
class Emulator {
 public:
  explicit Emulator(const ScratchDir& dir, const std::string& scenario = "");
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  std::string requests() const;
  std::string events() const;
  // The event log once it holds `text` (an event the emulator logs after the answer or the
  // signal that a test saw first), or as it is after a minute.
  std::string await_event(const std::string& text) const;
  // Applies scenario lines to the running emulator; returns the control exit status.
  int control(const std::vector<std::string>& lines) const;

 private:
  const ScratchDir& dir_;
  int pid_ = -1;
};

// Runs the probe (as a client of the emulator) in the scratch folder.
ProcessResult probe(const ScratchDir& dir, const std::vector<std::string>& steps,
                    const std::string& timescale = "");

}  // namespace emu_test
