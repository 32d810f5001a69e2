// Waits of the Redfish client. Every pause between requests and every
// transfer ends early when the work must stop: a stop request or the run's
// deadline (StopRequest.h), or the end of the work budget that the caller set
// for its Redfish work. A loop that sees it ends with its time-out failure and
// takes its normal failure path, so whatever it switched on is taken down.
#pragma once

#include <chrono>

namespace KQTRedfishWait {

// Pauses the calling thread; false (without waiting on) when the work must
// stop before or during the pause.
bool Pause(int seconds);

// A stop request, the run's deadline, or the end of the work budget.
bool MustStop();

// Time left to the nearest of the run's deadline and the budget's end;
// std::chrono::milliseconds::max() when neither is set.
std::chrono::milliseconds Remaining();

// The share of `runRemaining` that a plug-in's Redfish work may use: all but a
// reserve (a tenth, at most two minutes) for taking everything down again and
// for the engine's next context. Without a run deadline, no bound.
std::chrono::milliseconds WorkBudgetWithin(std::chrono::milliseconds runRemaining);

// Sets the end of the caller's Redfish work `within` from now for the life of
// the object (an earlier end already set stays); the previous end comes back
// when it goes.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds within);
  ~Budget();
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

 private:
  long long m_previousEndMs;
};

}  // namespace KQTRedfishWait
