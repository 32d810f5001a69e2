#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HostProcess.h"
#include "StopRequest.h"
#include "TempDirFixture.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr milliseconds kGenerous{60000};

// Whether a process still runs (a zombie or a vanished process does not).
bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits for a file the command writes once it runs; false if it never comes.
bool fileAppears(const char* path) {
  for (int i = 0; i < 1200 && ::access(path, F_OK) != 0; ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  return ::access(path, F_OK) == 0;
}

// Waits for a process to end (its end may take a moment to show); false if it still runs.
bool processEnds(pid_t pid) {
  for (int i = 0; i < 600 && processRuns(pid); ++i) std::this_thread::sleep_for(milliseconds(50));
  return !processRuns(pid);
}

pid_t pidIn(const char* path) {
  std::ifstream file(path);
  pid_t pid = 0;
  return file >> pid ? pid : 0;
}

// A command that reports itself and a background descendant, then waits; it ends only when
// killed. It writes "started" last, once both pids are there.
constexpr const char* kLingeringCommand =
    "sleep 600 & echo $! > child.pid; echo $$ > shell.pid; : > started; wait";

// Whether none of the processes runs any more at a look taken by `limit` (the looks go on until
// then); false if one still ran at the last look before it.
bool processesEndBy(std::initializer_list<pid_t> pids,
                    std::chrono::steady_clock::time_point limit) {
  const auto anyRuns = [&pids] {
    for (pid_t pid : pids)
      if (pid > 0 && processRuns(pid)) return true;
    return false;
  };
  for (;;) {
    const auto at = std::chrono::steady_clock::now();
    if (!anyRuns()) return at <= limit;
    if (at > limit) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// What the calling thread has used so far: CPU time and the times it went to sleep by itself.
struct ThreadUsage {
  double cpuSeconds = 0;
  long sleeps = 0;
};

ThreadUsage threadUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw};
}

std::string statusLine(const std::string& status, const std::string& key) {
  const auto at = status.find(key + ":");
  if (at == std::string::npos) return "";
  const auto end = status.find('\n', at);
  return status.substr(at, end - at);
}

}  // namespace

TEST(HostCommands, ExitStatusAndOutputAsTheShellGivesThem) {
  struct Case {
    const char* command;
    int exitCode;
    size_t maxBytes;
    const char* output;
  } cases[] = {
      {"exit 0", 0, 16, ""},
      {"exit 3", 3, 16, ""},
      {"printf 'one\\ntwo'", 0, 64, "one\ntwo"},
      {"printf 'abcdef'", 0, 3, "abc"},
      // A command that writes far more than is kept still runs to its end.
      {"head -c 4000000 /dev/zero | tr '\\0' x; exit 5", 5, 4, "xxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const HostCommandResult read = HostProcess::Commands().Read(c.command, c.maxBytes, kGenerous);
    EXPECT_FALSE(read.timedOut);
    ASSERT_TRUE(WIFEXITED(read.status));
    EXPECT_EQ(WEXITSTATUS(read.status), c.exitCode);
    EXPECT_EQ(read.output, c.output);
    EXPECT_EQ(hostCommandSucceeded(read), c.exitCode == 0);

    // Run leaves the output to this process's own; keep it off the test's log.
    const HostCommandResult run =
        HostProcess::Commands().Run(std::string("{ ") + c.command + "; } >/dev/null", kGenerous);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.exitCode);
  }
}

class HostCommandsInFolder : public TempDirTest {};

TEST_F(HostCommandsInFolder, ATimeOutKillsTheWholeProcessGroup) {
  // The shell starts a background sleeper, reports it, then hangs itself.
  const HostCommandResult result = HostProcess::Commands().Run(
      "sleep 600 & echo $! > child.pid; exec sleep 600", milliseconds(300));
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(hostCommandSucceeded(result));

  std::ifstream pidFile("child.pid");
  pid_t child = 0;
  ASSERT_TRUE(pidFile >> child);
  // SIGKILL has been sent to the group; the child's end may take a moment to show.
  for (int i = 0; i < 600 && processRuns(child); ++i) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_FALSE(processRuns(child));
}

TEST_F(HostCommandsInFolder, ABackgroundDescendantHoldingTheOutputDoesNotHoldTheCall) {
  const HostCommandResult result =
      HostProcess::Commands().Read("(sleep 600 & echo $! > child.pid); echo done", 64, kGenerous);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.output, "done\n");
  std::ifstream pidFile("child.pid");
  pid_t child = 0;
  if (pidFile >> child) ::kill(child, SIGKILL);
}

class HostCommandsInFolderDeathTest : public TempDirTest {};

