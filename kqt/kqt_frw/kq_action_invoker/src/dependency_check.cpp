// Version comparison and the single tests that the dependency checks are made of.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "kq_action_invoker/validation.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// Separators are dropped but empty parts are kept, so "1..2" gives "1", "" and "2". The last part
// is pushed after the loop, so even an empty text yields one (empty) part.
std::vector<std::string> split_version(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '.' || c == '_' || c == '-') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// Code points of the Unicode decimal-digit and other numeric characters that a version part may
// hold beside ASCII digits (counted as numeric, but not parsed as a number).
bool is_other_numeric(char32_t c) {
  // Both ends of a pair belong to the range, so a single character such as 0xB9 is written twice.
  // The scan is linear and does not rely on the order of the pairs.
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0xB2, 0xB3},     {0xB9, 0xB9},     {0xBC, 0xBE},     {0x660, 0x669},   {0x6F0, 0x6F9},
      {0x7C0, 0x7C9},   {0x966, 0x96F},   {0x9E6, 0x9EF},   {0xA66, 0xA6F},   {0xAE6, 0xAEF},
      {0xB66, 0xB6F},   {0xBE6, 0xBF2},   {0xC66, 0xC6F},   {0xCE6, 0xCEF},   {0xD66, 0xD78},
      {0xE50, 0xE59},   {0xED0, 0xED9},   {0xF20, 0xF33},   {0x1040, 0x1049}, {0x17E0, 0x17E9},
      {0x1810, 0x1819}, {0x2070, 0x2070}, {0x2074, 0x2079}, {0x2080, 0x2089}, {0x2150, 0x2189},
      {0x2460, 0x249B}, {0x24EA, 0x24FF}, {0x2776, 0x2793}, {0x3007, 0x3007}, {0x3021, 0x3029},
      {0xFF10, 0xFF19}};
  for (const auto& [low, high] : kRanges) {
    if (c >= low && c <= high) return true;
  }
  return false;
}

// True when every character of the part is numeric (the empty part included).
bool is_numeric_part(const std::string& part) {
  std::size_t i = 0;
  while (i < part.size()) {
    const auto b = static_cast<unsigned char>(part[i]);
    if (b < 0x80) {
      if (!std::isdigit(b)) return false;
      ++i;
      continue;
    }
    // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte gives 0 and
    // makes the part non-numeric; so does a sequence cut off by the end of the text, which keeps
    // the loop below within bounds.
    std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > part.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four.
    char32_t cp = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      const auto n = static_cast<unsigned char>(part[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (!is_other_numeric(cp)) return false;
    i += len;
  }
  return true;
}

// The part as a signed 64-bit number; 0 when it does not parse (empty, too long, non-ASCII).
std::int64_t part_value(const std::string& part) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops without an error at the first character it cannot use, so the end pointer is
  // compared too; otherwise a digit followed by a non-ASCII numeral would count as the digit
  // alone.
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

int version_compare(const std::string& current_version, const std::string& new_version) {
  // This is the one path that returns 0; texts that merely compare equal part by part fall through
  // the loop.
  if (current_version == new_version) {
    log_debug("version_compare() - Same Version. currrent version:" + current_version +
              ", new version:" + new_version);
    log_debug("version_compare() - End");
    return 0;
  }
  std::vector<std::string> current = split_version(current_version);
  std::vector<std::string> next = split_version(new_version);
  const std::size_t length = std::max(current.size(), next.size());
  // Padding gives both lists the same length, so one index serves both. "1.2" against "1.2.1"
  // becomes 1.2.0 against 1.2.1 and returns 1.
  current.resize(length, "0");
  next.resize(length, "0");
  for (std::size_t i = 0; i < length; ++i) {
    int order = 0;
    // As numbers 9 is below 10, whereas byte order would put "10" first. An empty part counts as
    // numeric with the value 0; a part with a letter on either side, such as "A09" against "A10",
    // is compared as text.
    if (is_numeric_part(current[i]) && is_numeric_part(next[i])) {
      const std::int64_t a = part_value(current[i]);
      const std::int64_t b = part_value(next[i]);
      order = a < b ? -1 : a > b ? 1 : 0;
    } else {
      const int c = current[i].compare(next[i]);
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // The order is that of the current part relative to the new one, hence the reversed sign. The
    // first differing part decides: from "2.0" to "1.9" returns -1 whatever follows.
    if (order < 0) return 1;
    if (order > 0) return -1;
  }
  // Texts that differ only in separators, padding or leading zeros never count as equal.
  return -1;
}

// An empty list matches nothing here, whereas platform_check takes an empty list as no
// restriction.
bool os_check(const std::vector<OperatingSystemInfo>& systems,
              const OperatingSystemInfo& installed) {
  log_debug("OS check started: ");
  return std::any_of(systems.begin(), systems.end(), [&](const OperatingSystemInfo& os) {
    return os.os_vendor == installed.os_vendor && os.os_arch == installed.os_arch &&
           os.major_version == installed.major_version &&
           os.minor_version == installed.minor_version &&
           os.sp_major_version == installed.sp_major_version &&
           os.sp_minor_version == installed.sp_minor_version &&
           os.build_number == installed.build_number;
  });
}

std::string strip_hex_prefix(const std::string& system_id) {
  // Searching backwards from position 0 tests the start of the text only. "0x0A1B" becomes "0A1B";
  // an upper-case "0X" stays.
  return system_id.rfind("0x", 0) == 0 ? system_id.substr(2) : system_id;
}

bool platform_check(const std::vector<SystemModel>& models, const std::string& system_id) {
  if (models.empty()) return true;
  // Only the system's own identifier loses its prefix; the model's text is compared as it stands.
  const std::string id = strip_hex_prefix(system_id);
  return std::any_of(models.begin(), models.end(),
                     [&](const SystemModel& model) { return model.system_id == id; });
}

bool dep_pciinfo_check(const std::vector<PciInfo>& infos, const InventoryDevice& device) {
  log_debug("dep_pciinfo_check");
  // All four identifiers must match within the same entry, not spread over several, and an empty
  // list matches no device.
  return std::any_of(infos.begin(), infos.end(), [&](const PciInfo& pci) {
    return equal_ignoring_case(pci.device_id, device.device_id) &&
           equal_ignoring_case(pci.vendor_id, device.vendor_id) &&
           equal_ignoring_case(pci.sub_device_id, device.sub_device_id) &&
           equal_ignoring_case(pci.sub_vendor_id, device.sub_vendor_id);
  });
}

}  // namespace tarnwick
