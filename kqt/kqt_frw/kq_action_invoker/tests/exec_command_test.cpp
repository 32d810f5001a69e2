#include "kq_action_invoker/exec_command.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kq_common_utility/run_interruption.h"
#include "testing/debug_log_capture.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A fresh folder with small shell scripts standing in for the engine.
class ExecCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    testing::debug_log_path();
  }

  void script(const std::string& relative, const std::string& body, bool executable = true) {
    const fs::path path = fs::path(folder_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
  }

  tarnwick::testing::TempFolder temp_{"kqt_exec"};
  std::string folder_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(SplitCommandLineTest, SplitsAtUnicodeWhiteSpaceOnly) {
  EXPECT_THAT(split_command_line("  Halvex.bin  -u \t"), ElementsAre("Halvex.bin", "-u"));
  EXPECT_THAT(split_command_line("a\nb\r\nc\v\fd"), ElementsAre("a", "b", "c", "d"));
  // No-break space, ideographic space and line separator separate words too.
  EXPECT_THAT(split_command_line("a\u00A0b\u3000c\u2028d"), ElementsAre("a", "b", "c", "d"));
  // Quotes, backslashes, variables and shell symbols stay ordinary text.
  EXPECT_THAT(split_command_line("t 'x y' \"$HOME\" a\\ b > f | g ~"),
              ElementsAre("t", "'x", "y'", "\"$HOME\"", "a\\", "b", ">", "f", "|", "g", "~"));
  // Non-ASCII letters and invalid bytes are part of words.
  EXPECT_THAT(split_command_line("\xC3\xA9t\xFF x"), ElementsAre("\xC3\xA9t\xFF", "x"));
  EXPECT_TRUE(split_command_line("").empty());
  EXPECT_TRUE(split_command_line(" \t\n\u3000").empty());
}

TEST_F(ExecCommandTest, RunsProgramFromFolderWithLiteralArguments) {
  script("Halvex.bin",
         "for a in \"$@\"; do echo \"[$a]\"; done\n"
         "echo \"cwd=$(pwd)\"\n"
         "echo \"lib=$LD_LIBRARY_PATH\"\n"
         "echo err >&2\n"
         "exit 3");
  ::setenv("LD_LIBRARY_PATH", "/somewhere/else", 1);
  const ExecCommandResult r =
      exec_command("  Halvex.bin -i  'two words'  > out.txt \"$HOME\" ", folder_, 10);
  ::unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(r.status, kExecFinished);
  ASSERT_TRUE(WIFEXITED(r.exit_status));
  EXPECT_EQ(WEXITSTATUS(r.exit_status), 3);
  EXPECT_EQ(exit_code_of(r), 3);
  EXPECT_THAT(lines_of(r.stdout),
              ElementsAre("[-i]", "['two]", "[words']", "[>]", "[out.txt]", "[\"$HOME\"]",
                          "cwd=" + fs::canonical(folder_).string(), "lib=."));
  EXPECT_EQ(r.stderr, "err\n");
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "out.txt"));
}

TEST_F(ExecCommandTest, ProgramPathIsAlwaysInsideTheFolder) {
  script("bin/tool", "echo inner-bin");
  script("usr/bin/env", "echo inner-env");
  EXPECT_EQ(exec_command("bin/tool", folder_, 10).stdout, "inner-bin\n");
  // An absolute name does not escape the folder: "/usr/bin/env" runs ".//usr/bin/env".
  const ExecCommandResult r = exec_command("/usr/bin/env", folder_, 10);
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_EQ(r.stdout, "inner-env\n");
}

TEST_F(ExecCommandTest, ReportsExitCodes) {
  for (int code : {0, 1, 2, 88, 255}) {
    script("exit.sh", "exit " + std::to_string(code));
    const ExecCommandResult r = exec_command("exit.sh", folder_, 10);
    EXPECT_EQ(r.status, kExecFinished) << code;
    ASSERT_TRUE(WIFEXITED(r.exit_status)) << code;
    EXPECT_EQ(WEXITSTATUS(r.exit_status), code);
  }
}

TEST_F(ExecCommandTest, ChildEndingLaterWithinTimeOutKeepsItsCode) {
  script("slow.sh", "sleep 1\nexit 2");
  const auto start = Clock::now();
  // A time-out far beyond the child's second: a wait that ran it out would take a minute.
  const ExecCommandResult r = exec_command("slow.sh", folder_, 60);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_EQ(exit_code_of(r), 2);
}

