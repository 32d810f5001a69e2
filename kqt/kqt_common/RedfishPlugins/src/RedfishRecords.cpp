#include "RedfishRecords.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "CStringUtils.h"
#include "KQTRedfishTypes.h"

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

// What a code of the Redfish client says of the cause.
std::string causeOf(uint32_t code) {
  const uint32_t detail = code & 0x0FFF;
  if ((code & 0xF000) == KQT_REDFISH_HTTP_STATUS_BASE && detail >= 100 && detail <= 599)
    return "the controller answered HTTP status " + std::to_string(detail);
  if ((code & 0xF000) == KQT_REDFISH_CURL_ERROR_BASE)
    return "the transfer failed (HTTP library error " + std::to_string(detail) + ")";
  if (code == KQT_REDFISH_NO_SERVICE_PATH) return "the update service named no firmware inventory";
  if (code == KQT_REDFISH_BAD_JSON) return "the controller's answer was malformed";
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(code));
  return std::string("error ") + hex;
}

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
  for (const std::string& id : componentIDs)
    if (!id.empty() && record.getComponentID() == id) return true;
  if (record.getDeviceType() != CDeviceInfo::PCI_DEVICE) return false;
  for (const SPCIInfo& wanted : pciIds)
    if (samePciIdentity(record.getPCIInfo(), wanted)) return true;
  return false;
}

}  // namespace

CDeviceInfo* inventoryFailureRecord(uint32_t code) {
  auto* record = new CDeviceInfo();
  record->setStatus(1);
  record->setErrorMsg(
      "The installed versions could not be read from the controller's Redfish "
      "service: " +
      causeOf(code));
  return record;
}

void selectRedfishRecords(std::vector<CDeviceInfo*>& found,
                          const std::vector<std::string>& componentIDs,
                          const std::vector<SPCIInfo>& pciIds, std::vector<CDeviceInfo*>& devices) {
  for (CDeviceInfo*& record : found) {
    if (record != nullptr && selected(*record, componentIDs, pciIds))
      devices.push_back(record);
    else
      delete record;
    record = nullptr;
  }
  found.clear();
}

int imageOutcome(uint32_t redfishResult) {
  if (redfishResult == 0 || redfishResult == 2 || redfishResult == 88)
    return static_cast<int>(redfishResult);
  if (redfishResult == KQT_REDFISH_OUTCOME_NOT_READ) return kImageOutcomeNotRead;
  return 1;
}

int mostDemanding(int a, int b) {
  const auto rank = [](int outcome) {
    switch (outcome) {
      case 0:
        return 0;
      case 2:
        return 1;
      case 88:
        return 2;
      case kImageOutcomeNotRead:
        return 4;
      default:
        return 3;  // failed
    }
  };
  return rank(a) >= rank(b) ? a : b;
}

std::vector<std::string> imageFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> images;
  for (const std::string& path : paths) {
    struct stat st {};
    const bool signature = path.size() > 4 && path.compare(path.size() - 4, 4, ".sig") == 0;
    if (!signature && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) images.push_back(path);
  }
  return images;
}
