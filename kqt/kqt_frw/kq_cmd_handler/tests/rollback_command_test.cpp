/*
 * Exercises the install path template, the rollback list, the rollback command and the folder copy
 * against real files in a temporary folder. A shared fixture supplies that folder and undoes
 * changes to process-wide state, namely the current directory and the installed command executor.
 * Table-driven tests cover the template forms and the command results, the latter with a fake
 * executor that returns a preset outcome. One further test runs real shell scripts. Log lines are
 * checked beside return values, because several failures return the same number and only the log
 * tells them apart.
 */
#include "kq_cmd_handler/rollback_command.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kq_action_invoker/exec_command.h"
#include "testing/debug_log_capture.h"
#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::testing::DebugLogCapture;

namespace {

std::string read_file(const std::string& path) { return tarnwick::testing::read_file(path); }

void write_file(const fs::path& path, const std::string& content,
                fs::perms perms = fs::perms(0644)) {
  // The stream is a temporary that closes at the end of this statement, so the content is on file
  // before the permissions change. A script still open for writing could not be executed.
  std::ofstream(path, std::ios::binary) << content;
  // Set explicitly so that the result does not depend on the umask of the test run.
  fs::permissions(path, perms);
}

class RollbackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::testing::debug_log_path();  // starts the logger before anything is logged
    dir_ = temp_.path();
    // Remembered because several tests change into the temporary folder, and the current directory
    // belongs to the whole process.
    start_dir_ = fs::current_path();
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time `temp_` goes away. Resetting the executor keeps a fake from answering calls in the next
  // test.
  void TearDown() override {
    fs::current_path(start_dir_);
    install_command_executor(nullptr);
    std::error_code ec;
    // The error code overload keeps a failure here from throwing out of the clean-up.
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  tarnwick::testing::TempFolder temp_{"rollback_cmd"};
  fs::path dir_;
  fs::path start_dir_;
};

// ---- install path ---------------------------------------------------------------------------

struct InstallPathCase {
  // GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
  // the struct.
  friend void PrintTo(const InstallPathCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* template_value;
  const char* expected_path;  // nullptr: failure
  const char* expected_line;
};

class InstallPathTest : public RollbackCommandTest,
                        public ::testing::WithParamInterface<InstallPathCase> {};

TEST_P(InstallPathTest, TemplateFromPhaseConfiguration) {
  const InstallPathCase& c = GetParam();
  write_file(dir_ / "HVXConfig.xml",
             std::string("<?xml version=\"1.0\"?>\n<HVXConfig><FeatureSet>"
                         "<Feature name=\"InstallPath\"><commandLine value=\"") +
                 c.template_value + "\"/></Feature></FeatureSet></HVXConfig>\n");
  // The function under test parses the configuration in ".", so the test has to stand in the
  // folder that holds it.
  fs::current_path(dir_);
  DebugLogCapture log;
  const InstallPathResult result = form_application_install_path("APAC", "/data");
  if (c.expected_path == nullptr) {
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.path, "");
  } else {
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.path, c.expected_path);
  }
  EXPECT_TRUE(log.contains(c.expected_line)) << log.text();
  // Expected in failing cases too: it proves that the template was refused and not the XML around
  // it.
  EXPECT_TRUE(log.contains("Parsing HVXConfig.xml Success"));
}

