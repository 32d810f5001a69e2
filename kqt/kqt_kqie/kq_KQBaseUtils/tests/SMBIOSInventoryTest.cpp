// The SMBIOS reader over an in-memory firmware: the three sources, the structure walk, the field
// readers on real machines' tables (checked against dmidecode's decoding) and on tables with the
// maker's structures, and the smbios_inv.xml document.
#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "CLogger.h"
#include "CSMBIOSInventory.h"
#include "DmidecodeFields.h"
#include "SMBIOSFakes.h"
#include "TempDirFixture.h"
#include "XmlDocument.h"

namespace {

// The fake firmware looks its files up by path, so these must be spelled exactly as the reader
// opens them; any other spelling would look like a machine without sysfs tables.
const char kEntryPointFile[] = "/sys/firmware/dmi/tables/smbios_entry_point";
const char kTableFile[] = "/sys/firmware/dmi/tables/DMI";

// A file that cannot be opened gives an empty vector instead of an error, so callers assert on
// what SplitSmbiosDump makes of it. Stream-buffer iterators copy every byte; formatted extraction
// would drop white-space bytes such as 0x20.
SmbiosBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return SmbiosBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A BIOS structure (vendor string 1, version string 2), a system structure (manufacturer 1,
// product 2, serial 3) and OEM strings.
std::vector<SmbiosBytes> IdentityStructures(const std::vector<std::string>& bios,
                                            const std::vector<std::string>& system,
                                            const std::vector<std::string>& oem) {
  // The listed bytes start at offset 4, behind the structure header. They are string numbers
  // counted from 1, not text: when a test passes an empty string list, the numbers point past the
  // set and the readers give empty strings.
  return {
      SmbiosStructure(0, {1, 2, 0x00, 0xF0, 3, 0, 0, 0}, bios),
      SmbiosStructure(1, {1, 2, 0, 3}, system),
      SmbiosStructure(11, {static_cast<uint8_t>(oem.size())}, oem),
  };
}

// The identifier byte lands at offset 6 and the word at offset 8, low byte first: 0x04D3 is stored
// as D3 04. An idByte of 0xFE sends the reader on to the word; the other values used here are the
// identifier themselves.
SmbiosBytes MakerRevision(uint8_t idByte, uint16_t idWord) {
  return SmbiosStructure(
      0xD0,
      {0x10, 0x00, idByte, 0x00, static_cast<uint8_t>(idWord), static_cast<uint8_t>(idWord >> 8)},
      {});
}

// Puts the fake firmware behind the static hook of CSMBIOSInventory, which also reaches the
// readers that the free functions create for themselves. Tests can therefore lay any table without
// the machine's own firmware taking part.
class SMBIOSTest : public TempDirTest {
 protected:
  // The base class goes first so that the temporary directory exists before anything is written;
  // the firmware that was installed is kept for TearDown.
  void SetUp() override {
    TempDirTest::SetUp();
    m_previous = CSMBIOSInventory::SetFirmware(&firmware);
  }
  // The hook must be reset here, because the fake is a member of the fixture and is destroyed
  // right after; a pointer left behind would dangle in the next test.
  void TearDown() override {
    CSMBIOSInventory::SetFirmware(m_previous);
    TempDirTest::TearDown();
  }
  // Lays a matching pair of files, replacing an earlier pair. The table address in the entry point
  // is a placeholder: nothing is put at 0xE0000, since on this path the bytes come from the table
  // file.
  void LaySysfs(const SmbiosBytes& table) {
    firmware.files[kEntryPointFile] =
        SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0x000E0000);
    firmware.files[kTableFile] = table;
  }
  // The writer uses a fixed name in the working directory and builds its own reader, so the
  // firmware must be laid before the call. A second call in one test replaces the first document.
  std::string Document() {
    WriteSMBIOSInventoryDocument();
    return readFile("smbios_inv.xml");
  }

  // Besides the file contents it records the paths opened, the ranges mapped and the numbers of
  // mappings and unmappings, which lets tests check the order of sources and the release of
  // memory.
  FakeSMBIOSFirmware firmware;

 private:
  ISMBIOSFirmware* m_previous = nullptr;
};

// --- sources ----------------------------------------------------------------------------------

TEST_F(SMBIOSTest, SysfsEntryPointsAcceptedOrFallingBack) {
  const SmbiosBytes table = SmbiosTable(IdentityStructures({"V", "1.0"}, {"M", "P", "S"}, {"O"}));
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each row can carry its
    // own edit of the entry point.
    void (*damage)(SmbiosBytes&);
    bool fromSysfs;
  };
  const Case cases[] = {
      {"32-bit entry point", [](SmbiosBytes&) {}, true},
      {"64-bit entry point summing to 0",
       [](SmbiosBytes& ep) {
         // Size and address of the table stay 0 in this entry point, yet the version is read
         // below: the table's extent comes from its file, not from these fields.
         ep.assign(0x18, 0);
         std::memcpy(ep.data(), "_SM3_", 5);
         ep[6] = 0x18;
         // The checksum byte, here at offset 5, is set last, because every earlier change to the
         // 0x18 bytes would spoil the sum.
         FixChecksum(ep, 0, 0x18, 5);
       },
       true},
      {"whole-file sum wrong", [](SmbiosBytes& ep) { ep[0x08] ^= 1; }, false},
      {"intermediate anchor wrong",
       [](SmbiosBytes& ep) {
         // 'X' (0x58) is 7 below '_' (0x5F), so the next byte is raised by 7 and the pair adds up
         // as before. With both sums intact, the refusal can come from the anchor text alone.
         ep[0x10] = 'X';
         ep[0x11] = static_cast<uint8_t>(ep[0x11] - ('X' - '_'));  // keeps both sums at 0
       },
       false},
      {"entry point cut short after the anchor",
       [](SmbiosBytes& ep) {
         // The sum is made right over the 8 bytes that are left, so the missing length has to be
         // noticed by itself and not through a checksum failure.
         ep.resize(8);
         FixChecksum(ep, 0, 8, 4);
       },
       false},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh entry point; otherwise the damage of one row would carry over
    // into the next.
    LaySysfs(table);
    c.damage(firmware.files[kEntryPointFile]);
    // The list of opened paths is emptied per row so that its last element belongs to this fetch.
    firmware.opened.clear();
    CSMBIOSInventory reader;
    // Neither /dev/mem nor the ESXi device exists in the fake here, so a refused entry point makes
    // the whole fetch fail after all sources have been tried.
    EXPECT_EQ(reader.FetchRawBIOSTable(), c.fromSysfs) << c.name;
    // Without /dev/mem the ESXi device is the last try.
    if (!c.fromSysfs) {
      EXPECT_EQ(firmware.opened.back(), "/dev/char/mem/smbios") << c.name;
    }
    if (c.fromSysfs) {
      EXPECT_EQ(reader.GetBiosVersion(), "1.0") << c.name;
    }
  }
}

