// End-to-end tests of the real native bridge: the front end built with it and the scripted engine
// of the flows payload, run against the controller emulator. The emulator answers the branding,
// lockdown, generation and reset requests and shows the scenario's SMBIOS tables; the package's
// activation rules turn the installed version that the scripted inventory reports into a
// controller reset, a container power cycle or a reboot.
#include "e2e_fixture.h"

#include <chrono>
#include <thread>

namespace {

const std::string kBridgePackage = KQT_BRIDGE_PACKAGE_FILE;
const std::string kSmbiosData = KQT_SMBIOS_TEST_DATA;

// The maker's server that the package's supported systems list (system identifier 0A6B).
const std::string kMakerServer =
    "generation = T3\n"
    "smbios = maker\n"
    "smbios_bios_version = 2.4.1\n"
    "smbios_manufacturer = \"Vorn Inc.\"\n"
    "smbios_product_name = KQ Server X100\n"
    "smbios_serial_number = KQX100A\n"
    "smbios_oem_string = Vorn System\n"
    "smbios_system_id = 0x0A6B\n";

std::string inventory_document(const std::string& installed) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\">"
         "<Device componentID=\"25227\" display=\"Pre-boot Diagnostics\" KORX=\"GRL002\"><Application "
         "componentType=\"APAC\" version=\"" + installed + "\" display=\"Diagnostics Application\"/></Device>"
         "<Device componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" version=\"2.0\" "
         "display=\"BIOS\"/></Device><Device componentID=\"160\" display=\"Lifecycle\"><Application "
         "componentType=\"FRMW\" version=\"1.0\" display=\"Lifecycle\"/></Device></RXVInventory>";
}

const char kUpdateDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVExecution lang=\"en\"><Device display=\"Pre-boot "
    "Diagnostics\"><Application componentType=\"APAC\" version=\"25.08.01\" display=\"Diagnostics "
    "Application\"><SPStatus result=\"true\"><Message id=\"0\">Image staged</Message></SPStatus>"
    "</Application></Device></RXVExecution>";

class BridgeRun : public PackageRun {
 protected:
  // Runs the package silently against a controller of the given scenario lines, the scripted
  // inventory reporting `installed` as the diagnostics' version.
  RunResult run_bridge(const std::string& controller, const std::string& installed = "25.07.01",
                       const std::vector<std::string>& args = {"-q"}) {
    // Each run starts with fresh controller and package logs.
    std::error_code ignored;
    for (const char* leftover : {"/events.log", "/requests.log", "/var_log_vorn"}) {
      fs::remove_all(state_ + leftover, ignored);
    }
    spit(state_ + "/inv_doc.xml", inventory_document(installed));
    spit(state_ + "/update_doc.xml", kUpdateDocument);
    spit(state_ + "/engine_scenario.txt", "inventory.document=" + kInside +
                                              "/inv_doc.xml\nupdate.document=" + kInside +
                                              "/update_doc.xml\n");
    spit(state_ + "/controller.scenario", controller);
    scenario_ = state_ + "/controller.scenario";
    env_ = {"E2E_ENGINE_SCENARIO=" + kInside + "/engine_scenario.txt", "KQT_EMU_TIMESCALE=0.01"};
    std::vector<std::string> command = {install(kBridgePackage)};
    command.insert(command.end(), args.begin(), args.end());
    // The single-instance name is host-wide: wait while another test program's package holds it.
    RunResult r;
    for (int attempt = 0; attempt < 60; ++attempt) {
      r = run(command);
      if (!(r.status == 1 && contains(r.out, "An update package is already running."))) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return r;
  }

  std::string requests() const { return slurp(state_ + "/requests.log"); }
  std::string events() const { return slurp(state_ + "/events.log"); }
};

}  // namespace

TEST_F(BridgeRun, UpdateOnTheMakersServerAsksTheController) {
  const RunResult r = run_bridge(kMakerServer);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Execution completed successfully.\n")) << r.out;
  const std::string asked = requests();
  for (const char* request : {"bytes=30 a9 12 00 00 00", "bytes=30 d0 01 29 08 00 00 00", "bytes=30 bd"}) {
    EXPECT_TRUE(contains(asked, request)) << request << "\n" << asked;
  }
  EXPECT_FALSE(contains(events(), "reset cold"));
  // The SMBIOS identity of the scenario reached the validation.
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "system_id: \"0x0A6B\"")) << support;
  EXPECT_TRUE(contains(support, "service_tag: \"KQX100A\"")) << support;
}

TEST_F(BridgeRun, LockedDownControllerEndsTheRun) {
  const RunResult r = run_bridge(kMakerServer + "lockdown = on\n");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, lockdown mode enabled\n")) << r.out;
  EXPECT_TRUE(contains(support_log(), "Update is terminated, as the lockdown mode is enabled."));
}

TEST_F(BridgeRun, ActivationRulesOfThePackage) {
  struct Case {
    const char* name;
    const char* installed;
    int status;
    bool reset;
    const char* message;
  };
  const Case cases[] = {
      {"controller reset", "25.06.01", 0, true, "The controller restarts to take the new image."},
      {"container power cycle", "25.05.01", 15, false, "Power cycle the container to finish the update."},
      {"reboot", "25.04.01", 2, false, "Restart the host to finish the update."},
  };
  for (const Case& c : cases) {
    const RunResult r = run_bridge(kMakerServer, c.installed);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(contains(events(), "reset cold"), c.reset) << c.name << "\n" << events();
    EXPECT_TRUE(contains(support_log() + r.out, c.message)) << c.name;
  }
}

TEST_F(BridgeRun, SmbiosInventoryOfRealMachines) {
  // Each machine's BIOS version reaches the validation as written in its tables; none of them
  // is the maker's, so none carries a system identifier and the package does not qualify.
  struct Case {
    const char* machine;
    const char* bios_version;
    const char* serial;
  };
  const Case cases[] = {
      {"Lenovo-ThinkPad-W510", "6NET84WW (1.45 )", "R86W27P"},
      {"SuperMicro-X9DBL", "3.00", "9000116105"},
      {"GigaByte-X399", "F4", "Default string"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_bridge("smbios = " + kSmbiosData + "/" + c.machine + ".bin\n");
    EXPECT_EQ(r.status, 5) << c.machine << "\n" << r.out << r.err;
    const std::string support = support_log();
    EXPECT_TRUE(contains(support, std::string("bios_version: \"") + c.bios_version + "\"")) << c.machine << support;
    EXPECT_TRUE(contains(support, std::string("service_tag: \"") + c.serial + "\"")) << c.machine;
    EXPECT_TRUE(contains(support, "system_id: \"\"")) << c.machine;
  }
}
