/*
 * Pins, character for character, the XML documents that CInventoryXMLWriter and CUpdateXMLWriter
 * build from device records, and checks where those documents end up. Builder functions supply
 * records whose values reappear in the expected-text constants, so the two must change together.
 * The base fixture collects documents written to standard output under an empty file name, while
 * tests that name a file read it back afterwards. A derived fixture swaps the process-wide logger
 * to check the log lines. Each test owns its records and passes raw pointers, so the records must
 * outlive the GetXML call.
 */
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include "CInventoryXMLWriter.h"
#include "CLogger.h"
#include "CSoftwareComponentInfo.h"
#include "CUpdateXMLWriter.h"
#include "DocumentReserve.h"
#include "TempDirFixture.h"
#include "XmlDocument.h"

namespace {

// No line break follows the declaration: the expected documents join the root element straight
// onto it.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Builds a record with every value the expected texts quote; tests then change single fields to
// show their effect. Status 0 stands for success in the expectations below, and the non-zero
// values used (-1, 1 and 2) count as not successful.
std::unique_ptr<CDeviceInfo> nonPCI(int status) {
  auto device = std::make_unique<CDeviceInfo>();
  device->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  device->setStatus(status);
  device->setComponentID("25806");
  device->setDisplay("Diagnostics");
  device->setComponentType("APAC");
  device->setVersion("4.2.0");
  device->setDeviceName("Pre-boot diagnostics");
  device->setMessageID(0);
  device->setErrorMsg("staged");
  return device;
}

// Starts from the non-PCI record, so the component ID stays set. The expected PCI texts lack a
// componentID attribute, which shows that the device type, not the presence of a value, selects
// the identifying attributes.
std::unique_ptr<CDeviceInfo> pci(int status) {
  auto device = nonPCI(status);
  device->setDeviceType(CDeviceInfo::PCI_DEVICE);
  // The order is positional and differs from the order in the document: "1639" comes out as
  // deviceID, "0002" as subDeviceID, "14e4" as vendorID and "1028" as subVendorID. Swapping two
  // entries here breaks each expected PCI text.
  device->setPCIInfo(SPCIInfo{"", "1639", "0002", "14e4", "1028", ""});
  return device;
}

class DeviceXMLWriterTest : public TempDirTest {
 protected:
  // Writes the document to standard output and returns it.
  template <typename Writer>
  std::string write(const std::vector<CDeviceInfo*>& devices, bool* result = nullptr) {
    // The capture starts before the writer exists, so output from its constructor would show up in
    // the compared text too.
    testing::internal::CaptureStdout();
    bool ok = false;
    {
      // The inner scope destroys the writer before the capture is read, so anything it emits on
      // destruction is part of the returned text.
      Writer writer;
      ok = writer.GetXML(devices, "");
    }
    if (result != nullptr) {
      *result = ok;
    }
    return testing::internal::GetCapturedStdout();
  }

  static bool wellFormed(const std::string& text) {
    // Without a recovery option libxml2 returns null for a malformed document, which is what the
    // check relies on. XML_PARSE_NONET keeps the parser off the network. The XmlDocument holds the
    // parsed tree until the function returns.
    const XmlDocument doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                        nullptr, XML_PARSE_NONET));
    return doc != nullptr;
  }
};

// Blanks count, because the comparison is on exact text: two follow "<Device" and one stands
// before the closing bracket.
const std::string kInvNonPCI =
    "<Device  componentID=\"25806\" display=\"Diagnostics\" >"
    "<Application componentType=\"APAC\" version=\"4.2.0\" display=\"Pre-boot "
    "diagnostics\"/></Device>";
// The spacing differs from the non-PCI form: two blanks also stand before display in the Device
// tag and between the attributes of Application.
const std::string kInvPCI =
    "<Device  vendorID=\"14e4\" deviceID=\"1639\" subVendorID=\"1028\" subDeviceID=\"0002\"  "
    "display=\"Diagnostics\" >"
    "<Application componentType=\"APAC\"  version=\"4.2.0\"  display=\"Pre-boot "
    "diagnostics\"/></Device>";
