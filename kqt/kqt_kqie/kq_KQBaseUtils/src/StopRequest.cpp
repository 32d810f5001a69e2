#include "StopRequest.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>

#include "SafeOpen.h"

namespace kq_stop {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile sig_atomic_t g_requested = 0;
struct sigaction g_previous[kSignalCount];
std::atomic<bool> g_installed{false};
// CLOCK_MONOTONIC milliseconds of the first stop request; 0 before it.
std::atomic<int64_t> g_requestedAtMs{0};
std::atomic<int> g_handOverHolds{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "set from a signal handler");
// See WakeDescriptor; an eventfd, written once per request (async-signal-safe).
std::atomic<int> g_wake{-1};

int64_t monotonicMs();

void noteRequest() {
  int64_t none = 0;
  g_requestedAtMs.compare_exchange_strong(none, monotonicMs());
  g_requested = 1;
  const int fd = g_wake.load();
  if (fd >= 0) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
}

void onStopSignal(int signo, siginfo_t* info, void* context) {
  const int saved = errno;
  noteRequest();
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signo) kq_stop::CallPreviousHandler(g_previous[i], signo, info, context);
  }
  errno = saved;
}

// Puts the previous handlers back when this copy goes away (a plug-in's copy
// is unloaded with its library), unless someone replaced ours in between.
// Its wake descriptor is closed unless a handler of it may still run.
struct HandlerRestorer {
  ~HandlerRestorer() {
    bool stillCalled = false;
    for (size_t i = 0; g_installed.load() && i < kSignalCount; ++i) {
      struct sigaction current {};
      if (::sigaction(kSignals[i], nullptr, &current) == 0 &&
          (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == &onStopSignal) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
      } else {
        stillCalled = true;  // replaced by someone who may chain to it
      }
    }
    const int fd = g_wake.load();
    if (!stillCalled && fd >= 0) {
      g_wake.store(-1);
      ::close(fd);
    }
  }
} g_restorer;

// clock_gettime is async-signal-safe: the signal handler reads it too.
int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The published deadline in CLOCK_MONOTONIC milliseconds; false without one.
bool publishedDeadline(int64_t& deadlineMs) {
  const char* text = std::getenv(kDeadlineVariable);
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) return false;
  deadlineMs = value;
  return true;
}

std::mutex g_publishLock;

// The moment the run was first told to stop: its signal or its deadline,
// whichever came first; false when neither has.
bool stoppedAt(int64_t& atMs) {
  const int64_t signalled = g_requested != 0 ? g_requestedAtMs.load() : 0;
  int64_t deadline = 0;
  const bool deadlinePassed = publishedDeadline(deadline) && deadline <= monotonicMs();
  if (signalled == 0 && !deadlinePassed) return false;
  atMs = signalled == 0 ? deadline : deadlinePassed ? std::min(signalled, deadline) : signalled;
  return true;
}

}  // namespace

int WakeDescriptor() {
  static std::once_flag once;
  std::call_once(once, [] { g_wake.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
  return g_wake.load();
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    WakeDescriptor();  // before the handlers, which write to it
    struct sigaction action {};
    action.sa_sigaction = &onStopSignal;
    // No SA_RESTART: a blocking wait returns EINTR and sees the request.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
      ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
    g_installed.store(true);
  });
}

namespace {
void onFileSizeSignal(int) {}
}  // namespace

void CatchFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = &onFileSizeSignal;
    // The write that crossed the limit returns EFBIG; nothing else is cut short.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
  });
}

void CallPreviousHandler(const struct sigaction& previous, int signo, siginfo_t* info,
                         void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signo, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(signo);
  }
}

void Request() { noteRequest(); }

void PublishDeadline(std::chrono::seconds fromNow) {
  std::lock_guard<std::mutex> lock(g_publishLock);
  const int64_t wanted = monotonicMs() + static_cast<int64_t>(fromNow.count()) * 1000;
  int64_t current = 0;
  if (publishedDeadline(current) && current <= wanted) return;
  ::setenv(kDeadlineVariable, std::to_string(wanted).c_str(), 1);
}

bool SignalReceived() { return g_requested != 0; }

bool Requested() {
  int64_t atMs = 0;
  if (!stoppedAt(atMs)) return false;
  const int64_t graceMs = std::chrono::milliseconds(kHandOverGrace).count();
  return g_handOverHolds.load() == 0 || monotonicMs() >= atMs + graceMs;
}

HandOverHold::HandOverHold() {
  g_handOverHolds.fetch_add(1);
  const int fd = kq_open_own_log(kHandOverRecord, false);
  if (fd >= 0) ::close(fd);
}

HandOverHold::~HandOverHold() { g_handOverHolds.fetch_sub(1); }

bool FollowingHandOver() {
  int64_t atMs = 0;
  return g_handOverHolds.load() > 0 && stoppedAt(atMs);
}

std::chrono::milliseconds Remaining() {
  int64_t deadline = 0;
  if (!publishedDeadline(deadline)) return std::chrono::milliseconds::max();
  const int64_t left = deadline - monotonicMs();
  return std::chrono::milliseconds(left > 0 ? left : 0);
}

}  // namespace kq_stop