// An empty table file is a table without structures: the fetch takes it (the firmware said where
// its table is) and every reader answers nothing, without reading from the empty file's buffer.
TEST_F(SMBIOSTest, EmptySysfsTableIsATableWithoutStructures) {
  LaySysfs({});
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  // With the table file as the last path opened, the empty table has not been mistaken for a
  // missing one, which would have sent the fetch on to the next source.
  EXPECT_EQ(firmware.opened.back(), kTableFile);
  uint32_t length = 0;
  const uint8_t* structure = nullptr;
  EXPECT_FALSE(reader.getSMBIOSStruct(length, structure, 0, 0));
  EXPECT_EQ(reader.GetDeviceCountMatchingStructNumber(127), 0u);
  EXPECT_EQ(reader.GetBiosVersion(), "");
  EXPECT_EQ(reader.GetSystemID(), "");
  EXPECT_FALSE(reader.findToken(0x5C));
}

// The entry point lies at 0xF0008, a multiple of 8 but not of 16, so a scan in 16-byte steps would
// pass over it. No sysfs files are laid, which brings the reader to memory.
TEST_F(SMBIOSTest, MemorySourceScansTheWindowInEightByteSteps) {
  const SmbiosBytes table =
      SmbiosTable(IdentityStructures({"MemVendor", "M1"}, {"M", "P", "S"}, {"O"}));
  SmbiosBytes& memory = firmware.Memory();
  std::copy(table.begin(), table.end(), memory.begin() + 0x7F010);  // not page aligned
  const SmbiosBytes ep = SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0x7F010);
  std::copy(ep.begin(), ep.end(), memory.begin() + 0xF0008);
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  EXPECT_EQ(reader.GetVendorName(), "MemVendor");
  // Success in memory ends the search, so the ESXi device must not have been touched.
  EXPECT_EQ(std::count(firmware.opened.begin(), firmware.opened.end(), "/dev/char/mem/smbios"), 0);
  // Each mapping starts at a page boundary and reaches the end of what it was made for.
  const std::pair<off_t, size_t> window{0xF0000, 0xFFFF};
  // The address 0x7F010 is rounded down to the page at 0x7F000, and the 0x10 bytes skipped that
  // way are added to the length; without them the mapping would end 16 bytes before the table
  // does.
  const std::pair<off_t, size_t> tableMapping{0x7F000, 0x10 + table.size()};
  EXPECT_EQ(firmware.mapped, (std::vector<std::pair<off_t, size_t>>{window, tableMapping}));
  reader.FreeRawBIOSTable();
  // The comparison comes after the release, since the reader may hold its table mapping until
  // then. Equal counts show that the window mapping was given back as well.
  EXPECT_EQ(firmware.mappings, firmware.unmappings);
}

