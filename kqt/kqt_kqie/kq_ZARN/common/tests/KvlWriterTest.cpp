// The KVL record writer: the record document (from a Device description or
// from package.xml and the system identifier), the trusted system-identifier
// program, and the writer's refusals before any drop box is made.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "UpdateKVL.h"
#include "ZarnTestSupport.h"

namespace fs = std::filesystem;

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Records>";

// Runs the test body inside a fresh folder holding the given package.xml.
class KvlWriterTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    folder = fs::temp_directory_path() / ("kvl-writer-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    previous = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(folder);
    ZarnClientTest::TearDown();
  }
  void Package(const std::string& body) {
    std::ofstream("package.xml")
        << "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"25.08.01\">\n"
        << body << "\n</SoftwareComponent>\n";
  }
  fs::path folder, previous;
};

TEST_F(KvlWriterTest, RecordFromTheCallersDeviceDescription) {
  secureGrael& c = Client();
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
  EXPECT_EQ(getPkgInfo("", name, type, version),
            "<versionCompatibilities><verCompat type=\"a\" componentID=\"1\" "
            "min_version=\"2\"></verCompat>"
            "</versionCompatibilities>");
  EXPECT_EQ(name, "");  // a ComponentType before the Name ends the taking of names
  EXPECT_EQ(type, "APAC");
  EXPECT_EQ(getPkgInfo("0A6B", name, type, version),
            "<versionCompatibilities><verCompat type=\"a\" componentID=\"1\" "
            "min_version=\"2\"></verCompat>"
            "<verCompat type=\"b\" ></verCompat></versionCompatibilities>");
}

TEST_F(KvlWriterTest, SystemIdentifierOnlyFromARootOwnedProgramClosedToOthers) {
  host.outputs.push_back({"getSystemId", "Vorn tool\nSystem ID: 0A6B\nmore\n"});
  EXPECT_EQ(getSysID(), "");  // missing
  std::ofstream("getSystemId") << "#!/bin/sh\n";
  ::chmod("getSystemId", 0777);
  EXPECT_EQ(getSysID(), "");  // writable by others: never run
  EXPECT_FALSE(host.Ran("getSystemId"));
  ::chmod("getSystemId", 0755);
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
  EXPECT_FALSE(c.UpdateKVL("25227", kvl_update_records, ""));
  EXPECT_EQ(c.getZARNError(), ZARN_NO_SESSION);
  secureGrael& open = ClientWithSession();
  EXPECT_FALSE(open.UpdateKVL("25227", kvl_query_current_records, ""));
  EXPECT_EQ(open.getZARNError(), ZARN_INVALID_KVL_REQUEST);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x07}).empty());
}

}  // namespace
