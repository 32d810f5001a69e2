/*
 * Implements a string of 16-bit units on top of std::basic_string<unsigned short>, with
 * conversions from UTF-8, single-byte and wide text and back. Foreign text is decoded on the way
 * in, by a constructor or a mixed-type operator, and searching, splitting and replacing then work
 * on units. Positions and sizes therefore count units, not characters or bytes. Trimming and
 * number formatting take a detour through UTF-8 and decode the result again. A null text pointer
 * is treated as empty text.
 */
#include "GTWString.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

using Units = std::basic_string<unsigned short>;

// Decodes zero-terminated UTF-8. Continuation bytes are not validated; only
// their low six bits count. A sequence cut short by the end of the text ends
// decoding, and a lead byte 0xF8 to 0xFF is skipped.
Units DecodeUTF8(const char* text) {
  Units out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  // The byte count is an upper bound for the units: one to three bytes give one unit, four bytes
  // give two.
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned a = s[i];
    if (a < 0x80) {
      out.push_back(static_cast<unsigned short>(a));
      i += 1;
    } else if (a <= 0xDF) {
      if (i + 1 >= n) break;
      const unsigned b = s[i + 1];
      out.push_back(static_cast<unsigned short>(((a & 0x1F) << 6) | (b & 0x3F)));
      i += 2;
    } else if (a <= 0xEF) {
      if (i + 2 >= n) break;
      const unsigned b = s[i + 1], c = s[i + 2];
      out.push_back(
          static_cast<unsigned short>(((a & 0x0F) << 12) | ((b & 0x3F) << 6) | (c & 0x3F)));
      i += 3;
    } else if (a <= 0xF7) {
      if (i + 3 >= n) break;
      const unsigned b = s[i + 1], c = s[i + 2], d = s[i + 3];
      // Code points above U+FFFF become a surrogate pair, and the 1 subtracted here is the 0x10000
      // offset of that encoding. For F0 9F 98 80 (U+1F600) plane is 1 - 1 = 0, the first unit is
      // 0xD800 | 0x3C | 1 = 0xD83D and the second is 0xDC00 | 0x200 = 0xDE00.
      const unsigned plane = (((a & 0x07) << 2) | ((b & 0x3F) >> 4)) - 1;
      out.push_back(static_cast<unsigned short>(0xD800 | (plane << 6) | ((b & 0x0F) << 2) |
                                                ((c & 0x3F) >> 4)));
      out.push_back(static_cast<unsigned short>(0xDC00 | ((c & 0x0F) << 6) | (d & 0x3F)));
      i += 4;
    } else {
      i += 1;
    }
  }
  return out;
}

// Single-byte text: each byte is its own code point (0x00 to 0xFF).
Units DecodeSingleByte(const char* text) {
  Units out;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; ++s) {
    out.push_back(static_cast<unsigned short>(*s));
  }
  return out;
}

Units FromWide(const wchar_t* text) {
  Units out;
  if (text == nullptr) return out;
  for (; *text; ++text) {
    out.push_back(static_cast<unsigned short>(static_cast<unsigned long>(*text) & 0xFFFF));
  }
  return out;
}

Units Narrow(const char* text) {
  if (text == nullptr) return Units();
  return DecodeUTF8(text);
}

// The text of the two parts one after the other (the mixed-type concatenations).
GTWString Joined(Units left, const Units& right) {
  // left was taken by value, so appending to it leaves the caller's string alone.
  left.append(right);
  return GTWString(left);
}

}  // namespace

GTWString::GTWString() = default;

GTWString::GTWString(const wchar_t* text) : Base(FromWide(text)) {}

GTWString::GTWString(const Base& units) : Base(units) {}

// Copies only up to the first zero unit, so anything behind an embedded zero is dropped. The
// assignment operator copies the full size instead.
GTWString::GTWString(const GTWString& other)
    : Base(other.data(), std::char_traits<unsigned short>::length(other.c_str())) {}

// Null text or an encoding other than the two handled leaves the string empty.
GTWString::GTWString(const char* text, GTWCharEncodingType encoding) {
  if (text == nullptr) return;
  if (encoding == GTWEncodingUTF8) {
    Base::operator=(DecodeUTF8(text));
  } else if (encoding == GTWEncodingSingleByte) {
    Base::operator=(DecodeSingleByte(text));
  }
}

