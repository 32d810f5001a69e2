// Host commands of the shipped package that hang: a wrapper of a host tool, first on the run's
// search path in front of the runner's stand-in, hangs once on the call it is made for, deaf to
// SIGTERM, and notes its process in the state folder's hung/pid as it starts to hang (the event a
// test acts on). Two silent runs go in one hermetic run, so the second meets what the first left.
#pragma once

#include "road_runs_fixture.h"

namespace hung_commands {

using road_runs::RoadRun;

// Whether the hanging call does its work (through the stand-in) before it hangs.
enum class Hang { BeforeTheWork, AfterTheWork };

// The wrapper of `tool`: its first call whose arguments, as " ARGS ", match the shell case
// pattern `arguments` hangs; every other call (and that one in a later run) goes on to the
// stand-in.
inline std::string hanging_wrapper(const std::string& tool, const std::string& arguments,
                                   Hang when) {
  const std::string standin = "\"$HERMETIC_STATE/bin/" + tool + "\" \"$@\"";
  return "#!/bin/sh\n"
         "case \" $* \" in\n" +
         arguments +
         ")\n"
         "  if mkdir \"$HERMETIC_STATE/hung\" 2>/dev/null; then\n"
         "    trap '' TERM\n" +
         (when == Hang::AfterTheWork ? "    " + standin + "\n" : std::string()) +
         "    echo $$ > \"$HERMETIC_STATE/hung/pid.new\"\n"
         "    mv \"$HERMETIC_STATE/hung/pid.new\" \"$HERMETIC_STATE/hung/pid\"\n"
         "    exec sleep 1000000\n"
         "  fi ;;\n"
         "esac\n"
         "exec " +
         standin + "\n";
}

// Whether a process still runs (a zombie does not).
inline bool process_runs(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class HungHostCommand : public road_runs::RoadRuns {
 protected:
  // Two silent runs in one hermetic run, the folder of `wrapper` (named `tool`) first on their
  // search path; `during` acts on the first while it goes on. Each run's exit status, output and
  // what it left land in run.N.* of the state folder, and the package log as it stood after run N
  // in run.N.package.
  void two_runs(const std::string& tool, const std::string& wrapper,
                const std::function<void()>& during) {
    fs::create_directories(state_ + "/hang");
    spit(state_ + "/hang/" + tool, wrapper);
    ::chmod((state_ + "/hang/" + tool).c_str(), 0755);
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
    r.left = road_runs::lines(slurp(run + ".left"));
    return r;
  }

  // The first run, stopped by SIGTERM while its command hung: it ended with 1 and said why.
  RoadRun stopped_run() const {
    RoadRun stopped = run_of("1", 0);
    EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
    EXPECT_TRUE(contains(stopped.package_log, "Update Package interrupted by SIGTERM"))
        << stopped.package_log;
    EXPECT_TRUE(contains(stopped.package_log, "Exit Code = 1 (Failure)")) << stopped.package_log;
    return stopped;
  }

  pid_t hung_pid() const {
    const std::string text = slurp(state_ + "/hung/pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }
};

}  // namespace hung_commands
