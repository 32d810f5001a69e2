// The USB network context's plug-ins (libmorvaine, libkestrin) in the shipped package, run
// silently in the hermetic runner against a T7 controller with its Redfish service: how the
// controller's answers become the run's exit code, and that every run switches off the USB NIC it
// switched on and leaves nothing behind.
#include "../e2e_fixture.h"

namespace {

const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;

class UsbNetworkContext : public PackageRun {
 protected:
  // A T7 controller with a Redfish service on its USB network (a CA the client trusts, installed
  // in the library's settings with the token's application tag), plus `extra` scenario lines.
  RunResult update(const std::string& extra) {
    const std::string service = redfish_service();
    if (service.empty()) return {};
    spit(state_ + "/road.scenario",
         slurp(kDefaultScenario) + "\ngeneration = T7\n" + service + extra);
    scenario_ = state_ + "/road.scenario";
    // Pauses scaled; the USB NIC's link wait and the phase time-outs keep their real room.
    env_ = {"KQT_EMU_TIMESCALE=0.02", "KQT_EMU_TIMEOUT_SCALE=1"};
    return run_package({"-q"});
  }

  std::string served() const { return slurp(state_ + "/redfish.log"); }
  std::string events() const { return slurp(state_ + "/events.log"); }

  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
      ++n;
    return n;
  }

  // Every switch-on was switched off again; no working folder, lock or udev rule is left.
  void expectNothingLeft() {
    const std::string ev = events();
    EXPECT_EQ(count(ev, "usbnic on"), count(ev, "usbnic off")) << ev;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec))
      EXPECT_FALSE(e.is_directory()) << e.path();
    EXPECT_FALSE(fs::exists(lock_file()));
    for (const auto& e : fs::recursive_directory_iterator(state_ + "/etc_upper", ec)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name, "98-secupdusb.rules");
      EXPECT_NE(name, "00-secupd-vorn.rules");
    }
  }
};

// A refused token ends libmorvaine's service query at the first answer (it
// was asked 121 times, 1,320 s of pauses, against the 1,200 s inventory phase).
// The inventory that could not be read is a failure naming its cause, never an
// empty inventory ("not compatible").
TEST_F(UsbNetworkContext, ARefusedTokenEndsTheInventoryAtOnce) {
  const RunResult r = update("redfish_status = 401 /redfish/v1/UpdateService\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(last_run_package_log(),
                       "The installed versions could not be read from the controller's Redfish "
                       "service"))
      << last_run_package_log();
  EXPECT_EQ(count(served(), "GET /redfish/v1/UpdateService 401"), 1u) << served();
  EXPECT_EQ(count(served(), "GET /redfish/v1/UpdateService/"), 0u) << served();
  expectNothingLeft();
}

// The update job's outcome reaches the exit code: a pending server reboot (the
// job's "reboot pending" answer) ends with the reboot-required code, a pending
// power cycle with its own code.
// A pending reboot or power cycle reaches the exit code; one CTest entry per outcome.
struct PendingOutcome {
  const char* outcome;
  int status;
  const char* exitLine;
};

std::ostream& operator<<(std::ostream& out, const PendingOutcome& c) { return out << c.outcome; }

const PendingOutcome kPendingOutcomes[] = {
    {"reboot", 2, "Exit Code = 2 "},
    {"powercycle", 18, "Exit Code = 18 "},
};

class PendingOutcomes : public UsbNetworkContext,
                        public ::testing::WithParamInterface<PendingOutcome> {};

TEST_P(PendingOutcomes, ReachTheExitCode) {
  const PendingOutcome& c = GetParam();
  const RunResult r = update(std::string("redfish_update_outcome = ") + c.outcome + "\n");
  EXPECT_EQ(r.status, c.status) << r.out << r.err << support_log();
  EXPECT_TRUE(contains(last_run_package_log(), c.exitLine)) << last_run_package_log();
  EXPECT_EQ(count(served(), "POST /redfish/v1/UpdateService/update-multipart 202"), 1u) << served();
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(UsbNetworkContext, PendingOutcomes, ::testing::ValuesIn(kPendingOutcomes),
                         [](const ::testing::TestParamInfo<PendingOutcome>& info) {
                           return std::string(info.param.outcome);
                         });

}  // namespace