GTWString::~GTWString() = default;

GTWString& GTWString::operator=(const GTWString& other) {
  if (this != &other) Base::assign(other.data(), other.size());
  return *this;
}

size_t GTWString::GetNPos() { return Base::npos; }

// Each unit becomes one wchar_t; surrogate pairs are not combined.
std::wstring GTWString::GetWstring() const {
  std::wstring out;
  out.reserve(size());
  for (unsigned short u : *this) out.push_back(static_cast<wchar_t>(u));
  return out;
}

std::string GTWString::GetUTF8String() const {
  std::string out;
  out.reserve(size() * 2);
  const size_t n = size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned u = (*this)[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && (*this)[i + 1] >= 0xDC00 &&
               (*this)[i + 1] <= 0xDFFF) {
      const unsigned low = (*this)[i + 1];
      // Reverses the split done in DecodeUTF8: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      const unsigned cp = 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF);
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
      // The second half of the pair has been consumed, so the loop must not encode it again.
      ++i;
    } else {
      // An unpaired surrogate also ends up here and is written as three bytes, which DecodeUTF8
      // turns back into the same unit: 0xD800 gives ED A0 80.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  out.shrink_to_fit();
  return out;
}

// length is the buffer's capacity on entry and the byte count without the terminator on success,
// so "abc" needs at least 4 and reports 3. Returns 0 on success and 1 on refusal, which leaves
// buffer and length untouched.
int GTWString::GetCString(char* buffer, size_t& length) {
  if (buffer == nullptr || length == 0) return 1;
  const std::string utf8 = GetUTF8String();
  // A text that does not fit with its terminator is refused rather than
  // cut, so that no partial character reaches the caller.
  if (utf8.size() + 1 > length) return 1;
  std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
  length = utf8.size();
  return 0;
}

// The manipulator selects the base, so std::hex reads "ff" as 255; null keeps decimal. Reading
// stops at the first character that does not fit, so "12;7" gives 12. Text without a number and a
// value out of range both give 0, which a caller cannot tell from a real zero.
unsigned int GTWString::GetIntValue(std::ios_base& (*manipulator)(std::ios_base&)) const {
  std::wistringstream in(GetWstring());
  if (manipulator != nullptr) manipulator(in);
  unsigned int value = 0;
  in >> value;
  if (in.fail()) return 0;
  return value;
}

double GTWString::GetDoubleValue() const {
  std::wistringstream in(GetWstring());
  double value = 0;
  in >> value;
  if (in.fail()) return 0;
  return value;
}

bool GTWString::ContainsAny(const GTWString& set, unsigned start) const {
  if (set.empty() || start >= size()) return false;
  return find_first_of(set.data(), start, set.size()) != Base::npos;
}

// The early return lets an empty string accept any pos. On other strings a pos beyond the end
// makes substr throw std::out_of_range.
GTWString GTWString::SubString(size_t pos, size_t count) const {
  if (empty()) return GTWString();
  return GTWString(Base::substr(pos, count));
}

// Every unit of delimiters separates on its own, and empty pieces are dropped: "a;;b;" split at
// ";" gives "a" and "b". Pieces are appended to what the vector already holds. Empty delimiters
// return false and add nothing.
bool GTWString::SubStrings(const GTWString& delimiters, std::vector<GTWString>& pieces) const {
  if (delimiters.empty()) return false;
  size_t begin = 0;
  for (size_t i = 0; i < size(); ++i) {
    if (delimiters.find((*this)[i]) != Base::npos) {
      if (i > begin) pieces.push_back(GTWString(Base::substr(begin, i - begin)));
      begin = i + 1;
    }
  }
  if (begin < size()) pieces.push_back(GTWString(Base::substr(begin)));
  return true;
}

GTWString GTWString::TrimWhiteSpaces(const GTWString& set) const {
  const std::string text = GetUTF8String();
  const std::string bytes = set.GetUTF8String();
  const size_t first = text.find_first_not_of(bytes);
  if (first == std::string::npos) return GTWString();
  const size_t last = text.find_last_not_of(bytes);
  // A first kept byte exists at this point, so last was found too and is not before first. For "
  // ab " they are 1 and 2, which keeps 2 bytes.
  const std::string kept = text.substr(first, last - first + 1);
  return GTWString(kept.c_str(), GTWEncodingUTF8);
}

GTWString& GTWString::ReplaceAll(const GTWString& from, const GTWString& to) {
  if (from.empty()) return *this;
  if (to.find(from) != Base::npos) {
    // Searching again from the start would never end here: one
    // left-to-right pass instead.
    size_t pos = 0;
    while ((pos = find(from, pos)) != Base::npos) {
      Base::replace(pos, from.size(), to);
      pos += to.size();
    }
    return *this;
  }
  // Restarting from the beginning also catches matches that a replacement has just formed:
  // replacing "aa" by "a" in "aaaa" goes through "aaa" and "aa" to "a". The single pass above
  // would leave such new matches in place.
  size_t pos;
  while ((pos = find(from)) != Base::npos) Base::replace(pos, from.size(), to);
  return *this;
}

bool GTWString::ContainsSpecialCharacters() const {
  static const char kSpecial[] = "~`!@#$%^&*()_+{}:\"<>?/.,';][=-|\\";
  for (unsigned short u : *this) {
    // Zero must be excluded because strchr would match it with the terminator of kSpecial. Units
    // from 0x80 up are excluded before the cast to char cuts them down to a byte.
    if (u < 0x80 && u != 0 && std::strchr(kSpecial, static_cast<char>(u)) != nullptr) return true;
  }
  return false;
}

// Non-ASCII units are accepted; only an empty name or one of the listed ASCII characters is
// refused.
bool GTWString::IsPermissableFileName() const {
  if (empty()) return false;
  static const char kIllegal[] = "\\/:?%*<\">|";
  for (unsigned short u : *this) {
    if (u < 0x80 && u != 0 && std::strchr(kIllegal, static_cast<char>(u)) != nullptr) return false;
  }
  return true;
}

namespace {

// Formats into a 120-byte buffer; longer output is cut at 119 bytes.
template <typename T>
std::string FormatNumber(const std::string& format, T value) {
  char buffer[120];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int written = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
#pragma GCC diagnostic pop
  // On a formatting error nothing is appended.
  if (written < 0) return std::string();
  return std::string(buffer);
}

// Appends the formatted number, decoded as UTF-8; the appenders all answer 0.
template <typename T>
int AppendFormatted(GTWString& text, const std::string& format, T value) {
  text.append(DecodeUTF8(FormatNumber(format, value).c_str()));
  return 0;
}

}  // namespace

// format must hold one printf conversion that matches the argument type, int here and long long in
// the overload below. "%03d" with 7 appends "007".
int GTWString::AppendNumber(int value, const GTWString& format) {
  return AppendFormatted(*this, format.GetUTF8String(), value);
}

int GTWString::AppendNumber(int value) { return AppendFormatted(*this, "%d", value); }

int GTWString::AppendUNumber(unsigned value) { return AppendFormatted(*this, "%u", value); }

int GTWString::AppendNumber(long long value, const GTWString& format) {
  return AppendFormatted(*this, format.GetUTF8String(), value);
}

int GTWString::AppendNumber(long long value) { return AppendFormatted(*this, "%lld", value); }

int GTWString::AppendUNumber(unsigned long long value) {
  return AppendFormatted(*this, "%llu", value);
}

// Both sides are compared as unit strings, so a null pointer equals an empty string.
bool operator==(const wchar_t* left, const GTWString& right) {
  return static_cast<const GTWString::Base&>(right) == FromWide(left);
}
// Swapping the operands selects the overload above, not this one again.
bool operator==(const GTWString& left, const wchar_t* right) { return right == left; }
bool operator==(const char* left, const GTWString& right) {
  return static_cast<const GTWString::Base&>(right) == Narrow(left);
}
bool operator==(const GTWString& left, const char* right) { return right == left; }

GTWString& operator+=(GTWString& left, const char* right) {
  left.append(Narrow(right));
  return left;
}

GTWString operator+(const wchar_t* left, const GTWString& right) {
  return Joined(FromWide(left), right);
}
GTWString operator+(const GTWString& left, const wchar_t* right) {
  return Joined(left, FromWide(right));
}
GTWString operator+(const char* left, const GTWString& right) {
  return Joined(Narrow(left), right);
}
GTWString operator+(const GTWString& left, const char* right) {
  return Joined(left, Narrow(right));
}
