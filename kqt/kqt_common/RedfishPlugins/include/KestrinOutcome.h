// libkestrin's records after the pushes: what the engine reads of the update's outcome.
#pragma once

#include <vector>

#include "CDeviceInfo.h"
#include "RunOutcome.h"

// Writes the outcome of the pushed images into the engine's records: the records of the
// `supported` devices carry its message id and words (kqt::outcomeMessageId, RunOutcome::text),
// applied ones their update status (0, 2 with the reboot mark, 88), the others the failure
// status. Applied or handed over and not read, only those records stay in `devices`; not applied
// (or not read before anything was handed over), every record is failed, so the engine tries its
// next context.
void recordUpdateOutcome(std::vector<CDeviceInfo*>& devices, const std::vector<SPCIInfo>& supported,
                         const kqt::RunOutcome& outcome);
