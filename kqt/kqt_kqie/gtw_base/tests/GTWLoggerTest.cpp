/*
 * Drives the static logger through start, log and stop, then judges it by the text left in two
 * files, an internal log and a user log. The logger is process-wide state shared by the tests, so
 * the fixture stops it before and after each one and gives each its own folder. Log text is read
 * back after Terminate, once the messages are written. The cases cover line layout, routing by
 * level, newline handling, restarts, open failures, threads and how log files may be opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GTWLogger.h"
#include "GTWTestDir.h"

namespace {

class GTWLoggerTest : public GTWTestDir {
 protected:
  // The base SetUp comes first because Path builds on the folder it creates. Terminate then drops
  // any logger still running, since a further Initialize would keep its open files.
  void SetUp() override {
    GTWTestDir::SetUp();
    GTWLogger::Terminate();
    internalPath = Path("internal.log");
    userPath = Path("user.log");
  }
  // The logger is stopped before the folder holding its files is deleted.
  void TearDown() override {
    GTWLogger::Terminate();
    GTWTestDir::TearDown();
  }

  // Only the shown count varies between tests. It may exceed the five supported levels: most
  // callers pass 6, which lets level 6 into the user log as well.
  GTWLoggingOptions Options(int shown) const {
    GTWLoggingOptions o;
    o.SetApplicationName(G("GTWIPMILibrary"));
    o.SetNumberOfSupportedLevels(5);
    o.SetNumberOfLevelsToShowInUserLog(shown);
    o.SetUserLogFile(GTWFile(G(userPath)));
    o.SetInternalLogFile(GTWFile(G(internalPath)));
    return o;
  }

  // getline drops the newline, and a final newline adds no extra entry, but blank lines in between
  // count: "a\n\nb\n" gives three entries.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string internalPath;
  std::string userPath;
};

TEST_F(GTWLoggerTest, OptionsRecordStartsEmptyAndCopies) {
  GTWLoggingOptions o;
  EXPECT_TRUE(o.GetApplicationName().empty());
  EXPECT_EQ(o.NumberOfSupportedLevels(), 0);
  EXPECT_EQ(o.NumberOfLevelsToShowInUserLog(), 0);
  EXPECT_FALSE(o.GetUserLogFile().HasPath());
  EXPECT_FALSE(o.GetInternalLogFile().HasPath());
  const GTWLoggingOptions filled = Options(5);
  EXPECT_EQ(filled.GetApplicationName().GetUTF8String(), "GTWIPMILibrary");
  EXPECT_EQ(filled.NumberOfSupportedLevels(), 5);
  EXPECT_EQ(filled.GetInternalLogFile().GetPath().GetUTF8String(), internalPath);
}

TEST_F(GTWLoggerTest, WritesNothingBeforeInitializeOrAfterTerminate) {
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "before %d", 1);
  EXPECT_FALSE(std::filesystem::exists(internalPath));

  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLogger::Log(G("f"), G("s.cpp"), 2, 4, "during");
  EXPECT_TRUE(GTWLogger::Terminate());
  GTWLogger::Log(G("f"), G("s.cpp"), 3, 4, "after");
  // Stopping a logger that is already stopped still reports success.
  EXPECT_TRUE(GTWLogger::Terminate());

  const std::vector<std::string> lines = Lines(Read(internalPath));
  // A single line shows that both the early and the late message were dropped, not held back for
  // later.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("during"), std::string::npos);
}

TEST_F(GTWLoggerTest, LineHeadsFollowTheFixedLayout) {
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLogger::Log(G("GTWIPMIInterfaceImpl::Initialize"), G("src/GTWIPMIInterfaceImpl.cpp"), 42, 3,
                 "value %d of %s", 7, "x");
  GTWLogger::Terminate();

  // Month and day may have one digit, while the hour has two on a 12-hour clock, so 00 and 13 do
  // not match.
  const std::string date = R"(\d{1,2}/\d{1,2}/\d{4} (0\d|1[0-2]):[0-5]\d(AM|PM))";
  const std::string function = "GTWIPMIInterfaceImpl::Initialize        ";  // 40 wide
  const std::string source = "src/GTWIPMIInterfaceImpl.cpp  ";              // 30 wide
  // The padding above is typed by hand: 32 characters plus 8 blanks, and 28 plus 2. These checks
  // catch a miscount before it shows up as a puzzling regex mismatch.
  ASSERT_EQ(function.size(), 40u);
  ASSERT_EQ(source.size(), 30u);
  // The two logs differ only before the line number: the internal one writes ": 42", the user one
  // ":42". Level 3 appears as WARN, padded to five characters.
  const std::regex internal("GTWIPMILibrary WARN  : " + date + " " + function + R"(\(\) )" +
                            source + ": 42 value 7 of x\n");
  const std::regex user("GTWIPMILibrary WARN  : " + date + " " + function + R"(\(\) )" + source +
                        ":42 value 7 of x\n");
  EXPECT_TRUE(std::regex_match(Read(internalPath), internal)) << Read(internalPath);
  EXPECT_TRUE(std::regex_match(Read(userPath), user)) << Read(userPath);
}

// The internal log gets all seven levels whatever the shown count is. The user file gets levels up
// to that count, except that level 5 is missing even when 6 are shown.
TEST_F(GTWLoggerTest, UserLogReceivesLevelsByTheShownRule) {
  struct Case {
    int shown;
    std::vector<int> userLevels;
  };
  const std::vector<Case> cases = {
      {6, {0, 1, 2, 3, 4, 6}},
      {4, {0, 1, 2, 3, 4}},
      {2, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    // The logger appends to existing files, so lines from the previous case would be counted again
    // without this removal.
    std::filesystem::remove(internalPath);
    std::filesystem::remove(userPath);
    ASSERT_TRUE(GTWLogger::Initialize(Options(c.shown)));
    for (int level = 0; level <= 6; ++level) {
      GTWLogger::Log(G("f"), G("s.cpp"), level, level, "level=%d", level);
    }
    GTWLogger::Terminate();

    EXPECT_EQ(Lines(Read(internalPath)).size(), 7u) << "shown " << c.shown;
    std::vector<int> seen;
    for (const std::string& line : Lines(Read(userPath))) {
      // The message ends in the level, so the last character of a line identifies it. This works
      // only while levels have one digit.
      seen.push_back(line.back() - '0');
    }
    EXPECT_EQ(seen, c.userLevels) << "shown " << c.shown;
  }
}

// With zero levels shown, Initialize still succeeds, yet no user file is created and the internal
// log gets no text, not even for level 1.
TEST_F(GTWLoggerTest, NoUserLogMeansNothingIsLogged) {
  EXPECT_TRUE(GTWLogger::Initialize(Options(0)));
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 1, "fatal");
  GTWLogger::Terminate();
  EXPECT_FALSE(std::filesystem::exists(userPath));
  EXPECT_EQ(Read(internalPath), "");
}

// A newline is added unless the format string itself ends in one. Arguments are not examined, so
// "%s" with text ending in a newline produces a blank line.
TEST_F(GTWLoggerTest, NewlineFollowsTheFormatNotTheMessage) {
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "ends in newline\n");
  GTWLogger::Log(G("f"), G("s.cpp"), 2, 4, "%s", "argument newline\n");
  GTWLogger::Log(G("f"), G("s.cpp"), 3, 4, "%s", "");
  GTWLogger::Terminate();
  const std::string text = Read(internalPath);
  EXPECT_NE(text.find("ends in newline\nGTW"), std::string::npos);
  EXPECT_NE(text.find("argument newline\n\nGTW"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  // One line for the first message, two for the second because of its blank line, and one for the
  // empty third.
  EXPECT_EQ(Lines(text).size(), 4u);
}

TEST_F(GTWLoggerTest, AppendsToAnExistingLogAndReportsOpenFailures) {
  Write(internalPath, "earlier line\n");
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "new");
  GTWLogger::Terminate();
  const std::vector<std::string> lines = Lines(Read(internalPath));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");

  // Only the internal path is bad here; the user log path stays usable, so the two opens can be
  // told apart.
  GTWLoggingOptions missing = Options(6);
  const std::string bad = Path("no/such/folder/internal.log");
  missing.SetInternalLogFile(GTWFile(G(bad)));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GTWLogger::Initialize(missing));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error in Initialize opening user log file: " + bad + "\n");
  // The user log was still opened, yet with no internal log nothing is written.
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "dropped");
  GTWLogger::Terminate();
  EXPECT_TRUE(std::filesystem::exists(userPath));
  EXPECT_EQ(Read(userPath).find("dropped"), std::string::npos);
}

// There is no Terminate between the two starts, so the first internal file stays in use and
// second.log is not created, while the new application name takes effect at once.
TEST_F(GTWLoggerTest, ReinitializeKeepsOpenFilesButTakesNewOptions) {
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLoggingOptions other = Options(6);
  other.SetApplicationName(G("Other"));
  other.SetInternalLogFile(GTWFile(G(Path("second.log"))));
  ASSERT_TRUE(GTWLogger::Initialize(other));
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "x");
  GTWLogger::Terminate();
  EXPECT_FALSE(std::filesystem::exists(Path("second.log")));
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this head.
  EXPECT_EQ(Read(internalPath).rfind("Other INFO  : ", 0), 0u);
}

// Levels above and below the known range still produce a line in the internal log, with question
// marks where the level name would stand.
TEST_F(GTWLoggerTest, LevelsOutsideTheTableAreMarkedUnknown) {
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 9, "high");
  GTWLogger::Log(G("f"), G("s.cpp"), 2, -1, "low");
  GTWLogger::Terminate();
  const std::vector<std::string> lines = Lines(Read(internalPath));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("GTWIPMILibrary ????? : ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("GTWIPMILibrary ????? : ", 0), 0u);
}

TEST_F(GTWLoggerTest, TraceCopiesMoveTheUserLogToStandardErrorForGood) {
  // The switch is process-wide and permanent, so it runs in a child process.
  const std::string errPath = Path("stderr.txt");
  const pid_t child = fork();
  // The child passes this check too, as fork returns 0 there.
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit codes 3, 4 and 5 tell the parent which step failed, since the child's own test
    // results would not reach it.
    FILE* err = std::fopen(errPath.c_str(), "w");
    if (err == nullptr) _exit(3);
    // Descriptor 2 now leads to a file, where the parent can read what the logger sent to standard
    // error.
    dup2(fileno(err), 2);
    if (!GTWLogger::Initialize(Options(5))) _exit(4);
    GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "info only internal");
    GTWLogger::Log(G("f"), G("s.cpp"), 2, 5, "first trace");
    GTWLogger::Log(G("f"), G("s.cpp"), 3, 6, "debug only internal");
    GTWLogger::Terminate();
    // A later start does not reopen the user file.
    if (!GTWLogger::Initialize(Options(5))) _exit(5);
    GTWLogger::Log(G("f"), G("s.cpp"), 4, 5, "second trace");
    GTWLogger::Terminate();
    // _exit skips exit handlers and destructors, so the copied test runner does not carry on or
    // report in the child.
    _exit(0);
  }
  int status = 0;
  // The files are read only after the child has ended, when its output is complete.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(Read(userPath), "");
  const std::vector<std::string> internal = Lines(Read(internalPath));
  // Three messages from the first run and one from the second, appended to the same file.
  EXPECT_EQ(internal.size(), 4u);
  const std::vector<std::string> err = Lines(Read(errPath));
  // Only the two level 5 messages reach standard error, in the user log's layout without a blank
  // before the line number.
  ASSERT_EQ(err.size(), 2u);
  EXPECT_NE(err[0].find("TRACE : "), std::string::npos);
  EXPECT_NE(err[0].find(":2 first trace"), std::string::npos);
  EXPECT_NE(err[1].find(":4 second trace"), std::string::npos);
}

// Four threads write 200 messages each. A lost message breaks the count of 800, and two messages
// mixed on one line fail the match, because regex_match must cover the entire line.
TEST_F(GTWLoggerTest, ConcurrentMessagesStayWhole) {
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        GTWLogger::Log(G("worker"), G("w.cpp"), t, 4, "thread %d message %d %s", t, i, "tail");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  GTWLogger::Terminate();
  const std::vector<std::string> lines = Lines(Read(internalPath));
  ASSERT_EQ(lines.size(), 800u);
  const std::regex whole(R"(GTWIPMILibrary INFO  : .* thread \d message \d+ tail)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
  EXPECT_EQ(GTWLogger::GetLockObject(), GTWLogger::GetLockObject());
}

// The descriptor flags (F_GETFD) of this process's open descriptor of `path`, or -1.
int DescriptorFlagsOf(const std::string& path) {
  namespace fs = std::filesystem;
  // The links under /proc hold resolved paths, so the wanted path is resolved too. canonical
  // throws if the file does not exist.
  const fs::path wanted = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, an entry that cannot be read yields an empty path and is passed over
    // instead of throwing.
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == wanted)
      return fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
  }
  return -1;
}

// The logs are written as root in the current folder: never through a link planted under
// a log's name, never into a folder another user can write, never inherited by a command.
TEST_F(GTWLoggerTest, LogsNeverFollowALinkNorOpenInAFolderOfSomeoneElses) {
  Write(Path("victim"), "root's file\n");
  std::filesystem::create_symlink(Path("victim"), internalPath);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GTWLogger::Initialize(Options(6)));
  ::testing::internal::GetCapturedStderr();
  GTWLogger::Log(G("f"), G("s.cpp"), 1, 4, "lost");
  GTWLogger::Terminate();
  EXPECT_EQ(Read(Path("victim")), "root's file\n");

  const std::string open = Path("open");
  std::filesystem::create_directory(open);
  // The mode is set explicitly because the umask may have removed write bits when the folder was
  // created.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  GTWLoggingOptions options = Options(6);
  options.SetInternalLogFile(GTWFile(G(open + "/internal.log")));
  options.SetUserLogFile(GTWFile(G(open + "/user.log")));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GTWLogger::Initialize(options));
  ::testing::internal::GetCapturedStderr();
  GTWLogger::Terminate();
  // An empty folder shows that the refusal came before either file was created.
  EXPECT_TRUE(std::filesystem::is_empty(open));

  // This removes the link itself, not the file it points to, so the next start can create a
  // regular log.
  std::filesystem::remove(internalPath);
  ASSERT_TRUE(GTWLogger::Initialize(Options(6)));
  for (const std::string& path : {internalPath, userPath}) {
    // The descriptors exist only while the logger runs, so they are inspected before TearDown
    // stops it.
    const int flags = DescriptorFlagsOf(path);
    ASSERT_NE(flags, -1) << path;
    EXPECT_NE(flags & FD_CLOEXEC, 0) << path;
  }
}

}  // namespace
