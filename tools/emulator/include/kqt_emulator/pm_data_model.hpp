// The identity module's data requests: GET_PM_DATA opens a storage session and shows the
// Quenmark folders on the virtual disk "SECUPD"; END_SECURE_UPDATE takes the disk away again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kqt_emulator/storage_model.hpp"

namespace kqt_emu {

struct PmDataState {
  std::string folder;  // folder holding the Quenmark folders (ruk/RUKCtrl.xml, ...); empty: no data
  int dynamic_bit = 7;  // bit of the dynamic partition that carries the disk
};

// Applies a pm setting (`pm_data = FOLDER`, `pm_data = none`); false when `key` is not one.
bool apply_pm_setting(PmDataState& pm, const std::string& key, const std::string& value);

// The answer to a data request of the identity module, or none when the request is not one.
std::optional<std::vector<std::uint8_t>> pm_data_answer(PmDataState& pm, StorageState& storage,
                                                        const std::vector<std::uint8_t>& request,
                                                        std::vector<std::string>& events);

}  // namespace kqt_emu
