/*
 * Turns XML events into calls on a document reader and attribute strings into typed fields.
 * walk_document drives the loop: it keeps an ElementPath in step with the start and end events and
 * hands that path to the reader's callbacks, which choose a record by comparing it. The callbacks
 * then fill records through the setters or the shared element readers, which append one entry per
 * start tag. Values that do not parse become false, 0 or "0x0000" instead of stopping the
 * document.
 */
#include "kq_context_evaluator/document_helpers.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// The size test has to come first: without it the subtraction would wrap for a tail longer than
// the string.
bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "+12" gives 12, while "++1", "-1", " 1" and "12x" give no value, because after one optional plus
// each character must be a digit. Range is left to from_chars: as 32 bits, "4294967295" parses and
// "4294967296" does not.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void ElementPath::start(std::string_view local_name) {
  path_ += '/';
  path_ += local_name;
}

// With "/a/b", end("b") cuts the name to leave "/a/" and then drops the slash, giving "/a"; ending
// the root leaves an empty path. A name that does not match the tail clears the path.
void ElementPath::end(std::string_view local_name) {
  if (ends_with(path_, local_name)) {
    path_.resize(path_.size() - local_name.size());
  } else {
    path_.clear();
  }
  // Without a slash here the name was merely the tail of a longer one: "/a/xb" ended with "b"
  // leaves "/a/x", and the path is cleared rather than kept half cut.
  if (!path_.empty() && path_.back() == '/') {
    path_.pop_back();
  } else {
    path_.clear();
  }
}

// Strips each leading "0x", then reads one optional sign and hexadecimal digits. "a" becomes
// "0x0A" and "0028" becomes "0x28", since padding stops at two digits. "0X1F" fails, because only
// the lower-case prefix is stripped.
std::string normalize_pci_id(std::string_view text) {
  while (text.substr(0, 2) == "0x") text.remove_prefix(2);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const char* failure = nullptr;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (digits.empty()) {
    // Tested on the text after the prefix is gone, so "0x" alone reports "empty text" while a lone
    // sign reports "invalid digit".
    failure = text.empty() ? "empty text" : "invalid digit";
  } else {
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        failure = "invalid digit";
        break;
      }
      // Above this bound another shift would push bits out of the 64. The scan goes on regardless,
      // so a bad character later in an overlong number is still reported as an invalid digit and
      // not as a range failure.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
        overflow = true;
      } else {
        magnitude = (magnitude << 4) | static_cast<std::uint64_t>(d);
      }
    }
    // The accepted range is that of a signed 64-bit number: up to 0x7FFFFFFFFFFFFFFF, and one
    // further in magnitude when negative. "-1" is therefore valid and comes out as
    // "0xFFFFFFFFFFFFFFFF".
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    if (failure == nullptr && !negative && (overflow || magnitude > kMaxPositive)) {
      failure = "value above the range";
    } else if (failure == nullptr && negative && (overflow || magnitude > kMaxPositive + 1)) {
      failure = "value below the range";
    }
  }
  if (failure != nullptr) {
    std::printf("Failed with error : %s\n", failure);
    std::fflush(stdout);
    return "0x0000";
  }
  // A negative value is written as its 64-bit two's complement.
  const std::uint64_t value = negative ? (~magnitude + 1) : magnitude;
  // The longest result is "0x", 16 digits and the terminator, 19 bytes.
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%02llX", static_cast<unsigned long long>(value));
  return buffer;
}

