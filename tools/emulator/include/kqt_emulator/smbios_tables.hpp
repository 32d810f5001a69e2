// The firmware's SMBIOS tables as the emulated host shows them: either a dump in the
// "dmidecode --dump-bin" layout named by the scenario, or a table of the maker's server built
// from the scenario's identity settings (with the OEM strings and the maker's 0xD0 structure).
// The runner lays them into /sys/firmware/dmi/tables/ inside the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kqt_emu {

struct SmbiosSettings {
  std::string dump;    // absolute path of a dump, or empty
  bool maker = false;  // build the maker's table from the fields below
  std::string bios_vendor = "Vorn Inc.";
  std::string bios_version = "2.4.1";
  std::string manufacturer = "Vorn Inc.";
  std::string product_name = "KQ Server X100";
  std::string serial_number = "KQX100A";
  std::vector<std::string> oem_strings = {"Vorn System"};
  std::uint16_t system_id = 0x0A;  // below 0xFE: one byte; otherwise 0xFE and the 16-bit value
};

// Applies an smbios setting; false when `key` is not one. Relative dump paths are taken from the
// folder of the scenario file named by `origin`. Throws std::invalid_argument on a bad value.
bool apply_smbios_setting(SmbiosSettings& settings, const std::string& key,
                          const std::string& value, const std::string& origin);

// The entry point and structure table of the scenario's firmware; false when it names none.
bool smbios_files(const SmbiosSettings& settings, std::vector<std::uint8_t>& entry_point,
                  std::vector<std::uint8_t>& table);

// Splits a dump into its entry point and its table; throws std::invalid_argument when it is none.
void split_smbios_dump(const std::vector<std::uint8_t>& dump,
                       std::vector<std::uint8_t>& entry_point, std::vector<std::uint8_t>& table);

// Writes DIR/smbios_entry_point and DIR/DMI; false (nothing written) when the scenario names no
// tables.
bool lay_smbios_tables(const SmbiosSettings& settings, const std::string& dir);

}  // namespace kqt_emu
