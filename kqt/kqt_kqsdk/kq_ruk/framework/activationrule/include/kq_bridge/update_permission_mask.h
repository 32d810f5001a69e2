/*
 * The UpdatePermissionMask: what the controller's Quenmark feature lets the host update, as
 * GetPmUpdatePermissions (bits 0-3) and GetRedfishModuleFlags (bits 0-5) answer it. The one
 * definition of its bits, for the collectors that build it and the front end that reads it.
 */
#ifndef KQ_BRIDGE_UPDATE_PERMISSION_MASK_H
#define KQ_BRIDGE_UPDATE_PERMISSION_MASK_H

#define KQ_ALLOW_UPDATES 0x01u
#define KQ_ALLOW_BIOS_UPDATE 0x02u
#define KQ_ALLOW_MIRELO_UPDATE 0x04u
#define KQ_ALLOW_TW_UPDATE 0x08u
/* GetRedfishModuleFlags only: the connected controller is the Mirelo controller. */
#define KQ_CONTROLLER_IS_MIRELO 0x10u
/* GetRedfishModuleFlags only: the Redfish request did not fail before an HTTP answer. */
#define KQ_CONTROLLER_ANSWERED 0x20u

#endif
