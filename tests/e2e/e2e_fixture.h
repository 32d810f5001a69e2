// The fixture of the end-to-end tests: a package file run as root in a private mount namespace
// through the hermetic runner, so that /tmp, /var/log/vorn and /opt/vorn are fresh folders of a
// state folder that the test inspects afterwards.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fs = std::filesystem;

inline const std::string kPackage = KQT_PACKAGE_FILE;
inline const std::string kTestPackage = KQT_TEST_PACKAGE_FILE;
inline const std::string kRunner = KQT_HERMETIC_RUN;
inline const std::string kData = KQT_E2E_DATA;
inline const std::string kWorkRoot = KQT_E2E_WORK;
inline const std::string kInside = "/var/log/.hermetic";  // the state folder as the run sees it

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

struct RunResult {
  int status = -1;
  std::string out;  // standard output
  std::string err;
};

class PackageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the hermetic runner needs root";
    fresh_state();
    mark_ = "KQT_E2E_TEST=" + state_;
    watchdog_ = std::jthread([this](std::stop_token stop) { watch_the_clock(stop); });
  }
  void TearDown() override {
    watchdog_ = {};  // stops and joins it
    end_what_the_runs_left();
    // A failed test keeps all its state folders for inspection.
    if (HasFailure()) return;
    for (const auto& state : states_) {
      std::error_code ec;
      fs::remove_all(state, ec);
    }
  }

  // Starts the next case of a test in a state folder of its own, so that its assertions see only
  // what its own run wrote. A folder that no run has used yet is kept (with what the test put in
  // it).
  void next_case() {
    if (used_) fresh_state();
  }

  void fresh_state() {
    fs::create_directories(kWorkRoot);
    std::string pattern = kWorkRoot + "/state.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    state_ = pattern;
    states_.push_back(state_);
    used_ = false;
    // The package is copied into the state folder: the build tree itself may lie below /tmp,
    // which the runner covers. The folders stay reachable for an unprivileged run.
    fs::create_directories(state_ + "/pkg");
    ::chmod(state_.c_str(), 0755);
    ::chmod((state_ + "/pkg").c_str(), 0755);
  }

  // Copies a package file into the state folder under `name`; returns its path inside the run.
  std::string install(const std::string& source, const std::string& name = "Tarnwick.BIN") {
    const std::string target = state_ + "/pkg/" + name;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return kInside + "/pkg/" + name;
  }

  RunResult run(const std::vector<std::string>& command, bool noexec_tmp = false) {
    return finish_run(start_run(command, noexec_tmp));
  }

  // Starts a run without waiting for it (-1 when the runner could not start); finish_run waits
  // for it and gives what run() gives.
  pid_t start_run(const std::vector<std::string>& command, bool noexec_tmp = false) {
    used_ = true;
    package_log_before_ = package_log().size();
    support_log_before_ = support_log().size();
    std::vector<std::string> argv = {kRunner, "--state", state_};
    if (noexec_tmp) argv.push_back("--noexec-tmp");
    if (!tmp_size_.empty()) argv.insert(argv.end(), {"--tmp-size", tmp_size_});
    if (!scenario_.empty()) argv.insert(argv.end(), {"--scenario", scenario_});
    if (!netns_.empty()) argv.insert(argv.end(), {"--netns", netns_});
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    const std::string out_path = state_ + "/run.out";
    const std::string err_path = state_ + "/run.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The run's environment: this process's, then the test's own variables.
    std::vector<std::string> env_words;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env_words.emplace_back(*e);
    env_words.insert(env_words.end(), env_.begin(), env_.end());
    env_words.push_back(run_mark());
    // The source tree's runner finds the controller emulator of this build through the variable.
    if (!scenario_.empty())
      env_words.push_back(std::string("KQT_EMULATOR_DIR=") + KQT_EMULATOR_DIR);
    std::vector<char*> cenv;
    for (auto& e : env_words) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, kRunner.c_str(), &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start the runner: " << std::strerror(rc);
      return -1;
    }
    runners_.push_back(pid);
    return pid;
  }

  RunResult finish_run(pid_t runner) {
    RunResult result;
    if (runner < 0) return result;
    int wstatus = 0;
    while (::waitpid(runner, &wstatus, 0) < 0 && errno == EINTR) {
    }
    std::erase(runners_, runner);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = slurp(state_ + "/run.out");
    result.err = slurp(state_ + "/run.err");
    return result;
  }

  // Polls `condition` until it holds; false when it still does not after `limit`. For the
  // moments a test must act in (a run reaching a stage), never for how long something takes.
  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::seconds limit = std::chrono::seconds(300)) {
    for (const auto until = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < until;) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

  // The package's own process in a running run: the identifier its lock file holds (0 before).
  pid_t package_pid() const {
    const std::string text = slurp(lock_file());
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

  RunResult run_package(const std::vector<std::string>& args) {
    std::vector<std::string> command = {install(kPackage)};
    command.insert(command.end(), args.begin(), args.end());
    return run(command);
  }

  // Moves this test program into a network namespace of its own (CTest runs each test in a
  // process of its own), so that a name it binds meets no package running on the machine.
  static bool enter_private_network_namespace() { return ::unshare(CLONE_NEWNET) == 0; }

  // Runs started after this share the test program's network namespace (and so its abstract
  // socket names) instead of getting one of their own.
  void share_network_namespace() { netns_ = "/proc/" + std::to_string(::getpid()) + "/ns/net"; }

  std::string log_dir() const { return state_ + "/var_log_vorn/updatepackage/log"; }
  std::string package_log() const { return slurp(log_dir() + "/Tarnwick.txt"); }
  std::string support_log() const { return slurp(log_dir() + "/support/Tarnwick.log"); }
  // What the last run added to the logs (the whole log when that run started it anew).
  std::string last_run_package_log() const {
    return added_since(package_log(), package_log_before_);
  }
  std::string last_run_support_log() const {
    return added_since(support_log(), support_log_before_);
  }
  std::string lock_file() const { return state_ + "/var_log_vorn/updatepackage/.lock"; }

  // A Redfish service on the controller's USB network: a CA the client trusts (installed in the
  // library's settings with the token's application tag), a server certificate for the
  // controller's addresses and the usbnet module; the scenario lines that serve it (empty when
  // the certificates could not be made).
  std::string redfish_service() {
    const std::string dir = state_ + "/certs";
    fs::create_directories(dir);
    const std::string script =
        "(set -e; cd '" + dir +
        "'; printf 'subjectAltName=IP:169.254.1.1,IP:fe80::1\\n' > ext.cnf; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "
        "/CN=ca; "
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=controller; "
        "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
        "-days 2 -extfile ext.cnf) >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) {
      ADD_FAILURE() << "openssl failed";
      return "";
    }
    fs::create_directories(state_ + "/opt_vorn/redfish");
    fs::copy_file(dir + "/ca.pem", state_ + "/opt_vorn/redfish/ca.pem",
                  fs::copy_options::overwrite_existing);
    spit(state_ + "/opt_vorn/redfish/redfish.conf",
         "ca_file = /opt/vorn/redfish/ca.pem\noauth_app_tag = 4B515452464C4942\n");
    spit(state_ + "/modules", "ipmi_si\nipmi_devintf\nipmi_msghandler\nusb_storage\nusbnet\n");
    return "redfish_cert = " + dir + "/srv.pem\nredfish_key = " + dir + "/srv.key\n";
  }

  std::vector<std::string> leftover_debug_logs() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(log_dir() + "/support", ec)) {
      if (e.path().filename().string().ends_with("_debug_log.txt")) {
        found.push_back(e.path().string());
      }
    }
    return found;
  }

  static std::string added_since(const std::string& log, std::size_t before) {
    return log.size() >= before ? log.substr(before) : log;
  }

  // The environment word that every process of this test's runs inherits (the runner, the
  // package, its engine and whatever they start), so that the test can find them all.
  const std::string& run_mark() const { return mark_; }

  // The processes alive that carry this test's mark, with their command lines.
  std::vector<std::pair<pid_t, std::string>> marked_processes() const {
    std::vector<std::pair<pid_t, std::string>> found;
    const std::string nul(1, '\0');
    const std::string word = nul + mark_ + nul;  // NUL-separated words: the mark whole
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      if ((nul + slurp(e.path().string() + "/environ")).find(word) == std::string::npos) continue;
      std::string command = slurp(e.path().string() + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      found.emplace_back(static_cast<pid_t>(std::stol(name)), command);
    }
    return found;
  }

  void kill_marked_processes() const {
    for (const auto& process : marked_processes()) ::kill(process.first, SIGKILL);
  }

  // A test ends everything its runs started: what is still there once its runs have ended (after
  // a short while for processes on their way out) is a fault of the run or of the test, reported,
  // then killed. The runs of a test that failed before waiting for them end the same way.
  void end_what_the_runs_left() {
    if (mark_.empty()) return;
    if (runners_.empty()) {
      wait_until([&] { return marked_processes().empty(); }, std::chrono::seconds(60));
      for (const auto& [pid, command] : marked_processes()) {
        ADD_FAILURE() << "the runs left process " << pid << ": " << command;
      }
    }
    kill_marked_processes();
    for (pid_t runner : runners_) {
      ::kill(runner, SIGKILL);
      while (::waitpid(runner, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    runners_.clear();
    // A killed process goes when it is next scheduled; one that a dying parent started is found
    // only then.
    EXPECT_TRUE(wait_until([&] {
      kill_marked_processes();
      return marked_processes().empty();
    })) << "processes of the runs survive SIGKILL";
  }

  // CTest ends a test that overruns its time-out (300 s, tests/e2e/CMakeLists.txt) by killing the
  // test program alone, which would leave its runs behind. Shortly before that, the runs of a test
  // still going are killed instead, which ends the waits it is in, and the test fails.
  void watch_the_clock(std::stop_token stop) const {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::seconds(270), [] { return false; });
    if (stop.stop_requested()) return;
    ADD_FAILURE() << "the test is about to overrun its time-out: its runs are killed";
    kill_marked_processes();
  }

  std::string state_;
  std::vector<std::string> states_;  // every state folder of the test, the current one last
  bool used_ = false;                // a run has used the current state folder
  std::size_t package_log_before_ = 0;
  std::size_t support_log_before_ = 0;
  std::string mark_;              // see run_mark
  std::vector<pid_t> runners_;    // runs started and not yet waited for
  std::jthread watchdog_;         // see watch_the_clock
  std::vector<std::string> env_;  // "NAME=value" words added to the run's environment
  std::string scenario_;          // controller emulator scenario of the run (none: no controller)
  std::string netns_;             // network namespace the runs join; empty: one of their own
  std::string tmp_size_;          // size of a tmpfs as the runs' /tmp (tmpfs size=); empty: none
};
