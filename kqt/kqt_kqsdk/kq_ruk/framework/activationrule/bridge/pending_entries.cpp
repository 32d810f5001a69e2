// Entries whose units have not landed yet: they answer as on a host without brand data.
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

}  // extern "C"
