/*
 * Pins down the rules of the checks that decide whether an update fits a machine, and the exact
 * text layout of the XML writer. Version pairs run through one parameterised test, where each case
 * gives both texts and the expected sign. The platform, PCI and operating system tests build small
 * models by hand and pass lists with and without a match, so both outcomes are covered. The XML
 * test compares a whole document as one string.
 */
#include <gtest/gtest.h>

#include "kq_action_invoker/validation.h"
#include "kq_action_invoker/xml_stream_writer.h"
#include "testing/debug_log_capture.h"

namespace tarnwick {
namespace {

struct VersionCase {
  const char* current;
  const char* next;
  // 1 when `next` is higher, 0 when both texts are identical, -1 when `next` is lower or has the
  // same value in a different spelling.
  int expected;
};

class VersionCompareTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCompareTest, ComparesPartByPart) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(version_compare(c.current, c.next), c.expected) << c.current << " vs " << c.next;
}

// "1.0.1" against "1" compares as 1.0.1 against 1.0.0, so the third part decides and gives -1.
// "1..2" against "1.0.3" ties on the empty second part, then 3 beats 2 and gives 1. "10" against
// "9a" falls back to bytes, where "1" sorts before "9".
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCompareTest,
    ::testing::Values(VersionCase{"4303.52", "4303.53", 1}, VersionCase{"4303.53", "4303.52", -1},
                      VersionCase{"1.0", "1.0", 0},
                      // Equal after padding, separators or leading zeros: never 0.
                      VersionCase{"1.0", "1.0.0", -1}, VersionCase{"1.0", "1.00", -1},
                      VersionCase{"1.2", "1-2", -1},
                      // Byte comparison of non-numeric parts.
                      VersionCase{"A01", "A02", 1}, VersionCase{"A02", "A01", -1},
                      VersionCase{"A01", "A01a", 1}, VersionCase{"B", "a", 1},
                      VersionCase{"1_2", "1-3", 1},
                      // Numbers, not texts: 10 is greater than 9.
                      VersionCase{"1.9", "1.10", 1}, VersionCase{"1.10", "1.9", -1},
                      // Padding with "0" parts.
                      VersionCase{"1.0", "1.0.1", 1}, VersionCase{"1.0.1", "1", -1},
                      // An empty part is numeric and counts as 0.
                      VersionCase{"1..2", "1.0.3", 1}, VersionCase{"", "0", -1},
                      VersionCase{"", "1", 1},
                      // Too long for 64 bits: 0.
                      VersionCase{"99999999999999999999", "1", 1},
                      // A numeric part against a text part compares bytes: "9" < "A".
                      VersionCase{"9", "A", 1}, VersionCase{"10", "9a", 1},
                      // The installed "0" against any real version.
                      VersionCase{"0", "1.0", 1}));

TEST(VersionCompareLogTest, LogsSameVersion) {
  // The capture has to exist before the call whose lines it checks. Log texts are matched letter
  // for letter, so rewording them breaks this test.
  testing::DebugLogCapture log;
  EXPECT_EQ(version_compare("2.1", "2.1"), 0);
  EXPECT_TRUE(
      log.contains("version_compare() - Same Version. currrent version:2.1, new version:2.1"));
  EXPECT_TRUE(log.contains("version_compare() - End"));
}

TEST(PlatformCheckTest, StripsHexPrefixAndComparesCaseSensitively) {
  SystemModel upper;
  upper.system_id = "0A6B";
  SystemModel lower;
  lower.system_id = "0a6b";
  // An empty list of systems places no restriction and accepts any id.
  EXPECT_TRUE(platform_check({}, "anything"));
  EXPECT_TRUE(platform_check({upper}, "0x0A6B"));
  EXPECT_TRUE(platform_check({upper}, "0A6B"));
  EXPECT_FALSE(platform_check({lower}, "0x0A6B"));
  // Only a lower-case "0x" is stripped; with "0X" the prefix stays part of the id and the
  // comparison fails.
  EXPECT_FALSE(platform_check({upper}, "0X0A6B"));
}

TEST(DepPciInfoCheckTest, IgnoresLetterCase) {
  InventoryDevice device;
  device.device_id = "0x1A2B";
  device.vendor_id = "0x1028";
  device.sub_device_id = "0x00AB";
  device.sub_vendor_id = "0x1028";
  PciInfo same{"0x1a2b", "0x1028", "0x00ab", "0x1028"};
  // Differs from the device in the sub-device id alone (00AC against 00AB), which is enough to
  // refuse it.
  PciInfo other{"0x1A2B", "0x1028", "0x00AC", "0x1028"};
  // The match sits second in the list, so the check must go on after a first entry that does not
  // fit.
  EXPECT_TRUE(dep_pciinfo_check({other, same}, device));
  EXPECT_FALSE(dep_pciinfo_check({other}, device));
  // An empty list matches no device, the opposite of platform_check.
  EXPECT_FALSE(dep_pciinfo_check({}, device));
}

TEST(OsCheckTest, NeedsEveryFieldEqual) {
  OperatingSystemInfo installed;
  installed.os_vendor = "RHEL";
  installed.os_arch = "x64";
  installed.major_version = "8";
  installed.minor_version = "6";
  installed.sp_major_version = "0";
  installed.sp_minor_version = "0";
  installed.build_number = "1";
  // Copying the installed system first means each variant differs only in the field changed
  // afterwards.
  OperatingSystemInfo same = installed;
  same.displays.push_back({"en", "shown"});  // displays play no part
  OperatingSystemInfo other_build = installed;
  other_build.build_number = "2";
  EXPECT_TRUE(os_check({other_build, same}, installed));
  EXPECT_FALSE(os_check({other_build}, installed));
  EXPECT_FALSE(os_check({}, installed));
}

TEST(XmlStreamWriterTest, LayoutOfNestedEmptyAndTextElements) {
  XmlStreamWriter w;
  w.start_document("utf-8");
  w.start_element("Root");
  w.attribute("lang", "en");
  w.start_element("Empty");
  // Holds the four characters that must come out as entities inside an attribute value.
  w.attribute("a", "x<\"&>");
  w.end_element();
  w.start_element("Parent");
  w.start_element("Child");
  w.text("a & b\nc");
  w.end_element();
  w.start_element("Blank");
  // Empty text adds no content, so the element still closes as "<Blank />".
  w.text("");
  w.end_element();
  w.end_element();
  w.end_document();
  // Each nesting level indents by two spaces. An element with text keeps its end tag on the same
  // line, and the newline inside the text is written as it is, because extra white space there
  // would change the content.
  EXPECT_EQ(w.str(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Root lang=\"en\">\n"
            "  <Empty a=\"x&lt;&quot;&amp;&gt;\" />\n"
            "  <Parent>\n"
            "    <Child>a &amp; b\nc</Child>\n"
            "    <Blank />\n"
            "  </Parent>\n"
            "</Root>\n");
}

}  // namespace
}  // namespace tarnwick
