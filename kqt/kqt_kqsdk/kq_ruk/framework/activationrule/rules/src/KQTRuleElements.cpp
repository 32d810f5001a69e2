/*
 * Evaluates and describes the nodes of a rule tree against the device records that some of them
 * hold. List operations combine the answers of their children, while the record rules and the
 * comparison rule go through their devices and hold as soon as one fits. A comparison splits
 * versions into parts and compares one part as a number or as text; component matching brings PCI
 * ids to a common form first. ToString walks the same tree to produce its text.
 */
#include "KQTRuleElements.h"

#include <cctype>
#include <cstring>

// --- device records -----------------------------------------------------------------------------

std::string DeviceComponentDetails::Describe() const {
  if (!isPCI) {
    return "Non-PCI Device Details: ComponentID: " + componentID +
           ", ComponentType: " + componentType + ", Version: " + installedVersion;
  }
  std::string text = "PCI Device Details: ";
  for (const PCIIdRecord& id : pciIds) {
    text += "VendorID: " + id.vendorID + ", SubVendorID: " + id.subVendorID +
            ", DeviceID: " + id.deviceID + ", SubDeviceID: " + id.subDeviceID + "; ";
  }
  // Each id already ends in "; ", so the joined text reads "; , ComponentType: ".
  return text + ", ComponentType: " + componentType + ", Version: " + installedVersion;
}

// A deep copy: the list owns its records, so each element gets its own set and does not depend on
// the caller's list staying alive.
DeviceList CopyDevices(const DeviceList& devices) {
  DeviceList copies;
  copies.reserve(devices.size());
  for (const auto& device : devices)
    copies.push_back(std::make_unique<DeviceComponentDetails>(*device));
  return copies;
}

// --- helpers ------------------------------------------------------------------------------------

std::vector<std::string> SplitVersionParts(const std::string& text) {
  // Empty parts are dropped: "1..7" gives 1 and 7, and a trailing dot or an empty text adds
  // nothing.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t dot = text.find('.', at);
    const size_t end = dot == std::string::npos ? text.size() : dot;
    if (end > at) parts.push_back(text.substr(at, end - at));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return parts;
}

