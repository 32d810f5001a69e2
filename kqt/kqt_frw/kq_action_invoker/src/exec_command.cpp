#include "kq_action_invoker/exec_command.h"

#include "kq_common_utility/file_utils.h"
#include "kq_logger/logger.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

extern char** environ;

namespace tarnwick {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// --- command-line words -------------------------------------------------------------------

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its code point; an invalid byte counts as one
// character that is not white space.
std::size_t next_char(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    cp = 0xFFFD;
    return 1;
  }
  if (i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

// --- child-exit notification ----------------------------------------------------------------

// A SIGCHLD handler writes one byte into a non-blocking pipe, so the wait can sleep in poll on
// the pipe together with the child's output pipes. Installed once, kept for the process.
int g_wake_read = -1;
int g_wake_write = -1;
struct sigaction g_previous_chld {};

void on_child_exit(int signo, siginfo_t* info, void* context) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_wake_write, &byte, 1);
  // A handler that was there before keeps being called.
  if ((g_previous_chld.sa_flags & SA_SIGINFO) != 0) {
    if (g_previous_chld.sa_sigaction != nullptr) g_previous_chld.sa_sigaction(signo, info, context);
  } else if (g_previous_chld.sa_handler != SIG_DFL && g_previous_chld.sa_handler != SIG_IGN &&
             g_previous_chld.sa_handler != nullptr) {
    g_previous_chld.sa_handler(signo);
  }
  errno = saved;
}

// 0 when the notification is in place, otherwise the errno of what failed.
int install_child_exit_notification() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      result = errno;
      return;
    }
    g_wake_read = fds[0];
    g_wake_write = fds[1];
    struct sigaction action {};
    action.sa_sigaction = &on_child_exit;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGCHLD, &action, &g_previous_chld) != 0) {
      result = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      g_wake_read = g_wake_write = -1;
    }
  });
  return result;
}

void drain_wake_pipe() {
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

// --- pipes ------------------------------------------------------------------------------------

struct PipePair {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Pipe ends above the standard descriptors, close-on-exec; 0 or errno. Keeping them off 0 to 2
// means the dup2 calls in the child can never overwrite one end with another.
int make_pipe(PipePair& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read_end.reset(fds[0]);
  pipe.write_end.reset(fds[1]);
  for (UniqueFd* end : {&pipe.read_end, &pipe.write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    end->reset(moved);
  }
  return 0;
}

// One output stream of the child while it is collected.
struct Stream {
  UniqueFd fd;
  std::string data;
  bool open = true;
  bool failed = false;

  // One read; closes the stream at its end.
  void read_once() {
    char buffer[kReadChunk];
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got > 0) {
      data.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      open = false;
    } else if (errno != EINTR && errno != EAGAIN) {
      failed = true;
      open = false;
    }
  }

  // After the child has gone: takes what the pipe holds now and stops. Descendants that inherited
  // the pipe may keep it open and keep writing; reading at most one pipe's capacity keeps them
  // from holding the call up.
  void drain_after_exit() {
    if (!open) return;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
      failed = true;
      open = false;
      return;
    }
    long capacity = ::fcntl(fd.get(), F_GETPIPE_SZ);
    if (capacity <= 0) capacity = 1024 * 1024;
    std::size_t taken = 0;
    char buffer[kReadChunk];
    while (taken < static_cast<std::size_t>(capacity)) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        data.append(buffer, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        if (got < 0 && errno != EAGAIN) failed = true;
        break;
      }
    }
    open = false;
  }
};

ExecCommandResult not_started(int errnum) {
  log_debug("Failed to create process. Error : " + error_text(errnum));
  return ExecCommandResult{};
}

