// The identity fields of a machine as dmidecode printed them (the ".orig.txt" beside each dump in
// tests/data/smbios); "Not Specified" stands for no string.
#pragma once

#include <fstream>
#include <string>

struct DmidecodeFields {
  std::string biosVendor, biosVersion, manufacturer, product, serial, oem1;
};

inline DmidecodeFields ParseDmidecode(const std::string& path) {
  std::ifstream in(path);
  DmidecodeFields fields;
  std::string line;
  std::string section;
  bool seen[6] = {};
  auto take = [&](int index, std::string& field, const std::string& key) {
    const std::string prefix = "\t" + key + ": ";
    if (seen[index] || line.rfind(prefix, 0) != 0) return;
    const std::string text = line.substr(prefix.size());
    field = text == "Not Specified" ? std::string() : text;
    seen[index] = true;
  };
  while (std::getline(in, line)) {
    if (line.empty())
      section.clear();
    else if (line[0] != '\t' && line.rfind("Handle", 0) != 0)
      section = line;
    if (section == "BIOS Information") {
      take(0, fields.biosVendor, "Vendor");
      take(1, fields.biosVersion, "Version");
    } else if (section == "System Information") {
      take(2, fields.manufacturer, "Manufacturer");
      take(3, fields.product, "Product Name");
      take(4, fields.serial, "Serial Number");
    } else if (section == "OEM Strings") {
      take(5, fields.oem1, "String 1");
    }
  }
  return fields;
}

// The machines whose dump and dmidecode decoding lie in tests/data/smbios.
inline const char* const kDecodedMachines[] = {
    "Asus-UX307LA",         "GigaByte-X399",        "Gigabyte-GA-MA74GMT-S2",
    "Lenovo-ThinkPad-T480", "Lenovo-ThinkPad-W510", "MSI-MS-7816",
    "SuperMicro-X9DBL",     "Synology-RS3614xsp",   "VMWare",
};
