/*
 * Builds a rule engine from the rule text and the validation text, and hands it over only after
 * Initialize has succeeded.
 */
#include <new>

#include "CLogger.h"
#include "KQTActivationRuleEngine.h"

#define RULE_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

int CreateActivationRuleEngine(const std::string& ruleText, const std::string& validationText,
                               std::unique_ptr<IKQTActivationRuleEngine>& engine) {
  // Cleared first, so that on failure the caller holds an empty pointer and not an earlier engine.
  engine.reset();
  std::unique_ptr<KQTImplActivationRuleEngine> created(new (std::nothrow)
                                                           KQTImplActivationRuleEngine());
  if (created == nullptr) {
    RULE_LOG("No memory: Error occurred during initialize activation rule engine.");
    return KQT_RULE_ENGINE_NO_MEMORY;
  }
  const int result = created->Initialize(ruleText, validationText);
  if (result != KQT_RULE_ENGINE_SUCCESS) {
    RULE_LOG("Error occurred during initialize activation rule engine.");
    return result;
  }
  engine = std::move(created);
  return KQT_RULE_ENGINE_SUCCESS;
}