// Once memory can be read, its answer is final: a bad or missing entry point there fails the fetch
// without a try at the ESXi device. That differs from sysfs, where a bad entry point leads to the
// next source.
TEST_F(SMBIOSTest, MemorySourceFailuresEndTheFetch) {
  struct Case {
    const char* name;
    size_t at;        // where the entry point is copied (0: none)
    bool breakSum;    // a wrong checksum byte
    bool zeroLength;  // length byte 0: no checksum test
    bool fetched;
  };
  // In the last row the window ends at 0xF0000 + 0xFFFF = 0xFFFFF, so an anchor at 0xFFFF0 has 15
  // bytes left, fewer than the 31 of a 32-bit entry point.
  const Case cases[] = {
      {"no anchor", 0, false, false, false},
      {"checksum failure", 0xF0010, true, false, false},
      {"length 0 skips the checksum", 0xF0010, true, true, true},
      {"anchor too near the window end", 0xFFFF0, false, false, false},
  };
  for (const Case& c : cases) {
    // Clearing drops the entry point written for the row before; a valid one left at 0xF0010 would
    // let the last row succeed.
    firmware.files.clear();
    const SmbiosBytes table = SmbiosTable(IdentityStructures({"V", "1"}, {}, {}));
    SmbiosBytes& memory = firmware.Memory();
    std::copy(table.begin(), table.end(), memory.begin() + 0x1000);
    // The device exists but is empty, so a wrong fallback would show up in the list of opened
    // paths below.
    firmware.files["/dev/char/mem/smbios"] = {};
    if (c.at != 0) {
      SmbiosBytes ep = SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0x1000);
      // Length 0 sums no bytes, so the fetch goes through even though the next line also flips a
      // bit in the entry point.
      if (c.zeroLength) ep[5] = 0;
      if (c.breakSum) ep[0x08] ^= 0x40;
      // The copy is clipped at the end of the memory buffer, which matters for the row that places
      // the anchor close to it.
      std::copy(ep.begin(),
                ep.begin() + static_cast<long>(std::min<size_t>(ep.size(), memory.size() - c.at)),
                memory.begin() + static_cast<long>(c.at));
    }
    firmware.opened.clear();
    CSMBIOSInventory reader;
    EXPECT_EQ(reader.FetchRawBIOSTable(), c.fetched) << c.name;
    EXPECT_EQ(std::count(firmware.opened.begin(), firmware.opened.end(), "/dev/char/mem/smbios"), 0)
        << c.name;
  }
}

// This device gives one stream, with the entry point at the start and the table at the offset
// named by its length byte. The table address inside the entry point is 0 here and plays no part.
TEST_F(SMBIOSTest, EsxiDeviceHoldsEntryPointAndTable) {
  const SmbiosBytes table = SmbiosTable(IdentityStructures({"EsxVendor", "E1"}, {}, {}));
  SmbiosBytes device = SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0);
  device.insert(device.end(), table.begin(), table.end());
  firmware.files["/dev/char/mem/smbios"] = device;
  {
    CSMBIOSInventory reader;
    ASSERT_TRUE(reader.FetchRawBIOSTable());
    EXPECT_EQ(reader.GetVendorName(), "EsxVendor");
  }
  // A length byte beyond the 31 bytes read: the checksum covers what was read, and the table
  // follows where the length byte says.
  SmbiosBytes longer = SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0);
  longer[5] = 0x40;
  // The sum is taken over the 31 bytes that are read, not over the claimed 64, and must be set
  // after the length byte changes. Zeros then fill offsets 31 to 63, so the table starts at 0x40.
  FixChecksum(longer, 0, 0x1F, 4);
  longer.resize(0x40, 0);
  longer.insert(longer.end(), table.begin(), table.end());
  firmware.files["/dev/char/mem/smbios"] = longer;
  {
    CSMBIOSInventory reader;
    ASSERT_TRUE(reader.FetchRawBIOSTable());
    EXPECT_EQ(reader.GetVendorName(), "EsxVendor");
  }
  // Spoiling the first anchor byte is enough: no other source is laid, so the fetch fails.
  firmware.files["/dev/char/mem/smbios"][0] = 'X';
  CSMBIOSInventory broken;
  EXPECT_FALSE(broken.FetchRawBIOSTable());
}

