#include "ProcessStart.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

namespace kq_start {

namespace {

bool ignoredNow(int number) {
  struct sigaction current {};
  return ::sigaction(number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

// False when `fd` is not open or cannot be marked.
bool markCloseOnExec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return (flags & FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The open descriptors as /proc lists them; false when the list cannot be read.
bool markListedDescriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own) continue;
    (void)markCloseOnExec(static_cast<int>(fd));
  }
  ::closedir(listing);
  return true;
}

// Without /proc: every number below the descriptor limit.
void markEveryNumber() {
  struct rlimit limit {};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? limit.rlim_cur
                         : 65536;
  for (rlim_t fd = STDERR_FILENO + 1; fd < top; ++fd) (void)markCloseOnExec(static_cast<int>(fd));
}

}  // namespace

void TakeSignals(std::initializer_list<StartSignal> signals) {
  sigset_t unblock;
  sigemptyset(&unblock);
  for (const StartSignal& s : signals) {
    sigaddset(&unblock, s.number);
    if (s.ignoreStands && ignoredNow(s.number)) continue;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    (void)::sigaction(s.number, &byDefault, nullptr);
  }
  (void)::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void CloseInheritedDescriptorsOnExec() {
#if defined(CLOSE_RANGE_CLOEXEC)
  // One call where the kernel has it (5.11 and later).
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  if (!markListedDescriptors()) markEveryNumber();
}

}  // namespace kq_start
