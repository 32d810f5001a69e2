// The trace writer: silent until enabled, one way, and the marker it leaves.
#include <gtest/gtest.h>

#include <regex>

#include "TempFolder.h"
#include "cDebugger.h"

class cDebuggerTest : public TempFolderTest {
 protected:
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
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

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
