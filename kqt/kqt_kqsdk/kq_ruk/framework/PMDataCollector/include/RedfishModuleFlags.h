// The Quenmark update permissions of T7 controllers, read over Redfish: four attributes of the
// controller's manager resource in one GET, kept in process-wide flags.
#pragma once

#include <cstdint>
#include <string>

#include "kq_bridge/update_permission_mask.h"

// The Redfish side of the query; the Redfish client's operation facade unless tests replace it.
class IRedfishPermissionSource {
 public:
  virtual ~IRedfishPermissionSource() = default;
  // The connected controller's type (1 the Mirelo controller).
  virtual int32_t ConnectedControllerType() = 0;
  // The HTTP status of a GET, -1 when no answer arrived; the body in `body`.
  virtual int32_t Get(const std::string& uri, std::string& body) = 0;
};

// Bits 0-5 of the UpdatePermissionMask: updates, BIOS, controller firmware, TW package, Mirelo
// controller, answered. All start set; a query changes them only by what it reads.
struct RedfishPermissionFlags {
  uint32_t mask = KQ_ALLOW_UPDATES | KQ_ALLOW_BIOS_UPDATE | KQ_ALLOW_MIRELO_UPDATE |
                  KQ_ALLOW_TW_UPDATE | KQ_CONTROLLER_IS_MIRELO | KQ_CONTROLLER_ANSWERED;
  void Set(uint32_t bits) { mask |= bits; }
  void Clear(uint32_t bits) { mask &= ~bits; }
  uint32_t Mask() const { return mask; }
};

// The attribute URI of the permission GET.
extern const char kQuenmarkAttributesUri[];

// The UpdatePermissionMask bits 0-5 of `flags` after one query through `source`.
uint32_t QueryRedfishModuleFlags(IRedfishPermissionSource& source, RedfishPermissionFlags& flags);
// The whole entry, through the Redfish client, on the process-wide flags; exceptions end it with
// the flags as they stand.
uint32_t CollectRedfishModuleFlags();
// Clears permission bits of `flags` by the attributes of a reply body.
void ParseModuleAttributes(const std::string& body, RedfishPermissionFlags& flags);
// The value of a member (name matched without regard to case) as JSON text with one pair of
// enclosing quotes removed; empty when missing or null.
struct cJSON;
std::string JsonMemberText(const cJSON* object, const char* name);
// The brand status as an integer: true is 1, a number counts by its integer part. False (and
// `status` untouched) for a missing member, another kind of value, and a number no 32-bit integer
// can hold: a malformed answer, which changes nothing.
bool ReadBrandStatus(const cJSON* brand, int32_t& status);
