/*
 * Checks the reader of package.xml and config.xml on small documents written into a temporary
 * directory. Helper functions wrap XML fragments in a fixed frame and store them as UTF-16, then a
 * reader opens the file by name and its answers are compared with the fragments. Several readers
 * load their file again on each query, so a test can rewrite it under a living reader, but nodes
 * from an earlier query do not outlive such a reload. The last fixture exchanges the process-wide
 * logger to watch the debug log.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CLogger.h"
#include "CSoftwareComponentInfo.h"
#include "TempDirFixture.h"

namespace {

// UTF-8 text (BMP only) as UTF-16LE bytes with a byte-order mark, the form in
// which package.xml and config.xml are shipped.
std::string toUtf16le(const std::string& utf8) {
  // Each character is rebuilt from its UTF-8 bytes and written low byte first: C3 A9 gives (0x03
  // << 6) | 0x29 = 0xE9, stored as E9 00. Sequences must be complete, because the bytes after a
  // lead byte are read without a check.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned int code = c;
    // The longer form is tested first, as a three-byte lead would also pass the test for 0xC0.
    if (c >= 0xE0) {
      code = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      i += 3;
    } else if (c >= 0xC0) {
      code = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      i += 1;
    }
    out += static_cast<char>(code & 0xFF);
    out += static_cast<char>(code >> 8);
  }
  return out;
}

// The declaration must name the encoding the bytes really have. Binary mode keeps each 0x0A as a
// single byte, and the temporary stream is closed before the function returns, so a reader can
// open the file at once.
void writeUtf16(const std::string& name, const std::string& body) {
  std::ofstream(name, std::ios::binary)
      << toUtf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body);
}

// The frame fixes version 4.2.0 and type APAC. Text in extra lands after that ComponentType and
// before the devices, which lets a test add a later ComponentType. Arguments are inserted as raw
// XML, so reserved characters must already be escaped.
void writePackage(const std::string& devices, const std::string& extra = "") {
  writeUtf16("package.xml",
             "<SoftwareComponent schemaVersion=\"2.4\" vendorVersion=\"4.2.0\">\n"
             "  <Name><Display lang=\"en\">Diagnostics</Display></Name>\n"
             "  <ComponentType value=\"APAC\">\n    <Display lang=\"en\">Application</Display>\n"
             "  </ComponentType>\n" +
                 extra + "  <SupportedDevices>\n" + devices +
                 "  </SupportedDevices>\n"
                 "</SoftwareComponent>\n");
}

std::string context(const std::string& name, const std::string& children) {
  return "    <CONTEXT_TYPE name=\"" + name + "\">\n" + children + "    </CONTEXT_TYPE>\n";
}

std::string priority(const std::string& value) {
  return "      <Priority value=\"" + value + "\"/>\n";
}

// An existing config.xml is replaced as a whole, which tests use to change the file between two
// calls on one reader.
void writeConfig(const std::string& contexts) {
  writeUtf16("config.xml", "<CONFIG>\n  <CONTEXT>\n" + contexts + "  </CONTEXT>\n</CONFIG>\n");
}

class SoftwareComponentInfoTest : public TempDirTest {};

}  // namespace

// The temporary directory is empty, so the default package.xml cannot be loaded. Each getter must
// then return its empty value, and the XPath query a null pointer, instead of failing on the
// absent document.
TEST_F(SoftwareComponentInfoTest, MissingPackageGivesEmptyResults) {
  CSoftwareComponentInfo reader;
  EXPECT_TRUE(reader.GetAllSupportedDevices().empty());
  EXPECT_EQ(reader.GetComponentType(), "");
  std::string id = "100";
  EXPECT_EQ(reader.getMarketingNameForNonPCIDevice(id), "");
  EXPECT_TRUE(reader.getCompIDMarkNameInfo().empty());
  EXPECT_EQ(reader.ParseXmlUsingXpath(), nullptr);
  EXPECT_TRUE(reader.getDependencyInfo().empty());
  EXPECT_EQ(reader.GetComponentVersion(), "");
}

TEST_F(SoftwareComponentInfoTest, ParserMessagesStayOffStandardError) {
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"not well-formed", "<SoftwareComponent><SupportedDevices></SoftwareComponent>"},
      {"declared encoding does not decode",
       "<?xml version=\"1.0\" "
       "encoding=\"Shift_JIS\"?><SoftwareComponent>\x81\xff\x82</SoftwareComponent>"},
  };
  // Capturing starts before the reader is built, so messages count whether the file is parsed in
  // the constructor or in the query. EXPECT is used up to the point where the capture is fetched,
  // because leaving the loop earlier would keep standard error redirected.
  for (const auto& c : cases) {
    std::ofstream("package.xml", std::ios::binary | std::ios::trunc) << c.bytes;
    ::testing::internal::CaptureStderr();
    CSoftwareComponentInfo reader;
    EXPECT_TRUE(reader.GetAllSupportedDevices().empty()) << c.label;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
  }
}

TEST_F(SoftwareComponentInfoTest, SupportedDevicesArePaddedAndBuiltPerDevice) {
  // Component 100 has two PCI entries and gives two records; 200, 300 and 400 give one each, and
  // the devices with an empty or absent ID give none, which makes five. Lower-case element names
  // are accepted here.
  writePackage(
      "    <Device componentID=\"100\">\n"
      "      <Display lang=\"en\">Before the PCI info</Display>\n"
      "      <PCIInfo vendorID=\"8a\" deviceID=\"1234\" subVendorID=\"14E4\" "
      "subDeviceID=\"12345\"/>\n"
      "      <Display lang=\"en\"></Display>\n"
      "      <display lang=\"en\">First Card</display>\n"
      "      <pciinfo vendorID=\"1\" deviceID=\"22\" subVendorID=\"333\" subDeviceID=\"4444\"/>\n"
      "      <Display lang=\"en\">Second Card</Display>\n"
      "    </Device>\n"
      "    <Device componentID=\"200\">\n"
      "      <PCIInfo deviceID=\"a\"/>\n"
      "    </Device>\n"
      "    <Device componentID=\"300\"><Display>Non-PCI</Display></Device>\n"
      "    <Device componentID=\"\"/>\n"
      "    <Device/>\n"
      "    <Device componentID=\"400\">\n"
      "      <PCIInfo vendorID=\"\" deviceID=\"\" subVendorID=\"\" subDeviceID=\"\"/>\n"
      "    </Device>\n");
  CSoftwareComponentInfo reader;
  const std::vector<SPCIInfo> devices = reader.GetAllSupportedDevices();
  ASSERT_EQ(devices.size(), 5u);

  EXPECT_EQ(devices[0].componentID, "100");
  // Values are filled with zeros on the left to four characters: "8a" becomes "008a". Letter case
  // is kept and longer values are not cut, as "12345" shows.
  EXPECT_EQ(devices[0].vendorID, "008a");
  EXPECT_EQ(devices[0].deviceID, "1234");
  EXPECT_EQ(devices[0].subVendorID, "14E4");
  EXPECT_EQ(devices[0].subDeviceID, "12345");
  // A display belongs to the PCI entry before it. The text ahead of the first entry is not used,
  // and the empty Display does not stop the search for a later one.
  EXPECT_EQ(devices[0].display, "First Card");

  EXPECT_EQ(devices[1].componentID, "100");
  EXPECT_EQ(devices[1].vendorID, "0001");
  EXPECT_EQ(devices[1].deviceID, "0022");
  EXPECT_EQ(devices[1].subVendorID, "0333");
  EXPECT_EQ(devices[1].subDeviceID, "4444");
  EXPECT_EQ(devices[1].display, "Second Card");

  // Attributes and display that this PCIInfo lacks stay empty; nothing is
  // carried over from the device before it.
  EXPECT_EQ(devices[2].componentID, "200");
  EXPECT_EQ(devices[2].deviceID, "000a");
  EXPECT_EQ(devices[2].vendorID, "");
  EXPECT_EQ(devices[2].subVendorID, "");
  EXPECT_EQ(devices[2].subDeviceID, "");
  EXPECT_EQ(devices[2].display, "");

  // A device without PCI data still gets a record, but its display stays empty although the XML
  // has one; names of such devices come from the marketing name getters.
  EXPECT_EQ(devices[3].componentID, "300");
  EXPECT_EQ(devices[3].deviceID, "");
  EXPECT_EQ(devices[3].display, "");

  // Present but empty attributes are written with width 4 and fill '0' like any other value.
  EXPECT_EQ(devices[4].componentID, "400");
  EXPECT_EQ(devices[4].vendorID, "0000");
  EXPECT_EQ(devices[4].deviceID, "0000");
  EXPECT_EQ(devices[4].subVendorID, "0000");
  EXPECT_EQ(devices[4].subDeviceID, "0000");

  const std::vector<SPCIInfo> pciOnly = reader.GetSupportedDevices();
  // Device 300 drops out because it has no PCIInfo element. Device 400 stays although its IDs are
  // empty, so the element counts and not its values.
  ASSERT_EQ(pciOnly.size(), 4u);
  EXPECT_EQ(pciOnly[2].componentID, "200");
}

TEST_F(SoftwareComponentInfoTest, ComponentTypeAndMarketingNames) {
  writePackage(
      "    <Device componentID=\"100\"><Display>A</Display></Device>\n"
      "    <Device componentID=\"ABC\"><Display>Caf\xC3\xA9 name</Display></Device>\n"
      "    <Device componentID=\"100\"><Display/><Display>B</Display></Device>\n"
      "    <Device componentID=\"400\"/>\n",
      "  <ComponentType value=\"BIOS\"/>\n  <ComponentType/>\n");
  CSoftwareComponentInfo reader;
  // Three ComponentType elements are in the file: APAC from the frame, BIOS, and one without a
  // value. The last one that has a value wins.
  EXPECT_EQ(reader.GetComponentType(), "BIOS");

  const std::map<std::string, std::string> names = reader.getCompIDMarkNameInfo();
  // Two entries remain from four devices: both devices with ID 100 share a key, where the later
  // text "B" replaces "A", and 400 has no display and is left out.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.at("100"), "B");
  EXPECT_EQ(names.at("ABC"), "Caf\xC3\xA9 name");  // handed out as UTF-8

  // The ID is compared without regard to case, so "abc" finds the device stored as "ABC".
  EXPECT_EQ(reader.getMarketingNameForNonPCIDevice("abc"), "Caf\xC3\xA9 name");
  EXPECT_EQ(reader.getMarketingNameForNonPCIDevice("400"), "");
}

TEST_F(SoftwareComponentInfoTest, ContextPriorityMap) {
  struct Case {
    const char* name;
    std::string contexts;
    std::vector<std::pair<uint32_t, std::string>> expected;
  };
  // Priorities are read as unsigned numbers from the leading digits: text without digits gives 0,
  // "2x" gives 2, and 4294967296 is held at the 32-bit maximum 4294967295. Two contexts with the
  // same number collide and the first stays, whereas within one context a later Priority replaces
  // the earlier one.
  const Case cases[] = {
      {"ascending whatever the order",
       context("IPMI", priority("2")) + context("USBNIC", priority("1")),
       {{1, "USBNIC"}, {2, "IPMI"}}},
      {"duplicate priority keeps the first",
       context("first", priority("1")) + context("second", priority("1")),
       {{1, "first"}}},
      {"non-numeric priority", context("abc", priority("abc")), {{0, "abc"}}},
      {"empty priority", context("empty", priority("")), {{0, "empty"}}},
      {"no priority", context("none", ""), {{0, "none"}}},
      {"leading blank", context("blank", priority(" 3")), {{3, "blank"}}},
      {"trailing text", context("trail", priority("2x")), {{2, "trail"}}},
      {"beyond 32 bits", context("big", priority("4294967296")), {{4294967295u, "big"}}},
      {"lower-case element", context("lower", "      <priority value=\"5\"/>\n"), {{0, "lower"}}},
      {"later priority replaces", context("twice", priority("4") + priority("6")), {{6, "twice"}}},
      {"priority without value keeps",
       context("keep", priority("4") + "      <Priority/>\n"),
       {{4, "keep"}}},
  };
  for (const Case& c : cases) {
    writeConfig(c.contexts);
    CSoftwareComponentInfo reader("config.xml");
    // Success means that a context was found; a missing or unreadable priority does not turn it
    // into a failure.
    EXPECT_TRUE(reader.GetSupportedContextTypes()) << c.name;
    std::vector<std::pair<uint32_t, std::string>> actual;
    // The map is flattened into number and name pairs so that one comparison covers order, count
    // and content.
    for (const auto& entry : reader.m_contextPriorityMap) {
      actual.emplace_back(entry.first, entry.second.m_strName);
    }
    EXPECT_EQ(actual, c.expected) << c.name;
  }
}

TEST_F(SoftwareComponentInfoTest, ContextFieldsAreMatchedExactly) {
  // Unlike the device elements, these names must match in case, so inv_module is ignored. The
  // UPDATE_MODULE without a value must leave the earlier one in place.
  writeConfig(context("USBNIC", priority("1") +
                                    "      <INV_MODULE value=\"libmorvaine.so\"/>\n"
                                    "      <INV_INTERFACE value=\"GetSelectiveInventory\"/>\n"
                                    "      <UPDATE_MODULE value=\"libkestrin.so\"/>\n"
                                    "      <UPDATE_INTERFACE value=\"UpdateDevice\"/>\n"
                                    "      <inv_module value=\"ignored.so\"/>\n"
                                    "      <UPDATE_MODULE/>\n") +
              context("", priority("2") + "      <INV_MODULE value=\"libTolvane.so\"/>\n"));
  CSoftwareComponentInfo reader("config.xml");
  ASSERT_TRUE(reader.GetSupportedContextTypes());
  ASSERT_EQ(reader.m_contextPriorityMap.size(), 2u);
  const CContextList& usb = reader.m_contextPriorityMap.at(1);
  EXPECT_EQ(usb.m_strName, "USBNIC");
  EXPECT_EQ(usb.m_strInvModule, "libmorvaine.so");
  EXPECT_EQ(usb.m_strInvInterface, "GetSelectiveInventory");
  EXPECT_EQ(usb.m_strUpdateModule, "libkestrin.so");
  EXPECT_EQ(usb.m_strUpdateInterface, "UpdateDevice");
  // A context with an empty name is stored like any other, and fields it does not set are empty
  // instead of taken from the context before it.
  const CContextList& ipmi = reader.m_contextPriorityMap.at(2);
  EXPECT_EQ(ipmi.m_strName, "");
  EXPECT_EQ(ipmi.m_strInvModule, "libTolvane.so");
  EXPECT_EQ(ipmi.m_strUpdateInterface, "");

  // A second call keeps the entries it already holds.
  writeConfig(context("replacement", priority("1")) + context("new", priority("3")));
  EXPECT_TRUE(reader.GetSupportedContextTypes());
  ASSERT_EQ(reader.m_contextPriorityMap.size(), 3u);
  EXPECT_EQ(reader.m_contextPriorityMap.at(1).m_strName, "USBNIC");
  EXPECT_EQ(reader.m_contextPriorityMap.at(3).m_strName, "new");
}

TEST_F(SoftwareComponentInfoTest, ConfigWithoutContextsGivesFalse) {
  {
    // config.xml does not exist yet in this block; the file written after it is well-formed but
    // has an empty CONTEXT. Both must give false.
    CSoftwareComponentInfo reader("config.xml");
    EXPECT_FALSE(reader.GetSupportedContextTypes());
    EXPECT_TRUE(reader.m_contextPriorityMap.empty());
  }
  writeConfig("");
  CSoftwareComponentInfo reader("config.xml");
  EXPECT_FALSE(reader.GetSupportedContextTypes());
  // No match is reported as a null pointer, not as an empty node set, so callers need a single
  // check before using nodesetval.
  EXPECT_EQ(reader.ParseXmlUsingXpath("//CONTEXT/SDK_PLUGIN"), nullptr);
  // libxml2 accepts null here, so callers may release the result of a query without testing it
  // first.
  xmlXPathFreeObject(reader.ParseXmlUsingXpath("//CONTEXT/SDK_PLUGIN"));

  // The elements are left open, so the parser rejects the file and the reader has no document to
  // search.
  std::ofstream("broken.xml") << "<CONFIG><CONTEXT>";
  CSoftwareComponentInfo broken("broken.xml");
  EXPECT_FALSE(broken.GetSupportedContextTypes());
}

TEST_F(SoftwareComponentInfoTest, XPathQueryAndAttributeAccess) {
  writeUtf16("config.xml",
             "<CONFIG><CONTEXT><SDK_PLUGIN value=\"true\"/><ROLLBACK_REQUIRED_INBAND/>"
             "</CONTEXT></CONFIG>");
  CSoftwareComponentInfo reader("config.xml");
  // The result object belongs to the caller and is released with xmlXPathFreeObject. The attribute
  // value read from it is a pointer to const that the test does not free.
  xmlXPathObjectPtr plugin = reader.ParseXmlUsingXpath("//CONTEXT/SDK_PLUGIN");
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(plugin->nodesetval->nodeNr, 1);
  const xmlChar* value = reader.GetAttributeValue(plugin->nodesetval->nodeTab[0], "value");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(value), "true");
  // Attribute names are matched with their case, so "Value" does not find "value".
  EXPECT_EQ(reader.GetAttributeValue(plugin->nodesetval->nodeTab[0], "Value"), nullptr);
  xmlXPathFreeObject(plugin);

  xmlXPathObjectPtr rollback = reader.ParseXmlUsingXpath("//CONTEXT/ROLLBACK_REQUIRED_INBAND");
  ASSERT_NE(rollback, nullptr);
  EXPECT_EQ(reader.GetAttributeValue(rollback->nodesetval->nodeTab[0], "value"), nullptr);
  xmlXPathFreeObject(rollback);

  // This expression is valid but yields a number, and a result without nodes counts as none. The
  // next one does not compile and ends the same way.
  EXPECT_EQ(reader.ParseXmlUsingXpath("count(//CONTEXT)"), nullptr);
  EXPECT_EQ(reader.ParseXmlUsingXpath("//["), nullptr);
}

TEST_F(SoftwareComponentInfoTest, ReaderOnTextFindsNoDocumentWhenReReading) {
  const std::string text = "<RXVInventory><Device componentID=\"1\">lead</Device></RXVInventory>";
  // The constructor also takes the XML itself in place of a file name. GetValue works on the
  // document parsed from it, while ParseXmlUsingXpath loads its source again and finds no file
  // under that text.
  CSoftwareComponentInfo reader(text);
  EXPECT_EQ(reader.GetValue("//Device", "componentID"), "1");
  EXPECT_EQ(reader.ParseXmlUsingXpath("//Device"), nullptr);
  EXPECT_EQ(reader.GetValue("//Device", "componentID"), "");  // the re-read released the document
}

TEST_F(SoftwareComponentInfoTest, DestroyingOneReaderLeavesOthersUsable) {
  writePackage(
      "    <Device componentID=\"100\"><PCIInfo vendorID=\"8a\" deviceID=\"1\" subVendorID=\"2\" "
      "subDeviceID=\"3\"/><Display>Card</Display></Device>\n");
  writeConfig(context("IPMI", priority("2")));
  CSoftwareComponentInfo contexts("config.xml");
  // The nodes found belong to this reader's document. Another ParseXmlUsingXpath on the same
  // reader would release that document, so none may come before the nodes have been used.
  xmlXPathObjectPtr held = contexts.ParseXmlUsingXpath("//CONTEXT/CONTEXT_TYPE");
  ASSERT_NE(held, nullptr);
  {
    // The inner reader is destroyed while the outer one still holds nodes. If its destructor
    // cleared anything shared between readers, the attribute access after the block would break.
    CSoftwareComponentInfo package;
    EXPECT_EQ(package.GetAllSupportedDevices().size(), 1u);
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(
                   contexts.GetAttributeValue(held->nodesetval->nodeTab[0], "name")),
               "IPMI");
  xmlXPathFreeObject(held);
  // A reader built after others are gone must also work, so parsing can start again in the same
  // process.
  CSoftwareComponentInfo again;
  EXPECT_EQ(again.GetAllSupportedDevices().at(0).vendorID, "008a");
}

TEST_F(SoftwareComponentInfoTest, PackageValueReaders) {
  writePackage(
      "    <Device componentID=\"300\"><Display/><PCIInfo vendorID=\"8a\" deviceID=\"1\" "
      "subVendorID=\"2\" "
      "subDeviceID=\"3\"/><Display>Card A</Display></Device>\n"
      "    <Device componentID=\"25\"><Display>Second</Display></Device>\n"
      "    <Device componentID=\"abc\"/>\n");
  CSoftwareComponentInfo reader;
  EXPECT_EQ(reader.GetComponentVersion(), "4.2.0");
  // The ID comes from the first device in the file, not from the smallest number, which
  // GetMinComponentID finds.
  EXPECT_EQ(reader.GetComponentID(), "300");
  EXPECT_EQ(reader.GetComponentTypeDisplayString(), "Application");
  EXPECT_EQ(reader.GetPackageID(), "");
  EXPECT_EQ(reader.GetComponentDisplayString(), "");  // the first Device's Display has no text
  EXPECT_EQ(reader.GetMinComponentID(), "0");         // abc reads as 0
  EXPECT_FALSE(reader.getPresenceOfRollbackInfo());

  // The four IDs are listed here as device, subdevice, vendor and subvendor. The package side is
  // padded to "008a" but the argument is taken as it is: "8a" finds nothing, while "008A" matches,
  // as case is ignored.
  SPCIInfo wanted{"", "0001", "0003", "8a", "0002", ""};
  EXPECT_EQ(reader.getMarketingNameForPCIDevice(wanted), "");
  wanted.vendorID = "008A";
  EXPECT_EQ(reader.getMarketingNameForPCIDevice(wanted), "Card A");
}

TEST_F(SoftwareComponentInfoTest, MinimumComponentIdAndRollbackInfo) {
  // " 25" is read as a number and returned without its blank. The device without an ID is passed
  // over; counted as 0, it would have become the minimum.
  writePackage(
      "    <Device componentID=\"300\"><RollbackInformation/></Device>\n"
      "    <Device componentID=\" 25\"><Display>Second</Display></Device>\n"
      "    <Device/>\n");
  CSoftwareComponentInfo reader;
  EXPECT_EQ(reader.GetMinComponentID(), "25");
  EXPECT_TRUE(reader.getPresenceOfRollbackInfo());

  // The same reader sees the new file, because the minimum is taken from a fresh load. With no
  // devices the answer is an empty string, not "0".
  writePackage("");
  EXPECT_EQ(reader.GetMinComponentID(), "");
}

TEST_F(SoftwareComponentInfoTest, DependencyRecords) {
  // Each DepPCIInfo gives its own record, so the two Dependency elements could give four. The
  // second repeats the first's values and adds nothing, which leaves two hard records plus the
  // soft one.
  writePackage(
      "    <Device componentID=\"100\">\n"
      "      <PCIInfo vendorID=\"8a\" deviceID=\"1\" subVendorID=\"2\" subDeviceID=\"3\"/>\n"
      "      <Dependency componentID=\"500\" componentType=\"FRMW\" version=\"2.0\" "
      "context=\"MIRELO\">\n"
      "        <Display>Controller firmware</Display>\n"
      "        <DepPCIInfo vendorID=\"a\" deviceID=\"b\" subVendorID=\"c\" subDeviceID=\"d\"/>\n"
      "        <DepPCIInfo vendorID=\"e\" deviceID=\"f\"/>\n"
      "        <DepOperatingSystem osVendor=\"Vendor\" majorVersion=\"8\" buildNumber=\"17\"/>\n"
      "        <DepOperatingSystem osArch=\"x64\"/>\n"
      "      </Dependency>\n"
      "      <Dependency componentID=\"500\" componentType=\"FRMW\" version=\"2.0\" "
      "context=\"MIRELO\">\n"
      "        <Display>Controller firmware</Display>\n"
      "        <DepPCIInfo vendorID=\"a\" deviceID=\"b\" subVendorID=\"c\" subDeviceID=\"d\"/>\n"
      "        <DepPCIInfo vendorID=\"e\" deviceID=\"f\"/>\n"
      "      </Dependency>\n"
      "    </Device>\n"
      "    <Device componentID=\"200\">\n"
      "      <SoftDependency componentID=\"600\" path=\"x\\y.exe\">\n"
      "        <Detail>needed</Detail>\n"
      "        <Brand><Model systemID=\"0A1B\"/><Model/></Brand>\n"
      "        <DepBrand><DepModel systemID=\"0C2D\"/></DepBrand>\n"
      "      </SoftDependency>\n"
      "    </Device>\n");
  CSoftwareComponentInfo reader;
  std::vector<CDeviceInfo*> records = reader.getDependencyInfo();
  ASSERT_EQ(records.size(), 3u);

  for (int i = 0; i < 2; ++i) {
    const CDeviceInfo* hard = records[i];
    EXPECT_EQ(hard->getDependencyType(), CDeviceInfo::HARD_DEPENDENCY);
    EXPECT_EQ(hard->getDeviceType(), CDeviceInfo::PCI_DEVICE);
    EXPECT_EQ(hard->getParentComponentID(), "100");
    EXPECT_EQ(hard->getParentDeviceType(), CDeviceInfo::PCI_DEVICE);
    ASSERT_EQ(hard->getParentPCIInfo().size(), 1u);
    // The parent's IDs are copied as written, while GetAllSupportedDevices would give "008a";
    // compare the two only after padding.
    EXPECT_EQ(hard->getParentPCIInfo()[0].vendorID, "8a");  // not padded here
    EXPECT_EQ(hard->getComponentID(), "500");
    EXPECT_EQ(hard->getVersion(), "2.0");
    EXPECT_EQ(hard->getDependencyContext(), "MIRELO");
    EXPECT_EQ(hard->getDisplay(), "Controller firmware");
  }
  EXPECT_EQ(records[0]->getPCIInfo().vendorID, "a");
  EXPECT_EQ(records[0]->getPCIInfo().subDeviceID, "d");
  EXPECT_EQ(records[1]->getPCIInfo().vendorID, "e");
  // Attributes the second element lacks are empty, not the first one's.
  EXPECT_EQ(records[1]->getPCIInfo().subVendorID, "");
  EXPECT_EQ(records[1]->getPCIInfo().subDeviceID, "");

  // The operating systems are gathered per Dependency: the first record carries both of its
  // elements. As with the PCI data, attributes that an element lacks stay empty.
  const std::vector<SOSInfo> systems = records[0]->getDependencyOS();
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0].osVendor, "Vendor");
  EXPECT_EQ(systems[0].majorVersion, "8");
  EXPECT_EQ(systems[0].buildNumber, "17");
  EXPECT_EQ(systems[1].osArch, "x64");
  EXPECT_EQ(systems[1].osVendor, "");
  EXPECT_EQ(systems[1].buildNumber, "");

  const CDeviceInfo* soft = records[2];
  EXPECT_EQ(soft->getDependencyType(), CDeviceInfo::SOFT_DEPENDENCY);
  EXPECT_EQ(soft->getDeviceType(), CDeviceInfo::NON_PCI_DEVICE);
  EXPECT_EQ(soft->getParentDeviceType(), CDeviceInfo::NON_PCI_DEVICE);
  // The element has no context attribute, and "OS" is filled in for it.
  EXPECT_EQ(soft->getDependencyContext(), "OS");
  EXPECT_EQ(soft->getDetail(), "needed");
  // System IDs from Brand and DepBrand go into one list with "0x" put in front; the Model without
  // a systemID adds no entry.
  EXPECT_EQ(soft->getDepenendencyPlatforms(), (std::vector<std::string>{"0x0A1B", "0x0C2D"}));
  // The path is made into a download address: backslashes become slashes and the base URL is put
  // in front.
  EXPECT_EQ(records[2]->getFilePath(), std::string(KQT_DOWNLOAD_BASE_URL) + "x/y.exe");

  // The records are handed over to the caller, who must delete each of them.
  for (CDeviceInfo* record : records) {
    delete record;
  }
}

TEST_F(SoftwareComponentInfoTest, InventoryExtractByComponentId) {
  const std::string inventory =
      "<?xml version=\"1.0\"?><RXVInventory lang=\"en\">"
      "<Device componentID=\"1\" display=\"one\"><Application version=\"1\"/></Device>"
      "<Device componentID=\"a&quot;b\" display=\"quoted\"/>"
      "<Device componentID=\"a&quot;b&apos;c\" display=\"both\"/>"
      "<Device componentID=\"1\" display=\"again\"/>"
      "</RXVInventory>";
  CSoftwareComponentInfo reader(inventory);

  struct Case {
    const char* id;
    bool result;
    std::vector<std::string> found;
  };
  // An ID may contain both kinds of quotes, which a single XPath string literal cannot hold. The
  // last ID looks like a piece of XPath and must be compared as plain text, so it matches no
  // device. Finding nothing still returns true.
  const Case cases[] = {
      {"1", true, {"display=\"one\"", "display=\"again\""}},
      {"9", true, {}},
      {"a\"b", true, {"display=\"quoted\""}},
      {"a\"b'c", true, {"display=\"both\""}},
      {"1\"] | //Device[@componentID=\"a", true, {}},
  };
  for (const Case& c : cases) {
    // Both streams are new for each ID, since reading uses up the input and output from an earlier
    // ID would stay in the text.
    std::stringstream in(inventory);
    std::stringstream out;
    EXPECT_EQ(reader.GetInvFromKVL(c.id, out, in), c.result) << c.id;
    const std::string text = out.str();
    if (c.found.empty()) {
      EXPECT_EQ(text, "") << c.id;
    }
    for (const std::string& piece : c.found) {
      EXPECT_NE(text.find(piece), std::string::npos) << c.id << ": " << text;
    }
    // The device named "both" may appear for its own ID and for no other, which would show an ID
    // that had widened the search.
    EXPECT_EQ(text.find("display=\"both\"") != std::string::npos, std::string(c.id) == "a\"b'c")
        << c.id;
  }

  std::stringstream notXml("this is not XML");
  std::stringstream out;
  // Input that does not parse is the case that returns false, and nothing may have been written to
  // the output by then.
  EXPECT_FALSE(reader.GetInvFromKVL("1", out, notXml));
  EXPECT_EQ(out.str(), "");
}

namespace {

// Puts a fresh logger in place of the process-wide one for one test.
class SoftwareComponentInfoLogTest : public TempDirTest {
 protected:
  // A new logger carries no state from earlier tests. The old pointer is saved first, as the
  // static member is overwritten.
  void SetUp() override {
    TempDirTest::SetUp();
    m_saved = CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = &m_logger;
  }
  // The pointer must be put back before the fixture goes away, because m_logger is destroyed with
  // it and later tests log through the same static member.
  void TearDown() override {
    CLogger::m_ptrInstance = m_saved;
    TempDirTest::TearDown();
  }

  CLogger m_logger;
  CLogger* m_saved = nullptr;
};

}  // namespace

TEST_F(SoftwareComponentInfoLogTest, DebugMarkerOpensTheBaseUtilitiesLog) {
  { CSoftwareComponentInfo reader; }
  EXPECT_FALSE(std::filesystem::exists("baseutils.log"));

  // The marker is an empty file whose presence is enough. It appears after the logger has already
  // been used once, so the logger must look for it again.
  std::ofstream("rukdebuglog").close();
  writePackage("    <Device componentID=\"1\"/>\n");
  {
    CSoftwareComponentInfo reader;
    CDeviceInfo record;
    // The first argument is logged as the device ID and the last as the subvendor ID, in
    // lower-case hex without padding: 0x1A2B becomes "1a2b" and 0 becomes "0".
    record.setPCIInfo(0x1A2Bu, 0xFFu, 0x10u, 0u);
  }
  const std::string log = readFile("baseutils.log");
  // Reader and record are gone by now, so their lines are complete. Both classes write to the one
  // log, each line naming its own source file.
  EXPECT_NE(log.find(" SoftwareComponentInfo.cpp:"), std::string::npos);
  EXPECT_NE(
      log.find(": CSoftwareComponentInfo::CSoftwareComponentInfo() Entering Constructor Method\n"),
      std::string::npos);
  EXPECT_NE(log.find(": CSoftwareComponentInfo::Init() Exiting\n"), std::string::npos);
  EXPECT_NE(log.find("DeviceInfo.cpp:"), std::string::npos);
  EXPECT_NE(log.find(": CDeviceInfo::setPCIInfo() Device id  1a2b\n"), std::string::npos);
  EXPECT_NE(log.find(": CDeviceInfo::setPCIInfo() SubVendor id  0\n"), std::string::npos);
}