// --- structure walk and strings ------------------------------------------------------------------

TEST_F(SMBIOSTest, StringNumbersAndInstances) {
  LaySysfs(SmbiosTable({
      SmbiosStructure(1, {0, 2, 3, 9}, {"one", "two"}),  // manufacturer 0, product 2, serial 9
      SmbiosStructure(11, {1}, {"first"}),
      SmbiosStructure(11, {1}, {"second"}),
  }));
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  EXPECT_EQ(reader.GetManufacturerName(), "");  // string number 0
  EXPECT_EQ(reader.GetProductName(), "two");
  EXPECT_EQ(reader.GetSerialNumber(), "");  // beyond the strings of the set
  std::string value;
  // The last argument is an instance index counted from 0: 1 picks the second type 11 structure,
  // and 2 is one past the end.
  EXPECT_TRUE(reader.getDataFromTable(11, 1, 0, value, 1));
  EXPECT_EQ(value, "second");
  EXPECT_FALSE(reader.getDataFromTable(11, 1, 0, value, 2));  // only two instances
  EXPECT_FALSE(reader.getDataFromTable(1, 40, 0, value, 0));  // offset outside the formatted area
  EXPECT_EQ(reader.GetDeviceCountMatchingStructNumber(11), 2u);
}

TEST_F(SMBIOSTest, WalkStopsAtTheTableEnd) {
  // A structure whose string set runs past the end of the table, and one after type 127.
  SmbiosBytes table = SmbiosStructure(0, {1, 2, 0, 0}, {"V", "B"});
  // The two bytes removed are the NUL that closes the string set and the one that ends "B", so the
  // table stops right after the letter B.
  table.pop_back();  // the last string loses its NUL
  table.pop_back();
  LaySysfs(table);
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  // "V" still has its own NUL inside the table and stays readable; damage at the end of a set does
  // not cost the strings before it.
  EXPECT_EQ(reader.GetVendorName(), "V");
  EXPECT_EQ(reader.GetBiosVersion(), "");  // its NUL is missing
  EXPECT_EQ(reader.GetDeviceCountMatchingStructNumber(1), 0u);

  SmbiosBytes ended = SmbiosTable({});
  const SmbiosBytes after = SmbiosStructure(1, {1, 1, 1, 1}, {"hidden"});
  // The appended structure is complete and lies within the table's length, so nothing but the type
  // 127 end marker hides it.
  ended.insert(ended.end(), after.begin(), after.end());
  LaySysfs(ended);
  CSMBIOSInventory second;
  ASSERT_TRUE(second.FetchRawBIOSTable());
  EXPECT_EQ(second.GetManufacturerName(), "");
}

// Without a fetch there is no table: releasing nothing counts as success, and lookups answer false
// or 0 instead of following a null pointer.
TEST_F(SMBIOSTest, EmptyReaderAnswersNothing) {
  CSMBIOSInventory reader;
  EXPECT_TRUE(reader.FreeRawBIOSTable());
  uint32_t length = 0;
  const uint8_t* structure = nullptr;
  EXPECT_FALSE(reader.getSMBIOSStruct(length, structure, 0, 0));
  EXPECT_EQ(reader.GetDeviceCountMatchingStructNumber(0), 0u);
  EXPECT_FALSE(reader.findToken(0x5C));
}

// --- real machines -------------------------------------------------------------------------------

