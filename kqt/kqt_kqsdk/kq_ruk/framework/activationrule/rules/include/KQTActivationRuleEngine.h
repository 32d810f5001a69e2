// The activation-rule engine: the devices of validation.xml, the rules of the package's
// ActivationRules element, and the result of the first rule that holds.
#pragma once

#include <memory>
#include <string>

#include "DeviceComponentDetails.h"
#include "KQTRuleElements.h"

// Results of the builder and of the engine's initialisation.
constexpr int KQT_RULE_ENGINE_SUCCESS = 0;
constexpr int KQT_RULE_ENGINE_PARSE_FAILED = 0xE002;
constexpr int KQT_RULE_ENGINE_NO_MEMORY = 0xE005;

class IKQTActivationRuleResult {
 public:
  virtual ~IKQTActivationRuleResult() = default;
  virtual std::string GetMessage() const = 0;
  virtual bool IsContainerPowerCycleRequired() const = 0;
  virtual bool IsRebootRequired() const = 0;
  virtual bool IsBMCResetRequired() const = 0;
};

class KQTImplActivationRuleResult : public IKQTActivationRuleResult {
 public:
  KQTImplActivationRuleResult(std::string message, int32_t kind);
  std::string GetMessage() const override { return m_message; }
  bool IsContainerPowerCycleRequired() const override { return m_powerCycle; }
  bool IsRebootRequired() const override { return m_reboot; }
  bool IsBMCResetRequired() const override { return m_controllerReset; }

 private:
  bool m_reboot = false;
  bool m_powerCycle = false;
  bool m_controllerReset = false;
  std::string m_message;
};

class IKQTActivationRuleEngine {
 public:
  virtual ~IKQTActivationRuleEngine() = default;
  // True when a rule held; the result may still be missing when it could not be allocated.
  virtual bool Evaluate(std::unique_ptr<IKQTActivationRuleResult>& result) const = 0;
};

class KQTImplActivationRuleEngine : public IKQTActivationRuleEngine {
 public:
  int Initialize(const std::string& ruleText, const std::string& validationText);
  bool Evaluate(std::unique_ptr<IKQTActivationRuleResult>& result) const override;

  // The devices of the validation document; false (and no list) when none could be read.
  bool ReadDeviceList(const std::string& validationText);
  // Parses a rule text alone into the engine's rule list.
  bool ParseRules(const std::string& ruleText);
  std::string DescribeRules() const;
  std::string DescribeDevices() const;
  const DeviceList* Devices() const { return m_pInputDataSet.get(); }

 private:
  std::unique_ptr<RuleList> m_rules;
  std::unique_ptr<DeviceList> m_pInputDataSet;
};

// Rules of an ActivationRules text, sorted by index; none when the text holds no rule.
std::unique_ptr<RuleList> ParseRuleDocument(const std::string& ruleText, const DeviceList& devices);

// Builds and initialises an engine; the engine only on success.
int CreateActivationRuleEngine(const std::string& ruleText, const std::string& validationText,
                               std::unique_ptr<IKQTActivationRuleEngine>& engine);
