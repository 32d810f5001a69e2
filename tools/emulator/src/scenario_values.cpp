/*
 * Converts between text and values for the scenario and logging code: range-checked integers,
 * two-digit hexadecimal bytes, optionally quoted text, and byte dumps. Bad numbers and text throw
 * std::invalid_argument, while a bad hexadecimal pair gives nullopt and leaves the message to the
 * caller.
 */
#include "kqt_emulator/scenario_values.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kqt_emu {

long parse_number(const std::string& text, long min, long max, const char* what, int base) {
  if (text.empty()) {
    throw std::invalid_argument(std::string("missing ") + what);
  }
  // strtol sets errno on overflow but doesn't clear it on success, so an old error would look like
  // a bad number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, base);
  // The end pointer must reach the terminator, so "12x" is rejected rather than read as 12.
  if (errno != 0 || end == text.c_str() || *end != '\0') {
    throw std::invalid_argument(std::string("bad ") + what + " '" + text + "'");
  }
  if (v < min || v > max) {
    throw std::invalid_argument(std::string(what) + " '" + text + "' out of range " +
                                std::to_string(min) + ".." + std::to_string(max));
  }
  return v;
}

std::optional<std::uint8_t> parse_hex_pair(std::string_view digits) {
  const auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (digits.size() != 2 || value(digits[0]) < 0 || value(digits[1]) < 0) return std::nullopt;
  return static_cast<std::uint8_t>(value(digits[0]) * 16 + value(digits[1]));
}

std::string parse_text(std::string_view value) {
  // The size check keeps a lone '"' as text. Quotes inside the outer pair stay.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  if (value.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("text holds a NUL byte");
  }
  return std::string(value);
}

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  // Holds a space, two digits and the terminator; {6, 1} prints as "06 01".
  char buf[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace kqt_emu
