/*
 * Turns Redfish inventory devices into the engine's records, narrows those records to a requested
 * selection, and supplies the update side with its image list and its ranking of outcomes. Records
 * are handed around as raw pointers, so each function here either gives ownership to its caller or
 * deletes what it drops.
 */
#include "RedfishRecords.h"

#include <sys/stat.h>

#include <memory>

#include "CStringUtils.h"

// The caller owns the result; until release() the unique_ptr frees the record if a getter or
// setter throws.
CDeviceInfo* recordFromRedfishDevice(const IKQTDeviceInfo& device) {
  std::unique_ptr<CDeviceInfo> record(new CDeviceInfo());
  if (device.GetDeviceType() == IKQTDeviceInfo::DEVICE_PCI) {
    const IKQTDeviceInfo::PCIDeviceInfo ids = device.GetPCIDeviceInfo();
    SPCIInfo pci;
    pci.componentID = device.GetComponentId();
    pci.deviceID = ids.deviceId;
    pci.subDeviceID = ids.subDeviceId;
    pci.vendorID = ids.vendorId;
    pci.subVendorID = ids.subVendorId;
    record->setPCIInfo(pci);
    record->setDeviceType(CDeviceInfo::PCI_DEVICE);
  } else {
    record->setComponentID(device.GetComponentId());
    record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  }
  record->setDeviceName(device.GetDeviceName());
  record->setDisplay(device.GetDisplayName());
  record->setComponentType(device.GetComponentType());
  record->setVersion(device.GetSoftwareVersion());
  record->setStatus(0);
  return record.release();
}

namespace {

// All four ids must match, ignoring case, so "10DE" equals "10de"; componentID is not compared.
bool samePciIdentity(const SPCIInfo& a, const SPCIInfo& b) {
  const auto same = [](const std::string& x, const std::string& y) {
    return CStringUtils::toLowerCase(x) == CStringUtils::toLowerCase(y);
  };
  return same(a.deviceID, b.deviceID) && same(a.subDeviceID, b.subDeviceID) &&
         same(a.vendorID, b.vendorID) && same(a.subVendorID, b.subVendorID);
}

bool selected(const CDeviceInfo& record, const std::vector<std::string>& componentIDs,
              const std::vector<SPCIInfo>& pciIds) {
  if (componentIDs.empty() && pciIds.empty()) return true;
  // Component ids match exactly. A blank id is skipped, or it would select records that have no
  // id.
  for (const std::string& id : componentIDs)
    if (!id.empty() && record.getComponentID() == id) return true;
  if (record.getDeviceType() != CDeviceInfo::PCI_DEVICE) return false;
  for (const SPCIInfo& wanted : pciIds)
    if (samePciIdentity(record.getPCIInfo(), wanted)) return true;
  return false;
}

}  // namespace

CDeviceInfo* inventoryFailureRecord(const std::string& cause) {
  auto* record = new CDeviceInfo();
  record->setStatus(1);
  record->setErrorMsg(
      "The installed versions could not be read from the controller's Redfish "
      "service: " +
      cause);
  return record;
}

// Takes over the records in found: a match moves to devices, the rest are deleted.
void selectRedfishRecords(std::vector<CDeviceInfo*>& found,
                          const std::vector<std::string>& componentIDs,
                          const std::vector<SPCIInfo>& pciIds, std::vector<CDeviceInfo*>& devices) {
  for (CDeviceInfo*& record : found) {
    if (record != nullptr && selected(*record, componentIDs, pciIds))
      devices.push_back(record);
    else
      delete record;
    // Cleared at once, so a caller that deletes what is left in found after an exception does not
    // free this record twice.
    record = nullptr;
  }
  found.clear();
}

// A tie keeps a, so the earlier image's text survives. Example: reboot pending (1) against not
// applied (3) gives not applied.
kqt::RunOutcome mostDemanding(const kqt::RunOutcome& a, const kqt::RunOutcome& b) {
  const auto rank = [](kqt::Outcome outcome) {
    switch (outcome) {
      case kqt::Outcome::Applied:
        return 0;
      case kqt::Outcome::AppliedRebootPending:
        return 1;
      case kqt::Outcome::AppliedPowerCyclePending:
        return 2;
      case kqt::Outcome::NotRead:
        return 4;
      case kqt::Outcome::HandedOverNotRead:
        return 5;
      default:
        return 3;  // not applied
    }
  };
  return rank(a.kind) >= rank(b.kind) ? a : b;
}

std::vector<std::string> imageFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    struct stat st {};
    // A path of just ".sig" does not count as a signature, as the length must exceed 4.
    const bool signature = path.size() > 4 && path.compare(path.size() - 4, 4, ".sig") == 0;
    // lstat does not follow links, so a symbolic link to an image is left out, as is a path that
    // cannot be read.
    if (!signature && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) images.push_back(path);
  }
  return images;
}
