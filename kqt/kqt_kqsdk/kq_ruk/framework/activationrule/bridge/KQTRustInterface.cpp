// Flat entries of the activation rules: which follow-up actions the package demands after an
// update, and the message of the rule that said so.
#include <cstdlib>
#include <cstring>
#include <string>

#include "CLogger.h"
#include "KQTActivationRuleEngine.h"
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

// Wide document text as UTF-8 for the XML parser: characters outside ASCII keep their meaning.
std::string ToUtf8(const std::wstring& text) {
  std::string bytes;
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return bytes;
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
    const SPUString rules = package.GetElementXML(SPUString(kRulesElement));
    SPXMLObject validation;
    validation.LoadFromFile(SPString(kValidationDocument));
    const std::string ruleText = ToUtf8(rules);
    const std::string validationText = ToUtf8(validation.GetXML());
    CLogger::GetInstance()->Initialize(kRuleLog);
    logOpened = true;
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
