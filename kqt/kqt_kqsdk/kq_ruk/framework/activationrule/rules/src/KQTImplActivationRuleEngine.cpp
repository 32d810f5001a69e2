/*
 * Turns the validation document into a list of device records and the rule document into trees of
 * rule elements, then answers which rule holds first. Devices have to be read before rules,
 * because the comparing elements take their own copies of the device list while the tree is built.
 * Rules are kept sorted by index, and evaluation stops at the first one that holds and reports its
 * message and kind. The kind comes from marker elements, which set it on the current rule during
 * the parse, not during evaluation.
 */
#include <algorithm>
#include <cstdlib>
#include <new>

#include "CLogger.h"
#include "KQTActivationRuleEngine.h"
#include "RuleXmlReader.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place of the call.
#define RULE_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

namespace {

// State of one parse: the rule that markers apply to, and the elements that a parent did not
// keep, held until the parse ends so that the current rule never points at a freed element.
struct ParseState {
  // Held by reference: the reader and the device list have to outlive the parse.
  const RuleXmlReader& reader;
  const DeviceList& devices;
  // Not owning. Each Rule element sets it, nested ones included, and it is not set back when a
  // nested rule ends.
  KQTRuleRootElement* currentRule = nullptr;
  RuleList discarded;
};

// Gathers the ids of the Device children into one record, so a single ComponentRule can list
// several PCI devices and match on one of them. PCI ids add up, whereas a later ComponentType or
// componentID replaces an earlier one.
std::unique_ptr<DeviceComponentDetails> ComponentRuleDevice(const RuleXmlReader& reader,
                                                            xmlNodePtr node) {
  auto rule = std::make_unique<DeviceComponentDetails>();
  rule->installedVersion = reader.Attribute(node, "version");
  for (xmlNodePtr child = RuleXmlReader::FirstChild(node); child != nullptr;
       child = RuleXmlReader::Next(child)) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string name = reader.Name(child);
    if (name == "ComponentType") {
      rule->componentType = reader.Attribute(child, "value");
      continue;
    }
    if (name != "Device") continue;
    bool hadPciInfo = false;
    for (xmlNodePtr info = RuleXmlReader::FirstChild(child); info != nullptr;
         info = RuleXmlReader::Next(info)) {
      if (info->type != XML_ELEMENT_NODE || reader.Name(info) != "PCIInfo") continue;
      // An entry without a vendor does not count, so the Device's own attributes can still supply
      // the ids.
      if (reader.Attribute(info, "vendorID").empty()) continue;
      rule->pciIds.push_back(
          {reader.Attribute(info, "vendorID"), reader.Attribute(info, "subVendorID"),
           reader.Attribute(info, "deviceID"), reader.Attribute(info, "subDeviceID"),
           reader.Attribute(info, "enum")});
      rule->isPCI = true;
      hadPciInfo = true;
    }
    // PCIInfo entries take precedence over ids written on the Device element itself.
    if (hadPciInfo) continue;
    if (!reader.Attribute(child, "vendorID").empty()) {
      rule->pciIds.push_back(
          {reader.Attribute(child, "vendorID"), reader.Attribute(child, "subVendorID"),
           reader.Attribute(child, "deviceID"), reader.Attribute(child, "subDeviceID"),
           reader.Attribute(child, "enum")});
      rule->isPCI = true;
    } else {
      // Empty when the attribute is missing. Such a rule cannot match a non-PCI device, because
      // ReadDevice refuses those without a componentID.
      rule->componentID = reader.Attribute(child, "componentID");
    }
  }
  return rule;
}

