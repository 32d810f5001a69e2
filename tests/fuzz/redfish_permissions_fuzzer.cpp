// The body of the controller's Redfish reply that the T7 permission query reads (the brand status
// and the three permission attributes), over any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RedfishModuleFlags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RedfishPermissionFlags flags;
  ParseModuleAttributes(std::string(reinterpret_cast<const char*>(data), size), flags);
  return 0;
}
