// The reader of the host identity document smbios_inv.xml over any bytes.
#include "fuzz_scratch.h"
#include "kq_context_evaluator/smbios_inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = kqt_fuzz::ScratchFolder::instance().write("smbios_inv.xml", data, size);
  tarnwick::read_smbios_inventory_xml(path);
  return 0;
}
