// Host commands of the shipped package that hang: a run told to stop while one hangs ends, and
// nothing it started is left running. The hanging command is a wrapper first on the run's search
// path, in front of the runner's stand-in.
#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

// The drop box's read-write mount hangs, once, deaf to SIGTERM, after noting its process in
// hung/pid; every other mount (and the drop box's in the next run) goes on to the stand-in.
const std::string kHangingMount =
    "#!/bin/sh\n"
    "case \" $* \" in\n"
    "*,rw\\ *)\n"
    "  if mkdir \"$HERMETIC_STATE/hung\" 2>/dev/null; then\n"
    "    trap '' TERM\n"
    "    echo $$ > \"$HERMETIC_STATE/hung/pid.new\"\n"
    "    mv \"$HERMETIC_STATE/hung/pid.new\" \"$HERMETIC_STATE/hung/pid\"\n"
    "    exec sleep 1000000\n"
    "  fi ;;\n"
    "esac\n"
    "exec \"$HERMETIC_STATE/bin/mount\" \"$@\"\n";

// Whether a process still runs (a zombie does not).
bool process_runs(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class HungHostCommand : public RoadRuns {
 protected:
  // Two silent runs in one hermetic run, the wrapper folder first on their search path; `during`
  // acts on the first while it goes on. Each run's exit status, output and what it left land in
  // run.N.* of the state folder, and the package log as it stood after run 1 in run.1.package.
  void two_runs(const std::function<void()>& during) {
    fs::create_directories(state_ + "/hang");
    spit(state_ + "/hang/mount", kHangingMount);
    ::chmod((state_ + "/hang/mount").c_str(), 0755);
    const std::string package = install(kPackage);
    std::string session = "#!/bin/sh\ncd /\nPATH=" + kInside + "/hang:$PATH\n";
    for (const char* n : {"1", "2"}) {
      const std::string run = kInside + "/run." + n;
      session += "'" + package + "' -q </dev/null >" + run + ".out 2>" + run + ".err\n" +
                 "echo $? >" + run + ".status\n" + "what-is-left >" + run + ".left 2>&1\n" +
                 "cp /var/log/vorn/updatepackage/log/Tarnwick.txt " + run + ".package\n";
    }
    spit(state_ + "/session.sh", session);
    env_ = {"KQT_EMU_TIMESCALE=0.02"};
    const pid_t runner = start_run({"/bin/sh", kInside + "/session.sh"});
    during();
    const RunResult ended = finish_run(runner);
    EXPECT_EQ(ended.status, 0) << "the session script failed:\n" << ended.out << ended.err;
  }

  RoadRun run_of(const std::string& n, std::size_t package_log_before) const {
    const std::string run = state_ + "/run." + n;
    RoadRun r;
    const std::string status = slurp(run + ".status");
    r.status = status.empty() ? -1 : std::stoi(status);
    r.out = slurp(run + ".out");
    r.err = slurp(run + ".err");
    r.package_log = added_since(slurp(run + ".package"), package_log_before);
    r.left = lines(slurp(run + ".left"));
    return r;
  }

  pid_t hung_pid() const {
    const std::string text = slurp(state_ + "/hung/pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }
};

TEST_F(HungHostCommand, AStopEndsTheRunAndNothingOfItIsLeftRunning) {
  controller("");
  pid_t hung = 0;
  two_runs([&] {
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

  const RoadRun stopped = run_of("1", 0);
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(contains(stopped.package_log, "Update Package interrupted by SIGTERM"))
      << stopped.package_log;
  EXPECT_TRUE(contains(stopped.package_log, "Exit Code = 1 (Failure)")) << stopped.package_log;
  expect_nothing_left(stopped, "the stopped run");

  // The next run mounts the drop box through the stand-in and updates.
  const RoadRun next = run_of("2", slurp(state_ + "/run.1.package").size());
  EXPECT_EQ(next.status, 0) << next.out << next.err << support_log();
  EXPECT_TRUE(contains(next.package_log, "Exit Code = 0 (Success)")) << next.package_log;
  EXPECT_TRUE(version_installed(kPackageVersion)) << events();
  expect_nothing_left(next, "the next run");
}

}  // namespace
