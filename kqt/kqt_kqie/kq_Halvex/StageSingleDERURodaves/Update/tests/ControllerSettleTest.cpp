// Settling an update whose status could no longer be read after the controller took it: what the
// controller's KVL records say, and how long it is asked.
#include <optional>
#include <string>
#include <vector>

#include "CLogger.h"
#include "ControllerSettle.h"
#include "ZarnTestSupport.h"

namespace {

std::string Records(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\">";
  for (const auto& [id, version] : records)
    text += "<Device  componentID=\"" + id +
            "\" display=\"Diagnostics\" ><Application componentType=\"FRMW\" version=\"" + version +
            "\" display=\"Diagnostics\"/></Device>";
  return text + "</RXVInventory>";
}

const std::vector<SettleSubject> kDiagnostics = {{"25227", "25.07.00"}};

class ControllerSettleTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
  }
  void TearDown() override {
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = nullptr;
    ZarnClientTest::TearDown();
  }
};

// Only a version the package brings, which the component did not have before the run, is
// evidence of the update; a version unchanged so far, or the package's own before the run (a
// forced update of the same version), is none. Without a record the versions are not read.
TEST_F(ControllerSettleTest, OnlyAVersionThisRunChangedIsEvidence) {
  const struct {
    const char* name;
    std::string answer;
    std::vector<SettleSubject> subjects;
    SettledVersion verdict;
  } cases[] = {
      {"the package's version now", Records({{"25227", "25.08.01"}}), kDiagnostics,
       SettledVersion::Applied},
      {"the version from before", Records({{"25227", "25.07.00"}}), kDiagnostics,
       SettledVersion::NoEvidence},
      {"installed before the run",
       Records({{"25227", "25.08.01"}}),
       {{"25227", "25.08.01"}},
       SettledVersion::NoEvidence},
      {"nothing known from before",
       Records({{"25227", "25.08.01"}}),
       {{"25227", ""}},
       SettledVersion::NoEvidence},
      {"two records that disagree", Records({{"25227", "25.08.01"}, {"25227", "25.07.00"}}),
       kDiagnostics, SettledVersion::NoEvidence},
      {"every component must have it",
       Records({{"25227", "25.08.01"}, {"101", "1.0"}}),
       {{"25227", "25.07.00"}, {"101", "0.9"}},
       SettledVersion::NoEvidence},
      {"another component only", Records({{"101", "25.08.01"}}), kDiagnostics,
       SettledVersion::Unread},
      {"no records", Records({}), kDiagnostics, SettledVersion::Unread},
      {"not XML", "<RXVInventory", kDiagnostics, SettledVersion::Unread},
      {"no component to ask for", Records({{"25227", "25.08.01"}}), {}, SettledVersion::Unread},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(judgeInstalledVersions(k.answer, k.subjects, "25.08.01"), k.verdict) << k.name;
  }
}

// The controller is asked again, a pause apart, until it answers with records that judge: a
// controller that restarts takes a while. The attempts are bounded, and a stop request (a signal,
// the run's deadline) ends the wait at once.
TEST_F(ControllerSettleTest, TheControllerIsAskedUntilItAnswersWithinBounds) {
  const struct {
    const char* name;
    int silentAnswers;   // answers that are none (-1: every one)
    std::size_t stopAt;  // the pause that a stop request cuts short (0: none)
    SettledVersion verdict;
    int asked;
  } cases[] = {
      {"answers at once", 0, 0, SettledVersion::Applied, 1},
      {"answers after three silent attempts", 3, 0, SettledVersion::Applied, 4},
      {"never answers", -1, 0, SettledVersion::Unread, kSettleAttempts},
      {"told to stop while waiting", -1, 2, SettledVersion::Unread, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    host.pauses.clear();
    host.stopAtPause = k.stopAt;
    int asked = 0;
    const auto query = [&]() -> std::optional<std::string> {
      ++asked;
      if (k.silentAnswers < 0 || asked <= k.silentAnswers) return std::nullopt;
      return Records({{"25227", "25.08.01"}});
    };
    EXPECT_EQ(settleInstalledVersions(kDiagnostics, "25.08.01", query), k.verdict);
    EXPECT_EQ(asked, k.asked);
    EXPECT_EQ(host.pauses, std::vector<std::chrono::milliseconds>(
                               static_cast<std::size_t>(k.stopAt ? k.stopAt : k.asked - 1),
                               std::chrono::seconds(kSettlePauseSeconds)));
  }
}

}  // namespace
