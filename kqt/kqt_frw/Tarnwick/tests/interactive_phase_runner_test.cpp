#include "tarnwick/controller/interactive_phase_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_action_invoker/exec_command.h"
#include "testing/test_kit.h"

using namespace tarnwick;
using tarnwick::testing::DebugLogCapture;
using namespace std::chrono_literals;

namespace {

TEST(InteractivePhaseRunnerTest, ContextChoice) {
  tarnwick::testing::debug_log_path();
  struct Case {
    const char* given;
    const char* runs_as;
    const char* line;
  };
  // Names must match exactly, letter case included. "inventory" and the empty string match none
  // and so run as Execution.
  const Case cases[] = {
      {"Inventory", "Inventory", "execute() - Context type is inventory "},
      {"UnInstall", "UnInstall", "execute() - Context type is uninstall "},
      {"PreInstall", "PreInstall", "execute() - Context type is PreInstall "},
      {"PostInstall", "PostInstall", "execute() - Context type is PostInstall "},
      {"Execution", "Execution", "execute() - Context type is execution "},
      {"inventory", "Execution", "execute() - Context type is execution "},
      {"", "Execution", "execute() - Context type is execution "},
  };
  for (const Case& c : cases) {
    // Created inside the loop so that each row has its own capture; three rows expect the same
    // line.
    DebugLogCapture log;
    EXPECT_EQ(choose_phase_context(c.given), c.runs_as) << c.given;
    EXPECT_TRUE(log.contains(c.line)) << c.given << ": " << log.text();
  }
}

TEST(InteractivePhaseRunnerTest, ShortPhaseLeavesTwoDotsAndALineFeed) {
  tarnwick::testing::debug_log_path();
  DebugLogCapture log;
  bool ran = false;
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  run_with_progress_dots([&] { ran = true; });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "..\n");
  EXPECT_TRUE(ran);
  // The phase itself takes no time, so the lower limit shows that the runner sits out the first
  // wait even when the work is already done.
  EXPECT_GE(elapsed, 1s);  // the first dot's wait
  EXPECT_LT(elapsed, 3s);
  EXPECT_TRUE(log.contains("execute() - Action completed"));
}

TEST(InteractivePhaseRunnerTest, LongPhaseIsNotWaitedForTwice) {
  ::testing::internal::CaptureStdout();
  const auto start = std::chrono::steady_clock::now();
  // The phase must overlap the first dot's wait of one second. Run one after the other, they would
  // take 1000 + 1500 = 2500 ms and break the 2400 ms limit below.
  run_with_progress_dots([] { std::this_thread::sleep_for(1500ms); });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "..\n");
  EXPECT_LT(elapsed, 2400ms);
}

// Ctrl-C sent to the process while a phase runs, and again afterwards (as at a later question),
// ends neither the phase nor the process; the phase's own result is kept.
TEST(InteractivePhaseRunnerTest, CtrlCDoesNotEndTheRun) {
  int out[2];
  int started[2];  // the phase tells that it runs
  int release[2];  // the phase ends once the parent closes this
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops the pipe ends it does not use. Its copy of release[1] matters most: while that
  // stayed open, the read inside the phase would never see end of file.
  if (child == 0) {
    ::close(out[0]);
    ::close(started[0]);
    ::close(release[1]);
    ::dup2(out[1], STDOUT_FILENO);
    // The watch has to be in place before the phase reports that it runs, since the parent sends
    // SIGINT right after that report.
    watch_ctrl_c();
    int outcome = 0;
    run_with_progress_dots([&] {
      // Blocks like a phase waiting for its engine until the parent has interrupted it.
      (void)!::write(started[1], "s", 1);
      char byte;
      // Nothing is ever written to this pipe; read returns 0 once the parent has closed its write
      // end.
      while (::read(release[0], &byte, 1) > 0) {
      }
      // Set as the phase's last step and used as the exit status, so 42 shows that the phase came
      // to its end.
      outcome = 42;
    });
    ::raise(SIGINT);  // a later Ctrl-C
    ::_exit(outcome);
  }
  ::close(out[1]);
  ::close(started[1]);
  ::close(release[0]);
  char byte;
  // Waits until the phase is running. The parent has closed its own started[1], so a child that
  // dies early gives end of file and a failed check instead of a hang.
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  ASSERT_EQ(::kill(child, SIGINT), 0);
  ::kill(child, SIGINT);
  ::close(release[1]);
  ::close(started[0]);
  // Reading goes on until end of file, which arrives when the child exits, because the parent has
  // already closed its copy of out[1].
  std::string console;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) console.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 42);
  // The two interrupts add nothing to the console. The child leaves through _exit, which does not
  // flush stdio buffers, so the dots must have been written out before that.
  EXPECT_EQ(console, "..\n");
}

