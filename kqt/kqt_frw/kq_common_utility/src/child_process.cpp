#include "kq_common_utility/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "HostSearchPath.h"
#include "ProcessStart.h"
#include "kq_common_utility/wait_timer.h"

extern char** environ;

namespace tarnwick {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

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

// Reaps the child, retrying on interruption. False when it cannot be reaped.
bool reap(pid_t pid, int& wait_status) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &wait_status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

// Waits for a child whose output is not collected.
void wait_plainly(pid_t pid, ChildRun& run) {
  int status = 0;
  run.wait_status = reap(pid, status) ? status : -1;
}

// The wait for a child whose output is collected: its output is read while it runs; at the
// time-out, or when the caller's stop descriptor becomes readable, the child is asked to end
// (SIGTERM) and killed (SIGKILL) after the grace, or at once without one.
class CollectingWait {
 public:
  CollectingWait(pid_t pid, const ChildRequest& request, Stream (&streams)[2], ChildRun& run)
      : pid_(pid), request_(request), streams_(streams), run_(run) {}

  void operator()() {
    WaitTimer deadline(request_.timeout_seconds.value_or(UINT64_MAX));
    while (!ended_ && wait_failure_ == 0) {
      const bool due = deadline.expired();
      if (due || (request_.stop_fd >= 0 && readable(request_.stop_fd))) {
        end_child(due);
        break;
      }
      watch(deadline.fd(), request_.stop_fd);
    }
    finish();
  }

 private:
  static bool readable(int fd) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    return ::poll(&p, 1, 0) > 0;
  }

  // Takes the child's end when it has come; false while it runs.
  bool look_for_end() {
    const pid_t r = ::waitpid(pid_, &wait_status_, WNOHANG);
    if (r == pid_) return ended_ = true;
    if (r < 0 && errno == ECHILD) {
      // Reaped elsewhere: it has ended, but its status is lost.
      reaped_failed_ = true;
      return ended_ = true;
    }
    if (r < 0 && errno != EINTR) wait_failure_ = errno;
    return false;
  }

  // One sleep until the child ends, writes, or one of the extra descriptors becomes readable.
  void watch(int extra_a, int extra_b) {
    if (look_for_end() || wait_failure_ != 0) return;
    struct pollfd fds[5];
    fds[0] = {g_wake_read, POLLIN, 0};
    fds[1] = {streams_[0].open ? streams_[0].fd.get() : -1, POLLIN, 0};
    fds[2] = {streams_[1].open ? streams_[1].fd.get() : -1, POLLIN, 0};
    fds[3] = {extra_a, POLLIN, 0};
    fds[4] = {extra_b, POLLIN, 0};
    const int ready = ::ppoll(fds, 5, nullptr, nullptr);
    if (ready < 0) {
      if (errno != EINTR) wait_failure_ = errno;
      return;
    }
    if (fds[0].revents != 0) drain_wake_pipe();
    for (int i = 0; i < 2; ++i) {
      if (fds[i + 1].fd >= 0 && fds[i + 1].revents != 0) streams_[i].read_once();
    }
  }

  // At the time-out or the stop: a child found ended at this last look counts as ended in time;
  // otherwise it is asked to end and given the grace, then killed.
  void end_child(bool due) {
    if (look_for_end()) return;
    run_.timed_out = due;
    run_.stopped = !due;
    if (request_.grace_seconds > 0) {
      ::kill(pid_, SIGTERM);
      WaitTimer grace(request_.grace_seconds);
      while (!ended_ && wait_failure_ == 0 && !grace.expired()) watch(grace.fd(), -1);
    }
    if (!ended_) kill_child();
  }

  void kill_child() {
    // The whole group, so that nothing the child started outlives it either.
    ::kill(request_.own_process_group ? -pid_ : pid_, SIGKILL);
    reaped_failed_ = !reap(pid_, wait_status_);
    ended_ = true;
  }

  void finish() {
    if (wait_failure_ != 0) {
      // The wait itself broke down: the child must not be left running.
      run_.wait_status_error = error_status(wait_failure_);
      if (!run_.stopped) run_.timed_out = true;
      if (!ended_) kill_child();
    }
    for (auto& s : streams_) s.drain_after_exit();
    run_.output_failed = streams_[0].failed || streams_[1].failed;
    run_.wait_status = reaped_failed_ ? -1 : wait_status_;
    run_.stdout_text = std::move(streams_[0].data);
    run_.stderr_text = std::move(streams_[1].data);
  }

