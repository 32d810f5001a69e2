// The two documents the native bridge's activation rules read, for the fuzz targets that vary one
// of them and keep the other fixed: a package description whose rules use every element kind,
// and a validation document whose devices those rules compare.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scratch.h"
#include "kq_bridge/native_bridge.h"

namespace kqt_fuzz {

inline const char kRulesPackageText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SoftwareComponent>\r\n"
    "<ActivationRules>"
    "<Rule index=\"2\" name=\"pci\"><Message text=\"PCI device\"/>"
    "<AND><ComponentRule version=\"1.0\"><ComponentType value=\"FRMW\"/><Device>"
    "<PCIInfo vendorID=\"8086\" subVendorID=\"1028\" deviceID=\"10fb\" subDeviceID=\"1f72\"/>"
    "</Device></ComponentRule><BMCResetRequiredRule/></AND></Rule>"
    "<Rule index=\"1\" name=\"versions\"><Message text=\"Versions\"/>"
    "<OR><NOT><VersionRule version=\"25.04.01\"/></NOT>"
    "<ComparisonRule attributeName=\"vendorVersion\" format=\"X.Y.Z\" operator=\"GreaterThan\" "
    "formatPartForComparison=\"Y\"/><RebootRequiredRule/></OR></Rule>"
    "<Rule index=\"3\"><ContainerPowerCycleRequiredRule/><ComponentRule version=\"2.0\">"
    "<ComponentType value=\"APAC\"/><Device componentID=\"25227\"/></ComponentRule></Rule>"
    "</ActivationRules>\r\n</SoftwareComponent>\r\n";

inline const char kValidationText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVValidation>"
    "<Device componentID=\"25227\" display=\"Pre-boot Diagnostics\u2122\">"
    "<Application componentType=\"APAC\" version=\"25.07.01\" display=\"Diagnostics\">"
    "<Package version=\"25.08.01\"/></Application></Device>"
    "<Device vendorID=\"8086\" subVendorID=\"1028\" deviceID=\"10FB\" subDeviceID=\"1F72\" "
    "enum=\"\">"
    "<Application componentType=\"FRMW\" version=\"1.0\"><Package version=\"1.1\"/></Application>"
    "</Device></RXVValidation>\n";

// UTF-16 little-endian with its byte-order mark, as the package carries package.xml.
inline std::string Utf16Le(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Writes both documents into the scratch folder and runs the bridge's evaluation there, as the
// front end calls it in its working folder; the fuzzer's own folder is current again afterwards
// (its corpus and crash files are named relative to it).
inline void EvaluateRules(const std::string& package, const std::string& validation) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(package.data());
  const auto* v = reinterpret_cast<const std::uint8_t*>(validation.data());
  ScratchFolder::instance().write("package.xml", p, package.size());
  ScratchFolder::instance().write("validation.xml", v, validation.size());
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || ::chdir(ScratchFolder::instance().path().c_str()) != 0) ::abort();
  get_activation_rule_details();
  get_activation_rule_message();
  free_activation_rule_message();
  if (::fchdir(home) != 0) ::abort();
  ::close(home);
}

}  // namespace kqt_fuzz