TEST_F(ExecCommandTest, ProgramThatCannotStartGives35) {
  script("plain.txt", "echo never", /*executable=*/false);
  struct Case {
    std::string command;
    bool logged;
  } cases[] = {{"missing.bin -i", true}, {"plain.txt", true}, {"", false}, {" \t \n", false}};
  for (const auto& c : cases) {
    testing::DebugLogCapture log;
    const ExecCommandResult r = exec_command(c.command, folder_, 10);
    EXPECT_EQ(r.status, kExecNotStarted) << c.command;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(exit_code_of(r), 1);
    EXPECT_TRUE(r.stdout.empty());
    EXPECT_TRUE(r.stderr.empty());
    if (c.logged) {
      EXPECT_THAT(log.text(), HasSubstr("Failed to create process. Error : ")) << c.command;
    } else {
      EXPECT_EQ(log.text(), "") << c.command;
    }
  }
}

TEST_F(ExecCommandTest, MissingFolderGives35) {
  script("tool", "exit 0");
  EXPECT_EQ(exec_command("tool", folder_ + "/absent", 10).status, kExecNotStarted);
}

TEST_F(ExecCommandTest, TimeOutEndsSleepingChildKeepingItsOutput) {
  // The child would sleep two minutes: ending it at the time-out takes a fraction of that on any
  // machine.
  script("sleeper.sh", "echo before\necho warn >&2\nexec sleep 120");
  const auto start = Clock::now();
  const ExecCommandResult r = exec_command("sleeper.sh", folder_, 1);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  EXPECT_EQ(r.status, kExecTimedOut);
  // Asked to end first: it had no clean-up to do.
  ASSERT_TRUE(WIFSIGNALED(r.exit_status));
  EXPECT_EQ(WTERMSIG(r.exit_status), SIGTERM);
  EXPECT_EQ(exit_code_of(r), 1);
  EXPECT_EQ(r.stdout, "before\n");
  EXPECT_EQ(r.stderr, "warn\n");
}