// exec resets a caught signal to its default action but keeps an ignored one ignored. The watch
// must therefore catch SIGINT; ignoring it would make the engine immune too.
TEST(InteractivePhaseRunnerTest, ChildProgramsKeepTheDefaultInterruptAction) {
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    watch_ctrl_c();
    // The shell interrupts itself. With the default action it dies of SIGINT and the outer process
    // exits with 0; if it survives, or exec fails and gives 99, the outer process exits with 1.
    const pid_t engine = ::fork();
    if (engine == 0) {
      ::execl("/bin/sh", "sh", "-c", "kill -INT $$; sleep 5", static_cast<char*>(nullptr));
      ::_exit(99);
    }
    int status = 0;
    ::waitpid(engine, &status, 0);
    ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A run started as a shell's background job has SIGINT ignored: the Ctrl-C watch leaves it so, and
// the engine started then inherits it ignored, as the shell meant for the whole job.
TEST(InteractivePhaseRunnerTest, AnInterruptIgnoredAtTheStartStaysIgnored) {
  // The signal is ignored in a forked process, so the setting cannot carry over into later tests.
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    ::signal(SIGINT, SIG_IGN);
    watch_ctrl_c();
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    // Passing a null new action to sigaction only reads the current one.
    if (current.sa_handler != SIG_IGN) ::_exit(2);
    // With SIGINT inherited as ignored, the shell outlives its own kill and reaches exit 7, the
    // one status taken as success.
    const pid_t engine = ::fork();
    if (engine == 0) {
      ::execl("/bin/sh", "sh", "-c", "kill -INT $$; exit 7", static_cast<char*>(nullptr));
      ::_exit(99);
    }
    int status = 0;
    ::waitpid(engine, &status, 0);
    ::_exit(WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the watch replaced the ignored SIGINT; 1: the child "
                                       "program was interrupted";
}

}  // namespace

// ---- a whole interactive phase over the phase execution ----

namespace {

// A post-install program that the user interrupts with Ctrl-C while it runs; it still ends
// with its own status.
class InterruptedProgram : public tarnwick::CommandExecutor {
 public:
  std::string command;
  // Stands in for running the command: records the command line, then interrupts its own process.
  // The test does not call watch_ctrl_c itself, so the phase run must have the watch in place by
  // now, or the signal would end the test program.
  tarnwick::ExecCommandResult run(std::string command_line, std::string, std::uint64_t) override {
    command = command_line;
    ::raise(SIGINT);
    tarnwick::ExecCommandResult r;
    r.status = tarnwick::kExecFinished;
    // Laid out like a wait status, with the exit code in the second byte: 90 << 8 is 23040, and
    // WEXITSTATUS gives 90 back.
    r.exit_status = 90 << 8;
    return r;
  }
};

TEST(InteractivePhaseRunnerTest, PhaseOutcomeSurvivesCtrlCUnchanged) {
  tarnwick::testing::debug_log_path();
  namespace fs = std::filesystem;
  const tarnwick::testing::TempFolder temp("phase_runner");
  const std::string pattern = temp.path();
  std::ofstream(pattern + "/HVXConfig.xml")
      << "<HVXConfig><Plugins><Plugin type=\"4\" description=\"PostInstall\" timeout=\"5\">"
         "<CliToStdout><Command>post.sh --now</Command></CliToStdout></Plugin></Plugins>"
         "</HVXConfig>";
  auto program = std::make_shared<InterruptedProgram>();
  // Replaces the executor for the whole process, so it has to be taken out again after the run.
  tarnwick::install_command_executor(program);
  ActionInvoker invoker("en");
  // A marker value: running the phase must leave this field of the caller's invoker alone.
  invoker.update_passthrough = "kept";
  DebugLogCapture log;
  ::testing::internal::CaptureStdout();
  const PhaseOutcome outcome = run_phase_interactive("PostInstall", pattern, invoker, true);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "..\n");
  tarnwick::install_command_executor(nullptr);
  EXPECT_EQ(program->command, "post.sh --now");
  EXPECT_EQ(outcome.code, 20);  // the program's 90 through the exit-code table
  EXPECT_EQ(invoker.update_passthrough, "kept");
  const std::string text = log.text();
  const auto begin = text.find("execute() - Begin \n\n");
  const auto context = text.find("execute() - Context type is PostInstall \n\n");
  const auto completed = text.find("execute() - Action completed\n\n");
  const auto end = text.find("execute() - End \n\n");
  ASSERT_NE(begin, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_LT(begin, context);
  // A line that was not logged has position npos, the largest value, so the comparisons also fail
  // if the context or the completed line is absent.
  EXPECT_LT(context, completed);
  EXPECT_LT(completed, end);
}

}  // namespace
