// The controller's branding and lockdown state, read once per process, and the rebranding of
// package texts by the branding type.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "kq_lockdown_mgr/bridge_client.h"

namespace tarnwick {

// The maker's support web address as the package texts write it; rebranding removes it.
inline constexpr std::string_view kMakerSupportAddress = "http://support.vorn.com";

enum class SEBrandInfoStatus : std::int32_t {
  SEBISAvailable = 0,
  SEBISUnavailable = 1,
  SEBISIPMISubSystemFailure = 2,  // the controller answered, but unusably or incompletely
};

enum class SEBrandingType : std::int32_t {
  SEBTDefault = 0,  // no Quenmark
  SEBTDebrand = 1,
  SEBTStringRebrand = 2,
  SEBTCompleteRebrand = 3,
  SEBTVornbrand = 4,  // the maker's own brand
  SEBTUnAvailable = 5,
};

const char* to_string(SEBrandInfoStatus status);
const char* to_string(SEBrandingType type);

struct SEBrandInfo {
  bool is_initialized = false;
  SEBrandInfoStatus brand_info_status = SEBrandInfoStatus::SEBISUnavailable;
  SEBrandingType branding_type = SEBrandingType::SEBTDefault;
  std::string manufacturer_name;
  std::string system_id;
  std::string product_name;
  std::string default_product_name;
  std::string branding_information_path;
  std::string url;
  std::string legal_name;
  bool is_locked = false;
  std::int32_t ipmi_driver_error = 0;
  bool branding_information_populated = false;
  std::int32_t product_code = 7;
};

// The record in its multi-line log form ("SEBrandInfo {" ... "}").
std::string describe(const SEBrandInfo& info);

// A branding record behind a mutex; every access locks for that one access only.
class SEBrandInfoStore {
 public:
  SEBrandInfo snapshot() const;
  template <typename T>
  T get(T SEBrandInfo::*field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_.*field;
  }
  template <typename T>
  void set(T SEBrandInfo::*field, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_.*field = std::move(value);
  }
  // Stores the record field by field (is_initialized first) and logs it under the lock.
  void store_and_log(const SEBrandInfo& info);

 private:
  mutable std::mutex mutex_;
  SEBrandInfo info_;
};

// The process-wide branding record.
SEBrandInfoStore& SEBRAND_INFO();

// What the branding operations work on: a bridge and a record. Each operation takes them as its
// last argument, the process-wide ones by default (but for the text rewrite below); tests give
// their own.
struct Branding {
  NativeBridge& bridge;
  SEBrandInfoStore& store;
};

// The process-wide bridge (`native_bridge()`) and record (`SEBRAND_INFO()`).
Branding process_branding();

// Asks the controller on first use (again while no answer is stored), then rewrites the maker's
// names, legal name and support address in the text by the branding type. Never fails.
void apply_branding(std::string& text, Branding on);
// The same over the process-wide bridge and record, in the one-argument form the document readers
// take as their text rewrite.
void apply_sebrand_details(std::string& text);
// Bit 0 of the lockdown flag word; the caller has set up the IPMI library.
bool get_lockdown_status(Branding on = process_branding());
// The controller's default product name; empty when it gives none.
std::string get_default_product_name(Branding on = process_branding());
bool get_is_system_t7(Branding on = process_branding());
// Replaces out with the kept activation-rule message when there is a non-empty one.
void get_activation_rule_msg(std::string& out, Branding on = process_branding());
// True when the controller's cold-reset request was delivered.
bool send_bmc_reset_cmd(Branding on = process_branding());

}  // namespace tarnwick
