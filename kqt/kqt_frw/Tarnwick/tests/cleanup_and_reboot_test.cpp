/*
 * Tests the cleanup at the end of a run: which result codes remove the working folder, when a
 * restart is requested, how a failed restart is reported and how leftover folders, rule files and
 * mounts are found. The cleanup tests share a fixture that builds a temporary tree, enters it and
 * installs a recording runner, so no restart command is started. A derived fixture goes back to
 * the system runner and controls through PATH which sudo it finds. The leftover tests stand alone
 * and pass tables and folder lists straight to the helpers.
 */
#include "tarnwick/controller/cleanup_and_reboot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_common_utility/file_utils.h"
#include "tarnwick/controller/run_cleanup.h"
#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::testing::DebugLogCapture;

namespace {

// Keeps each argument vector it is given and answers with whatever next holds, so a test chooses
// the outcome by setting next before it calls the cleanup.
class RecordingRunner : public ProgramRunner {
 public:
  ProgramRunResult next;
  std::vector<std::vector<std::string>> calls;
  ProgramRunResult run(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    return next;
  }
};

class RunCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::testing::debug_log_path();
    root_ = temp_.path();
    working_ = root_ / "work";
    fs::create_directories(working_ / "l64");
    std::ofstream(working_ / "l64/engine.bin") << "x";
    // The target is written on the next line; a symbolic link may be created before its target
    // exists.
    fs::create_symlink(root_ / "outside", working_ / "link");  // removed, never followed
    std::ofstream(root_ / "outside") << "keep";
    cwd_.emplace(working_);  // a run sits inside its working folder
    runner_ = std::make_shared<RecordingRunner>();
    runner_->next.started = true;
    // A wait status of 0 means a normal exit with code 0, so by default the restart command
    // appears to succeed.
    runner_->next.wait_status = 0;
    install_restart_runner(runner_);
  }
  void TearDown() override {
    install_restart_runner(nullptr);
    cwd_.reset();
  }
  tarnwick::testing::TempFolder temp_{"cleanup_test"};
  fs::path root_, working_;
  // Optional so that SetUp can fill it once the folder exists and TearDown can end it before temp_
  // is destroyed.
  std::optional<tarnwick::testing::ScopedWorkingDirectory> cwd_;
  std::shared_ptr<RecordingRunner> runner_;
};

// The expected effects of one result code; the code itself must come back unchanged in each case.
struct CleanupCase {
  // GoogleTest uses this to print a failing parameter as its code instead of as raw bytes.
  friend void PrintTo(const CleanupCase& c, std::ostream* os) { *os << "code " << int(c.code); }
  ResultCode code;
  bool removes;
  bool restarts;
};

class RunCleanupByCodeTest : public RunCleanupTest,
                             public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(RunCleanupByCodeTest, RemovesFolderOnlyForRestartCodes) {
  const CleanupCase& c = GetParam();
  std::string path = working_.string();
  DebugLogCapture log;
  EXPECT_EQ(cleanup_n_exit(path, c.code), c.code);
  EXPECT_EQ(fs::exists(working_), !c.removes);
  // The cleanup empties the caller's path when it has removed the folder and otherwise leaves the
  // path alone.
  EXPECT_EQ(path.empty(), c.removes);
  // The link inside the folder points here, so a removal that followed it would delete this file.
  EXPECT_TRUE(fs::exists(root_ / "outside"));
  if (c.restarts) {
    // An ASSERT, because reading calls[0] from an empty vector would be undefined.
    ASSERT_EQ(runner_->calls.size(), 1u);
    EXPECT_EQ(runner_->calls[0], (std::vector<std::string>{"sudo", "shutdown", "-r", "now"}));
    EXPECT_TRUE(log.contains("shutdown() - Shutdown will begin in 120 seconds"));
  } else {
    EXPECT_TRUE(runner_->calls.empty());
  }
  if (c.removes) {
    EXPECT_TRUE(log.contains("cleanup_n_exit() - Exit code = " + std::to_string(c.code)));
    EXPECT_TRUE(log.contains("delete_tmp_folder() - Deleting the temp path is successful"));
    // The process stood inside the folder, so the cleanup has to move it elsewhere. Were it still
    // there, current_path() would throw instead of returning a path.
    EXPECT_NE(fs::current_path(), working_);
  } else {
    EXPECT_TRUE(
        log.contains("cleanup_n_exit() - Else case. Exit code = " + std::to_string(c.code)));
  }
  EXPECT_TRUE(log.contains("cleanup_n_exit() - In release mode"));
  EXPECT_TRUE(log.contains("cleanup_n_exit() - End"));
}

