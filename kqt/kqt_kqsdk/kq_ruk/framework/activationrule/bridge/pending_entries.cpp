// Entries whose units have not landed yet: they answer as on a host without brand data and
// without activation rules.
#include "kq_bridge/native_bridge.h"

extern "C" {

uint32_t GetPmUpdatePermissions(void)
{
    return KQ_ALLOW_UPDATES | KQ_ALLOW_BIOS_UPDATE | KQ_ALLOW_MIRELO_UPDATE | KQ_ALLOW_TW_UPDATE;
}

uint32_t GetRedfishModuleFlags(void)
{
    return KQ_ALLOW_UPDATES | KQ_ALLOW_BIOS_UPDATE | KQ_ALLOW_MIRELO_UPDATE | KQ_ALLOW_TW_UPDATE |
           KQ_CONTROLLER_IS_MIRELO;
}

int32_t get_activation_rule_details(void) { return 0; }

const char* get_activation_rule_message(void) { return nullptr; }

void free_activation_rule_message(void) {}

}  // extern "C"
