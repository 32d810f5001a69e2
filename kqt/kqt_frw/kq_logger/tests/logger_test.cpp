/*
 * Checks a logger that keeps a package log, a support log and a debug log, plus optional copies of
 * the package log, by comparing the files on disk with the exact text expected. A fake platform
 * supplies paths, process id and a fixed time, so names and headers are predictable. The fixture
 * places the log folders in a temporary folder; tests prepare files or platform values first, then
 * start a logger, write through it and read the results back. Several tests put links, folders,
 * pipes or a size limit in a log's way and check that nothing lands elsewhere and the remaining
 * logs carry on.
 */
#include "kq_logger/logger.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// Answers the logger from plain public fields. The fixture and the logger hold the same object, so
// a test changes a field before it calls started() to have the next start see the new value.
class FakeLoggerPlatform : public LoggerPlatform {
 public:
  std::string program = "/root/Pkg_DU64_1.2.BIN";
  std::string package = "/root/Pkg_DU64_1.2.BIN";
  std::string cwd = "/root";
  long pid = 4711;
  std::string stamp = "2026-12-17 02:03:04";
  std::string log_dir;
  std::string support_dir;

  std::string program_path() override { return program; }
  std::string package_path() override { return package; }
  std::string current_directory() override { return cwd; }
  long process_id() override { return pid; }
  std::string timestamp() override { return stamp; }
  std::string log_directory() override { return log_dir; }
  std::string support_directory() override { return support_dir; }
};

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

// Replaces whatever the file held, so spit(path, "") empties a log. The temporary stream closes at
// the end of the statement, which puts the bytes on disk before the next line reads them. Missing
// parent folders are not created.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Searches again one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". The tests use it to prove that a notice was written exactly once.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Holds only for the fake platform's default program and time and for the arguments -q -r. Each
// argument is followed by a blank, hence the one before the line break. A test that changes any of
// these inputs cannot compare with this text.
const std::string kHeader =
    "<< PACKAGE LOG (Pkg_DU64_1.2) >>\n"
    "===============> Update Package application started <===============\n\n"
    "Commands:  /root/Pkg_DU64_1.2.BIN -q -r \n\n"
    "Date:      2026-12-17 02:03:04\n\n"
    "\n\n====================================================================\n\n";

class LoggerTest : public ::testing::Test {
 protected:
  // Creates no logger here, so that a test can still change the platform or plant files where the
  // logs will go. Both folder names end in "/", and creating log/support creates log as well.
  void SetUp() override {
    root_ = temp_.path();
    fs::create_directories(root_ + "/log/support");
    platform_ = std::make_shared<FakeLoggerPlatform>();
    platform_->log_dir = root_ + "/log/";
    platform_->support_dir = root_ + "/log/support/";
  }
  // The three path helpers spell out the names expected for the default program and folders. They
  // do not follow later changes to platform_, so tests that change the folders look at the
  // logger's state instead.
  std::string package_log() const { return root_ + "/log/Pkg_DU64_1.2.txt"; }
  std::string support_log() const { return root_ + "/log/support/Pkg_DU64_1.2.log"; }
  // The process id follows the base name with no separator: "Pkg_DU64_1.2" and 4711 give
  // "Pkg_DU64_1.24711_debug_log.txt".
  std::string debug_log() const { return root_ + "/log/support/Pkg_DU64_1.24711_debug_log.txt"; }

  // Starts without a copy of the package log. When it returns, the headers are already in the
  // files, so a test that wants only its own lines has to empty the logs first.
  std::unique_ptr<Logger> started(std::vector<std::string> args = {"-q", "-r"}) {
    auto logger = std::make_unique<Logger>(platform_);
    logger->start(false, 0, "", args);
    return logger;
  }

  tarnwick::testing::TempFolder temp_{"kq_logger_test"};
  std::string root_;
  std::shared_ptr<FakeLoggerPlatform> platform_;
};

}  // namespace

