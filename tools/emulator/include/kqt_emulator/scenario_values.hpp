// The readers of scenario values that every model's settings use: numbers,
// two-digit hexadecimal bytes and texts, and the byte dump of the logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kqt_emu {

// The one number reader of scenario settings: a whole number in `base` (0: decimal, or 0x-prefixed
// hexadecimal) within [min, max]. Throws std::invalid_argument naming `what` ("missing ...",
// "bad ... '...'", "... '...' out of range min..max").
long parse_number(const std::string& text, long min, long max, const char* what, int base = 0);

// Beside it, the one reader of a byte written as two hexadecimal digits ("0a", "FF"); nothing for
// any other text.
std::optional<std::uint8_t> parse_hex_pair(std::string_view digits);

// The one text reader of scenario settings: the value without its enclosing "quotes" (which keep
// leading and trailing blanks). Throws std::invalid_argument for a NUL byte.
std::string parse_text(std::string_view value);

std::string hex_bytes(const std::uint8_t* bytes, std::size_t count);  // "30 bd 01"

}  // namespace kqt_emu
