// The update service's paths as the controller's kind and generation decide
// them, read from a local HTTPS server, and replies that leave members out.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "KQTCurlCommon.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTUsbnicIPMIHelper.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"

namespace {

// What a T7 main controller and the open-firmware flavour answer.
constexpr const char* kPushReply = R"({"ServiceEnabled":true,
    "FirmwareInventory":{"@odata.id":"/inv"},
    "Actions":{"Oem":{"#Install":{"target":"/install"}}},
    "HttpPushUri":"/push","MultipartHttpPushUri":"/multi"})";

class ServiceInfoTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  ServiceInfoTest()
      : certificates("127.0.0.1"), server(certificates, [](SSL* ssl, const std::string&) {
          LocalHttpsServer::reply(ssl, 200, kPushReply);
        }) {
    certificates.writeCa((dir / "ca.pem").string());
    writeSettings("ca_file = " + (dir / "ca.pem").string() + "\n");
    restartDebugLog((dir / "debug_status.log").string());
    EXPECT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
  }
  ~ServiceInfoTest() override {
    API_KQT_REDFISH::Finalize();
    KQTCurlCommon::g_multipartUpload = false;
  }

  // The in-band connection: the kind and generation are asked over IPMI.
  KQTRedfishConnection inBand() const {
    KQTRedfishConnection connection;
    connection.socketInfo = {AF_INET, server.port(), "127.0.0.1", ""};
    connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
    return connection;
  }

  TestCertificates certificates;
  LocalHttpsServer server;
};

// A generation query that fails in the IPMI library (a busy channel) must not
// turn a T7 or open-firmware controller into an older one whose reply is read
// with the older layout (the upload would go to the inventory collection).
TEST_F(ServiceInfoTest, AFailedGenerationQueryKeepsTheControllersKind) {
  const struct {
    const char* name;
    uint8_t kindAnswer;        // 00 main controller, C1 open firmware
    bool generationRecorded;   // an earlier query of this process read T7
    const char* rollbackPath;  // only the main controller rolls back there
  } cases[] = {
      {"T7 main controller, T7 read earlier", 0x00, true, "/multi"},
      {"open firmware, never read", 0xC1, false, ""},
      {"open firmware, T7 read earlier", 0xC1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIPMI* ipmi = new FakeIPMI();
    KQTUsbnicIPMIHelper helper(ipmi);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x60}});
    if (c.generationRecorded) {
      ASSERT_EQ(helper.GetSystemGeneration(), 6);
    }
    ipmi->rules.front().transportFailures = 1;
    ipmi->answer({0x30, 0xA2, 0x10}, c.kindAnswer);
    ipmi->requests.clear();

    KQTImplRedfishServiceInfo service("/redfish/v1/UpdateService", inBand(), &helper);
    EXPECT_EQ(ipmi->count({0x30, 0xA2, 0x10}), 1);
    EXPECT_EQ(ipmi->count({0x30, 0xBD}), 1);
    EXPECT_EQ(service.GetUploadURL(), "/multi");
    EXPECT_EQ(service.GetInstallURL(), "/multi");
    EXPECT_EQ(service.GetInventoryURL(), "/inv");
    EXPECT_EQ(service.GetRollbackMireloT7URL(), c.rollbackPath);
    EXPECT_TRUE(KQTCurlCommon::g_multipartUpload);
  }
}

// A later reply that leaves a member out leaves its path as it was.
TEST_F(ServiceInfoTest, AReplyWithoutThePushPathsLeavesThemAsTheyWere) {
  KQTRedfishConnection connection;  // no host: nothing is asked
  connection.auth.kind = 7;
  const struct {
    const char* name;
    const char* first;
    const char* second;
    const char* install;
    const char* upload;
    bool multipart;
  } cases[] = {
      {"plain push kept", R"({"HttpPushUri":"/push"})", R"({"ServiceEnabled":true})", "/push",
       "/push", false},
      {"multipart kept", R"({"HttpPushUri":"/push","MultipartHttpPushUri":"/multi"})",
       R"({"FirmwareInventory":{"@odata.id":"/inv"}})", "/multi", "/multi", true},
      {"a new push path decides", R"({"HttpPushUri":"/push","MultipartHttpPushUri":"/multi"})",
       R"({"HttpPushUri":"/push2"})", "/push2", "/push2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KQTImplRedfishServiceInfo service("/redfish/v1/UpdateService", connection);
    service.parseServiceQueryResponseZPH(c.first);
    service.parseServiceQueryResponseZPH(c.second);
    EXPECT_EQ(service.GetInstallURL(), c.install);
    EXPECT_EQ(service.GetUploadURL(), c.upload);
    EXPECT_EQ(KQTCurlCommon::g_multipartUpload, c.multipart);
  }
}

// The update service's reply names the paths that the inventory is read from and the image and
// the credentials are sent to: each is taken only as a path of the controller itself (an absolute
// URI of the controller's own origin gives its path); one that names another host, another
// scheme or no path leaves the path as it was.
TEST_F(ServiceInfoTest, PathsThatTheReplyNamesAreTakenOnlyAsTheControllersOwn) {
  KQTRedfishConnection connection;
  connection.socketInfo = {AF_INET, 443, "169.254.0.17", ""};
  connection.auth.kind = 7;  // neither kind: nothing is asked over IPMI
  const std::string origin = "https://169.254.0.17:443";
  const struct {
    const char* name;
    bool push;  // T7 or open firmware (push paths), else the main controller before T7
    std::string reply;
    const char* inventory;
    const char* install;
    const char* upload;
  } cases[] = {
      {"push paths of another host", true,
       R"({"HttpPushUri":"@other.example/p","MultipartHttpPushUri":"https://other.example:443/m",)"
       R"("FirmwareInventory":{"@odata.id":"http://169.254.0.17:443/i"}})",
       "/inv", "/multi", "/multi"},
      {"a push path of another port beside the controller's own", true,
       R"({"HttpPushUri":")" + origin + R"(/p2","MultipartHttpPushUri":")" +
           "https://169.254.0.17:8443/m" + R"("})",
       "/inv", "/p2", "/p2"},
      {"the controller's own origin", true,
       R"({"MultipartHttpPushUri":")" + origin + R"(/m2","FirmwareInventory":{"@odata.id":")" +
           origin + R"(/i2"}})",
       "/i2", "/m2", "/m2"},
      {"inventory and install target of another host", false,
       R"({"FirmwareInventory":{"@odata.id":"@other.example/i"},)"
       R"("Actions":{"Oem":{"#Install":{"target":"https://other.example/t"}}}})",
       "/inv", "/install", "/inv"},
      {"inventory and install target of the controller's own origin", false,
       R"({"FirmwareInventory":{"@odata.id":")" + origin + R"(/i3"},)" +
           R"("Actions":{"Oem":{"#Install":{"target":")" + origin + R"(/t3"}}}})",
       "/i3", "/t3", "/i3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KQTImplRedfishServiceInfo service("/redfish/v1/UpdateService", connection);
    if (c.push) {
      service.parseServiceQueryResponseZPH(kPushReply);
      service.parseServiceQueryResponseZPH(c.reply);
    } else {
      service.parseServiceQueryResponse(kPushReply);
      service.parseServiceQueryResponse(c.reply);
    }
    EXPECT_EQ(service.GetInventoryURL(), c.inventory);
    EXPECT_EQ(service.GetInstallURL(), c.install);
    EXPECT_EQ(service.GetUploadURL(), c.upload);
  }
}

}  // namespace
