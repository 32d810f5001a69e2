// Making sure the working folder holds smbios_inv.xml, asking the native bridge to write it when
// it does not.
#pragma once

#include "kq_lockdown_mgr/bridge_client.h"

namespace tarnwick {

inline constexpr const char* kSmbiosInventoryFile = "smbios_inv.xml";

// True when smbios_inv.xml is already in the working folder (a file seeded there wins), or once
// the bridge has been asked to write it into the current directory (the bridge reports success
// whether or not the write worked).
bool ensure_smbios_inventory_xml(NativeBridge& bridge);
bool ensure_smbios_inventory_xml();

}  // namespace tarnwick
