// The elements of an activation rule: the rule root, logical operations, comparisons over the
// device list and the markers of the demanded action.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeviceComponentDetails.h"

class IKQTRuleElement {
 public:
  virtual ~IKQTRuleElement() = default;
  virtual bool Evaluate() const = 0;
  // Takes the element and returns what the element no longer keeps: the given one for elements
  // without children, the replaced one for elements with a single child.
  virtual std::unique_ptr<IKQTRuleElement> AddChild(std::unique_ptr<IKQTRuleElement> child) {
    return child;
  }
  virtual std::string ToString() const = 0;
};

using RuleList = std::vector<std::unique_ptr<IKQTRuleElement>>;

// The demanded action of a rule.
enum KQTRuleKind : int32_t {
  KQT_RULE_NONE = 0,
  KQT_RULE_CONTAINER_POWER_CYCLE = 1,
  KQT_RULE_REBOOT = 2,
  KQT_RULE_CONTROLLER_RESET = 3,
};

class KQTRuleRootElement : public IKQTRuleElement {
 public:
  KQTRuleRootElement(int32_t index, std::string name, std::string message)
      : m_index(index), m_message(std::move(message)), m_name(std::move(name)) {}
  bool Evaluate() const override { return m_condition != nullptr && m_condition->Evaluate(); }
  std::unique_ptr<IKQTRuleElement> AddChild(std::unique_ptr<IKQTRuleElement> child) override {
    std::swap(m_condition, child);
    return child;
  }
  std::string ToString() const override;

  int32_t GetIndex() const { return m_index; }
  int32_t GetKind() const { return m_kind; }
  void SetKind(int32_t kind) { m_kind = kind; }
  const std::string& GetMessage() const { return m_message; }
  const std::string& GetName() const { return m_name; }

 private:
  int32_t m_index;
  int32_t m_kind = KQT_RULE_NONE;
  std::string m_message;
  std::string m_name;
  std::unique_ptr<IKQTRuleElement> m_condition;
};

// AND and OR: the children in document order, stopping at the first one that answers `stopsAt`
// (AND at a false one, OR at a true one); the answer is the other value when none does.
class KQTRuleElementListOperation : public IKQTRuleElement {
 public:
  bool Evaluate() const override;
  std::unique_ptr<IKQTRuleElement> AddChild(std::unique_ptr<IKQTRuleElement> child) override;
  std::string ToString() const override;

 protected:
  KQTRuleElementListOperation(bool stopsAt, const char* name) : m_stopsAt(stopsAt), m_name(name) {}

 private:
  bool m_stopsAt;
  const char* m_name;
  RuleList m_children;
};

class KQTRuleElementANDOperation : public KQTRuleElementListOperation {
 public:
  KQTRuleElementANDOperation() : KQTRuleElementListOperation(false, "AND") {}
};

class KQTRuleElementOROperation : public KQTRuleElementListOperation {
 public:
  KQTRuleElementOROperation() : KQTRuleElementListOperation(true, "OR") {}
};

class KQTRuleElementNOTOperation : public IKQTRuleElement {
 public:
  bool Evaluate() const override { return m_child != nullptr && !m_child->Evaluate(); }
  std::unique_ptr<IKQTRuleElement> AddChild(std::unique_ptr<IKQTRuleElement> child) override {
    std::swap(m_child, child);
    return child;
  }
  std::string ToString() const override;

 private:
  std::unique_ptr<IKQTRuleElement> m_child;
};

class KQTRuleElementComparisonRule : public IKQTRuleElement {
 public:
  KQTRuleElementComparisonRule(std::string attributeName, std::string format, std::string op,
                               std::string formatPart, DeviceList devices)
      : m_attributeName(std::move(attributeName)),
        m_format(std::move(format)),
        m_operator(std::move(op)),
        m_formatPart(std::move(formatPart)),
        m_devices(std::move(devices)) {}
  bool Evaluate() const override;
  std::string ToString() const override;

 private:
  std::string m_attributeName;
  std::string m_format;
  std::string m_operator;
  std::string m_formatPart;
  DeviceList m_devices;
};

// Rules over the rule's own device record: true when some copy of the package's devices matches
// it, tried in order; false when none does or there are no copies.
class KQTDeviceRecordRule : public IKQTRuleElement {
 public:
  KQTDeviceRecordRule(std::unique_ptr<DeviceComponentDetails> rule, DeviceList devices)
      : m_rule(std::move(rule)), m_devices(std::move(devices)) {}
  bool Evaluate() const override;

 protected:
  virtual bool Matches(const DeviceComponentDetails& device) const = 0;

  std::unique_ptr<DeviceComponentDetails> m_rule;
  DeviceList m_devices;
};

// The installed version equals the rule's version byte for byte.
class KQTRuleElementVersionRule : public KQTDeviceRecordRule {
 public:
  using KQTDeviceRecordRule::KQTDeviceRecordRule;
  std::string ToString() const override;

 private:
  bool Matches(const DeviceComponentDetails& device) const override;
};

// The device is the rule's device: by PCI identifiers, or by component identifier, type and
// version.
class KQTRuleElementComponentRule : public KQTDeviceRecordRule {
 public:
  using KQTDeviceRecordRule::KQTDeviceRecordRule;
  std::string ToString() const override;

 private:
  bool Matches(const DeviceComponentDetails& device) const override;
};

// Elements that always answer the same and describe themselves with a fixed text.
template <bool kHolds, const char* kDescription>
class KQTFixedRuleElement final : public IKQTRuleElement {
 public:
  bool Evaluate() const override { return kHolds; }
  std::string ToString() const override { return kDescription; }
};

inline constexpr char kContextLabelText[] =
    "\nQTRuleElementContextLabel -- To be implemented -- returning as false.";
inline constexpr char kSystemRuleText[] =
    "\nKQTRuleElementSystemRule -- To be implemented -- returning as false.";
inline constexpr char kOSRuleText[] =
    "\nKQTRuleElementOSRule -- To be implemented -- returning as false.";
inline constexpr char kRebootRequiredText[] =
    "\nKQTRuleElementRebootRequiredRule with reboot flag as True.";
inline constexpr char kPowerCycleRequiredText[] =
    "\nKQTContainerPowerCycleRequiredRuleElement with container power cycle flag as True.";
inline constexpr char kBMCResetRequiredText[] =
    "\nKQTBMCResetRequiredRule with BMCReset flag as True.";

// Elements the rules may name but that never hold.
using KQTRuleElementContextLabel = KQTFixedRuleElement<false, kContextLabelText>;
using KQTRuleElementSystemRule = KQTFixedRuleElement<false, kSystemRuleText>;
using KQTRuleElementOSRule = KQTFixedRuleElement<false, kOSRuleText>;
// Markers of the demanded action: always true.
using KQTRebootRequiredRule = KQTFixedRuleElement<true, kRebootRequiredText>;
using KQTPowerCycleRequiredRule = KQTFixedRuleElement<true, kPowerCycleRequiredText>;
using KQTBMCResetRequiredRule = KQTFixedRuleElement<true, kBMCResetRequiredText>;

// Version parts compared by a comparison rule's operator: numerically when both are all digits,
// as text otherwise.
bool CompareVersionParts(const std::string& left, const std::string& right, const std::string& op);
// A PCI identifier as compared: left-padded with "0" to four characters, lower-cased.
std::string NormalisePciId(const std::string& id);
// The non-empty parts of a text between dots.
std::vector<std::string> SplitVersionParts(const std::string& text);
// A rule list's description: each rule's text and a line feed, then one more.
std::string DescribeRuleList(const RuleList& rules);
