// Conversions between the Redfish client's inventory items and the engine's
// device records, and the selective filter of the inventory entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "KQTRedfishInterfaces.h"

// A complete record (status 0) for one installed component.
CDeviceInfo* recordFromRedfishDevice(const IKQTDeviceInfo& device);

// The record of an inventory that could not be read from a controller whose Redfish service
// serves it (`code`: what the Redfish client's query ended with): a failure (status 1) naming
// the cause, so that the run fails with it instead of reporting a package that does not fit the
// system.
CDeviceInfo* inventoryFailureRecord(uint32_t code);

// Moves into `devices` the records of `found` that the filters name (all of
// them when both filters are empty) and deletes the others.
void selectRedfishRecords(std::vector<CDeviceInfo*>& found,
                          const std::vector<std::string>& componentIDs,
                          const std::vector<SPCIInfo>& pciIds, std::vector<CDeviceInfo*>& devices);

// The outcome of an image the controller accepted whose task the run could not
// read before it had to stop.
inline constexpr int kImageOutcomeNotRead = 74;

// The outcome of one pushed image for the engine's records: 0 staged, 2 a
// server reboot pending, 88 a power cycle pending, kImageOutcomeNotRead, 1 failed.
int imageOutcome(uint32_t redfishResult);

// The more demanding of two outcomes: an outcome not read anywhere is not read
// (the controller may have installed it: never reported as a plain failure);
// then a failure anywhere fails; then a power cycle (88) over a reboot (2) over
// nothing pending (0).
int mostDemanding(int a, int b);

// The image files among `paths`: regular files only (no folder, link, device or
// FIFO), without the signature files (".sig") that stay behind.
std::vector<std::string> imageFiles(const std::vector<std::string>& paths);