// Maps an element name to its rule element, still without children. Null means that the name is no
// rule element, as with Message, or that the element is to be left out; BuildRuleSubtree then
// skips the whole subtree.
std::unique_ptr<IKQTRuleElement> CreateRuleElement(xmlNodePtr node, ParseState& state) {
  const RuleXmlReader& reader = state.reader;
  const std::string name = reader.Name(node);
  if (name == "Rule") {
    // A missing or non-numeric index becomes 0 and trailing text is ignored, so " 7x" gives 7.
    const int32_t index =
        static_cast<int32_t>(std::strtol(reader.Attribute(node, "index").c_str(), nullptr, 10));
    const std::string message = reader.Attribute(reader.FirstChildNamed(node, "Message"), "text");
    auto rule =
        std::make_unique<KQTRuleRootElement>(index, reader.Attribute(node, "name"), message);
    // Has to happen before the children are built, since the markers below this rule look it up.
    state.currentRule = rule.get();
    return rule;
  }
  if (name == "AND") return std::make_unique<KQTRuleElementANDOperation>();
  if (name == "OR") return std::make_unique<KQTRuleElementOROperation>();
  if (name == "NOT") return std::make_unique<KQTRuleElementNOTOperation>();
  if (name == "ComponentRule") {
    return std::make_unique<KQTRuleElementComponentRule>(ComponentRuleDevice(reader, node),
                                                         CopyDevices(state.devices));
  }
  if (name == "ComparisonRule") {
    return std::make_unique<KQTRuleElementComparisonRule>(
        reader.Attribute(node, "attributeName"), reader.Attribute(node, "format"),
        reader.Attribute(node, "operator"), reader.Attribute(node, "formatPartForComparison"),
        CopyDevices(state.devices));
  }
  if (name == "VersionRule") {
    const std::string version = reader.Attribute(node, "version");
    // Left out rather than made to fail: an AND that contains nothing else ends up empty and is
    // therefore true.
    if (version.empty()) return nullptr;
    auto rule = std::make_unique<DeviceComponentDetails>();
    rule->installedVersion = version;
    return std::make_unique<KQTRuleElementVersionRule>(std::move(rule), CopyDevices(state.devices));
  }
  if (name == "ContextLabel") return std::make_unique<KQTRuleElementContextLabel>();
  if (name == "SystemRule") return std::make_unique<KQTRuleElementSystemRule>();
  if (name == "OSRule") return std::make_unique<KQTRuleElementOSRule>();
  int32_t kind = KQT_RULE_NONE;
  std::unique_ptr<IKQTRuleElement> marker;
  if (name == "RebootRequiredRule") {
    kind = KQT_RULE_REBOOT;
    marker = std::make_unique<KQTRebootRequiredRule>();
  } else if (name == "ContainerPowerCycleRequiredRule") {
    kind = KQT_RULE_CONTAINER_POWER_CYCLE;
    marker = std::make_unique<KQTPowerCycleRequiredRule>();
  } else if (name == "BMCResetRequiredRule") {
    kind = KQT_RULE_CONTROLLER_RESET;
    marker = std::make_unique<KQTBMCResetRequiredRule>();
  }
  // The kind is set on creation, so it counts even when the parent does not keep the marker, and a
  // later marker overwrites an earlier one.
  if (marker != nullptr && state.currentRule != nullptr) state.currentRule->SetKind(kind);
  return marker;
}

// Builds the element and its descendants, then hands it to the parent (or the empty slot).
void BuildRuleSubtree(xmlNodePtr node, ParseState& state, std::unique_ptr<IKQTRuleElement>& slot) {
  std::unique_ptr<IKQTRuleElement> element;
  try {
    element = CreateRuleElement(node, state);
  } catch (const std::bad_alloc&) {
    return;  // dropped with its descendants
  }
  if (element == nullptr) return;
  for (xmlNodePtr child = RuleXmlReader::FirstChild(node); child != nullptr;
       child = RuleXmlReader::Next(child)) {
    if (child->type != XML_ELEMENT_NODE) continue;
    std::unique_ptr<IKQTRuleElement> childSlot;
    // The child is built with its own descendants before the parent takes it or gives it up.
    BuildRuleSubtree(child, state, childSlot);
    if (childSlot == nullptr) continue;
    // AddChild returns the element that the parent gave up. It must stay alive, because
    // currentRule may still point at it or into it.
    if (auto dropped = element->AddChild(std::move(childSlot)))
      state.discarded.push_back(std::move(dropped));
  }
  if (slot == nullptr)
    slot = std::move(element);
  else if (auto dropped = slot->AddChild(std::move(element)))
    state.discarded.push_back(std::move(dropped));
}

}  // namespace

