// The outcomes an update run can end with, each with one message id and one wording. Every road
// (the IPMI staging, the Redfish pushes of the main controller and of the open-firmware flavour,
// the rollbacks), the engine's records and the front end's result and exit code tell an outcome
// by these, and by nothing else.
#pragma once

#include <optional>
#include <string>

namespace kqt {

enum class Outcome : int {
  // The controller told success, or the evidence rule found the package's version newly installed.
  Applied,
  // Applied; it takes effect once the host has rebooted.
  AppliedRebootPending,
  // Applied; it takes effect after a power cycle (the controller's virtual AC or the container's).
  AppliedPowerCyclePending,
  // The controller told that it did not apply the update (a failed task, job or stage status), or
  // the run never handed it anything that could have started an install.
  NotApplied,
  // The controller took (or may have taken) the update, and what it did was not read.
  HandedOverNotRead,
  // An answer the decision needs could not be read from the controller; the cause says which.
  NotRead,
  // A fact read from the controller or the host says the package is not for this system.
  NotForThisSystem,
};

// The message id of an engine record that tells the outcome (`<Message id="N">` in the execution
// document). The front end tells the outcome by the id, never by the record's text.
int outcomeMessageId(Outcome outcome);
// The outcome a record's message id names; nullopt for an id that names none.
std::optional<Outcome> outcomeOfMessageId(int id);
// The one wording of the outcome, for records, logs and the console.
const char* outcomeWords(Outcome outcome);
// Whether the controller applied the update (with or without a pending reboot or power cycle).
bool outcomeApplied(Outcome outcome);

// An outcome with its cause: what the controller told, or why its answer could not be read.
struct RunOutcome {
  Outcome kind = Outcome::NotRead;
  std::string cause;

  // The wording, then ": " and the cause when there is one.
  std::string text() const;
  bool operator==(const RunOutcome&) const = default;
};

}  // namespace kqt
