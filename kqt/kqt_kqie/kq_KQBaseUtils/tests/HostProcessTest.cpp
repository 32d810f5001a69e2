#include "HostProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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
