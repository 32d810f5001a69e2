// Stand-in for the native bridge until the real one lands: it answers every entry as the bridge
// does on a host without a management controller and without activation rules in the package.

#include <cstdio>

#include "kq_bridge/native_bridge.h"

namespace {

// The document the bridge writes when the firmware tables give no value.
constexpr char kEmptySmbiosInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n";

}  // namespace

extern "C" {

bool InitIPMILibrary(void) { return false; }

int32_t ReleaseIPMILibrary(void) { return 1; }

LockdownStatusResult getlockdownstatus(void) { return LockdownStatusResult{0, 0}; }

int32_t GetPMStatus(void) { return 0; }

char* GetProductName(void) { return nullptr; }

char* GetDefaultProductName(void) { return nullptr; }

char* GetDefaultSystemID(void) { return nullptr; }

char* GetManufacturerNameShort(void) { return nullptr; }

bool check_is_system_T7(void) { return false; }

bool send_mirelo_reset_cmd(void) { return false; }

int32_t getsmbiosinventory(void) {
  // A file that cannot be written is not reported, as with the real bridge.
  if (std::FILE* file = std::fopen("smbios_inv.xml", "w")) {
    std::fputs(kEmptySmbiosInventory, file);
    std::fclose(file);
  }
  return 1;
}

uint32_t GetPmUpdatePermissions(void) {
  return KQ_ALLOW_UPDATES | KQ_ALLOW_BIOS_UPDATE | KQ_ALLOW_MIRELO_UPDATE | KQ_ALLOW_TW_UPDATE;
}

// Without a controller the Redfish request fails before any answer: the controller bit stays
// set and the "answered" bit is cleared.
uint32_t GetRedfishModuleFlags(void) {
  return KQ_ALLOW_UPDATES | KQ_ALLOW_BIOS_UPDATE | KQ_ALLOW_MIRELO_UPDATE | KQ_ALLOW_TW_UPDATE |
         KQ_CONTROLLER_IS_MIRELO;
}

int32_t get_activation_rule_details(void) { return 0; }

const char* get_activation_rule_message(void) { return nullptr; }

void free_activation_rule_message(void) {}

}  // extern "C"
