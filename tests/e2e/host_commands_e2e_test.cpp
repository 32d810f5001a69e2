// Host commands of the shipped package that hang: a run told to stop while one hangs ends, and
// nothing it started is left running. The hanging command is a wrapper first on the run's search
// path, in front of the runner's stand-in.
#include "hung_command_fixture.h"

namespace {

using namespace road_runs;
using namespace hung_commands;

// The drop box's read-write mount hangs, once, before it mounts; every other mount (and the drop
// box's in the next run) goes on to the stand-in.
const std::string kHangingMount = hanging_wrapper("mount", "*,rw\\ *", Hang::BeforeTheWork);

TEST_F(HungHostCommand, AStopEndsTheRunAndNothingOfItIsLeftRunning) {
  controller("");
  pid_t hung = 0;
  two_runs("mount", kHangingMount, [&] {
    ASSERT_TRUE(
        wait_until([&] { return hung_pid() > 0 && package_pid() > 0; }, std::chrono::seconds(240)))
        << "the drop box was never mounted";
    hung = hung_pid();
    ASSERT_EQ(::kill(package_pid(), SIGTERM), 0);
  });
  ASSERT_GT(hung, 0);
  // The run does not wait the command out, and the command does not outlive it.
  EXPECT_TRUE(wait_until([&] { return !process_runs(hung); }, std::chrono::seconds(20)))
      << "the hung mount outlived the run";

  const RoadRun stopped = stopped_run();
  expect_nothing_left(stopped, "the stopped run");

  // The next run mounts the drop box through the stand-in and updates.
  const RoadRun next = run_of("2", slurp(state_ + "/run.1.package").size());
  EXPECT_EQ(next.status, 0) << next.out << next.err << support_log();
  EXPECT_TRUE(contains(next.package_log, "Exit Code = 0 (Success)")) << next.package_log;
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(next, "the next run");
}

}  // namespace
