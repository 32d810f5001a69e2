/*
 * Pins down how a run's result is judged and reported. Version readings from before and after the
 * run, together with whether the update was handed over, give an outcome with a cause; an outcome
 * maps to a message id and back, and to words for the user. A read that failed travels as a cause
 * instead of a value, so it cannot pass for a reading. The last test settles when a request may be
 * sent a second time.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OutcomeRules.h"
#include "ReadResult.h"
#include "RunOutcome.h"

namespace {

using kqt::ComponentVersions;
using kqt::Outcome;
using kqt::Read;
using kqt::RequestFate;

TEST(RunOutcomeTest, EachOutcomeHasItsOwnIdAndWordsAndIsToldBackByTheId) {
  // Listed by hand: a new outcome has to be added here, or its id and words go unchecked.
  const std::vector<Outcome> all{
      Outcome::Applied,         Outcome::AppliedRebootPending, Outcome::AppliedPowerCyclePending,
      Outcome::NotApplied,      Outcome::HandedOverNotRead,    Outcome::NotRead,
      Outcome::NotForThisSystem};
  std::set<int> ids;
  std::set<std::string> words;
  for (Outcome outcome : all) {
    ids.insert(kqt::outcomeMessageId(outcome));
    words.insert(kqt::outcomeWords(outcome));
    EXPECT_EQ(kqt::outcomeOfMessageId(kqt::outcomeMessageId(outcome)), outcome);
  }
  // Sets drop duplicates, so two outcomes sharing an id would leave six entries for seven
  // outcomes.
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(words.size(), all.size());
  // The id engines have always written for an update handed over and not read.
  EXPECT_EQ(kqt::outcomeMessageId(Outcome::HandedOverNotRead), 74);
  // A record's default id, and the empty document's, name no outcome.
  EXPECT_EQ(kqt::outcomeOfMessageId(0), std::nullopt);
  EXPECT_EQ(kqt::outcomeOfMessageId(1), std::nullopt);
}

TEST(RunOutcomeTest, TheTextIsTheWordsThenTheCause) {
  // An empty cause adds no colon after the words.
  EXPECT_EQ((kqt::RunOutcome{Outcome::NotApplied, ""}.text()), "The update was not applied");
  EXPECT_EQ((kqt::RunOutcome{Outcome::NotRead, "the controller answered busy"}.text()),
            "The outcome could not be read from the controller: the controller answered busy");
  EXPECT_TRUE(kqt::outcomeApplied(Outcome::AppliedRebootPending));
  EXPECT_FALSE(kqt::outcomeApplied(Outcome::HandedOverNotRead));
}

TEST(ReadResultTest, AFailedReadCarriesItsCauseAndNoValue) {
  const Read<int> read = kqt::readFailed("no answer");
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.cause(), "no answer");
  // Using the value of a failed read ends the process, so callers must check ok() first. The death
  // check runs the call in a child process, and the test goes on.
  EXPECT_DEATH((void)read.value(), "A failed read was used as a value: no answer");
  // Zero is a proper value: success must not be judged by whether the value is non-zero.
  const Read<int> zero = 0;
  EXPECT_TRUE(zero.ok());
  EXPECT_EQ(zero.value(), 0);
  EXPECT_EQ(zero.cause(), "");
}

// A missing version means that the inventory taken before or after the run did not list the
// device.
ComponentVersions device(std::optional<std::string> before, std::optional<std::string> after) {
  return {"Diagnostics", std::move(before), std::move(after)};
}

struct EvidenceCase {
  const char* name;
  Read<std::vector<ComponentVersions>> read;
  bool handedOver;
  Outcome expected;
};

// Applied needs every listed device at the package's version and at least one that this run moved
// there. A forced update from 25.08.01 to 25.08.01 looks the same whether it worked or not, so it
// proves nothing.
TEST(OutcomeRulesTest, OnlyAVersionThisRunChangedToThePackagesIsEvidence) {
  const std::string pkg = "25.08.01";
  // The hand-over flag decides where versions prove nothing: 25.07.00 before and after is
  // NotApplied if nothing was handed over, but HandedOverNotRead if it was. It does not matter
  // once a device has moved to the package's version, or to a different one such as 25.09.00.
  const std::vector<EvidenceCase> cases{
      {"changed to the package's", std::vector{device("25.07.00", pkg)}, true, Outcome::Applied},
      {"changed, engine record lost before the hand-over", std::vector{device("25.07.00", pkg)},
       false, Outcome::Applied},
      {"the package's before and after (forced)", std::vector{device(pkg, pkg)}, true,
       Outcome::HandedOverNotRead},
      {"the package's before and after, not handed over", std::vector{device(pkg, pkg)}, false,
       Outcome::NotRead},
      {"a device the first inventory did not list", std::vector{device(std::nullopt, pkg)}, true,
       Outcome::HandedOverNotRead},
      {"unchanged older version after a hand-over", std::vector{device("25.07.00", "25.07.00")},
       true, Outcome::HandedOverNotRead},
      {"unchanged older version, nothing handed over", std::vector{device("25.07.00", "25.07.00")},
       false, Outcome::NotApplied},
      {"changed to another version", std::vector{device("25.07.00", "25.09.00")}, true,
       Outcome::NotApplied},
      {"one device of two still older",
       std::vector{device("25.07.00", pkg), device("25.07.00", "25.07.00")}, true,
       Outcome::HandedOverNotRead},
      {"both at the package's, one changed", std::vector{device("25.07.00", pkg), device(pkg, pkg)},
       true, Outcome::Applied},
      {"a device no longer listed", std::vector{device("25.07.00", std::nullopt)}, true,
       Outcome::HandedOverNotRead},
      {"no device listed", std::vector<ComponentVersions>{}, false, Outcome::NotRead},
      {"the read failed", kqt::readFailed("busy"), true, Outcome::HandedOverNotRead},
      {"the read failed, nothing handed over", kqt::readFailed("busy"), false, Outcome::NotRead},
  };
  for (const EvidenceCase& c : cases) {
    EXPECT_EQ(kqt::outcomeFromVersions(c.read, pkg, c.handedOver).kind, c.expected) << c.name;
  }
  // The reason given by the failed read is kept behind a fixed lead-in.
  EXPECT_EQ(kqt::outcomeFromVersions(kqt::readFailed("no answer"), pkg, false).cause,
            "the installed version could not be read: no answer");
}

TEST(OutcomeRulesTest, ARequestGoesOutAgainOnlyWhenNothingLeftOrTheControllerDidNotAct) {
  struct Case {
    bool sent;
    long status;
    RequestFate fate;
  };
  // A status of -1 goes with having no answer. After 500, 502 or 504 the controller may already
  // have acted, so sending again could repeat the work; 503 and 429 count as not acted on. Other
  // answers, refusals such as 400 included, are final.
  const std::vector<Case> cases{
      {false, -1, RequestFate::NotSent},   {true, -1, RequestFate::Unknown},
      {true, 500, RequestFate::Unknown},   {true, 502, RequestFate::Unknown},
      {true, 504, RequestFate::Unknown},   {true, 503, RequestFate::DidNotAct},
      {true, 429, RequestFate::DidNotAct}, {true, 202, RequestFate::Answered},
      {true, 200, RequestFate::Answered},  {true, 400, RequestFate::Answered},
      {true, 404, RequestFate::Answered},  {true, 401, RequestFate::Answered},
  };
  for (const Case& c : cases) {
    const RequestFate fate = kqt::httpRequestFate(c.sent, c.status);
    EXPECT_EQ(fate, c.fate) << c.sent << " " << c.status;
    // The expected permission follows from the fate in the table, so a new row needs no column of
    // its own for it.
    EXPECT_EQ(kqt::mayResend(fate),
              c.fate == RequestFate::NotSent || c.fate == RequestFate::DidNotAct)
        << c.status;
  }
}

}  // namespace
