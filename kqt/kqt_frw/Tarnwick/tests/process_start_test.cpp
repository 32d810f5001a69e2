#include "tarnwick/main/process_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kq_common_utility/child_process.h"
#include "kq_file_manager/file_manager.h"

using namespace tarnwick;

namespace {

// The process state a parent hands over through exec: ignored signals, the signal mask and open
// descriptors (a handler cannot be inherited; an ignore and a mask can).
struct Inherited {
  const char* label;
  std::vector<int> ignored;
  std::vector<int> blocked;  // every signal when it holds 0 alone
  int open_descriptors = 0;  // left open above standard error, every third one writable
  bool closed_standard = false;
  std::string expected;  // what start_process makes of it (see observe)
};

constexpr int kEverySignal = 0;

const int kRunSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGXFSZ, SIGPIPE};

// The state the parent hands over: every catchable signal ignored when asked, the mask set. The
// descriptors it left open.
std::vector<int> inherit(const Inherited& from) {
  if (from.closed_standard) {
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  }
  std::vector<int> left_open;
  for (int n = 0; n < from.open_descriptors; ++n) {
    left_open.push_back(::open("/dev/null", n % 3 == 2 ? O_WRONLY : O_RDONLY));
    if (left_open.back() < 0) std::_Exit(90);
  }
  for (int signal : from.ignored) {
    if (signal != kEverySignal) {
      ::signal(signal, SIG_IGN);
      continue;
    }
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_IGN);
    }
  }
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : from.blocked) {
    if (signal == kEverySignal) sigfillset(&mask);
    if (signal != kEverySignal) sigaddset(&mask, signal);
  }
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  return left_open;
}

std::string disposition(int signal) {
  struct sigaction current {};
  ::sigaction(signal, nullptr, &current);
  if ((current.sa_flags & SA_SIGINFO) != 0) return "caught";
  if (current.sa_handler == SIG_DFL) return "default";
  return current.sa_handler == SIG_IGN ? "ignored" : "caught";
}

// A write past the file-size limit: "EFBIG" when it fails and the process goes on (SIGXFSZ at its
// default would end it before anything is said).
std::string file_size_limit() {
  char path[] = "/tmp/kqt_start_XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  struct rlimit small = limit;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string block(8192, 'x');
  (void)::write(fd, block.data(), block.size());
  errno = 0;
  const bool failed = ::write(fd, block.data(), block.size()) == -1 && errno == EFBIG;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::close(fd);
  return failed ? "EFBIG" : "written";
}

// What the process made of its inheritance: each run signal's action, those still blocked, the
// inherited descriptors that a child would still get, a child's exit status as the run reads it
// (3 when it is read), the write past a file-size limit and the package file.
std::string observe(const std::vector<int>& left_open) {
  std::string seen;
  for (int signal : kRunSignals)
    seen += std::string(sigabbrev_np(signal)) + "=" + disposition(signal) + " ";
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  seen += "blocked=";
  for (int signal : kRunSignals) {
    if (sigismember(&mask, signal) == 1) seen += std::string(sigabbrev_np(signal)) + ",";
  }
  int passed_on = 0;
  for (const int fd : left_open) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++passed_on;
  }
  seen += " passed-on=" + std::to_string(passed_on);
  ChildRequest request;
  request.argv = {"/bin/sh", "-c", "exit 3"};
  request.search_path = false;
  const ChildRun run = run_child(request);
  seen += " child-status=" +
          (WIFEXITED(run.wait_status) ? std::to_string(WEXITSTATUS(run.wait_status)) : "lost");
  seen += " fsize=" + file_size_limit();
  FileManagerGuard handle = lock_file_manager();
  seen += std::string(" package=") +
          (handle.has_package_file() && handle.package_file() > 2 ? "open" : "none");
  seen += std::string(" stdin=") + (::fcntl(0, F_GETFD) >= 0 ? "open" : "closed");
  return seen;
}

std::string expected(const std::string& hup, const std::string& intr, const std::string& quit,
                     int passed_on = 0) {
  return "TERM=default HUP=" + hup + " INT=" + intr + " QUIT=" + quit +
         " CHLD=default XFSZ=caught PIPE=ignored blocked= passed-on=" + std::to_string(passed_on) +
         " child-status=3 fsize=EFBIG package=open stdin=open";
}

const std::string kPlain = expected("default", "default", "default");

}  // namespace

// Whatever the parent left, the run handles the signals it handles, sees its children's ends and
// passes none of the parent's descriptors on; only the ignores that nohup and a shell's background
// job set on purpose stand.
TEST(ProcessStartDeathTest, WhatTheParentLeftIsMadeTheRunsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // each case starts from a fresh process
  const Inherited cases[] = {
      {"a plain start", {}, {}, 0, false, kPlain},
      // The kernel would reap the run's children itself: every status would read as lost.
      {"SIGCHLD ignored", {SIGCHLD}, {}, 0, false, kPlain},
      {"SIGCHLD blocked", {}, {SIGCHLD}, 0, false, kPlain},
      // A stop, a Ctrl-C or a closed session would never be delivered.
      {"SIGTERM, SIGINT and SIGHUP blocked", {}, {SIGTERM, SIGINT, SIGHUP}, 0, false, kPlain},
      {"SIGTERM ignored", {SIGTERM}, {}, 0, false, kPlain},
      {"started by nohup", {SIGHUP}, {}, 0, false, expected("ignored", "default", "default")},
      {"a shell's background job",
       {SIGINT, SIGQUIT},
       {},
       0,
       false,
       expected("default", "ignored", "ignored")},
      {"SIGXFSZ and SIGPIPE ignored", {SIGXFSZ, SIGPIPE}, {}, 0, false, kPlain},
      {"descriptors 3 to 300 left open", {}, {}, 298, false, kPlain},
      {"standard descriptors closed", {}, {}, 0, true, kPlain},
      {"every catchable signal ignored, the mask full, 200 descriptors open",
       {kEverySignal},
       {kEverySignal},
       200,
       false,
       expected("ignored", "ignored", "ignored")},
  };
  for (const Inherited& c : cases) {
    EXPECT_EXIT(
        {
          const std::vector<int> left_open = inherit(c);
          start_process();
          const std::string seen = observe(left_open);
          if (seen != c.expected) std::fprintf(stderr, "seen:     %s\n", seen.c_str());
          std::_Exit(seen == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.label << "\nexpected: " << c.expected;
  }
}
