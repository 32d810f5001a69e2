/*
 * Locale-independent text helpers: trimming, ASCII lower-casing, hexadecimal parsing, quoting for
 * the shell and for XML, and conversion between UTF-8 bytes and code points. The functions keep no
 * state between calls. Apart from the UTF-8 pair, which works through a caller's position or
 * output string, they return a new value and leave the caller's text alone.
 */
#include <locale>
#include <sstream>

#include "CStringUtils.h"

namespace {

// The "C" locale's white space, independent of whatever locale the process runs in.
bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string CStringUtils::trim_string(const std::string& text) {
  // For "  a b " first stops at 2 and last at 5, giving "a b". Text that is all white space moves
  // first to the end, and the last > first test then yields an empty string.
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
    // Only ASCII letters change; bytes of multi-byte UTF-8 characters lie outside this range and
    // pass through intact.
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
  // Without this the stream would use the global locale, whose digit grouping could alter what is
  // accepted.
  in.imbue(std::locale::classic());
  uint64_t value = 0;
  in >> std::hex >> value;
  return value;
}

std::string CStringUtils::shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Inside single quotes a POSIX shell takes every character literally except the quote itself,
    // so that one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    // Empty text becomes '', still one argument.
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
      // Tab, line feed and carriage return become character references because an XML parser would
      // turn the raw characters into blanks inside an attribute value.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

bool CStringUtils::decodeUtf8(const std::string& text, size_t& at, char32_t& codePoint) {
  // The position and the code point are written only on success, so after false the caller must
  // move past the bad byte itself.
  if (at >= text.size()) return false;
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    ++at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return false;
  }
  // Compared as a remainder, which cannot wrap because the position is already known to be below
  // the size.
  if (text.size() - at < length) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  // Rejects overlong forms, such as E0 80 80 with value 0 below 0x800, and surrogates.
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  codePoint = value;
  at += length;
  return true;
}

void CStringUtils::appendUtf8(std::string& out, char32_t codePoint) {
  // Values that UTF-8 cannot carry become U+FFFD, so the appended bytes are well formed.
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = 0xFFFD;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    // U+00E9 gives C3 here and A9 below.
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}
