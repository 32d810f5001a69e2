// End-to-end tests of the whole update road: the shipped package file (the real Tarnwick with the
// native bridge, Halvex.bin, libTolvane and libSevrik, and the USB network context's libmorvaine
// and libkestrin, which leave a controller without that network to the IPMI context) run silently
// in the hermetic runner against the controller emulator of
// tools/emulator/scenarios/default.scenario, with the controller's waits scaled. Each run must also
// leave no working folder, no lock, no drop box, no storage session and no udev rule behind.
#include "e2e_fixture.h"

namespace {

const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;
// The package's version (package.xml vendorVersion) and an older one.
const std::string kPackageVersion = "25.08.01";
const std::string kOlderVersion = "25.07.00";

class Road : public PackageRun {
 protected:
  // Runs the shipped package against the default controller with `extra` scenario lines added.
  RunResult road(const std::vector<std::string>& args, const std::string& extra = "") {
    spit(state_ + "/road.scenario", slurp(kDefaultScenario) + "\n" + extra);
    scenario_ = state_ + "/road.scenario";
    // The controller's waits and the pauses fifty times faster; the time-outs that guard the
    // engine and the storage session keep their real length, which a busy machine may need.
    env_ = {"KQT_EMU_TIMESCALE=0.02", "KQT_EMU_TIMEOUT_SCALE=1"};
    return run_package(args);
  }

  std::string events() const { return slurp(state_ + "/events.log"); }

  bool working_folder_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec)) {
      if (e.is_directory()) return true;
    }
    return false;
  }

  std::vector<std::string> udev_rules_left() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(state_ + "/etc_upper", ec)) {
      const std::string name = e.path().filename().string();
      if (name == "98-secupdusb.rules" || name == "00-secupd-vorn.rules")
        found.push_back(e.path().string());
    }
    return found;
  }

  // What every run must leave: no working folder, no lock, no udev rule, no session or drop box
  // on the controller.
  void expect_clean(const std::string& label) {
    EXPECT_FALSE(working_folder_left()) << label;
    EXPECT_FALSE(fs::exists(lock_file())) << label;
    EXPECT_TRUE(udev_rules_left().empty()) << label;
    const std::string ev = events();
    EXPECT_EQ(count(ev, " session begin "), count(ev, " session end ")) << label << "\n" << ev;
    EXPECT_EQ(count(ev, " create SECUPD "), count(ev, " delete SECUPD")) << label << "\n" << ev;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(Road, SilentUpdateOfAnOlderVersionStagesTheImageAndRecordsTheNewVersion) {
  const RunResult r = road({"-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Executing update...")) << r.out;
  EXPECT_TRUE(contains(package_log(), "Exit Code = 0 (Success)")) << package_log();
  const std::string ev = events();
  EXPECT_TRUE(contains(ev, "staged-and-updated /payload/grl002.zip size=")) << ev;
  EXPECT_TRUE(contains(ev, "installed 25227 " + kPackageVersion)) << ev;
  expect_clean("update");
}

const std::string kSameVersionInstalled =
    "clear_installed = yes\ninstalled = 25227 " + kPackageVersion + " Pre-boot Diagnostics\n";

TEST_F(Road, TheSameVersionIsRefused) {
  const RunResult r = road({"-q"}, kSameVersionInstalled);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_FALSE(contains(events(), "staged ")) << events();
  expect_clean("same version");
}

TEST_F(Road, TheSameVersionIsUpdatedWhenForced) {
  const RunResult r = road({"-q", "-f"}, kSameVersionInstalled);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(events(), "staged-and-updated /payload/grl002.zip size=")) << events();
  expect_clean("forced");
}

