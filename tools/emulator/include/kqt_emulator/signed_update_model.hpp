// The controller's signed-archive staging: the begin-secure-update request
// (sub-command 0x20) opens a drop box and attaches it, the process request
// (0x22) hands over the MD5 of its update.xml, whose signedunzip entry the
// controller takes into the static partition the entry names, and the end
// request (0x23) removes the drop box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kqt_emulator/staging_model.hpp"

namespace kqt_emu {

struct SignedUpdateState {
  bool open = false;  // its drop box is open
};

// The answer (completion code first) to one of the three requests, or none
// when the request is not one of them. The drop box and its document are the
// staging model's (`staging`).
std::optional<std::vector<std::uint8_t>> signed_update_answer(
    SignedUpdateState& signed_update, StagingStates staging,
    const std::vector<std::uint8_t>& request, std::vector<std::string>& events);

}  // namespace kqt_emu
