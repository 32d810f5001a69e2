// The rules every road shares when it decides what the controller did with an update: the
// evidence rule (what a version read after the run acted proves) and the resend rule (when a
// request that can start an install may go out again).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ReadResult.h"
#include "RunOutcome.h"

namespace kqt {

// One device of the package's own component (the caller picks them by component identifier or
// device identifiers), as the first inventory of the run and a read after the run acted list it.
struct ComponentVersions {
  std::string name;                   // the device, for the cause's words
  std::optional<std::string> before;  // nullopt: the first inventory did not list the device
  std::optional<std::string> after;   // nullopt: the read after the run acted did not list it
  bool operator==(const ComponentVersions&) const = default;
};

// The one evidence rule, for an update whose controller told no outcome (its answer or task was
// lost, or the engine's record of it is gone). Applied only when every device reads the package's
// version and at least one of them read another in the first inventory: a version the run found
// installed, or a device the first inventory did not list, proves nothing. Otherwise:
// - the read failed, or lists no device, or lost one: NotRead, or HandedOverNotRead once the run
//   handed the update over, with the cause;
// - a version that changed to another than the package's: NotApplied (the controller acted and
//   installed something else);
// - handed over and nothing changed: HandedOverNotRead;
// - not handed over: NotApplied when a version is not the package's (nothing reached the
//   controller that could change it), else NotRead (the package's version was there before).
// Versions are compared as the controller and the package write them, byte for byte: a version
// written differently is no evidence.
RunOutcome outcomeFromVersions(const Read<std::vector<ComponentVersions>>& read,
                               const std::string& packageVersion, bool handedOver);

// What became of a request that can start an install (a push, an install or stage request, a
// rollback), as far as the host can tell.
enum class RequestFate {
  NotSent,    // nothing of the request left the host (refused at connect, the send failed)
  DidNotAct,  // the controller answered that it did not act on it (503, 429, busy)
  Unknown,    // it left the host and no answer tells what the controller did (500, 502, 504, an
              // answer lost or cut after the request left)
  Answered,   // the controller answered what it did (accepted, or refused it for a cause)
};

// The one resend rule: such a request goes out again only when nothing of it left the host or the
// controller said it did not act. An unknown fate is settled from the controller's tasks and
// inventory, never by sending the request again.
bool mayResend(RequestFate fate);

// The fate of an HTTP request: `requestSent` whether any of it left the host, `httpStatus` the
// answer's status (-1 when no answer was read).
RequestFate httpRequestFate(bool requestSent, long httpStatus);

}  // namespace kqt
