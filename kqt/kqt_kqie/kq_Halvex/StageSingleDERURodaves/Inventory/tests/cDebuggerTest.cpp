// The trace writer: silent until enabled, one way, and the marker it leaves.
#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "cDebugger.h"

// Exercises the trace writer through its singleton: calls before enabling leave no file, the first
// enabled file stays in use, and enabling also creates an empty marker beside the trace. The
// instance outlives a single test body, so the fixture destroys it after each test and the next
// one starts disabled. File contents are read back only after a flush, since the writer's stream
// may still hold text.
class cDebuggerTest : public TempFolderTest {
 protected:
  // The writer goes first, while the folder holding its files is still there; the base class then
  // does its own teardown.
  void TearDown() override {
    cDebugger::Destroy();
    TempFolderTest::TearDown();
  }
};

TEST_F(cDebuggerTest, WritesNothingUntilEnabled) {
  cDebugger* debug = cDebugger::getInstance();
  EXPECT_EQ(debug, cDebugger::getInstance());
  debug->DebugTime();
  debug->Debug("dropped\n");
  std::stringstream text("dropped too\n");
  debug->Debug(text);
  // An empty folder rules out the marker as well as a trace file.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

// The second EnableDebug must change nothing: "def" lands in trace.log after "abc". The pattern
// has to match the whole file, so DebugTime adds exactly one stamp line and Debug adds none.
TEST_F(cDebuggerTest, TracesWithATimeStampLineAndKeepsTheFirstFile) {
  cDebugger* debug = cDebugger::getInstance();
  debug->EnableDebug((m_dir / "trace.log").string());
  debug->DebugTime();
  debug->Debug("abc\n");
  debug->EnableDebug((m_dir / "other.log").string());
  debug->Debug("def\n");
  debug->Debug().flush();

  EXPECT_TRUE(std::filesystem::exists(m_dir / "rukdebuglog"));
  EXPECT_FALSE(std::filesystem::exists(m_dir / "other.log"));
  const std::string trace = read(m_dir / "trace.log");
  EXPECT_TRUE(
      std::regex_match(trace, std::regex(R"(\d\d/\d\d/\d\d, \d\d:\d\d:\d\d [AP]M\nabc\ndef\n)")))
      << trace;
}

// Enabling still counts as done when the file cannot be opened: isEnabled is true, later writes
// vanish without an error, and the absent parent folder is not created.
TEST_F(cDebuggerTest, AnUnopenableTraceFileLeavesTracingSilentAndTheMarkerBehind) {
  cDebugger* debug = cDebugger::getInstance();
  debug->EnableDebug((m_dir / "missing" / "trace.log").string());
  EXPECT_TRUE(debug->isEnabled());
  debug->DebugTime();
  debug->Debug("lost\n");
  EXPECT_TRUE(std::filesystem::exists(m_dir / "rukdebuglog"));
  EXPECT_EQ(read(m_dir / "rukdebuglog"), "");
  EXPECT_FALSE(std::filesystem::exists(m_dir / "missing"));
}

// Descriptors of the process open on `path`, each with its close-on-exec flag.
static std::vector<bool> CloseOnExecOfDescriptorsOn(const std::filesystem::path& path) {
  std::vector<bool> flags;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error_code overload yields an empty path for a descriptor that cannot be resolved, which
    // simply fails to match. The kernel reports resolved paths, so `path` must contain no symbolic
    // links itself.
    if (std::filesystem::read_symlink(entry.path(), ec) != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    flags.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return flags;
}

TEST_F(cDebuggerTest, TheTraceAndTheMarkerAreNotInheritedByCommands) {
  cDebugger* debug = cDebugger::getInstance();
  debug->EnableDebug((m_dir / "trace.log").string());
  // Comparing with a one-element vector checks two things at once: the file is open exactly once,
  // and that descriptor closes on exec.
  EXPECT_EQ(CloseOnExecOfDescriptorsOn(m_dir / "trace.log"), std::vector<bool>{true});
  EXPECT_EQ(CloseOnExecOfDescriptorsOn(m_dir / "rukdebuglog"), std::vector<bool>{true});
}

TEST_F(cDebuggerTest, LinksPlantedUnderTheTraceOrMarkerNameAreNotFollowed) {
  const std::filesystem::path victim = m_dir / "victim";
  for (const char* planted : {"trace.log", "rukdebuglog"}) {
    SCOPED_TRACE(planted);
    // A live instance keeps its first file, so without this the second round would never try to
    // open the planted name.
    cDebugger::Destroy();
    // Removing a link deletes the link and not its target; a name that does not exist is no error.
    std::filesystem::remove(m_dir / "trace.log");
    std::filesystem::remove(m_dir / "rukdebuglog");
    write(victim, "keep me");
    std::filesystem::create_symlink(victim, m_dir / planted);
    cDebugger* debug = cDebugger::getInstance();
    debug->EnableDebug((m_dir / "trace.log").string());
    debug->DebugTime();
    debug->Debug("traced\n");
    debug->Debug().flush();
    EXPECT_EQ(read(victim), "keep me");
    // The link must also survive as a link, not be replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir / planted));
  }
}
