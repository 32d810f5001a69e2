/*
 * Reads the controller's branding through the native bridge, keeps it in a mutex-guarded record
 * and rewrites package texts from that record. apply_branding queries the controller only while
 * the record is not initialised; query_controller fills a local record, releases the IPMI library
 * and stores the result, and rewrite then works from the store alone. Operations that set up the
 * library release it again before they return. get_lockdown_status and get_default_product_name do
 * neither and run inside the query after the library is set up.
 */
#include "kq_lockdown_mgr/branding.h"

#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/text_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// Replaces every non-overlapping occurrence, scanning left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty search text would be found at every position without moving pos, and the loop would
  // never end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  // Scanning resumes after the hit in the source text, so inserted text is not searched again.
  // Replacing "ab" by "x" in "ab-ab" finds hits at 0 and 3 and gives "x-x".
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos;
       pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  // Every hit moves pos past a non-empty search text, so 0 means that nothing was found and the
  // text can stay as it is.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

const char* to_string(SEBrandInfoStatus status) {
  switch (status) {
    case SEBrandInfoStatus::SEBISAvailable:
      return "SEBISAvailable";
    case SEBrandInfoStatus::SEBISUnavailable:
      return "SEBISUnavailable";
    case SEBrandInfoStatus::SEBISIPMISubSystemFailure:
      return "SEBISIPMISubSystemFailure";
  }
  // Reached only for a number cast to the enum that matches none of its names; the switch has no
  // default, so compilers can warn when a new value is not handled.
  return "SEBISUnavailable";
}

const char* to_string(SEBrandingType type) {
  switch (type) {
    case SEBrandingType::SEBTDefault:
      return "SEBTDefault";
    case SEBrandingType::SEBTDebrand:
      return "SEBTDebrand";
    case SEBrandingType::SEBTStringRebrand:
      return "SEBTStringRebrand";
    case SEBrandingType::SEBTCompleteRebrand:
      return "SEBTCompleteRebrand";
    case SEBrandingType::SEBTVornbrand:
      return "SEBTVornbrand";
    case SEBrandingType::SEBTUnAvailable:
      return "SEBTUnAvailable";
  }
  return "SEBTUnAvailable";
}

// The fields are listed by hand, so a new member of SEBrandInfo has to be added here and in
// store_and_log. Strings go through debug_quoted, while flags, numbers and enum names are written
// bare.
std::string describe(const SEBrandInfo& info) {
  std::string s = "SEBrandInfo {\n";
  auto field = [&s](const char* name, const std::string& value) {
    s += std::string("    ") + name + ": " + value + ",\n";
  };
  field("is_initialized", boolean(info.is_initialized));
  field("brand_info_status", to_string(info.brand_info_status));
  field("branding_type", to_string(info.branding_type));
  field("manufacturer_name", debug_quoted(info.manufacturer_name));
  field("system_id", debug_quoted(info.system_id));
  field("product_name", debug_quoted(info.product_name));
  field("default_product_name", debug_quoted(info.default_product_name));
  field("branding_information_path", debug_quoted(info.branding_information_path));
  field("url", debug_quoted(info.url));
  field("legal_name", debug_quoted(info.legal_name));
  field("is_locked", boolean(info.is_locked));
  field("ipmi_driver_error", std::to_string(info.ipmi_driver_error));
  field("branding_information_populated", boolean(info.branding_information_populated));
  field("product_code", std::to_string(info.product_code));
  s += "}";
  return s;
}

SEBrandInfo SEBrandInfoStore::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made while the lock is held, so the caller can read it without the mutex.
  return info_;
}

// Marks the record as initialised whatever the argument says; query_controller relies on this,
// because it leaves that flag false in its local record.
void SEBrandInfoStore::store_and_log(const SEBrandInfo& info) {
  set(&SEBrandInfo::is_initialized, true);
  set(&SEBrandInfo::brand_info_status, info.brand_info_status);
  set(&SEBrandInfo::branding_type, info.branding_type);
  set(&SEBrandInfo::manufacturer_name, info.manufacturer_name);
  set(&SEBrandInfo::system_id, info.system_id);
  set(&SEBrandInfo::product_name, info.product_name);
  set(&SEBrandInfo::default_product_name, info.default_product_name);
  set(&SEBrandInfo::branding_information_path, info.branding_information_path);
  set(&SEBrandInfo::url, info.url);
  set(&SEBrandInfo::legal_name, info.legal_name);
  set(&SEBrandInfo::is_locked, info.is_locked);
  set(&SEBrandInfo::ipmi_driver_error, info.ipmi_driver_error);
  set(&SEBrandInfo::branding_information_populated, info.branding_information_populated);
  set(&SEBrandInfo::product_code, info.product_code);
  // The mutex is not recursive and each set above takes it, so it is locked here only after the
  // last of them. For the same reason the line below reads info_ directly and not through
  // snapshot.
  std::lock_guard<std::mutex> lock(mutex_);
  log_debug(describe(info_));
}

