#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "HostProcess.h"
#include "ProcessStart.h"

namespace {

using std::chrono::milliseconds;

// A host command's exit status and whether it still held `fd`, as the native modules see them.
std::string commandSees(int fd) {
  const HostCommandResult run = HostProcess::Commands().Read(
      "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo held; exit 3", 64,
      milliseconds(60000));
  const std::string status =
      run.status != -1 && WIFEXITED(run.status) ? std::to_string(WEXITSTATUS(run.status)) : "lost";
  return "status " + status + (run.output == "held\n" ? ", fd held" : "");
}

}  // namespace

// A program started by a parent that ignores SIGCHLD, blocks SIGTERM and leaves a descriptor
// open: without the start it would lose its host commands' statuses and pass the descriptor on.
TEST(ProcessStartDeathTest, TheInheritedStateIsTakenBeforeAnyCommand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* label;
    bool start;
    std::string sees;
  } cases[] = {{"as inherited", false, "status lost, fd held"},
               {"after the start", true, "status 3"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          ::signal(SIGCHLD, SIG_IGN);
          sigset_t blocked;
          sigemptyset(&blocked);
          sigaddset(&blocked, SIGTERM);
          sigaddset(&blocked, SIGCHLD);
          ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
          const int left = ::open("/dev/null", O_WRONLY);
          if (c.start) {
            kq_start::TakeSignals({{SIGTERM, false}, {SIGCHLD, false}});
            kq_start::CloseInheritedDescriptorsOnExec();
          }
          sigset_t now;
          ::sigprocmask(SIG_SETMASK, nullptr, &now);
          const bool termBlocked = sigismember(&now, SIGTERM) == 1;
          const std::string sees = commandSees(left);
          if (sees != c.sees) std::fprintf(stderr, "sees %s\n", sees.c_str());
          std::_Exit(sees == c.sees && termBlocked != c.start ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.label;
  }
}

// An ignore that stands (nohup's SIGHUP) stays; one that does not gives way to the default.
TEST(ProcessStartDeathTest, OnlyTheIgnoresThatStandStay) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        kq_start::TakeSignals({{SIGHUP, true}, {SIGTERM, false}});
        struct sigaction hup {};
        struct sigaction term {};
        ::sigaction(SIGHUP, nullptr, &hup);
        ::sigaction(SIGTERM, nullptr, &term);
        std::_Exit(hup.sa_handler == SIG_IGN && term.sa_handler == SIG_DFL ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
