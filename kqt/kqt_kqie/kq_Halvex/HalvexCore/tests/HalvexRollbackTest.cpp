// Rollback staging of Halvex.bin against the controller emulator: the engine runs in the hermetic
// runner, whose device shim turns the IPMI device into the emulator, so every request that rollback
// staging sends lands in the emulator's request log.
#include <spawn.h>

#include <string>
#include <vector>

#include "EngineWorkFolder.h"

extern char** environ;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class HalvexRollback : public EngineWorkFolder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the hermetic runner needs root";
    }
    // Not below /tmp: the runner puts a fresh /tmp over it.
    makeFolder(HALVEX_RUNNER_WORK, "work");
    writeConfigWithRollback("true");
    writePackage({"100", "200"});
    addPlugins({"libTolvane.so", "libSevrik.so"});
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

  void writeConfigWithRollback(const std::string& value) {
    writeConfig({{"IPMI", "1", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so",
                  "UpdateDevice"}},
                "  <ROLLBACK_REQUIRED_INBAND value=\"" + value + "\"/>\n");
  }

  // Runs the engine in the working folder inside the runner; returns its exit status. Every
  // wait runs at a thousandth of its length.
  int runInRunner(const std::string& arguments) {
    for (const char* log :
         {"requests.log", "events.log", "debug_update.log", "work/rollback_attempt.txt"}) {
      fs::remove(top_ / log);
    }
    std::vector<std::string> argv = {
        "/usr/bin/env",
        "KQT_EMU_TIMESCALE=0.001",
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

TEST_F(HalvexRollback, StagingRunsOnlyWhenConfigAsksAndADeviceWasStaged) {
  struct Case {
    std::string setting;
    std::string statuses;
    int exit;
    bool staged;
  };
  const std::vector<Case> cases = {
      {"true", "0,0", 0, true},
      {"true", "1,2", 1, true},  // the second device needs a reboot:
                                 // staged, exit code unchanged
      {"true", "1,1", 1, false},
      {"TRUE", "0,0", 0, false},
      {"yes", "0,0", 0, false},
      {"false", "0,2", 2, false},
  };
  for (const Case& c : cases) {
    writeConfigWithRollback(c.setting);
    writeScenario("libTolvane.so.inventory=100,0,1.0;200,0,1.0\nlibSevrik.so.update=" + c.statuses +
                  "\n");
    const std::string label = c.setting + " " + c.statuses;
    EXPECT_EQ(runInRunner("-u -o update.xml"), c.exit) << label << read("engine.out");
    const std::string log = read("debug_update.log");
    // Only staging talks to the controller: a storage request, and the payload beside the
    // engine staged (not applied) into its storage.
    EXPECT_EQ(contains(requests(), "bytes=30 a2"), c.staged) << label;
    EXPECT_EQ(contains(events(), "staged /payload/diag.img size=11"), c.staged)
        << label << events();
    EXPECT_EQ(contains(log, "Rollback done succesfully using Wrapper function Update_Using_TW"),
              c.staged)
        << label << log;
    EXPECT_EQ(exists("rollback_attempt.txt"), c.staged) << label;
    // Only exactly "true" turns staging on.
    EXPECT_TRUE(contains(log, c.setting == "true" ? "isCmpRollbackSupported : TRUE"
                                                  : "isCmpRollbackSupported : FALSE"))
        << label;
    EXPECT_EQ(contains(log, "Entering CIEController::StageCmpRollBack"), c.staged) << label << log;
    EXPECT_TRUE(contains(read("update.xml"), "<RXVExecution")) << label;
  }
}

TEST_F(HalvexRollback, StagingFailuresLeaveTheExitCode) {
  writeScenario("libTolvane.so.inventory=100,0,1.0\nlibSevrik.so.update=2\n");
  struct Case {
    std::string controller;
    std::string logLine;
  };
  const std::vector<Case> cases = {
      // The storage is disabled (error 55, logged in hexadecimal): no wrapper, nothing staged.
      {"generation = T3\naccess_state = 1\n",
       "Caught Exception and error code receivied from ZARN is 37"},
      // A T7 controller holds no storage for this mechanism.
      {"generation = T7\n", "Return value for Update_Using_TW method is 20 and error message is "},
  };
  for (const Case& c : cases) {
    writeController(c.controller);
    EXPECT_EQ(runInRunner("-u -o update.xml"), 2) << c.controller << read("engine.out");
    const std::string log = read("debug_update.log");
    EXPECT_TRUE(contains(log, "Entering CIEController::StageCmpRollBack")) << c.controller << log;
    EXPECT_TRUE(contains(log, c.logLine)) << c.controller << log;
    EXPECT_FALSE(contains(log, "Rollback done succesfully")) << c.controller << log;
    EXPECT_FALSE(contains(events(), "staged ")) << c.controller;
  }

  // No payload beside the engine: nothing to stage.
  writeController("generation = T3\n");
  fs::remove_all(dir_ / "payload");
  EXPECT_EQ(runInRunner("-u -o update.xml"), 2) << read("engine.out");
  const std::string log = read("debug_update.log");
  EXPECT_TRUE(contains(log, "No files in Current Directory: Payload Not Found")) << log;
  EXPECT_FALSE(contains(events(), "staged ")) << events();
}

TEST_F(HalvexRollback, InventoryRunNeverConsultsTheSetting) {
  writeScenario("libTolvane.so.inventory=100,0,1.0\n");
  EXPECT_EQ(runInRunner("-i -o inv.xml"), 0) << read("engine.out");
  const std::string log = read("debug_inv.log");
  EXPECT_TRUE(contains(log, "CIEController::Execute() - End")) << log;
  EXPECT_FALSE(contains(log, "isCmpRollbackSupported")) << log;
}

}  // namespace
