/*
 * Turns an argument vector into a CommandLineOptions record. Each argument passes through
 * to_utf8_lossy, then goes to the extract handler, or is lower-cased and looked up first as a
 * whole flag and then by value prefix. The tables hold member pointers and handler functions, so a
 * new option is normally one table row plus, where it takes a value, a small taker. Errors don't
 * stop the loop: they set invalid_option and the remaining arguments are still read, so callers
 * must test that field before relying on the others.
 */
#include "tarnwick/model/command_line.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <iostream>
#include <limits>
#include <string_view>

#include "kq_common_utility/path_utils.h"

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
  // Lead bytes below 0xE0 start a two-byte sequence: C3 89 gives 0x03 << 6 | 0x09, which is 0xC9.
  // Continuation bytes are read without a length check, which is why the input has to be valid
  // UTF-8.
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

// Created on first use and kept for the life of the process. newlocale returns null when the
// system lacks C.UTF-8; unicode_lower tests for that and then leaves non-ASCII letters as they
// are, apart from U+0130.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

// A path that stat can't examine counts as not a directory, which lets a log file that doesn't
// exist yet through.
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
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With result
    // 1844674407370955161, digit 5 passes and gives the 64-bit maximum, while digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// "AB;C d" becomes "ab,c,d". Separators are replaced one for one, so "a; b" gives "a,,b" with an