SEBrandInfoStore& SEBRAND_INFO() {
  // Created once on first use and never destroyed, so the reference stays valid even for code that
  // runs during program exit.
  static SEBrandInfoStore* store = new SEBrandInfoStore();
  return *store;
}

Branding process_branding() { return {native_bridge(), SEBRAND_INFO()}; }

// Only the lowest bit counts: a word of 5 means locked, a word of 6 does not.
bool get_lockdown_status(Branding on) { return (on.bridge.get_lockdown_flag_word() & 1u) != 0; }

std::string get_default_product_name(Branding on) {
  auto name = on.bridge.get_default_product_name();
  // No answer and an empty answer look the same to the caller: both give an empty string.
  if (!name) return {};
  std::string text = to_utf8_lossy(*name);
  log_debug("default product name is " + text);
  return text;
}

namespace {

// Reads the default product name into the record; an empty one marks the answer incomplete.
std::string take_default_product_name(Branding on, SEBrandInfo& local) {
  std::string name = get_default_product_name(on);
  if (!name.empty()) {
    local.default_product_name = name;
  } else {
    // This overwrites a status set earlier, so a caller that assumes success must set its status
    // before the call.
    local.brand_info_status = SEBrandInfoStatus::SEBISIPMISubSystemFailure;
  }
  return name;
}

// String (2) or complete (3) rebrand: the default product name and the brand's product name.
void take_rebrand(Branding on, std::int32_t status, SEBrandInfo& local) {
  take_default_product_name(on, local);
  std::string product;
  if (auto p = on.bridge.get_product_name()) {
    product = to_utf8_lossy(*p);
    log_debug("product name is " + product);
  }
  // The product name stays empty both when the bridge gives none and when it gives an empty one.
  // Both branches write the status, so the product name has the last word on it.
  if (!product.empty()) {
    local.brand_info_status = SEBrandInfoStatus::SEBISAvailable;
    local.product_name = product;
    log_debug("PM String Rebrand or Complete Rebrand Mode: Product Name is " + product);
  } else {
    local.brand_info_status = SEBrandInfoStatus::SEBISIPMISubSystemFailure;
  }
  // read_brand_mode calls this only for 2 and 3, so the other branch means 3.
  if (status == 2) {
    log_debug("PM String Rebrand Mode: ");
    local.branding_type = SEBrandingType::SEBTStringRebrand;
  } else {
    log_debug("PM Complete Rebrand Mode: ");
    local.branding_type = SEBrandingType::SEBTCompleteRebrand;
  }
}

// The lockdown flag, then the status and branding type by the controller's PM status.
void read_brand_mode(Branding on, std::int32_t status, SEBrandInfo& local) {
  // Read before the switch, so the lock state is recorded for every status, including 0 and
  // unknown ones.
  local.is_locked = get_lockdown_status(on);
  switch (status) {
    case 0:
      // The record keeps its defaults, unavailable and default branding, and is still stored, so
      // the controller is not asked again and rewrite leaves the text alone.
      break;
    case 1: {
      // Set before the name is read, because take_default_product_name lowers it to a subsystem
      // failure when the name is empty.
      local.brand_info_status = SEBrandInfoStatus::SEBISAvailable;
      local.branding_type = SEBrandingType::SEBTDebrand;
      const std::string name = take_default_product_name(on, local);
      log_debug("PM Debrand Mode: Default Product Name is " + name);
      break;
    }
    case 2:
    case 3:
      take_rebrand(on, status, local);
      break;
    case 4:
      local.brand_info_status = SEBrandInfoStatus::SEBISAvailable;
      local.branding_type = SEBrandingType::SEBTVornbrand;
      break;
    default:
      // An unknown status gives the default branding type, so texts stay unchanged, but the
      // failure is recorded and the identity is still read.
      local.brand_info_status = SEBrandInfoStatus::SEBISIPMISubSystemFailure;
      local.branding_type = SEBrandingType::SEBTDefault;
      log_debug("PM Default ERROR PATH");
      break;
  }
}

// Keeps a non-empty answer of the controller in the field; logs what came and what was kept.
void keep_answer(const std::optional<std::string>& answer, std::string& field,
                 const std::string& came, const std::string& kept) {
  // No answer leaves the field alone without logging. An empty one is logged as received but does
  // not overwrite the field.
  if (!answer) return;
  const std::string text = to_utf8_lossy(*answer);
  log_debug(came + text);
  if (!text.empty()) {
    field = text;
    log_debug(kept + text);
  }
}

// The maker's short name and the default system identifier, where the controller gives them.
void read_identity(NativeBridge& bridge, SEBrandInfo& local) {
  keep_answer(bridge.get_manufacturer_name_short(), local.manufacturer_name,
              "manufacturer name is ", "PM Manufacturer Name: ");
  keep_answer(bridge.get_default_system_id(), local.system_id, "Default system id is ",
              "Default system id: ");
}

// One query of the controller's branding, stored in the record; releases the IPMI library.
void query_controller(Branding on) {
  // Filled without holding the store's mutex, so readers of the record do not wait for the bridge
  // calls.
  SEBrandInfo local;
  const std::int32_t status = on.bridge.get_pm_status();
  read_brand_mode(on, status, local);
  if (status != 0) read_identity(on.bridge, local);
  // This comes after the last bridge read; storing needs only the local record.
  on.bridge.release_ipmi_library();
  on.store.store_and_log(local);
}

void rewrite(SEBrandInfoStore& store, std::string& text) {
  const std::string manufacturer = store.get(&SEBrandInfo::manufacturer_name);
  const SEBrandingType type = store.get(&SEBrandInfo::branding_type);
  // Either condition is enough to return the text unchanged: default branding, or a controller
  // that reports the maker's own name.
  if (type == SEBrandingType::SEBTDefault || manufacturer == "Vorn") {
    log_debug("Default PM or no Quenmark installed, no need to process anything.");
    return;
  }
  const std::string escaped_manufacturer = escape_xml_attribute(manufacturer);
  // With no manufacturer name the bare maker name is simply deleted further down, which would
  // leave "recommends" without a subject, so that phrase is replaced first. The lower-case version
  // word is not matched by the later case-sensitive replacement at all.
  if (escaped_manufacturer.empty()) {
    replace_all(text, "vornVersion", "Version");
    replace_all(text, "Vorn recommends", "The service provider recommends");
  }
  // The full legal form has to be replaced before the bare name it contains. With a manufacturer
  // "X" the other order would turn it into "X, Inc." and the legal name would never be put in.
  // query_controller leaves legal_name and url empty, so with its record the legal form and the
  // support address are removed.
  replace_all(text, "Vorn, Inc.", escape_xml_attribute(store.get(&SEBrandInfo::legal_name)));
  replace_all(text, kMakerSupportAddress, escape_xml_attribute(store.get(&SEBrandInfo::url)));
  replace_all(text, "Vorn", escaped_manufacturer);
  // Only the words themselves are cut out; the spaces around them stay in the text.
  for (std::string_view word : {"Ralq", "Stoneline", "Ironhold", "Parimind"}) {
    replace_all(text, word, "");
  }
}

}  // namespace

