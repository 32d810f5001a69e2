// The engine's hand-over grace against the front end's grace of a child it asked to end: the two
// live in different programs, so only a test sees both.
#include <chrono>

#include <gtest/gtest.h>

#include "StopRequest.h"
#include "kq_action_invoker/exec_command.h"

namespace {

// What the engine still does after the last status read of a followed hand-over: it ends the
// storage session, deletes the drop box, switches the USB NIC off, unmounts and removes its udev
// rules, each step bounded on its own.
constexpr std::chrono::seconds kCleanUpAfterTheLastRead{30};

}  // namespace

// A stop held back for a hand-over still leaves the engine its clean-up before the front end
// kills it: otherwise the kill lands mid clean-up and the session, drop box or NIC stay taken.
TEST(HandOverGrace, EndsWithTimeForTheCleanUpBeforeTheFrontEndKillsTheEngine) {
  const std::chrono::seconds frontEndGrace{tarnwick::kTerminationGraceSeconds};
  EXPECT_GT(kq_stop::kHandOverGrace.count(), 0);
  EXPECT_LE((kq_stop::kHandOverGrace + kCleanUpAfterTheLastRead).count(), frontEndGrace.count())
      << "hand-over grace " << kq_stop::kHandOverGrace.count() << " s, front end's grace "
      << frontEndGrace.count() << " s";
}
