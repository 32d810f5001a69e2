#include "kqt_emulator/state_flag_model.hpp"

#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

constexpr std::uint8_t kCommandError = 0x0D;
constexpr std::uint8_t kGetStateFlag = 0x10;
constexpr std::uint8_t kSetStateFlag = 0x11;

}  // namespace

bool apply_state_flag_setting(StateFlagState& flag, const std::string& key,
                              std::string_view value) {
  if (key != "state_flag") return false;
  try {
    flag.value = static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, "state_flag"));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("state_flag takes a byte 0..255");
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> state_flag_answer(StateFlagState& flag,
                                                           const StorageState& storage,
                                                           const std::vector<std::uint8_t>& r,
                                                           std::vector<std::string>& events) {
  if (r.size() < 3 || r[0] != 0x30 || r[1] != 0xA2 ||
      (r[2] != kGetStateFlag && r[2] != kSetStateFlag))
    return std::nullopt;
  // Like every storage request but the session's begin: only within the session. A read
  // outside any session shares its bytes with the controller-flavour probe, which handle 0
  // carries: that one is the USB NIC model's to answer.
  if (!in_session(storage, r)) {
    if (r[2] == kGetStateFlag) return std::nullopt;
    return std::vector<std::uint8_t>{kCommandError};
  }
  if (r[2] == kGetStateFlag) {
    auto answer = session_answer(storage, 5);
    answer[3] = flag.value;  // response byte 5
    return answer;
  }
  if (r.size() < 7) return std::vector<std::uint8_t>{kCommandError};
  flag.value = r[6];
  events.push_back("state flag set " + std::to_string(flag.value));
  return session_answer(storage, 4);
}

}  // namespace kqt_emu