// Unlike the inventory's self-closing Application, this tag stays open, because SPStatus is nested
// in it; kMessageEnd closes it.
const std::string kExecApp =
    "<Application componentType=\"APAC\" version=\"4.2.0\" display=\"Pre-boot diagnostics\" >";
const std::string kExecNonPCIStart = "<Device  componentID=\"25806\" display=\"Diagnostics\" >";
// Only one blank precedes display here, where the inventory form has two, so the two constants
// can't be shared.
const std::string kExecPCIStart =
    "<Device  vendorID=\"14e4\" deviceID=\"1639\" subVendorID=\"1028\" subDeviceID=\"0002\" "
    "display=\"Diagnostics\" >";
// Completes a Device after the test has added the SPStatus start tag with its result. The id 0 and
// the text "staged" are the builder's defaults, so it fits only records that keep both.
const std::string kMessageEnd =
    "<Message id=\"0\" >staged</Message></SPStatus></Application></Device>";

}  // namespace

// Covers which records appear in the inventory. A successful typed record gives a Device element,
// a failed one only an SPStatus block, and an untyped one nothing unless its status reports a
// failure.
TEST_F(DeviceXMLWriterTest, InventoryDocuments) {
  auto ok = nonPCI(0);
  auto okPCI = pci(0);
  auto failed = pci(2);
  // A negative id shows that the number is written with its sign. Although this is a PCI record,
  // the expected text has no Device element around the failure.
  failed->setMessageID(-5);
  failed->setErrorMsg("failed");
  auto untyped = nonPCI(0);
  untyped->setDeviceType(CDeviceInfo::DEVICE_TYPE_NOT_SET);
  auto untypedIncomplete = nonPCI(-1);
  untypedIncomplete->setDeviceType(CDeviceInfo::DEVICE_TYPE_NOT_SET);
  // An empty message still yields a Message element, with nothing between its tags.
  untypedIncomplete->setErrorMsg("");

  // The vectors only borrow the records, so the owning pointers declared above must stay alive
  // until the loop ends.
  struct Case {
    const char* name;
    std::vector<CDeviceInfo*> devices;
    std::string body;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"non-PCI", {ok.get()}, kInvNonPCI},
      {"PCI", {okPCI.get()}, kInvPCI},
      {"failed",
       {failed.get()},
       "<SPStatus result = \"false\" ><Message id=\"-5\" >failed</Message></SPStatus>"},
      {"untyped complete", {untyped.get()}, ""},
      {"untyped incomplete",
       {untypedIncomplete.get()},
       "<SPStatus result = \"false\" ><Message id=\"0\" ></Message></SPStatus>"},
      {"in vector order", {okPCI.get(), ok.get()}, kInvPCI + kInvNonPCI},
  };
  for (const Case& c : cases) {
    bool result = false;
    const std::string text = write<CInventoryXMLWriter>(c.devices, &result);
    // The result is true even for the failed records: it tells whether the document was delivered,
    // not how the devices fared.
    EXPECT_TRUE(result) << c.name;
    EXPECT_EQ(text, kDecl + "<RXVInventory lang=\"en\">" + c.body + "</RXVInventory>") << c.name;
    EXPECT_TRUE(wellFormed(text)) << c.name;
  }
}

