#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "CLogger.h"
#include "HostSearchPath.h"
#include "StopRequest.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a timed-out or stopped command's group has between SIGTERM and SIGKILL.
constexpr milliseconds kTermGrace{1000};
// The longest time-out a command is given.
constexpr milliseconds kLongestWait{24LL * 3600 * 1000};
// Without a process descriptor, the longest pause between two looks for the shell's end.
constexpr int kLongestFallbackPauseMs = 50;
// How often a command's wait looks at a stop that a followed hand-over holds back.
constexpr int kHeldStopPollMs = 1000;
// The longest single pause of a sleep, so a passing deadline is seen in time.
constexpr milliseconds kSleepSlice{1000};
// What is still read from a command's output pipe once the command has ended.
constexpr size_t kDrainLimit = 1024 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : m_fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return m_fd; }
  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// The signals that this process may catch or ignore, put back at their defaults for a command.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP, SIGQUIT,
                                   SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

// What the shell's side of the vfork needs, built before it: between vfork and exec the child
// borrows this process's memory and this thread's stack, so it only makes system calls
// (async-signal-safe, no allocation, nothing written to memory), reading only this.
struct ShellPlan {
  char* argv[4];
  char** envp;
  int standardOutput;  // -1: this process's
  pid_t parent;
};

// The child's side: it dies with the thread that started it (a command never outlives a killed
// engine), leads a process group of its own (so a time-out or stop ends what it started too),
// starts with every signal unblocked and the usual ones at their defaults, then becomes the shell.
[[noreturn]] void becomeShell(const ShellPlan& plan) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
  (void)::setpgid(0, 0);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signo : kDefaultSignals) ::sigaction(signo, &byDefault, nullptr);
  if (plan.standardOutput == STDOUT_FILENO) {
    (void)::fcntl(STDOUT_FILENO, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
  } else if (plan.standardOutput >= 0 && ::dup2(plan.standardOutput, STDOUT_FILENO) < 0) {
    ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  ::_exit(127);
}

// The PATH a command's shell searches: this process's, without the folders another user can
// change (see HostSearchPath.h). The front end hands the engine a PATH already made so; an engine
// started by other hands is guarded the same way, and says once per PATH what it left out.
std::string commandSearchPath() {
  static std::mutex mutex;
  static std::string lastPath;
  static std::string lastSafe;
  static bool known = false;
  const char* current = std::getenv("PATH");
  const std::lock_guard<std::mutex> lock(mutex);
  if (known && current != nullptr && lastPath == current) return lastSafe;
  const HostSearchPath safe = safeHostSearchPath(current);
  for (const RefusedSearchFolder& refused : safe.refused) {
    CLogger::GetInstance()->log(__FILE__, __LINE__,
                                "Host commands are not looked up in the PATH folder \"" +
                                    refused.folder + "\": " + refused.reason);
  }
  known = current != nullptr;
  lastPath = current != nullptr ? current : "";
  lastSafe = safe.value;
  return lastSafe;
}

// This process's environment with PATH replaced by `searchPath` ("PATH=..."), for a command.
std::vector<char*> commandEnvironment(std::string& searchPath) {
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) envp.push_back(*entry);
  }
  envp.push_back(searchPath.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts "/bin/sh -c command"; the shell's process identifier, or -1. Signals stay blocked across
// the vfork, so no handler of this process runs in the child before it has reset them.
pid_t startShell(const std::string& command, int standardOutput) {
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  std::string text = command;
  std::string searchPath = "PATH=" + commandSearchPath();
  std::vector<char*> envp = commandEnvironment(searchPath);
  const ShellPlan plan{
      {shell, dashC, text.data(), nullptr}, envp.data(), standardOutput, ::getpid()};
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) becomeShell(plan);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Collects up to `limit` bytes of a pipe and drops the rest.
struct Collector {
  int fd = -1;
  size_t limit = 0;
  std::string data;
  bool open = false;

  // One read: the bytes read, 0 at the end, -1 when nothing was there (or on
  // an interruption).
  ssize_t readSome() {
    char buffer[16384];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      const size_t room = limit > data.size() ? limit - data.size() : 0;
      data.append(buffer, std::min(room, static_cast<size_t>(got)));
      return got;
    }
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      open = false;
      return 0;
    }
    return -1;
  }

  // After the shell's end: what the pipe holds now, at most one pipe's worth. A
  // background descendant that kept the pipe open must not hold the call up.
  void drainNow() {
    if (!open) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t taken = 0;
    while (open && taken < kDrainLimit) {
      const ssize_t got = readSome();
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      taken += static_cast<size_t>(got);
    }
    open = false;
  }
};

// True when the child has ended (status filled in).
bool reapIfEnded(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      status = -1;  // reaped elsewhere: ended, status lost
      return true;
    }
    return false;
  }
}

// Milliseconds from now until `until`, rounded up, for poll.
int millisecondsUntil(Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kLongestWait.count()));
}

// One running command: its shell, the descriptor of its end, its output and what may end it
// early. Each wait sleeps in poll until one of them changes.
class RunningCommand {
 public:
  RunningCommand(pid_t pid, Collector* collector, bool watchStop)
      : m_pid(pid),
        m_ended(openProcessDescriptor(pid)),
        m_collector(collector),
        m_stop(watchStop ? kq_stop::WakeDescriptor() : -1),
        m_watchStop(watchStop) {}

