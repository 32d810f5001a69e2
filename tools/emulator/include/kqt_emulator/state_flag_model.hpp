// The controller's state flag: one byte that the storage requests read
// (sub-command 0x10) and write (sub-command 0x11) within a storage session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kqt_emulator/storage_model.hpp"

namespace kqt_emu {

struct StateFlagState {
  std::uint8_t value = 0;  // the flag byte
};

// Applies the `state_flag` setting; false when the key is another one.
// Throws std::invalid_argument on a bad value.
bool apply_state_flag_setting(StateFlagState& flag, const std::string& key, std::string_view value);

// The answer (completion code first) to a state-flag request, or none when
// the request is not one.
std::optional<std::vector<std::uint8_t>> state_flag_answer(StateFlagState& flag,
                                                           const StorageState& storage,
                                                           const std::vector<std::uint8_t>& request,
                                                           std::vector<std::string>& events);

}  // namespace kqt_emu
