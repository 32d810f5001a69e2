// End-to-end tests of the real native bridge: the front end built with it and the scripted engine
// of the flows payload, run against the controller emulator. The emulator answers the branding,
// lockdown, generation and reset requests and shows the scenario's SMBIOS tables; the package's
// activation rules turn the installed version that the scripted inventory reports into a
// controller reset, a container power cycle or a reboot.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "DmidecodeFields.h"
#include "e2e_fixture.h"

namespace {

const std::string kBridgePackage = KQT_BRIDGE_PACKAGE_FILE;
const std::string kBridgeBiosPackage = KQT_BRIDGE_BIOS_PACKAGE_FILE;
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

std::string inventory_document(const std::string& installed, const std::string& display) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\">"
         "<Device componentID=\"25227\" display=\"Pre-boot Diagnostics\" "
         "KORX=\"GRL002\"><Application "
         "componentType=\"APAC\" version=\"" +
         installed + "\" display=\"" + display +
         "\"/></Device>"
         "<Device componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" "
         "version=\"2.0\" "
         "display=\"BIOS\"/></Device><Device componentID=\"160\" "
         "display=\"Lifecycle\"><Application "
         "componentType=\"FRMW\" version=\"1.0\" display=\"Lifecycle\"/></Device></RXVInventory>";
}

const char kUpdateDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVExecution lang=\"en\"><Device "
    "display=\"Pre-boot "
    "Diagnostics\"><Application componentType=\"APAC\" version=\"25.08.01\" display=\"Diagnostics "
    "Application\"><SPStatus result=\"true\"><Message id=\"0\">Image staged</Message></SPStatus>"
    "</Application></Device></RXVExecution>";

class BridgeRun : public PackageRun {
 protected:
  // Runs the package silently against a controller of the given scenario lines, the scripted
  // inventory reporting `installed` as the diagnostics' version.
  RunResult run_bridge(const std::string& controller, const std::string& installed = "25.07.01",
                       const std::vector<std::string>& args = {"-q"},
                       const std::string& package = kBridgePackage) {
    // Each run starts with fresh controller and package logs.
    std::error_code ignored;
    for (const char* leftover : {"/events.log", "/requests.log", "/var_log_vorn"}) {
      fs::remove_all(state_ + leftover, ignored);
    }
    spit(state_ + "/inv_doc.xml", inventory_document(installed, display_));
    spit(state_ + "/update_doc.xml", kUpdateDocument);
    spit(state_ + "/engine_scenario.txt", "inventory.document=" + kInside +
                                              "/inv_doc.xml\nupdate.document=" + kInside +
                                              "/update_doc.xml\n");
    spit(state_ + "/controller.scenario", controller);
    scenario_ = state_ + "/controller.scenario";
    env_ = {"E2E_ENGINE_SCENARIO=" + kInside + "/engine_scenario.txt", "KQT_EMU_TIMESCALE=0.01",
            "KQT_EMU_TIMEOUT_SCALE=1"};  // the phase time-outs keep their real room
    std::vector<std::string> command = {install(package)};
    command.insert(command.end(), args.begin(), args.end());
    return run(command);
  }

  std::string requests() const { return slurp(state_ + "/requests.log"); }
  std::string events() const { return slurp(state_ + "/events.log"); }

  std::string display_ = "Diagnostics Application";  // the application's name in the inventory
};

}  // namespace

