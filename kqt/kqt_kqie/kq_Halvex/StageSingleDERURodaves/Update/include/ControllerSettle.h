// The outcome of an update the controller took but whose status could no
// longer be read (the controller reset after the take and ended the session):
// the installed versions it reports through the KVL query once it answers
// again settle it.
#ifndef KQ_SEVRIK_CONTROLLERSETTLE_H
#define KQ_SEVRIK_CONTROLLERSETTLE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

// One component the update was for, with the version the engine's inventory
// read before the update.
struct SettleSubject {
  std::string componentId;
  std::string versionBefore;
};

enum class SettledVersion {
  // Every component now reports the package's version, which none had before.
  Applied,
  // The controller answered, but its records are no evidence of the update:
  // a version that has not changed (yet), or one that was the package's
  // before the run.
  NoEvidence,
  // No answer, or no record of a component.
  Unread,
};

// Judges the KVL answer (an RXVInventory text) for the subjects.
SettledVersion judgeInstalledVersions(const std::string& kvlAnswer,
                                      const std::vector<SettleSubject>& subjects,
                                      const std::string& packageVersion);

// How often the controller is asked, and the pause between: a controller that
// resets takes minutes to answer again; a stop request or the run's deadline
// ends the wait first.
inline constexpr int kSettleAttempts = 30;
inline constexpr int kSettlePauseSeconds = 10;

// Asks `queryKvl` (the KVL answer, none while the controller does not answer)
// until it gives an answer that judges Applied or NoEvidence, at most
// kSettleAttempts times with the host's pause between; Unread when no answer
// came or the run was told to stop.
SettledVersion settleInstalledVersions(const std::vector<SettleSubject>& subjects,
                                       const std::string& packageVersion,
                                       const std::function<std::optional<std::string>()>& queryKvl);

// The KVL answer through a storage client of its own (a fresh session, ended
// with the client); none when the session or the query failed.
std::optional<std::string> queryInstalledRecords();

#endif