// Covers the two ways a failure is shown. A failed PCI record keeps its Device and Application
// with result "false", while a failed non-PCI record shrinks to a bare SPStatus block. An empty
// list is itself reported as a failure, "Device not found", where the inventory just has an empty
// root.
TEST_F(DeviceXMLWriterTest, ExecutionDocuments) {
  auto ok = nonPCI(0);
  auto okPCI = pci(0);
  okPCI->setUpdateStatus(2);  // the status alone decides the result
  auto failedPCI = pci(2);
  auto failedNonPCI = nonPCI(2);
  // The id and text differ from the builder's defaults, so the expected block can only match if
  // both are taken from the record.
  failedNonPCI->setMessageID(7);
  failedNonPCI->setErrorMsg("no session");
  auto untyped = nonPCI(0);
  untyped->setDeviceType(CDeviceInfo::DEVICE_TYPE_NOT_SET);

  const std::string failure =
      "<SPStatus result = \"false\" ><Message id=\"7\" >no session</Message></SPStatus>";
  struct Case {
    const char* name;
    std::vector<CDeviceInfo*> devices;
    std::string body;
  };
  const Case cases[] = {
      {"empty",
       {},
       "<SPStatus result = \"false\" ><Message id=\"1\" >Device not found</Message></SPStatus>"},
      {"non-PCI",
       {ok.get()},
       kExecNonPCIStart + kExecApp + "<SPStatus result = \"true\" >" + kMessageEnd},
      {"PCI",
       {okPCI.get()},
       kExecPCIStart + kExecApp + "<SPStatus result = \"true\" >" + kMessageEnd},
      {"failed PCI",
       {failedPCI.get()},
       kExecPCIStart + kExecApp + "<SPStatus result = \"false\" >" + kMessageEnd},
      {"failed non-PCI", {failedNonPCI.get()}, failure},
      {"untyped complete", {untyped.get()}, ""},
  };
  // As with the inventory, GetXML returns true for each case, including the empty list whose
  // document says "false".
  for (const Case& c : cases) {
    bool result = false;
    const std::string text = write<CUpdateXMLWriter>(c.devices, &result);
    EXPECT_TRUE(result) << c.name;
    EXPECT_EQ(text, kDecl + "<RXVExecution lang=\"en\">" + c.body + "</RXVExecution>") << c.name;
    EXPECT_TRUE(wellFormed(text)) << c.name;
  }
}

TEST_F(DeviceXMLWriterTest, RebootRequiredIsWrittenOnceAndOnlyForSuccessfulRecords) {
  auto first = nonPCI(0);
  first->setRebootRequired(true);
  auto second = pci(0);
  second->setRebootRequired(true);
  auto failed = pci(2);
  failed->setRebootRequired(true);
  // Status 1 next to the other record's 2 shows that the element isn't withheld for one particular
  // failure code only.
  auto failedNonPCI = nonPCI(1);
  failedNonPCI->setRebootRequired(true);

  const std::string both = write<CUpdateXMLWriter>({first.get(), second.get()});
  // Including the root's end tag makes the suffix comparison pin the place as well: the element
  // must be the last child of the root.
  const std::string reboot = "<RebootRequired>1</RebootRequired></RXVExecution>";
  // Guards the unsigned subtraction in the next check. With a shorter document it would wrap to a
  // huge offset and substr would throw instead of reporting a failed expectation.
  ASSERT_GE(both.size(), reboot.size());
  EXPECT_EQ(both.substr(both.size() - reboot.size()), reboot);
  // The first and last matches coincide only if the start tag occurs once; the end tag has a slash
  // and doesn't match. Two missing matches would also be equal, but the suffix check has already
  // ruled that out.
  EXPECT_EQ(both.find("<RebootRequired>"), both.rfind("<RebootRequired>"));

  const std::string none = write<CUpdateXMLWriter>({failed.get(), failedNonPCI.get()});
  // The name is searched without brackets, so a start, end or self-closing tag would be found
  // alike.
  EXPECT_EQ(none.find("RebootRequired"), std::string::npos);

  // The inventory document never carries the element.
  const std::string inventory = write<CInventoryXMLWriter>({first.get()});
  EXPECT_EQ(inventory.find("RebootRequired"), std::string::npos);
}

// Checks both places where text needs escaping, attribute values and element content. The searches
// look for fragments, and the parse then confirms that the document as a whole holds together.
TEST_F(DeviceXMLWriterTest, ReservedCharactersAreEscapedAndEnumIsWritten) {
  auto device = nonPCI(0);
  device->setDeviceName("A & B <x> \"q\"");
  device->setErrorMsg("1 < 2 & 3 > 2");
  // The enum attribute is expected here only because an ID is set; kInvNonPCI, built from a record
  // without one, has no such attribute.
  device->setEnumId("e\"1");

  const std::string inventory = write<CInventoryXMLWriter>({device.get()});
  EXPECT_NE(inventory.find(
                "<Device  componentID=\"25806\" display=\"Diagnostics\" enum = \"e&quot;1\" >"),
            std::string::npos);
  // The device name ends up as Application's display, while the record's own display goes to
  // Device.
  EXPECT_NE(inventory.find("display=\"A &amp; B &lt;x&gt; &quot;q&quot;\"/>"), std::string::npos);
  EXPECT_TRUE(wellFormed(inventory));

  const std::string execution = write<CUpdateXMLWriter>({device.get()});
  EXPECT_NE(execution.find("<Message id=\"0\" >1 &lt; 2 &amp; 3 &gt; 2</Message>"),
            std::string::npos);
  EXPECT_TRUE(wellFormed(execution));
}

