// Flat entries for the Quenmark update permissions: the virtual disk of controllers before T7,
// Redfish on T7.
#include "PmDataCollector.h"
#include "RedfishModuleFlags.h"
#include "kq_bridge/native_bridge.h"

extern "C" {

uint32_t GetPmUpdatePermissions(void) {
  try {
    return CollectPmUpdatePermissions();
  } catch (...) {
    return CurrentPmPermissionMask();
  }
}

uint32_t GetRedfishModuleFlags(void) { return CollectRedfishModuleFlags(); }

}  // extern "C"
