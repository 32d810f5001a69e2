#include "tarnwick/model/command_line.h"

#include <sys/stat.h>
#include <wctype.h>

#include <array>
#include <iostream>
#include <limits>
#include <locale.h>
#include <string_view>

#include "kq_common_utility/path_utils.h"
#include "tarnwick/view/usage_text.h"

namespace tarnwick {

namespace {

// Decodes one code point from valid UTF-8 at i and advances i.
char32_t next_code_point(const std::string& s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0) {
    const char32_t cp = (c & 0x1Fu) << 6 | (b(i + 1) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    const char32_t cp = (c & 0x0Fu) << 12 | (b(i + 1) & 0x3Fu) << 6 | (b(i + 2) & 0x3Fu);
    i += 3;
    return cp;
  }
  const char32_t cp =
      (c & 0x07u) << 18 | (b(i + 1) & 0x3Fu) << 12 | (b(i + 2) & 0x3Fu) << 6 | (b(i + 3) & 0x3Fu);
  i += 4;
  return cp;
}

locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An optional "+", then decimal digits only, within 64 bits.
bool parse_u64(std::string_view text, std::uint64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string selective_device_list(std::string value) {
  for (char& c : value) {
    if (c == ';' || c == ' ') c = ',';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

}  // namespace

std::string unicode_lower(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two characters
      out += "i\xCC\x87";
      continue;
    }
    char32_t lower = cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') lower = cp - 'A' + 'a';
    } else if (loc != static_cast<locale_t>(nullptr)) {
      lower = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    }
    append_utf8(out, lower);
  }
  return out;
}

CommandLineOptions parse_command_line(const std::vector<std::string>& raw_args, std::ostream& out) {
  static constexpr std::array<std::string_view, 22> kFlags{"-h",
                                                           "--help",
                                                           "-v",
                                                           "--version",
                                                           "--frameworkversion",
                                                           "-fv",
                                                           "--installerversion",
                                                           "-iv",
                                                           "-q",
                                                           "-f",
                                                           "-r",
                                                           "-c",
                                                           "-i",
                                                           "-debuginv",
                                                           "-qi",
                                                           "--queryinventory",
                                                           "-fi",
                                                           "-factoryinstall",
                                                           "-x",
                                                           "--stoponfailure",
                                                           "--list",
                                                           "--urb"};
  static constexpr std::array<std::string_view, 14> kPrefixes{"-xml=",
                                                              "-log=",
                                                              "-l=",
                                                              "-ulog=",
                                                              "-u=",
                                                              "-su=",
                                                              "--selectiveupdate=",
                                                              "-drivers=",
                                                              "--installpath=",
                                                              "-installpath=",
                                                              "--bmcpath=",
                                                              "--passthrough=",
                                                              "--invtimeout=",
                                                              "--updtimeout="};

  CommandLineOptions o;
  for (std::size_t i = 0; i < raw_args.size(); ++i) {
    const std::string a = to_utf8_lossy(raw_args[i]);
    if (a.empty()) {
      o.invalid_option = true;
      continue;
    }
    if (i == 0) continue;
    o.args_present = true;

    if (starts_with(a, "--extract")) {
      o.extract_given = true;
      if (i + 1 < raw_args.size()) {
        const std::string b = to_utf8_lossy(raw_args[++i]);
        if (starts_with(b, "-")) {
          o.extract_path.clear();
          o.other_option = true;
        } else {
          o.extract_path = b;
        }
      } else {
        o.extract_path.clear();
      }
      if (a.find('=') != std::string::npos) {
        o.invalid_option = true;
        out << "Invalid option: " << a << "\n";
      }
      continue;
    }

    o.other_option = true;
    const std::string l = unicode_lower(a);

    std::size_t flag = kFlags.size();
    for (std::size_t k = 0; k < kFlags.size(); ++k) {
      if (l == kFlags[k]) {
        flag = k;
        break;
      }
    }
    if (flag < kFlags.size()) {
      const std::string_view f = kFlags[flag];
      if (f == "-h" || f == "--help")
        o.help = true;
      else if (f == "-v" || f == "--version")
        o.version = true;
      else if (f == "--frameworkversion" || f == "-fv")
        o.framework_version = true;
      else if (f == "--installerversion" || f == "-iv")
        o.installer_version = true;
      else if (f == "-q")
        o.quiet = true;
      else if (f == "-f")
        o.force = true;
      else if (f == "-r")
        o.reboot = true;
      else if (f == "-c")
        o.check_only = true;
      else if (f == "-qi" || f == "--queryinventory")
        o.query_inventory = true;
      else if (f == "-x")
        o.uninstall = true;
      else if (f == "--stoponfailure")
        o.stop_on_failure = true;
      else if (f == "--list")
        o.list = true;
      else if (f == "--urb")
        o.update_rollback = true;
      // -i, -debuginv, -fi and -factoryinstall are accepted and change nothing.
      continue;
    }

    std::size_t prefix = kPrefixes.size();
    for (std::size_t k = 0; k < kPrefixes.size(); ++k) {
      if (starts_with(l, kPrefixes[k])) {
        prefix = k;
        break;
      }
    }
    if (prefix == kPrefixes.size()) {
      out << "invalid option -- " << l << "\n";
      o.invalid_option = true;
      continue;
    }
    const std::string_view p = kPrefixes[prefix];
    const std::string v = a.substr(p.size());
    if (p == "-xml=" || p == "--bmcpath=") {
      if (v.empty()) o.invalid_option = true;
    } else if (p == "-log=" || p == "-l=") {
      if (v.empty() || is_directory(v)) {
        o.invalid_option = true;
      } else {
        o.ascii_log_given = true;
        o.ascii_log_path = v;
      }
    } else if (p == "-ulog=" || p == "-u=") {
      if (v.empty() || is_directory(v)) {
        o.invalid_option = true;
      } else {
        o.unicode_log_given = true;
        o.unicode_log_path = v;
      }
    } else if (p == "-su=" || p == "--selectiveupdate=") {
      o.selective_update_given = true;
      o.selective_update_devices = selective_device_list(v);
    } else if (p == "-drivers=") {
      o.drivers_given = true;
      if (v.empty()) o.invalid_option = true;
    } else if (p == "--installpath=" || p == "-installpath=") {
      o.install_path_given = true;
      if (v.empty())
        o.invalid_option = true;
      else
        o.install_path = v;
    } else if (p == "--passthrough=") {
      o.passthrough_given = true;
      if (v.empty())
        o.invalid_option = true;
      else
        o.passthrough = v;
    } else if (p == "--invtimeout=") {
      std::uint64_t value = 0;
      if (parse_u64(v, value)) {
        o.inventory_timeout_given = true;
        o.inventory_timeout = value;
      } else {
        o.invalid_option = true;
        o.inventory_timeout = 0;
      }
    } else if (p == "--updtimeout=") {
      std::uint64_t value = 0;
      if (parse_u64(v, value)) {
        o.update_timeout_given = true;
        o.update_timeout = value;
      } else {
        o.invalid_option = true;
        o.update_timeout = 0;
      }
    }
  }
  return o;
}

CommandLineOptions parse_command_line(const std::vector<std::string>& args) {
  return parse_command_line(args, std::cout);
}

void print_usage(std::ostream& out) {
  out << kUsageText << "\n";
  out.flush();
}

void print_usage() { print_usage(std::cout); }

}  // namespace tarnwick