  // Waits for the shell's end, the time-out or a stop request, reading the output meanwhile.
  HostCommandResult waitUntil(Clock::time_point deadline) {
    HostCommandResult result;
    for (;;) {
      if (reapIfEnded(m_pid, result.status)) break;
      result.timedOut = Clock::now() >= deadline;
      result.stopped = m_watchStop && kq_stop::Requested();
      if (result.timedOut || result.stopped) {
        endGroup();
        result.status = -1;
        break;
      }
      sleepUntilChange(std::min(deadline, stopDeadline()));
    }
    if (m_collector != nullptr) {
      if (!result.timedOut && !result.stopped) m_collector->drainNow();
      result.output = std::move(m_collector->data);
    }
    return result;
  }

 private:
  // The run's deadline as a point of this clock (far ahead without one, or when not watched).
  Clock::time_point stopDeadline() const {
    const milliseconds left = kq_stop::Remaining();
    if (!m_watchStop || left > kLongestWait) return Clock::now() + kLongestWait;
    return Clock::now() + left;
  }

  // Sleeps until the shell ends, output comes, a stop is asked for or `until` has come. Without a
  // process descriptor (an older kernel) the shell's end is looked for in short, growing pauses.
  void sleepUntilChange(Clock::time_point until) {
    int timeout = millisecondsUntil(until);
    if (m_ended.get() < 0) {
      timeout = std::min(timeout, m_fallbackPauseMs);
      m_fallbackPauseMs = std::min(m_fallbackPauseMs * 2, kLongestFallbackPauseMs);
    }
    // A stop held back while a hand-over is followed leaves the stop descriptor readable: it would
    // wake every poll at once, so the wait looks at the stop again in slices until the grace ends.
    const bool held = kq_stop::FollowingHandOver();
    if (held) timeout = std::min(timeout, kHeldStopPollMs);
    const bool reading = m_collector != nullptr && m_collector->open;
    pollfd entries[] = {{m_ended.get(), POLLIN, 0},
                        {reading ? m_collector->fd : -1, POLLIN, 0},
                        {held ? -1 : m_stop, POLLIN, 0}};
    if (::poll(entries, 3, timeout) > 0 && entries[1].revents != 0) m_collector->readSome();
  }

  // Ends the command's whole process group: SIGTERM, a short grace, SIGKILL (also for descendants
  // that outlived the shell).
  void endGroup() {
    ::kill(-m_pid, SIGTERM);
    const auto graceEnd = Clock::now() + kTermGrace;
    int status = 0;
    bool ended = false;
    while (!(ended = reapIfEnded(m_pid, status)) && Clock::now() < graceEnd) {
      pollfd entry{m_ended.get(), POLLIN, 0};
      const int pause = millisecondsUntil(graceEnd);
      ::poll(&entry, 1, m_ended.get() < 0 ? std::min(pause, kLongestFallbackPauseMs) : pause);
    }
    ::kill(-m_pid, SIGKILL);
    if (ended) return;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t m_pid;
  Descriptor m_ended;
  Collector* m_collector;
  int m_stop;
  bool m_watchStop;
  int m_fallbackPauseMs = 1;
};

HostCommandResult runShell(const std::string& command, milliseconds timeout, Collector* collector) {
  // A stop asked for before the start does not cut the command short: the clean-up after a stop
  // runs its commands too.
  const bool watchStop = !kq_stop::Requested();
  Descriptor readEnd;
  Descriptor writeEnd;
  if (collector != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return HostCommandResult{};
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    collector->fd = readEnd.get();
    collector->open = true;
  }
  const auto deadline = Clock::now() + std::min(timeout, kLongestWait);
  const pid_t pid = startShell(command, writeEnd.get());
  writeEnd.reset();
  if (pid < 0) return HostCommandResult{};
  return RunningCommand(pid, collector, watchStop).waitUntil(deadline);
}

class ShellCommands : public IHostCommands {
 public:
  HostCommandResult Run(const std::string& command, milliseconds timeout) override {
    return runShell(command, timeout, nullptr);
  }
  HostCommandResult Read(const std::string& command, size_t maxBytes,
                         milliseconds timeout) override {
    Collector collector;
    collector.limit = maxBytes;
    return runShell(command, timeout, &collector);
  }
};

class StoppableSleeper : public IHostSleeper {
 public:
  bool Sleep(milliseconds duration) override {
    // Slices of the asked duration, not a clock deadline: a scaled test clock
    // shortens each pause, and the sum still stands for the whole duration.
    milliseconds left = duration;
    while (left.count() > 0) {
      if (kq_stop::Requested()) return false;
      const milliseconds slice = std::min(left, kSleepSlice);
      timespec pause{static_cast<time_t>(slice.count() / 1000),
                     static_cast<long>(slice.count() % 1000) * 1000000L};
      timespec remaining{};
      while (::nanosleep(&pause, &remaining) != 0 && errno == EINTR) {
        if (kq_stop::Requested()) return false;
        pause = remaining;
      }
      left -= slice;
    }
    return !kq_stop::Requested();
  }
};

ShellCommands g_shellCommands;
StoppableSleeper g_stoppableSleeper;
IHostCommands* g_commands = nullptr;
IHostSleeper* g_sleeper = nullptr;

}  // namespace

IHostCommands& HostProcess::Commands() {
  return g_commands != nullptr ? *g_commands : g_shellCommands;
}

IHostSleeper& HostProcess::Sleeper() {
  return g_sleeper != nullptr ? *g_sleeper : g_stoppableSleeper;
}

IHostCommands* HostProcess::SetCommands(IHostCommands* replacement) {
  IHostCommands* previous = g_commands;
  g_commands = replacement;
  return previous;
}

IHostSleeper* HostProcess::SetSleeper(IHostSleeper* replacement) {
  IHostSleeper* previous = g_sleeper;
  g_sleeper = replacement;
  return previous;
}

bool hostCommandSucceeded(const HostCommandResult& result) {
  return !result.timedOut && result.status != -1 && WIFEXITED(result.status) &&
         WEXITSTATUS(result.status) == 0;
}
