// The activation rules of package.xml as the native bridge reads them (the element cut out of the
// UTF-16 description, parsed and evaluated), over any bytes, against a fixed validation.xml.
#include "activation_rule_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::EvaluateRules(std::string(reinterpret_cast<const char*>(data), size),
                          kqt_fuzz::kValidationText);
  return 0;
}
