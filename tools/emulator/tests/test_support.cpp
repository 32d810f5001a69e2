/*
 * Runs the emulator and its client programs as child processes in a scratch folder, and can also
 * pass a request straight to a Controller. spawn starts a child with its output sent to files; run
 * waits for it and reads them back, while an Emulator keeps its child until it is destroyed.
 * Emulator, control and probe meet at the relative name "emu.sock", so they must share the scratch
 * folder as working directory. An Emulator holds a reference to its ScratchDir, which must outlive
 * it.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace emu_test {

// mkdtemp writes the final name over the six X characters, so it needs a writable string. The path
// is absolute and stays valid in children that change directory.
ScratchDir::ScratchDir() {
  std::string templ = std::filesystem::current_path().string() + "/emu-test.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports file system errors there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
  const std::string p = file(name);
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// A file that cannot be opened reads as empty text, so a log can be asked for before it exists.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A final newline adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  for (auto& l : lines_of(text)) {
    if (l.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

namespace {

// An inherited variable that `extra` also sets is left out rather than listed twice, since a
// lookup could otherwise find the old value first.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      if (x.substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

int spawn(const std::vector<std::string>& argv, const std::string& cwd,
          const std::vector<std::string>& env, const std::string& out_path,
          const std::string& err_path) {
  // fork/exec rather than posix_spawn: the child must change directory first.
  std::vector<char*> args;
  // The pointers borrow from the caller's strings. Both arrays are built before the fork, which
  // leaves the child little more than system calls to make.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The files are opened before chdir, so relative output paths would be taken from the parent's
    // directory, not from `cwd`.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(args[0], args.data(), envp.data());
    // execve returns only on failure. _exit ends the child without running the exit handlers or
    // flushing the stream buffers it copied from the parent.
    _exit(127);
  }
  return pid;
}

int wait_status(int pid) {
  int st = 0;
  // A signal may interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGTERM, signal 15, gives 143.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const std::string& cwd,
                  const std::vector<std::string>& env) {
  // The counter gives each run in this process its own output names, such as .run1.out and
  // .run1.err.
  static int counter = 0;
  const std::string base = cwd + "/.run" + std::to_string(++counter);
  const int pid = spawn(argv, cwd, merged_environment(env), base + ".out", base + ".err");
  ProcessResult r;
  // The wait comes before the reads, so the output is complete. Files also spare the child from
  // blocking on a full pipe.
  r.status = wait_status(pid);
  r.out = read_file(base + ".out");
  r.err = read_file(base + ".err");
  ::unlink((base + ".out").c_str());
  ::unlink((base + ".err").c_str());
  return r;
}

std::vector<std::string> shim_env(const std::string& socket, const std::string& timescale) {
  std::vector<std::string> env{"LD_PRELOAD=" KQT_IPMISHIM, "KQT_EMU_SOCKET=" + socket};
  // Sanitizer builds: the shim comes before the sanitizer runtime on purpose.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // merged_environment drops the inherited ASAN_OPTIONS, so its value is carried over here:
  // detect_leaks=0 becomes verify_asan_link_order=0:detect_leaks=0.
  env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") +
                (asan ? std::string(":") + asan : ""));
  if (!timescale.empty()) env.push_back("KQT_EMU_TIMESCALE=" + timescale);
  return env;
}

Emulator::Emulator(const ScratchDir& dir, const std::string& scenario) : dir_(dir) {
  std::vector<std::string> argv{KQT_EMULATORD,   "--socket",     "emu.sock",
                                "--request-log", "requests.log", "--event-log",
                                "events.log",    "--ready-file", "ready"};
  if (!scenario.empty()) {
    dir.write("scenario.txt", scenario);
    argv.push_back("--scenario");
    argv.push_back("scenario.txt");
  }
  pid_ = spawn(argv, dir.path(), merged_environment({}), dir.file("emulator.out"),
               dir.file("emulator.err"));
  // Its start-up may take long on a busy machine: the ready file is the event, the minute only
  // a bound for an emulator that never gets there.
  for (int i = 0; i < 12000; ++i) {
    if (::access(dir.file("ready").c_str(), F_OK) == 0) return;
    int st = 0;
    // WNOHANG returns at once while the child runs. An early exit is thus noticed within a turn
    // and reported with the emulator's error output.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("emulator exited: " + read_file(dir.file("emulator.err")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("emulator not ready");
}

Emulator::~Emulator() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting lets the emulator finish before the scratch folder can be removed, and leaves no
    // zombie process.
    wait_status(pid_);
  }
}

std::string Emulator::requests() const { return read_file(dir_.file("requests.log")); }
std::string Emulator::events() const { return read_file(dir_.file("events.log")); }

// The log is returned whether or not the text turned up, so the caller still has to check for it.
std::string Emulator::await_event(const std::string& text) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string log = events();
  while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = events();
  }
  return log;
}

// Starts a second process of the same program as a client of the running one; each line is passed
// as one argument.
int Emulator::control(const std::vector<std::string>& lines) const {
  std::vector<std::string> argv{KQT_EMULATORD, "--socket", "emu.sock", "--control"};
  argv.insert(argv.end(), lines.begin(), lines.end());
  return run(argv, dir_.path()).status;
}

ProcessResult probe(const ScratchDir& dir, const std::vector<std::string>& steps,
                    const std::string& timescale) {
  std::vector<std::string> argv{KQT_EMU_PROBE};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return run(argv, dir.path(), shim_env("emu.sock", timescale));
}

std::vector<std::uint8_t> ask(kqt_emu::Controller& c, std::vector<std::uint8_t> request,
                              std::vector<std::string>* events) {
  const std::vector<std::uint8_t> data(request.begin() + 2, request.end());
  kqt_emu::Outcome o = c.handle(1, request[0], request[1], data);
  // The events replace what the vector held, so a test can reuse it from request to request.
  if (events != nullptr) *events = o.events;
  return o.answers.empty() ? std::vector<std::uint8_t>{} : o.answers.front().data;
}

}  // namespace emu_test
