/*
 * Implements a narrow and a wide string class on top of std::string and std::wstring, with the
 * conversion, splitting and number helpers around them. Widen and Narrow carry text between the
 * two and give an empty result where conversion fails, while SPUtf8ToWide and SPWideToUtf8 report
 * the failure. A string holds a compare mode, which copying from the same class takes along and
 * which the operators between two such strings read from the left one. Comparing and printing stop
 * at the first NUL, whereas size and find cover the whole text, so one string can hold a
 * NUL-separated list.
 */
#include "SPString.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "CStringUtils.h"

namespace {

const char kNullConstruct[] = "basic_string::_M_construct null not valid";

// A null handed to the base class would be undefined behaviour; this check turns it into a
// std::logic_error before the base is built or assigned.
const char* CheckedNarrow(const char* text) {
  if (text == nullptr) throw std::logic_error(kNullConstruct);
  return text;
}

const wchar_t* CheckedWide(const wchar_t* text) {
  if (text == nullptr) throw std::logic_error(kNullConstruct);
  return text;
}

}  // namespace

// Narrow text is UTF-8, whatever locale the process runs in (the front end sets none).
bool SPUtf8ToWide(const std::string& text, std::wstring& wide) {
  // The result is built aside, so `wide` keeps its old value when the text is refused.
  std::wstring out;
  out.reserve(text.size());
  // The loop has no step of its own: decodeUtf8 has to move `at` past the bytes it reads.
  for (size_t at = 0; at < text.size();) {
    char32_t codePoint = 0;
    if (!CStringUtils::decodeUtf8(text, at, codePoint)) return false;
    out += static_cast<wchar_t>(codePoint);
  }
  wide = std::move(out);
  return true;
}

bool SPWideToUtf8(const std::wstring& wide, std::string& text) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    const auto codePoint = static_cast<char32_t>(wc);
    // Surrogates and values above 0x10FFFF have no UTF-8 form; one of them fails the whole
    // conversion and leaves `text` as it was.
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    CStringUtils::appendUtf8(out, codePoint);
  }
  text = std::move(out);
  return true;
}

namespace {

// Narrow to wide up to the first NUL; empty when the text is not UTF-8.
std::wstring Widen(const char* text) {
  std::wstring wide;
  if (text == nullptr || !SPUtf8ToWide(text, wide)) return std::wstring();
  return wide;
}

// Wide to narrow up to the first NUL; empty for a null text or one that UTF-8 cannot carry.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  if (text == nullptr || !SPWideToUtf8(text, narrow)) return std::string();
  return narrow;
}

