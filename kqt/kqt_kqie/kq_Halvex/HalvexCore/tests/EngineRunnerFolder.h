// An engine working folder run inside the hermetic runner, whose device shim
// turns the IPMI device into the controller emulator: whatever the engine and
// its plug-ins send lands in the emulator's request and event logs.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

#include "EngineWorkFolder.h"

extern char** environ;

class EngineRunnerFolder : public EngineWorkFolder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the hermetic runner needs root";
    }
    // Not below /tmp: the runner puts a fresh /tmp over it.
    makeFolder(HALVEX_RUNNER_WORK, "work");
    fs::create_directories(dir_ / "payload");
    write("payload/diag.img", "image bytes");
    write("payload/diag.img.sign", "signature");
    write("rukdebuglog", "");
    // The storage client installs the controller disks' udev rules from the working folder.
    for (const char* rules : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
      fs::copy_file(fs::path(HALVEX_RULES_DIR) / rules, dir_ / rules);
    }
    writeController("generation = T3\n");
  }

  void writeController(const std::string& scenario) {
    std::ofstream(top_ / "controller.scenario") << scenario;
  }

  // Runs the engine in the working folder inside the runner; returns its exit status. Every
  // wait runs at a hundredth of its length; the emulated session watchdog is scaled alike, and at
  // a thousandth its 20 minutes became 1.2 s, which a loaded machine's pauses outlasted.
  int runInRunner(const std::string& arguments) {
    for (const char* log :
         {"requests.log", "events.log", "debug_update.log", "work/rollback_attempt.txt"}) {
      fs::remove(top_ / log);
    }
    std::vector<std::string> argv = {
        "/usr/bin/env",
        "KQT_EMU_TIMESCALE=0.01",
        HALVEX_RUNNER,
        "--state",
        top_.string(),
        "--scenario",
        (top_ / "controller.scenario").string(),
        "--",
        "/bin/sh",
        "-c",
        "cd \"$HERMETIC_STATE/work\" && LD_LIBRARY_PATH=. exec ./Halvex.bin " + arguments +
            " >engine.out 2>&1"};
    std::vector<char*> cargv;
    for (std::string& a : argv) {
      cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start the runner";
      return -1;
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  std::string requests() const { return slurp(top_ / "requests.log"); }
  std::string events() const { return slurp(top_ / "events.log"); }
};
