/*
 * Asks a management controller over Redfish for its brand status and three update permissions, and
 * folds the reply into a process-wide bit mask. CollectRedfishModuleFlags hands a live source and
 * gFlags to QueryRedfishModuleFlags, which checks the controller type, sends the GET and passes a
 * 2xx body to ParseModuleAttributes. Parsing only clears permission bits, so a denial outlasts
 * later calls that find the permission enabled.
 */
#include "RedfishModuleFlags.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include <cjson/cJSON.h>

#include "KQTRedfishCRUDWrapper.h"

// The $select list must cover the four attributes ParseModuleAttributes looks up, since a
// permission missing from the reply counts as denied.
const char kQuenmarkAttributesUri[] =
    "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornAttributes/Mirelo.Embedded.1?$select="
    "Attributes/Quenmark.1.AllowUpdate,Attributes/Quenmark.1.BrandStatus,Attributes/"
    "Quenmark.1.AllowBIOSUpdate,"
    "Attributes/Quenmark.1.AllowMireloUpdate";

namespace {

// The flat entry's flags, kept for the life of the process.
RedfishPermissionFlags gFlags;

class RedfishClientSource : public IRedfishPermissionSource {
 public:
  int32_t ConnectedControllerType() override { return m_operation.GetConnectedBMCType(); }
  int32_t Get(const std::string& uri, std::string& body) override {
    return m_operation.ExecuteRedfishCall(KQT_REDFISH_GET, uri, body, "", "");
  }

 private:
  KQTRedfishCRUDOperation m_operation;
};

}  // namespace

bool ReadBrandStatus(const cJSON* brand, int32_t& status) {
  if (cJSON_IsTrue(brand)) {
    status = 1;
    return true;
  }
  if (!cJSON_IsNumber(brand)) return false;
  // Truncation makes 1.9 count as 1 and 0.9 as 0. The checks must precede the cast, which is
  // undefined for NaN or values outside int32_t.
  const double value = std::trunc(brand->valuedouble);
  if (!std::isfinite(value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  status = static_cast<int32_t>(value);
  return true;
}

std::string JsonMemberText(const cJSON* object, const char* name) {
  const cJSON* member = cJSON_GetObjectItem(object, name);  // case-blind
  if (member == nullptr || cJSON_IsNull(member)) return std::string();
  std::unique_ptr<char, decltype(&std::free)> printed(cJSON_PrintUnformatted(member), &std::free);
  if (!printed) return std::string();
  std::string text = printed.get();
  // A JSON string prints with its quotes, so "Enabled" becomes Enabled; a boolean prints as true
  // and fails the caller's comparison.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  return text;
}

void ParseModuleAttributes(const std::string& body, RedfishPermissionFlags& flags) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> document(cJSON_Parse(body.c_str()),
                                                           &cJSON_Delete);
  if (!document) return;
  const cJSON* attributes = cJSON_GetObjectItem(document.get(), "Attributes");
  if (attributes == nullptr) return;
  int32_t brandStatus = 0;
  // Without a brand status of at least 1 the permissions are not consulted and the flags stay as
  // they were.
  if (!ReadBrandStatus(cJSON_GetObjectItem(attributes, "Quenmark.1.BrandStatus"), brandStatus) ||
      brandStatus < 1)
    return;
  const struct {
    const char* name;
    uint32_t bit;
  } permissions[] = {{"Quenmark.1.AllowBIOSUpdate", KQ_ALLOW_BIOS_UPDATE},
                     {"Quenmark.1.AllowUpdate", KQ_ALLOW_UPDATES},
                     {"Quenmark.1.AllowMireloUpdate", KQ_ALLOW_MIRELO_UPDATE}};
  for (const auto& permission : permissions) {
    if (JsonMemberText(attributes, permission.name) != "Enabled") flags.Clear(permission.bit);
  }
}

uint32_t QueryRedfishModuleFlags(IRedfishPermissionSource& source, RedfishPermissionFlags& flags) {
  if (source.ConnectedControllerType() != 1) {
    flags.Clear(KQ_CONTROLLER_IS_MIRELO | KQ_CONTROLLER_ANSWERED);
    return flags.Mask();
  }
  std::string body;
  const int32_t status = source.Get(kQuenmarkAttributesUri, body);
  if (status >= 200 && status <= 299) {
    ParseModuleAttributes(body, flags);
  } else if (status == -1) {
    // Another status outside 2xx, such as 404, reaches neither branch and leaves the mask
    // unchanged.
    flags.Set(KQ_CONTROLLER_IS_MIRELO);
    flags.Clear(KQ_CONTROLLER_ANSWERED);
  }
  return flags.Mask();
}

uint32_t CollectRedfishModuleFlags() {
  try {
    RedfishClientSource source;
    return QueryRedfishModuleFlags(source, gFlags);
  } catch (...) {
    // Bits changed before the exception stay changed and show in this mask.
    return gFlags.Mask();
  }
}
