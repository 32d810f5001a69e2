// libkestrin's records after the pushes: what the engine reads of the update's outcome.
#pragma once

#include <vector>

#include "CDeviceInfo.h"

// Writes the most demanding outcome of the pushed images (0 staged, 2 a server reboot pending,
// 88 a power cycle pending, 1 failed, kImageOutcomeNotRead handed over but not read) into the
// engine's records. The records of the `supported` devices carry it, with 2 also the reboot mark
// and an outcome not read as a failure whose message says so, and only they stay in `devices`;
// a failure leaves every record failed instead, so the engine tries its next context.
void recordUpdateOutcome(std::vector<CDeviceInfo*>& devices, const std::vector<SPCIInfo>& supported,
                         int updateStatus);
