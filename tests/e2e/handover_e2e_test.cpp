// A stop that reaches the shipped package's silent run after the controller took the update: the
// stage request has reached the controller, whose answer comes 300 ms late (or, on T7, the
// controller accepted the upload and runs its update task), when the test sends the signal to the
// front end. The engine goes on reading the controller's status within the
// front end's grace, and the run reports what the controller did: the update applied (exit 0),
// not an interrupted run that failed. Nothing is left. An engine that cannot tell the outcome
// after such a stop (killed) leaves it open, and the run says so.
#include <regex>

#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

// The stage-and-update request (operation 04) of whatever session, as requests.log shows it.
const std::regex kStageRequest(
    "request dev=\\d+ msgid=\\d+ bytes=30 a2 26 [0-9a-f]{2} [0-9a-f]{2} 04");

struct LateStop {
  std::string name;
  int signal;
  bool redfish = false;  // a T7 controller updated over its Redfish service
};

std::ostream& operator<<(std::ostream& out, const LateStop& s) { return out << s.name; }

const LateStop kStops[] = {
    {"Sigterm", SIGTERM},
    {"Sighup", SIGHUP},
    // The upload accepted, the update task runs for a few polls.
    {"T7Sigterm", SIGTERM, true},
};

class StopAfterTheHandOver : public RoadRuns, public ::testing::WithParamInterface<LateStop> {
 protected:
  // The controller has taken the update: the stage request reached it, or its update task exists.
  bool handed_over(const LateStop& stop) const {
    if (stop.redfish) return contains(slurp(state_ + "/redfish-update.log"), "update task ");
    return std::regex_search(slurp(state_ + "/requests.log"), kStageRequest);
  }
};

TEST_P(StopAfterTheHandOver, TheRunReportsWhatTheControllerDid) {
  const LateStop& stop = GetParam();
  if (stop.redfish) {
    controller("redfish_update_polls = 4\n" + kRedfishInstalls, true);
  } else {
    // The controller answers the stage request late and reports it in progress for ten polls.
    controller("fault 30 a2 26 .. .. 04 = delay 300 times 1\nstage_polls = 10");
  }
  // The front end's grace scales with the waits; the task's polls must fit well within it.
  const auto runs = road({{"-q"}}, stop.redfish ? "0.05" : "0.02", [&] {
    ASSERT_TRUE(wait_until([&] { return handed_over(stop) && package_pid() > 0; }));
    ASSERT_EQ(::kill(package_pid(), stop.signal), 0);
  });
  const std::string name = sigabbrev_np(stop.signal);
  const RoadRun& run = runs.at(0);
  EXPECT_EQ(run.status, 0) << run.out << run.err << run.support_log;
  EXPECT_TRUE(contains(run.package_log, "Update Package interrupted by SIG" + name +
                                            " after the controller took the update"))
      << run.package_log;
  EXPECT_FALSE(contains(run.package_log, "the run stops here")) << run.package_log;
  EXPECT_TRUE(contains(run.package_log, "Exit Code = 0 (Success)")) << run.package_log;
  if (!stop.redfish) {
    EXPECT_TRUE(contains(events(), "staged-and-updated ")) << events();
  }
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(run, "the stopped run");
}

// A stop as the controller takes the stage request, and the engine killed at that request's
// first status poll (the poll after the one that settles the files' hand-over; the session
// handle's high byte 01 tells it from a hand-over part), as the front end kills an engine still
// reading after its grace. The controller installs the update; the engine wrote no document, but
// its hand-over record tells the front end that the update was handed over: the run says its
// outcome was not read (1), never that it simply stopped, and starts no new inventory. The record
// goes with the working folder.
class EngineKilledAfterTheHandOver : public RoadRuns {};

TEST_F(EngineKilledAfterTheHandOver, TheRunSaysTheOutcomeWasNotRead) {
  controller(
      "fault 30 a2 26 .. .. 04 = signal TERM times 1\n"
      "fault 30 a2 26 .. 01 08 = signal KILL sender skip 1 times 1");
  const RoadRun run = road({{"-q"}}).at(0);
  EXPECT_EQ(run.status, 1) << run.out << run.err << run.support_log;
  EXPECT_TRUE(contains(events(), "signal SIGKILL sent to sender")) << events();
  EXPECT_TRUE(contains(events(), "staged-and-updated ")) << events();
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  EXPECT_TRUE(contains(run.package_log,
                       "Update Package interrupted by SIGTERM: the update was handed to the "
                       "controller and its outcome was not read"))
      << run.package_log;
  EXPECT_FALSE(contains(run.package_log, "the run stops here")) << run.package_log;
  EXPECT_FALSE(contains(run.package_log, "Asking the controller for the installed version"))
      << run.package_log;
  // What the killed engine could not hand back stays (its session and drop box until the
  // controller expires them, its udev rules, its own folder below /tmp); nothing of the run's
  // working folder does.
  for (const std::string& line : run.left) {
    const bool engines = line.starts_with("controller ") || line.starts_with("udev ") ||
                         line.starts_with("tmp /tmp/grael-");
    EXPECT_TRUE(engines) << "left behind: " << line << "\n" << run.out << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopAfterTheHandOver, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<LateStop>& info) {
                           return info.param.name;
                         });

}  // namespace
