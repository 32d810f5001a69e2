// JSON and reply helpers shared by the Redfish objects of this library.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <string>

#include <cJSON.h>

namespace KQTRedfishJson {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

inline Json parse(const std::string& body) {
  return Json(cJSON_ParseWithLength(body.c_str(), body.size()));
}

// The formatted form of a document (empty for none).
inline std::string printed(const cJSON* json) {
  if (json == nullptr) return {};
  char* text = cJSON_Print(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

inline const cJSON* member(const cJSON* json, const char* name) {
  return json ? cJSON_GetObjectItem(json, name) : nullptr;
}

inline std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Statuses a request is sent again for: the controller is busy. A refused
// token (401) is final.
inline bool isRetryableStatus(int64_t status) { return status >= 500 && status <= 504; }

}  // namespace KQTRedfishJson