// A reader of the document normalises the white space of attribute values: a tab, line feed or
// carriage return written as it stands would read back as a blank, so the document would carry
// another version than the record's. Every attribute value reads back as the record holds it.
TEST_F(DeviceXMLWriterTest, AttributeValuesReadBackExactlyWhateverTheirWhiteSpace) {
  // Written raw, "1.0\n2" would read back as "1.0 2", and "x\r\ny" as "x y", since a parser first
  // folds the line ending into one line feed and then turns that into a blank. The last text mixes
  // white space with characters that need escaping.
  const std::string texts[] = {"1.0\n2", "A\tB", "x\r\ny", " lead and trail ", "\t&\"<>\n"};
  // The list holds pointers to the two builder functions, so every text is tried on both kinds of
  // device.
  for (const auto& make : {nonPCI, pci}) {
    for (const std::string& text : texts) {
      auto device = make(0);
      device->setVersion(text);
      device->setComponentType(text);
      device->setDeviceName(text);
      device->setDisplay(text);
      const std::string inventory = write<CInventoryXMLWriter>({device.get()});
      // The nodes used below belong to this tree, so it must stay alive for the whole loop body.
      const XmlDocument doc(xmlReadMemory(inventory.data(), static_cast<int>(inventory.size()),
                                          nullptr, nullptr, XML_PARSE_NONET));
      ASSERT_NE(doc, nullptr) << inventory;
      // Taking the first child directly works because the writer puts no white space between
      // elements; an indent or line break there would make a text node the first child.
      const xmlNode* deviceNode = xmlDocGetRootElement(doc.get())->children;
      ASSERT_NE(deviceNode, nullptr) << inventory;
      const xmlNode* application = deviceNode->children;
      ASSERT_NE(application, nullptr) << inventory;
      // Class template deduction turns each string literal into a const char pointer, so all four
      // pairs have one type and can share the list. Both display attributes are checked, as they
      // sit on different elements.
      for (const auto& [node, name] :
           {std::pair{application, "version"}, std::pair{application, "componentType"},
            std::pair{application, "display"}, std::pair{deviceNode, "display"}}) {
        xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
        ASSERT_NE(value, nullptr) << name;
        // An expectation rather than an assertion, so that a mismatch still reaches xmlFree:
        // xmlGetProp returns a copy the caller must release.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), text) << name;
        xmlFree(value);
      }
    }
  }
}

TEST_F(DeviceXMLWriterTest, NamedFileReceivesTheDocumentAndNothingGoesToStdout) {
  auto device = nonPCI(0);
  const std::vector<CDeviceInfo*> devices{device.get()};
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // writer opens the file. Any tail left from it would break the exact comparison below.
    std::ofstream("inv.xml")
        << "previous content that is longer than the new document ... ... ... ... ... ... "
           "... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ... ...";
  }
  // A reservation's blocks beyond the file's end are written over and cut as well.
  std::string reserveError;
  ASSERT_TRUE(kq_reserve_document("update.xml", kDocumentReserveBytes, reserveError));
  testing::internal::CaptureStdout();
  {
    // Both writers are alive at once, each with its own file, which shows that neither disturbs
    // the other's output.
    CInventoryXMLWriter inventory;
    EXPECT_TRUE(inventory.GetXML(devices, "inv.xml"));
    CUpdateXMLWriter update;
    EXPECT_TRUE(update.GetXML(devices, "update.xml"));
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(readFile("inv.xml"),
            kDecl + "<RXVInventory lang=\"en\">" + kInvNonPCI + "</RXVInventory>");
  EXPECT_EQ(readFile("update.xml"), kDecl + "<RXVExecution lang=\"en\">" + kExecNonPCIStart +
                                        kExecApp + "<SPStatus result = \"true\" >" + kMessageEnd +
                                        "</RXVExecution>");
}

