// The native bridge's flat functions behind a small interface, so that the front end's modules
// can be tested with a scripted bridge. Returned native texts are copied and released at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class NativeBridge {
 public:
  virtual ~NativeBridge() = default;
  virtual bool init_ipmi_library() = 0;
  virtual void release_ipmi_library() = 0;
  // The lockdown flag word and the controller's last refusal code.
  virtual std::uint64_t get_lockdown_flag_word() = 0;
  virtual std::int32_t get_pm_status() = 0;
  // Texts as the bridge gives them (single bytes); no value when the bridge gives none.
  virtual std::optional<std::string> get_product_name() = 0;
  virtual std::optional<std::string> get_default_product_name() = 0;
  virtual std::optional<std::string> get_default_system_id() = 0;
  virtual std::optional<std::string> get_manufacturer_name_short() = 0;
  virtual bool check_is_system_t7() = 0;
  virtual bool send_mirelo_reset_cmd() = 0;
  virtual void write_smbios_inventory() = 0;
  virtual std::uint32_t get_pm_update_permissions() = 0;
  virtual std::uint32_t get_redfish_module_flags() = 0;
  virtual std::int32_t get_activation_rule_details() = 0;
  // A copy of the kept activation-rule message; the bridge keeps its own until
  // free_activation_rule_message.
  virtual std::optional<std::string> get_activation_rule_message() = 0;
  virtual void free_activation_rule_message() = 0;
};

// The bridge linked into the program (the flat functions of kq_bridge/native_bridge.h).
std::shared_ptr<NativeBridge> flat_native_bridge();

// The bridge that the process-wide operations of this module use; the flat one unless replaced.
NativeBridge& native_bridge();
void install_native_bridge(std::shared_ptr<NativeBridge> bridge);

}  // namespace tarnwick
