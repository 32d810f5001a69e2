// Flat entries of the activation rules: which follow-up actions the package demands after an
// update, and the message of the rule that said so.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "CLogger.h"
#include "KQTActivationRuleEngine.h"
#include "SPModuleFile.h"
#include "SPXMLObject.h"
#include "kq_bridge/native_bridge.h"

#define RULE_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

namespace {

const char kPackageDocument[] = "package.xml";
const char kRulesElement[] = "ActivationRules";
const char kValidationDocument[] = "validation.xml";
const char kRuleLog[] = "activationre.log";
const char kFailure[] = "get_activation_rule_details() failed";

char* gMessage = nullptr;

// A document's text as the XML parser takes it: UTF-8, so characters outside ASCII keep their
// meaning.
std::string Utf8Of(const SPUString& text, const char* document) {
  std::string bytes;
  if (!SPWideToUtf8(text, bytes))
    throw std::runtime_error(std::string(document) + " has no UTF-8 form");
  return bytes;
}

// The whole text of a document of the working folder; a document that cannot be read says why in
// the rule log (when it is open) before the evaluation fails.
SPUString LoadDocument(const char* document) {
  SPXMLObject object;
  try {
    object.LoadFromFile(SPString(document));
  } catch (const SPException& e) {
    RULE_LOG(std::string(document) + " cannot be read (" + std::to_string(e.GetCode()) + ")");
    throw;
  }
  return object.GetXML();
}

// Replaces the kept message by a copy of `message` followed by an empty line.
void KeepMessage(const std::string& message) {
  char* copy = strdup((message + "\n\n").c_str());
  if (copy == nullptr) return;
  std::free(gMessage);
  gMessage = copy;
  RULE_LOG(std::string(gMessage));
}

int32_t EvaluateRules(const std::string& ruleText, const std::string& validationText) {
  std::unique_ptr<IKQTActivationRuleEngine> engine;
  if (CreateActivationRuleEngine(ruleText, validationText, engine) != KQT_RULE_ENGINE_SUCCESS)
    return 0;
  std::unique_ptr<IKQTActivationRuleResult> result;
  if (!engine->Evaluate(result) || result == nullptr) return 0;
  const std::string message = result->GetMessage();
  const int32_t flags =
      (result->IsBMCResetRequired() ? KQ_RULE_CONTROLLER_RESET : 0) |
      (result->IsContainerPowerCycleRequired() ? KQ_RULE_CONTAINER_POWER_CYCLE : 0) |
      (result->IsRebootRequired() ? KQ_RULE_REBOOT : 0);
  if (!message.empty()) KeepMessage(message);
  return flags;
}

}  // namespace

extern "C" {

int32_t get_activation_rule_details(void) {
  bool logOpened = false;
  int32_t flags = 0;
  try {
    SPXMLObject package;
    package.LoadFromFile(SPString(kPackageDocument));
    if (package.GetElementList(SPUString(kRulesElement)).empty()) return 0;
    const std::string ruleText =
        Utf8Of(package.GetElementXML(SPUString(kRulesElement)), kPackageDocument);
    // The log is open before validation.xml is read, so a document that cannot be read is logged
    // as such and never passes for one in which no rule holds.
    CLogger::GetInstance()->Initialize(kRuleLog);
    logOpened = true;
    const std::string validationText =
        Utf8Of(LoadDocument(kValidationDocument), kValidationDocument);
    flags = EvaluateRules(ruleText, validationText);
  } catch (...) {
    flags = 0;
    try {
      RULE_LOG(kFailure);
    } catch (...) {
    }
  }
  if (logOpened) CLogger::GetInstance()->CloseHandle();
  return flags;
}

const char* get_activation_rule_message(void) { return gMessage; }

void free_activation_rule_message(void) {
  std::free(gMessage);
  gMessage = nullptr;
}

}  // extern "C"
