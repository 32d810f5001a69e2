// The update plug-in's device filter: which of the engine's records the
// package supports, and the staging outcome written into each of them.
#ifndef KQ_SEVRIK_DEVICEFILTER_H
#define KQ_SEVRIK_DEVICEFILTER_H

#include <vector>

#include "CDeviceInfo.h"

// Outcome of one staging attempt. The records only ever see success (0) or
// failure (1): update status 2 would read as "reboot required" to the engine.
enum eExecutionStatus : int {
  EXEC_STATUS_STAGED = 0,
  EXEC_STATUS_PAYLOAD_EMPTY = 1,
  EXEC_STATUS_STAGING_FAILED = 2,
};

// Status and update status written into a selected record for a staging
// outcome: 0 when staged, 1 for every failure.
int recordStatusFor(eExecutionStatus status);
// "Operation Successful - Update Request Staged" or "The Operation failed".
const char* recordMessageFor(eExecutionStatus status);

// The supported device of `supported` that `device` matches, or -1. A device
// with a component identifier is matched by it (byte-equal); one without by
// its device, sub-device, vendor and sub-vendor identifiers (the record's
// padded with zeros to four characters, as the package reader pads its own),
// compared without regard to case.
int findSupportedDevice(const CDeviceInfo& device, const std::vector<SPCIInfo>& supported);

// Appends to `selection`, in input order, each device that matches a
// supported entry and writes the staging outcome into it.
void filterSupportedDevices(const std::vector<CDeviceInfo*>& devices,
                            const std::vector<SPCIInfo>& supported, eExecutionStatus status,
                            std::vector<CDeviceInfo*>& selection);

#endif