  pid_t pid_;
  const ChildRequest& request_;
  Stream (&streams_)[2];
  ChildRun& run_;
  int wait_status_ = 0;
  bool ended_ = false;
  bool reaped_failed_ = false;
  int wait_failure_ = 0;
};

// --- descendants left behind -------------------------------------------------------------------

// How long the processes a killed child left are given to go: one stuck in the kernel cannot be
// waited for without end.
constexpr std::chrono::seconds kLeftoverTime{10};

struct ChildProcess {
  pid_t pid;
  pid_t group;
  bool zombie;
};

// The first bytes of a /proc file (empty when it cannot be read: the process has gone).
std::string proc_text(const std::string& path) {
  char buffer[512];
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The children of this process, read from /proc (a subreaper's include the orphans it took over).
std::vector<ChildProcess> children_of_this_process() {
  std::vector<ChildProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string stat = proc_text("/proc/" + std::string(entry->d_name) + "/stat");
    const std::size_t close = stat.rfind(')');
    char state = 0;
    int parent = 0;
    int group = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3 ||
        parent != self) {
      continue;
    }
    found.push_back({static_cast<pid_t>(pid), static_cast<pid_t>(group), state == 'Z'});
  }
  ::closedir(proc);
  return found;
}

// Kills what an ended child left running: each child of this process with its process group
// (never this process's own), reaping the dead, round after round as their orphans come over,
// until none is left or the time allowed is spent.
void end_left_descendants() {
  const auto until = std::chrono::steady_clock::now() + kLeftoverTime;
  for (;;) {
    const std::vector<ChildProcess> children = children_of_this_process();
    if (children.empty() || std::chrono::steady_clock::now() >= until) return;
    for (const ChildProcess& child : children) {
      if (!child.zombie && child.group > 0 && child.group != ::getpgrp()) {
        ::kill(-child.group, SIGKILL);
      }
      if (!child.zombie) ::kill(child.pid, SIGKILL);
      (void)::waitpid(child.pid, nullptr, WNOHANG);
    }
    ::poll(nullptr, 0, 10);
  }
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Everything the child needs, built before fork: between fork and exec nothing may allocate.
struct ChildPlan {
  std::vector<std::string> argv_words;
  std::vector<std::string> env_words;
  std::vector<char*> argv;  // point into the words above
  std::vector<char*> envp;
  bool collect = false;
  bool discard = false;
  const char* directory = nullptr;  // nullptr: this process's
  PipePair out, err, exec_error;
  UniqueFd null_fd;
};

// Fills the plan (words, pipes, /dev/null); 0 or the errno of what failed.
int prepare_child(const ChildRequest& request, ChildPlan& plan) {
  plan.argv_words = request.argv;
  if (request.environment) {
    plan.env_words = *request.environment;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) plan.env_words.emplace_back(*e);
  }
  plan.argv = pointers(plan.argv_words);
  plan.envp = pointers(plan.env_words);
  plan.collect = request.output == ChildOutput::Collect;
  plan.discard = request.output == ChildOutput::Discard;
  if (!request.working_directory.empty()) plan.directory = request.working_directory.c_str();

  if (plan.collect) {
    if (const int err = install_child_exit_notification(); err != 0) return err;
  }
  for (PipePair* p : {&plan.out, &plan.err, &plan.exec_error}) {
    if (p != &plan.exec_error && !plan.collect) continue;
    if (const int e = make_pipe(*p); e != 0) return e;
  }
  if (plan.discard) {
    plan.null_fd.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!plan.null_fd.valid()) return errno;
  }
  if (plan.collect) drain_wake_pipe();
  return 0;
}

// The helpers below run in the child between fork and exec, where another thread of the parent
// may have held the allocator's or stdio's lock at the fork: async-signal-safe calls only (no
// allocation, no locks, no stdio), reading only what prepare_child built.

// The child's process state: parent-death signal, process group, signal mask and SIGPIPE. False
// when the parent-death signal cannot be set or the parent has gone already.
bool enter_child_process(const ChildRequest& request, pid_t parent) {
  if (request.parent_death_signal != 0 &&
      (::prctl(PR_SET_PDEATHSIG, request.parent_death_signal) != 0 || ::getppid() != parent)) {
    return false;
  }
  if (request.own_process_group) (void)::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  return true;
}

