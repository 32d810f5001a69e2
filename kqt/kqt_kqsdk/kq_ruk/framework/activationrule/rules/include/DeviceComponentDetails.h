// One device as the activation rules see it: read from validation.xml, or a rule's own
// description of the device it is about.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct PCIIdRecord {
  std::string vendorID;
  std::string subVendorID;
  std::string deviceID;
  std::string subDeviceID;
  std::string enumValue;
};

struct DeviceComponentDetails {
  std::string componentID;
  std::string componentType;
  std::string installedVersion;
  std::string packagedVersion;
  std::vector<PCIIdRecord> pciIds;
  bool isPCI = false;

  // "PCI Device Details: ..." or "Non-PCI Device Details: ...".
  std::string Describe() const;
};

using DeviceList = std::vector<std::unique_ptr<DeviceComponentDetails>>;

// Owned copies of every record of a list, in order.
DeviceList CopyDevices(const DeviceList& devices);
