// The engine with the shipped IPMI update plug-in libSevrik against the controller emulator: what
// the records, the execution document and the exit code say after the plug-in's staging.
#include <string>
#include <vector>

#include "EngineRunnerFolder.h"

namespace {

// The execution document's status of a device whose image the controller took for staging.
constexpr const char* kStagedStatus =
    "<SPStatus result = \"true\" ><Message id=\"0\" >Operation Successful - "
    "Update Request Staged</Message>";

class HalvexIpmiPlugins : public EngineRunnerFolder {
 protected:
  void SetUp() override {
    EngineRunnerFolder::SetUp();
    if (IsSkipped()) {
      return;
    }
    // A device known by its component identifier and one known by its PCI identity.
    write("package.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SoftwareComponent vendorVersion=\"25.08.01\">"
          "<ComponentType value=\"APAC\"/><SupportedDevices>"
          "<Device componentID=\"25227\"><Display lang=\"en\">Diagnostics</Display></Device>"
          "<Device componentID=\"30001\"><PCIInfo deviceID=\"001b\" subDeviceID=\"10de\" "
          "vendorID=\"15b3\" subVendorID=\"0a6b\"/><Display lang=\"en\">Controller</Display>"
          "</Device></SupportedDevices></SoftwareComponent>");
    // The USB network context's update plug-in is a test plug-in that fails every record, as a
    // controller it cannot serve makes it do; the IPMI context's is the shipped libSevrik.
    writeConfig({{"USB_NIC", "1", "./libTolvane.so", "GetSelectiveInventory", "./libkestrin.so",
                  "UpdateDevice"},
                 {"IPMI", "2", "./libTolvane.so", "GetSelectiveInventory", "./libSevrik.so",
                  "UpdateDevice"}});
    addPlugins({"libTolvane.so", "libkestrin.so"});
    fs::copy_file(HALVEX_SEVRIK, dir_ / "libSevrik.so");
    writeScenario(
        "libTolvane.so.inventory=,0,1.0,1b,10de,15b3,0a6b;25227,0,25.07.00\n"
        "libkestrin.so.update=1,1\n");
  }
};

TEST_F(HalvexIpmiPlugins, AStagedImageIsASuccessForEveryDeviceTheUpdateSelected) {
  EXPECT_EQ(runInRunner("-u -o update.xml"), 0) << read("engine.out");
  EXPECT_EQ(read("plugin_calls.log"),
            "libTolvane.so GetSelectiveInventory\nlibkestrin.so UpdateDevice =0 25227=0\n");
  // Staged and applied, not only staged.
  EXPECT_TRUE(contains(events(), "staged-and-updated /payload/diag.img size=11")) << events();
  // Also the device matched by its PCI identity, which the first context had failed.
  const std::string document = read("update.xml");
  EXPECT_EQ(count(document, kStagedStatus), 2u) << document;
  EXPECT_FALSE(contains(document, "result = \"false\"")) << document;
}

// The update plug-in's own log, planted as a link by someone else: not written through.
TEST_F(HalvexIpmiPlugins, ThePluginsLogNameThatIsALinkIsNotWrittenThrough) {
  const fs::path victim = top_ / "victim.txt";
  std::ofstream(victim) << "kept";
  // Relative: the runner shows the folder under another path.
  fs::create_symlink("../victim.txt", dir_ / "DERURodaveLog.txt");
  EXPECT_EQ(runInRunner("-u -o update.xml"), 0) << read("engine.out");
  EXPECT_EQ(slurp(victim), "kept");
  EXPECT_TRUE(contains(events(), "staged-and-updated /payload/diag.img size=11")) << events();
}

TEST_F(HalvexIpmiPlugins, AStagedImageThatNeedsARebootEndsWithTheRebootCode) {
  // The stage request's poll settles on "staged, reboot required".
  writeController("generation = T3\nstage_status = 3\n");
  EXPECT_EQ(runInRunner("-u -o update.xml"), 2) << read("engine.out");
  EXPECT_TRUE(contains(events(), "staged-and-updated /payload/diag.img size=11")) << events();
  // Both devices staged, and the document carries the reboot mark the front end reads.
  const std::string document = read("update.xml");
  EXPECT_EQ(count(document, kStagedStatus), 2u) << document;
  EXPECT_EQ(count(document, "<RebootRequired>1</RebootRequired>"), 1u) << document;
  EXPECT_TRUE(
      contains(read("debug_update.log"), "CIEController::setExecutionStatus() - Reboot Required"));
}

}  // namespace