// Standard streams, working directory, then the exec; returns only on failure, with its errno.
int exec_in_child(const ChildRequest& request, const ChildPlan& plan) {
  const int out_fd = plan.collect   ? plan.out.write_end.get()
                     : plan.discard ? plan.null_fd.get()
                                    : -1;
  const int err_fd = plan.collect   ? plan.err.write_end.get()
                     : plan.discard ? plan.null_fd.get()
                                    : -1;
  if ((request.stdin_fd >= 0 && ::dup2(request.stdin_fd, STDIN_FILENO) < 0) ||
      (out_fd >= 0 && ::dup2(out_fd, STDOUT_FILENO) < 0) ||
      (err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0) ||
      (plan.directory != nullptr && ::chdir(plan.directory) != 0)) {
    return errno;
  }
  if (request.search_path) {
    ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
  } else {
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  }
  return errno;
}

// The child's side of the fork; an exec error goes back through the error pipe.
[[noreturn]] void become_child(const ChildRequest& request, const ChildPlan& plan, pid_t parent) {
  if (!enter_child_process(request, parent)) ::_exit(127);
  const int child_errno = exec_in_child(request, plan);
  (void)!::write(plan.exec_error.write_end.get(), &child_errno, sizeof child_errno);
  ::_exit(127);
}

// The parent drops the child's ends, so that the pipes close when the child's copies do.
void close_child_ends(ChildPlan& plan) {
  plan.out.write_end.reset();
  plan.err.write_end.reset();
  plan.exec_error.write_end.reset();
  plan.null_fd.reset();
}

// The error pipe closes on a successful exec; otherwise it carries the child's errno. True, with
// that errno, when the child did not start.
bool exec_failed(const UniqueFd& exec_error, int& child_errno) {
  child_errno = 0;
  ssize_t got;
  do {
    got = ::read(exec_error.get(), &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof child_errno);
}

// The wait for a started child, collecting its output when asked.
void wait_for_child(pid_t pid, const ChildRequest& request, ChildPlan& plan, ChildRun& run) {
  if (!plan.collect) {
    wait_plainly(pid, run);
    return;
  }
  Stream streams[2];
  streams[0].fd = std::move(plan.out.read_end);
  streams[1].fd = std::move(plan.err.read_end);
  CollectingWait(pid, request, streams, run)();
}

// The fork path: everything the child needs is built before fork; between fork and exec only
// async-signal-safe calls are made, and an exec error comes back through a pipe.
ChildRun fork_child(const ChildRequest& request) {
  ChildRun run;
  ChildPlan plan;
  if (const int err = prepare_child(request, plan); err != 0) {
    run.start_status = error_status(err);
    return run;
  }
  if (request.end_descendants) (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.start_status = error_status(errno);
    return run;
  }
  if (pid == 0) become_child(request, plan, parent);

  close_child_ends(plan);
  if (int child_errno = 0; exec_failed(plan.exec_error.read_end, child_errno)) {
    int ignored = 0;
    reap(pid, ignored);
    run.start_status = error_status(child_errno);
    return run;
  }
  run.started = true;
  if (request.while_running) request.while_running();
  wait_for_child(pid, request, plan, run);
  if (request.end_descendants) {
    // However the child ended (its own exit, the kill here, or a kill or crash from elsewhere),
    // what it left running is ended: nothing of its work may outlive the run's step.
    end_left_descendants();
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  return run;
}

}  // namespace

SearchPathUse use_safe_search_path() {
  const HostSearchPath safe = useSafeHostSearchPath();
  SearchPathUse use;
  use.value = safe.value;
  use.fixed = safe.fixed;
  for (const RefusedSearchFolder& refused : safe.refused) {
    use.refusals.push_back("\"" + refused.folder + "\": " + refused.reason);
  }
  return use;
}

void close_inherited_descriptors_on_exec() { kq_start::CloseInheritedDescriptorsOnExec(); }

ChildRun run_child(const ChildRequest& request) {
  if (request.argv.empty()) {
    ChildRun run;
    run.start_status = error_status(EINVAL);
    return run;
  }
  return fork_child(request);
}

}  // namespace tarnwick