// Returns the rules in ascending index order, or null when the text does not parse, the root has
// another name or no Rule could be built.
std::unique_ptr<RuleList> ParseRuleDocument(const std::string& ruleText,
                                            const DeviceList& devices) {
  RuleXmlReader reader(ruleText);
  const xmlNodePtr root = reader.Root();
  if (reader.Name(root) != "ActivationRules") return nullptr;
  auto rules = std::make_unique<RuleList>();
  ParseState state{reader, devices, nullptr, {}};
  for (xmlNodePtr child = RuleXmlReader::FirstChild(root); child != nullptr;
       child = RuleXmlReader::Next(child)) {
    // Only Rule nodes pass, which is what makes the casts to KQTRuleRootElement in the sort and in
    // Evaluate valid.
    if (child->type != XML_ELEMENT_NODE || reader.Name(child) != "Rule") continue;
    std::unique_ptr<IKQTRuleElement> slot;
    BuildRuleSubtree(child, state, slot);
    if (slot == nullptr) continue;
    rules->push_back(std::move(slot));
    // Equal indexes keep their document order.
    std::stable_sort(rules->begin(), rules->end(), [](const auto& a, const auto& b) {
      return static_cast<const KQTRuleRootElement&>(*a).GetIndex() <
             static_cast<const KQTRuleRootElement&>(*b).GetIndex();
    });
  }
  if (rules->empty()) return nullptr;
  return rules;
}

// --- validation document ------------------------------------------------------------------------

namespace {

enum class DeviceRead {
  Read,
  Failed,
};

// Appends the device only when it is complete, so a failed read leaves the list as it was. A
// vendorID makes the device a PCI device, and a componentID beside it is then ignored. The enum
// may be missing.
DeviceRead ReadDevice(const RuleXmlReader& reader, xmlNodePtr node, DeviceList& devices) {
  auto device = std::make_unique<DeviceComponentDetails>();
  const std::string vendor = reader.Attribute(node, "vendorID");
  if (!vendor.empty()) {
    device->isPCI = true;
    PCIIdRecord id{vendor, reader.Attribute(node, "subVendorID"),
                   reader.Attribute(node, "deviceID"), reader.Attribute(node, "subDeviceID"),
                   reader.Attribute(node, "enum")};
    // Worked out before id is moved from, as its strings cannot be relied on afterwards.
    const bool complete =
        !id.subVendorID.empty() && !id.deviceID.empty() && !id.subDeviceID.empty();
    device->pciIds.push_back(std::move(id));
    if (!complete) {
      RULE_LOG(
          "Error: either subvendorID, deviceID or SubDeviceID is NULL in validation xml file.");
      return DeviceRead::Failed;
    }
  } else {
    device->componentID = reader.Attribute(node, "componentID");
    if (device->componentID.empty()) {
      RULE_LOG("Error: Component ID is NULL in validation xml file for Non-PCI device.");
      return DeviceRead::Failed;
    }
  }
  const xmlNodePtr application = reader.FirstChildNamed(node, "Application");
  if (application == nullptr) return DeviceRead::Failed;
  device->componentType = reader.Attribute(application, "componentType");
  device->installedVersion = reader.Attribute(application, "version");
  if (device->componentType.empty() || device->installedVersion.empty()) {
    RULE_LOG("Error: either inventory version or component type is NULL.");
    return DeviceRead::Failed;
  }
  // Optional: without a Package it stays empty, and a comparison rule passes over this device.
  device->packagedVersion =
      reader.Attribute(reader.FirstChildNamed(application, "Package"), "version");
  devices.push_back(std::move(device));
  return DeviceRead::Read;
}

}  // namespace

