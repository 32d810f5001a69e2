#include "DeviceFilter.h"

#include <string>

#include "CLogger.h"
#include "CStringUtils.h"

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

// The record's identifier as the package writes it: padded on the left with
// zeros to four characters (a longer one is kept whole) and lower-cased.
std::string recordPciId(const std::string& id) {
  const std::string padded = id.size() < 4 ? std::string(4 - id.size(), '0') + id : id;
  return CStringUtils::toLowerCase(padded);
}

bool samePciIdentity(const SPCIInfo& record, const SPCIInfo& package) {
  return recordPciId(record.deviceID) == CStringUtils::toLowerCase(package.deviceID) &&
         recordPciId(record.subDeviceID) == CStringUtils::toLowerCase(package.subDeviceID) &&
         recordPciId(record.vendorID) == CStringUtils::toLowerCase(package.vendorID) &&
         recordPciId(record.subVendorID) == CStringUtils::toLowerCase(package.subVendorID);
}

}  // namespace

namespace {

bool staged(eExecutionStatus status) {
  return status == EXEC_STATUS_STAGED || status == EXEC_STATUS_STAGED_REBOOT_REQUIRED;
}

}  // namespace

int recordStatusFor(eExecutionStatus status) { return staged(status) ? 0 : 1; }

int recordUpdateStatusFor(eExecutionStatus status) {
  if (status == EXEC_STATUS_STAGED_REBOOT_REQUIRED) return 2;
  return staged(status) ? 0 : 1;
}

const char* recordMessageFor(eExecutionStatus status) {
  if (status == EXEC_STATUS_OUTCOME_NOT_READ) return kOutcomeNotReadMessage;
  return staged(status) ? "Operation Successful - Update Request Staged" : "The Operation failed";
}

int recordMessageIdFor(eExecutionStatus status) {
  return status == EXEC_STATUS_OUTCOME_NOT_READ ? kOutcomeNotReadMessageId : 0;
}

int findSupportedDevice(const CDeviceInfo& device, const std::vector<SPCIInfo>& supported) {
  const std::string id = device.getComponentID();
  const SPCIInfo pci = device.getPCIInfo();
  for (size_t i = 0; i < supported.size(); ++i) {
    if (id.empty()) {
      if (samePciIdentity(pci, supported[i])) return static_cast<int>(i);
      continue;
    }
    logLine(__LINE__, "ComponentID!=. ComponentID from Package.xml" + supported[i].componentID);
    logLine(__LINE__, "Inventory component id" + id);
    if (id == supported[i].componentID) return static_cast<int>(i);
  }
  return -1;
}

void filterSupportedDevices(const std::vector<CDeviceInfo*>& devices,
                            const std::vector<SPCIInfo>& supported, eExecutionStatus status,
                            std::vector<CDeviceInfo*>& selection) {
  const int recordStatus = recordStatusFor(status);
  const int updateStatus = recordUpdateStatusFor(status);
  for (CDeviceInfo* device : devices) {
    if (device == nullptr || findSupportedDevice(*device, supported) < 0) continue;
    const bool byComponent = !device->getComponentID().empty();
    logLine(__LINE__, byComponent
                          ? "package.xml Component id found in inventory" + device->getComponentID()
                          : std::string("PCIInfo matches"));
    device->setUpdateStatus(updateStatus);
    // Every selected record carries the outcome, also one matched by its PCI
    // identity: a context tried before may have marked it failed, and a
    // failure left there would report a good update as failed.
    device->setStatus(recordStatus);
    device->setErrorMsg(recordMessageFor(status));
    device->setMessageID(recordMessageIdFor(status));
    // The execution document's reboot mark: without it the front end would
    // report a plain success and the new image would wait for a restart.
    if (status == EXEC_STATUS_STAGED_REBOOT_REQUIRED) device->setRebootRequired(true);
    selection.push_back(device);
  }
}
