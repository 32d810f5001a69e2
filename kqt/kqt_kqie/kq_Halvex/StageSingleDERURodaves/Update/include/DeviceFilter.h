// The update plug-in's device filter: which of the engine's records the
// package supports, and the staging outcome written into each of them.
#ifndef KQ_SEVRIK_DEVICEFILTER_H
#define KQ_SEVRIK_DEVICEFILTER_H

#include <vector>

#include "CDeviceInfo.h"

// Outcome of one staging attempt. A failure reads as 1 in the records:
// update status 2 would read as "reboot required" to the engine.
enum eExecutionStatus : int {
  EXEC_STATUS_STAGED = 0,
  EXEC_STATUS_PAYLOAD_EMPTY = 1,
  EXEC_STATUS_STAGING_FAILED = 2,
  // Staged; the controller says the image is active only after a restart.
  EXEC_STATUS_STAGED_REBOOT_REQUIRED = 3,
  // The controller took the stage request (or may have), and the run had to
  // stop before its status told the outcome: a failure that is not "not
  // applied", since the controller may have installed the image.
  EXEC_STATUS_OUTCOME_NOT_READ = 4,
};

// The record message of EXEC_STATUS_OUTCOME_NOT_READ, for the logs.
inline constexpr char kOutcomeNotReadMessage[] =
    "The update was handed to the controller and its outcome was not read";
// The record's message id for EXEC_STATUS_OUTCOME_NOT_READ: the execution document carries it as
// `<Message id="74">`, and the front end tells this outcome by the id, never by the text. The
// same number as the storage client's and the Redfish plug-ins' code for it.
inline constexpr int kOutcomeNotReadMessageId = 74;

// Status written into a selected record: 0 when staged, 1 for every failure.
int recordStatusFor(eExecutionStatus status);
// Update status written into a selected record: 0 staged, 2 staged with a
// reboot required, 1 for every failure.
int recordUpdateStatusFor(eExecutionStatus status);
// "Operation Successful - Update Request Staged", kOutcomeNotReadMessage or "The Operation
// failed".
const char* recordMessageFor(eExecutionStatus status);
// The record's message id: kOutcomeNotReadMessageId for an outcome not read, else 0.
int recordMessageIdFor(eExecutionStatus status);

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
