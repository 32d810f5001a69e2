// The scenario's SMBIOS tables: a named dump split into the two sysfs files, the maker's table
// built from the identity settings, and the runner laying them into the run's sysfs.
#include "kqt_emulator/smbios_tables.hpp"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kqt_emulator/scenario.hpp"
#include "test_support.hpp"

using namespace emu_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so a wrong path shows up only
// in the later comparison.
Bytes bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The strings of the first structure of a type, in order.
std::vector<std::string> strings_of(const Bytes& table, std::uint8_t type) {
  std::size_t at = 0;
  // Type 127 marks the end of an SMBIOS table. The bound on at + 1 keeps the read of the length
  // byte inside the table.
  while (at + 1 < table.size() && table[at] != 127) {
    // The second byte is the length of the fixed part, and the strings follow it. With length 27
    // at offset 0 and the strings "A" and "B", the strings start at 27, end stops at 30, the first
    // of two zero bytes, and the next structure begins at 32.
    std::size_t strings = at + table[at + 1];
    std::size_t end = strings;
    while (end + 1 < table.size() && !(table[end] == 0 && table[end + 1] == 0)) ++end;
    if (table[at] == type) {
      std::vector<std::string> found;
      // A structure without strings has two zero bytes right here, so the loop ends at once and
      // the result is empty.
      for (std::size_t s = strings; s < end + 1 && table[s] != 0;) {
        const std::string text(reinterpret_cast<const char*>(&table[s]));
        found.push_back(text);
        s += text.size() + 1;
      }
      return found;
    }
    at = end + 2;
  }
  // A missing type gives the same empty list as a structure without strings.
  return {};
}

}  // namespace

TEST(EmuSmbios, DumpNamedRelativeToTheScenario) {
  ScratchDir dir;
  const std::string dump = std::string(KQT_SMBIOS_TEST_DATA) + "/Lenovo-ThinkPad-W510.bin";
  {
    // The block closes the copy, so its bytes are on disk before the scenario is loaded.
    std::ofstream(dir.file("machine.bin"), std::ios::binary)
        << std::ifstream(dump, std::ios::binary).rdbuf();
  }
  { std::ofstream(dir.file("s.scenario")) << "smbios = machine.bin\n"; }
  const auto state = kqt_emu::load_scenario_file(dir.file("s.scenario"));
  Bytes ep, table;
  ASSERT_TRUE(kqt_emu::smbios_files(state.smbios, ep, table));
  const Bytes whole = bytes_of(dump);
  // The entry point takes the first 31 bytes and the table starts at 0x20; the byte at 0x1F
  // belongs to neither.
  EXPECT_EQ(ep, Bytes(whole.begin(), whole.begin() + 0x1F));
  EXPECT_EQ(table, Bytes(whole.begin() + 0x20, whole.end()));
}

TEST(EmuSmbios, BadSettingsNameTheirLine) {
  ScratchDir dir;
  { std::ofstream(dir.file("junk.bin")) << "not a dump at all, just text long enough"; }
  const std::vector<std::string> bad = {"smbios = missing.bin", "smbios = junk.bin",
                                        "smbios_system_id = 0x10000", "smbios_system_id = 12x"};
  for (const auto& line : bad) {
    { std::ofstream(dir.file("s.scenario")) << "# first\n" << line << "\n"; }
    try {
      kqt_emu::load_scenario_file(dir.file("s.scenario"));
      ADD_FAILURE() << line << " was accepted";
    } catch (const kqt_emu::ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find("s.scenario:2"), std::string::npos) << e.what();
    }
  }
}

