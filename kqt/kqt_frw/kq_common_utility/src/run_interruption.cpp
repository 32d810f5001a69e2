#include "kq_common_utility/run_interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "ProcessStart.h"
#include "StopRequest.h"

namespace tarnwick {

namespace {

constexpr int kHandled[] = {SIGTERM, SIGHUP, SIGINT};
constexpr std::size_t kHandledCount = sizeof kHandled / sizeof kHandled[0];

volatile sig_atomic_t g_signal = 0;
std::atomic<int> g_wake_read{-1};
std::atomic<int> g_wake_write{-1};
struct sigaction g_previous[kHandledCount];
std::atomic<bool> g_installed[kHandledCount];

void on_interruption(int signo, siginfo_t* info, void* context) {
  const int saved = errno;
  request_interruption(signo);
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    if (kHandled[i] == signo) kq_stop::CallPreviousHandler(g_previous[i], signo, info, context);
  }
  errno = saved;
}

void make_wake_pipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wake_read = fds[0];
    g_wake_write = fds[1];
  });
}

}  // namespace

void take_inherited_signals() {
  kq_start::TakeSignals({{SIGTERM, false},
                         {SIGHUP, true},
                         {SIGINT, true},
                         {SIGQUIT, true},
                         {SIGCHLD, false},
                         {SIGXFSZ, false},
                         {SIGPIPE, false}});
}

bool install_unless_ignored(int signal, const struct sigaction& action,
                            struct sigaction* previous) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return false;
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) return false;
  return ::sigaction(signal, &action, previous) == 0;
}

void install_interruption_handlers(bool include_interrupt) {
  make_wake_pipe();
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  for (std::size_t i = 0; i < kHandledCount; ++i) {
    if (kHandled[i] == SIGINT && !include_interrupt) continue;
    if (g_installed[i].load()) continue;
    struct sigaction action {};
    action.sa_sigaction = &on_interruption;
    // No SA_RESTART: a blocking read of a question returns and the flow sees the interruption.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // nohup and a shell's background job start the run with SIGHUP or SIGINT ignored: it goes on.
    if (install_unless_ignored(kHandled[i], action, &g_previous[i])) g_installed[i] = true;
  }
}

void catch_file_size_signal() { kq_stop::CatchFileSizeSignal(); }

void request_interruption(int signal) {
  if (g_signal == 0) g_signal = signal != 0 ? signal : SIGTERM;
  // The native services inside the front end (the permission collector with its USB NIC) stop
  // their waits too.
  kq_stop::Request();
  const int wake = g_wake_write.load();
  if (wake >= 0) {
    const char byte = 1;
    (void)!::write(wake, &byte, 1);  // the pipe stays readable for every later wait
  }
}

int interruption_signal() { return g_signal; }

int interruption_fd() { return g_wake_read.load(); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(signal);
  }
}

}  // namespace tarnwick