TEST_F(LoggerTest, StartNamesTheFilesAndWritesHeadersAndBanner) {
  auto logger = started();
  const LoggerState& s = logger->state();
  EXPECT_EQ(s.program_file_name, "Pkg_DU64_1.2.BIN");
  EXPECT_EQ(s.base_name, "Pkg_DU64_1.2");
  EXPECT_EQ(s.start_directory, "/root");
  EXPECT_EQ(s.package_log_path, package_log());
  EXPECT_EQ(s.support_log_path, support_log());
  EXPECT_EQ(s.debug_log_path, debug_log());
  // This is the state after a plain start; the collection test below clears the flag to have logs
  // collected for exit code 0 as well.
  EXPECT_TRUE(s.collect_only_on_failure);

  EXPECT_EQ(slurp(support_log()), kHeader);
  EXPECT_EQ(slurp(package_log()), kHeader);
  // The debug log opens with its own framed banner, which names the file itself, and not with the
  // header the other two logs share.
  const std::string frame(68, '=');
  EXPECT_EQ(slurp(debug_log()), "\n\n" + frame + "\n\n" + debug_log() +
                                    " Starts here \nDate:      2026-12-17 02:03:04\n\n" + frame +
                                    "\n\n");
}

TEST_F(LoggerTest, HeaderWithoutArgumentsKeepsTheBlankAfterThePath) {
  // The empty braces pass an empty argument list and do not select the default -q -r. The blank
  // after the program path is written even when no argument follows.
  auto logger = started({});
  EXPECT_NE(slurp(package_log()).find("Commands:  /root/Pkg_DU64_1.2.BIN \n\n"), std::string::npos);
}

// The cut is case-sensitive and takes the first match, so "a.BIN.BIN" loses both endings and
// becomes "a", while "update.bin" stays whole. A name without the ending is returned unchanged.
TEST_F(LoggerTest, BaseNameCutsAtTheFirstUpperCaseBin) {
  EXPECT_EQ(log_base_name("Pkg_DU64_1.2.BIN"), "Pkg_DU64_1.2");
  EXPECT_EQ(log_base_name("update.bin"), "update.bin");
  EXPECT_EQ(log_base_name("a.BIN.BIN"), "a");
  EXPECT_EQ(log_base_name("Tarnwick"), "Tarnwick");
}

