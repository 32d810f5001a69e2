// The shipped package started as administrators start it on hosts they keep: under nohup, or as a
// shell's background job, or under a file-size limit. A hang-up or an interrupt that the starter
// told the run to ignore reaches the package while the run is under way (the emulator sends it
// when the staging request arrives); the run goes on, updates the controller and leaves nothing.
#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

struct IgnoredSignal {
  std::string name;
  std::string wrap;  // how the package is started
  int signal = SIGHUP;
};

std::ostream& operator<<(std::ostream& out, const IgnoredSignal& c) { return out << c.name; }

const IgnoredSignal kIgnored[] = {
    {"Nohup", "nohup ", SIGHUP},
    // A non-interactive shell starts a background job with SIGINT ignored.
    {"BackgroundJob", "sh -c '\"$0\" \"$@\" & wait $!' ", SIGINT},
};

class StartedIgnoring : public RoadRuns, public ::testing::WithParamInterface<IgnoredSignal> {};

TEST_P(StartedIgnoring, TheSignalDoesNotStopTheRun) {
  const IgnoredSignal& c = GetParam();
  const std::string name = sigabbrev_np(c.signal);
  controller("fault 30 a2 07 .. .. 22 = signal " + name + " times 1");
  wrap_ = c.wrap;
  const RoadRun run = road({{"-q"}}).at(0);
  EXPECT_TRUE(contains(events(), "signal SIG" + name + " sent to package")) << events();
  EXPECT_EQ(run.status, 0) << run.out << run.err << run.support_log;
  EXPECT_TRUE(contains(run.package_log, "Exit Code = 0 (Success)")) << run.package_log;
  EXPECT_FALSE(contains(run.package_log, "interrupted")) << run.package_log;
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(run, c.name);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartedIgnoring, ::testing::ValuesIn(kIgnored),
                         [](const ::testing::TestParamInfo<IgnoredSignal>& info) {
                           return info.param.name;
                         });

// A support log that earlier runs grew past the limit (the logger keeps up to 500 kB): the run's
// very first log line already fails. The run is not ended by the signal for it: it ends through
// its clean-up (the payload cannot be unpacked under this limit either) and leaves nothing, not
// its lock, not its working folder. The support log that cannot be written keeps no other log
// from starting: the package log says so and holds why the run failed.
TEST_F(RoadRuns, AFileSizeLimitBelowTheGrownSupportLogEndsTheRunThroughItsCleanUp) {
  controller("");
  before_ =
      "mkdir -p /var/log/vorn/updatepackage/log/support && head -c 400000 /dev/zero "
      ">/var/log/vorn/updatepackage/log/support/Tarnwick.log";
  wrap_ = "prlimit --fsize=102400 ";
  const RoadRun run = road({{"-q"}}).at(0);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_FALSE(version_installed(kPackageVersion)) << events();
  const std::string unwritable =
      "The log /var/log/vorn/updatepackage/log/support/Tarnwick.log cannot be written: File too "
      "large";
  EXPECT_EQ(count(run.out, unwritable), 1u) << run.out;
  EXPECT_EQ(count(run.package_log, unwritable), 1u) << run.package_log;
  EXPECT_TRUE(contains(run.package_log, "The package could not be extracted to "))
      << run.package_log;
  EXPECT_TRUE(contains(run.package_log, "write error: File too large")) << run.package_log;
  EXPECT_TRUE(contains(run.package_log, "Update Package finished.  Exit code = 1"))
      << run.package_log;
  expect_nothing_left(run, "the limited run");
}

}  // namespace