TEST_F(DeviceXMLWriterTest, TheDocumentIsClosedOnceWrittenAndNotKeptOpen) {
  auto device = nonPCI(0);
  // No inner scope here: the destructors run only at the end of the test, so they can't be what
  // closed the files.
  CInventoryXMLWriter inventory;
  ASSERT_TRUE(inventory.GetXML({device.get()}, "inv.xml"));
  CUpdateXMLWriter update;
  ASSERT_TRUE(update.GetXML({device.get()}, "update.xml"));
  // The writers still live, as the engine's do while it runs program modules.
  EXPECT_EQ(descriptorFlagsOf("inv.xml"), -1);
  EXPECT_EQ(descriptorFlagsOf("update.xml"), -1);
  // The end tag is already on disk while the writer lives, so a reader needn't wait for its
  // destruction.
  EXPECT_NE(readFile("update.xml").find("</RXVExecution>"), std::string::npos);
}

TEST_F(DeviceXMLWriterTest, UnopenableFileFallsBackToStdoutButReportsFailure) {
  auto device = nonPCI(0);
  const std::vector<CDeviceInfo*> devices{device.get()};

  testing::internal::CaptureStdout();
  // Starts as true, so the later check can pass only through the value GetXML returns.
  bool inventoryResult = true;
  {
    CInventoryXMLWriter writer;
    // The folder doesn't exist, so the file can be neither opened nor created.
    inventoryResult = writer.GetXML(devices, "missing-dir/inv.xml");
  }
  const std::string inventoryText = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(inventoryResult);
  EXPECT_EQ(inventoryText, kDecl + "<RXVInventory lang=\"en\">" + kInvNonPCI + "</RXVInventory>");

  testing::internal::CaptureStdout();
  bool updateResult = true;
  {
    CUpdateXMLWriter writer;
    updateResult = writer.GetXML(devices, "missing-dir/update.xml");
  }
  const std::string updateText = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(updateResult);
  // A reverse search limited to position 0 is a prefix test: it yields 0 if the text starts with
  // this string and npos otherwise.
  EXPECT_EQ(updateText.rfind(kDecl + "<RXVExecution lang=\"en\">", 0), 0u);
  // The failed open must not have created the missing folder either.
  EXPECT_FALSE(std::filesystem::exists("missing-dir"));
}

TEST_F(DeviceXMLWriterTest, WritersAreUsableThroughTheInterface) {
  auto device = pci(0);
  std::unique_ptr<IDeviceXMLWriter> writer = std::make_unique<CUpdateXMLWriter>();
  EXPECT_TRUE(writer->GetXML({device.get()}, "out.xml"));
  // Destroys the writer through the interface pointer before the file is read.
  writer.reset();
  EXPECT_EQ(readFile("out.xml"), kDecl + "<RXVExecution lang=\"en\">" + kExecPCIStart + kExecApp +
                                     "<SPStatus result = \"true\" >" + kMessageEnd +
                                     "</RXVExecution>");
}

// The engine reads a program module's execution document back through the
// package reader and takes the first child of SPStatus as its Message.
TEST_F(DeviceXMLWriterTest, ExecutionDocumentReadsBackThroughThePackageReader) {
  auto device = pci(0);
  device->setMessageID(42);
  // The ampersand is escaped on writing and decoded on reading, so the comparison at the end
  // covers the whole round trip.
  device->setErrorMsg("Image staged & verified");
  {
    CUpdateXMLWriter writer;
    ASSERT_TRUE(writer.GetXML({device.get()}, "update.xml"));
  }
  CSoftwareComponentInfo reader("update.xml");
  xmlXPathObjectPtr devices = reader.ParseXmlUsingXpath("//RXVExecution/Device");
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->nodesetval->nodeNr, 1);
  // The node is part of the reader's document, not of the XPath result, so the reader must outlive
  // its use.
  xmlNodePtr deviceNode = devices->nodesetval->nodeTab[0];
  EXPECT_STREQ(reinterpret_cast<const char*>(reader.GetAttributeValue(deviceNode, "vendorID")),
               "14e4");
  xmlNodePtr application = deviceNode->children;
  ASSERT_NE(application, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(reader.GetAttributeValue(application, "version")),
               "4.2.0");
  xmlNodePtr status = application->children;
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(status->name), "SPStatus");
  xmlNodePtr message = status->children;
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(message->name), "Message");
  EXPECT_STREQ(reinterpret_cast<const char*>(reader.GetAttributeValue(message, "id")), "42");
  ASSERT_NE(message->children, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(message->children->content),
               "Image staged & verified");
  xmlXPathFreeObject(devices);
}

