#include "kq_common_utility/run_interruption.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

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
