/*
 * Writes small XML documents into a temporary folder, reads them back with read_inventory_xml or
 * read_update_xml, and compares the records, the error code and the messages. A file that cannot
 * be opened or decoded gives an errno value. Malformed XML still counts as ok: the reader keeps
 * what came before the fault and adds an "Error: " line, in the debug log for inventories and on
 * standard output for execution documents. The two readers also differ in their defaults, their
 * encodings and their treatment of unknown attributes, so a rule proved for one must not be
 * assumed for the other.
 */
#include "kq_context_evaluator/engine_results.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kq_lockdown_mgr/branding.h"
#include "testing/debug_log_capture.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class EngineResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.path();
    testing::debug_log_path();
  }

  // Returns the full path, ready to hand to a reader. An existing file of the same name is
  // replaced, which lets loops reuse one name. Binary mode keeps UTF-16 bytes unchanged, and the
  // stream closes before the function returns, so the reader sees the complete file.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  tarnwick::testing::TempFolder temp_{"kqt_engine_docs"};
  std::string folder_;
};

// The bytes of an ASCII text as UTF-16 with a byte-order mark.
std::string utf16(const std::string& ascii, bool big_endian = false) {
  // The mark is FE FF for big-endian and FF FE for little-endian. Each character then gets its
  // zero byte in front or behind: "<" becomes 00 3C or 3C 00.
  std::string out = big_endian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

// Carries edge values for each parser: the largest unsigned 64-bit component id, a doubled 0x
// prefix, a negative bus and an instance with a plus sign. The Device behind the root's end tag
// must not turn up in the result.
constexpr const char* kInventory = R"(<?xml version="1.0" encoding="UTF-8"?>
<RXVInventory lang="en" schemaVersion="1.0" timeStamp="2026-12-01T10:00:00" inventoryCollectorVersion="4.2" inventoryCollectorName="Halvex">
  <OperatingSystem osCode="LIN" osVendor="Debian" majorVersion="12"/>
  <System systemID="0A1B" serviceTag="SVC123" name="Rack 9" context="ipmi"/>
  <Device componentID="18446744073709551615" display="Pre-boot diagnostics" vendorID="1A2B" deviceID="0x0x3c" bus="-1" function="7" componentInstance="+2" KORX="k" enum="e1" colour="blue">
    <Display lang="en"/>
    <Application componentType="APAC" version="4301A12" display="Diagnostics" subComponentID="s" context="c" impactsTPMmeasurements="true"/>
  </Device>
  <Device componentID="159" display="Second">
    <Application componentType="FRMW" version="1.0"/>
  </Device>
  <SPStatus result="false" code="7">
    <Message id="1">a</Message>
    <Message id="2">b</Message>
  </SPStatus>
</RXVInventory>
<Device componentID="999"/>
)";

