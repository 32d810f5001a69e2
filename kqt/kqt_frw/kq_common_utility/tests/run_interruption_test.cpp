#include "kq_common_utility/run_interruption.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "StopRequest.h"

namespace tarnwick {
namespace {

// The interruption is process-wide and lasts: each case runs in a child process of its own.
using RunInterruptionDeathTest = ::testing::Test;

volatile sig_atomic_t g_previous_called = 0;
void previous_handler(int) { g_previous_called = 1; }

bool readable(int fd) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  return fd >= 0 && ::poll(&p, 1, 0) == 1;
}

TEST(RunInterruptionDeathTest, ASignalIsRecordedAndTheRunGoesOn) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    EXPECT_EXIT(
        {
          ::signal(signal, &previous_handler);
          install_interruption_handlers(true);
          const bool before = run_interrupted() || readable(interruption_fd());
          ::raise(signal);
          // The process is still here; the run, the waits and the native services know.
          const bool told = interruption_signal() == signal && readable(interruption_fd()) &&
                            kq_stop::SignalReceived() && g_previous_called == 1;
          std::_Exit(!before && told ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << signal_name(signal);
  }
}

TEST(RunInterruptionDeathTest, TheInteractiveRunLeavesCtrlCAlone) {
  EXPECT_EXIT(
      {
        install_interruption_handlers(false);
        struct sigaction current {};
        ::sigaction(SIGINT, nullptr, &current);
        std::_Exit(current.sa_handler == SIG_DFL ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// nohup starts the run with SIGHUP ignored, a shell's background job with SIGINT ignored: such a
// signal neither interrupts the run nor reaches its programs, which inherit it ignored; the
// signals that were not ignored are taken all the same.
TEST(RunInterruptionDeathTest, ASignalIgnoredAtTheStartStaysIgnored) {
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    EXPECT_EXIT(
        {
          ::signal(signal, SIG_IGN);
          install_interruption_handlers(true);
          ::raise(signal);
          struct sigaction current {};
          ::sigaction(signal, nullptr, &current);
          const int other = signal == SIGTERM ? SIGHUP : SIGTERM;
          struct sigaction taken {};
          ::sigaction(other, nullptr, &taken);
          const pid_t child = ::fork();
          if (child == 0) {
            ::execl("/bin/sh", "sh", "-c",
                    ("kill -" + signal_name(signal).substr(3) + " $$; exit 7").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(99);
          }
          int status = 0;
          ::waitpid(child, &status, 0);
          const bool kept = current.sa_handler == SIG_IGN && !run_interrupted() &&
                            !kq_stop::SignalReceived() && (taken.sa_flags & SA_SIGINFO) != 0;
          const bool inherited = WIFEXITED(status) && WEXITSTATUS(status) == 7;
          std::_Exit(kept && inherited ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << signal_name(signal);
  }
}

// A write past the file-size limit fails with EFBIG and the process goes on; a program it starts
// gets the signal's default action, as it would from any other run, and one ignored at the start
// stays ignored.
TEST(RunInterruptionDeathTest, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheRun) {
  for (const bool ignored_at_start : {false, true}) {
    EXPECT_EXIT(
        {
          if (ignored_at_start) ::signal(SIGXFSZ, SIG_IGN);
          catch_file_size_signal();
          char path[] = "/tmp/kqt_fsize_XXXXXX";
          const int fd = ::mkstemp(path);
          ::unlink(path);
          struct rlimit limit {};
          limit.rlim_cur = limit.rlim_max = 4096;
          ::setrlimit(RLIMIT_FSIZE, &limit);
          const std::string block(8192, 'x');
          const ssize_t written = ::write(fd, block.data(), block.size());  // up to the limit
          errno = 0;
          const ssize_t past = ::write(fd, block.data(), block.size());
          const bool failed = written == 4096 && past == -1 && errno == EFBIG;
          const pid_t child = ::fork();
          if (child == 0) {
            ::execl("/bin/sh", "sh", "-c", "kill -XFSZ $$; exit 7", static_cast<char*>(nullptr));
            ::_exit(99);
          }
          int status = 0;
          ::waitpid(child, &status, 0);
          const bool child_default = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
          const bool child_ignores = WIFEXITED(status) && WEXITSTATUS(status) == 7;
          std::_Exit(failed && (ignored_at_start ? child_ignores : child_default) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (ignored_at_start ? "ignored at the start" : "default at the start");
  }
}

TEST(RunInterruptionDeathTest, TheFirstSignalNamesTheCause) {
  EXPECT_EXIT(
      {
        install_interruption_handlers(true);
        ::raise(SIGHUP);
        ::raise(SIGTERM);
        std::_Exit(interruption_signal() == SIGHUP ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SignalNameTest, NamesTheSignalsOfARun) {
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
  EXPECT_EQ(signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(signal_name(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

}  // namespace
}  // namespace tarnwick
