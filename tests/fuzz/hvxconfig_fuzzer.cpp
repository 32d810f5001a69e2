// The reader of the phase configuration HVXConfig.xml over any bytes.
#include "fuzz_scratch.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::ScratchFolder& folder = kqt_fuzz::ScratchFolder::instance();
  folder.write("HVXConfig.xml", data, size);
  tarnwick::parse_hvxconfig_xml(folder.path());
  return 0;
}