TEST_F(SMBIOSTest, RealMachinesAgreeWithDmidecode) {
  for (const char* machine : kDecodedMachines) {
    const std::string base = std::string(KQ_SMBIOS_TEST_DATA_DIR) + "/" + machine;
    SmbiosBytes entryPoint;
    SmbiosBytes table;
    // A failed assertion leaves the whole test, so a missing or damaged dump is reported by
    // machine name and not compared as an empty table.
    ASSERT_TRUE(SplitSmbiosDump(ReadBytes(base + ".bin"), entryPoint, table)) << machine;
    firmware.files[kEntryPointFile] = entryPoint;
    firmware.files[kTableFile] = table;
    const DmidecodeFields expected = ParseDmidecode(base + ".orig.txt");
    // Guards the comparisons that follow: if the decoding could not be parsed, empty expectations
    // would match a reader that finds nothing.
    ASSERT_FALSE(expected.biosVendor.empty()) << machine;

    CSMBIOSInventory reader;
    ASSERT_TRUE(reader.FetchRawBIOSTable()) << machine;
    EXPECT_EQ(reader.GetVendorName(), expected.biosVendor) << machine;
    EXPECT_EQ(reader.GetBiosVersion(), expected.biosVersion) << machine;
    EXPECT_EQ(reader.GetManufacturerName(), expected.manufacturer) << machine;
    EXPECT_EQ(reader.GetProductName(), expected.product) << machine;
    EXPECT_EQ(reader.GetSerialNumber(), expected.serial) << machine;
    EXPECT_EQ(reader.GetOEMName(), expected.oem1) << machine;
    EXPECT_EQ(reader.GetSystemID(), "") << machine;  // not the maker's
    // The free function does its own fetch from the same fake. These manufacturers' names come
    // back whole, as none of them has the ending it cuts off.
    EXPECT_EQ(GetShortManufacturerName(), expected.manufacturer) << machine;
  }
}

TEST_F(SMBIOSTest, FurtherTablesWithoutDecoding) {
  // A 32-bit and an SMBIOS 3 table of other machines: read whole, fields where they are known.
  SmbiosBytes entryPoint;
  SmbiosBytes table;
  ASSERT_TRUE(SplitSmbiosDump(
      ReadBytes(std::string(KQ_SMBIOS_TEST_DATA_DIR) + "/pkg-satellite_pro_l70_testdata.bin"),
      entryPoint, table));
  firmware.files[kEntryPointFile] = entryPoint;
  firmware.files[kTableFile] = table;
  {
    CSMBIOSInventory reader;
    ASSERT_TRUE(reader.FetchRawBIOSTable());
    EXPECT_EQ(reader.GetVendorName(), "Insyde Corp.");
    EXPECT_EQ(reader.GetBiosVersion(), "1.60");
    EXPECT_EQ(reader.GetManufacturerName(), "TOSHIBA");
    EXPECT_EQ(reader.GetProductName(), "SATELLITE PRO L70-A");
  }
  ASSERT_TRUE(
      SplitSmbiosDump(ReadBytes(std::string(KQ_SMBIOS_TEST_DATA_DIR) + "/pkg-smbios_table.bin"),
                      entryPoint, table));
  firmware.files[kEntryPointFile] = entryPoint;
  firmware.files[kTableFile] = table;
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  EXPECT_GT(reader.GetDeviceCountMatchingStructNumber(17), 0u);  // memory devices
  // Exactly one BIOS structure shows that the walk keeps to structure boundaries; a walk that
  // slipped into string bytes could take a zero byte there for another type 0.
  EXPECT_EQ(reader.GetDeviceCountMatchingStructNumber(0), 1u);
}

// --- the maker's structures ----------------------------------------------------------------------

