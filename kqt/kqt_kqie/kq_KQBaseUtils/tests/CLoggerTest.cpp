/*
 * Checks the log file's text, the logger's open and close states, and the empty marker file that
 * CPlatformLayer creates. The loggers get names relative to the working directory, and the results
 * are read back under m_dir, so the fixture has to make that directory current first. Initialize
 * is expected to answer false both for a first successful open and for a failed one, so its result
 * alone does not show that logging works. The tests therefore judge by what is on disk afterwards.
 */
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CLogger.h"
#include "CPlatformLayer.h"
#include "TempDirFixture.h"

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

namespace {

// Matches exactly 22 characters: two brackets, 19 for date and time, and the trailing space. The
// literal 22 used below depends on this count.
constexpr const char* kStampRe = R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\] )";

class CLoggerTest : public TempDirTest {};

// Strips the 22-character time stamp after checking its shape.
std::string afterStamp(const std::string& line) {
  // ASSERT_GE needs a void function, so a short line is only reported here; the substr(22) below
  // then throws std::out_of_range.
  EXPECT_GE(line.size(), 22u);
  EXPECT_TRUE(std::regex_match(line.substr(0, 22), std::regex(kStampRe))) << line;
  return line.substr(22);
}

TEST_F(CLoggerTest, LineFormatPadsFileAndLineFields) {
  struct Case {
    const char* source;
    uint32_t line;
    const char* message;
    const char* expected;  // text after the time stamp, without the newline
  };
  // After a colon and a space, the base name is right-aligned in 25 columns and the line number in
  // 5. CDeviceInfo.cpp has 15 characters, so it gets 10 blanks of padding. The 30-character name
  // and the six-digit 123456 overflow their fields without being cut.
  const Case cases[] = {
      {"/src/dir/abcdefghij", 7, "seven", ":                abcdefghij:    7: seven"},
      {"CDeviceInfo.cpp", 186, "m", ":           CDeviceInfo.cpp:  186: m"},
      {"/a/b/abcdefghijabcdefghijabcdefghij", 123456, "wide",
       ": abcdefghijabcdefghijabcdefghij:123456: wide"},
      {"/a/dir/", 1, "empty base", ":                          :    1: empty base"},
      {"x.cpp", 42, "two\nlines", ":                     x.cpp:   42: two\nlines"},
  };

  CLogger logger;
  EXPECT_FALSE(logger.Initialize("fmt.log"));
  for (const Case& c : cases) logger.log(c.source, c.line, std::string(c.message));

  std::string content = readFile(m_dir / "fmt.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string expected = c.expected;
    // Each entry is cut off by its expected length, not at the next newline, because one message
    // contains a newline itself. The extra 1 is the newline that ends the entry, and the assertion
    // keeps the index below in range.
    ASSERT_GE(content.size(), 22 + expected.size() + 1);
    EXPECT_EQ(afterStamp(content.substr(0, 22 + expected.size())), expected);
    EXPECT_EQ(content[22 + expected.size()], '\n');
    content.erase(0, 22 + expected.size() + 1);
  }
  EXPECT_TRUE(content.empty());
}

TEST_F(CLoggerTest, StreamFormWritesAndEmptiesTheCallersStream) {
  CLogger logger;
  logger.Initialize("s.log");
  std::ostringstream oss;
  oss << "value " << 5;
  // The failed state must be cleared along with the text. If only the text were emptied, the later
  // insertion of "next" would write nothing.
  oss.setstate(std::ios::failbit);
  logger.log("/x/y.cpp", 3, oss);
  EXPECT_EQ(oss.str(), "");
  EXPECT_TRUE(oss.good());
  oss << "next";
  logger.log("/x/y.cpp", 4, oss);

  const std::string content = readFile(m_dir / "s.log");
  EXPECT_THAT(content,
              MatchesRegex(std::string(kStampRe) + ":                     y.cpp:    3: value 5\n" +
                           kStampRe + ":                     y.cpp:    4: next\n"));
}

TEST_F(CLoggerTest, ClosedLoggerWritesNothingAndLeavesStreamUntouched) {
  CLogger logger;
  logger.log("a.cpp", 1, std::string("dropped"));
  std::ostringstream oss;
  oss << "kept";
  // With no file open the stream is not consumed, unlike in the open case, where log empties it.
  logger.log("a.cpp", 2, oss);
  EXPECT_EQ(oss.str(), "kept");
  EXPECT_TRUE(fs::is_empty(m_dir));
  EXPECT_TRUE(logger.CloseHandle());  // never opened
}

TEST_F(CLoggerTest, FirstOpenedFileKeepsEveryLine) {
  CLogger logger;
  EXPECT_FALSE(logger.Initialize("first.log"));
  // True here means that a file was opened earlier, not that second.log was opened.
  EXPECT_TRUE(logger.Initialize("second.log"));
  logger.log("a.cpp", 1, std::string("hello"));
  EXPECT_FALSE(fs::exists(m_dir / "second.log"));
  EXPECT_THAT(readFile(m_dir / "first.log"), ::testing::HasSubstr("hello\n"));
}

TEST_F(CLoggerTest, InitializeEmptiesAnExistingFile) {
  // The temporary stream closes at the end of this statement, so the stale text is on disk before
  // Initialize runs.
  std::ofstream(m_dir / "old.log") << "stale content\n";
  CLogger logger;
  logger.Initialize("old.log");
  EXPECT_EQ(readFile(m_dir / "old.log"), "");
}