namespace {

// Puts a fresh logger, opened on "writer.log", in place of the process-wide one.
class DeviceXMLWriterLogTest : public DeviceXMLWriterTest {
 protected:
  // The base set-up runs first, before the log file is opened. The previous logger is kept so that
  // TearDown can put it back.
  void SetUp() override {
    DeviceXMLWriterTest::SetUp();
    m_saved = CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = &m_logger;
    m_logger.Initialize("writer.log");
  }
  void TearDown() override {
    // The replacement logger is a member of the fixture, so the process-wide pointer must be
    // restored before the fixture goes, or it would dangle for later tests.
    CLogger::m_ptrInstance = m_saved;
    DeviceXMLWriterTest::TearDown();
  }

  // The message texts of the log lines written by the given source unit, in order.
  std::vector<std::string> linesOf(const std::string& unit) {
    std::vector<std::string> messages;
    std::istringstream log(readFile("writer.log"));
    // The leading blank keeps the tag from matching inside a longer name: "UpdateXMLWriter.cpp"
    // isn't found in "CUpdateXMLWriter.cpp".
    const std::string tag = " " + unit + ":";
    for (std::string line; std::getline(log, line);) {
      const std::string::size_type at = line.find(tag);
      if (at != std::string::npos) {
        // Skips what stands between the tag and the next colon with a blank. From "
        // UpdateXMLWriter.cpp:57: CUpdateXMLWriter::print() Exiting" it keeps the text from
        // "CUpdateXMLWriter" on; the double colon has no blank after it and so doesn't end the
        // search.
        messages.push_back(line.substr(line.find(": ", at + tag.size()) + 2));
      }
    }
    return messages;
  }

  CLogger m_logger;
  CLogger* m_saved = nullptr;
};

}  // namespace

// Opening the file and handing the document on log under each writer's own
// source unit and name.
TEST_F(DeviceXMLWriterLogTest, FileAndPrintLinesNameTheWriter) {
  auto device = nonPCI(0);
  {
    // Each writer has its own scope, so its destructor line is in the log before the log is read.
    CInventoryXMLWriter writer;
    ASSERT_TRUE(writer.GetXML({device.get()}, "inv.xml"));
  }
  {
    CUpdateXMLWriter writer;
    ASSERT_TRUE(writer.GetXML({device.get()}, "update.xml"));
  }
  const std::vector<std::string> inventory = linesOf("InventoryXMLWriter.cpp");
  const std::vector<std::string> expectedInventory{
      "CInventoryXMLWriter::CInventoryXMLWriter() In Constructor Method",
      "CInventoryXMLWriter::GetXML() Entering",
      "CInventoryXMLWriter::GetXML() udpate xml file opened",
      "CInventoryXMLWriter::addXMLHeader() In addXMLHeader Method",
      "CInventoryXMLWriter::addInventoryHeader() In addInventoryHeader Method",
      "CInventoryXMLWriter::GetXML() Found one Non PCI Device",
      "CInventoryXMLWriter::addInventoryFooter() In addInventoryFooter Method",
      "CInventoryXMLWriter::print() Entering",
      "CInventoryXMLWriter::print() copying the contents to Inventory XML file",
      "CInventoryXMLWriter::print() Exiting",
      "CInventoryXMLWriter::GetXML() Exiting",
      "CInventoryXMLWriter::~CInventoryXMLWriter() In Destructor Method",
  };
  // Comparing whole lists makes a missing, extra or reordered line fail, not just a changed text.
  EXPECT_EQ(inventory, expectedInventory);

  const std::vector<std::string> update = linesOf("UpdateXMLWriter.cpp");
  const std::vector<std::string> expectedUpdate{
      "CUpdateXMLWriter::CUpdateXMLWriter() In Constructor Method",
      "CUpdateXMLWriter::GetXML() Entering",
      "CUpdateXMLWriter::GetXML() udpate xml file opened",
      "CUpdateXMLWriter::addXMLHeader() In addXMLHeader Method",
      "CUpdateXMLWriter::addUpdateHeader() In addUpdateHeader Method",
      "CUpdateXMLWriter::GetXML() Found one Non PCI Device",
      "CUpdateXMLWriter::addRebootRequiredStatus() In addRebootRequiredStatus Method",
      "CUpdateXMLWriter::addUpdateFooter() In addUpdateFooter Method",
      "CUpdateXMLWriter::print() Entering",
      "CUpdateXMLWriter::print() copying the contents to Update XML file",
      "CUpdateXMLWriter::print() Exiting",
      "CUpdateXMLWriter::GetXML() Exiting",
      "CUpdateXMLWriter::~CUpdateXMLWriter() In Destructor Method",
  };
  // The reboot step logs its line even though this record never asks for a reboot.
  EXPECT_EQ(update, expectedUpdate);
}