TEST_F(SMBIOSTest, SystemIdentifierFromTheRevisionStructureOrMemory) {
  struct Case {
    const char* name;
    std::string oem1;
    bool revision;
    uint8_t idByte;
    uint16_t idWord;
    // An int, wider than the byte it stands for, so that -1 differs from all 256 byte values.
    int memoryByte;  // -1: no /dev/mem
    uint16_t memoryWord;
    const char* expected;
  };
  // The first OEM string must match exactly, capitals included. A revision structure then decides
  // alone, and its 0 is a real identifier ("0x00"); without one, memory is asked, and 0 there
  // means none. Structure values print with capital hex digits, memory values with small ones.
  const Case cases[] = {
      {"single byte", "Vorn System", true, 0x0A, 0, -1, 0, "0x0A"},
      {"byte 0", "Vorn System", true, 0x00, 0, -1, 0, "0x00"},
      {"two bytes", "Vorn System", true, 0xFE, 0x04D3, -1, 0, "0x04D3"},
      {"other OEM", "Other System", true, 0x0A, 0, -1, 0, ""},
      {"capitals differ", "VORN SYSTEM", true, 0x0A, 0, -1, 0, ""},
      {"memory byte", "Vorn System", false, 0, 0, 0x8C, 0, "0x8c"},
      {"memory word", "Vorn System", false, 0, 0, 0xFE, 0x4d3a, "0x4d3a"},
      {"memory zero", "Vorn System", false, 0, 0, 0x00, 0, ""},
      {"memory FE and zero word", "Vorn System", false, 0, 0, 0xFE, 0, ""},
      {"no memory", "Vorn System", false, 0, 0, -1, 0, ""},
  };
  for (const Case& c : cases) {
    firmware.files.clear();
    std::vector<SmbiosBytes> structures =
        IdentityStructures({"V", "1"}, {"Vorn Inc.", "P", "S"}, {c.oem1});
    if (c.revision) structures.push_back(MakerRevision(c.idByte, c.idWord));
    LaySysfs(SmbiosTable(structures));
    if (c.memoryByte >= 0) {
      SmbiosBytes& memory = firmware.Memory();
      // The byte sits at 0xFE845 and the word at 0xFE840, low byte first: 0x4d3a is stored as 3A
      // 4D and is used when the byte is 0xFE.
      memory[0xFE845] = static_cast<uint8_t>(c.memoryByte);
      memory[0xFE840] = static_cast<uint8_t>(c.memoryWord);
      memory[0xFE841] = static_cast<uint8_t>(c.memoryWord >> 8);
    }
    CSMBIOSInventory reader;
    ASSERT_TRUE(reader.FetchRawBIOSTable()) << c.name;
    EXPECT_EQ(reader.GetSystemID(), c.expected) << c.name;
  }
}

// The structure ends after offset 6, where 0xFE asks for the word at offsets 8 and 9. Those lie
// outside it, and the 0x8C in memory would show as "0x8c" if the reader went on to look there.
TEST_F(SMBIOSTest, RevisionStructureTooShortForTheWordGivesNothing) {
  LaySysfs(SmbiosTable(
      {SmbiosStructure(11, {1}, {"Vorn System"}), SmbiosStructure(0xD0, {0x10, 0, 0xFE}, {})}));
  firmware.Memory()[0xFE845] = 0x8C;  // memory is not consulted
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  EXPECT_EQ(reader.GetSystemID(), "");
}

TEST_F(SMBIOSTest, PhysicalReadMayNotCrossAPage) {
  // Called for its effect: it makes /dev/mem exist in the fake. No table is fetched, because
  // physical reads do not need one.
  firmware.Memory();
  CSMBIOSInventory reader;
  uint8_t bytes[2] = {};
  // Two bytes from 0xFEFFF would reach 0xFF000 on the next page, while 0xFEFFE and 0xFEFFF are the
  // last pair that fits.
  EXPECT_FALSE(reader.GetValueByOffset(0xFEFFF, 2, bytes));
  EXPECT_TRUE(reader.GetValueByOffset(0xFEFFE, 2, bytes));
  EXPECT_EQ(firmware.mappings, firmware.unmappings);
}

TEST_F(SMBIOSTest, TokensAndTheirFlagValue) {
  // Eight filler bytes behind the four-byte header put the first token at offset 12. Each token
  // takes five bytes: its number, low byte first, one further byte, then a mask and a value.
  auto tokens = [](const std::vector<std::array<uint8_t, 5>>& entries) {
    SmbiosBytes formatted(8, 0);  // up to offset 0Ch
    for (const auto& e : entries) formatted.insert(formatted.end(), e.begin(), e.end());
    return SmbiosStructure(0xD4, formatted, {});
  };
  LaySysfs(SmbiosTable({
      tokens({{0x01, 0x00, 0, 0xFF, 0x00}}),
      tokens({{0xFF, 0xFF, 0, 0, 0}, {0x77, 0x00, 0, 0, 0}}),  // 0x77 after the end marker
      tokens({{0x5C, 0x00, 0, 0xF0, 0x05}}),
      SmbiosStructure(11, {2}, {"a", "x26[1]y"}),
  }));
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  EXPECT_TRUE(reader.findToken(0x01));
  EXPECT_TRUE(reader.findToken(0x5C));  // in instance 2
  EXPECT_FALSE(reader.findToken(0x77));
  // The token's mask keeps the high half of the old flag and its value is put in below: 0x3A &
  // 0xF0 = 0x30, and 0x30 | 0x05 = 0x35.
  reader.m_flagValue = 0x3A;
  EXPECT_TRUE(reader.GetCMOSEqEFIVarData());
  EXPECT_EQ(reader.m_flagValue, (0x3A & 0xF0) | 0x05);
  // The vector starts with an entry to show that the table's strings are appended to what the
  // caller already holds.
  std::vector<std::string> strings = {"kept"};
  EXPECT_TRUE(reader.getOEMStringsFromTable(strings, 0));
  EXPECT_EQ(strings, (std::vector<std::string>{"kept", "a", "x26[1]y"}));

  CSMBIOSInventory fresh;  // fetches the table itself
  EXPECT_TRUE(fresh.getNVMERAIDMode());
}

