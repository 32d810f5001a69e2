/*
 * Maps outcomes to message ids and wordings through one table and back from id to outcome.
 * RunOutcome::text builds on the same wordings, so an id and its sentence cannot drift apart.
 */
#include "RunOutcome.h"

#include <array>

namespace kqt {
namespace {

// The words pointer refers to string literals, so outcomeWords can return it without ownership
// passing to the caller.
struct OutcomeEntry {
  Outcome outcome;
  int messageId;
  const char* words;
};

// The one table of ids and wordings. 74 is the id engines have always written for an update
// handed over and not read; the others follow it.
constexpr std::array<OutcomeEntry, 7> kOutcomes{{
    {Outcome::Applied, 70, "The update was applied"},
    {Outcome::AppliedRebootPending, 71,
     "The update was applied and takes effect once the system has restarted"},
    {Outcome::AppliedPowerCyclePending, 72,
     "The update was applied and takes effect after a power cycle"},
    {Outcome::NotApplied, 73, "The update was not applied"},
    {Outcome::HandedOverNotRead, 74,
     "The update was handed to the controller and its outcome was not read"},
    {Outcome::NotRead, 75, "The outcome could not be read from the controller"},
    {Outcome::NotForThisSystem, 76, "The package is not for this system"},
}};

const OutcomeEntry& entryOf(Outcome outcome) {
  for (const OutcomeEntry& entry : kOutcomes) {
    if (entry.outcome == outcome) return entry;
  }
  // The fallback for an outcome without an entry uses the enum value as a table index, so NotRead
  // must keep the value 5, its position in kOutcomes.
  return kOutcomes[static_cast<std::size_t>(Outcome::NotRead)];
}

}  // namespace

int outcomeMessageId(Outcome outcome) { return entryOf(outcome).messageId; }

std::optional<Outcome> outcomeOfMessageId(int id) {
  for (const OutcomeEntry& entry : kOutcomes) {
    if (entry.messageId == id) return entry.outcome;
  }
  // An unlisted id, such as 77, gives no outcome instead of the NotRead fallback.
  return std::nullopt;
}

const char* outcomeWords(Outcome outcome) { return entryOf(outcome).words; }

bool outcomeApplied(Outcome outcome) {
  return outcome == Outcome::Applied || outcome == Outcome::AppliedRebootPending ||
         outcome == Outcome::AppliedPowerCyclePending;
}

std::string RunOutcome::text() const {
  std::string words = outcomeWords(kind);
  return cause.empty() ? words : words + ": " + cause;
}

}  // namespace kqt
