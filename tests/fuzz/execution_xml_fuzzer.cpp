// The reader of the engine's execution document (RXVExecution) over any bytes.
#include "fuzz_scratch.h"
#include "kq_context_evaluator/engine_results.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kqt_fuzz::ScratchFolder::instance().write("update.xml", data, size);
  tarnwick::read_update_xml(path);
  return 0;
}