TEST_F(EngineResultsTest, InventoryDocumentIsReadIntoTheModel) {
  testing::DebugLogCapture log;
  const auto r = read_inventory_xml(write("inv.xml", kInventory), apply_sebrand_details);
  ASSERT_TRUE(r.ok());
  const InventoryElements& inv = r.elements;
  EXPECT_EQ(inv.lang, "en");
  EXPECT_EQ(inv.schema_version, "1.0");
  EXPECT_EQ(inv.time_stamp, "2026-12-01T10:00:00");
  EXPECT_EQ(inv.inventory_collector_version, "4.2");
  EXPECT_EQ(inv.inventory_collector_name, "Halvex");
  ASSERT_EQ(inv.operating_systems.size(), 1u);
  EXPECT_EQ(inv.operating_systems[0].os_vendor, "Debian");
  EXPECT_EQ(inv.system.system_id, "0A1B");
  EXPECT_EQ(inv.system.service_tag, "SVC123");
  EXPECT_EQ(inv.system.name, "Rack 9");
  // Content after the root's end tag is never read.
  ASSERT_EQ(inv.devices.size(), 2u);
  const InventoryDevice& d = inv.devices[0];
  EXPECT_EQ(d.component_id, 18446744073709551615ULL);
  // PCI ids are normalised here: 1A2B gains its prefix, and 0x0x3c becomes 0x3C. The sub-vendor id
  // is absent in the document and so stays empty, not 0x0000.
  EXPECT_EQ(d.vendor_id, "0x1A2B");
  EXPECT_EQ(d.device_id, "0x3C");
  EXPECT_EQ(d.sub_vendor_id, "");
  EXPECT_EQ(d.bus, -1);
  EXPECT_EQ(d.function, 7);
  EXPECT_EQ(d.component_instance, 2);
  EXPECT_EQ(d.korx, "k");
  EXPECT_EQ(d.enum_value, "e1");
  // The Display element has no text, but it still adds an entry with its language.
  EXPECT_THAT(d.displays, ElementsAre(DisplayText{"en", ""}));
  EXPECT_EQ(d.application.version, "4301A12");
  EXPECT_EQ(d.application.component_type, "APAC");
  EXPECT_EQ(d.application.sub_component_id, "s");
  EXPECT_TRUE(d.application.impacts_tpm_measurements);
  EXPECT_EQ(inv.devices[1].component_id, 159u);
  EXPECT_EQ(inv.devices[1].application.version, "1.0");
  EXPECT_FALSE(inv.status.result);
  // Messages keep their document order, and their text is taken from plain character data.
  EXPECT_THAT(inv.status.messages, ElementsAre(StatusMessage{1, "a"}, StatusMessage{2, "b"}));
  // Unknown attributes on listed elements are logged, except on SPStatus and Message.
  EXPECT_TRUE(log.contains("default() colour"));
  EXPECT_FALSE(log.contains("default() code"));
  EXPECT_TRUE(log.contains("default() --"));
}

// The result starts out as true, and a missing SPStatus or a missing attribute leaves it so. Once
// the attribute is there, only the exact word true keeps it: "TRUE" and "1" both turn it to false.
TEST_F(EngineResultsTest, InventoryStatusResult) {
  struct Case {
    std::string status;
    bool expected;
  } cases[] = {
      {"", true},
      {"<SPStatus/>", true},
      {"<SPStatus result=\"true\"/>", true},
      {"<SPStatus result=\"false\"/>", false},
      {"<SPStatus result=\"TRUE\"/>", false},
      {"<SPStatus result=\"1\"/>", false},
  };
  for (const auto& c : cases) {
    const auto r = read_inventory_xml(
        write("inv.xml", "<RXVInventory>" + c.status + "</RXVInventory>"), apply_sebrand_details);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.elements.status.result, c.expected) << c.status;
  }
}

TEST_F(EngineResultsTest, InventoryReadFailuresAreReturned) {
  {
    testing::DebugLogCapture log;
    const auto r = read_inventory_xml(folder_ + "/absent.xml", apply_sebrand_details);
    // Here error holds the errno value of the failed open, and the same failure is also logged.
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_THAT(log.text(), HasSubstr("Failed to read inventory "));
  }
  {
    // The inventory reader takes UTF-8 only.
    testing::DebugLogCapture log;
    // The byte-order mark starts with FF, a byte that cannot occur in UTF-8, so the file is
    // refused as a whole and the record keeps its defaults.
    const auto r = read_inventory_xml(write("inv16.xml", utf16("<RXVInventory lang=\"en\"/>")),
                                      apply_sebrand_details);
    EXPECT_EQ(r.error, EILSEQ);
    EXPECT_THAT(log.text(), HasSubstr("Failed to read inventory "));
    EXPECT_EQ(r.elements, InventoryElements{});
  }
}

// In this reader ok() tells that the file could be opened and decoded, not that the document was
// complete. An empty file passes with a default record, whose status result is true.
TEST_F(EngineResultsTest, InventoryMalformedOrEmptyKeepsWhatWasRead) {
  {
    testing::DebugLogCapture log;
    const auto r = read_inventory_xml(write("empty.xml", ""), apply_sebrand_details);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.elements, InventoryElements{});
    EXPECT_TRUE(r.elements.status.result);
    EXPECT_THAT(log.text(), HasSubstr("Error: "));
  }
  {
    testing::DebugLogCapture log;
    const auto r = read_inventory_xml(
        write("cut.xml", "<RXVInventory><Device display=\"first\"/><Device display=\"second\">"),
        apply_sebrand_details);
    ASSERT_TRUE(r.ok());
    // The second Device has no end tag, but its start tag is complete, and that is enough for an
    // entry.
    ASSERT_EQ(r.elements.devices.size(), 2u);
    EXPECT_EQ(r.elements.devices[0].display, "first");
    EXPECT_THAT(log.text(), HasSubstr("Error: "));
  }
}