TEST_F(SMBIOSTest, SlotMatchedByBusAndDeviceFunction) {
  // Counting from offset 4, the identifier word is at 0x0A (78 56 reads as 0x5678), the bus at
  // 0x11 and the device and function at 0x12.
  LaySysfs(SmbiosTable({
      SmbiosStructure(9, {1, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 3, 0x10}, {"Slot A"}),
      SmbiosStructure(9, {1, 0, 0, 0, 0, 0, 0x78, 0x56, 0, 0, 0, 0, 0, 4, 0x20}, {"Slot B"}),
  }));
  CSMBIOSInventory reader;
  ASSERT_TRUE(reader.FetchRawBIOSTable());
  // Structure type, offset of the identifier and offset of the string number go in; the last two
  // members receive the text and the identifier.
  CSMBIOSInventory::BDFQuery query{9, 0x0A, 0x04, "", 0};
  EXPECT_TRUE(reader.GetDataWithMatchingBDF({4, 0x20, 0x11, 0x12}, query));
  EXPECT_EQ(query.identifier, 0x5678);
  EXPECT_EQ(query.text, "Slot B");
  // The device and function byte still fits Slot B, but the bus does not, and both must match.
  EXPECT_FALSE(reader.GetDataWithMatchingBDF({5, 0x20, 0x11, 0x12}, query));
}

// --- smbios_inv.xml and the manufacturer ------------------------------------------------------

