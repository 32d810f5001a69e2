/*
 * Flat function interface of the native bridge as the front end calls it.
 *
 * Every entry takes no arguments and returns a plain value. No exception leaves an entry; every
 * failure is folded into the result (false, 0, a null pointer, or an unchanged earlier answer).
 * The entries are meant for one calling thread.
 *
 * Strings: the product-name, system-identifier and manufacturer entries return a NUL-terminated
 * single-byte text allocated with malloc, or a null pointer when there is no value; the caller
 * owns it, copies it at once and releases it with free(). The activation-rule message is the
 * exception: it stays owned by the bridge until free_activation_rule_message() releases it.
 *
 * IPMI queries run between InitIPMILibrary() (true) and ReleaseIPMILibrary(); when
 * InitIPMILibrary() answers false the caller skips the group. The object stays in place then, so
 * a release after a failed set-up (as the branding query makes) is harmless.
 */
#ifndef KQ_BRIDGE_NATIVE_BRIDGE_H
#define KQ_BRIDGE_NATIVE_BRIDGE_H

#include <stdbool.h>
#include <stdint.h>

#include "kq_bridge/update_permission_mask.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lockdown flag (bit 0 of the first word; 1 locked down) and the completion code with which
 * the controller last refused the lockdown query (0 after a successful answer). */
typedef struct LockdownStatusResult {
  uint64_t lockdown_flag;
  uint64_t ipmi_error_code;
} LockdownStatusResult;

/* ActivationRuleFlags bits. */
#define KQ_RULE_CONTROLLER_RESET 0x01
#define KQ_RULE_CONTAINER_POWER_CYCLE 0x02
#define KQ_RULE_REBOOT 0x04

/* Sets up the process-wide IPMI access (created on first use, re-initialised on every call). */
bool InitIPMILibrary(void);
/* Releases the process-wide IPMI access when there is one; always 1. */
int32_t ReleaseIPMILibrary(void);

LockdownStatusResult getlockdownstatus(void);
/* Brand status: 0 no brand data, 1 debrand, 2 string rebrand, 3 complete rebrand, 4 the maker's
 * own brand; -1 or any other value is an error. */
int32_t GetPMStatus(void);
char* GetProductName(void);
char* GetDefaultProductName(void);
/* Four upper-case hexadecimal digits. */
char* GetDefaultSystemID(void);
/* The SMBIOS manufacturer, the maker's full company name shortened to "Vorn ". */
char* GetManufacturerNameShort(void);
bool check_is_system_T7(void);
bool send_mirelo_reset_cmd(void);

/* Writes smbios_inv.xml into the current directory; always 1. */
int32_t getsmbiosinventory(void);

/* UpdatePermissionMask bits 0-3 (controllers before T7), 255 when standard error cannot be
 * redirected. */
uint32_t GetPmUpdatePermissions(void);
/* UpdatePermissionMask bits 0-5 (T7 controllers). */
uint32_t GetRedfishModuleFlags(void);

/* ActivationRuleFlags of the package in the current directory; keeps the matched rule's message. */
int32_t get_activation_rule_details(void);
/* The kept message or null; owned by the bridge. */
const char* get_activation_rule_message(void);
void free_activation_rule_message(void);

#ifdef __cplusplus
}
#endif

#endif /* KQ_BRIDGE_NATIVE_BRIDGE_H */