namespace {

bool AllDigits(const std::string& text) {
  // Otherwise an empty text would count as a number and compare equal to 0.
  if (text.empty()) return false;
  // The unsigned type matters, because isdigit is undefined for negative values other than EOF.
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

// -1, 0 or 1: digit runs by value (any length), other parts by unsigned bytes.
int ComparePart(const std::string& left, const std::string& right) {
  if (AllDigits(left) && AllDigits(right)) {
    // Without leading zeros the longer run is the larger number, and runs of equal length sort
    // like text. So 10 beats 9 by length, and 01 against 1 becomes 1 against 1. Nothing is
    // converted to an integer, so long runs cannot overflow.
    const size_t l = left.find_first_not_of('0');
    const size_t r = right.find_first_not_of('0');
    const std::string a = l == std::string::npos ? std::string() : left.substr(l);
    const std::string b = r == std::string::npos ? std::string() : right.substr(r);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
  }
  // One part with a non-digit is enough to get here, where 10a sorts before 9a.
  const int order = std::strcmp(left.c_str(), right.c_str());
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The enum field takes no part in the match.
bool SamePciIds(const PCIIdRecord& device, const PCIIdRecord& rule) {
  return NormalisePciId(device.deviceID) == NormalisePciId(rule.deviceID) &&
         NormalisePciId(device.subDeviceID) == NormalisePciId(rule.subDeviceID) &&
         NormalisePciId(device.vendorID) == NormalisePciId(rule.vendorID) &&
         NormalisePciId(device.subVendorID) == NormalisePciId(rule.subVendorID);
}

// The device's kind decides what is compared. For a PCI device one shared id is enough, and
// component type and version do not count; a rule without PCI ids cannot match it.
bool MatchesRuleDevice(const DeviceComponentDetails& device, const DeviceComponentDetails& rule) {
  if (!device.isPCI) {
    return device.componentID == rule.componentID && device.componentType == rule.componentType &&
           device.installedVersion == rule.installedVersion;
  }
  for (const PCIIdRecord& deviceId : device.pciIds) {
    for (const PCIIdRecord& ruleId : rule.pciIds) {
      if (SamePciIds(deviceId, ruleId)) return true;
    }
  }
  return false;
}

std::string ChildrenText(const RuleList& children) {
  std::string text;
  for (const auto& child : children) text += child->ToString();
  return text;
}

}  // namespace

// An unknown operator gives false, even for equal parts.
bool CompareVersionParts(const std::string& left, const std::string& right, const std::string& op) {
  const int order = ComparePart(left, right);
  if (op == "Equal") return order == 0;
  if (op == "NotEqualTo") return order != 0;
  if (op == "GreaterThan") return order > 0;
  if (op == "LessThan") return order < 0;
  if (op == "GreaterThanOrEqualTo") return order >= 0;
  if (op == "LessThanOrEqualTo") return order <= 0;
  return false;
}

// Short ids are padded with zeros on the left: 678 becomes 0678, and an empty id becomes 0000, the
// same as 0.
std::string NormalisePciId(const std::string& id) {
  // An identifier longer than four characters is compared as written, lower-cased.
  std::string normal = id.size() < 4 ? std::string(4 - id.size(), '0') + id : id;
  for (char& c : normal) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return normal;
}

std::string DescribeRuleList(const RuleList& rules) {
  std::string text;
  for (const auto& rule : rules) text += rule->ToString() + "\n";
  return text + "\n";
}

// --- evaluation ---------------------------------------------------------------------------------

bool KQTRuleElementListOperation::Evaluate() const {
  // The first child that answers m_stopsAt settles the result, and later children are not asked:
  // false settles an AND, true an OR. Without such a child the answer is the opposite, so an empty
  // AND is true and an empty OR is false.
  for (const auto& child : m_children) {
    if (child->Evaluate() == m_stopsAt) return m_stopsAt;
  }
  return !m_stopsAt;
}

// Takes ownership. A list keeps each child it is given, so it has nothing to return as dropped.
std::unique_ptr<IKQTRuleElement> KQTRuleElementListOperation::AddChild(
    std::unique_ptr<IKQTRuleElement> child) {
  if (child != nullptr) m_children.push_back(std::move(child));
  return nullptr;
}

// Compares packaged with installed version at the part that m_formatPart names in the format. With
// X.Y.Z and Y the position is 1, so 1.5.0 packaged and 1.4.9 installed compare 5 with 4, and
// GreaterThan holds.
bool KQTRuleElementComparisonRule::Evaluate() const {
  if (m_attributeName != "vendorVersion") return false;
  const std::vector<std::string> format = SplitVersionParts(m_format);
  size_t part = 0;
  while (part < format.size() && format[part] != m_formatPart) ++part;
  if (part == format.size()) return false;
  for (const auto& device : m_devices) {
    const std::vector<std::string> packaged = SplitVersionParts(device->packagedVersion);
    const std::vector<std::string> installed = SplitVersionParts(device->installedVersion);
    // A device that lacks the part in either version is passed over, and the next one can still
    // match.
    if (packaged.size() <= part || installed.size() <= part) continue;
    if (CompareVersionParts(packaged[part], installed[part], m_operator)) return true;
  }
  return false;
}

// The loop shared by the record rules; Matches in the derived class decides what counts as a fit.
// Without devices the answer is false.
bool KQTDeviceRecordRule::Evaluate() const {
  for (const auto& device : m_devices) {
    if (Matches(*device)) return true;
  }
  return false;
}

// Plain text equality, unlike the comparison rule: 2.0 does not match 2.0.0.
bool KQTRuleElementVersionRule::Matches(const DeviceComponentDetails& device) const {
  return device.installedVersion == m_rule->installedVersion;
}

bool KQTRuleElementComponentRule::Matches(const DeviceComponentDetails& device) const {
  return MatchesRuleDevice(device, *m_rule);
}

// --- descriptions
// ---------------------------------------------------------------------------------

std::string KQTRuleRootElement::ToString() const {
  return "KQTRuleRootElement with details Index: " + std::to_string(m_index) + ", Name: " + m_name +
         ", Message: " + m_message + "\n----------Root Rule Start--------" +
         (m_condition != nullptr ? m_condition->ToString() : std::string()) +
         "\n----------Root Rule End--------";
}

std::string KQTRuleElementListOperation::ToString() const {
  return std::string("\n----------") + m_name + " Operator Start--------" +
         ChildrenText(m_children) + "\n----------" + m_name + " Operator End--------";
}

std::string KQTRuleElementNOTOperation::ToString() const {
  // Stands for a NOT that was given no child.
  if (m_child == nullptr) return " - ";
  return "\n----------NOT Operator Start--------" + m_child->ToString() +
         "\n----------NOT Operator End--------";
}

std::string KQTRuleElementComparisonRule::ToString() const {
  std::string text =
      "\nKQTRuleElementComparisonRule with details AttributeName: " + m_attributeName +
      ", Format: " + m_format + ", Operator: " + m_operator +
      ", FormatPartForComparison: " + m_formatPart;
  for (const auto& device : m_devices) {
    text += ", Installed version : " + device->installedVersion +
            ", Packaged version : " + device->packagedVersion;
  }
  return text;
}

std::string KQTRuleElementVersionRule::ToString() const {
  std::string text = "\nKQTRuleElementVersionRule with details Installed version: ";
  for (const auto& device : m_devices) text += device->installedVersion + ", ";
  return text + " Activation Rule Version: " + m_rule->installedVersion;
}

std::string KQTRuleElementComponentRule::ToString() const {
  std::string text = "\nKQTRuleElementComponentRule with details: ";
  for (const auto& device : m_devices) text += device->Describe() + ", ";
  return text + " Activation Rule details: " + m_rule->Describe();
}