TEST_F(LoggerTest, WritersAppendTheirLinesToTheSelectedLogs) {
  auto logger = started();
  // Maps each selector to the logs that must receive the line; marked means that the support log's
  // copy is prefixed with "<< PACKAGE LOG >>". Selector 5, for example, writes a plain line to the
  // support and package logs and nothing to the debug log. Selector 8 matches no target and writes
  // nothing.
  const struct {
    std::uint8_t selector;
    bool debug, support, marked, package;
  } cases[] = {
      {0, true, false, false, false},  {1, false, true, false, false},
      {2, false, true, true, false},   {3, false, false, false, true},
      {4, true, true, true, true},     {5, false, true, false, true},
      {6, false, true, true, true},    {7, true, false, false, true},
      {8, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Emptying the logs drops the headers and the previous case's line, so the whole content can
    // be compared, including the logs that must stay empty.
    spit(package_log(), "");
    spit(support_log(), "");
    spit(debug_log(), "");
    logger->to_targets("line", c.selector);
    // Widened to int because a std::uint8_t would be printed as a character in the failure
    // message.
    const int sel = c.selector;
    EXPECT_EQ(slurp(debug_log()), c.debug ? "line\n\n" : "") << sel;
    EXPECT_EQ(slurp(support_log()),
              c.support ? (c.marked ? "<< PACKAGE LOG >>line\n\n" : "line\n\n") : "")
        << sel;
    EXPECT_EQ(slurp(package_log()), c.package ? "line\n\n" : "") << sel;
  }
}

TEST_F(LoggerTest, PrepareHonoursTheSizeLimit) {
  // The limit is inclusive: a file of 500000 bytes keeps its content, and one byte more empties
  // it. Emptying still counts as success, and the file stays in place with size 0.
  const struct {
    std::size_t size;
    bool kept;
  } cases[] = {{0, true}, {500000, true}, {500001, false}, {700000, false}};
  for (const auto& c : cases) {
    const std::string path = root_ + "/sized.log";
    spit(path, std::string(c.size, 'x'));
    EXPECT_TRUE(prepare_log_file(path));
    EXPECT_EQ(fs::file_size(path), c.kept ? c.size : 0u) << c.size;
  }
}

TEST_F(LoggerTest, PrepareRefusesSymbolicLinksAndCreatesMissingFiles) {
  const std::string victim = root_ + "/victim";
  spit(victim, "precious");
  const std::string link = root_ + "/link.log";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  EXPECT_FALSE(prepare_log_file(link));
  // Opening a dangling link with the create flag would normally make the file it points to. The
  // refusal therefore has to leave "nowhere" absent, not just return false.
  const std::string dangling = root_ + "/dangling.log";
  ASSERT_EQ(::symlink((root_ + "/nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(prepare_log_file(dangling));
  EXPECT_FALSE(fs::exists(root_ + "/nowhere"));

  // Appending never writes through a link either.
  append_to_log_file(link, "attack");
  EXPECT_EQ(slurp(victim), "precious");

  const std::string fresh = root_ + "/fresh.log";
  EXPECT_TRUE(prepare_log_file(fresh));
  EXPECT_TRUE(fs::exists(fresh));
  // Only the file itself is created when missing. A missing parent folder is a failure.
  EXPECT_FALSE(prepare_log_file(root_ + "/missing_dir/x.log"));
}

TEST_F(LoggerTest, SymlinkedSupportLogIsNotWrittenThroughAndStopsNoOtherLog) {
  const std::string victim = root_ + "/victim";
  spit(victim, "precious");
  // The link must be in place before started(), because start is what opens the logs and writes
  // their headers.
  ASSERT_EQ(::symlink(victim.c_str(), support_log().c_str()), 0);
  spit(package_log(), "earlier run\n");
  ::testing::internal::CaptureStdout();
  auto logger = started();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_EQ(slurp(victim), "precious");
  // A result of 0 means that the log begins with this text. Equality would fail, since the notice
  // about the refused support log follows the header.
  EXPECT_EQ(slurp(package_log()).find("earlier run\n" + kHeader), 0u);
  EXPECT_TRUE(fs::exists(debug_log()));

  logger->to_targets("line", kToPackageSupportMarkedDebug);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(slurp(package_log()).ends_with("line\n\n"));
  EXPECT_TRUE(slurp(debug_log()).ends_with("line\n\n"));
}

namespace {

// A file-size limit on this process for as long as it lives, with SIGXFSZ ignored as the front end
// does, so that a write past the limit fails with EFBIG.
class FileSizeLimit {
 public:
  // The old limit is read first so it can be put back. The signal is ignored before the limit
  // drops, since its default action ends the process. The limit covers every file this process
  // writes, the test's own included.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without special rights.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  // A copy would restore the limit and the handler a second time, possibly while the original
  // still relies on them.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace

// One log that cannot be written keeps none of the others from starting: it is said once, on the
// console and in the logs that started, which then hold the run's lines as usual.
TEST_F(LoggerTest, ALogThatCannotBeWrittenIsSaidAndTheOthersStart) {
  // Grown is a regular file that already exceeds the process's size limit, Folder a directory in
  // the log's place, and Link a symbolic link to the victim file.
  enum class Broken { Grown, Folder, Link };
  const struct {
    const char* label;
    std::string path;  // the log that cannot be written
    Broken how;
    std::string reason;
  } cases[] = {
      // Earlier runs grew the support log past a file-size limit the run is started under.
      {"support log past the size limit", support_log(), Broken::Grown, "File too large"},
      {"package log past the size limit", package_log(), Broken::Grown, "File too large"},
      {"support log is a folder", support_log(), Broken::Folder, "Is a directory"},
      {"package log is a folder", package_log(), Broken::Folder, "Is a directory"},
      {"debug log is a folder", debug_log(), Broken::Folder, "Is a directory"},
      {"support log is a link", support_log(), Broken::Link, "it is a symbolic link"},
      {"package log is a link", package_log(), Broken::Link, "it is a symbolic link"},
  };
  const std::string victim = root_ + "/victim";
  for (const auto& c : cases) {
    // remove_all copes with each kind of leftover from the previous case: a file, a folder or a
    // link. For a link it removes the link and not the victim behind it.
    for (const auto& log : {package_log(), support_log(), debug_log()}) fs::remove_all(log);
    spit(victim, "precious");
    // Optional because only the Grown cases need a limit, and because it has to end before the
    // loop body does.
    std::optional<FileSizeLimit> limit;
    switch (c.how) {
      case Broken::Grown:
        // The size is chosen between two bounds: below the 500000 bytes at which preparing would
        // empty the log, and above the 102400-byte limit, so that any append fails. The file is
        // written before the limit applies, or spit itself would be cut short.
        spit(c.path, std::string(400000, 'x'));
        limit.emplace(102400);
        break;
      case Broken::Folder:
        fs::create_directory(c.path);
        break;
      case Broken::Link:
        fs::create_symlink(victim, c.path);
        break;
    }
    ::testing::internal::CaptureStdout();
    auto logger = started();
    logger->to_targets("line", kToPackageSupportMarkedDebug);
    const std::string console = ::testing::internal::GetCapturedStdout();
    // Restores the normal limit before the checks, so it affects only the logger's run.
    limit.reset();

    const std::string said = "The log " + c.path + " cannot be written: " + c.reason;
    // The whole console output is compared. The later line also goes to the broken log, so this
    // shows that a second failed write is not reported again.
    EXPECT_EQ(console, said + "\n") << c.label;
    if (c.path != package_log()) {
      EXPECT_EQ(slurp(package_log()), kHeader + said + "\n\nline\n\n") << c.label;
    }
    if (c.path != support_log()) {
      // In the support log both the notice and the line carry the mark, while the package log
      // above has them without it.
      EXPECT_EQ(slurp(support_log()),
                kHeader + "<< PACKAGE LOG >>" + said + "\n\n<< PACKAGE LOG >>line\n\n")
          << c.label;
    }
    if (c.path != debug_log()) {
      const std::string trace = slurp(debug_log());
      EXPECT_NE(trace.find(" Starts here "), std::string::npos) << c.label;
      EXPECT_EQ(occurrences(trace, said), 1u) << c.label;
      EXPECT_NE(trace.find(said + "\n\nline\n\n"), std::string::npos) << c.label;
    }
    if (c.how == Broken::Grown) {
      // The failed write neither shortened the old log nor added part of a line.
      EXPECT_EQ(fs::file_size(c.path), 400000u) << c.label;
    }
    EXPECT_EQ(slurp(victim), "precious") << c.label;
  }
}

TEST_F(LoggerTest, WritesNoLogThroughALinkedOrMissingFolder) {
  const std::string elsewhere = root_ + "/elsewhere";
  fs::create_directories(elsewhere + "/support");
  // A bad log folder takes all three logs with it, because the support folder lies below it. A bad
  // support folder costs only the support and debug logs, and the package log is still written.
  const struct {
    const char* label;
    std::string log_dir;  // as the platform names it, with its trailing "/"
    std::string support_dir;
    bool package_log;
    bool support_logs;
  } cases[] = {
      {"log folder is a link", root_ + "/linked/", root_ + "/linked/support/", false, false},
      {"support folder is a link", root_ + "/log/", root_ + "/log/linked/", true, false},
      {"support folder missing", root_ + "/log/", root_ + "/log/none/", true, false},
  };
  fs::create_directory_symlink(elsewhere, root_ + "/linked");
  fs::create_directory_symlink(elsewhere + "/support", root_ + "/log/linked");
  for (const auto& c : cases) {
    // The logger started below shares this platform object, so the folders of this case are the
    // ones it sees.
    platform_->log_dir = c.log_dir;
    platform_->support_dir = c.support_dir;
    auto logger = started();
    logger->to_targets("line", kToPackageSupportMarkedDebug);
    // finish writes closing lines of its own, so it must also respect the logs that were never
    // opened.
    logger->finish(0);
    EXPECT_TRUE(fs::is_empty(elsewhere + "/support")) << c.label;
    // An empty path in the state marks a log that is not in use.
    EXPECT_EQ(logger->state().package_log_path.empty(), !c.package_log) << c.label;
    EXPECT_EQ(logger->state().support_log_path.empty(), !c.support_logs) << c.label;
    EXPECT_EQ(logger->state().debug_log_path.empty(), !c.support_logs) << c.label;
    // Counts what lies in the linked folder apart from the support folder the test made there.
    // Each comparison adds 0 or 1.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(elsewhere))
      entries += entry.path().filename() != "support";
    EXPECT_EQ(entries, 0u) << c.label;
  }
}

TEST_F(LoggerTest, ContinuesAnEarlierRunBelowTheLimit) {
  spit(package_log(), "earlier run\n");
  auto logger = started();
  EXPECT_EQ(slurp(package_log()), "earlier run\n" + kHeader);
}

TEST_F(LoggerTest, NoProgramPathMeansNoFiles) {
  // Only the program path is cleared and the package path stays set, which shows that the program
  // path alone decides whether log files are made.
  platform_->program = "";
  auto logger = started();
  logger->to_targets("line", kToPackageSupportMarkedDebug);
  EXPECT_TRUE(fs::is_empty(root_ + "/log/support"));
  EXPECT_FALSE(fs::exists(package_log()));
}

TEST_F(LoggerTest, CopiesReceiveThePackageLogLinesAtTheirCanonicalPath) {
  fs::create_directories(root_ + "/user");
  ASSERT_EQ(::symlink((root_ + "/user").c_str(), (root_ + "/userlink").c_str()), 0);
  auto logger = std::make_unique<Logger>(platform_);
  // The path goes through the link and back up: userlink leads to user, ".." returns to the root
  // folder, and user/copy.txt follows. The state holds the resolved path, without the link or the
  // "..".
  logger->start(true, kCopyAscii, root_ + "/userlink/../user/copy.txt", {"-q", "-r"});
  EXPECT_EQ(logger->state().ascii_copy_path, root_ + "/user/copy.txt");
  EXPECT_TRUE(logger->state().ascii_copy_enabled);
  EXPECT_FALSE(logger->state().unicode_copy_enabled);
  logger->package("line");
  // The copy receives the header too, not just the lines written after the start.
  EXPECT_EQ(slurp(root_ + "/user/copy.txt"), kHeader + "line\n\n");

  // A second start does nothing.
  logger->start(true, kCopyUnicode, root_ + "/user/other.txt", {});
  EXPECT_FALSE(logger->state().unicode_copy_enabled);
  EXPECT_FALSE(fs::exists(root_ + "/user/other.txt"));
}

// The copy is written as root where the command line says: never through a link that another
// user can change on the way, never into anything but a regular file; and when it cannot be
// written the console and the package log say so, once.
TEST_F(LoggerTest, ACopyThatCannotBeWrittenIsSaidAndNothingIsWrittenElsewhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const std::string target = root_ + "/target";  // where a planted link leads
  fs::create_directories(target);
  fs::create_directories(root_ + "/theirs");
  ASSERT_EQ(::chown((root_ + "/theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink(target.c_str(), (root_ + "/theirs/logs").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and change the target
  // folder.
  ASSERT_EQ(::lchown((root_ + "/theirs/logs").c_str(), 65534, 65534), 0);
  fs::create_directories(root_ + "/sticky");
  // In a sticky folder users cannot remove or rename entries that belong to others. What matters
  // here is therefore the owner of the link, not who may write to the folder, and the expected
  // reason differs from the one for "theirs".
  ASSERT_EQ(::chmod((root_ + "/sticky").c_str(), 01777), 0);
  ASSERT_EQ(::symlink(target.c_str(), (root_ + "/sticky/logs").c_str()), 0);
  ASSERT_EQ(::lchown((root_ + "/sticky/logs").c_str(), 65534, 65534), 0);
  // As the last part of the path a link is refused whoever owns it, whereas the test above lets a
  // link of the user's own stand in the folder part.
  ASSERT_EQ(::symlink((target + "/copy.txt").c_str(), (root_ + "/copy-link.txt").c_str()), 0);
  // Nobody reads from this pipe, so an ordinary blocking open for writing would hang the test.
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  const std::string long_name(300, 'n');  // longer than a name may be

  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {root_ + "/theirs/logs/copy.txt",
       root_ + "/theirs/logs is a symbolic link in a folder another user can change"},
      {root_ + "/sticky/logs/copy.txt",
       root_ + "/sticky/logs is a symbolic link another user can change"},
      {root_ + "/missing/copy.txt", root_ + "/missing cannot be read: No such file or directory"},
      {root_ + "/" + long_name, "File name too long"},
      {root_ + "/" + long_name + "/copy.txt",
       root_ + "/" + long_name + " cannot be read: File name too long"},
      {root_ + "/copy-link.txt", "it is a symbolic link"},
      {root_ + "/fifo", "it is not a regular file"},
      {root_ + "/", "Is a directory"},
  };
  for (const auto& c : cases) {
    const std::string said = "The log copy " + c.path + " cannot be written: " + c.reason;
    // Each case needs a new logger, because a second start on the same one does nothing.
    auto logger = std::make_unique<Logger>(platform_);
    ::testing::internal::CaptureStdout();
    logger->start(true, kCopyAscii, c.path, {"-q", "-r"});
    logger->package("line one");
    logger->package("line two");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, said + "\n");
    const std::string package = slurp(package_log());
    // Two lines are written after the failed start, so a count of one shows that the notice is not
    // repeated for each line.
    EXPECT_EQ(occurrences(package, said), 1u) << package;
    EXPECT_NE(package.find("line two"), std::string::npos) << package;
    EXPECT_TRUE(fs::is_empty(target)) << c.reason;
    // Removed so that the next case counts notices in a fresh package log.
    fs::remove(package_log());
  }
}

// A copy that goes while the run writes it is not made anew; that it is no longer written is said
// once.
TEST_F(LoggerTest, ACopyLostDuringTheRunIsSaidOnce) {
  auto logger = std::make_unique<Logger>(platform_);
  logger->start(true, kCopyUnicode, root_ + "/copy.txt", {"-q", "-r"});
  logger->package("kept");
  // The copy goes after one successful write, so the failure shows up while appending and not at
  // the start.
  ASSERT_TRUE(fs::remove(root_ + "/copy.txt"));
  ::testing::internal::CaptureStdout();
  logger->package("lost one");
  logger->package("lost two");
  const std::string said =
      "The log copy " + root_ + "/copy.txt cannot be written: No such file or directory";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), said + "\n");
  EXPECT_EQ(occurrences(slurp(package_log()), said), 1u);
  EXPECT_FALSE(fs::exists(root_ + "/copy.txt"));
}

TEST_F(LoggerTest, CopyWithEmptyPathUsesTheDefaultName) {
  // The default name is resolved against the real working directory of the process, not the fake
  // platform's "/root", so the test has to move there.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  auto logger = std::make_unique<Logger>(platform_);
  logger->start(true, kCopyUnicode, "", {});
  EXPECT_EQ(logger->state().unicode_copy_path, root_ + "/unicode.txt");
  EXPECT_TRUE(fs::exists(root_ + "/unicode.txt"));
  // The working directory belongs to the whole process. Leaving the temporary folder keeps later
  // tests from running inside it.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(LoggerTest, UpdateResultSectionByCode) {
  auto logger = started();
  // The order is device, application, new version, previous version, as the expected text shows.
  // The empty last field of the second entry drops its "Previous version" line altogether.
  logger->state().update_devices = {{"BIOS", "App", "2.0", "1.0"}, {"NIC", "Fw", "3.0", ""}};
  const std::string head =
      "==============================> Update Result <==========================\n\n\n\n";
  const std::string closing = "\n\n" + std::string(73, '=') + "\n\n";
  const std::string devices =
      "Device: BIOS\n\nApplication: App\n\nPrevious version: 1.0\n\nNew version: 2.0\n\n"
      "Device: NIC\n\nApplication: Fw\n\nNew version: 3.0\n\n";
  // Codes 13 and 20 print neither a status nor devices, only the heading and the closing line.
  // When outcome_read is false the code no longer matters: code 0 then gives the "not read" text
  // in place of "Update complete".
  const struct {
    std::uint8_t code;
    std::string status;
    bool devices;
    bool outcome_read = true;
  } cases[] = {
      {0, "Update complete", true},
      {5, "Update was not applied", false},
      {2, "Update ready to be applied at reboot", true},
      {6, "Rebooting...", true},
      {16, "Update ready to be applied at container power cycle.", true},
      {19,
       "The operation is successful. However, the Virtual AC Power Cycle Reset Request staging "
       "has failed. Initiate AC cycle for updates to take effect",
       true},
      {20, "", false},
      {13, "", false},
      // An update whose outcome was not read is told so, never "not applied" nor complete.
      {1, "The outcome of the update was not read", false, false},
      {0, "The outcome of the update was not read", false, false},
  };
  for (const auto& c : cases) {
    spit(package_log(), "");
    spit(support_log(), "");
    logger->update_result(c.code, c.outcome_read);
    const std::string status = c.status.empty() ? "" : c.status + "\n\n";
    EXPECT_EQ(slurp(package_log()), head + status + (c.devices ? devices : "") + closing)
        << int(c.code);
    std::string support_devices = c.devices ? devices : "";
    // The support log labels devices "Devic: " where the package log has "Device: ". The 8 is the
    // length of the text replaced, and the loop ends because the replacement does not contain the
    // text searched for.
    for (std::size_t p; (p = support_devices.find("Device: ")) != std::string::npos;) {
      support_devices.replace(p, 8, "Devic: ");
    }
    // The whole section is one entry, so the mark stands once at its front and not before each
    // line.
    EXPECT_EQ(slurp(support_log()), "<< PACKAGE LOG >>" + head + status + support_devices + closing)
        << int(c.code);
  }
}

TEST_F(LoggerTest, CollectsOnlyLogAndTextFilesOfAFailedRun) {
  auto logger = started();
  const std::string work = root_ + "/work";
  // A folder whose name ends in .log checks that the ending alone does not get an entry collected.
  fs::create_directories(work + "/sub.log");
  spit(work + "/gtwipmi.log", "ipmi trace");
  spit(work + "/DERURodaveLog.txt", "stage trace");
  spit(work + "/Version.txt", "version");
  // This file, Version.txt and HashOfHashFileList.txt have a fitting ending and are still left
  // out, by name.
  spit(work + "/HVXInfo.txt", "notes");
  spit(work + "/HashOfHashFileList.txt", "hashes");
  spit(work + "/notes.TXT", "upper");
  spit(work + "/trace.log.bak", "bak");
  // For std::filesystem a name that consists of a leading dot and letters has no extension, so
  // ".log" does not count as a log file.
  spit(work + "/.log", "no extension");
  // These two bytes never occur in UTF-8. A file that is not valid text is skipped entirely, so
  // even its name must not appear.
  spit(work + "/binary.log", std::string("\xFF\xFE", 2));

  const struct {
    std::uint8_t code;
    bool collected;
  } cases[] = {{0, false}, {173, false}, {185, false}, {1, true}, {5, true}, {12, true}};
  // Codes 0, 173 and 185 do not count as failures, so nothing is collected for them while the flag
  // keeps its initial value.
  for (const auto& c : cases) {
    spit(debug_log(), "");
    logger->collect_working_folder_logs(work, c.code);
    const std::string trace = slurp(debug_log());
    EXPECT_EQ(trace.find("ipmi trace") != std::string::npos, c.collected) << int(c.code);
    EXPECT_EQ(trace.find("stage trace") != std::string::npos, c.collected) << int(c.code);
    for (const char* absent : {"version", "notes", "hashes", "upper", "bak", "no extension"}) {
      EXPECT_EQ(trace.find(absent), std::string::npos) << absent;
    }
    EXPECT_EQ(trace.find("binary.log"), std::string::npos);
  }

  spit(debug_log(), "");
  logger->collect_working_folder_logs(work, 1);
  const std::string frame = std::string(kLogFrameLine) + "\n\n";
  EXPECT_NE(slurp(debug_log())
                .find(frame + work + "/gtwipmi.log Starts here\n\n" + frame + "ipmi trace\n\n"),
            std::string::npos);

  // After a failed rollback command the logs are collected for every code.
  logger->state().collect_only_on_failure = false;
  spit(debug_log(), "");
  logger->collect_working_folder_logs(work, 0);
  EXPECT_NE(slurp(debug_log()).find("ipmi trace"), std::string::npos);
}

TEST_F(LoggerTest, CollectionSkipsPipesLinksAndOtherNonRegularFiles) {
  auto logger = started();
  const std::string work = root_ + "/work";
  fs::create_directories(work);
  // Nobody writes to the FIFO: opening it for reading would block the end of the run for ever.
  ASSERT_EQ(::mkfifo((work + "/pipe.log").c_str(), 0600), 0);
  spit(root_ + "/outside.txt", "outside secret");
  // The target is a regular text file and the link's name has a collected ending, so only its
  // being a link can keep it out.
  fs::create_symlink(root_ + "/outside.txt", work + "/linked.txt");
  // An ordinary log in the same folder proves that the collection ran and went on past the entries
  // it skips.
  spit(work + "/engine.log", "engine trace");
  spit(debug_log(), "");

  logger->collect_working_folder_logs(work, 1);

  const std::string trace = slurp(debug_log());
  EXPECT_NE(trace.find("engine trace"), std::string::npos);
  EXPECT_EQ(trace.find("pipe.log"), std::string::npos);
  EXPECT_EQ(trace.find("outside secret"), std::string::npos);
}

TEST_F(LoggerTest, CollectionBoundsWhatEachFileAdds) {
  auto logger = started();
  const std::string work = root_ + "/work";
  fs::create_directories(work);
  const std::string frame = std::string(kLogFrameLine) + "\n\n";
  const std::string euro = "\xE2\x82\xAC";
  // The euro sign takes three bytes. When the limit leaves room for one of them, the whole
  // character is dropped before the notice. Starting at byte 65535, it straddles a 65536-byte
  // boundary and must still be accepted. A file that itself ends in mid-character is skipped
  // instead. The last case needs a limit above 70000 bytes, or its bad byte would never be
  // reached.
  const struct {
    const char* label;
    std::string content;
    std::string expected;  // what follows the frame lines; empty: the file is skipped
  } cases[] = {
      {"at the limit", std::string(kCollectedFileLimit, 'a'),
       std::string(kCollectedFileLimit, 'a') + "\n\n"},
      {"past the limit", std::string(3 * kCollectedFileLimit, 'b'),
       std::string(kCollectedFileLimit, 'b') + "\n[collection stops at " +
           std::to_string(kCollectedFileLimit) + " bytes; the rest of the file is left out]\n\n"},
      {"character cut by the limit", std::string(kCollectedFileLimit - 1, 'c') + euro + "tail",
       std::string(kCollectedFileLimit - 1, 'c') + "\n[collection stops at " +
           std::to_string(kCollectedFileLimit) + " bytes; the rest of the file is left out]\n\n"},
      {"character across read pieces", std::string(65535, 'd') + euro,
       std::string(65535, 'd') + euro + "\n\n"},
      {"unfinished character at the end", "text\xE2\x82", ""},
      {"invalid byte past the first piece", std::string(70000, 'e') + "\xFF", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(work);
    fs::create_directories(work);
    spit(work + "/engine.log", c.content);
    spit(debug_log(), "");
    logger->collect_working_folder_logs(work, 1);
    const std::string trace = slurp(debug_log());
    // A skipped file leaves no trace at all, so its frame lines must not be written before its
    // content has been checked.
    if (c.expected.empty()) {
      EXPECT_EQ(trace, "") << c.label;
    } else {
      EXPECT_EQ(trace, frame + work + "/engine.log Starts here\n\n" + frame + c.expected)
          << c.label;
    }
  }
}

TEST_F(LoggerTest, FinishWritesClosingLinesAndMergesTheDebugLog) {
  auto logger = started();
  logger->state().working_folder_path = "/tmp/somewhere";
  logger->debug("trace line");
  logger->finish(5);
  // finish clears the stored working folder path and removes the debug log once its content is in
  // the support log.
  EXPECT_TRUE(logger->state().working_folder_path.empty());
  EXPECT_FALSE(fs::exists(debug_log()));

  const std::string t = "2026-12-17 02:03:04";
  EXPECT_EQ(slurp(package_log()),
            kHeader + "<<" + t + ">>\n\n" + "<< PACKAGE LOG (Pkg_DU64_1.2) >>\n\n" +
                "Update Package finished.  Exit code = 5\n\n" + "<<" + t + ">>\n\n");
  const std::string support = slurp(support_log());
  // This block appears twice in the support log, before and after the merged debug log. The checks
  // below therefore strip the header and the first block, and then look for the second at the very
  // end.
  const std::string closing =
      "<< PACKAGE LOG (" + t + ") >>\n\n<< PACKAGE LOG (Pkg_DU64_1.2) >>\n\n";
  // An ASSERT, because the substr below relies on the log starting with exactly this text.
  ASSERT_EQ(support.find(kHeader + closing), 0u);
  const std::string trace = support.substr(kHeader.size() + closing.size());
  EXPECT_NE(trace.find(" Starts here "), std::string::npos);
  EXPECT_NE(trace.find("trace line\n\n"), std::string::npos);
  EXPECT_EQ(trace.substr(trace.size() - closing.size()), closing);
}

TEST_F(LoggerTest, FinishNeverMergesAFileReachedThroughALinkAtTheDebugLog) {
  auto logger = started();
  logger->debug("trace line");
  const std::string secret = root_ + "/secret";
  spit(secret, "root-only secret");
  // The debug log is swapped for a link after the logger has written to it, so the check has to
  // happen when finish opens the file and not only at the start.
  fs::remove(debug_log());
  fs::create_symlink(secret, debug_log());

  logger->finish(1);

  EXPECT_EQ(slurp(support_log()).find("root-only secret"), std::string::npos);
  // finish removes the link itself, and the file it pointed to keeps its content.
  EXPECT_FALSE(fs::is_symlink(debug_log()));
  EXPECT_EQ(slurp(secret), "root-only secret");
}

// Uses no fixture, because these functions share one logger for the whole process. It holds only
// as long as no test run earlier in the same process has started that logger; the tests above each
// use their own Logger object.
TEST(ProcessWideLogger, DoesNothingBeforeTheStart) {
  log_debug("dropped");
  // Values set before the start are dropped, not kept for later, so the getters below still return
  // empty strings.
  set_temp_dir_path("/tmp/x");
  store_package_xml_text("<x/>");
  EXPECT_EQ(get_temp_dir_path(), "");
  EXPECT_EQ(get_package_xml_text(), "");
  EXPECT_EQ(get_base_name(), "");
  EXPECT_EQ(get_start_directory(), "");
  finish_logs(0);
}
