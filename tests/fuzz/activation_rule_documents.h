// The two documents the native bridge's activation rules read, for the fuzz targets that vary one
// of them and keep the other fixed: a package description whose rules use every element kind,
// and a validation document whose devices those rules compare.
//
// Each evaluation is checked beyond "no crash": a deciding rule has one kind, so at most one flag
// is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// Rules that the two-device seed of validation.xml passes through one by one: each of the first
// three compares the devices and then fails, so every device is compared with a PCI rule, a
// component rule, both version rules and a comparison before the last rule decides; the other
// seeds let each of the first three decide. Each rule's message names its kind.
inline const char kComparingPackageText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SoftwareComponent>\r\n"
    "<ActivationRules>"
    "<Rule index=\"1\" name=\"pci\"><Message text=\"reset\"/>"
    "<AND><ComponentRule version=\"1.0\"><ComponentType value=\"FRMW\"/><Device>"
    "<PCIInfo vendorID=\"8086\" subVendorID=\"1028\" deviceID=\"10fb\" subDeviceID=\"1f72\"/>"
    "</Device></ComponentRule><VersionRule version=\"0.0.0\"/><BMCResetRequiredRule/></AND>"
    "</Rule>"
    "<Rule index=\"2\" name=\"component\"><Message text=\"power cycle\"/>"
    "<AND><ComponentRule version=\"25.07.01\"><ComponentType value=\"APAC\"/>"
    "<Device componentID=\"25227\"/></ComponentRule><NOT><VersionRule version=\"1.0\"/></NOT>"
    "<ContainerPowerCycleRequiredRule/></AND></Rule>"
    "<Rule index=\"3\" name=\"older\"><Message text=\"reboot\"/>"
    "<AND><ComparisonRule attributeName=\"vendorVersion\" format=\"X.Y.Z\" operator=\"LessThan\" "
    "formatPartForComparison=\"Y\"/><RebootRequiredRule/></AND></Rule>"
    "<Rule index=\"4\" name=\"last\"><Message text=\"none\"/>"
    "<ComparisonRule attributeName=\"vendorVersion\" format=\"X.Y.Z\" "
    "operator=\"GreaterThanOrEqualTo\" formatPartForComparison=\"Z\"/></Rule>"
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

// What an evaluation gave: its flags and the message kept (empty when none).
struct RuleOutcome {
  int flags = 0;
  std::string message;
};

// Writes both documents into the scratch folder and runs the bridge's evaluation there, as the
// front end calls it in its working folder.
inline RuleOutcome EvaluateRules(const std::string& package, const std::string& validation) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(package.data());
  const auto* v = reinterpret_cast<const std::uint8_t*>(validation.data());
  ScratchFolder::instance().write("package.xml", p, package.size());
  ScratchFolder::instance().write("validation.xml", v, validation.size());
  RuleOutcome outcome;
  {
    const InScratchFolder inside;
    outcome.flags = get_activation_rule_details();
    if (const char* message = get_activation_rule_message()) outcome.message = message;
    free_activation_rule_message();
  }
  if ((outcome.flags & (outcome.flags - 1)) != 0) ::abort();  // two kinds for one rule
  return outcome;
}

}  // namespace kqt_fuzz
