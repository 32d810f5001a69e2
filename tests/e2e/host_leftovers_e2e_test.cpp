// What the shipped package leaves on the host, and what it takes for the controller's: a run
// killed while the permission collector holds its folders leaves them to the next run, which
// clears them, and a host disk that carries the drop box's label and the controller's model
// before the attach is never taken for the controller's disk, nor written to.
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

}  // namespace
