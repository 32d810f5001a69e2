/*
 * Checks the device record (defaults, conversions, three forms of equality, ownership of its
 * application entries) and the string helpers. Most equality tests start from two equal records of
 * makeDependency and change a field or two, so that a result can be traced to the change.
 * Application entries are created on the heap and handed to a record, which releases them, and
 * each copy of a record must hold entries of its own.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDeviceInfo.h"
#include "CStringUtils.h"

namespace {

// The caller passes the result to setApplicationInfo, after which the record owns it and the test
// must not delete it.
CDeviceApplicationInfo* makeApplication(const std::string& version) {
  auto* app = new CDeviceApplicationInfo;
  app->m_strVersion = version;
  return app;
}

// Builds the common starting record. Two calls give records that compare equal, and the dependency
// fields hold non-empty values so that a change in one of them shows.
CDeviceInfo makeDependency() {
  CDeviceInfo record;
  record.setComponentType("FRMW");
  record.setComponentID("100");
  record.setVersion("1.2");
  record.setDisplay("Controller");
  record.setDetail("detail");
  record.setFilePath("dir/file.bin");
  // The values are positional: component, device, subdevice, vendor, subvendor and display text.
  // Vendor comes after both device fields.
  record.setPCIInfo(SPCIInfo{"100", "1234", "0001", "14e4", "0002", "PCI display"});
  return record;
}

}  // namespace

TEST(DeviceInfoTest, NewRecordHasDocumentedDefaults) {
  CDeviceInfo record;
  EXPECT_EQ(record.getStatus(), -1);
  EXPECT_EQ(record.getUpdateStatus(), 0);
  EXPECT_EQ(record.getMessageID(), 0);
  EXPECT_EQ(record.getDependencyType(), CDeviceInfo::HARD_DEPENDENCY);
  EXPECT_EQ(record.getDeviceType(), CDeviceInfo::DEVICE_TYPE_NOT_SET);
  EXPECT_EQ(record.getParentDeviceType(), CDeviceInfo::DEVICE_TYPE_NOT_SET);
  EXPECT_FALSE(record.getRebootRequired());
  EXPECT_FALSE(record.getColdPowerCycleRequired());
  EXPECT_TRUE(record.getComponentID().empty());
  EXPECT_TRUE(record.getErrorMsg().empty());
  EXPECT_TRUE(record.getEnumId().empty());
  EXPECT_TRUE(record.getApplicationInfo().empty());
  EXPECT_TRUE(record.getDependencyOS().empty());
  EXPECT_TRUE(record.getDepenendencyPlatforms().empty());
  EXPECT_TRUE(record.getPCIInfo().vendorID.empty());
  // The location starts as all zeros, so a record whose location was never set looks the same as
  // one set to zeros.
  const _BDFInfo bdf = record.getBDFInfo();
  EXPECT_EQ(bdf.segment, 0);
  EXPECT_EQ(bdf.bus, 0);
  EXPECT_EQ(bdf.device, 0);
  EXPECT_EQ(bdf.function, 0);
  EXPECT_EQ(record.getDeviceHandle(), nullptr);
}

TEST(DeviceInfoTest, NumericPCIInfoIsUnpaddedLowerHexAndClearsOtherTexts) {
  CDeviceInfo record;
  // Filling all the texts first shows that the numeric setter below clears the component and
  // display texts it has no values for, instead of leaving old ones beside the new numbers.
  record.setPCIInfo(SPCIInfo{"comp", "d", "sd", "v", "sv", "display"});
  // The arguments are device, subdevice, vendor and subvendor. No padding is added: 0x10 becomes
  // "10" and 0 becomes "0", not "0000", so texts padded to four digits would not match these.
  record.setPCIInfo(0x1A2Bu, 0xFFu, 0x10u, 0u);
  const SPCIInfo pci = record.getPCIInfo();
  EXPECT_EQ(pci.deviceID, "1a2b");
  EXPECT_EQ(pci.subDeviceID, "ff");
  EXPECT_EQ(pci.vendorID, "10");
  EXPECT_EQ(pci.subVendorID, "0");
  EXPECT_TRUE(pci.componentID.empty());
  EXPECT_TRUE(pci.display.empty());
}

TEST(DeviceInfoTest, NumericBDFInfoStoresAllFourValues) {
  CDeviceInfo record;
  // The arguments run bus, device, function, segment, with the segment last. Four different values
  // expose any swap.
  record.setBDFInfo(3, 0, 1, 7);
  const _BDFInfo bdf = record.getBDFInfo();
  EXPECT_EQ(bdf.bus, 3);
  EXPECT_EQ(bdf.device, 0);
  EXPECT_EQ(bdf.function, 1);
  EXPECT_EQ(bdf.segment, 7);
}

TEST(DeviceInfoTest, FilePathConvertsBackslashesInPlace) {
  CDeviceInfo record;
  record.setFilePath("a\\b\\c.exe");
  EXPECT_EQ(record.getFilePath(), std::string(KQT_DOWNLOAD_BASE_URL) + "a/b/c.exe");
  // The second read must give the same text: the base address is put in front of the result and
  // not into the stored path, which would otherwise grow with each call.
  EXPECT_EQ(record.getFilePath(), std::string(KQT_DOWNLOAD_BASE_URL) + "a/b/c.exe");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // final slash checked next is needed because the path is appended directly.
  EXPECT_EQ(std::string(KQT_DOWNLOAD_BASE_URL).rfind("https://", 0), 0u);
  EXPECT_EQ(std::string(KQT_DOWNLOAD_BASE_URL).back(), '/');
}

TEST(DeviceInfoTest, EqualityOperatorComparesOnlyDependencyFields) {
  const CDeviceInfo base = makeDependency();

  CDeviceInfo other = makeDependency();
  other.setDeviceName("another name");
  other.setStatus(5);
  SPCIInfo pci = other.getPCIInfo();
  // The display text is the one PCI field changed here, and like the device name and the status it
  // must not affect the result.
  pci.display = "another display";
  other.setPCIInfo(pci);
  EXPECT_TRUE(base == other);

  CDeviceInfo differentDetail = makeDependency();
  differentDetail.setDetail("other detail");
  EXPECT_FALSE(base == differentDetail);

  CDeviceInfo differentType = makeDependency();
  differentType.setDependencyType(CDeviceInfo::SOFT_DEPENDENCY);
  EXPECT_FALSE(base == differentType);

  CDeviceInfo differentVendor = makeDependency();
  pci = differentVendor.getPCIInfo();
  pci.vendorID = "14E4";  // byte for byte, case included
  differentVendor.setPCIInfo(pci);
  EXPECT_FALSE(base == differentVendor);
}

TEST(DeviceInfoTest, CheckForEqualityIgnoresOnlyTheLocationSegment) {
  CDeviceInfo a = makeDependency();
  CDeviceInfo b = makeDependency();
  a.setBDFInfo(1, 2, 3, 10);
  b.setBDFInfo(1, 2, 3, 20);
  EXPECT_TRUE(a.checkForEquality(&b));
  // The segment is now 10 on both sides, so the function number, 3 against 4, is the only
  // difference left.
  b.setBDFInfo(1, 2, 4, 10);
  EXPECT_FALSE(a.checkForEquality(&b));

  CDeviceInfo c = makeDependency();
  c.setEnumId("e1");
  EXPECT_FALSE(a.checkForEquality(&c));
}

TEST(DeviceInfoTest, CheckForEqualityMICTreatsAnEmptyVersionAsMatching) {
  struct Case {
    const char* left;
    const char* right;
    bool equal;
  };
  // An empty version on either side matches any version, while two filled ones must be equal. This
  // makes the relation non-transitive: "1.2" and "1.3" both match "" but not each other.
  const Case cases[] = {{"1.2", "", true},
                        {"", "1.2", true},
                        {"1.2", "1.3", false},
                        {"", "", true},
                        {"1.2", "1.2", true}};
  for (const Case& c : cases) {
    CDeviceInfo a = makeDependency();
    CDeviceInfo b = makeDependency();
    a.setVersion(c.left);
    b.setVersion(c.right);
    EXPECT_EQ(a.checkForEqualityMIC(&b), c.equal) << c.left << " vs " << c.right;
  }
  CDeviceInfo a = makeDependency();
  CDeviceInfo b = makeDependency();
  // The versions agree here, so it is the component type that makes the records differ; the
  // leniency covers the version alone.
  b.setComponentType("BIOS");
  EXPECT_FALSE(a.checkForEqualityMIC(&b));
}

TEST(DeviceInfoTest, NullApplicationEntryIsIgnored) {
  CDeviceInfo record;
  // The null is dropped and not stored, so code that walks the list does not meet it.
  record.setApplicationInfo(nullptr);
  EXPECT_TRUE(record.getApplicationInfo().empty());
  record.setApplicationInfo(makeApplication("1"));
  EXPECT_EQ(record.getApplicationInfo().size(), 1u);
}

// The sanitizer build turns any shared entry into a double free or a
// use-after-free, so these tests also prove single ownership.
TEST(DeviceInfoTest, CopyConstructorGivesTheCopyItsOwnApplicationEntries) {
  // Both records are on the heap so that the test can choose the order of destruction: the copy
  // goes first, and the original's entries must still be readable.
  auto* original = new CDeviceInfo(makeDependency());
  original->setApplicationInfo(makeApplication("1.0"));
  original->setApplicationInfo(makeApplication("2.0"));
  // The handle points at a local variable, so a record that tried to free it would fail at once.
  int handle = 0;
  original->setDeviceHandle(&handle);

  auto* copy = new CDeviceInfo(*original);
  ASSERT_EQ(copy->getApplicationInfo().size(), 2u);
  EXPECT_NE(copy->getApplicationInfo()[0], original->getApplicationInfo()[0]);
  EXPECT_EQ(copy->getApplicationInfo()[1]->m_strVersion, "2.0");
  EXPECT_EQ(copy->getDeviceHandle(), &handle);  // the opaque handle is shared, not owned
  EXPECT_TRUE(*copy == *original);

  delete copy;
  EXPECT_EQ(original->getApplicationInfo()[0]->m_strVersion, "1.0");
  delete original;
}

TEST(DeviceInfoTest, AssignmentDeepCopiesAndReleasesPreviousEntries) {
  CDeviceInfo source = makeDependency();
  source.setStatus(0);
  source.setApplicationInfo(makeApplication("src"));

  auto* target = new CDeviceInfo;
  // The target starts with two entries so that the assignment has something to release. Afterwards
  // only the copied one may remain, which rules out appending to the old list.
  target->setApplicationInfo(makeApplication("old-1"));
  target->setApplicationInfo(makeApplication("old-2"));
  *target = source;

  ASSERT_EQ(target->getApplicationInfo().size(), 1u);
  EXPECT_NE(target->getApplicationInfo()[0], source.getApplicationInfo()[0]);
  EXPECT_EQ(target->getApplicationInfo()[0]->m_strVersion, "src");
  EXPECT_EQ(target->getStatus(), 0);
  EXPECT_EQ(target->getComponentID(), "100");

  delete target;  // must not free the source's entry
  EXPECT_EQ(source.getApplicationInfo()[0]->m_strVersion, "src");

  CDeviceInfo& alias = source;
  // Releasing the old entries before copying would destroy the source as well, since both sides
  // are the same object.
  source = alias;  // self-assignment keeps the entry
  ASSERT_EQ(source.getApplicationInfo().size(), 1u);
  EXPECT_EQ(source.getApplicationInfo()[0]->m_strVersion, "src");
}

TEST(DeviceInfoTest, VectorOfRecordsCopiesSafely) {
  std::vector<CDeviceInfo> records(2);
  records[0].setApplicationInfo(makeApplication("a"));
  std::vector<CDeviceInfo> copy = records;
  // Growing the vector may move its elements to new storage and destroy the old ones, which would
  // free a shared entry twice. The assignment below then both overwrites existing records and adds
  // a third.
  copy.push_back(records[0]);
  records = copy;
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].getApplicationInfo().size(), 1u);
}

TEST(DeviceInfoTest, SystemInfoIsCopiedFromTheGivenEntry) {
  KQTCSystemInfo info{"0x0A1B", "maker", "model", "name"};
  CDeviceInfo record;
  record.setSystemInfo(&info);
  // Changing the source after the call shows that the record kept its own values and not the
  // pointer.
  info.m_strSystemID = "changed";
  EXPECT_EQ(record.getSystemInfo().m_strSystemID, "0x0A1B");
  EXPECT_EQ(record.getSystemInfo().m_strName, "name");
}

TEST(StringUtilsTest, TrimString) {
  EXPECT_EQ(CStringUtils::trim_string("  ab c\t\n"), "ab c");
  EXPECT_EQ(CStringUtils::trim_string(""), "");
  // The six characters are the whole ASCII white space set; a text made only of them trims to
  // nothing. Blanks between words stay, as the first case shows.
  EXPECT_EQ(CStringUtils::trim_string(" \t\r\n\v\f"), "");
  EXPECT_EQ(CStringUtils::trim_string("x"), "x");
}

TEST(StringUtilsTest, ToLowerCaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(CStringUtils::toLowerCase("AbC-1"), "abc-1");
  // Bytes above 0x7F belong to multi-byte sequences in UTF-8, and changing one could turn it into
  // another character or break it. Only the Z in the middle may change.
  EXPECT_EQ(CStringUtils::toLowerCase("\xC3\x89Z\xFF"), "\xC3\x89z\xFF");
}

TEST(StringUtilsTest, ShellQuoteKeepsEveryTextOneWord) {
  // The shell must hand each text back unchanged as a single argument.
  for (const std::string text : {"plain", "two words", "it's", "$(id) `id` ;|&", "", "'\\''"}) {
    // The bar marks the end of each argument. If "two words" were split, printf would reuse its
    // format and print "two|words|" instead of "two words|".
    const std::string command = "printf '%s|' " + CStringUtils::shellQuote(text);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    // A quoting error that the shell cannot parse shows up here as a non-zero status.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, text + "|") << text;
  }
}

TEST(StringUtilsTest, Hex2DecReadsLikeFormattedHexInput) {
  struct Case {
    const char* text;
    uint64_t value;
  };
  // Leading blanks and an optional 0x are skipped and reading stops at the first other character,
  // so " 1fz" gives 1 * 16 + 15 = 31. Text without digits gives 0, the same as a real zero. A
  // minus sign wraps around, and 17 digits exceed 64 bits and give the maximum.
  const Case cases[] = {
      {"ff", 255},
      {"0X1F", 31},
      {" 1fz", 31},
      {"zz", 0},
      {"", 0},
      {"   ", 0},
      {"-1", 18446744073709551615ull},
      {"10000000000000000", 18446744073709551615ull},
      {"FFFFFFFFFFFFFFFF", 18446744073709551615ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStringUtils::Hex2Dec(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(StringUtilsTest, Utf8SequencesDecodeOnlyWhenWellFormed) {
  struct Case {
    const char* bytes;
    bool wellFormed;
    char32_t codePoint;
  };
  // The accepted rows include the lowest and highest code points of the two-byte form and the
  // lowest of the longer ones. For E2 84 A2 the payload bits are 2, 4 and 0x22, so the result is
  // 0x2000 + 0x100 + 0x22 = 0x2122.
  const Case cases[] = {
      {"A", true, 0x41},
      {"\x7F", true, 0x7F},
      {"\xC2\x80", true, 0x80},
      {"\xDF\xBF", true, 0x7FF},
      {"\xE0\xA0\x80", true, 0x800},
      {"\xE2\x84\xA2", true, 0x2122},
      {"\xEF\xBF\xBF", true, 0xFFFF},
      {"\xF0\x90\x80\x80", true, 0x10000},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
      {"\xC0\xAF", false, 0},          // overlong
      {"\xC1\xBF", false, 0},          // overlong
      {"\xE0\x9F\xBF", false, 0},      // overlong
      {"\xF0\x8F\xBF\xBF", false, 0},  // overlong
      {"\xED\xA0\x80", false, 0},      // a surrogate
      {"\xF4\x90\x80\x80", false, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false, 0},
      {"\x80", false, 0},  // a stray continuation byte
      {"\xE9", false, 0},  // Latin-1, cut short
      {"\xE2\x84", false, 0},
      {"\xE2\x28\xA2", false, 0},
  };
  for (const Case& c : cases) {
    const std::string text = c.bytes;
    size_t at = 0;
    char32_t codePoint = 0;
    EXPECT_EQ(CStringUtils::decodeUtf8(text, at, codePoint), c.wellFormed) << text;
    if (!c.wellFormed) {
      // A malformed sequence leaves the position where it was. A caller that loops over a text
      // must step forward itself, or it would stay on the same byte forever.
      EXPECT_EQ(at, 0u) << text;
      continue;
    }
    EXPECT_EQ(codePoint, c.codePoint) << text;
    // On success the position moves past the whole sequence, ready for the next call.
    EXPECT_EQ(at, text.size()) << text;
    std::string encoded;
    CStringUtils::appendUtf8(encoded, codePoint);
    EXPECT_EQ(encoded, text);
  }
  std::string replaced;
  // A surrogate and a value above 0x10FFFF have no valid encoding, so each is replaced by U+FFFD,
  // the three bytes EF BF BD. The second call appends after the first and does not overwrite it.
  CStringUtils::appendUtf8(replaced, 0xD800);
  CStringUtils::appendUtf8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}
