/*
 * Checks, escapes and encodes UTF-8, and builds and looks up paths. One scanner measures the
 * sequence at a given position, and validation, escaping and lossy conversion all advance by its
 * answer. Paths pass through a UTF-8 check in several functions, which give an empty string for
 * bytes that fail it, so callers must treat empty as failure. The program's own path comes from
 * the kernel's link, with the name it was started under as the fallback.
 */
#include "kq_common_utility/path_utils.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace tarnwick {

namespace {

// Length of the well-formed UTF-8 sequence starting at i, or 0 when it is not well formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // The bytes are read as unsigned because char may be signed, and the range comparisons below
  // would then fail for values from 0x80 up.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte only. The lead bytes E0, ED, F0 and F4 narrow them: E0
  // 80 80 would spell U+0000 in three bytes and fails lo = A0, while F4 90 80 80 would lie above
  // U+10FFFF and fails hi = 8F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, or they could lie past the end. A sequence
  // cut off by the end of the input counts as not well formed.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

std::string read_link(const char* path) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink(path, buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut target, so it is doubled and read again.
    if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

// Stops before the first bad or incomplete sequence: for 61 62 E2 82 the answer is 2.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) break;
    i += len;
  }
  return i;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

// Ordinary text stays readable, while control characters and malformed bytes become visible
// escapes. The byte 1B gives \x1b, and C2 85 gives \xc2\x85.
std::string escape_nonprintable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  const auto escape_byte = [&](unsigned char c) {
    switch (c) {
      case '\a':
        out += "\\a";
        return;
      case '\b':
        out += "\\b";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\v':
        out += "\\v";
        return;
      case '\f':
        out += "\\f";
        return;
      case '\r':
        out += "\\r";
        return;
      default:
        break;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t len = utf8_sequence_length(bytes, i);
    // U+0080..U+009F arrive as C2 80..C2 9F; terminals may act on them like escape sequences.
    const bool c1_control =
        len == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    if (len == 0 || c1_control) {
      // A malformed byte is escaped alone and scanning resumes right behind it, so a valid
      // character that follows survives.
      const std::size_t count = c1_control ? 2 : 1;
      for (std::size_t k = 0; k < count; ++k) escape_byte(static_cast<unsigned char>(bytes[i + k]));
      i += count;
    } else if (len == 1 && (c < 0x20 || c == 0x7F)) {
      escape_byte(c);
      ++i;
    } else if (c == '\\') {
      // Doubling the backslash keeps one already in the input distinct from those that begin an
      // escape.
      out += "\\\\";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) {
      // The three bytes are U+FFFD in UTF-8. Each bad byte gets its own mark, so a lone E2 82
      // turns into two of them.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

// Does not check cp: it must be at most 0x10FFFF and no surrogate. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string path_to_string(std::string_view path) {
  if (!is_valid_utf8(path)) return {};
  return std::string(path);
}

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop stops at one character, so "/" and "///" both give "/", and an empty path stays
  // empty.
  return std::string(path);
}

// A path that ends in a slash gives an empty name.
std::string last_path_component(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string read_link_target(const std::string& path) { return read_link(path.c_str()); }

std::string name_started_as(const std::string& exec_path) {
  struct stat own {};
  struct stat started {};
  // /proc/self/exe is followed by the kernel itself, so it is reached at any depth.
  if (exec_path.empty() || ::stat("/proc/self/exe", &own) != 0 ||
      ::lstat(exec_path.c_str(), &started) != 0) {
    return {};
  }
  // Equal device and inode numbers show that the path still names the running file. Since lstat
  // does not follow a final link, a start through a symbolic link is refused here.
  if (!S_ISREG(started.st_mode) || started.st_dev != own.st_dev || started.st_ino != own.st_ino) {
    return {};
  }
  return path_to_string(last_path_component(exec_path));
}

std::string get_executable_path() {
  // The path given to exec is relative to the folder the program was started in: it is read at
  // the first call, which the start of the process makes before anything changes that folder.
  static const std::string started = [] {
    // getauxval gives 0 when there is no such entry; that becomes an empty path, which
    // name_started_as answers with an empty name.
    const auto given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    return name_started_as(given != nullptr ? given : "");
  }();
  // The link is read afresh on each call and its bytes are not checked as UTF-8;
  // get_executable_name does that for the last component.
  std::string path = read_link("/proc/self/exe");
  // A path longer than the kernel reports (a folder deeper than a page): the name the program
  // was started under still names it.
  return path.empty() ? started : path;
}

std::string get_executable_name() {
  const std::string path = get_executable_path();
  if (path.empty()) return {};
  return path_to_string(last_path_component(path));
}

std::string get_current_dir() {
  std::vector<char> buf(PATH_MAX);
  // ERANGE means the buffer was too small, so it is doubled; other errors, such as a removed
  // folder, give an empty result.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  return path_to_string(buf.data());
}

// An absolute name replaces the root. Nothing is normalised, and an empty root with "x" gives
// "/x".
std::string join_path(const std::string& root, const std::string& name) {
  std::string joined;
  if (!name.empty() && name.front() == '/') {
    joined = name;
  } else if (!root.empty() && root.back() == '/') {
    joined = root + name;
  } else {
    joined = root + "/" + name;
  }
  return path_to_string(joined);
}

// Removes a single line end: "a\r\n" becomes "a", "a\n\n" becomes "a\n", and a "\r" without a
// following "\n" stays.
void trim_line_end(std::string& text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
}

bool is_release_build() {
#ifdef KQT_RELEASE_MODE
  // Even with the macro set, the name of the running executable decides. A name that cannot be
  // found is empty and so counts as release.
  return get_executable_name() != "Tarnwick_deb";
#else
  return false;
#endif
}

}  // namespace tarnwick
