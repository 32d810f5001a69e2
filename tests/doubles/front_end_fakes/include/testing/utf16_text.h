// Text as a package.xml is carried in a payload: UTF-16LE with a byte-order mark.
#pragma once

#include <string>

namespace tarnwick::testing {

// The bytes of ASCII `text` in UTF-16LE, preceded by the byte-order mark FF FE.
inline std::string utf16le_with_bom(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (char c : text) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

}  // namespace tarnwick::testing
