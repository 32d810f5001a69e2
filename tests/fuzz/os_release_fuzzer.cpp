// The reader of the host's os-release text, whose values reach sp_inv.xml. The first byte picks
// the machine name that uname would report.
#include <string_view>

#include "kq_action_invoker/os_identification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kMachines[] = {"x86_64", "i686", "aarch64", "armv7l", ""};
  const std::string_view machine = kMachines[size == 0 ? 0 : data[0] % std::size(kMachines)];
  tarnwick::identify_from_os_release(std::string_view(reinterpret_cast<const char*>(data), size),
                                     machine);
  return 0;
}
