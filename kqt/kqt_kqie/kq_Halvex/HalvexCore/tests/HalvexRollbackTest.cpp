// Rollback staging of Halvex.bin against the controller emulator: the engine runs in the hermetic
// runner, whose device shim turns the IPMI device into the emulator, so every request that rollback
// staging sends lands in the emulator's request log.
#include <string>
#include <vector>

#include "EngineRunnerFolder.h"

namespace {

class HalvexRollback : public EngineRunnerFolder {
 protected:
  void SetUp() override {
    EngineRunnerFolder::SetUp();
    if (IsSkipped()) {
      return;
    }
    writeConfigWithRollback("true");
    writePackage({"100", "200"});
    addPlugins({"libTolvane.so", "libSevrik.so"});
  }

  void writeConfigWithRollback(const std::string& value) {
    writeConfig({{"IPMI", "1", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so",
                  "UpdateDevice"}},
                "  <ROLLBACK_REQUIRED_INBAND value=\"" + value + "\"/>\n");
  }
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
