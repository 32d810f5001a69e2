/*
 * Turns the flat native calls into methods of NativeBridge and keeps one bridge for the whole
 * process. Texts come back as owned strings, with a null pointer turned into std::nullopt.
 * native_bridge() fills the slot with the flat bridge on first use, unless install_native_bridge()
 * has put another one there before.
 */
#include "kq_lockdown_mgr/bridge_client.h"

#include <cstdlib>
#include <mutex>

#include "kq_bridge/native_bridge.h"

namespace tarnwick {
namespace {

// Takes ownership of a malloc'ed native text: copies it and frees it.
std::optional<std::string> take_text(char* text) {
  // Null and empty stay apart: null gives std::nullopt, "" gives an empty string.
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  std::free(text);
  return copy;
}

class FlatNativeBridge final : public NativeBridge {
 public:
  bool init_ipmi_library() override { return InitIPMILibrary(); }
  void release_ipmi_library() override { ReleaseIPMILibrary(); }
  std::uint64_t get_lockdown_flag_word() override { return getlockdownstatus().lockdown_flag; }
  std::int32_t get_pm_status() override { return GetPMStatus(); }
  std::optional<std::string> get_product_name() override { return take_text(GetProductName()); }
  std::optional<std::string> get_default_product_name() override {
    return take_text(GetDefaultProductName());
  }
  std::optional<std::string> get_default_system_id() override {
    return take_text(GetDefaultSystemID());
  }
  std::optional<std::string> get_manufacturer_name_short() override {
    return take_text(GetManufacturerNameShort());
  }
  bool check_is_system_t7() override { return check_is_system_T7(); }
  // The leading :: is needed: without it the name finds this method, which would call itself
  // without end.
  bool send_mirelo_reset_cmd() override { return ::send_mirelo_reset_cmd(); }
  void write_smbios_inventory() override { getsmbiosinventory(); }
  std::uint32_t get_pm_update_permissions() override { return GetPmUpdatePermissions(); }
  std::uint32_t get_redfish_module_flags() override { return GetRedfishModuleFlags(); }
  std::int32_t get_activation_rule_details() override { return ::get_activation_rule_details(); }
  std::optional<std::string> get_activation_rule_message() override {
    // Copied but not freed here, unlike take_text(): the native text is released by a separate
    // call to free_activation_rule_message().
    const char* message = ::get_activation_rule_message();
    if (message == nullptr) return std::nullopt;
    return std::string(message);
  }
  void free_activation_rule_message() override { ::free_activation_rule_message(); }
};

struct BridgeSlot {
  std::mutex mutex;
  std::shared_ptr<NativeBridge> bridge;
};

BridgeSlot& slot() {
  static BridgeSlot* s = new BridgeSlot();  // outlives static destructors that may still call it
  return *s;
}

}  // namespace

std::shared_ptr<NativeBridge> flat_native_bridge() { return std::make_shared<FlatNativeBridge>(); }

NativeBridge& native_bridge() {
  BridgeSlot& s = slot();
  // The lock covers choosing the bridge, not the calls made through the reference.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.bridge) s.bridge = flat_native_bridge();
  return *s.bridge;
}

// Drops the slot's hold on the previous bridge, so references from native_bridge() stay valid only
// if someone else still owns it. A null pointer makes the next native_bridge() build the flat
// bridge again.
void install_native_bridge(std::shared_ptr<NativeBridge> bridge) {
  BridgeSlot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bridge = std::move(bridge);
}

}  // namespace tarnwick