TEST_F(BridgeRun, UpdateOnTheMakersServerAsksTheController) {
  const RunResult r = run_bridge(kMakerServer);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Execution completed successfully.\n")) << r.out;
  const std::string asked = requests();
  for (const char* request :
       {"bytes=30 a9 12 00 00 00", "bytes=30 d0 01 29 08 00 00 00", "bytes=30 bd"}) {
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

TEST_F(BridgeRun, BrandedControllerRebrandsTheReleaseNotes) {
  struct Case {
    const char* name;
    std::string controller;
    const char* line;
  };
  const Case cases[] = {
      {"complete rebrand",
       kMakerServer + "brand_status = 3\nproduct_name = Acme Appliance\n"
                      "smbios_manufacturer = Acme Corp\n",
       "Acme Corp recommends applying this update.\n"},
      {"the maker's brand", kMakerServer + "brand_status = 0\n",
       "Vorn recommends applying this update.\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_bridge(c.controller, "25.07.01", {"-v", "-q"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.line)) << c.name << "\n" << r.out;
  }
}

// The package's activation rules keyed to the installed version; one CTest entry per rule.
struct ActivationCase {
  const char* name;
  const char* installed;
  int status;
  bool reset;
  const char* message;
};

std::ostream& operator<<(std::ostream& out, const ActivationCase& c) { return out << c.name; }

const ActivationCase kActivationCases[] = {
    {"ControllerReset", "25.06.01", 0, true, "The controller restarts to take the new image."},
    {"ContainerPowerCycle", "25.05.01", 15, false,
     "Power cycle the container to finish the update."},
    {"Reboot", "25.04.01", 2, false, "Restart the host to finish the update."},
};

class ActivationRules : public BridgeRun, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(ActivationRules, OfThePackageDecideTheEnd) {
  const ActivationCase& c = GetParam();
  const RunResult r = run_bridge(kMakerServer, c.installed);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(contains(events(), "reset cold"), c.reset) << events();
  EXPECT_TRUE(contains(support_log() + r.out, c.message));
}

INSTANTIATE_TEST_SUITE_P(BridgeRun, ActivationRules, ::testing::ValuesIn(kActivationCases),
                         [](const ::testing::TestParamInfo<ActivationCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(BridgeRun, ActivationRulesReadAValidationDocumentWithNonAsciiNames) {
  // The inventory names the application with a trade mark sign, which reaches validation.xml as
  // UTF-8; the rules still decide.
  display_ = "Diagnostics Application\u2122";
  const RunResult r = run_bridge(kMakerServer, "25.04.01");
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(support_log() + r.out, "Restart the host to finish the update."));
}

TEST_F(BridgeRun, SmbiosTextsWithControlAndNonUtf8BytesKeepTheIdentity) {
  // The service tag holds a control byte and the product name a Latin-1 byte, as real tables do:
  // smbios_inv.xml stays well-formed, so the system identifier still qualifies the server.
  const RunResult r = run_bridge(kMakerServer +
                                 "smbios_serial_number = KQX\\x01100A\n"
                                 "smbios_product_name = KQ Server X100 Caf\\xE9\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "system_id: \"0x0A6B\"")) << support;
  EXPECT_TRUE(contains(support,
                       "KQX\xEF\xBF\xBD"
                       "100A"))
      << support;
  EXPECT_TRUE(contains(support, "Caf\xEF\xBF\xBD")) << support;
}

// Each machine's identity reaches the validation as dmidecode decodes it; none of them is the
// maker's, so none carries a system identifier and the package does not qualify. One CTest entry
// per machine, so that each stays far inside its time limit on a busy machine.
class SmbiosOfRealMachines : public BridgeRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(SmbiosOfRealMachines, ReachTheValidationAsDmidecodeDecodesThem) {
  const char* machine = GetParam();
  const DmidecodeFields expected = ParseDmidecode(kSmbiosData + "/" + machine + ".orig.txt");
  const RunResult r = run_bridge("smbios = " + kSmbiosData + "/" + machine + ".bin\n");
  EXPECT_EQ(r.status, 5) << machine << "\n" << r.out << r.err;
  const std::string support = support_log();
  const std::pair<const char*, std::string> fields[] = {{"bios_version", expected.biosVersion},
                                                        {"vendor_name", expected.biosVendor},
                                                        {"product_name", expected.product},
                                                        {"service_tag", expected.serial},
                                                        {"oem_name", expected.oem1},
                                                        {"system_id", ""}};
  for (const auto& [field, value] : fields) {
    EXPECT_TRUE(contains(support, std::string(field) + ": \"" + value + "\""))
        << machine << " " << field;
  }
  EXPECT_TRUE(contains(support, "manufacturer name is " + expected.manufacturer + "\n")) << machine;
}

INSTANTIATE_TEST_SUITE_P(Dumps, SmbiosOfRealMachines, ::testing::ValuesIn(kDecodedMachines),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(BridgeRun, PermissionsFromTheControllersVirtualDisk) {
  // A branded controller whose control file forbids updates from the host.
  fs::create_directories(state_ + "/brand/ruk");
  spit(state_ + "/brand/ruk/RUKCtrl.xml",
       "<RUKCtrl>\n  <ALLOW_UPDATES>NO</ALLOW_UPDATES>\n  "
       "<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>\n</RUKCtrl>\n");
  RunResult r = run_bridge(kMakerServer +
                           "brand_status = 3\nproduct_name = Acme Appliance\npm_data = " + state_ +
                           "/brand\n");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, PM module disabled updates from HOST\n"))
      << r.out;
  EXPECT_TRUE(contains(support_log(), "validate_pm_data() - end 173")) << support_log();
  const std::string happened = events();
  EXPECT_TRUE(contains(happened, "pm data kind 7")) << happened;
  EXPECT_TRUE(contains(happened, "pm end")) << happened;
  // Nothing of the disk stays mounted or linked in the run's /tmp.
  EXPECT_FALSE(fs::exists(state_ + "/tmp/SECUPD/ruk")) << happened;

  // A stray USB stick labelled SECUPD on the host is never taken for the controller's disk.
  r = run_bridge(kMakerServer + "brand_status = 3\nproduct_name = Acme Appliance\npm_data = " +
                 state_ + "/brand\nstray_disk = SECUPD USBSTICK\n");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(slurp(state_ + "/emulator.log"), "stray disk sdb SECUPD"));
  EXPECT_TRUE(contains(events(), "disk sdc SECUPD")) << events();

  // The same controller allowing updates: the update runs.
  spit(state_ + "/brand/ruk/RUKCtrl.xml",
       "<RUKCtrl><ALLOW_UPDATES>YES</ALLOW_UPDATES></RUKCtrl>\n");
  fs::remove_all(state_ + "/disks");
  r = run_bridge(kMakerServer + "brand_status = 3\nproduct_name = Acme Appliance\npm_data = " +
                 state_ + "/brand\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(BridgeRun, FoldersAnotherUserPlantedInTmpDoNotLiftTheBrandsRefusal) {
  // Another user made the collector's folders of earlier versions before the run, one of them
  // holding a control file that allows everything.
  constexpr uid_t kOtherUser = 65534;
  for (const char* planted : {"/tmp/vorn/ruk/ruk", "/tmp/SECUPD"}) {
    fs::create_directories(state_ + planted);
  }
  spit(state_ + "/tmp/vorn/ruk/ruk/RUKCtrl.xml", "<ALLOW_UPDATES>YES</ALLOW_UPDATES>\n");
  for (const char* planted : {"/tmp/vorn", "/tmp/vorn/ruk", "/tmp/vorn/ruk/ruk",
                              "/tmp/vorn/ruk/ruk/RUKCtrl.xml", "/tmp/SECUPD"}) {
    ASSERT_EQ(::chown((state_ + planted).c_str(), kOtherUser, kOtherUser), 0) << planted;
  }
  fs::create_directories(state_ + "/brand/ruk");
  spit(state_ + "/brand/ruk/RUKCtrl.xml", "<ALLOW_UPDATES>NO</ALLOW_UPDATES>\n");

  const RunResult r = run_bridge(
      kMakerServer + "brand_status = 3\nproduct_name = Acme Appliance\npm_data = " + state_ +
      "/brand\n");
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, PM module disabled updates from HOST\n"))
      << r.out;
  EXPECT_TRUE(contains(events(), "pm end")) << events();
  // The planted folders are as they were, and the run's own folders are gone.
  EXPECT_EQ(slurp(state_ + "/tmp/vorn/ruk/ruk/RUKCtrl.xml"),
            "<ALLOW_UPDATES>YES</ALLOW_UPDATES>\n");
  EXPECT_TRUE(fs::is_empty(state_ + "/tmp/SECUPD"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(state_ + "/tmp")) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"SECUPD", "vorn"}));
}

namespace {

// A T7 controller whose Redfish service is verified against a CA that the test makes and that
// the Redfish client's settings name.
class BridgeT7Run : public BridgeRun {
 protected:
  static std::string certs() { return kWorkRoot + "/t7-certs-" + std::to_string(::getpid()); }

  static void SetUpTestSuite() {
    if (::geteuid() != 0 || std::system("command -v openssl >/dev/null") != 0) return;
    fs::create_directories(certs());
    const std::string script =
        "set -e; cd '" + certs() +
        "'; "
        "printf 'subjectAltName=IP:169.254.1.1,IP:169.254.0.1,IP:fe80::1\\n' > ext.cnf; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
        "/CN=ca; "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=controller; "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days "
        "2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(certs(), ignored);
  }
  void SetUp() override {
    BridgeRun::SetUp();
    if (IsSkipped()) return;
    if (!fs::exists(certs() + "/srv.pem")) GTEST_SKIP() << "openssl missing";
    // The USB network module is loaded; the client's settings trust the test's CA.
    spit(state_ + "/modules", "ipmi_si\nipmi_devintf\nipmi_msghandler\nusb_storage\nusbnet\n");
    fs::create_directories(state_ + "/opt_vorn/redfish");
    fs::copy_file(certs() + "/ca.pem", state_ + "/opt_vorn/redfish/ca.pem",
                  fs::copy_options::overwrite_existing);
    spit(state_ + "/opt_vorn/redfish/redfish.conf",
         "ca_file = /opt/vorn/redfish/ca.pem\noauth_app_tag = 4B515452464C4942\n");
  }

  std::string controller(const std::string& attributes) const {
    return kMakerServer +
           "generation = T7\nbrand_status = 3\nproduct_name = Acme Appliance\nredfish_cert = " +
           certs() + "/srv.pem\nredfish_key = " + certs() +
           "/srv.key\nredfish_attributes = " + attributes + "\n";
  }
  std::string served() const { return slurp(state_ + "/redfish.log"); }
};

const char kBiosDisabled[] =
    "{\"Quenmark.1.BrandStatus\":1,\"Quenmark.1.AllowUpdate\":\"Enabled\",\"Quenmark.1."
    "AllowBIOSUpdate\":"
    "\"Disabled\",\"Quenmark.1.AllowMireloUpdate\":\"Enabled\"}";

}  // namespace

TEST_F(BridgeT7Run, PermissionsOverRedfish) {
  // BIOS updates disabled: the BIOS package is refused, the diagnostics package runs.
  RunResult r = run_bridge(controller(kBiosDisabled), "25.07.01", {"-q"}, kBridgeBiosPackage);
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, PM module disabled updates from HOST\n"))
      << r.out;
  EXPECT_TRUE(contains(support_log(), "Found BIOS update package.. Update not allowed!!!"))
      << support_log();
  EXPECT_TRUE(contains(served(), "VornAttributes")) << served();

  r = run_bridge(controller(kBiosDisabled));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(BridgeT7Run, UntrustedControllerSkipsTheCheck) {
  // The client trusts another CA: the request fails before any answer and the check is skipped.
  spit(state_ + "/opt_vorn/redfish/ca.pem", "");
  fs::copy_file("/etc/ssl/certs/ca-certificates.crt", state_ + "/opt_vorn/redfish/ca.pem",
                fs::copy_options::overwrite_existing);
  const RunResult r = run_bridge(controller(kBiosDisabled), "25.07.01", {"-q"}, kBridgeBiosPackage);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(support_log(), "Connected BMC Type is Mirelo && is not ready!!!"))
      << support_log();
}
