// The KVL record writer: the record document (from a Device description or
// from package.xml and the system identifier), the trusted system-identifier
// program, and the writer's refusals before any drop box is made.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <libxml/parser.h>

#include "UpdateKVL.h"
#include "XmlDocument.h"
#include "ZarnTestSupport.h"

namespace fs = std::filesystem;

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Records>";

// Runs the test body inside a fresh folder holding the given package.xml.
class KvlWriterTest : public ZarnClientTest {
 protected:
  // The process number in the name keeps test processes that run at once apart, and a leftover
  // folder of the same name is removed first. The old current folder is noted before the change,
  // because TearDown has to go back to it.
  void SetUp() override {
    ZarnClientTest::SetUp();
    folder = fs::temp_directory_path() / ("kvl-writer-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    previous = fs::current_path();
    fs::current_path(folder);
  }
  // Leaves the folder before deleting it, so the process is not left standing in a removed folder.
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(folder);
    ZarnClientTest::TearDown();
  }
  // Replaces any earlier package.xml, so one test can try several packages. The body is inserted
  // unescaped and must be well-formed by itself; the fixed vendorVersion comes back as the version
  // attribute of Application.
  void Package(const std::string& body) {
    std::ofstream("package.xml")
        << "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"25.08.01\">\n"
        << body << "\n</SoftwareComponent>\n";
  }
  fs::path folder, previous;
};

TEST_F(KvlWriterTest, RecordFromTheCallersDeviceDescription) {
  secureGrael& c = Client();
  // AgentID 3 is added only where a device has none, so the device with AgentID 9 keeps its own.
  // The List wrapper is dropped and its devices are copied. Text that does not parse leaves an
  // empty Records element, not an empty string.
  const struct {
    const char* name;
    const char* description;
    const char* devices;
  } cases[] = {
      {"agent added", "<Device componentID=\"1\"/>", "<Device componentID=\"1\" AgentID=\"3\"/>"},
      {"agent kept", "<Device componentID=\"1\" AgentID=\"9\"/>",
       "<Device componentID=\"1\" AgentID=\"9\"/>"},
      {"wrapper with two devices, in order",
       "<List><Device componentID=\"1\"/><Device componentID=\"2\"/></List>",
       "<Device componentID=\"1\" AgentID=\"3\"/><Device componentID=\"2\" AgentID=\"3\"/>"},
      {"not XML", "<Device", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.getKVLXml("25227", k.description), std::string(kHead) + k.devices + "</Records>");
  }
}

TEST_F(KvlWriterTest, RecordFromThePackageAndTheSystemsVersionCompatibilities) {
  secureGrael& c = Client();
  Package("<Name><Display lang=\"en\">Diagnostics</Display></Name><ComponentType value=\"APAC\"/>");
  // An empty description switches to package.xml, with the first argument as the componentID of
  // the Device. Name stands before ComponentType in this package, so Diagnostics reaches both
  // display attributes.
  EXPECT_EQ(c.getKVLXml("25227", ""),
            std::string(kHead) +
                "<Device AgentID=\"3\" componentID=\"25227\" display=\"Diagnostics\" ><Application "
                "componentType=\"APAC\" version=\"25.08.01\" display=\"Diagnostics\" "
                "/></Device></Records>");
  // Every element child is read: the first verCompat counts, and without a
  // trusted getSystemId only entries without a system list are written.
  Package(
      "<ComponentType value=\"APAC\"/><Name><Display>late</Display></Name><versionCompatibilities>"
      "<verCompat type=\"a\" componentID=\"1\" min_version=\"2\"/>"
      "<verCompat type=\"b\"><versionSupportedSystems><versionSystemID>0A6B</versionSystemID>"
      "</versionSupportedSystems></verCompat></versionCompatibilities>");
  std::string name, type, version;
  // With an empty system identifier, entry b is left out because it lists system 0A6B, and entry a
  // stays because it lists none.
  EXPECT_EQ(getPkgInfo("", name, type, version),
            "<versionCompatibilities><verCompat type=\"a\" componentID=\"1\" "
            "min_version=\"2\"></verCompat>"
            "</versionCompatibilities>");
  EXPECT_EQ(name, "");  // a ComponentType before the Name ends the taking of names
  EXPECT_EQ(type, "APAC");
  // With 0A6B both entries are written in package order, but the list of systems itself is not
  // copied.
  EXPECT_EQ(getPkgInfo("0A6B", name, type, version),
            "<versionCompatibilities><verCompat type=\"a\" componentID=\"1\" "
            "min_version=\"2\"></verCompat>"
            "<verCompat type=\"b\" ></verCompat></versionCompatibilities>");
}