// Returns true when at least one device was read. The old list goes first, so a failed call leaves
// none behind.
bool KQTImplActivationRuleEngine::ReadDeviceList(const std::string& validationText) {
  m_pInputDataSet.reset();
  RuleXmlReader reader(validationText);
  const xmlNodePtr root = reader.Root();
  bool read = false;
  if (reader.Name(root) == "RXVValidation") {
    auto devices = std::make_unique<DeviceList>();
    for (xmlNodePtr child = RuleXmlReader::FirstChild(root); child != nullptr;
         child = RuleXmlReader::Next(child)) {
      if (child->type != XML_ELEMENT_NODE || reader.Name(child) != "Device") continue;
      // Reading ends at the first bad device, but those before it are kept: a good A followed by a
      // bad B still gives a list with A.
      if (ReadDevice(reader, child, *devices) == DeviceRead::Failed) break;
    }
    if (devices->empty()) {
      RULE_LOG("Did not find any device information from validation xml file.");
    } else {
      m_pInputDataSet = std::move(devices);
      read = true;
    }
  }
  RULE_LOG("Leaving KQTImplActivationRuleEngine::Initialize().");
  return read;
}

// Needs ReadDeviceList to have run, because the elements copy the device list here and do not see
// later changes to it.
bool KQTImplActivationRuleEngine::ParseRules(const std::string& ruleText) {
  static const DeviceList kNoDevices;
  m_rules = ParseRuleDocument(ruleText, m_pInputDataSet != nullptr ? *m_pInputDataSet : kNoDevices);
  if (m_rules == nullptr) RULE_LOG("Error occured during parsing the Activation rule data.");
  return m_rules != nullptr;
}

// Both steps fail with the same code; the log lines tell them apart.
int KQTImplActivationRuleEngine::Initialize(const std::string& ruleText,
                                            const std::string& validationText) {
  if (!ReadDeviceList(validationText)) {
    RULE_LOG("Error occured during parsing the validation XML data.");
    return KQT_RULE_ENGINE_PARSE_FAILED;
  }
  if (!ParseRules(ruleText)) {
    RULE_LOG("Error occured during parsing the activtion rule node from package.xml file.");
    return KQT_RULE_ENGINE_PARSE_FAILED;
  }
  return KQT_RULE_ENGINE_SUCCESS;
}

bool KQTImplActivationRuleEngine::Evaluate(
    std::unique_ptr<IKQTActivationRuleResult>& result) const {
  result.reset();
  if (m_rules == nullptr) return false;
  for (const auto& element : *m_rules) {
    if (!element->Evaluate()) continue;
    const auto& rule = static_cast<const KQTRuleRootElement&>(*element);
    // If this allocation fails, the call still returns true with an empty result, so callers have
    // to test the pointer as well.
    result.reset(new (std::nothrow) KQTImplActivationRuleResult(rule.GetMessage(), rule.GetKind()));
    return true;
  }
  return false;
}

std::string KQTImplActivationRuleEngine::DescribeRules() const {
  return m_rules != nullptr ? DescribeRuleList(*m_rules) : std::string();
}

std::string KQTImplActivationRuleEngine::DescribeDevices() const {
  std::string text;
  if (m_pInputDataSet != nullptr) {
    for (const auto& device : *m_pInputDataSet) text += device->Describe() + "\n";
  }
  return text;
}

// At most one flag is set, because a rule has a single kind. A rule without a marker gives a
// result with only a message.
KQTImplActivationRuleResult::KQTImplActivationRuleResult(std::string message, int32_t kind)
    : m_reboot(kind == KQT_RULE_REBOOT),
      m_powerCycle(kind == KQT_RULE_CONTAINER_POWER_CYCLE),
      m_controllerReset(kind == KQT_RULE_CONTROLLER_RESET),
      m_message(std::move(message)) {}