void apply_branding(std::string& text, Branding on) {
  // A failed set-up stores nothing, so the next call tries the controller again. Until an answer
  // is stored, an untouched record has the default branding type and rewrite returns the text as
  // it came.
  if (on.store.get(&SEBrandInfo::is_initialized)) {
    log_debug("PM data available.");
  } else if (!on.bridge.init_ipmi_library()) {
    log_debug("Unable to load the GTWIPMI Library. Returning NULL");
    on.bridge.release_ipmi_library();
  } else {
    // query_controller releases the library itself, so this branch must not release it again.
    query_controller(on);
  }
  rewrite(on.store, text);
}

void apply_sebrand_details(std::string& text) { apply_branding(text, process_branding()); }

bool get_is_system_t7(Branding on) {
  log_debug("get_is_system_t7 : Begin");
  if (!on.bridge.init_ipmi_library()) {
    log_debug("Unable to load the GTWIPMI Library. Returning NULL");
    log_debug("get_is_system_t7 : End");
    // False therefore means either an older system or a library that could not be set up; only the
    // log tells them apart.
    return false;
  }
  const bool t7 = on.bridge.check_is_system_t7();
  log_debug(t7 ? "System is T7" : "System is Pre T7");
  on.bridge.release_ipmi_library();
  log_debug("get_is_system_t7: End");
  return t7;
}

// The caller's text stays as it was when the bridge has no message or an empty one, so it can hold
// a default beforehand.
void get_activation_rule_msg(std::string& out, Branding on) {
  log_debug("get_activation_rule_msg : Begin");
  if (auto message = on.bridge.get_activation_rule_message()) {
    const std::string text = to_utf8_lossy(*message);
    if (text.empty()) {
      log_debug("Failed to convert C string");
    } else {
      out = text;
      log_debug("rule_msg : " + text);
    }
    // Runs for an empty message too, so the bridge drops its copy whenever it handed one over. The
    // text used above is a separate copy and does not depend on it.
    on.bridge.free_activation_rule_message();
  } else {
    log_debug("get_activation_rule_message returned NULL");
  }
  log_debug("get_activation_rule_msg : End");
}

bool send_bmc_reset_cmd(Branding on) {
  log_debug("send_bmc_reset_cmd : Begin");
  if (!on.bridge.init_ipmi_library()) {
    log_debug("Unable to load the GTWIPMI Library. Returning NULL");
    log_debug("send_bmc_reset_cmd : End");
    return false;
  }
  // The result is kept in a variable so that the library is released whether or not the request
  // was delivered.
  const bool sent = on.bridge.send_mirelo_reset_cmd();
  if (!sent) log_debug("Failed to send BMC reset command");
  on.bridge.release_ipmi_library();
  log_debug("send_bmc_reset_cmd : End");
  return sent;
}

}  // namespace tarnwick