std::optional<bool> parse_bool_attribute(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<std::uint32_t> parse_u32_attribute(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_u64_attribute(std::string_view text) {
  return parse_unsigned<std::uint64_t>(text);
}

void log_unexpected_attribute(std::string_view local_name) {
  log_debug("default() " + std::string(local_name));
}

void walk_document(XmlPullReader& reader, const DocumentSteps& steps) {
  ElementPath path;
  bool started = false;
  for (;;) {
    const XmlEvent event = reader.next();
    if (!started && event != XmlEvent::Error) log_debug(steps.default_line);
    started = true;
    switch (event) {
      case XmlEvent::StartElement:
        // The path is extended before the callback and cut before the end check, so start and text
        // callbacks see the innermost open element included. Text that follows a closed child is
        // reported under the parent's path again.
        path.start(reader.local_name());
        steps.start(path.str(), reader.attributes());
        break;
      case XmlEvent::EndElement:
        path.end(reader.local_name());
        // Only the local name is passed, not the depth, so a nested element of the same name ends
        // the walk as well.
        if (steps.ends_document(reader.local_name())) return;
        break;
      case XmlEvent::Text:
        if (steps.text) {
          steps.text(path.str(), reader.text());
        } else {
          log_debug(steps.default_line);
        }
        break;
      case XmlEvent::CData:
        log_debug("");
        break;
      case XmlEvent::Whitespace:
        break;
      case XmlEvent::Other:
        log_debug(steps.default_line);
        break;
      case XmlEvent::EndOfDocument:
        if (steps.default_line_at_end) log_debug(steps.default_line);
        return;
      case XmlEvent::Error:
        log_debug("Error: " + reader.error_description());
        return;
    }
  }
}

namespace attribute_setters {

// The setters hold a reference to the field, so the field must outlive them. Callers build them
// inside the read_attributes call, where they are gone before the record is moved.
Setter text(std::string& field) {
  return [&field](const std::string& v) { field = v; };
}
Setter boolean(bool& field) {
  return [&field](const std::string& v) { field = parse_bool_attribute(v).value_or(false); };
}
Setter u32(std::uint32_t& field) {
  return [&field](const std::string& v) { field = parse_u32_attribute(v).value_or(0); };
}
Setter u64(std::uint64_t& field) {
  return [&field](const std::string& v) { field = parse_u64_attribute(v).value_or(0); };
}

void read_attributes(const std::vector<XmlAttribute>& attributes,
                     std::initializer_list<std::pair<std::string_view, Setter>> known,
                     bool log_unknown) {
  for (const auto& a : attributes) {
    bool matched = false;
    // The first entry of that name wins, so listing a name twice in the table leaves the second
    // setter unused.
    for (const auto& [name, set] : known) {
      if (a.local_name == name) {
        set(a.value);
        matched = true;
        break;
      }
    }
    if (!matched && log_unknown) log_unexpected_attribute(a.local_name);
  }
}

}  // namespace attribute_setters

void read_display_attributes(std::vector<DisplayText>& displays,
                             const std::vector<XmlAttribute>& attributes) {
  // Only the start tag is read here, so the entry's text stays empty, and an element without
  // attributes still adds an entry.
  DisplayText display;
  for (const auto& a : attributes) {
    if (a.local_name == "lang") {
      display.lang = a.value;
    } else {
      log_unexpected_attribute(a.local_name);
    }
  }
  displays.push_back(std::move(display));
}

void read_pci_info_attributes(std::vector<PciInfo>& infos,
                              const std::vector<XmlAttribute>& attributes) {
  // An absent attribute leaves its field empty, while a malformed one gives "0x0000", so the two
  // cases stay distinguishable.
  PciInfo info;
  for (const auto& a : attributes) {
    if (a.local_name == "deviceID") {
      info.device_id = normalize_pci_id(a.value);
    } else if (a.local_name == "vendorID") {
      info.vendor_id = normalize_pci_id(a.value);
    } else if (a.local_name == "subDeviceID") {
      info.sub_device_id = normalize_pci_id(a.value);
    } else if (a.local_name == "subVendorID") {
      info.sub_vendor_id = normalize_pci_id(a.value);
    } else {
      log_unexpected_attribute(a.local_name);
    }
  }
  infos.push_back(std::move(info));
}

void read_operating_system_attributes(std::vector<OperatingSystemInfo>& systems,
                                      const std::vector<XmlAttribute>& attributes) {
  OperatingSystemInfo os;
  // Maps attribute names to string members, so a further text attribute needs just one more row;
  // the two typed ones are handled after the lookup.
  const std::pair<const char*, std::string OperatingSystemInfo::*> texts[] = {
      {"osCode", &OperatingSystemInfo::os_code},
      {"osVendor", &OperatingSystemInfo::os_vendor},
      {"osArch", &OperatingSystemInfo::os_arch},
      {"osType", &OperatingSystemInfo::os_type},
      {"majorVersion", &OperatingSystemInfo::major_version},
      {"minorVersion", &OperatingSystemInfo::minor_version},
      {"spMajorVersion", &OperatingSystemInfo::sp_major_version},
      {"spMinorVersion", &OperatingSystemInfo::sp_minor_version},
      {"buildNumber", &OperatingSystemInfo::build_number},
      {"revisionNumber", &OperatingSystemInfo::revision_number},
  };
  for (const auto& a : attributes) {
    bool known = false;
    for (const auto& [name, field] : texts) {
      if (a.local_name == name) {
        os.*field = a.value;
        known = true;
        break;
      }
    }
    if (known) continue;
    if (a.local_name == "preinstallationEnvironment") {
      os.preinstallation_environment = parse_bool_attribute(a.value).value_or(false);
    } else if (a.local_name == "suiteMask") {
      // Decimal only: "512" gives 512, but "0x200" stops at the "x" and gives 0.
      os.suite_mask = parse_u32_attribute(a.value).value_or(0);
    } else {
      log_unexpected_attribute(a.local_name);
    }
  }
  systems.push_back(std::move(os));
}

}  // namespace tarnwick
