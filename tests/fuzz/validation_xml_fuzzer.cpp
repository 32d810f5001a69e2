// validation.xml as the native bridge's activation rules read it (UTF-8 text decoded, devices
// read), over any bytes, against a package whose first three rules compare the devices and fail
// for the seeds, so the devices reach every comparison before a rule decides.
//
// Beyond "no crash": the flags are those of the rule whose message was kept (each message names
// one rule), and without a message no flag is set.
#include <cstdlib>
#include <map>

#include "activation_rule_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string package = kqt_fuzz::Utf16Le(kqt_fuzz::kComparingPackageText);
  static const std::map<std::string, int> kindOf = {
      {"reset\n\n", KQ_RULE_CONTROLLER_RESET},
      {"power cycle\n\n", KQ_RULE_CONTAINER_POWER_CYCLE},
      {"reboot\n\n", KQ_RULE_REBOOT},
      {"none\n\n", 0},
  };
  const kqt_fuzz::RuleOutcome outcome =
      kqt_fuzz::EvaluateRules(package, std::string(reinterpret_cast<const char*>(data), size));
  const auto rule = kindOf.find(outcome.message);
  if (outcome.message.empty() ? outcome.flags != 0
                              : rule == kindOf.end() || rule->second != outcome.flags)
    std::abort();
  return 0;
}
