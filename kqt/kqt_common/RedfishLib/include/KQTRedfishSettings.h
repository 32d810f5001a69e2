// Settings of the Redfish client, read from one root-owned file:
//   ca_file = PATH       trust anchors (PEM bundle) for the controller's certificate
//   ca_path = DIR        trust anchors as a hashed certificate folder
//   oauth_app_tag = HEX  the 8-byte application tag that releases the token (16 hex digits)
//   usbnic_usb_id = VVVV:PPPP  the controller's USB network device as lsusb prints it (ESXi)
// Lines starting with '#' and blank lines are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KQTRedfishSettings {

constexpr const char* SETTINGS_FILE = "/opt/vorn/redfish/redfish.conf";
// The package's own settings (the application tag), in the working folder the package's programs
// run in: they fill what the host's file leaves unset.
constexpr const char* PACKAGE_SETTINGS_FILE = "redfish.conf";

struct Settings {
  std::string caFile;
  std::string caPath;
  bool hasAppTag = false;
  std::array<uint8_t, 8> appTag{};
  std::string usbDeviceId;  // usbnic_usb_id: the USB NIC as lsusb prints it (vendor:product)
};

// The file that Load reads: SETTINGS_FILE unless an embedder named another.
void UseFile(const std::string& path);
const std::string& CurrentFile();

// Reads the settings file, then the package's for what it leaves unset. A file
// that is missing gives nothing (without either: the system's trust store, no
// application tag); one that is not a regular file owned by root and writable
// only by its owner is ignored with a log line.
Settings Load(const std::string& path = CurrentFile());

// Parses the file's text; unknown keys and malformed values are ignored.
Settings Parse(const std::string& text);

}  // namespace KQTRedfishSettings