// A stop that comes while a command runs ends the command's whole group there and then, however
// long its time-out, with and without its output collected. The stop request lasts for the
// process, so each case runs in a child.
TEST_F(HostCommandsInFolderDeathTest, AStopWhileACommandRunsEndsItsWholeGroup) {
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "Read" : "Run");
    EXPECT_EXIT(
        {
          kq_stop::InstallHandlers();
          std::thread signaller([] {
            if (fileAppears("started")) ::kill(::getpid(), SIGTERM);
          });
          const HostCommandResult result =
              reading ? HostProcess::Commands().Read(kLingeringCommand, 64, kGenerous)
                      : HostProcess::Commands().Run(kLingeringCommand, kGenerous);
          signaller.join();
          if (!result.stopped || result.timedOut) _exit(2);
          if (result.status != -1 || hostCommandSucceeded(result)) _exit(3);
          _exit(processEnds(pidIn("child.pid")) && processEnds(pidIn("shell.pid")) ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
    if (const pid_t child = pidIn("child.pid"); child > 0) ::kill(child, SIGKILL);
    // The next case must not take this one's files for its own command's start.
    for (const char* file : {"child.pid", "shell.pid", "started"}) ::unlink(file);
  }
}

// A stop ends the group also where SIGTERM does not: a descendant that ignores it, or a shell that
// ignores it and so outlives the group's grace. Both are killed soon after the stop; the bound is
// far above that grace and far below a wait that would leave them to their own end.
TEST_F(HostCommandsInFolderDeathTest, AStopKillsWhatIgnoresTheTermination) {
  const char* const commands[] = {
      "(trap '' TERM; exec sleep 600) & echo $! > child.pid; echo $$ > shell.pid; : > started; "
      "wait",
      "trap '' TERM; sleep 600 & echo $! > child.pid; echo $$ > shell.pid; : > started; wait",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EXIT(
        {
          kq_stop::InstallHandlers();
          std::chrono::steady_clock::time_point stoppedAt{};
          std::thread signaller([&stoppedAt] {
            if (!fileAppears("started")) return;
            stoppedAt = std::chrono::steady_clock::now();
            ::kill(::getpid(), SIGTERM);
          });
          const HostCommandResult result = HostProcess::Commands().Run(command, kGenerous);
          signaller.join();
          const pid_t child = pidIn("child.pid");
          const pid_t shell = pidIn("shell.pid");
          const bool ended = processesEndBy({child, shell}, stoppedAt + seconds(10));
          // A survivor holds this child's output open, and the test would wait for its end.
          for (pid_t pid : {child, shell})
            if (pid > 0 && processRuns(pid)) ::kill(pid, SIGKILL);
          _exit(!result.stopped ? 2 : ended ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    for (const char* file : {"child.pid", "shell.pid", "started"}) ::unlink(file);
  }
}

// While a followed hand-over holds a stop back, a command's wait still sleeps until something
// changes: the pending stop must not wake it over and over.
TEST_F(HostCommandsInFolderDeathTest, AWaitUnderAHeldStopCostsNoCpu) {
  EXPECT_EXIT(
      {
        kq_stop::InstallHandlers();
        const kq_stop::HandOverHold hold;
        kq_stop::Request();
        const ThreadUsage before = threadUsage();
        const HostCommandResult result = HostProcess::Commands().Run("sleep 2", kGenerous);
        const double cpu = threadUsage().cpuSeconds - before.cpuSeconds;
        std::fprintf(stderr, "the wait took %.2f s of CPU\n", cpu);
        if (!hostCommandSucceeded(result) || result.stopped) _exit(2);
        _exit(cpu < 0.5 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A stop asked for before a command starts leaves it to its end: the clean-up that follows a
// stop runs its commands too.
TEST(HostCommandsDeathTest, AStopAskedBeforeTheStartLeavesTheCommandToItsEnd) {
  EXPECT_EXIT(
      {
        kq_stop::Request();
        const HostCommandResult read =
            HostProcess::Commands().Read("sleep 0.3; echo done", 64, kGenerous);
        const HostCommandResult run = HostProcess::Commands().Run("sleep 0.3", kGenerous);
        _exit(read.output == "done\n" && hostCommandSucceeded(read) && !read.stopped &&
                      hostCommandSucceeded(run) && !run.stopped
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A command does not outlive the process that started it (an engine killed outright).
TEST_F(HostCommandsInFolder, ACommandDiesWithTheProcessThatStartedIt) {
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    HostProcess::Commands().Run("echo $$ > shell.pid; : > started; exec sleep 600", kGenerous);
    _exit(0);
  }
  ASSERT_TRUE(fileAppears("started"));
  const pid_t shell = pidIn("shell.pid");
  ASSERT_GT(shell, 0);
  ::kill(starter, SIGKILL);
  while (::waitpid(starter, nullptr, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(processEnds(shell));
  ::kill(shell, SIGKILL);
}

TEST(HostCommands, TheCommandStartsWithDefaultSignalsInAGroupOfItsOwn) {
  // Signals this process blocks or ignores must not reach the command that way.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigset_t previousMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousHup {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previousHup), 0);

  const HostCommandResult result = HostProcess::Commands().Read(
      "cat /proc/self/status; echo pgid=$(cut -d' ' -f5 /proc/$$/stat) pid=$$", 65536, kGenerous);

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGHUP, &previousHup, nullptr);

  ASSERT_TRUE(hostCommandSucceeded(result));
  EXPECT_EQ(statusLine(result.output, "SigBlk"), "SigBlk:\t0000000000000000");
  const std::string ignored = statusLine(result.output, "SigIgn");
  ASSERT_FALSE(ignored.empty());
  const unsigned long long mask = std::stoull(ignored.substr(ignored.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGHUP - 1)), 0u);
  const auto pgid = result.output.find("pgid=");
  ASSERT_NE(pgid, std::string::npos);
  unsigned long group = 0, shell = 0;
  ASSERT_EQ(sscanf(result.output.c_str() + pgid, "pgid=%lu pid=%lu", &group, &shell), 2);
  EXPECT_EQ(group, shell);
  EXPECT_NE(static_cast<pid_t>(group), getpgrp());
}

// A command's wait sleeps until the command ends (or output, a stop or the time-out comes): the
// waiting thread goes to sleep a handful of times, not once per short nap.
TEST(HostCommands, AWaitSleepsUntilTheCommandEnds) {
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "Read" : "Run");
    const ThreadUsage before = threadUsage();
    const HostCommandResult result = reading
                                         ? HostProcess::Commands().Read("sleep 1", 64, kGenerous)
                                         : HostProcess::Commands().Run("sleep 1", kGenerous);
    const long sleeps = threadUsage().sleeps - before.sleeps;
    EXPECT_TRUE(hostCommandSucceeded(result));
    EXPECT_LE(sleeps, 8);
  }
}

TEST(HostSleeper, SleepsTheWholeTimeWithoutAStop) {
  EXPECT_TRUE(HostProcess::Sleeper().Sleep(milliseconds(20)));
  EXPECT_TRUE(HostProcess::Sleeper().Sleep(milliseconds(0)));
}

// The stop request is process-wide and lasts, so each case runs in a child.
TEST(HostSleeperDeathTest, APendingStopCutsEverySleepShort) {
  EXPECT_EXIT(
      {
        kq_stop::Request();
        const auto start = std::chrono::steady_clock::now();
        const bool slept = HostProcess::Sleeper().Sleep(seconds(600));
        const bool quick = std::chrono::steady_clock::now() - start < seconds(300);
        _exit(!slept && quick ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostSleeperDeathTest, ATerminationSignalDuringASleepEndsIt) {
  EXPECT_EXIT(
      {
        kq_stop::InstallHandlers();
        std::thread signaller([] {
          std::this_thread::sleep_for(milliseconds(50));
          ::kill(::getpid(), SIGTERM);
        });
        const bool slept = HostProcess::Sleeper().Sleep(seconds(600));
        signaller.join();
        _exit(!slept && kq_stop::SignalReceived() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostSleeperDeathTest, APassedDeadlineEndsASleep) {
  EXPECT_EXIT(
      {
        setenv(kq_stop::kDeadlineVariable, "1", 1);
        const bool slept = HostProcess::Sleeper().Sleep(seconds(600));
        _exit(!slept && !kq_stop::SignalReceived() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {
class RecordingSleeper : public IHostSleeper {
 public:
  bool Sleep(milliseconds duration) override {
    total += duration;
    return true;
  }
  milliseconds total{0};
};
}  // namespace

TEST(HostProcess, AReplacementServesUntilTheHostsOwnIsRestored) {
  RecordingSleeper recorder;
  EXPECT_EQ(HostProcess::SetSleeper(&recorder), nullptr);
  EXPECT_TRUE(HostProcess::Sleeper().Sleep(seconds(3600)));
  EXPECT_EQ(recorder.total, seconds(3600));
  EXPECT_EQ(HostProcess::SetSleeper(nullptr), &recorder);
  EXPECT_NE(&HostProcess::Sleeper(), static_cast<IHostSleeper*>(&recorder));
}
