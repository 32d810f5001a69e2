// What a run of the shipped package inherits from its parent and finds at its start: started by
// the hostile parent (every catchable signal ignored, the mask full, 200 descriptors open, a
// relative path from a folder deeper than 4096 bytes) a run ends as it does when started plainly;
// a damaged package file is said to be damaged; an instance name that another user's process holds
// without answering connections is no package run. Each row is a CTest entry of its own, and after
// each nothing of the run is left on the host or on the controller.
#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

struct StartRow {
  std::string name;
  std::string scenario;  // lines added to the default controller
  int exit = 0;
  bool installed = false;               // the controller installed the package's version
  std::string wrap;                     // words before the package's path
  std::string before;                   // shell lines that set the host up first
  std::string after;                    // the clean-up of what `before` started
  std::vector<std::string> says;        // texts the package log must hold
  std::vector<std::string> printed;     // texts the console must hold
  std::vector<std::string> never_says;  // texts neither may hold
  std::string reason;                   // a text the support log must hold
  bool payload_halved = false;          // the package file cut in the middle of its payload
};

std::ostream& operator<<(std::ostream& out, const StartRow& r) { return out << r.name; }

const std::string kPackageInside = kInside + "/pkg/Tarnwick.BIN";
const std::string kStoppedHere = "Update Package interrupted by SIGTERM: the run stops here";
const std::string kDamaged = "The package file " + kPackageInside +
                             " is damaged: not a zip archive (no end of central directory record)";
const std::string kNotEnoughSpace = "Not enough space available in Temp folder.";

// A process of another user (nobody) holding the package's abstract instance name without
// answering a connection: bound without listening, or listening with a queue that is full. The
// package starts once the name is taken.
std::string instance_name_held_by_nobody(const std::string& then) {
  return "setpriv --reuid=65534 --regid=65534 --clear-groups perl -MSocket -MFcntl -e '"
         "my $a = pack_sockaddr_un(chr(0) . q(Global) . chr(92) . "
         "q(KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806)); "
         "socket(my $s, AF_UNIX, SOCK_STREAM, 0) or die; bind($s, $a) or die; " +
         then +
         " sleep 600' & squatter=$!; "
         "until grep -q '@Global.KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806$' /proc/net/unix; do "
         "kill -0 $squatter || break; sleep 0.05; done";
}
const std::string kFillTheQueue =
    "listen($s, 0) or die; my @c; for (1..4) { socket(my $c, AF_UNIX, SOCK_STREAM, 0); "
    "fcntl($c, F_SETFL, O_NONBLOCK); connect($c, $a); push @c, $c; }";
const std::string kHeldByNobody =
    " of user nobody (uid 65534), which is no package run: the run goes on under its lock file";

StartRow plain(std::string name, std::string scenario, int exit, bool installed) {
  StartRow r;
  r.name = std::move(name);
  r.scenario = std::move(scenario);
  r.exit = exit;
  r.installed = installed;
  return r;
}

StartRow hostile(StartRow r) {
  r.name += "UnderAHostileParent";
  r.wrap = kHostileParent;
  return r;
}

StartRow saying(StartRow r, std::vector<std::string> package_log, std::vector<std::string> console,
                std::vector<std::string> never = {}) {
  r.says = std::move(package_log);
  r.printed = std::move(console);
  r.never_says = std::move(never);
  return r;
}

StartRow on_a_host_where(StartRow r, std::string before, std::string after = ":") {
  r.before = std::move(before);
  r.after = std::move(after);
  return r;
}

const StartRow kUpdate = plain("OlderVersionInstalled", "", 0, true);
StartRow locked_down() {
  StartRow r = plain("LockedDown", "lockdown = on", 5, false);
  r.reason = "lockdown mode is enabled";
  return r;
}
// The first storage session's begin brings a SIGTERM from the controller's side: the run stops
// before anything is staged.
const StartRow kSigtermAtTheFirstSession = saying(
    plain("SigtermAtTheFirstStorageSession", "fault 30 a2 12 = signal TERM times 1", 1, false),
    {kStoppedHere}, {});

StartRow damaged(std::string name, std::string damage) {
  return saying(on_a_host_where(plain(std::move(name), "", 1, false),
                                "f=" + kPackageInside + "; " + std::move(damage)),
                {kDamaged}, {kDamaged}, {kNotEnoughSpace});
}

// The package file cut in the middle of its payload (its program stays whole).
StartRow payload_halved() {
  StartRow r = damaged("PackageFileCutInTheMiddleOfItsPayload", "");
  r.payload_halved = true;
  return r;
}

