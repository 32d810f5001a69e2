// The controller's identity requests: its generation, storage type, brand status and product names,
// lockdown flag and default system identifier, each read from the scenario, and the cold reset
// (which ends the storage model's session and attachments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kqt_emulator/storage_model.hpp"

namespace kqt_emu {

struct IdentityState {
  std::uint8_t generation_code = 0x22;  // T3
  std::uint8_t brand_status = 1;        // default brand
  std::string product_name = "KQ Server X100";
  std::string default_product_name = "KQ Server";
  std::uint8_t lockdown = 0;  // byte 10 of the lockdown answer
  std::uint16_t default_system_id = 0x0A00;
  std::uint8_t storage_type = 0;
};

// Generation names T2..T7 and the code the controller reports for each.
std::uint8_t generation_code_for(std::string_view name);  // throws std::invalid_argument

// Applies an identity setting (`generation`, `brand_status`, `product_name`,
// `default_product_name`, `lockdown`, `default_system_id`, `storage_type`); false when `key` is
// another one. Throws std::invalid_argument on a bad value.
bool apply_identity_setting(IdentityState& identity, const std::string& key,
                            std::string_view value);

// The answer to an identity request, or none when the request is not one.
std::optional<std::vector<std::uint8_t>> identity_answer(const IdentityState& identity,
                                                         StorageState& storage,
                                                         const std::vector<std::uint8_t>& request,
                                                         std::vector<std::string>& events);

}  // namespace kqt_emu
