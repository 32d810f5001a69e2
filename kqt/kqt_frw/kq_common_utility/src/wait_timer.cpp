#include "kq_common_utility/wait_timer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarnwick {

namespace {

// Far beyond any phase, and still a valid timespec.
constexpr std::uint64_t kLongestWaitSeconds = 100ULL * 365 * 24 * 3600;

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace

WaitTimer::WaitTimer(std::uint64_t seconds) {
  if (!make_pipe(expired_read_, expired_write_)) return;
  if (!make_pipe(cancel_read_, cancel_write_)) {
    ::close(expired_write_.release());  // no wait can be kept: the time is up now
    return;
  }
  // The thread starts with every signal blocked, so that signals keep going to the threads that
  // handle them and its ppoll is never cut short.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this, seconds] { wait_out(seconds); });
  } catch (const std::system_error&) {
    expired_write_.reset();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

WaitTimer::~WaitTimer() {
  if (thread_.joinable()) {
    const char byte = 1;
    (void)!::write(cancel_write_.get(), &byte, 1);
    thread_.join();
  }
}

void WaitTimer::wait_out(std::uint64_t seconds) {
  struct timespec remaining {};
  remaining.tv_sec = static_cast<time_t>(std::min(seconds, kLongestWaitSeconds));
  struct pollfd cancel {
    cancel_read_.get(), POLLIN, 0
  };
  int ready;
  do {
    ready = ::ppoll(&cancel, 1, &remaining, nullptr);
  } while (ready < 0 && errno == EINTR);
  if (ready == 1) return;  // cancelled
  // Closing the write end makes the read end readable (end of file) for good.
  expired_write_.reset();
}

bool WaitTimer::expired() const {
  if (!expired_read_.valid()) return true;
  struct pollfd p {
    expired_read_.get(), POLLIN, 0
  };
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace tarnwick
