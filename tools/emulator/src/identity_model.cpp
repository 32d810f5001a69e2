/*
 * Answers the commands by which a host identifies the controller: generation, branding texts,
 * storage type, system identifier and lockdown flag, plus the cold reset. Scenario settings fill
 * an IdentityState through apply_identity_setting(), and identity_answer() reads it back as raw
 * response bytes. Each answer starts with the completion code, and the response byte numbers in
 * the comments run two ahead of the vector index, so index 0 is response byte 2. Except for the
 * cold reset, which also resets the storage model and logs events, answering changes no state.
 */
#include "kqt_emulator/identity_model.hpp"

#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

constexpr std::uint8_t kInvalidDataField = 0xCC;
constexpr std::uint8_t kParameterNotSupported = 0x80;

// Completion code 0, then the request's sub-function echoed, a zero and the
// NUL-terminated text: the text starts at response byte 5.
std::vector<std::uint8_t> text_answer(std::uint8_t selector, const std::string& text) {
  std::vector<std::uint8_t> a;
  // Four bytes beyond the text: three in front of it and the closing NUL.
  a.reserve(text.size() + 4);
  a.push_back(0x00);
  a.push_back(selector);
  a.push_back(0x00);
  a.insert(a.end(), text.begin(), text.end());
  a.push_back(0x00);
  return a;
}

// A request without a sub-function arrives here as -1 and gets the invalid data field code through
// the default case.
std::vector<std::uint8_t> branding_answer(const IdentityState& state, int sub_function) {
  switch (sub_function) {
    case 0x12: {  // status at response byte 5, in the controller's full 30-byte block
      std::vector<std::uint8_t> block(30, 0x00);
      block[1] = 0x12;
      // Index 3 is response byte 5, the same place where the text answers begin.
      block[3] = state.brand_status;
      return block;
    }
    case 0x13:
      return text_answer(0x13, state.default_product_name);
    case 0x14:
      return text_answer(0x14, state.product_name);
    default:
      return {kInvalidDataField};
  }
}

std::uint8_t byte_setting(std::string_view value, const char* what) {
  return static_cast<std::uint8_t>(parse_number(std::string(value), 0, 255, what));
}

// "T2".."T7" (any case of the T) or a code.
std::uint8_t generation_setting(std::string_view value) {
  // Only the first letter is normalised: "t5" becomes "T5" and yields 0x40, while "T8" throws in
  // generation_code_for(). A value that does not start with T is read as a number.
  const std::string v(value);
  if (!v.empty() && (v[0] == 'T' || v[0] == 't')) {
    std::string upper = v;
    upper[0] = 'T';
    return generation_code_for(upper);
  }
  return byte_setting(value, "generation code");
}

// Besides on and off a raw byte is accepted, so a scenario can make the controller report a flag
// other than 0 or 1.
std::uint8_t lockdown_setting(std::string_view value) {
  if (value == "on") return 1;
  if (value == "off") return 0;
  return byte_setting(value, "lockdown byte");
}

}  // namespace

// The codes follow no formula (T2 is 0x10, T3 is 0x22, T4 is 0x30), so a new generation needs its
// own line here. Matching is exact; generation_setting() takes care of a lower-case t.
std::uint8_t generation_code_for(std::string_view name) {
  if (name == "T2") return 0x10;
  if (name == "T3") return 0x22;
  if (name == "T4") return 0x30;
  if (name == "T5") return 0x40;
  if (name == "T6") return 0x50;
  if (name == "T7") return 0x60;
  throw std::invalid_argument("unknown generation '" + std::string(name) + "' (T2..T7 or a code)");
}

// False means only that the key is not an identity setting, so the caller can tell that from a bad
// value, which for an unknown generation name is reported by an exception.
bool apply_identity_setting(IdentityState& identity, const std::string& key,
                            std::string_view value) {
  if (key == "generation") {
    identity.generation_code = generation_setting(value);
  } else if (key == "brand_status") {
    identity.brand_status = byte_setting(value, "brand status");
  } else if (key == "product_name") {
    identity.product_name = parse_text(value);
  } else if (key == "default_product_name") {
    identity.default_product_name = parse_text(value);
  } else if (key == "lockdown") {
    identity.lockdown = lockdown_setting(value);
  } else if (key == "default_system_id") {
    // The identifier is 16 bits wide because identity_answer() sends it as exactly two bytes.
    identity.default_system_id = static_cast<std::uint16_t>(
        parse_number(std::string(value), 0, 0xFFFF, "system identifier"));
  } else if (key == "storage_type") {
    identity.storage_type = byte_setting(value, "storage type");
  } else {
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> identity_answer(const IdentityState& state,
                                                         StorageState& storage,
                                                         const std::vector<std::uint8_t>& request,
                                                         std::vector<std::string>& events) {
  // The request must hold at least the network function and the command; these two reads are
  // unchecked. Data bytes start at index 2.
  const std::uint8_t netfn = request[0];
  const std::uint8_t cmd = request[1];
  // Returns int so that a missing byte can be -1, which equals no byte value: a short request
  // fails the comparisons below instead of reading past the end.
  const auto byte = [&](std::size_t i) -> int { return i < request.size() ? request[i] : -1; };

  if (netfn == 0x06 && cmd == 0x02) {  // cold reset
    events.push_back("reset cold");
    storage_reset(storage, events);
    return std::vector<std::uint8_t>{0x00};
  }
  if (netfn == 0x06 && cmd == 0x59) {  // system information parameters
    if (byte(3) == 0xC9) {
      // Parameter revision, then the identifier little-endian (response bytes 4 and 5).
      return std::vector<std::uint8_t>{0x00, 0x11,
                                       static_cast<std::uint8_t>(state.default_system_id & 0xFF),
                                       static_cast<std::uint8_t>(state.default_system_id >> 8)};
    }
    return std::vector<std::uint8_t>{kParameterNotSupported};
  }
  if (netfn == 0x30 && cmd == 0xBD) {  // generation: response byte 8
    return std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, state.generation_code};
  }
  // Any other first data byte falls through to the nullopt at the end, unlike the lockdown
  // command, which answers a mismatch with an error code.
  if (netfn == 0x30 && cmd == 0xAD && byte(2) == 0x00) {  // storage type at response byte 3
    return std::vector<std::uint8_t>{0x00, state.storage_type, 0x00, 0x00};
  }
  if (netfn == 0x30 && cmd == 0xA9) return branding_answer(state, byte(2));
  if (netfn == 0x30 && cmd == 0xD0) {  // lockdown: flag at response byte 10
    if (byte(2) == 0x01 && byte(3) == 0x29 && byte(4) == 0x08) {
      return std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x00,          0x00,
                                       0x00, 0x00, 0x00, state.lockdown};
    }
    return std::vector<std::uint8_t>{kInvalidDataField};
  }
  // No value means the command is not one of these; an error code above is an answer in its own
  // right.
  return std::nullopt;
}

}  // namespace kqt_emu
