#include "kq_common_utility/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kq_common_utility/wait_timer.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_.path(); }
  tarnwick::testing::TempFolder temp_{"kq_child"};
  std::string folder_;
};

TEST_F(ChildProcessTest, ExitStatusesAndStartFailures) {
  const struct {
    const char* label;
    std::vector<std::string> argv;
    bool started;
    int exit_code;    // when started
    int start_error;  // when not
  } cases[] = {
      {"found on the search path", {"sh", "-c", "exit 0"}, true, 0, 0},
      {"its exit code", {"sh", "-c", "exit 7"}, true, 7, 0},
      {"missing program", {"/nonexistent-folder/program"}, false, 0, ENOENT},
      {"no words", {}, false, 0, EINVAL},
  };
  for (const auto& c : cases) {
    ChildRequest request;
    request.argv = c.argv;
    const ChildRun run = run_child(request);
    EXPECT_EQ(run.started, c.started) << c.label;
    if (c.started) {
      ASSERT_TRUE(WIFEXITED(run.wait_status)) << c.label;
      EXPECT_EQ(WEXITSTATUS(run.wait_status), c.exit_code) << c.label;
    } else {
      EXPECT_EQ(run.start_status.error, c.start_error) << c.label;
      EXPECT_FALSE(run.start_status.message.empty()) << c.label;
    }
  }
}

TEST_F(ChildProcessTest, InputEnvironmentAndDiscardedOutput) {
  const std::string out = folder_ + "/out";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ChildRequest request;
  request.argv = {
      "sh", "-c",
      "read line; echo \"$line $ONLY_HERE\" > '" + out + "'; echo noise; echo noise >&2"};
  request.environment = std::vector<std::string>{"ONLY_HERE=set", "PATH=/usr/bin:/bin"};
  request.stdin_fd = read_end.get();
  request.output = ChildOutput::Discard;
  bool called = false;
  request.while_running = [&] {
    called = true;
    read_end.reset();
    ASSERT_TRUE(write_fully(write_end.get(), "fed\n"));
    write_end.reset();
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const ChildRun run = run_child(request);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(called);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0);
  EXPECT_EQ(slurp(out), "fed set\n");
}

// A child run as the phases run the engine: output collected, a time-out and a grace.
ChildRequest guarded(const std::string& script, std::optional<std::uint64_t> timeout,
                     std::uint64_t grace) {
  ChildRequest request;
  request.argv = {"sh", "-c", script};
  request.output = ChildOutput::Collect;
  request.timeout_seconds = timeout;
  request.grace_seconds = grace;
  return request;
}

// The process has gone (a zombie nobody reaped yet counts as gone).
bool process_gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A stop descriptor that the child makes readable itself ("echo x > ready") once it is ready to
// be stopped: no race with its start, and no waiting on a clock.
class StopOnReady {
 public:
  explicit StopOnReady(const std::string& folder) : path_(folder + "/ready") {
    ::unlink(path_.c_str());
    ::mkfifo(path_.c_str(), 0600);
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  int fd() const { return fd_.get(); }

 private:
  std::string path_;
  UniqueFd fd_;
};

bool ended_by(const ChildRun& run, int signal) {
  return WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == signal;
}

TEST_F(ChildProcessTest, StopAsksTheChildToEndThenKillsItAfterTheGrace) {
  const struct {
    const char* label;
    const char* on_term;  // the child's trap action for SIGTERM
    std::uint64_t grace;
    int killed_by;  // 0: it exited with 3
    const char* output;
  } cases[] = {
      {"its clean-up runs within the grace", "echo cleaned; exit 3", 60, 0, "started\ncleaned\n"},
      {"a child ignoring the request is killed after the grace", "", 1, SIGKILL, "started\n"},
      {"without a grace it is killed at once", "echo cleaned; exit 3", 0, SIGKILL, "started\n"},
  };
  for (const auto& c : cases) {
    StopOnReady stop(folder_);
    ChildRequest request = guarded(std::string("trap '") + c.on_term +
                                       "' TERM; echo started; echo x > ready; "
                                       "while :; do sleep 1; done",
                                   std::nullopt, c.grace);
    request.working_directory = folder_;
    request.stop_fd = stop.fd();
    const ChildRun run = run_child(request);
    EXPECT_TRUE(run.stopped) << c.label;
    EXPECT_FALSE(run.timed_out) << c.label;
    if (c.killed_by != 0) {
      EXPECT_TRUE(ended_by(run, c.killed_by)) << c.label << " " << run.wait_status;
    } else {
      EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 3) << c.label;
    }
    EXPECT_EQ(run.stdout_text, c.output) << c.label;
  }
}

TEST_F(ChildProcessTest, TimeOutEndsTheChildTheSameWay) {
  // A time-out of 0 comes before the child can do anything.
  ChildRun run = run_child(guarded("exec sleep 60", 0, 60));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.stopped);
  EXPECT_TRUE(ended_by(run, SIGTERM)) << run.wait_status;

  run = run_child(guarded("exec sleep 60", 0, 0));
  EXPECT_TRUE(run.timed_out);
  EXPECT_TRUE(ended_by(run, SIGKILL)) << run.wait_status;

  // A child that ends first is not touched.
  run = run_child(guarded("echo done; exit 4", 3600, 60));
  EXPECT_FALSE(run.timed_out);
  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 4);
  EXPECT_EQ(run.stdout_text, "done\n");
}

