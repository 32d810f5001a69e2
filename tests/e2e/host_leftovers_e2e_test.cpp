// What the shipped package leaves on the host, and what it takes for the controller's: a run
// killed while the permission collector holds its folders leaves them to the next run, which
// clears them, and a host disk that carries the drop box's label and the controller's model
// before the attach is never taken for the controller's disk, nor written to. A run stopped or
// killed while the collector's mount of the controller's disk hangs leaves no mount and no folder
// of the collector behind that the next run does not clear.
#include "hung_command_fixture.h"
#include "road_runs_fixture.h"

namespace {

using road_runs::RoadRun;
using road_runs::RoadRuns;

const std::string kBranded = "brand_status = 3\nproduct_name = Acme Appliance\n";

// The entries of /tmp that a run left, by what-is-left's lines ("tmp /tmp/NAME").
std::vector<std::string> tmp_left(const RoadRun& r) {
  std::vector<std::string> found;
  for (const auto& line : r.left) {
    if (line.rfind("tmp ", 0) == 0) found.push_back(line.substr(4));
  }
  return found;
}

bool any_starts_with(const std::vector<std::string>& entries, const std::string& prefix) {
  for (const auto& e : entries) {
    if (e.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A run killed (SIGKILL, no clean-up of its own) as the collector ends the controller's storage
// session leaves the collector's private folders; the next run, a successful one, clears them
// by their lock and owner and leaves nothing.
TEST_F(RoadRuns, TheCollectorsFoldersThatAKilledRunLeftAreClearedByTheNextRun) {
  fs::create_directories(state_ + "/brand/ruk");
  spit(state_ + "/brand/ruk/RUKCtrl.xml",
       "<RUKCtrl><ALLOW_UPDATES>YES</ALLOW_UPDATES></RUKCtrl>\n");
  controller(kBranded + "pm_data = " + state_ + "/brand\nfault 30 a2 01 = signal KILL times 1\n");
  const std::vector<RoadRun> runs = road({{"-q"}, {"-q"}});
  ASSERT_EQ(runs.size(), 2u);
  const std::string ev = events();
  ASSERT_TRUE(contains(ev, "signal SIGKILL sent to package")) << ev;
  const std::vector<std::string> killed = tmp_left(runs[0]);
  EXPECT_TRUE(any_starts_with(killed, "/tmp/vorn.")) << slurp_lines(runs[0].left);
  EXPECT_TRUE(any_starts_with(killed, "/tmp/secupd-rules.")) << slurp_lines(runs[0].left);

  EXPECT_EQ(runs[1].status, 0) << runs[1].out << runs[1].err;
  EXPECT_TRUE(contains(ev, "installed " + road_runs::kComponent + " " + road_runs::kPackageVersion))
      << ev;
  expect_nothing_left(runs[1], "the run after the killed one");
}

// A host disk with the drop box's label and the controller's SCSI model, there before the attach:
// the run takes the disk the controller shows after its attach request, writes nothing on the
// host's, and updates.
TEST_F(RoadRuns, AHostDiskThatWasThereBeforeTheAttachIsNeverTaken) {
  controller("stray_disk = SECUPD SECUPD\n");
  const std::vector<RoadRun> runs = road({{"-q"}});
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(contains(slurp(state_ + "/emulator.log"), "stray disk sdb SECUPD"))
      << slurp(state_ + "/emulator.log");
  EXPECT_EQ(runs[0].status, 0) << runs[0].out << runs[0].err << runs[0].support_log;
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(state_ + "/disks/stray-sdb", ec))
      << "nothing written on the host's disk";
  const std::string ev = events();
  EXPECT_TRUE(contains(ev, "installed " + road_runs::kComponent + " " + road_runs::kPackageVersion))
      << ev;
  expect_nothing_left(runs[0], "the run beside the host's disk");
}

// The collector's read-only mount of the controller's disk in its private mount folder.
const std::string kCollectorsMount = "*,ro\\ */tmp/SECUPD.*";

// The controller's permission data, allowing updates; the scenario lines that serve it.
std::string permission_data(const std::string& state) {
  fs::create_directories(state + "/brand/ruk");
  spit(state + "/brand/ruk/RUKCtrl.xml", "<RUKCtrl><ALLOW_UPDATES>YES</ALLOW_UPDATES></RUKCtrl>\n");
  return "pm_data = " + state + "/brand\n";
}

// Whether the mount table of `pid` (its mount namespace, seen from outside) shows a mount in a
// collector's mount folder.
bool collectors_disk_mounted(pid_t pid) {
  return contains(slurp("/proc/" + std::to_string(pid) + "/mountinfo"), " /tmp/SECUPD.");
}

// What a run left, without the lines of `skipped` (what-is-left's lines that start so).
RoadRun without(RoadRun r, const std::vector<std::string>& skipped) {
  std::erase_if(r.left, [&](const std::string& line) {
    return std::any_of(skipped.begin(), skipped.end(),
                       [&](const std::string& s) { return line.rfind(s, 0) == 0; });
  });
  return r;
}

bool left_a_mount_at(const RoadRun& r, const std::string& prefix) {
  for (const auto& line : r.left) {
    if (line.rfind("mount " + prefix, 0) == 0) return true;
  }
  return false;
}

using hung_commands::Hang;
using hung_commands::HungHostCommand;

class CollectorsMountHangs : public HungHostCommand {
 protected:
  // Two runs against the branded controller, the collector's mount hanging in the first `when`
  // it says; `signal` goes to the first run's front end once the hang is seen. The hung
  // command's process.
  pid_t hang_then(int signal, Hang when) {
    controller(kBranded + permission_data(state_));
    pid_t hung = 0;
    two_runs("mount", hung_commands::hanging_wrapper("mount", kCollectorsMount, when), [&] {
      ASSERT_TRUE(wait_until([&] { return hung_pid() > 0 && package_pid() > 0; },
                             std::chrono::seconds(240)))
          << "the collector never mounted the controller's disk";
      hung = hung_pid();
      // The case is the one it means to be: the disk is mounted, or not yet.
      EXPECT_EQ(collectors_disk_mounted(package_pid()), when == Hang::AfterTheWork)
          << slurp("/proc/" + std::to_string(package_pid()) + "/mountinfo");
      const pid_t front_end = package_pid();
      ASSERT_EQ(::kill(front_end, signal), 0);
      // A command under a killed front end's shell is nobody's to end: the mount, as a real one
      // would, ends on its own once the front end is gone.
      if (signal == SIGKILL) {
        ASSERT_TRUE(wait_until([&] { return !hung_commands::process_runs(front_end); },
                               std::chrono::seconds(20)));
        ::kill(hung, SIGKILL);
      }
    });
    return hung;
  }

  // The second run updates and leaves nothing.
  void expect_the_next_run_updates() {
    const RoadRun next = run_of("2", slurp(state_ + "/run.1.package").size());
    EXPECT_EQ(next.status, 0) << next.out << next.err << support_log();
    EXPECT_TRUE(contains(next.package_log, "Exit Code = 0 (Success)")) << next.package_log;
    EXPECT_TRUE(version_installed(road_runs::kPackageVersion)) << events();
    expect_nothing_left(next, "the next run");
  }
};

// Where the mount hangs: after it mounted the disk, or before.
class CollectorsMountHangsAt : public CollectorsMountHangs,
                               public ::testing::WithParamInterface<Hang> {};

// Stopped while the mount hangs, whether or not it has mounted the disk yet: the run ends with 1,
// the hung command does not outlive it, and neither the disk nor a folder of the collector is left.
TEST_P(CollectorsMountHangsAt, AStopEndsTheRunWithNothingMountedAndNoFolderLeft) {
  const pid_t hung = hang_then(SIGTERM, GetParam());
  ASSERT_GT(hung, 0);
  EXPECT_TRUE(
      wait_until([&] { return !hung_commands::process_runs(hung); }, std::chrono::seconds(20)))
      << "the hung mount outlived the run";

  const RoadRun stopped = stopped_run();
  // The controller keeps the disk it made for the permission data after the collector's end of
  // session (the next run's storage client deletes it); nothing else of the run is left.
  expect_nothing_left(without(stopped, {"controller drop-box SECUPD"}), "the stopped run");
  expect_the_next_run_updates();
}

INSTANTIATE_TEST_SUITE_P(WhereTheMountHangs, CollectorsMountHangsAt,
                         ::testing::Values(Hang::AfterTheWork, Hang::BeforeTheWork),
                         [](const ::testing::TestParamInfo<Hang>& info) {
                           return info.param == Hang::AfterTheWork ? std::string("AfterMounting")
                                                                   : std::string("BeforeMounting");
                         });

// Killed outright while the mount hangs after it mounted the disk: the run leaves the disk mounted
// in the collector's folder, and the next run unmounts it and clears the collector's folders.
TEST_F(CollectorsMountHangs, TheNextRunClearsTheMountAndFoldersOfARunKilledMeanwhile) {
  hang_then(SIGKILL, Hang::AfterTheWork);
  const RoadRun killed = run_of("1", 0);
  EXPECT_TRUE(left_a_mount_at(killed, "/tmp/SECUPD.")) << slurp_lines(killed.left);
  const std::vector<std::string> folders = tmp_left(killed);
  for (const char* prefix : {"/tmp/SECUPD.", "/tmp/vorn.", "/tmp/secupd-rules."}) {
    EXPECT_TRUE(any_starts_with(folders, prefix)) << prefix << "\n" << slurp_lines(killed.left);
  }
  // The controller still holds the killed run's storage session, which the next run cannot tell
  // from another's: it ends with 1 naming the busy storage, and leaves nothing on the host.
  const RoadRun next = run_of("2", slurp(state_ + "/run.1.package").size());
  EXPECT_EQ(next.status, 1) << next.out << next.err << support_log();
  EXPECT_TRUE(contains(next.out, "controller storage busy")) << next.out;
  expect_nothing_left(without(next, {"controller "}), "the next run");
}

}  // namespace
