// End-to-end tests of the real engine through the front end: a test package (the test build of
// the front end with the scripted native bridge) whose payload is the shipped one (package.xml,
// HVXConfig.xml, config.xml) with Halvex.bin and the engine's test plug-in as libTolvane.so and
// libSevrik.so. The USB network
// context's libraries are absent, so every run also walks the fallback to the IPMI context.
#include "e2e_fixture.h"

namespace {

const std::string kEnginePackage = KQT_ENGINE_PACKAGE_FILE;

class EngineRun : public PackageRun {
 protected:
  // `update_status`: what the update plug-in reports for the package's device.
  RunResult run_engine(const std::string& update_status, const std::vector<std::string>& args) {
    // The package's device, older than the package, and a device the package does not support.
    spit(state_ + "/plugin_scenario.txt",
         "libTolvane.so.inventory=25227,0,25.07.01;159,0,2.0\n"
         "libSevrik.so.update=" +
             update_status + "\n");
    spit(state_ + "/bridge.txt", "smbios.SystemId = 0x0A6B\n");
    std::error_code ec;
    fs::remove(state_ + "/plugin_calls.log", ec);
    env_ = {"HALVEX_TEST_PLUGIN_SCENARIO=" + kInside + "/plugin_scenario.txt",
            "HALVEX_TEST_PLUGIN_CALLS=" + kInside + "/plugin_calls.log",
            "KQ_BRIDGE_SCENARIO=" + kInside + "/bridge.txt"};
    std::vector<std::string> command = {install(kEnginePackage)};
    command.insert(command.end(), args.begin(), args.end());
    return run(command);
  }

  std::string plugin_calls() const { return slurp(state_ + "/plugin_calls.log"); }

  bool working_folder_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec)) {
      if (e.is_directory()) return true;
    }
    return false;
  }
};

TEST_F(EngineRun, SilentCheckReadsTheEngineInventory) {
  const RunResult r = run_engine("0", {"-q", "-c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Installed version: 25.07.01")) << r.out;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_EQ(plugin_calls(), "libTolvane.so GetSelectiveInventory\n");
  // The engine wrote its inventory document, which the front end logged.
  EXPECT_TRUE(contains(support_log(), "<RXVInventory lang=\"en\"><Device  componentID=\"25227\""))
      << support_log();
  EXPECT_FALSE(working_folder_left());
}

TEST_F(EngineRun, SilentUpdateMapsTheEngineExitCode) {
  struct Case {
    std::string update_status;
    int exit;
    std::string exit_line;
  };
  const std::vector<Case> cases = {
      {"0", 0, "Exit Code = 0 (Success)"},
      {"2", 2, "Exit Code = 2 (Reboot required)"},
      {"88", 18, "Exit Code = 18"},
      {"5", 1, "Exit Code = 1 (Failure)"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_engine(c.update_status, {"-q"});
    EXPECT_EQ(r.status, c.exit) << c.update_status << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Executing update...")) << r.out;
    // Inventory of the update run, then the update of the one supported device, each reached
    // after the missing USB network libraries.
    EXPECT_EQ(plugin_calls(),
              "libTolvane.so GetSelectiveInventory\nlibTolvane.so GetSelectiveInventory\n"
              "libSevrik.so UpdateDevice 25227=0\n")
        << c.update_status;
    EXPECT_TRUE(contains(package_log(), c.exit_line)) << c.update_status << package_log();
    EXPECT_TRUE(contains(support_log(), "<RXVExecution lang=\"en\"><Device  componentID=\"25227\""))
        << c.update_status;
  }
}

}  // namespace
