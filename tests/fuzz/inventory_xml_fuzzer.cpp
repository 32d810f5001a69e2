// The reader of the engine's inventory document (RXVInventory) over any bytes.
#include "fuzz_scratch.h"
#include "kq_context_evaluator/engine_results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kqt_fuzz::ScratchFolder::instance().write("inventory.xml", data, size);
  // No controller answers here: the text is parsed without rebranding.
  tarnwick::read_inventory_xml(path, tarnwick::TextRewrite());
  return 0;
}