// The end tag of a SoftwareComponent stops the reading just as the root's own end tag does, so the
// Device behind it is missing. A Message whose text stands in CDATA keeps its id and gets an empty
// text.
TEST_F(EngineResultsTest, InventoryEndsAtSoftwareComponentAndDropsCdataText) {
  testing::DebugLogCapture log;
  const auto r = read_inventory_xml(
      write("inv.xml",
            "<RXVInventory><SPStatus><Message id=\"3\"><![CDATA[hidden]]></Message></SPStatus>"
            "<Device display=\"kept\"/><SoftwareComponent/><Device display=\"dropped\"/>"
            "</RXVInventory>"),
      apply_sebrand_details);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(r.elements.status.messages, ElementsAre(StatusMessage{3, ""}));
  ASSERT_EQ(r.elements.devices.size(), 1u);
  EXPECT_EQ(r.elements.devices[0].display, "kept");
}

// SPStatus appears at two levels: inside Application it belongs to that device, directly under the
// root it belongs to the whole run. Likewise the version of Application and the version of Package
// go to separate fields.
constexpr const char* kExecution = R"(<?xml version="1.0" encoding="UTF-8"?>
<RXVExecution lang="en" other="x">
  <Device vendorID="1A2B" deviceID="0x3c" display="Pre-boot diagnostics" enum="e" componentID="159" colour="blue">
    <Application componentType="APAC" version="4301A11" display="Diagnostics">
      <Package version="4301A12"/>
      <SPStatus result="true">
        <Message id="0">The update was staged.</Message>
      </SPStatus>
    </Application>
  </Device>
  <Device componentID="40000"><Application version="2.0"><SPStatus result="false"><Message id="-3">failed &amp; left</Message></SPStatus></Application></Device>
  <SPStatus result="false">
    <Message id="7">One or more updates failed.</Message>
  </SPStatus>
  <RebootRequired>1</RebootRequired>
</RXVExecution>
)";

// The record that kExecution must produce, so both have to be changed together. Vendor and device
// ids stay as written, unlike in the inventory, where they are normalised. The second device has
// no component_id set, because 40000 does not fit into 16 signed bits and the field keeps its
// default.
UpdateResultElements expected_execution() {
  UpdateResultElements e;
  e.lang = "en";
  UpdateResultDevice d1;
  d1.vendor_id = "1A2B";
  d1.device_id = "0x3c";
  d1.display = "Pre-boot diagnostics";
  d1.enum_value = "e";
  d1.component_id = 159;
  d1.component_type = "APAC";
  d1.version = "4301A11";
  d1.application_display = "Diagnostics";
  d1.package_version = "4301A12";
  d1.status = SpStatus{{StatusMessage{0, "The update was staged."}}, true};
  UpdateResultDevice d2;
  d2.version = "2.0";
  // The entity in the document is decoded, so the text holds a plain ampersand.
  d2.status = SpStatus{{StatusMessage{-3, "failed & left"}}, false};
  e.devices = {d1, d2};
  e.status = SpStatus{{StatusMessage{7, "One or more updates failed."}}, false};
  e.reboot_required = true;
  return e;
}

TEST_F(EngineResultsTest, ExecutionDocumentInUtf8AndUtf16) {
  const std::string utf8 = kExecution;
  std::string declared16 = utf8;
  // The declaration has to agree with the bytes, so its 5 characters "UTF-8" are replaced before
  // the text is widened.
  declared16.replace(declared16.find("UTF-8"), 5, "UTF-16");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8", utf8},
      {"utf16le", utf16(declared16)},
      {"utf16be", utf16(declared16, true)},
  };
  for (const auto& c : cases) {
    testing::DebugLogCapture log;
    const auto r = read_update_xml(write("update.xml", c.bytes));
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.elements, expected_execution()) << c.name;
    // Unknown attributes of the execution document are passed over silently.
    EXPECT_THAT(log.text(), Not(HasSubstr("default() "))) << c.name;
  }
}

