// Flat entries for the firmware's SMBIOS identity.
#include <cstdlib>
#include <cstring>

#include "CSMBIOSInventory.h"
#include "kq_bridge/native_bridge.h"

extern "C" {

int32_t getsmbiosinventory(void) {
  try {
    WriteSMBIOSInventoryDocument();
  } catch (...) {
  }
  // Also reached after an exception, so the result does not tell whether the document was written.
  return 1;
}

char* GetManufacturerNameShort(void) {
  try {
    const std::string name = GetShortManufacturerName();
    if (name.empty()) return nullptr;
    // The extra zeroed byte terminates the text, as memcpy copies only the characters.
    char* copy = static_cast<char*>(std::calloc(name.size() + 1, 1));
    if (copy != nullptr) std::memcpy(copy, name.data(), name.size());
    return copy;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
