// Interrupted runs of the shipped package on the real road: a signal reaches the front end at a
// stage of a silent run (the emulator sends it when the run's request of that stage arrives), the
// run ends through its clean-up, and a second run against the same controller, in the same mount
// namespace, updates it and leaves nothing either.
#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

struct Interruption {
  std::string stage;
  std::string scenario;  // the fault that sends the signal at the stage's request
  int signal = SIGTERM;
  bool redfish = false;  // a T7 controller updated over the USB network
};

std::ostream& operator<<(std::ostream& out, const Interruption& i) { return out << i.stage; }

const Interruption kInterruptions[] = {
    // The lockdown query comes right before the payload is extracted.
    {"Extraction", "fault 30 d0 = signal TERM times 1", SIGTERM},
    // The inventory's KVL query holds the session and its drop box.
    {"Inventory", "fault 30 a2 09 = signal HUP times 1", SIGHUP},
    // The staging drop box (34 units: the image and its documents) is made, then filled.
    {"Staging", "fault 30 a2 07 .. .. 22 = signal INT times 1", SIGINT},
    // The digest hand-over comes right before the stage request: no stage request follows a stop.
    // (A stop once the stage request has reached the controller is reported with the
    // controller's outcome: handover_e2e_test.cpp and the fault table.)
    {"DigestHandOver", "fault 30 a2 26 .. .. 10 = signal TERM times 1", SIGTERM},
    // On T7 the USB NIC is switched on before the image is uploaded. (A stop once the upload is
    // accepted is reported with the controller's outcome: handover_e2e_test.cpp.)
    {"T7BeforeTheUpload",
     "fault 30 cf 00 02 18 .. .. .. .. .. .. 01 = signal TERM times 1\n" + kRedfishInstalls,
     SIGTERM, true},
};

class InterruptedRun : public RoadRuns, public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedRun, EndsThroughItsCleanUpAndTheNextRunUpdates) {
  const Interruption& c = GetParam();
  controller(c.scenario, c.redfish);
  const auto runs = road({{"-q"}, {"-q"}});
  const std::string name = sigabbrev_np(c.signal);
  EXPECT_TRUE(contains(events(), "signal SIG" + name + " sent to package")) << events();

  const RoadRun& stopped = runs.at(0);
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(contains(stopped.package_log, "Update Package interrupted by SIG" + name))
      << stopped.package_log;
  EXPECT_TRUE(contains(stopped.package_log, "Exit Code = 1 (Failure)")) << stopped.package_log;
  expect_nothing_left(stopped, "the interrupted run");

  const RoadRun& next = runs.at(1);
  EXPECT_EQ(next.status, 0) << next.out << next.err << next.support_log;
  EXPECT_TRUE(contains(next.package_log, "Exit Code = 0 (Success)")) << next.package_log;
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(next, "the next run");
}

// A run killed (SIGKILL: no clean-up at all) right as it switches the T7 controller's USB NIC on
// leaves the NIC on; the next run finds the mark the killed run left, takes the NIC as its own and
// switches it off at its end.
TEST_F(RoadRuns, AUsbNicThatAKilledRunLeftOnIsSwitchedOffByTheNextRun) {
  controller(
      "fault 30 cf 00 02 18 .. .. .. .. .. .. 01 = signal KILL sender times 1\n" + kRedfishInstalls,
      true);
  const auto runs = road({{"-q"}, {"-q"}});
  ASSERT_TRUE(contains(events(), "signal SIGKILL sent to sender")) << events();

  const RoadRun& killed = runs.at(0);
  EXPECT_NE(killed.status, 0) << killed.out << killed.err;
  EXPECT_TRUE(contains(slurp_lines(killed.left), "usbnic on")) << slurp_lines(killed.left);

  const RoadRun& next = runs.at(1);
  EXPECT_EQ(next.status, 0) << next.out << next.err << next.support_log;
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(next, "the next run");
}

INSTANTIATE_TEST_SUITE_P(Stages, InterruptedRun, ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                           return info.param.stage;
                         });

}  // namespace