// Reaps the child, retrying on interruption. False when it cannot be reaped.
bool reap(pid_t pid, int& wait_status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &wait_status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

class SystemCommandExecutor : public CommandExecutor {
 public:
  ExecCommandResult run(std::string command_line, std::string folder,
                        std::uint64_t timeout_seconds) override;
};

ExecCommandResult SystemCommandExecutor::run(std::string command_line, std::string folder,
                                             std::uint64_t timeout_seconds) {
  const std::vector<std::string> words = split_command_line(command_line);
  if (words.empty()) return ExecCommandResult{};

  // Everything the child needs is built before fork: between fork and exec only
  // async-signal-safe calls are made.
  const std::string program = "./" + words.front();
  std::vector<std::string> env_texts;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_texts.emplace_back(*e);
  }
  env_texts.emplace_back("LD_LIBRARY_PATH=.");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (const int err = install_child_exit_notification(); err != 0) return not_started(err);
  PipePair out, err_pipe, exec_error;
  for (PipePair* p : {&out, &err_pipe, &exec_error}) {
    if (const int e = make_pipe(*p); e != 0) return not_started(e);
  }
  drain_wake_pipe();

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return not_started(errno);
  if (pid == 0) {
    // Child. It dies with the front end: an engine left running after a killed front end would
    // update beside the next run, which takes the stale lock over. A parent that died before the
    // signal was set is caught by the parent test.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    // The front end ignores SIGPIPE and may block signals; the child starts with the
    // defaults. It stays in the front end's process group.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int child_errno = 0;
    if (::dup2(out.write_end.get(), STDOUT_FILENO) < 0 ||
        ::dup2(err_pipe.write_end.get(), STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0) {
      child_errno = errno;
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
      child_errno = errno;
    }
    (void)!::write(exec_error.write_end.get(), &child_errno, sizeof child_errno);
    ::_exit(127);
  }

  out.write_end.reset();
  err_pipe.write_end.reset();
  exec_error.write_end.reset();

  // The error pipe closes on a successful exec; otherwise it carries the child's errno.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_error.read_end.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored = 0;
    reap(pid, ignored);
    return not_started(child_errno);
  }

  Stream streams[2];
  streams[0].fd = std::move(out.read_end);
  streams[1].fd = std::move(err_pipe.read_end);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Saturate very long time-outs instead of overflowing the clock.
  constexpr std::uint64_t kMaxSeconds = 100ULL * 365 * 24 * 3600;
  const auto deadline = start + std::chrono::seconds(std::min(timeout_seconds, kMaxSeconds));

  int wait_status = 0;
  bool ended = false;
  bool reaped_failed = false;
  int wait_failure = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      if (errno == ECHILD) {
        // Reaped elsewhere: it has ended, but its status is lost.
        ended = true;
        reaped_failed = true;
      } else {
        wait_failure = errno;
      }
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(remaining.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(remaining.count() % 1000000000);
    struct pollfd fds[3];
    fds[0] = {g_wake_read, POLLIN, 0};
    fds[1] = {streams[0].open ? streams[0].fd.get() : -1, POLLIN, 0};
    fds[2] = {streams[1].open ? streams[1].fd.get() : -1, POLLIN, 0};
    const int ready = ::ppoll(fds, 3, &ts, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      wait_failure = errno;
      break;
    }
    if (fds[0].revents != 0) drain_wake_pipe();
    for (int i = 0; i < 2; ++i) {
      if (fds[i + 1].fd >= 0 && fds[i + 1].revents != 0) streams[i].read_once();
    }
  }

  ExecCommandResult result;
  if (wait_failure != 0) {
    // The wait itself broke down: the child must not be left running.
    log_debug("Failed to wait for process. Error : " + error_text(wait_failure));
    ::kill(pid, SIGKILL);
    result.status = kExecTimedOut;
    reaped_failed = !reap(pid, wait_status);
  } else if (ended) {
    result.status = kExecFinished;
  } else {
    // Time-out. A child found ended at this last look counts as ended in time.
    const pid_t r = ::waitpid(pid, &wait_status, WNOHANG);
    if (r == pid) {
      result.status = kExecFinished;
    } else {
      ::kill(pid, SIGKILL);
      result.status = kExecTimedOut;
      reaped_failed = !reap(pid, wait_status);
    }
  }
  for (auto& s : streams) s.drain_after_exit();
  if (reaped_failed || streams[0].failed || streams[1].failed) {
    result.exit_status = 1;
    return result;
  }
  result.exit_status = wait_status;
  result.stdout = std::move(streams[0].data);
  result.stderr = std::move(streams[1].data);
  return result;
}

std::mutex g_executor_mutex;
std::shared_ptr<CommandExecutor> g_executor;

}  // namespace

int exit_code_of(const ExecCommandResult& result) {
  if (result.status == kExecNotStarted) return 1;
  return WIFEXITED(result.exit_status) ? WEXITSTATUS(result.exit_status) : 1;
}

std::vector<std::string> split_command_line(std::string_view command_line) {
  std::vector<std::string> words;
  std::string current;
  bool in_word = false;
  for (std::size_t i = 0; i < command_line.size();) {
    char32_t cp = 0;
    const std::size_t len = next_char(command_line, i, cp);
    if (is_unicode_space(cp)) {
      if (in_word) words.push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.append(command_line.substr(i, len));
      in_word = true;
    }
    i += len;
  }
  if (in_word) words.push_back(std::move(current));
  return words;
}

CommandExecutor& system_command_executor() {
  static SystemCommandExecutor executor;
  return executor;
}

void install_command_executor(std::shared_ptr<CommandExecutor> executor) {
  std::lock_guard<std::mutex> lock(g_executor_mutex);
  g_executor = std::move(executor);
}

ExecCommandResult exec_command(std::string command_line, std::string folder,
                               std::uint64_t timeout_seconds) {
  std::shared_ptr<CommandExecutor> executor;
  {
    std::lock_guard<std::mutex> lock(g_executor_mutex);
    executor = g_executor;
  }
  CommandExecutor& chosen = executor ? *executor : system_command_executor();
  return chosen.run(std::move(command_line), std::move(folder), timeout_seconds);
}

}  // namespace tarnwick
