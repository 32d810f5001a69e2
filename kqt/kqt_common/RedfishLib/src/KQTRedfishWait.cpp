/*
 * Bounds waits by two limits at once: the run's own remaining time from kq_stop and an optional
 * budget kept as one process-wide end time. Budget objects narrow that end while they live and put
 * the former one back when destroyed, so they must nest like scopes. Pause sleeps within whichever
 * limit is nearer and tells the caller whether to go on.
 */
#include "KQTRedfishWait.h"

#include <time.h>

#include <algorithm>

#include "HostProcess.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "StopRequest.h"

namespace KQTRedfishWait {
namespace {

using std::chrono::milliseconds;

constexpr long long kNoEnd = -1;
constexpr milliseconds kMostReserve = std::chrono::minutes(2);

// The budget's end on CLOCK_MONOTONIC in milliseconds; kNoEnd without one.
long long g_budgetEndMs = kNoEnd;

long long monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

milliseconds budgetRemaining() {
  if (g_budgetEndMs == kNoEnd) return milliseconds::max();
  return milliseconds(std::max(0LL, g_budgetEndMs - monotonicMs()));
}

}  // namespace

milliseconds Remaining() { return std::min(kq_stop::Remaining(), budgetRemaining()); }

bool MustStop() { return kq_stop::Requested() || budgetRemaining().count() == 0; }

bool Pause(int seconds) {
  const milliseconds wanted(static_cast<long long>(std::max(seconds, 0)) * 1000);
  if (MustStop()) {
    LOG("Wait of %d s not taken: the run is stopping or out of time", seconds);
    return false;
  }
  // Never past the end of the work's time.
  if (!HostProcess::Sleeper().Sleep(std::min(wanted, Remaining())) || MustStop()) {
    LOG("Wait of %d s cut short: the run is stopping or out of time", seconds);
    return false;
  }
  return true;
}

milliseconds WorkBudgetWithin(milliseconds runRemaining) {
  if (runRemaining == milliseconds::max()) return runRemaining;
  // A tenth of the run is held back, at most two minutes: 10 minutes leave 9, 60 minutes leave 58.
  return runRemaining - std::min(kMostReserve, runRemaining / 10);
}

Budget::Budget(milliseconds within) : m_previousEndMs(g_budgetEndMs) {
  if (within == milliseconds::max()) return;
  const long long end = monotonicMs() + within.count();
  // A nested budget can only shorten the time: an end later than the one in force is ignored.
  if (g_budgetEndMs == kNoEnd || end < g_budgetEndMs) g_budgetEndMs = end;
}

Budget::~Budget() { g_budgetEndMs = m_previousEndMs; }

}  // namespace KQTRedfishWait