// empty item between.
std::string selective_device_list(std::string value) {
  for (char& c : value) {
    if (c == ';' || c == ' ') c = ',';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value;
}

// Flags, compared whole after lower-casing; a null field is an option that is accepted and changes
// nothing.
struct FlagOption {
  std::string_view name;
  bool CommandLineOptions::*field;
};
constexpr FlagOption kFlags[] = {
    {"-h", &CommandLineOptions::help},
    {"--help", &CommandLineOptions::help},
    {"-v", &CommandLineOptions::version},
    {"--version", &CommandLineOptions::version},
    {"--frameworkversion", &CommandLineOptions::framework_version},
    {"-fv", &CommandLineOptions::framework_version},
    {"--installerversion", &CommandLineOptions::installer_version},
    {"-iv", &CommandLineOptions::installer_version},
    {"-q", &CommandLineOptions::quiet},
    {"-f", &CommandLineOptions::force},
    {"-r", &CommandLineOptions::reboot},
    {"-c", &CommandLineOptions::check_only},
    {"-i", nullptr},
    {"-debuginv", nullptr},
    {"-qi", &CommandLineOptions::query_inventory},
    {"--queryinventory", &CommandLineOptions::query_inventory},
    {"-fi", nullptr},
    {"-factoryinstall", nullptr},
    {"-x", &CommandLineOptions::uninstall},
    {"--stoponfailure", &CommandLineOptions::stop_on_failure},
    {"--list", &CommandLineOptions::list},
    {"--urb", &CommandLineOptions::update_rollback},
};

// The takers of the options that carry a value after their prefix.
void take_nonempty(CommandLineOptions& o, const std::string& v) {
  if (v.empty()) o.invalid_option = true;
}

// The flag and the path change only for an acceptable value, so a rejected one keeps what an
// earlier occurrence stored.
void take_log_path(CommandLineOptions& o, const std::string& v, bool CommandLineOptions::*given,
                   std::string CommandLineOptions::*path) {
  if (v.empty() || is_directory(v)) {
    o.invalid_option = true;
  } else {
    o.*given = true;
    o.*path = v;
  }
}

void take_ascii_log(CommandLineOptions& o, const std::string& v) {
  take_log_path(o, v, &CommandLineOptions::ascii_log_given, &CommandLineOptions::ascii_log_path);
}

void take_unicode_log(CommandLineOptions& o, const std::string& v) {
  take_log_path(o, v, &CommandLineOptions::unicode_log_given,
                &CommandLineOptions::unicode_log_path);
}

void take_selective_update(CommandLineOptions& o, const std::string& v) {
  o.selective_update_given = true;
  o.selective_update_devices = selective_device_list(v);
}

void take_drivers(CommandLineOptions& o, const std::string& v) {
  o.drivers_given = true;
  take_nonempty(o, v);
}

// Unlike the log paths, the given flag is set even for an empty value, so on its own it doesn't
// prove that any text was stored.
void take_text(CommandLineOptions& o, const std::string& v, bool CommandLineOptions::*given,
               std::string CommandLineOptions::*text) {
  o.*given = true;
  if (v.empty())
    o.invalid_option = true;
  else
    o.*text = v;
}

void take_install_path(CommandLineOptions& o, const std::string& v) {
  take_text(o, v, &CommandLineOptions::install_path_given, &CommandLineOptions::install_path);
}

void take_passthrough(CommandLineOptions& o, const std::string& v) {
  take_text(o, v, &CommandLineOptions::passthrough_given, &CommandLineOptions::passthrough);
}

void take_timeout(CommandLineOptions& o, const std::string& v, bool CommandLineOptions::*given,
                  std::uint64_t CommandLineOptions::*seconds) {
  std::uint64_t value = 0;
  if (parse_u64(v, value)) {
    o.*given = true;
    o.*seconds = value;
  } else {
    // The given flag is left as it was: after "--invtimeout=5 --invtimeout=x" the timeout reads 0
    // with the flag still true, and invalid_option marks the error.
    o.invalid_option = true;
    o.*seconds = 0;
  }
}

void take_inventory_timeout(CommandLineOptions& o, const std::string& v) {
  take_timeout(o, v, &CommandLineOptions::inventory_timeout_given,
               &CommandLineOptions::inventory_timeout);
}

void take_update_timeout(CommandLineOptions& o, const std::string& v) {
  take_timeout(o, v, &CommandLineOptions::update_timeout_given,
               &CommandLineOptions::update_timeout);
}

// Options with a value, by their lower-cased prefix, tried in this order.
struct ValueOption {
  std::string_view prefix;
  void (*take)(CommandLineOptions&, const std::string&);
};
// Each prefix ends in its only "=", so none is the start of another, and reordering rows changes
// nothing as long as that holds.
constexpr ValueOption kValueOptions[] = {
    {"-xml=", take_nonempty},
    {"-log=", take_ascii_log},
    {"-l=", take_ascii_log},
    {"-ulog=", take_unicode_log},
    {"-u=", take_unicode_log},
    {"-su=", take_selective_update},
    {"--selectiveupdate=", take_selective_update},
    {"-drivers=", take_drivers},
    {"--installpath=", take_install_path},
    {"-installpath=", take_install_path},
    {"--bmcpath=", take_nonempty},
    {"--passthrough=", take_passthrough},
    {"--invtimeout=", take_inventory_timeout},
    {"--updtimeout=", take_update_timeout},
};

// A flag of the table: sets its field; false when `lower` is none.
bool take_flag(const std::string& lower, CommandLineOptions& o) {
  for (const FlagOption& flag : kFlags) {
    if (lower != flag.name) continue;
    if (flag.field != nullptr) o.*flag.field = true;
    return true;
  }
  return false;
}

// An option with a value: the value is the original text after the prefix; false when `lower`
// starts with no prefix of the table.
bool take_value(const std::string& a, const std::string& lower, CommandLineOptions& o) {
  for (const ValueOption& option : kValueOptions) {
    if (!starts_with(lower, option.prefix)) continue;
    // "-Log=/Tmp/A" matches "-log=" and hands over "/Tmp/A" with its case kept. The length is that
    // of the lowered prefix, so this relies on the prefix taking as many bytes in both strings.
    option.take(o, a.substr(option.prefix.size()));
    return true;
  }
  return false;
}

// "--extract" takes the next argument as its folder unless that looks like an option; a form
// with "=" is invalid.
void take_extract(const std::string& a, const std::vector<std::string>& raw_args, std::size_t& i,
                  CommandLineOptions& o, std::ostream& out) {
  o.extract_given = true;
  if (i + 1 < raw_args.size()) {
    // Advancing i here also moves the caller's loop, so the next argument is consumed in either
    // case: after "--extract -q" the flag isn't parsed and quiet stays unset.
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
}

}  // namespace

std::string unicode_lower(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    if (cp == 0x0130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE lower-cases to two characters
      // towlower_l maps one character to one, so this result has to be written out by hand: i,
      // then U+0307 as the bytes CC 87.
      out += "i\xCC\x87";
      continue;
    }
    char32_t lower = cp;
    // ASCII is handled without the locale, so option names still match when it couldn't be
    // created.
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
  CommandLineOptions o;
  for (std::size_t i = 0; i < raw_args.size(); ++i) {
    const std::string a = to_utf8_lossy(raw_args[i]);
    // Tested before argument 0 is skipped, so an empty program name is an error too. An empty
    // argument doesn't set args_present.
    if (a.empty()) {
      o.invalid_option = true;
      continue;
    }
    if (i == 0) continue;
    o.args_present = true;
    // Matched on the original text, so this option is case-sensitive, unlike those in the tables.
    // It leaves other_option alone unless take_extract sets it.
    if (starts_with(a, "--extract")) {
      take_extract(a, raw_args, i, o, out);
      continue;
    }
    o.other_option = true;
    const std::string l = unicode_lower(a);
    // A value option with a bad value still counts as recognised: its taker sets invalid_option,
    // and the message below isn't printed.
    if (take_flag(l, o) || take_value(a, l, o)) continue;
    out << "invalid option -- " << l << "\n";
    o.invalid_option = true;
  }
  return o;
}

CommandLineOptions parse_command_line(const std::vector<std::string>& args) {
  return parse_command_line(args, std::cout);
}

}  // namespace tarnwick