TEST_F(ChildProcessTest, KillAfterTheGraceReachesWhatTheChildStarted) {
  StopOnReady stop(folder_);
  // Both ignore SIGTERM (an ignored signal stays ignored across exec).
  ChildRequest request = guarded(
      "trap '' TERM; sleep 300 & echo $! > helper.pid; echo x > ready; wait", std::nullopt, 1);
  request.working_directory = folder_;
  request.stop_fd = stop.fd();
  request.own_process_group = true;
  const ChildRun run = run_child(request);
  EXPECT_TRUE(ended_by(run, SIGKILL)) << run.wait_status;
  const pid_t helper = std::stoi("0" + slurp(folder_ + "/helper.pid"));
  ASSERT_GT(helper, 0);
  // A killed process goes when it is next scheduled: wait for that, generously.
  bool gone = process_gone(helper);
  for (int i = 0; i < 6000 && !gone; ++i) {
    ::usleep(10000);
    gone = process_gone(helper);
  }
  if (!gone) ::kill(helper, SIGKILL);
  EXPECT_TRUE(gone) << "the child's helper outlived it";
}

// What a killed child started outside its own process group (the engine's host commands lead
// groups of their own) is ended with it, also when that has left the group's session.
TEST_F(ChildProcessTest, AKilledChildLeavesNothingRunningWhenItsDescendantsAreToEnd) {
  for (const bool end_descendants : {true, false}) {
    StopOnReady stop(folder_);
    // The helper reports ready once it has left the child's session and process group.
    ChildRequest request =
        guarded("setsid sh -c 'echo $$ > helper.pid; echo x > ready; exec sleep 300' & wait",
                std::nullopt, 0);
    request.working_directory = folder_;
    request.stop_fd = stop.fd();
    request.own_process_group = true;
    request.end_descendants = end_descendants;
    const ChildRun run = run_child(request);
    EXPECT_TRUE(ended_by(run, SIGKILL)) << run.wait_status;
    const pid_t helper = std::stoi("0" + slurp(folder_ + "/helper.pid"));
    ASSERT_GT(helper, 0);
    if (end_descendants) {
      // Killed and reaped before run_child returned.
      EXPECT_TRUE(process_gone(helper)) << "the child's helper outlived it";
    } else {
      // Without it the helper is left, as a program the child meant to outlive it is.
      EXPECT_FALSE(process_gone(helper));
    }
    ::kill(helper, SIGKILL);
  }
}

// However the child ends (a kill from elsewhere such as the OOM killer's, a crash, its own exit),
// what it left running is ended with it before run_child returns.
TEST_F(ChildProcessTest, WhateverEndsTheChildWhatItLeftRunningIsEnded) {
  const struct {
    const char* label;
    const char* script;  // leaves a helper whose id it writes to helper.pid, then ends
    int killed_by;       // 0: it exits with 0
  } cases[] = {
      {"killed from elsewhere, a background command in its group",
       "sleep 300 >/dev/null 2>&1 & echo $! > helper.pid; kill -KILL $$", SIGKILL},
      {"a crash, a command in a session of its own",
       "setsid sh -c 'echo $$ > helper.pid; exec sleep 300' >/dev/null 2>&1 & "
       "until [ -s helper.pid ]; do sleep 0.01; done; kill -SEGV $$",
       SIGSEGV},
      {"its own exit, a pipe member left in the background",
       "sleep 300 2>/dev/null | sleep 301 >/dev/null & echo $! > helper.pid; exit 0", 0},
  };
  for (const auto& c : cases) {
    ::unlink((folder_ + "/helper.pid").c_str());
    ChildRequest request = guarded(c.script, std::nullopt, 0);
    request.working_directory = folder_;
    request.own_process_group = true;
    request.end_descendants = true;
    const ChildRun run = run_child(request);
    EXPECT_FALSE(run.timed_out || run.stopped) << c.label;
    if (c.killed_by != 0) {
      EXPECT_TRUE(ended_by(run, c.killed_by)) << c.label << " " << run.wait_status;
    } else {
      EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0) << c.label;
    }
    const pid_t helper = std::stoi("0" + slurp(folder_ + "/helper.pid"));
    ASSERT_GT(helper, 0) << c.label;
    EXPECT_TRUE(process_gone(helper)) << c.label << ": the child's helper outlived it";
    ::kill(helper, SIGKILL);
  }
}

TEST(WaitTimerTest, ExpiresByWaitingAndIsCancelledWhenDropped) {
  {
    const WaitTimer now(0);
    struct pollfd p {
      now.fd(), POLLIN, 0
    };
    ASSERT_EQ(::poll(&p, 1, -1), 1);  // it comes, without a deadline of the test's own
    EXPECT_TRUE(now.expired());
  }
  // A wait far longer than the test is not over, and dropping it does not wait it out.
  const WaitTimer later(3600);
  EXPECT_FALSE(later.expired());
}

TEST_F(ChildProcessTest, DirectoryOwnerClosesItsStream) {
  fs::create_directories(folder_ + "/a");
  const UniqueDir missing(folder_ + "/none");
  EXPECT_FALSE(missing.valid());
  int entries = 0;
  {
    const UniqueDir dir(folder_);
    ASSERT_TRUE(dir.valid());
    while (::readdir(dir.get()) != nullptr) ++entries;
  }
  EXPECT_EQ(entries, 3);  // ".", ".." and "a"
}

}  // namespace
}  // namespace tarnwick
