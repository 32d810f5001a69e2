// The controller's identity requests: its generation, storage type, brand status and product names,
// lockdown flag and default system identifier, each read from the scenario, and the cold reset
// (which ends the storage model's session and attachments).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kqt_emu {

struct ControllerState;

// The answer to an identity request, or none when the request is not one.
std::optional<std::vector<std::uint8_t>> identity_answer(ControllerState& state,
                                                         const std::vector<std::uint8_t>& request,
                                                         std::vector<std::string>& events);

}  // namespace kqt_emu
