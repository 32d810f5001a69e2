// hostile-parent PROGRAM [ARGS...]: starts PROGRAM as a careless parent (an agent, a scheduler, a
// script) may: every catchable signal ignored, every signal blocked, 200 descriptors left open
// (some of them writable, one the write end of a pipe this parent waits on), and PROGRAM run by a
// relative path from a folder deeper than 4096 bytes (a link to it made there under its own name,
// so its own path is too long for the kernel to report). All of that survives exec.
//
// Exits with PROGRAM's exit status (128 + the signal when a signal ended it), once it has removed
// the deep folder; 125 when it could not set PROGRAM up, or when a process PROGRAM started still
// held the pipe once PROGRAM had ended (the pipe of a caller that waits for its end would never
// close).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDepth = 17;            // 17 folders of 250 bytes: past 4096 wherever they start
constexpr int kLeftOpen = 200;        // descriptors left open for the program
const std::string kFolder(250, 'd');  // one folder's name
constexpr const char* kDeepRoot = ".hostile-parent-deep";
constexpr const char* kWrittenLog = ".hostile-parent.log";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "hostile-parent: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(125);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Into the deep folder below `base`, step by step (no path there is ever spelled out whole).
void enter_deep_folder(const std::string& base) {
  if (::chdir(base.c_str()) != 0) fail("cannot enter " + base);
  if (::mkdir(kDeepRoot, 0700) != 0 || ::chdir(kDeepRoot) != 0) fail("cannot make the deep folder");
  for (int depth = 0; depth < kDepth; ++depth) {
    if (::mkdir(kFolder.c_str(), 0700) != 0 || ::chdir(kFolder.c_str()) != 0) {
      fail("cannot make the deep folder");
    }
  }
}

// The descriptors a careless parent leaves open besides its pipe: /dev/null to read, and a log
// file of the parent's to write (every fourth).
void leave_descriptors_open(const std::string& base) {
  const std::string log = base + "/" + kWrittenLog;
  for (int n = 0; n < kLeftOpen - 1; ++n) {
    const int fd = n % 4 == 3 ? ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)
                              : ::open("/dev/null", O_RDONLY);
    if (fd < 0) fail("cannot open a descriptor");
  }
}

void ignore_and_block_every_signal() {
  for (int signal = 1; signal < NSIG; ++signal) {
    // SIGKILL and SIGSTOP cannot be ignored; the C library keeps two for itself and refuses them.
    if (signal != SIGKILL && signal != SIGSTOP) (void)::signal(signal, SIG_IGN);
  }
  sigset_t all;
  sigfillset(&all);
  if (::sigprocmask(SIG_SETMASK, &all, nullptr) != 0) fail("cannot block the signals");
}

// The child's side: the pipe's write end is already open, without close-on-exec.
[[noreturn]] void become_program(const std::string& program, char** args) {
  const std::string base = folder_of(program);
  const std::string name = name_of(program);
  enter_deep_folder(base);
  if (::link(program.c_str(), name.c_str()) != 0) fail("cannot link " + program + " there");
  leave_descriptors_open(base);
  ignore_and_block_every_signal();
  const std::string relative = "./" + name;
  std::vector<char*> argv{const_cast<char*>(relative.c_str())};
  for (char** arg = args; *arg != nullptr; ++arg) argv.push_back(*arg);
  argv.push_back(nullptr);
  ::execv(relative.c_str(), argv.data());
  fail("cannot start " + relative);
}

// Removes `name` in the open folder `at` and everything below it.
void remove_below(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR* listing = ::fdopendir(fd);
    std::vector<std::string> entries;
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
      const std::string entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
    }
    for (const std::string& entry : entries) remove_below(fd, entry.c_str());
    if (listing != nullptr) ::closedir(listing);
  }
  if (::unlinkat(at, name, AT_REMOVEDIR) != 0) (void)::unlinkat(at, name, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: hostile-parent PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::string program = argv[1];
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) fail("cannot make the pipe");
  const pid_t child = ::fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    ::close(pipe_ends[0]);
    become_program(program, argv + 2);
  }
  ::close(pipe_ends[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The program's own copy of the write end closed when it ended: a copy still open belongs to a
  // process it started.
  ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  char byte = 0;
  const bool still_held = ::read(pipe_ends[0], &byte, 1) < 0 && errno == EAGAIN;
  const std::string base = folder_of(program);
  const int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd >= 0) {
    remove_below(base_fd, kDeepRoot);
    (void)::unlinkat(base_fd, kWrittenLog, 0);
  }
  if (still_held) {
    std::fprintf(stderr, "hostile-parent: a process the program started still holds the pipe\n");
    return 125;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
