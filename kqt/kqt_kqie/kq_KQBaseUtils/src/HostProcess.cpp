#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "StopRequest.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a timed-out command's group has between SIGTERM and SIGKILL.
constexpr milliseconds kTermGrace{1000};
// The longest single wait while a command runs: a child's end is seen by waitpid.
constexpr int kPollSliceMs = 50;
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

// posix_spawn attributes: a process group of its own, every signal unblocked and
// the ones this process may have caught or ignored back at their defaults.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&m_attributes);
    posix_spawn_file_actions_init(&m_actions);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signo :
         {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
      sigaddset(&defaults, signo);
    }
    posix_spawnattr_setsigmask(&m_attributes, &none);
    posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    posix_spawnattr_setpgroup(&m_attributes, 0);
    posix_spawnattr_setflags(
        &m_attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void standardOutputTo(int fd) { posix_spawn_file_actions_adddup2(&m_actions, fd, STDOUT_FILENO); }

  // The shell's process identifier, or -1.
  pid_t spawnShell(const std::string& command) {
    pid_t pid = -1;
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::string text = command;
    char* argv[] = {shell, dashC, text.data(), nullptr};
    if (posix_spawn(&pid, shell, &m_actions, &m_attributes, argv, environ) != 0) return -1;
    return pid;
  }

 private:
  posix_spawnattr_t m_attributes;
  posix_spawn_file_actions_t m_actions;
};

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

// Waits for one slice: for output when there is a pipe, else a plain pause.
void waitSlice(Collector* collector) {
  if (collector != nullptr && collector->open) {
    pollfd entry{collector->fd, POLLIN, 0};
    if (::poll(&entry, 1, kPollSliceMs) > 0) collector->readSome();
    return;
  }
  timespec pause{0, kPollSliceMs * 1000000L};
  ::nanosleep(&pause, nullptr);
}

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

// Ends the command's whole process group: SIGTERM, a short grace, SIGKILL.
void killGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto until = Clock::now() + kTermGrace;
  int status = 0;
  while (Clock::now() < until) {
    if (reapIfEnded(pid, status)) {
      ::kill(-pid, SIGKILL);  // descendants that outlived the shell
      return;
    }
    timespec pause{0, 10 * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

HostCommandResult runShell(const std::string& command, milliseconds timeout, Collector* collector) {
  HostCommandResult result;
  SpawnSetup setup;
  Descriptor readEnd;
  Descriptor writeEnd;
  if (collector != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    setup.standardOutputTo(writeEnd.get());
    collector->fd = readEnd.get();
    collector->open = true;
  }
  const pid_t pid = setup.spawnShell(command);
  writeEnd.reset();
  if (pid < 0) return result;

  const auto deadline = Clock::now() + std::min(timeout, milliseconds(24LL * 3600 * 1000));
  int status = -1;
  for (;;) {
    if (reapIfEnded(pid, status)) break;
    if (Clock::now() >= deadline) {
      killGroup(pid);
      result.timedOut = true;
      status = -1;
      break;
    }
    waitSlice(collector);
  }
  if (collector != nullptr) {
    if (!result.timedOut) collector->drainNow();
    result.output = std::move(collector->data);
  }
  result.status = status;
  return result;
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