// The record is read back by the controller as XML: package.xml's values, whatever they hold,
// come back as they stand, and a quote in one never adds an attribute.
TEST_F(KvlWriterTest, TheRecordFromThePackageReadsBackAsThePackagesValues) {
  secureGrael& c = Client();
  // The values hold characters that XML must escape. The parser turns the ComponentType value into
  // AP" injected="1; written back unescaped, it would close the attribute early and add another
  // called injected.
  Package(
      "<Name><Display lang=\"en\">Tools &amp; Drivers</Display></Name>"
      "<ComponentType value=\"AP&quot; injected=&quot;1\"/><versionCompatibilities>"
      "<verCompat type=\"a&lt;b\" componentType=\"&amp;\" componentID=\"2&quot;\" "
      "min_version=\"1&quot; x=&quot;y\"/></versionCompatibilities>");
  const std::string record = c.getKVLXml("252\"27", "");
  // NONET keeps libxml2 off the network and the other two flags stop it printing; a failed parse
  // shows as a false doc, and the assertion then prints the record.
  XmlDocument doc(xmlReadMemory(record.data(), static_cast<int>(record.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  ASSERT_TRUE(doc) << record;
  // Collects attributes in a map, so their order does not matter but one extra or missing
  // attribute breaks the comparison. libxml2 returns an allocated string, which has to be freed
  // after copying, or null, which is taken as empty text.
  const auto attributes = [](xmlNodePtr node) {
    std::map<std::string, std::string> found;
    for (xmlAttrPtr a = node->properties; a; a = a->next) {
      xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
      found[reinterpret_cast<const char*>(a->name)] =
          value ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
    }
    return found;
  };
  // Returns the first element child of that name, or null. A null node is accepted, so the nested
  // lookup of verCompat also ends in null when versionCompatibilities is absent.
  const auto child = [](xmlNodePtr node, const char* name) {
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, BAD_CAST name) == 0) return c;
    return xmlNodePtr{};
  };
  xmlNodePtr device = child(xmlDocGetRootElement(doc.get()), "Device");
  ASSERT_NE(device, nullptr) << record;
  using Attributes = std::map<std::string, std::string>;
  EXPECT_EQ(
      attributes(device),
      (Attributes{{"AgentID", "3"}, {"componentID", "252\"27"}, {"display", "Tools & Drivers"}}));
  ASSERT_NE(child(device, "Application"), nullptr) << record;
  EXPECT_EQ(attributes(child(device, "Application")),
            (Attributes{{"componentType", "AP\" injected=\"1"},
                        {"version", "25.08.01"},
                        {"display", "Tools & Drivers"}}));
  xmlNodePtr entry = child(child(device, "versionCompatibilities"), "verCompat");
  ASSERT_NE(entry, nullptr) << record;
  EXPECT_EQ(attributes(entry), (Attributes{{"type", "a<b"},
                                           {"componentType", "&"},
                                           {"componentID", "2\""},
                                           {"min_version", "1\" x=\"y"}}));
}

TEST_F(KvlWriterTest, SystemIdentifierOnlyFromARootOwnedProgramClosedToOthers) {
  // The output is scripted before the program file exists, so the first empty result comes from
  // the check of the file and not from a lack of output.
  host.outputs.push_back({"getSystemId", "Vorn tool\nSystem ID: 0A6B\nmore\n"});
  EXPECT_EQ(getSysID(), "");  // missing
  std::ofstream("getSystemId") << "#!/bin/sh\n";
  ::chmod("getSystemId", 0777);
  EXPECT_EQ(getSysID(), "");  // writable by others: never run
  EXPECT_FALSE(host.Ran("getSystemId"));
  ::chmod("getSystemId", 0755);
  // A file made by the test belongs to the user running it, so only a run as root can reach the
  // accepted case.
  if (geteuid() != 0) GTEST_SKIP() << "the program must be root's";
  EXPECT_EQ(getSysID(), "0A6B");
  ASSERT_FALSE(host.timeouts.empty()) << "run through the shared seam";
  EXPECT_EQ(host.timeouts.back(), ZARN_COMMAND_TIMEOUT);
  host.outputs = {{"getSystemId", "System ID: 0A6B\n"}};  // the text must not start the output
  EXPECT_EQ(getSysID(), "");
}

TEST_F(KvlWriterTest, RefusalsComeBeforeAnyDropBox) {
  secureGrael& c = Client();
  Package("<ComponentType value=\"APAC\"/>");
  // The request kind is valid here, so the missing session is what stops the call.
  EXPECT_FALSE(c.UpdateKVL("25227", kvl_update_records, ""));
  EXPECT_EQ(c.getZARNError(), ZARN_NO_SESSION);
  secureGrael& open = ClientWithSession();
  // A session is open now, but UpdateKVL does not accept a query kind, so the error changes.
  EXPECT_FALSE(open.UpdateKVL("25227", kvl_query_current_records, ""));
  EXPECT_EQ(open.getZARNError(), ZARN_INVALID_KVL_REQUEST);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x07}).empty());
}

}  // namespace
