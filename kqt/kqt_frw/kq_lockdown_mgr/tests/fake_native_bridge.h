/*
 * Gives tests a NativeBridge whose calls can be scripted and counted, so that branding logic runs
 * without the native library.
 */
#pragma once

#include <gmock/gmock.h>

#include "kq_lockdown_mgr/bridge_client.h"

namespace tarnwick::testing {

// A method without a scripted result returns gmock's default: false, 0 or std::nullopt. Set-up of
// the library therefore fails until a test says otherwise. The override marks make the compiler
// reject a signature that no longer matches NativeBridge.
class MockNativeBridge : public NativeBridge {
 public:
  MOCK_METHOD(bool, init_ipmi_library, (), (override));
  MOCK_METHOD(void, release_ipmi_library, (), (override));
  MOCK_METHOD(std::uint64_t, get_lockdown_flag_word, (), (override));
  MOCK_METHOD(std::int32_t, get_pm_status, (), (override));
  MOCK_METHOD(std::optional<std::string>, get_product_name, (), (override));
  MOCK_METHOD(std::optional<std::string>, get_default_product_name, (), (override));
  MOCK_METHOD(std::optional<std::string>, get_default_system_id, (), (override));
  MOCK_METHOD(std::optional<std::string>, get_manufacturer_name_short, (), (override));
  MOCK_METHOD(bool, check_is_system_t7, (), (override));
  MOCK_METHOD(bool, send_mirelo_reset_cmd, (), (override));
  MOCK_METHOD(void, write_smbios_inventory, (), (override));
  MOCK_METHOD(std::uint32_t, get_pm_update_permissions, (), (override));
  MOCK_METHOD(std::uint32_t, get_redfish_module_flags, (), (override));
  MOCK_METHOD(std::int32_t, get_activation_rule_details, (), (override));
  MOCK_METHOD(std::optional<std::string>, get_activation_rule_message, (), (override));
  MOCK_METHOD(void, free_activation_rule_message, (), (override));
};

}  // namespace tarnwick::testing