TEST_F(ExecCommandTest, ZeroTimeOutKillsAChildStillRunning) {
  script("sleeper.sh", "exec sleep 120");
  const auto start = Clock::now();
  const ExecCommandResult r = exec_command("sleeper.sh", folder_, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(r.status, kExecTimedOut);
  EXPECT_TRUE(WIFSIGNALED(r.exit_status));
}

TEST_F(ExecCommandTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Standard error first: a runner that read only standard output would wait for the time-out.
  script("chatty.sh",
         "head -c 4194304 /dev/zero >&2\n"
         "head -c 8388608 /dev/zero | tr '\\0' 'x'\n"
         "exit 0");
  const auto start = Clock::now();
  const ExecCommandResult r = exec_command("chatty.sh", folder_, 60);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_EQ(exit_code_of(r), 0);
  EXPECT_EQ(r.stdout.size(), 8388608u);
  EXPECT_EQ(r.stdout.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(r.stderr.size(), 4194304u);
}

TEST_F(ExecCommandTest, DoesNotWaitForGrandchildrenHoldingThePipes) {
  // The grandchild keeps standard output and standard error open long after the child has gone.
  script("spawner.sh",
         "sleep 300 &\n"
         "echo $! > grandchild.pid\n"
         "echo done\n"
         "exit 4");
  const auto start = Clock::now();
  // Waiting for the pipes would last until the time-out, two minutes.
  const ExecCommandResult r = exec_command("spawner.sh", folder_, 120);
  const auto elapsed = Clock::now() - start;
  std::ifstream pid_file(fs::path(folder_) / "grandchild.pid");
  pid_t grandchild = 0;
  pid_file >> grandchild;
  if (grandchild > 0) ::kill(grandchild, SIGKILL);
  EXPECT_LT(elapsed, std::chrono::seconds(60));
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_EQ(exit_code_of(r), 4);
  EXPECT_EQ(r.stdout, "done\n");
}

TEST_F(ExecCommandTest, ChildLeadsAProcessGroupOfItsOwn) {
  // A Ctrl-C at the terminal goes to the front end's group; the engine must not get it.
  script("pgid.sh", "echo $$; ps -o pgid= -p $$ | tr -d ' '");
  const ExecCommandResult r = exec_command("pgid.sh", folder_, 10);
  const std::vector<std::string> lines = lines_of(r.stdout);
  if (lines.size() < 2) GTEST_SKIP() << "ps is not available";
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_NE(lines[1], std::to_string(::getpgrp()));
}

void ignore_signal(int) {}

TEST_F(ExecCommandTest, ChildIsAskedToEndWhenTheFrontEndDies) {
  // Killed outright, the front end cannot hand the engine its SIGTERM: the parent-death signal
  // does, so the engine still ends its session and the rest.
  script("engine",
         "trap 'echo cleaned > cleaned; exit 3' TERM\necho $$ > engine.pid\n"
         "while :; do sleep 1; done");
  // Orphans come to this process, which can then see how the engine ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t front_end = ::fork();
  ASSERT_GE(front_end, 0);
  if (front_end == 0) {
    exec_command("engine", folder_, 300);
    ::_exit(0);
  }
  pid_t engine = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60);
       engine == 0 && Clock::now() < until;) {
    std::ifstream in(folder_ + "/engine.pid");
    std::string line;
    if (std::getline(in, line) && !in.eof()) engine = std::stoi(line);
    if (engine == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(front_end, SIGKILL);
  ::waitpid(front_end, nullptr, 0);
  ASSERT_GT(engine, 0) << "the engine never started";

  int status = 0;
  pid_t ended = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(60);
       ended == 0 && Clock::now() < until;) {
    ended = ::waitpid(engine, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(engine, SIGKILL);
    ::waitpid(engine, nullptr, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(ended, engine) << "the engine outlived the front end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_TRUE(fs::exists(folder_ + "/cleaned"));
}

TEST_F(ExecCommandTest, InterruptionsAndOtherChildrenDoNotEndTheWait) {
  script("slow.sh", "sleep 1\necho finished\nexit 5");
  // A handler without SA_RESTART, so the wait sees EINTR.
  struct sigaction action {
  }, previous{};
  action.sa_handler = &ignore_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  // An unrelated child that exits during the wait wakes the wait up too.
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::usleep(200000);
    ::_exit(0);
  }
  std::atomic<bool> done{false};
  std::thread interrupter([&done] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    while (!done) {
      ::kill(::getpid(), SIGUSR1);
      ::usleep(50000);
    }
  });
  const auto start = Clock::now();
  // Interruptions must not restart the wait's time-out nor end it: a minute, far beyond the
  // child's second.
  const ExecCommandResult r = exec_command("slow.sh", folder_, 60);
  const auto elapsed = Clock::now() - start;
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  int ignored = 0;
  ::waitpid(other, &ignored, 0);
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_EQ(exit_code_of(r), 5);
  EXPECT_EQ(r.stdout, "finished\n");
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// An interruption is process-wide and lasts: the case runs in a child process of its own.
TEST_F(ExecCommandTest, AnInterruptedRunEndsTheEngineGracefullyAndStartsNothingMore) {
  // The engine interrupts its front end itself, so the signal comes while the front end waits.
  script("engine", "trap 'echo cleaned; exit 3' TERM\nkill -TERM $PPID\nwhile :; do sleep 1; done");
  script("next", "touch started");
  EXPECT_EXIT(
      {
        install_interruption_handlers(true);
        const testing::DebugLogCapture log;
        const ExecCommandResult engine = exec_command("engine", folder_, 3600);
        const ExecCommandResult next = exec_command("next", folder_, 3600);
        const bool ok =
            engine.status == kExecTimedOut && exit_code_of(engine) == 3 &&
            engine.stdout == "cleaned\n" && next.status == kExecNotStarted &&
            !fs::exists(folder_ + "/started") &&
            log.text().find("The run was interrupted by SIGTERM: the child was asked to end") !=
                std::string::npos;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class RecordingExecutor : public CommandExecutor {
 public:
  ExecCommandResult run(std::string command_line, std::string folder,
                        std::uint64_t timeout) override {
    calls.push_back(command_line + "|" + folder + "|" + std::to_string(timeout));
    ExecCommandResult r;
    r.status = kExecFinished;
    r.exit_status = 0;
    return r;
  }
  std::vector<std::string> calls;
};

TEST(CommandExecutorTest, ReplacedExecutorReceivesTheCall) {
  auto recording = std::make_shared<RecordingExecutor>();
  install_command_executor(recording);
  const ExecCommandResult r = exec_command("Halvex.bin -i", "/w", 1200);
  install_command_executor(nullptr);
  EXPECT_EQ(r.status, kExecFinished);
  EXPECT_THAT(recording->calls, ElementsAre("Halvex.bin -i|/w|1200"));
}

}  // namespace
}  // namespace tarnwick
