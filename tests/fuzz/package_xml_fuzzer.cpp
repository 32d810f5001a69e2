// The reader of the package description (UTF-16 with a byte-order mark) over any bytes.
#include "fuzz_scratch.h"
#include "kq_context_evaluator/package_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kqt_fuzz::ScratchFolder::instance().write("package.xml", data, size);
  // No controller answers here: the text is parsed without rebranding.
  tarnwick::read_package_xml(path, tarnwick::TextRewrite());
  return 0;
}