// Component ids are signed 16-bit decimals: 40000 gives 0 and does not wrap to -25536, while
// -32768 just fits. A reboot is required only when the plain text is exactly 1, so "true", "01"
// and a 1 in CDATA do not count. Without an SPStatus the result is false, the opposite of the
// inventory's default.
TEST_F(EngineResultsTest, ExecutionValues) {
  struct Case {
    std::string body;
    std::int16_t component_id;
    bool reboot;
    bool result;
  } cases[] = {
      {"<Device componentID=\"159\"/>", 159, false, false},
      {"<Device componentID=\"40000\"/>", 0, false, false},
      {"<Device componentID=\"0x10\"/>", 0, false, false},
      {"<Device componentID=\"-32768\"/>", -32768, false, false},
      {"<Device componentID=\"+-5\"/>", 0, false, false},
      {"<Device/><RebootRequired>1</RebootRequired>", 0, true, false},
      {"<Device/><RebootRequired>true</RebootRequired>", 0, false, false},
      {"<Device/><RebootRequired>01</RebootRequired>", 0, false, false},
      {"<Device/><RebootRequired><![CDATA[1]]></RebootRequired>", 0, false, false},
      {"<Device/><SPStatus result=\"true\"/>", 0, false, true},
      {"<Device/><SPStatus result=\"TRUE\"/>", 0, false, false},
  };
  for (const auto& c : cases) {
    const auto r =
        read_update_xml(write("update.xml", "<RXVExecution>" + c.body + "</RXVExecution>"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.elements.devices.size(), 1u) << c.body;
    EXPECT_EQ(r.elements.devices[0].component_id, c.component_id) << c.body;
    EXPECT_EQ(r.elements.reboot_required, c.reboot) << c.body;
    EXPECT_EQ(r.elements.status.result, c.result) << c.body;
  }
}

// CDATA text is dropped here as well, but the message id and the failed result must survive, so
// that a failure stays visible without its wording.
TEST_F(EngineResultsTest, ExecutionFailureStatusWithCdataMessage) {
  const auto r = read_update_xml(
      write("update.xml",
            "<RXVExecution><SPStatus result=\"false\"><Message id=\"9\"><![CDATA[gone]]></Message>"
            "</SPStatus></RXVExecution>"));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.elements.status.result);
  EXPECT_THAT(r.elements.status.messages, ElementsAre(StatusMessage{9, ""}));
}

TEST_F(EngineResultsTest, ExecutionEmptyMissingAndTruncated) {
  {
    ::testing::internal::CaptureStdout();
    const auto r = read_update_xml(write("empty.xml", ""));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.elements, UpdateResultElements{});
    // Output must begin with the error marker, and the newline count makes sure that one fault
    // prints one line.
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  }
  EXPECT_EQ(read_update_xml(folder_ + "/absent.xml").error, ENOENT);
  {
    ::testing::internal::CaptureStdout();
    // The text breaks off inside the end tag of RebootRequired. The language and the device were
    // complete by then and must be kept.
    const auto r = read_update_xml(write(
        "cut.xml", "<RXVExecution lang=\"en\"><Device display=\"one\"/><RebootRequired>1</Reb"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.elements.lang, "en");
    ASSERT_EQ(r.elements.devices.size(), 1u);
    EXPECT_THAT(out, HasSubstr("Error: "));
  }
}

// The cases on either side of the 32-bit range show that overflow is refused: -2147483648 is the
// lowest value and passes, 2147483648 is one too high. One sign is allowed, and blanks,
// hexadecimal digits and exponents are not.
TEST(SignedAttributeTest, ParsesOnlyPlainDecimals) {
  EXPECT_EQ(parse_i32_attribute("-2147483648"), -2147483648LL);
  EXPECT_EQ(parse_i32_attribute("+7"), 7);
  for (const char* bad : {"", "+", "-", " 1", "1 ", "0x10", "2147483648", "+-1", "--1", "1e3"}) {
    EXPECT_FALSE(parse_i32_attribute(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_i16_attribute("32767"), 32767);
  // 40000 would fit into 32 bits, so the narrower parser must check the range of its own type.
  EXPECT_FALSE(parse_i16_attribute("40000").has_value());
}

}  // namespace
}  // namespace tarnwick
