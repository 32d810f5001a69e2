// Reading smbios_inv.xml, the host's SMBIOS identity that the native bridge writes.
#pragma once

#include <string>

namespace tarnwick {

struct SMBIOSInformation {
  std::string bios_version;  // BiosVersion
  std::string system_id;     // SystemId
  std::string service_tag;   // ServiceTag
  std::string product_name;  // ProductName
  std::string oem_name;      // OEMName
  std::string vendor_name;   // VendorName
  bool operator==(const SMBIOSInformation&) const = default;
};

struct SmbiosReadResult {
  int error = 0;  // errno of opening the file; 0 when it was read
  SMBIOSInformation info;
  bool ok() const { return error == 0; }
};

// Reads the attributes of the root SMBIOSInventory element. Only a failure to open the file is
// returned; a malformed document gives the fields read before the error ("Error: " in the debug
// log), a document with another root an empty record.
SmbiosReadResult read_smbios_inventory_xml(const std::string& path);

}  // namespace tarnwick