// Where the payload begins in a package file: the lowest member offset its zip directory records
// (the offsets count from the start of the package file).
std::uint64_t payload_start(const std::string& package) {
  std::ifstream in(package, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::int64_t size = in.tellg();
  const std::int64_t tail_size = std::min<std::int64_t>(size, 65536 + 22);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  in.seekg(size - tail_size);
  in.read(tail.data(), tail_size);
  const auto u16 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  const auto u32 = [&u16](const std::string& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
  };
  const std::size_t end = tail.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return 0;
  std::string directory(u32(tail, end + 12), '\0');
  in.seekg(u32(tail, end + 16));
  in.read(directory.data(), static_cast<std::streamsize>(directory.size()));
  std::uint64_t start = static_cast<std::uint64_t>(size);
  for (std::size_t at = 0; at + 46 <= directory.size() && u32(directory, at) == 0x02014b50;
       at += 46 + u16(directory, at + 28) + u16(directory, at + 30) + u16(directory, at + 32)) {
    start = std::min<std::uint64_t>(start, u32(directory, at + 42));
  }
  return start;
}

const StartRow kRows[] = {
    // Started by the hostile parent, a run ends as its plain row (the fault table's, and the stop
    // below): an ignored SIGCHLD would lose the lockdown query's host commands and update a
    // locked-down controller, a blocked SIGTERM would never stop the run, a path too long to read
    // would leave the run without its package file and its logs.
    hostile(kUpdate),
    hostile(locked_down()),
    kSigtermAtTheFirstSession,
    hostile(kSigtermAtTheFirstSession),
    // A damaged package file is said to be damaged, with the archive's own error; no size that
    // could not be read becomes a verdict on space.
    damaged("PackageFileWithItsLastKiBCut", "truncate -s -1024 \"$f\""),
    payload_halved(),
    damaged("PackageFileWithSomethingAppended", "printf garbage >>\"$f\""),
    // Another user's process holds the instance name and answers no connection: found by its
    // socket, it is no package run, and the run goes on under its lock file.
    saying(on_a_host_where(plain("InstanceNameBoundByAnotherUserWithoutListening", "", 0, true),
                           instance_name_held_by_nobody(""), "kill $squatter"),
           {"The package's instance name is held by process ", kHeldByNobody}, {}),
    saying(on_a_host_where(plain("InstanceNameOfAnotherUserWithAFullQueue", "", 0, true),
                           instance_name_held_by_nobody(kFillTheQueue), "kill $squatter"),
           {"The package's instance name is held by process ", kHeldByNobody}, {}),
};

class StartOfARun : public RoadRuns, public ::testing::WithParamInterface<StartRow> {};

TEST_P(StartOfARun, EndsAsTheRowSaysAndLeavesNothing) {
  const StartRow& row = GetParam();
  controller(row.scenario);
  wrap_ = row.wrap;
  before_ = row.before;
  if (row.payload_halved) {
    const std::uint64_t start = payload_start(kPackage);
    ASSERT_GT(start, 0U);
    const std::uint64_t half = start + (fs::file_size(kPackage) - start) / 2;
    before_ += "truncate -s " + std::to_string(half) + " \"$f\"";
  }
  if (!row.before.empty()) {
    beside_ = ":";
    after_ = row.after;
  }
  const RoadRun run = road({{"-q"}}).at(0);

  EXPECT_EQ(run.status, row.exit) << run.out << run.err << run.support_log;
  EXPECT_TRUE(contains(run.package_log, "Exit Code = " + std::to_string(row.exit) + " "))
      << run.package_log;
  EXPECT_EQ(version_installed(kPackageVersion), row.installed) << events();
  if (!row.reason.empty()) {
    EXPECT_TRUE(contains(run.support_log, row.reason)) << row.reason << "\n" << run.support_log;
  }
  for (const std::string& text : row.says) {
    EXPECT_TRUE(contains(run.package_log, text)) << text << "\n" << run.package_log;
  }
  for (const std::string& text : row.printed) {
    EXPECT_TRUE(contains(run.out, text)) << text << "\n" << run.out;
  }
  for (const std::string& text : row.never_says) {
    EXPECT_FALSE(contains(run.package_log + run.out, text)) << text << "\n" << run.out;
  }
  expect_nothing_left(run, row.name);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartOfARun, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<StartRow>& info) {
                           return info.param.name;
                         });

}  // namespace