TEST_F(CLoggerTest, FailedOpenLeavesLoggingOffUntilALaterGoodName) {
  CLogger logger;
  // A failed open does not count as the one open a logger gets, so the later call with a usable
  // name still takes effect.
  EXPECT_FALSE(logger.Initialize("no/such/dir/x.log"));
  logger.log("a.cpp", 1, std::string("lost"));
  EXPECT_FALSE(logger.Initialize("good.log"));
  logger.log("a.cpp", 2, std::string("kept"));
  const std::string content = readFile(m_dir / "good.log");
  EXPECT_THAT(content, ::testing::HasSubstr("kept\n"));
  EXPECT_THAT(content, ::testing::Not(::testing::HasSubstr("lost")));
}

TEST_F(CLoggerTest, CloseHandleIsFinal) {
  CLogger logger;
  logger.Initialize("c.log");
  logger.log("a.cpp", 1, std::string("before"));
  EXPECT_TRUE(logger.CloseHandle());
  const std::string afterClose = readFile(m_dir / "c.log");
  logger.log("a.cpp", 2, std::string("after"));
  // After a close the logger still answers as if a file had been opened, yet it creates nothing,
  // so both later messages are dropped.
  EXPECT_TRUE(logger.Initialize("reopen.log"));
  logger.log("a.cpp", 3, std::string("after reopen"));
  EXPECT_EQ(readFile(m_dir / "c.log"), afterClose);
  EXPECT_FALSE(fs::exists(m_dir / "reopen.log"));
  EXPECT_TRUE(logger.CloseHandle());
}

TEST_F(CLoggerTest, GetInstanceReturnsOneObject) {
  CLogger* first = CLogger::GetInstance();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CLogger::GetInstance(), first);
}

TEST(CLoggerNames, MarkerAndLogFileNames) {
  EXPECT_EQ(strEnableLogFileName, "rukdebuglog");
  EXPECT_EQ(strBaseUtilsLogFileName, "baseutils.log");
}

TEST_F(CLoggerTest, DebugMarkerIsCreatedEmpty) {
  // Starting from a non-empty file shows that creation truncates; the second call shows that an
  // existing marker is no error.
  std::ofstream(m_dir / "rukdebuglog") << "junk";
  EXPECT_TRUE(CPlatformLayer::CreateEmptyRUKDebuLogFile());
  EXPECT_TRUE(CPlatformLayer::CreateEmptyRUKDebuLogFile());
  EXPECT_TRUE(fs::is_regular_file(m_dir / "rukdebuglog"));
  EXPECT_EQ(fs::file_size(m_dir / "rukdebuglog"), 0u);
}

TEST_F(CLoggerTest, DebugMarkerFailsWhenTheWorkingDirectoryIsNotWritable) {
  // A removed working directory refuses new files even for root, which
  // ignores permission bits.
  fs::create_directory(m_dir / "gone");
  // The process has to enter the directory before it is removed, since a removed path can no
  // longer be entered.
  fs::current_path(m_dir / "gone");
  fs::remove(m_dir / "gone");
  EXPECT_FALSE(CPlatformLayer::CreateEmptyRUKDebuLogFile());
}

}  // namespace

namespace {

// The log is written as root, in the folder the process is in: a link planted under
// its name is never followed, nothing is written into a folder that another user can
// change, and no command the process runs inherits the descriptor.
TEST_F(CLoggerTest, TheLogNeverFollowsALinkNorOpensOutsideAFolderOfItsOwn) {
  std::ofstream(m_dir / "victim") << "root's file\n";
  fs::create_symlink(m_dir / "victim", m_dir / "baseutils.log");
  CLogger logger;
  // False would also be the answer to a successful first open, so the unchanged victim text below
  // is what proves that the link was not followed.
  EXPECT_FALSE(logger.Initialize("baseutils.log"));
  logger.log("a.cpp", 1, std::string("lost"));
  EXPECT_EQ(readFile(m_dir / "victim"), "root's file\n");

  fs::create_directory(m_dir / "start");
  // The sticky bit in 01777 does not make the folder acceptable; being writable by others is
  // enough for a refusal.
  ASSERT_EQ(chmod((m_dir / "start").c_str(), 01777), 0);  // anyone may write here
  fs::current_path(m_dir / "start");
  EXPECT_FALSE(logger.Initialize("debug.log"));
  logger.log("a.cpp", 2, std::string("lost too"));
  EXPECT_TRUE(fs::is_empty(m_dir / "start"));

  // Once in a folder of its own the logger opens, and keeps the descriptor to itself.
  ASSERT_EQ(chmod((m_dir / "start").c_str(), 0700), 0);
  EXPECT_FALSE(logger.Initialize("debug.log"));
  logger.log("a.cpp", 3, std::string("kept"));
  EXPECT_THAT(readFile(m_dir / "start/debug.log"), ::testing::HasSubstr("a.cpp:    3: kept\n"));
  const int flags = descriptorFlagsOf(m_dir / "start/debug.log");
  // The -1 must be ruled out first: it has every bit set, so the FD_CLOEXEC test below would pass
  // on it.
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
}

TEST_F(CLoggerTest, DebugMarkerNeverFollowsALink) {
  std::ofstream(m_dir / "victim") << "root's file\n";
  fs::create_symlink(m_dir / "victim", m_dir / "rukdebuglog");
  // Here false does mean failure, as creation answers true on success. The victim's text shows
  // that it was not truncated through the link.
  EXPECT_FALSE(CPlatformLayer::CreateEmptyRUKDebuLogFile());
  EXPECT_EQ(readFile(m_dir / "victim"), "root's file\n");
}

}  // namespace