TEST_F(Road, CheckOnlyReportsWithoutStaging) {
  const RunResult r = road({"-c", "-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, kOlderVersion)) << r.out;
  EXPECT_FALSE(contains(r.out, "Executing update...")) << r.out;
  EXPECT_FALSE(contains(events(), "staged ")) << events();
  expect_clean("check");
}

// A staging failure exits 1 with the reason in the support log; one CTest entry per failure.
struct StagingFailure {
  const char* name;
  std::string scenario;
  const char* return_value;   // the update plug-in's line (DERURodaveLog.txt)
  const char* storage_error;  // the storage client's line (ZARN_DBG.log)
};

const StagingFailure kStagingFailures[] = {
    {"DigestMismatch", "corrupt_at_detach = payload/grl002.zip\n", "is 24 and error message is ",
     "SHA256 Checksum match Failed"},
    {"ControllerStatus5", "stage_status = 5\n", "is 66 and error message is ",
     "with error code 66"},
    {"ControllerStatus6", "stage_status = 6\n", "is 66 and error message is ",
     "Mirelo firmware Update Required"},
    {"ControllerStatus7", "stage_status = 7\n", "is 66 and error message is ", "TW is Disabled"},
};

std::ostream& operator<<(std::ostream& out, const StagingFailure& f) { return out << f.name; }

class StagingFailures : public Road, public ::testing::WithParamInterface<StagingFailure> {};

TEST_P(StagingFailures, ExitOneWithTheReasonInTheSupportLog) {
  const StagingFailure& c = GetParam();
  const RunResult r = road({"-q"}, c.scenario);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(package_log(), "Exit Code = 1 (Failure)"));
  // The working folder's logs reach the support log before the folder goes.
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "DERURodaveLog.txt Starts here"));
  EXPECT_TRUE(
      contains(support, std::string("Return value for Update_Using_TW method ") + c.return_value))
      << support;
  EXPECT_TRUE(contains(support, "ZARN_DBG.log Starts here"));
  EXPECT_TRUE(contains(support, c.storage_error));
  // The execution document reports the device failed; the controller keeps the old version.
  EXPECT_TRUE(contains(support, "The Operation failed"));
  EXPECT_FALSE(contains(events(), "installed 25227 " + kPackageVersion)) << events();
  expect_clean(c.name);
}

INSTANTIATE_TEST_SUITE_P(Road, StagingFailures, ::testing::ValuesIn(kStagingFailures),
                         [](const ::testing::TestParamInfo<StagingFailure>& info) {
                           return std::string(info.param.name);
                         });

// A T7 controller whose USB network the host cannot reach (no usbnet module): the USB network
// context names the cause; the controller holds no storage, so the IPMI context's storage client
// opens no session and its inventory plug-in's KVL query fails, and the run fails with the cause,
// never "not for this system".
TEST_F(Road, AT7ControllerReportsNoInventoryThroughIpmi) {
  const RunResult r = road({"-q"}, "generation = T7\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "the host's usbnet module is missing")) << r.out;
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "QueryKVL called with NO active session")) << support;
  EXPECT_TRUE(contains(support, "CInvHelper :: DoInventory Get KVL Inv Failed"));
  EXPECT_TRUE(contains(support, "Empty inventory from GetInvXMLString"));
  EXPECT_FALSE(contains(events(), " session begin ")) << events();
  EXPECT_FALSE(contains(events(), "staged")) << events();
  expect_clean("T7");
}

// The USB network context serves a T7 controller: libmorvaine reads the installed version over
// Redfish and libkestrin pushes the image and follows the update task to its end.
TEST_F(Road, AT7ControllerIsUpdatedOverTheUsbNetwork) {
  const std::string service = redfish_service();
  ASSERT_FALSE(service.empty()) << "openssl failed";
  const RunResult r = road({"-q"}, "generation = T7\n" + service);
  EXPECT_EQ(r.status, 0) << r.out << r.err << support_log();
  EXPECT_TRUE(contains(r.out, "Installed version: " + kOlderVersion)) << r.out;
  EXPECT_TRUE(contains(package_log(), "Exit Code = 0 (Success)")) << package_log();
  const std::string served = slurp(state_ + "/redfish.log");
  EXPECT_TRUE(contains(served, "GET /redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory 200"))
      << served;
  EXPECT_EQ(count(served, "POST /redfish/v1/UpdateService/update-multipart 202"), 1u) << served;
  // The emulator keeps the image it received: the payload's grl002.zip, byte for byte.
  const std::string update_log = slurp(state_ + "/redfish-update.log");
  EXPECT_TRUE(contains(update_log, "upload grl002.zip ")) << update_log;
  EXPECT_TRUE(contains(update_log, "task JID_1 Completed OK")) << update_log;
  EXPECT_FALSE(slurp(state_ + "/redfish-images/1-grl002.zip").empty());
  // Nothing went through the controller's storage, and every switch-on was switched off again.
  const std::string ev = events();
  EXPECT_FALSE(contains(ev, " session begin ")) << ev;
  EXPECT_EQ(count(ev, "usbnic on"), count(ev, "usbnic off")) << ev;
  expect_clean("T7 over the USB network");
}

}  // namespace
