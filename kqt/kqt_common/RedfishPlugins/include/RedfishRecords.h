// Conversions between the Redfish client's inventory items and the engine's
// device records, and the selective filter of the inventory entry.
#pragma once

#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "KQTRedfishInterfaces.h"

// A complete record (status 0) for one installed component.
CDeviceInfo* recordFromRedfishDevice(const IKQTDeviceInfo& device);

// Moves into `devices` the records of `found` that the filters name (all of
// them when both filters are empty) and deletes the others.
void selectRedfishRecords(std::vector<CDeviceInfo*>& found,
                          const std::vector<std::string>& componentIDs,
                          const std::vector<SPCIInfo>& pciIds, std::vector<CDeviceInfo*>& devices);
