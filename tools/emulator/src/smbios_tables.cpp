/*
 * Supplies an SMBIOS entry point and structure table and writes them as two files. Settings are
 * collected key by key; the files are then either split out of a dump or built from the collected
 * texts. The two sources exclude each other, since choosing one resets the other, and when neither
 * is chosen nothing is written.
 */
#include "kqt_emulator/smbios_tables.hpp"

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The result can be joined with a file name: "cfg/a.txt" gives "cfg", "/a.txt" gives "/" and
// "a.txt" gives ".".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("cannot read SMBIOS dump '" + path + "'");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One structure: header, formatted bytes, strings and the closing NULs.
void add_structure(Bytes& table, std::uint8_t type, const Bytes& formatted,
                   const std::vector<std::string>& strings) {
  table.push_back(type);
  // The length covers the four header bytes and the formatted part but not the strings, so the
  // formatted part may hold at most 251 bytes.
  table.push_back(static_cast<std::uint8_t>(4 + formatted.size()));
  // The handle is the offset at which it is stored, so it differs for each structure while the
  // table stays below 64 KiB; the first structure gets 2.
  const std::size_t handle = table.size();
  table.push_back(static_cast<std::uint8_t>(handle));
  table.push_back(static_cast<std::uint8_t>(handle >> 8));
  table.insert(table.end(), formatted.begin(), formatted.end());
  for (const auto& s : strings) {
    table.insert(table.end(), s.begin(), s.end());
    table.push_back(0);
  }
  // A structure ends with two NULs. After a string its own terminator is the first of them;
  // without strings both must be written here.
  if (strings.empty()) table.push_back(0);
  table.push_back(0);
}

// Gives the byte that makes the range add up to 0 modulo 256, provided the checksum field itself
// is still 0: a sum of 0xF0 gives 0x10.
std::uint8_t checksum(const Bytes& bytes, std::size_t from, std::size_t count) {
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < from + count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return static_cast<std::uint8_t>(-sum);
}

// The small numbers in the formatted bytes are positions in the string list beside them, counted
// from 1, with 0 for no string. Reordering a list means changing these numbers too.
Bytes maker_table(const SmbiosSettings& s) {
  Bytes table;
  // BIOS information: vendor 1, version 2, release date 3.
  add_structure(table, 0, {1, 2, 0x00, 0xF0, 3, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0},
                {s.bios_vendor, s.bios_version, "01/01/2026"});
  // System information: manufacturer 1, product 2, version 0, serial 3.
  add_structure(table, 1, {1, 2, 0, 3}, {s.manufacturer, s.product_name, s.serial_number});
  add_structure(table, 11, {static_cast<std::uint8_t>(s.oem_strings.size())}, s.oem_strings);
  // The maker's revision structure: the system identifier at 06h, or 0xFE and the word at 08h.
  const bool single = s.system_id < 0xFE;
  // An identifier of 0x45 is stored as 45 with a zero word; 0x0123 is stored as FE with the word
  // bytes 23 01.
  add_structure(table, 0xD0,
                {0x10, 0x00, static_cast<std::uint8_t>(single ? s.system_id : 0xFE), 0x00,
                 static_cast<std::uint8_t>(single ? 0 : s.system_id),
                 static_cast<std::uint8_t>(single ? 0 : s.system_id >> 8)},
                {});
  // Type 127 is the end-of-table structure, so it has to stay last.
  add_structure(table, 127, {}, {});
  return table;
}

Bytes entry_point_for(std::size_t table_length) {
  Bytes ep(0x1F, 0);
  std::memcpy(ep.data(), "_SM_", 4);
  ep[5] = 0x1F;
  ep[6] = 2;
  ep[7] = 8;
  std::memcpy(ep.data() + 0x10, "_DMI_", 5);
  ep[0x16] = static_cast<std::uint8_t>(table_length);
  ep[0x17] = static_cast<std::uint8_t>(table_length >> 8);
  ep[0x1A] = 0x0E;  // table address 0xE0000
  // The inner checksum covers 0x10 to 0x1E. It must be set before the one at offset 4, which
  // covers the whole entry point including this byte.
  ep[0x15] = checksum(ep, 0x10, 0x0F);
  ep[4] = checksum(ep, 0, 0x1F);
  return ep;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened is caught here as well, because the stream stays failed
  // through the write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A text setting with "\\xHH" standing for the byte HH and "\\\\" for a backslash, so a scenario
// can give the firmware texts that real tables hold: control bytes and bytes that are not UTF-8.
std::string text_setting(const std::string& value) {
  std::string text;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if (value[at] != '\\') {
      text += value[at];
    } else if (at + 1 < value.size() && value[at + 1] == '\\') {
      text += '\\';
      ++at;
    } else if (const auto byte = at + 3 < value.size() && value[at + 1] == 'x'
                                     ? parse_hex_pair(std::string_view(value).substr(at + 2, 2))
                                     : std::nullopt) {
      text += static_cast<char>(*byte);
      // Steps over the x and both digits; the loop passes the last one. With the backslash at 4,
      // the next character read is at 8.
      at += 3;
    } else {
      throw std::invalid_argument("a backslash starts \\xHH or \\\\ only");
    }
  }
  // Such a byte can come from \x00. It would end the string early in the table and shift the
  // numbers of the strings after it.
  if (text.find('\0') != std::string::npos)
    throw std::invalid_argument("an SMBIOS text cannot hold the byte 00");
  return text;
}

}  // namespace

