// One stub of the native bridge for the front end's unit tests: every call gives a harmless
// answer (a controller that is there, not locked, not branded, of the older generation, with
// every update permitted and no activation rules) and a test replaces the answer of any call
// on its own, e.g. `bridge->check_is_system_t7 = [] { return true; };`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kq_lockdown_mgr/bridge_client.h"

namespace tarnwick::testing {

// Each override does nothing but call the field that bears its name plus `_answer`, so a test
// assigns to the field, e.g. `check_is_system_t7_answer`, and the next call through NativeBridge
// runs the new function. A field must hold something callable: calling an empty std::function
// throws std::bad_function_call.
class StubNativeBridge : public NativeBridge {
 public:
  using Text = std::optional<std::string>;

  // The fields share no state. Answering false here leaves the other answers as they are, so a
  // test of a failed start sets whatever else should differ.
  std::function<bool()> init_ipmi_library_answer = [] { return true; };
  std::function<void()> release_ipmi_library_answer = [] {};
  std::function<std::uint64_t()> get_lockdown_flag_word_answer = [] { return std::uint64_t{0}; };
  std::function<std::int32_t()> get_pm_status_answer = [] { return 0; };
  // Text() is an empty optional, meaning no text at all; Text("") would be a present but empty
  // string.
  std::function<Text()> get_product_name_answer = [] { return Text(); };
  std::function<Text()> get_default_product_name_answer = [] { return Text(); };
  std::function<Text()> get_default_system_id_answer = [] { return Text(); };
  std::function<Text()> get_manufacturer_name_short_answer = [] { return Text(); };
  std::function<bool()> check_is_system_t7_answer = [] { return false; };
  std::function<bool()> send_mirelo_reset_cmd_answer = [] { return false; };
  std::function<void()> write_smbios_inventory_answer = [] {};
  // 15 is binary 1111 and the 31 below is 11111, the same fallbacks that the scriptable bridge
  // double uses for these two calls.
  std::function<std::uint32_t()> get_pm_update_permissions_answer = [] { return 15u; };
  std::function<std::uint32_t()> get_redfish_module_flags_answer = [] { return 31u; };
  // A scripted rule needs both this field and the message field replaced, as nothing links them.
  std::function<std::int32_t()> get_activation_rule_details_answer = [] { return 0; };
  std::function<Text()> get_activation_rule_message_answer = [] { return Text(); };
  // Does not clear the message: get_activation_rule_message() gives the same text afterwards
  // unless the test's own functions share state.
  std::function<void()> free_activation_rule_message_answer = [] {};

  bool init_ipmi_library() override { return init_ipmi_library_answer(); }
  void release_ipmi_library() override { release_ipmi_library_answer(); }
  std::uint64_t get_lockdown_flag_word() override { return get_lockdown_flag_word_answer(); }
  std::int32_t get_pm_status() override { return get_pm_status_answer(); }
  Text get_product_name() override { return get_product_name_answer(); }
  Text get_default_product_name() override { return get_default_product_name_answer(); }
  Text get_default_system_id() override { return get_default_system_id_answer(); }
  Text get_manufacturer_name_short() override { return get_manufacturer_name_short_answer(); }
  bool check_is_system_t7() override { return check_is_system_t7_answer(); }
  bool send_mirelo_reset_cmd() override { return send_mirelo_reset_cmd_answer(); }
  void write_smbios_inventory() override { write_smbios_inventory_answer(); }
  std::uint32_t get_pm_update_permissions() override { return get_pm_update_permissions_answer(); }
  std::uint32_t get_redfish_module_flags() override { return get_redfish_module_flags_answer(); }
  std::int32_t get_activation_rule_details() override {
    return get_activation_rule_details_answer();
  }
  Text get_activation_rule_message() override { return get_activation_rule_message_answer(); }
  void free_activation_rule_message() override { free_activation_rule_message_answer(); }
};

}  // namespace tarnwick::testing
