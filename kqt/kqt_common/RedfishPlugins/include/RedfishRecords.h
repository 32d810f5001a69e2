// Conversions between the Redfish client's inventory items and the engine's
// device records, and the selective filter of the inventory entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "KQTRedfishInterfaces.h"
#include "RunOutcome.h"

// A complete record (status 0) for one installed component.
CDeviceInfo* recordFromRedfishDevice(const IKQTDeviceInfo& device);

// The record of an inventory that could not be read from a controller this context serves
// (`cause`: what could not be read, and why): a failure (status 1) naming the cause, so that the
// run fails with it instead of reporting a package that does not fit the system.
CDeviceInfo* inventoryFailureRecord(const std::string& cause);

// Moves into `devices` the records of `found` that the filters name (all of
// them when both filters are empty) and deletes the others.
void selectRedfishRecords(std::vector<CDeviceInfo*>& found,
                          const std::vector<std::string>& componentIDs,
                          const std::vector<SPCIInfo>& pciIds, std::vector<CDeviceInfo*>& devices);

// The more demanding of two images' outcomes: handed over and not read anywhere stays so (the
// controller may have installed it: never a plain failure, nor lost to a later success); then an
// outcome that could not be read, then one not applied; then a power cycle pending over a reboot
// pending over applied.
kqt::RunOutcome mostDemanding(const kqt::RunOutcome& a, const kqt::RunOutcome& b);

// The image files among `paths`: regular files only (no folder, link, device or
// FIFO), without the signature files (".sig") that stay behind.
std::vector<std::string> imageFiles(const std::vector<std::string>& paths);