// Longer output is cut to 511 characters. The largest double under "%f" needs at most 317: a sign,
// 309 digits, the point and six decimals. The arguments must match the format, as they go straight
// to snprintf.
template <typename... Args>
std::string Formatted(const char* format, Args... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

// Strips just the given character from both ends, so tabs and line feeds stay. Text made of
// nothing else comes back empty.
template <typename Text>
Text TrimSpaces(const Text& text, typename Text::value_type space) {
  const size_t first = text.find_first_not_of(space);
  if (first == Text::npos) return Text();
  const size_t last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// The part from `start` (none when `start` is npos) with the text's compare mode.
template <typename Text>
Text PartOf(const Text& text, size_t start, size_t count) {
  Text part;
  // substr throws std::out_of_range for a start beyond the end, so npos is handled apart; another
  // start past the end still throws.
  if (start != Text::npos) part = text.substr(start, count);
  part.SetCompareMode(text.GetCompareMode());
  return part;
}

// The texts between NUL characters, up to the first empty one.
template <typename Text, typename Part>
void SplitAtNul(const Text& text, std::vector<Part>& parts) {
  // "a\0b\0\0c" gives "a" and "b". The size bounds the walk, so the list needs no closing double
  // NUL, unlike one given to SPSplitMultiString.
  const typename Text::value_type nul{};
  parts.clear();
  size_t at = 0;
  while (at < text.size() && text[at] != nul) {
    const size_t end = text.find(nul, at);
    const size_t stop = end == Text::npos ? text.size() : end;
    parts.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
}

// Turns spaces into line feeds so that no line runs past `width`.
template <typename Text>
void Wrap(Text& text, size_t width, typename Text::value_type space,
          typename Text::value_type lineFeed) {
  // Line feeds take the place of spaces, so the length stays the same. With width 5, the last
  // space of "aa bb cc" up to index 4 is at 2 and becomes a line feed; the cursor goes to 3, the 5
  // characters left fit, and the result is "aa\nbb cc".
  if (text.size() <= width || text.find(space) == Text::npos) return;
  // Signed values, because the cursor starts at -1, one before the text.
  const long length = static_cast<long>(text.size());
  const long w = static_cast<long>(width);
  long cursor = -1;
  long lineFeedAt = -1;
  bool haveLineFeed = false;
  while (length - cursor > w) {
    // A line feed already inside the window ends the line by itself, so the next line starts
    // behind it and no space is turned.
    if (haveLineFeed && lineFeedAt < cursor + w) {
      cursor = lineFeedAt + 1;
      const size_t next = text.find(lineFeed, static_cast<size_t>(cursor));
      haveLineFeed = next != Text::npos;
      lineFeedAt = haveLineFeed ? static_cast<long>(next) : -1;
      continue;
    }
    const size_t next = text.find(lineFeed, static_cast<size_t>(cursor < 0 ? 0 : cursor));
    haveLineFeed = next != Text::npos;
    lineFeedAt = haveLineFeed ? static_cast<long>(next) : -1;
    const size_t s = text.rfind(space, static_cast<size_t>(cursor + w));
    // With no space between the cursor and the end of the window, the long word stays unbroken and
    // the cursor moves past the window.
    if (s == Text::npos || static_cast<long>(s) <= cursor) {
      cursor = cursor + w + 1;
    } else {
      text[s] = lineFeed;
      cursor = static_cast<long>(s) + 1;
    }
  }
}

}  // namespace

// --- SPString ---------------------------------------------------------------------------------

SPString::SPString() : compareMode(SP_COMPARE_CASE) {}
// Null throws std::logic_error here, whereas the constructor from wide text turns null into an
// empty string.
SPString::SPString(const char* text)
    : std::string(CheckedNarrow(text)), compareMode(SP_COMPARE_CASE) {}
SPString::SPString(const std::string& text) : std::string(text), compareMode(SP_COMPARE_CASE) {}
SPString::SPString(const SPString& other) : std::string(other), compareMode(other.compareMode) {}
SPString::SPString(const wchar_t* text) : std::string(Narrow(text)), compareMode(SP_COMPARE_CASE) {}
// At least four upper-case hexadecimal digits: 26 becomes "001A" and -1 becomes "FFFFFFFF".
SPString::SPString(int32_t value)
    : std::string(Formatted("%.4X", value)), compareMode(SP_COMPARE_CASE) {}
SPString::SPString(int64_t value)
    : std::string(Formatted("%.4lX", static_cast<long>(value))), compareMode(SP_COMPARE_CASE) {}
SPString::SPString(float value)
    : std::string(Formatted("%f", static_cast<double>(value))), compareMode(SP_COMPARE_CASE) {}
SPString::SPString(double value)
    : std::string(Formatted("%f", value)), compareMode(SP_COMPARE_CASE) {}
SPString::~SPString() = default;

SPString& SPString::operator=(const SPString& other) {
  std::string::operator=(other);
  compareMode = other.compareMode;
  return *this;
}
// Assigning plain text or a number changes the characters and keeps this string's compare mode,
// unlike assigning another SPString.
SPString& SPString::operator=(const char* text) {
  std::string::operator=(CheckedNarrow(text));
  return *this;
}
SPString& SPString::operator=(const std::string& text) {
  std::string::operator=(text);
  return *this;
}
SPString& SPString::operator=(int32_t value) { return *this = Formatted("%.4X", value); }
SPString& SPString::operator=(int64_t value) {
  return *this = Formatted("%.4lX", static_cast<long>(value));
}
SPString& SPString::operator=(float value) {
  return *this = Formatted("%f", static_cast<double>(value));
}
SPString& SPString::operator=(double value) { return *this = Formatted("%f", value); }
SPString& SPString::operator+=(const SPString& other) {
  append(other);
  return *this;
}

int SPString::Compare(const SPString& other) const { return Compare(other, compareMode); }
// Any mode other than SP_COMPARE_NOCASE compares exactly. The given mode overrides the one stored
// in either string.
int SPString::Compare(const SPString& other, int mode) const {
  return mode == SP_COMPARE_NOCASE ? strcasecmp(c_str(), other.c_str())
                                   : std::strcmp(c_str(), other.c_str());
}

SPString SPString::SubString(size_t start, size_t count) const {
  return PartOf(*this, start, count);
}

SPString SPString::Trim() const {
  // Text that starts with a NUL comes back unchanged, mode included. Otherwise the result is a new
  // string that compares case-sensitively, whatever mode this one had.
  if (std::strlen(c_str()) == 0) return *this;
  return SPString(TrimSpaces(std::string(*this), ' '));
}

SPString SPString::WrapText(size_t width) const {
  SPString wrapped(*this);
  Wrap<std::string>(wrapped, width, ' ', '\n');
  return wrapped;
}

void SPString::Replace(const std::string& from, const std::string& to) {
  // An empty `from` would match at every position and the loop would not end.
  if (from.empty()) return;
  size_t at = find(from);
  while (at != npos) {
    replace(at, from.size(), to);
    at = find(from, at + to.size());
  }
}

wchar_t* SPString::ToWide(wchar_t* buffer, size_t capacity) const {
  // `capacity` counts wide characters but is held against the length in bytes: a letter of two
  // bytes takes a capacity of 3, though it becomes one character.
  if (buffer == nullptr || capacity <= size()) return nullptr;
  // UTF-8 never takes fewer bytes than characters, so the text fits.
  const std::wstring wide = Widen(c_str());
  // wcsncpy fills the rest of the buffer with NULs, so all `capacity` elements are written, not
  // just the text.
  std::wcsncpy(buffer, wide.c_str(), capacity);
  buffer[capacity - 1] = L'\0';
  return buffer;
}

bool SPString::IsUnicodeFile() const {
  struct stat info;
  if (::stat(c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  const int fd = ::open(c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char mark[2] = {};
  const ssize_t got = ::read(fd, mark, sizeof(mark));
  ::close(fd);
  // FF FE is the byte order mark of little-endian UTF-16. A file of fewer than two bytes fails the
  // count.
  return got == 2 && mark[0] == 0xFF && mark[1] == 0xFE;
}

void SPString::Tokenize(const char* delimiters, std::vector<SPString>& tokens) const {
  // SPTokenize writes NULs into its text, so it gets a copy and this string stays as it is.
  std::string copy(*this);
  SPTokenize(copy.data(), delimiters, tokens);
}

void SPString::SplitMultiString(std::vector<SPString>& strings) const {
  SplitAtNul(static_cast<const std::string&>(*this), strings);
}

// Splits at spaces, keeping quoted stretches whole and leaving the quotes in place. An empty
// string returns at once and leaves `arguments` untouched; otherwise the old entries are replaced.
void SPString::SplitArguments(std::vector<SPString>& arguments) const {
  if (empty()) return;
  std::string text(*this);
  std::string passThrough;
  const size_t option = text.find("/passthrough=");
  // "/passthrough=" is 13 characters long. If a quote follows it, everything from the option to
  // the end is set aside and added last as one argument, so its spaces and quotes do not split it.
  if (option != npos && option + 13 < text.size() && text[option + 13] == '"') {
    passThrough = text.substr(option);
    text.erase(option);
  }
  arguments.clear();
  if (text.find('"') == npos) {
    std::vector<SPString> tokens;
    std::string copy(text);
    SPTokenize(copy.data(), " ", tokens);
    arguments.insert(arguments.end(), tokens.begin(), tokens.end());
  } else {
    size_t p = 0;
    while (true) {
      const size_t space = text.find(' ', p);
      const size_t quote = text.find('"', p);
      size_t end = npos;  // end of this argument (exclusive); npos: the rest
      if (space == npos) {
        arguments.emplace_back(text.substr(p));
        break;
      }
      // The quote opens before the next space, so that space may lie inside the quotes. In `/a="b
      // c" /d` the space is at 5 and the closing quote at 7, so the argument ends at the first
      // space after the quote, at 8.
      if (quote != npos && quote < space) {
        const size_t closing = text.find('"', quote + 1);
        if (closing == npos) {
          // A quote that is never closed takes the rest of the text and gets its closing quote
          // added.
          arguments.emplace_back(text.substr(p) + "\"");
          break;
        }
        end = closing < space ? space : text.find(' ', closing);
      } else {
        end = space;
      }
      if (end == npos) {
        arguments.emplace_back(text.substr(p));
        break;
      }
      arguments.emplace_back(text.substr(p, end - p));
      const std::string rest = text.substr(end + 1);
      if (rest.find('"') == npos) {
        // SPTokenize clears its output, so the tokens are gathered apart; passing `arguments`
        // itself would lose those found so far.
        std::vector<SPString> tokens;
        std::string copy(rest);
        SPTokenize(copy.data(), " ", tokens);
        arguments.insert(arguments.end(), tokens.begin(), tokens.end());
        break;
      }
      p = end + 1;
    }
  }
  if (!passThrough.empty()) arguments.emplace_back(passThrough);
}

// --- SPUString --------------------------------------------------------------------------------

SPUString::SPUString() : compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(const wchar_t* text)
    : std::wstring(CheckedWide(text)), compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(const std::wstring& text) : std::wstring(text), compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(const SPUString& other)
    : std::wstring(other), compareMode(other.compareMode) {}
// Null throws, but bytes that are not UTF-8 give an empty string.
SPUString::SPUString(const char* text)
    : std::wstring(Widen(CheckedNarrow(text))), compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(const std::string& text)
    : std::wstring(Widen(text.c_str())), compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(int32_t value)
    : std::wstring(Widen(Formatted("%.4X", value).c_str())), compareMode(SP_COMPARE_CASE) {}
// The bool serves to select this overload and its value is not read: the number is written in
// decimal with at least four digits, 26 as "0026".
SPUString::SPUString(int32_t value, bool)
    : std::wstring(Widen(Formatted("%.4d", value).c_str())), compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(int64_t value)
    : std::wstring(Widen(Formatted("%.4lX", static_cast<long>(value)).c_str())),
      compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(float value)
    : std::wstring(Widen(Formatted("%f", static_cast<double>(value)).c_str())),
      compareMode(SP_COMPARE_CASE) {}
SPUString::SPUString(double value)
    : std::wstring(Widen(Formatted("%f", value).c_str())), compareMode(SP_COMPARE_CASE) {}
SPUString::~SPUString() = default;

SPUString& SPUString::operator=(const SPUString& other) {
  std::wstring::operator=(other);
  compareMode = other.compareMode;
  return *this;
}
SPUString& SPUString::operator=(const wchar_t* text) {
  std::wstring::operator=(CheckedWide(text));
  return *this;
}
SPUString& SPUString::operator=(const std::wstring& text) {
  std::wstring::operator=(text);
  return *this;
}
// Unlike the constructor, assignment takes null as empty text.
SPUString& SPUString::operator=(const char* text) {
  std::wstring::operator=(Widen(text));
  return *this;
}
SPUString& SPUString::operator=(const std::string& text) { return *this = text.c_str(); }
SPUString& SPUString::operator=(int32_t value) { return *this = Formatted("%.4X", value); }
SPUString& SPUString::operator=(int64_t value) {
  return *this = Formatted("%.4lX", static_cast<long>(value));
}
SPUString& SPUString::operator=(float value) {
  return *this = Formatted("%f", static_cast<double>(value));
}
SPUString& SPUString::operator=(double value) { return *this = Formatted("%f", value); }
SPUString& SPUString::operator+=(const SPUString& other) {
  append(other);
  return *this;
}

int SPUString::Compare(const SPUString& other) const { return Compare(other, compareMode); }
int SPUString::Compare(const SPUString& other, int mode) const {
  return mode == SP_COMPARE_NOCASE ? wcscasecmp(c_str(), other.c_str())
                                   : std::wcscmp(c_str(), other.c_str());
}

SPUString SPUString::SubString(size_t start, size_t count) const {
  return PartOf(*this, start, count);
}

SPUString SPUString::Trim() const {
  if (std::wcslen(c_str()) == 0) return *this;
  return SPUString(TrimSpaces(std::wstring(*this), L' '));
}

SPUString SPUString::WrapText(size_t width) const {
  SPUString wrapped(*this);
  Wrap<std::wstring>(wrapped, width, L' ', L'\n');
  return wrapped;
}

// Reads back what the integer constructor writes: "001A" gives 26. Empty text gives 0xFFFFFFFF,
// while text that does not start with a hexadecimal number gives 0.
uint32_t SPUString::HexValue() const {
  if (empty()) return 0xFFFFFFFFu;
  unsigned value = 0;
  std::sscanf(Narrow(c_str()).c_str(), "%X", &value);
  return value;
}

void SPUString::Tokenize(const wchar_t* delimiters, std::vector<SPUString>& tokens) const {
  std::wstring copy(*this);
  SPTokenizeW(copy.data(), delimiters, tokens);
}

void SPUString::SplitMultiString(std::vector<SPUString>& strings) const {
  SplitAtNul(static_cast<const std::wstring&>(*this), strings);
}

// --- operators and free functions ------------------------------------------------------------

SPString operator+(const SPString& left, const SPString& right) {
  // The left text ends at its first NUL, the right one is appended whole, and the result compares
  // case-sensitively whatever the modes of the operands.
  SPString joined(std::string(left.c_str()));
  joined.append(right);
  return joined;
}
SPString operator+(const SPString& left, const char* right) { return left + SPString(right); }
SPUString operator+(const SPUString& left, const SPUString& right) {
  SPUString joined(std::wstring(left.c_str()));
  joined.append(right);
  return joined;
}
SPUString operator+(const SPUString& left, const wchar_t* right) { return left + SPUString(right); }

// The left operand's mode decides, so two strings with different modes may be equal one way round
// and unequal the other.
bool operator==(const SPString& l, const SPString& r) { return l.Compare(r) == 0; }
bool operator!=(const SPString& l, const SPString& r) { return l.Compare(r) != 0; }
// std::map orders keys of this type by this operator, so the keys of one map must share a compare
// mode for the order to hold.
bool operator<(const SPString& l, const SPString& r) { return l.Compare(r) < 0; }
bool operator<=(const SPString& l, const SPString& r) { return l.Compare(r) <= 0; }
bool operator>(const SPString& l, const SPString& r) { return l.Compare(r) > 0; }
bool operator>=(const SPString& l, const SPString& r) { return l.Compare(r) >= 0; }
bool operator==(const SPString& l, const char* r) { return l.Compare(SPString(r)) == 0; }
// No SPString stands on the left to supply a mode, so this form compares exactly, even if `r` is
// set to ignore case.
bool operator==(const char* l, const SPString& r) { return std::strcmp(l, r.c_str()) == 0; }
bool operator==(const SPUString& l, const SPUString& r) { return l.Compare(r) == 0; }
bool operator!=(const SPUString& l, const SPUString& r) { return l.Compare(r) != 0; }
bool operator<(const SPUString& l, const SPUString& r) { return l.Compare(r) < 0; }
bool operator<=(const SPUString& l, const SPUString& r) { return l.Compare(r) <= 0; }
bool operator>(const SPUString& l, const SPUString& r) { return l.Compare(r) > 0; }
bool operator>=(const SPUString& l, const SPUString& r) { return l.Compare(r) >= 0; }

std::ostream& operator<<(std::ostream& out, const SPString& text) {
  return out << text.c_str() << std::flush;
}
std::ostream& operator<<(std::ostream& out, const SPUString& text) {
  // Wide text that UTF-8 cannot carry prints as nothing.
  return out << Narrow(text.c_str()) << std::flush;
}

// Output is cut to fit `size`, closing NUL included, and the return value is 0 even then.
int SPFormat(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return 0;
}

void SPIntToString(int value, char* buffer) {
  // 12 bytes hold the longest int: "-2147483648" has 11 characters, and the closing NUL follows.
  if (buffer != nullptr) std::snprintf(buffer, 12, "%d", value);
}

void SPFloatToString(float value, char* buffer) {
  if (buffer != nullptr) std::sprintf(buffer, "%0.1f", static_cast<double>(value));
}

int SPWideToInt(const wchar_t* text) {
  // Null gives -1, while text without a leading number gives 0. Parsing stops at the first
  // character that is no digit, so "12 x" gives 12.
  if (text == nullptr) return -1;
  return static_cast<int>(std::strtol(Narrow(text).c_str(), nullptr, 10));
}

// Returns the number of bytes written, with no closing NUL added. A result of 0 stands for failure
// as well as for input that holds nothing but the mark, and after a failure the output may be
// partly filled.
size_t SPUtf16ToUtf8(const uint16_t* input, size_t inputBytes, uint8_t* output,
                     size_t outputBytes) {
  if (input == nullptr || output == nullptr) return 0;
  const size_t units = inputBytes / 2;
  // The mark must read as FEFF in the machine's own byte order; swapped input is refused. An odd
  // last byte is ignored.
  if (units == 0 || input[0] != 0xFEFF) return 0;
  size_t written = 0;
  // Writes the bytes of one character together or not at all, so the output never ends inside a
  // character.
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    if (written + bytes.size() > outputBytes) return false;
    for (uint8_t b : bytes) output[written++] = b;
    return true;
  };
  for (size_t i = 1; i < units; ++i) {
    uint32_t c = input[i];
    bool fits = true;
    if (c < 0x80) {
      fits = put({static_cast<uint8_t>(c)});
    } else if (c < 0x800) {
      // 0xE9 gives C3 A9: the upper bits, 3, go into the first byte and the lower six, 0x29, into
      // the second.
      fits = put({static_cast<uint8_t>(0xC0 | (c >> 6)), static_cast<uint8_t>(0x80 | (c & 0x3F))});
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units) return 0;
      const uint32_t low = input[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D834 followed by DD1E gives 0x10000 + 0xD000 + 0x11E = 0x1D11E, written as F0 9D 84 9E.
        // The extra step of `i` keeps the low half from being read again.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
        fits = put({static_cast<uint8_t>(0xF0 | (c >> 18)),
                    static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<uint8_t>(0x80 | (c & 0x3F))});
      } else {
        fits = put({static_cast<uint8_t>(0xE0 | (c >> 12)),
                    static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<uint8_t>(0x80 | (c & 0x3F))});
      }
    } else {
      fits = put({static_cast<uint8_t>(0xE0 | (c >> 12)),
                  static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<uint8_t>(0x80 | (c & 0x3F))});
    }
    if (!fits) return 0;
  }
  return written;
}

// Each character in `delimiters` separates by itself, and a run of them counts as one, so "a,,b"
// split at "," gives "a" and "b" with no empty token between. The text is overwritten with NULs on
// the way.
void SPTokenize(char* text, const char* delimiters, std::vector<SPString>& tokens) {
  tokens.clear();
  if (text == nullptr) return;
  char* state = nullptr;
  for (char* token = strtok_r(text, delimiters, &state); token != nullptr;
       token = strtok_r(nullptr, delimiters, &state)) {
    tokens.emplace_back(token);
  }
}

void SPTokenizeW(wchar_t* text, const wchar_t* delimiters, std::vector<SPUString>& tokens) {
  tokens.clear();
  if (text == nullptr) return;
  wchar_t* state = nullptr;
  for (wchar_t* token = std::wcstok(text, delimiters, &state); token != nullptr;
       token = std::wcstok(nullptr, delimiters, &state)) {
    tokens.emplace_back(token);
  }
}

// No length is passed, so the list must end with an empty string, that is, two NULs in a row. A
// null list gives no strings.
void SPSplitMultiString(const char* list, std::vector<SPString>& strings) {
  strings.clear();
  for (const char* at = list; at != nullptr && *at != '\0'; at += std::strlen(at) + 1)
    strings.emplace_back(at);
}

void SPSplitMultiStringW(const wchar_t* list, std::vector<SPUString>& strings) {
  strings.clear();
  for (const wchar_t* at = list; at != nullptr && *at != L'\0'; at += std::wcslen(at) + 1)
    strings.emplace_back(at);
}
