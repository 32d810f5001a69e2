#include "CStringUtils.h"

#include <locale>
#include <sstream>

namespace {

// The "C" locale's white space, independent of whatever locale the process runs in.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string CStringUtils::trim_string(const std::string& text) {
  std::string::size_type first = 0;
  while (first < text.size() && isCSpace(text[first])) {
    ++first;
  }
  std::string::size_type last = text.size();
  while (last > first && isCSpace(text[last - 1])) {
    --last;
  }
  return text.substr(first, last - first);
}

std::string CStringUtils::toLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

uint64_t CStringUtils::Hex2Dec(std::string text) {
  // Formatted extraction gives the documented edge behaviour: an optional
  // sign and 0x prefix, wrap-around for a minus sign, 0 when nothing could
  // be read and the largest value on overflow.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  uint64_t value = 0;
  in >> std::hex >> value;
  return value;
}

std::string CStringUtils::shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

std::string CStringUtils::xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}