TEST_F(SMBIOSTest, InventoryDocumentAttributesInOrder) {
  std::vector<SmbiosBytes> structures = IdentityStructures(
      {"Vorn & Co", "2.1.0"}, {"Vorn Inc.", "KQ \"R1\"", "TAG<1>"}, {"Vorn System"});
  structures.push_back(MakerRevision(0x0A, 0));
  LaySysfs(SmbiosTable(structures));
  // VendorName comes from the BIOS structure, not from the system manufacturer "Vorn Inc.". The
  // blank after each equals sign and before the closing bracket is part of the expected text, so
  // the comparison is byte for byte.
  EXPECT_EQ(Document(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory BiosVersion= \"2.1.0\" "
            "SystemId= \"0x0A\" "
            "ServiceTag= \"TAG&lt;1&gt;\" ProductName= \"KQ &quot;R1&quot;\" VendorName= \"Vorn "
            "&amp; Co\" "
            "OEMName= \"Vorn System\" ></SMBIOSInventory>\n");
}

TEST_F(SMBIOSTest, InventoryDocumentLeavesOutMissingValues) {
  // An empty BIOS version string number: the document starts with SystemId after one blank.
  std::vector<SmbiosBytes> structures = {
      SmbiosStructure(0, {1, 0, 0x00, 0xF0, 3, 0, 0, 0}, {"Vendor"}),
      SmbiosStructure(1, {1, 2, 0, 3}, {"Vorn Inc.", "P", "S"}),
      SmbiosStructure(11, {1}, {"Vorn System"}),
      MakerRevision(0xFE, 0x0102),
  };
  LaySysfs(SmbiosTable(structures));
  EXPECT_EQ(
      Document(),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory SystemId= \"0x0102\" ServiceTag= "
      "\"S\" "
      "ProductName= \"P\" VendorName= \"Vendor\" OEMName= \"Vorn System\" ></SMBIOSInventory>\n");

  // Without any firmware the writer still replaces the earlier document, now with an element that
  // has no attributes.
  firmware.files.clear();
  EXPECT_EQ(Document(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n");
}

// Texts as real tables hold them: control bytes and bytes that are not UTF-8. The document stays
// well-formed and an XML reader gets each value back by one rule: UTF-8 kept, every other byte and
// every control character XML forbids replaced by U+FFFD, tab, line feed and carriage return kept.
TEST_F(SMBIOSTest, InventoryDocumentCarriesAnyTextWellFormed) {
  struct Case {
    const char* name;
    std::string stored;
    std::string written;  // the attribute value as written
    std::string read;     // what an XML reader gives back
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A broken sequence costs one U+FFFD per byte, so E2 84 gives two, while U+FFFE and U+FFFF are
  // well-formed UTF-8 and are replaced as one character each. Tab and line ends become character
  // references, because a parser turns raw ones in an attribute into blanks.
  const Case cases[] = {
      {"plain", "R1", "R1", "R1"},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x84\xA2", "Caf\xC3\xA9 \xE2\x84\xA2",
       "Caf\xC3\xA9 \xE2\x84\xA2"},
      {"control byte", "KQ\x01R1\x1F", "KQ" + fffd + "R1" + fffd, "KQ" + fffd + "R1" + fffd},
      {"Latin-1 byte", "Caf\xE9", "Caf" + fffd, "Caf" + fffd},
      {"cut-short sequence", "A\xE2\x84", "A" + fffd + fffd, "A" + fffd + fffd},
      {"non-characters", "\xEF\xBF\xBE\xEF\xBF\xBF", fffd + fffd, fffd + fffd},
      {"white space kept", "A\tB\nC\rD", "A&#9;B&#10;C&#13;D", "A\tB\nC\rD"},
      {"reserved", "<&\">", "&lt;&amp;&quot;&gt;", "<&\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaySysfs(SmbiosTable(IdentityStructures({"V", "1.0"}, {"M", c.stored, "S"}, {"O"})));
    const std::string document = Document();
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory BiosVersion= \"1.0\" "
              "ServiceTag= \"S\" ProductName= \"" +
                  c.written + "\" VendorName= \"V\" OEMName= \"O\" ></SMBIOSInventory>\n");
    const XmlDocument parsed(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    ASSERT_NE(parsed, nullptr);
    // libxml2 returns a copy that the caller must release, hence the xmlFree after the comparison.
    xmlChar* value = xmlGetProp(xmlDocGetRootElement(parsed.get()),
                                reinterpret_cast<const xmlChar*>("ProductName"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), c.read);
    xmlFree(value);
  }
}

TEST_F(SMBIOSTest, InventoryDocumentIsNeverWrittenThroughALink) {
  LaySysfs(SmbiosTable(IdentityStructures({"V", "1.0"}, {"M", "P", "S"}, {"O"})));
  // The temporary stream closes at the end of the statement, so "kept" is on disk before the
  // writer runs.
  std::ofstream("victim") << "kept";
  std::filesystem::create_symlink(m_dir / "victim", "smbios_inv.xml");
  WriteSMBIOSInventoryDocument();
  EXPECT_EQ(readFile("victim"), "kept");
  // The link itself must survive too: the writer neither follows it nor replaces it with a regular
  // file.
  EXPECT_TRUE(std::filesystem::is_symlink("smbios_inv.xml"));
}

TEST_F(SMBIOSTest, ManufacturerShortName) {
  struct Case {
    std::string manufacturer;
    std::string expected;
  };
  // The ending "Inc." is cut only with its full stop and in this spelling, and the blank before it
  // stays: "Vorn Inc." becomes "Vorn ".
  const Case cases[] = {
      {"Vorn Inc.", "Vorn "}, {"Vorn Inc", "Vorn Inc"}, {"VORN INC.", "VORN INC."}, {"", ""}};
  for (const Case& c : cases) {
    // An empty name cannot be stored as a string, since an empty string would end the set; string
    // number 0 stands for it.
    if (c.manufacturer.empty())
      LaySysfs(SmbiosTable({SmbiosStructure(1, {0, 0, 0, 0}, {})}));
    else
      LaySysfs(SmbiosTable({SmbiosStructure(1, {1, 0, 0, 0}, {c.manufacturer})}));
    EXPECT_EQ(GetShortManufacturerName(), c.expected) << c.manufacturer;
  }
  firmware.files.clear();
  EXPECT_EQ(GetShortManufacturerName(), "");
}

}  // namespace