// Codes 2, 6 and 14 remove the folder, and of these only 6 also restarts; the other eight leave it
// in place. Code 6 thus expects an emptied path, one recorded command and 6 as the return value.
INSTANTIATE_TEST_SUITE_P(
    Codes, RunCleanupByCodeTest,
    ::testing::Values(CleanupCase{0, false, false}, CleanupCase{1, false, false},
                      CleanupCase{2, true, false}, CleanupCase{5, false, false},
                      CleanupCase{6, true, true}, CleanupCase{12, false, false},
                      CleanupCase{13, false, false}, CleanupCase{14, true, false},
                      CleanupCase{15, false, false}, CleanupCase{16, false, false},
                      CleanupCase{18, false, false}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

struct RestartFailureCase {
  friend void PrintTo(const RestartFailureCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool started;
  // A status in the form waitpid() delivers, not a plain exit code.
  int wait_status;
  // Expected in the debug log, whereas the cause below is expected inside the message on the
  // console and in the package log.
  const char* error_line;
  const char* why;  // the cause the administrator is told
};

class RestartFailureTest : public RunCleanupTest,
                           public ::testing::WithParamInterface<RestartFailureCase> {};

// Reads the whole capture file beside the debug log. A file that cannot be opened gives an empty
// string, so this also works before anything has been logged.
std::string package_log_text() {
  std::ifstream in(fs::path(tarnwick::testing::debug_log_path()).parent_path() / "capture.txt");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The update stays applied when the host cannot be restarted: the console and the package log
// say so and why, not only the debug log.
TEST_P(RestartFailureTest, FailedRestartIsAFailureToldToTheAdministrator) {
  const RestartFailureCase& c = GetParam();
  runner_->next.started = c.started;
  // Only the case that never started brings an error text; the other two must get their cause from
  // the wait status.
  runner_->next.error = c.started ? "" : "No such file or directory";
  runner_->next.wait_status = c.wait_status;
  std::string path = working_.string();
  DebugLogCapture log;
  // The file may already hold messages from earlier tests. Searching only past this length keeps
  // an old message from satisfying the check.
  const std::size_t package_before = package_log_text().size();
  ::testing::internal::CaptureStdout();
  // A restart that fails replaces the requested code with RC_FAILURE.
  EXPECT_EQ(cleanup_n_exit(path, RC_REBOOTING), RC_FAILURE);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(working_));  // the folder goes first
  EXPECT_TRUE(log.contains(c.error_line)) << log.text();
  EXPECT_FALSE(log.contains("shutdown() - Shutdown will begin in 120 seconds"));
  EXPECT_TRUE(log.contains("shutdown() - End"));
  const std::string told = std::string("The update was applied, but the restart could not be ") +
                           "started (sudo shutdown -r now: " + c.why +
                           "). Restart the host to finish the update.";
  // An exact comparison, so the cleanup may print nothing else on the console.
  EXPECT_EQ(console, told + "\n");
  EXPECT_NE(package_log_text().substr(package_before).find(told), std::string::npos)
      << package_log_text();
}

// In a Linux wait status the exit code sits in the second byte and the signal number in the low
// seven bits. So 1 << 8, which is 256, reads as exit status 1, and a plain 9 as death by signal 9.
// NotStarted has status 0, which alone would read as success, so its failure must come from
// started being false.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestartFailureTest,
    ::testing::Values(RestartFailureCase{"NotStarted", false, 0,
                                         "Restart Failed, error : No such file or directory",
                                         "No such file or directory"},
                      RestartFailureCase{"ExitedNonZero", true, 1 << 8,
                                         "Restart Failed, error : exit status 1", "exit status 1"},
                      RestartFailureCase{"KilledBySignal", true, 9,
                                         "Restart Failed, error : ended by signal 9",
                                         "ended by signal 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// A working folder nested far deeper than the descriptor limit is removed whole.
TEST_F(RunCleanupTest, RemovesFoldersDeeperThanTheDescriptorLimit) {
  {
    tarnwick::UniqueFd dir(::open(working_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // 1100 levels of "/nested" add 7700 characters, more than the 4096 of PATH_MAX on Linux, so
    // the tree is built relative to the open parent and not by full path.
    for (int level = 0; level < 1100 && dir.valid(); ++level) {
      ASSERT_EQ(::mkdirat(dir.get(), "nested", 0700), 0) << level;
      // The argument is evaluated before reset() closes the old descriptor, so the parent is still
      // open for openat(). Only the newest level stays open.
      dir.reset(::openat(dir.get(), "nested", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // The loop also stops when an openat() fails, which would leave the tree too shallow to prove
    // anything.
    ASSERT_TRUE(dir.valid());
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // With 256 descriptors, a removal that kept one open per level would run out long before level
  // 1100. Only the soft limit changes, so it can be raised again without privileges.
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::string path = working_.string();
  DebugLogCapture log;
  // EXPECT and not ASSERT: a failure here must still reach the next line, which restores a limit
  // that the whole process shares.
  EXPECT_EQ(cleanup_n_exit(path, RC_REBOOT_REQUIRED), RC_REBOOT_REQUIRED);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(fs::exists(working_));
  EXPECT_TRUE(log.contains("delete_tmp_folder() - Deleting the temp path is successful"))
      << log.text();
}

// This code removes the folder when a path is given. The process stands inside the working folder,
// so treating an empty path as the current folder would delete the file checked below.
TEST_F(RunCleanupTest, EmptyWorkingFolderPathRemovesNothing) {
  std::string path;
  EXPECT_EQ(cleanup_n_exit(path, RC_REBOOT_REQUIRED), RC_REBOOT_REQUIRED);
  EXPECT_TRUE(fs::exists(working_ / "l64/engine.bin"));
}

// The system runner through a recording "sudo" stand-in first on the search path: the restart
// command reaches the program with exactly its three arguments, and a host without "sudo" fails.
class SystemRestartTest : public RunCleanupTest {
 protected:
  void SetUp() override {
    RunCleanupTest::SetUp();
    // Takes out the recording runner that the base SetUp has just installed, so these tests start
    // real processes.
    install_restart_runner(nullptr);
    const char* old = ::getenv("PATH");
    // Copied into a string because a later setenv() may invalidate the pointer from getenv().
    old_path_ = old ? old : "";
    bin_ = root_ / "bin";
    fs::create_directory(bin_);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    RunCleanupTest::TearDown();
  }
  // Writes a sudo script that appends its arguments to a log, prints to both output streams and
  // then runs body, whose exit becomes the result of the command.
  void stand_in(const std::string& body) {
    std::ofstream(bin_ / "sudo") << "#!/bin/sh\necho \"sudo $*\" >> '"
                                 << (root_ / "standins.log").string()
                                 << "'\necho noise\necho noise >&2\n"
                                 << body << "\n";
    // The stream above was a temporary and is closed by now; Linux refuses to execute a file that
    // is still open for writing.
    fs::permissions(bin_ / "sudo", fs::perms(0755));
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  std::string recorded() {
    std::ifstream in(root_ / "standins.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string old_path_;
  fs::path bin_;
};

TEST_F(SystemRestartTest, RecordsTheRestartCommand) {
  stand_in("exit 0");
  std::string path = working_.string();
  ::testing::internal::CaptureStdout();
  const ResultCode code = cleanup_n_exit(path, RC_REBOOTING);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, RC_REBOOTING);
  // The script logs one line per call, so an exact match also shows that it ran once.
  EXPECT_EQ(recorded(), "sudo shutdown -r now\n");
  EXPECT_EQ(console, "");  // the command's output is not shown
}

TEST_F(SystemRestartTest, RefusedRestartCommandFails) {
  stand_in("exit 1");
  std::string path = working_.string();
  EXPECT_EQ(cleanup_n_exit(path, RC_REBOOTING), RC_FAILURE);
  // The record shows that the command did start, so the failure comes from its exit status of 1.
  EXPECT_EQ(recorded(), "sudo shutdown -r now\n");
}

TEST_F(SystemRestartTest, MissingSudoFails) {
  ::setenv("PATH", bin_.c_str(), 1);  // empty folder: no "sudo"
  std::string path = working_.string();
  DebugLogCapture log;
  EXPECT_EQ(cleanup_n_exit(path, RC_REBOOTING), RC_FAILURE);
  // Checks the prefix alone and leaves the cause after it open.
  EXPECT_TRUE(log.text().find("Restart Failed, error : ") != std::string::npos);
}

TEST(LeftoversTest, NamesWhatTheRunLeavesOnTheHost) {
  const tarnwick::testing::TempFolder temp("kqt_leftovers");
  const std::string working = temp / "working";
  const std::vector<std::string> rule_folders = {temp / "etc_rules", temp / "run_rules"};
  const std::vector<std::string> rules = {"98-secupdusb.rules", "00-secupd-vorn.rules"};
  fs::create_directories(rule_folders[0]);
  fs::create_directories(rule_folders[1]);
  // The rule folders exist but are empty, and the working folder has not been created yet.
  EXPECT_TRUE(find_leftovers(working, rules, rule_folders).empty());
  EXPECT_TRUE(find_leftovers("", rules, rule_folders).empty());

  fs::create_directories(working);
  temp.write("run_rules/00-secupd-vorn.rules", "KERNEL==\"sd*\"");
  // A link counts as left too, whatever it points to.
  ASSERT_EQ(::symlink("/nonexistent", (rule_folders[0] + "/98-secupdusb.rules").c_str()), 0);
  // A rule file whose name was not asked for must stay out of the result.
  temp.write("etc_rules/99-other.rules", "");
  // The working folder comes first, then the rule files. Two folders and two names make four
  // candidate paths, of which two exist.
  EXPECT_EQ(find_leftovers(working, rules, rule_folders),
            (std::vector<std::string>{working, rule_folders[0] + "/98-secupdusb.rules",
                                      rule_folders[1] + "/00-secupd-vorn.rules"}));
  // Both rule folders still hold files, but with no path and no names there is nothing to look
  // for.
  EXPECT_EQ(find_leftovers("", {}, rule_folders), std::vector<std::string>{});
}

// The mount table's fifth field is the mount point, with the kernel's octal escapes; only mounts
// strictly below a root count, and a root's name is no prefix of another folder's.
TEST(LeftoversTest, MountsBelowTheRootsComeFromTheMountTablesMountPoints) {
  const std::string table =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "41 30 8:17 / /tmp/grael-1a2b/SECUPD rw - vfat /dev/sdb rw\n"
      "42 30 8:18 / /tmp/my\\040disk rw - vfat /dev/sdc rw\n"
      "43 22 8:19 / /tmpfiles/x rw - vfat /dev/sdd rw\n"
      "44 22 8:20 / /opt/vorn/grael-9/GRL002 ro - vfat /dev/sde rw\n"
      "malformed\n";
  // The rows for / and /tmp are not below a root, /tmpfiles/x merely begins with the same letters,
  // and the malformed row is skipped. The table's \040 is octal for 32, a space, which gives
  // "/tmp/my disk".
  EXPECT_EQ(mounts_below(table, {"/tmp", "/opt/vorn"}),
            (std::vector<std::string>{"/tmp/grael-1a2b/SECUPD", "/tmp/my disk",
                                      "/opt/vorn/grael-9/GRL002"}));
  EXPECT_TRUE(mounts_below(table, {"/srv"}).empty());
}

// The native parts' private folders are found by name right below a root, never a link or a file
// under such a name, nor a folder of another name; only those made since the start are the run's.
TEST(LeftoversTest, PrivateFoldersMadeSinceTheStartAreTheRuns) {
  const tarnwick::testing::TempFolder root("private_folders");
  const std::string top = root.path();
  for (const char* folder : {"grael-1a2b", "SECUPD.x1", "vorn.y2", "secupd-rules.z3", "other"})
    std::filesystem::create_directory(top + "/" + folder);
  root.write("grael-file", "");
  std::filesystem::create_directory_symlink(top + "/other", top + "/grael-link");
  // The second root does not exist and must add nothing to the result.
  const std::vector<std::string> found = private_folders_below({top, top + "/missing"});
  // The names come in byte order, where capitals precede small letters, so SECUPD.x1 stands before
  // grael-1a2b.
  EXPECT_EQ(found, (std::vector<std::string>{top + "/SECUPD.x1", top + "/grael-1a2b",
                                             top + "/secupd-rules.z3", top + "/vorn.y2"}));
  // The earlier list goes first. Two of the four found folders are in it, so the other two remain,
  // in the order of found.
  EXPECT_EQ(left_since({top + "/grael-1a2b", top + "/vorn.y2"}, found),
            (std::vector<std::string>{top + "/SECUPD.x1", top + "/secupd-rules.z3"}));
  EXPECT_TRUE(left_since(found, found).empty());
}

// Only the mounts made after the start are the run's; each comes with the folder it was made in
// right below its root, named once however many mounts it holds.
TEST(LeftoversTest, TheRunsMountsAreNamedWithTheirFolders) {
  const std::vector<std::string> roots = {"/tmp", "/opt/vorn"};
  // With two mounts in one folder, /tmp/grael-1 follows the first mount and is not repeated after
  // the second. A mount right below a root has no folder in between and is listed alone. A mount
  // present only in before yields nothing.
  const struct {
    const char* name;
    std::vector<std::string> before, after, left;
  } cases[] = {
      {"nothing new", {"/tmp/host/usb"}, {"/tmp/host/usb"}, {}},
      {"one in a folder",
       {"/tmp/host/usb"},
       {"/tmp/host/usb", "/tmp/grael-1/SECUPD"},
       {"/tmp/grael-1/SECUPD", "/tmp/grael-1"}},
      {"two in one folder",
       {},
       {"/tmp/grael-1/SECUPD", "/tmp/grael-1/GRL002"},
       {"/tmp/grael-1/SECUPD", "/tmp/grael-1", "/tmp/grael-1/GRL002"}},
      {"right below the root", {}, {"/opt/vorn/SECUPD"}, {"/opt/vorn/SECUPD"}},
      {"gone by the end", {"/tmp/grael-1/SECUPD"}, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(left_mounts(c.before, c.after, roots), c.left) << c.name;
  }
}

}  // namespace