// "/opt/$PATH$" has its signs at 5 and 10 with nothing after them, so the result is "/opt/" +
// "/data". "$PATH$/bin" fails because its first sign is at 0. The last argument turns each case
// name into a test name, so names must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Templates, InstallPathTest,
    ::testing::Values(
        InstallPathCase{"ValueReplacesMarker", "/opt/app/$PATH$/bin", "/opt/app//data/bin",
                        "Appln Installpath : [/opt/app//data/bin]"},
        InstallPathCase{"EmptySuffix", "/opt/$PATH$", "/opt//data",
                        "Appln Installpath : [/opt//data]"},
        InstallPathCase{"MarkerFirst", "$PATH$/bin", nullptr,
                        "Installpath not able to find $PATH!!!"},
        InstallPathCase{"NoMarker", "/opt/bin", nullptr, "Installpath not able to find $PATH!!!"},
        InstallPathCase{"EmptyMarker", "/opt/$$/bin", nullptr,
                        "Installpath not able to find PATH$!!!"},
        InstallPathCase{"SingleDollar", "/opt/$PATH", nullptr,
                        "Installpath not able to find PATH$!!!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RollbackCommandTest, InstallPathRefusesOtherPackageTypesWithoutReadingTheConfiguration) {
  fs::current_path(dir_);  // no HVXConfig.xml here
  DebugLogCapture log;
  const InstallPathResult result = form_application_install_path("FRMW", "/data");
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(log.contains("Install Path option is supported only in application RUK."));
  // Both the success and the failure message of the parse step begin with this text, so its
  // absence shows that the package type was refused before any parsing.
  EXPECT_EQ(log.text().find("Parsing HVXConfig.xml"), std::string::npos);
}

TEST_F(RollbackCommandTest, InstallPathFailsWithoutConfigurationOrFeature) {
  fs::current_path(dir_);
  {
    // The inner block ends this capture before the second one starts.
    DebugLogCapture log;
    EXPECT_EQ(form_application_install_path("APAC", "/data").failed, 1);
    EXPECT_TRUE(log.contains("Parsing HVXConfig.xml failed!!! ()")) << log.text();
  }
  // The template "/a/$P$" would be accepted; only the lower-case feature name makes this fail,
  // which shows that the name is compared with its case.
  write_file(dir_ / "HVXConfig.xml",
             "<HVXConfig><Feature name=\"installpath\"><commandLine value=\"/a/$P$\"/></Feature>"
             "</HVXConfig>");
  DebugLogCapture log;
  EXPECT_EQ(form_application_install_path("APAC", "/data").failed, 1);
  EXPECT_TRUE(log.contains("InstallPath tag is not found in HVXConfig.xml!!!")) << log.text();
}

// ---- rollback list --------------------------------------------------------------------------

TEST_F(RollbackCommandTest, RollbackListHasOnePrefixedLinePerEntry) {
  EXPECT_EQ(write_rollback_list(dir_.string(), {"a.zip", "sub/b.bin"}), 0);
  EXPECT_EQ(read_file(dir_ / "UpdRollBack.lst"), "./a.zip\n./sub/b.bin\n");
  // A second list replaces the first.
  EXPECT_EQ(write_rollback_list(dir_.string(), {"c"}), 0);
  // The shorter second list leaves nothing of the first behind, because the file is truncated when
  // opened.
  EXPECT_EQ(read_file(dir_ / "UpdRollBack.lst"), "./c\n");
}

TEST_F(RollbackCommandTest, EmptyRollbackListWritesNoFile) {
  EXPECT_EQ(write_rollback_list(dir_.string(), {}), 1);
  EXPECT_FALSE(fs::exists(dir_ / "UpdRollBack.lst"));
}

TEST_F(RollbackCommandTest, RollbackListThatCannotBeCreatedFails) {
  DebugLogCapture log;
  // Opening with O_CREAT creates the file but not the missing folder above it.
  EXPECT_EQ(write_rollback_list((dir_ / "missing").string(), {"a"}), 1);
  EXPECT_TRUE(log.contains("Error creating file UpdRollBack.lst"));
}

TEST_F(RollbackCommandTest, IncompletelyWrittenRollbackListFails) {
  // /dev/full accepts the open and refuses every write (ENOSPC): the list is not complete.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The list name is fixed, so a link under that name is what leads the writes into the device.
  fs::create_symlink("/dev/full", dir_ / "UpdRollBack.lst");
  DebugLogCapture log;
  EXPECT_EQ(write_rollback_list(dir_.string(), {"a.zip"}), 1);
  EXPECT_TRUE(log.text().find("Error writing to UpdRollBack.lst file: ") != std::string::npos)
      << log.text();
}

// ---- rollback command -----------------------------------------------------------------------

class RecordingExecutor : public CommandExecutor {
 public:
  explicit RecordingExecutor(ExecCommandResult result) : result_(std::move(result)) {}
  ExecCommandResult run(std::string command_line, std::string folder,
                        std::uint64_t timeout_seconds) override {
    command_line_ = command_line;
    folder_ = folder;
    timeout_ = timeout_seconds;
    return result_;
  }
  ExecCommandResult result_;
  std::string command_line_, folder_;
  std::uint64_t timeout_ = 0;
};

struct RollbackStatusCase {
  friend void PrintTo(const RollbackStatusCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::uint32_t status;
  // Raw wait status, not an exit code. On Linux, 3 << 8 stands for exit code 3, while a bare
  // signal number such as SIGKILL means the process was ended by that signal.
  int wait_status;
  std::uint8_t expected;
  const char* expected_line;
};

class RollbackStatusTest : public RollbackCommandTest,
                           public ::testing::WithParamInterface<RollbackStatusCase> {};

TEST_P(RollbackStatusTest, ResultAndLogLine) {
  const RollbackStatusCase& c = GetParam();
  ExecCommandResult outcome;
  outcome.status = c.status;
  outcome.exit_status = c.wait_status;
  // The test keeps its own shared pointer so that it can read the recorded arguments after the
  // call.
  auto executor = std::make_shared<RecordingExecutor>(outcome);
  install_command_executor(executor);
  DebugLogCapture log;
  EXPECT_EQ(update_rollback_through_framework("/w/folder"), c.expected);
  EXPECT_EQ(executor->command_line_, "UpdRollBack");
  EXPECT_EQ(executor->folder_, "/w/folder");
  // The fixed limit of the rollback command must reach the executor unchanged.
  EXPECT_EQ(executor->timeout_, 60000u);
  EXPECT_TRUE(log.contains(c.expected_line)) << log.text();
}

// The first three cases get past the status check and are decided by the wait status. The other
// two stop at the status itself, so their log line carries its number, 31 or 35, and the wait
// status plays no part.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RollbackStatusTest,
    ::testing::Values(
        RollbackStatusCase{"ExitZero", kExecFinished, 0, 0,
                           "UpdRollBack through framework: Sucessful with exit code: 0"},
        RollbackStatusCase{"ExitThree", kExecFinished, 3 << 8, 12,
                           "UpdRollBack through framework: Command Failed with exit Code:  12"},
        RollbackStatusCase{"KilledBySignal", kExecFinished, SIGKILL, 12,
                           "UpdRollBack through framework: Command Failed with exit Code:  12"},
        RollbackStatusCase{"TimedOut", kExecTimedOut, SIGKILL, 12,
                           "UpdRollBack through framework: Command Failed. Return Code:  31"},
        RollbackStatusCase{"NotStarted", kExecNotStarted, 1, 12,
                           "UpdRollBack through framework: Command Failed. Return Code:  35"}),
    [](const auto& info) { return std::string(info.param.name); });

// The real child runner: the package's own program in the folder, its status read back.
TEST_F(RollbackCommandTest, RollbackCommandRunsThePackagesProgramInTheFolder) {
  // The script leaves evidence of both things it depends on: the folder it ran in and the list it
  // found there. Mode 0755 is needed for it to be started at all.
  write_file(dir_ / "UpdRollBack", "#!/bin/sh\npwd > ran_in\ncat UpdRollBack.lst > seen\nexit 0\n",
             fs::perms(0755));
  ASSERT_EQ(write_rollback_list(dir_.string(), {"x.bin"}), 0);
  EXPECT_EQ(update_rollback_through_framework(dir_.string()), 0);
  EXPECT_EQ(read_file(dir_ / "seen"), "./x.bin\n");
  // pwd ends its output with a newline, which has to be cut off before the text is a usable path.
  // Both sides are made canonical because the temporary path may contain links.
  EXPECT_EQ(
      fs::canonical(read_file(dir_ / "ran_in").substr(0, read_file(dir_ / "ran_in").size() - 1)),
      fs::canonical(dir_));

  // The script ends itself with SIGTERM, so the command finishes without a normal exit and must
  // count as failed.
  write_file(dir_ / "UpdRollBack", "#!/bin/sh\nkill -TERM $$\n", fs::perms(0755));
  EXPECT_EQ(update_rollback_through_framework(dir_.string()), 12);
  // With the program gone nothing can be started, which the log shows as status 35.
  fs::remove(dir_ / "UpdRollBack");
  DebugLogCapture log;
  EXPECT_EQ(update_rollback_through_framework(dir_.string()), 12);
  EXPECT_TRUE(log.contains("UpdRollBack through framework: Command Failed. Return Code:  35"));
}

// ---- folder tree copy -----------------------------------------------------------------------

TEST_F(RollbackCommandTest, CopyDirCopiesTreeAndPermissionBits) {
  fs::create_directories(dir_ / "src/sub/deeper");
  write_file(dir_ / "src/a.bin", "A", fs::perms(0750));
  write_file(dir_ / "src/sub/b.bin", "B");
  write_file(dir_ / "src/sub/deeper/c.bin", "C");
  // The target already exists with an older a.bin, so this covers merging and overwriting, while
  // "sub" and "deeper" have to be created on the way.
  fs::create_directory(dir_ / "dst");
  write_file(dir_ / "dst/a.bin", "old");
  EXPECT_FALSE(copy_dir((dir_ / "src").string(), (dir_ / "dst").string()));
  EXPECT_EQ(read_file(dir_ / "dst/a.bin"), "A");
  // The old target file had mode 0644, so 0750 shows that the permission bits come from the source
  // even when a file is overwritten.
  EXPECT_EQ(fs::status(dir_ / "dst/a.bin").permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(read_file(dir_ / "dst/sub/b.bin"), "B");
  EXPECT_EQ(read_file(dir_ / "dst/sub/deeper/c.bin"), "C");
  EXPECT_TRUE(fs::exists(dir_ / "src/a.bin"));  // a copy, not a move
}

TEST_F(RollbackCommandTest, CopyDirCreatesOnlyTheTargetItself) {
  fs::create_directory(dir_ / "src");
  write_file(dir_ / "src/a", "A");
  EXPECT_FALSE(copy_dir((dir_ / "src").string(), (dir_ / "new").string()));
  EXPECT_EQ(read_file(dir_ / "new/a"), "A");
  // "no" does not exist, so creating "no/parent" fails; true means failure here.
  EXPECT_TRUE(copy_dir((dir_ / "src").string(), (dir_ / "no/parent").string()));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(RollbackCommandTest, CopyDirOfAFileCopiesNothing) {
  write_file(dir_ / "file", "x");
  // A source that is not a folder counts as success and returns before the target would be
  // created.
  EXPECT_FALSE(copy_dir((dir_ / "file").string(), (dir_ / "dst").string()));
  EXPECT_FALSE(fs::exists(dir_ / "dst"));
}

TEST_F(RollbackCommandTest, CopyDirStopsAtAFileThatCannotBeCopied) {
  fs::create_directory(dir_ / "src");
  // The link points to nothing. It passes the entry type check and is not a folder, so it reaches
  // copy_file, which follows the link and fails.
  fs::create_symlink(dir_ / "nowhere", dir_ / "src/dangling");
  DebugLogCapture log;
  EXPECT_TRUE(copy_dir((dir_ / "src").string(), (dir_ / "dst").string()));
  EXPECT_TRUE(log.contains("copy_dir() - Copy file from " + (dir_ / "src/dangling").string() +
                           " to " + (dir_ / "dst/dangling").string() + " failed."))
      << log.text();
}

}  // namespace