// A dump holds the entry point in its first 32 bytes and the table from offset 0x20 on. The length
// fields sit at different offsets in the 64-bit "_SM3_" and the 32-bit "_SM_" form.
void split_smbios_dump(const Bytes& dump, Bytes& entry_point, Bytes& table) {
  std::size_t ep_length = 0;
  std::size_t table_length = 0;
  if (dump.size() >= 0x20 && std::memcmp(dump.data(), "_SM3_", 5) == 0) {
    ep_length = dump[6];
    table_length = dump[0x0C] | (dump[0x0D] << 8) | (dump[0x0E] << 16) |
                   (static_cast<std::size_t>(dump[0x0F]) << 24);
  } else if (dump.size() >= 0x20 && std::memcmp(dump.data(), "_SM_", 4) == 0) {
    ep_length = dump[5];
    table_length = dump[0x16] | (dump[0x17] << 8);
  } else {
    throw std::invalid_argument("not an SMBIOS dump (no entry point at offset 0)");
  }
  if (ep_length > 0x20) throw std::invalid_argument("SMBIOS entry point longer than 32 bytes");
  // The stated length is cut to what the dump holds: 0x200 stated in a dump of 0x120 bytes gives
  // 0x100. The size tests above keep the subtraction from wrapping.
  table_length = std::min(table_length, dump.size() - 0x20);
  entry_point.assign(dump.begin(), dump.begin() + static_cast<long>(ep_length));
  table.assign(dump.begin() + 0x20, dump.begin() + 0x20 + static_cast<long>(table_length));
}

bool apply_smbios_setting(SmbiosSettings& s, const std::string& key, const std::string& value,
                          const std::string& origin) {
  if (key == "smbios") {
    if (value == "maker") {
      s.maker = true;
      s.dump.clear();
      return true;
    }
    if (value == "none") {
      s.maker = false;
      s.dump.clear();
      return true;
    }
    const std::string path =
        !value.empty() && value[0] == '/' ? value : folder_of(origin) + "/" + value;
    Bytes ep, table;
    // The pieces are dropped; splitting here makes a bad dump fail while the setting is read,
    // before any field has changed.
    split_smbios_dump(read_file(path), ep, table);
    s.dump = path;
    s.maker = false;
    return true;
  }
  if (key == "smbios_bios_vendor")
    s.bios_vendor = text_setting(value);
  else if (key == "smbios_bios_version")
    s.bios_version = text_setting(value);
  else if (key == "smbios_manufacturer")
    s.manufacturer = text_setting(value);
  else if (key == "smbios_product_name")
    s.product_name = text_setting(value);
  else if (key == "smbios_serial_number")
    s.serial_number = text_setting(value);
  else if (key == "smbios_oem_string")
    s.oem_strings = {text_setting(value)};
  else if (key == "smbios_system_id") {
    s.system_id = static_cast<std::uint16_t>(parse_number(value, 0, 0xFFFF, "system identifier"));
  } else {
    return false;
  }
  return true;
}

// The dump is read again on each call, and its path takes precedence over the built table.
bool smbios_files(const SmbiosSettings& settings, Bytes& entry_point, Bytes& table) {
  if (!settings.dump.empty()) {
    split_smbios_dump(read_file(settings.dump), entry_point, table);
    return true;
  }
  if (!settings.maker) return false;
  table = maker_table(settings);
  entry_point = entry_point_for(table.size());
  return true;
}

bool lay_smbios_tables(const SmbiosSettings& settings, const std::string& dir) {
  Bytes entry_point, table;
  if (!smbios_files(settings, entry_point, table)) return false;
  write_file(dir + "/smbios_entry_point", entry_point);
  write_file(dir + "/DMI", table);
  return true;
}

}  // namespace kqt_emu