// Without a file name the document goes to standard output: no file line and
// no copying line.
TEST_F(DeviceXMLWriterLogTest, StandardOutputNeedsNoFileLines) {
  auto device = nonPCI(0);
  write<CUpdateXMLWriter>({device.get()});
  const std::vector<std::string> update = linesOf("UpdateXMLWriter.cpp");
  for (const std::string& message : update) {
    EXPECT_EQ(message.find("udpate xml file opened"), std::string::npos);
    EXPECT_EQ(message.find("copying the contents"), std::string::npos);
  }
  // Without this check the loop above would pass on an empty log; the line proves that messages
  // were collected and that print ran to its end.
  EXPECT_NE(std::find(update.begin(), update.end(), "CUpdateXMLWriter::print() Exiting"),
            update.end());
}

// The engine writes its documents as root in a folder the front end reads them back from: a
// link or a second name planted under a document's name is never written through (the document
// then goes to standard output, reported as not reaching its file), and a new document is
// writable by its owner alone whatever the file-creation mask.
TEST_F(DeviceXMLWriterTest, ADocumentIsNeverWrittenThroughALinkAndIsCreatedOwnerWritable) {
  auto device = nonPCI(0);
  const std::vector<CDeviceInfo*> devices{device.get()};
  // Each planted name leads to a file of its own: the link's target has one name, so only the
  // refusal to follow a link keeps it, and the hard link is refused for its second name.
  std::ofstream("victim") << "precious";
  std::ofstream("shared") << "precious";
  std::filesystem::create_symlink("victim", "linked.xml");
  ASSERT_EQ(link("shared", "second-name.xml"), 0);
  const struct {
    const char* name;
    const char* target;
  } planted[] = {{"linked.xml", "victim"}, {"second-name.xml", "shared"}};
  for (const auto& [name, target] : planted) {
    SCOPED_TRACE(name);
    // One capture spans both writers, so their fallback documents follow one another in it; the
    // check looks for the inventory's end tag.
    testing::internal::CaptureStdout();
    bool inventoryResult = true;
    bool updateResult = true;
    {
      CInventoryXMLWriter inventory;
      inventoryResult = inventory.GetXML(devices, name);
      CUpdateXMLWriter update;
      updateResult = update.GetXML(devices, name);
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("</RXVInventory>"), std::string::npos);
    EXPECT_FALSE(inventoryResult);
    EXPECT_FALSE(updateResult);
    EXPECT_EQ(readFile(target), "precious");
  }

  // With the mask cleared, the mode seen below comes from the writer alone. A common mask of 022
  // would turn a requested 0666 into 0644 and hide the difference.
  const mode_t previous = umask(0);
  {
    CInventoryXMLWriter inventory;
    EXPECT_TRUE(inventory.GetXML(devices, "fresh.xml"));
  }
  // The mask belongs to the whole process, so it is put back before any assertion can leave the
  // test.
  umask(previous);
  struct stat st {};
  ASSERT_EQ(stat("fresh.xml", &st), 0);
  // The octal mask drops the file-type bits but keeps set-user-ID, set-group-ID and sticky, so
  // none of those may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}