TEST(EmuSmbios, MakerTableCarriesTheIdentity) {
  kqt_emu::ControllerState state;
  kqt_emu::apply_scenario_text(
      state,
      "smbios = maker\nsmbios_manufacturer = \"Vorn Inc.\"\nsmbios_product_name = KQ R1\n"
      "smbios_serial_number = S1\nsmbios_oem_string = Vorn System\nsmbios_system_id = 0x04D3\n",
      "test");
  Bytes ep, table;
  ASSERT_TRUE(kqt_emu::smbios_files(state.smbios, ep, table));
  ASSERT_EQ(ep.size(), 0x1Fu);
  // The bytes of an SMBIOS entry point, checksum included, must add up to 0 modulo 256.
  std::uint8_t sum = 0;
  for (auto b : ep) sum = static_cast<std::uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  // The table length is stored low byte first: 34 01 would mean 0x0134, or 308.
  EXPECT_EQ(ep[0x16] | (ep[0x17] << 8), static_cast<int>(table.size()));
  EXPECT_EQ(strings_of(table, 1), (std::vector<std::string>{"Vorn Inc.", "KQ R1", "S1"}));
  EXPECT_EQ(strings_of(table, 11), (std::vector<std::string>{"Vorn System"}));
  // Applied to the same state, "none" takes the tables away again and smbios_files returns false.
  kqt_emu::apply_scenario_text(state, "smbios = none\n", "test");
  EXPECT_FALSE(kqt_emu::smbios_files(state.smbios, ep, table));
}

TEST(EmuSmbios, TextSettingsCarryAnyByte) {
  kqt_emu::ControllerState state;
  kqt_emu::apply_scenario_text(state,
                               "smbios = maker\nsmbios_serial_number = KQ\\x01\\xe9\\\\X\n"
                               "smbios_oem_string = \\xFFOEM\n",
                               "test");
  Bytes ep, table;
  ASSERT_TRUE(kqt_emu::smbios_files(state.smbios, ep, table));
  // The scenario text holds two hexadecimal escapes and an escaped backslash, which leaves six
  // bytes: K, Q, 01, E9, a backslash and X.
  EXPECT_EQ(strings_of(table, 1)[2], "KQ\x01\xE9\\X");
  EXPECT_EQ(strings_of(table, 11), (std::vector<std::string>{"\xFFOEM"}));
  // Refused are an escape with one digit, an unknown escape letter and a zero byte, which would
  // end the string early in the table.
  for (const char* bad : {"smbios_product_name = A\\x0", "smbios_product_name = A\\q",
                          "smbios_product_name = A\\x00B"}) {
    EXPECT_THROW(kqt_emu::apply_scenario_text(state, std::string(bad) + "\n", "test"),
                 kqt_emu::ScenarioError)
        << bad;
  }
}

TEST(EmuSmbios, RunnerLaysTheTablesAndHidesPhysicalMemory) {
  // This test has no fixture, so it checks for root itself.
  if (::geteuid() != 0) GTEST_SKIP() << "the hermetic runner needs root for its mount namespace";
  ScratchDir dir;
  { std::ofstream(dir.file("s.scenario")) << "smbios = maker\nsmbios_serial_number = RUN1\n"; }
  auto r = run({"/bin/bash", KQT_HERMETIC_RUN, "--state", dir.file("state"), "--scenario",
                dir.file("s.scenario"), "--", "/bin/sh", "-c",
                "ls /sys/firmware/dmi/tables; grep -c RUN1 /sys/firmware/dmi/tables/DMI; "
                "head -c 1 /dev/mem | wc -c"},
               dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The 1 is grep finding the serial number in the table; the 0 means that not one byte could be
  // read from /dev/mem.
  EXPECT_EQ(r.out, "DMI\nsmbios_entry_point\n1\n0\n");

  // Without SMBIOS settings the run's sysfs holds an empty table folder.
  { std::ofstream(dir.file("plain.scenario")) << "generation = T3\n"; }
  // A second state folder keeps the tables of the first run out of this one.
  auto plain = run(
      {"/bin/bash", KQT_HERMETIC_RUN, "--state", dir.file("state2"), "--scenario",
       dir.file("plain.scenario"), "--", "/bin/sh", "-c", "ls -A /sys/firmware/dmi/tables | wc -l"},
      dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "0\n");
}
