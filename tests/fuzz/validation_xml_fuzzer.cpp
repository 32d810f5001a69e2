// validation.xml as the native bridge's activation rules read it (UTF-8 text decoded, devices
// read), over any bytes, against a package whose rules use every element kind.
#include "activation_rule_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string package = kqt_fuzz::Utf16Le(kqt_fuzz::kRulesPackageText);
  kqt_fuzz::EvaluateRules(package, std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
