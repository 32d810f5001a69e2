// The transport against a local HTTPS server: the size of what a reply may
// bring, and the time a transfer may take.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "CLogger.h"
#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"

namespace {

using KQTCurlCommon::HttpResponse;

class TransportBoundsTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  TransportBoundsTest() : certificates("127.0.0.1") {
    certificates.writeCa((dir / "ca.pem").string());
    writeSettings("ca_file = " + (dir / "ca.pem").string() + "\n");
    restartDebugLog((dir / "debug_status.log").string());
    EXPECT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
  }
  ~TransportBoundsTest() override {
    KQTCurlCommon::SetBounds(saved);
    API_KQT_REDFISH::Finalize();
  }

  KQTCurlCommon::ConnectionInfo target(const LocalHttpsServer& server) {
    const KQTRedfishSocketInfo socket{AF_INET, server.port(), "127.0.0.1", ""};
    return KQTCurlCommon::CreateConnectionInfo(socket, "/redfish/v1", "",
                                               KQTRedfishAuthentication{});
  }

  uint32_t post(const LocalHttpsServer& server, HttpResponse& response) {
    return KQTCurlCommon::PostURL(target(server), "{}", {}, &response);
  }

  std::string debugLog() { return readText(dir / "debug_status.log"); }

  TestCertificates certificates;
  KQTCurlCommon::TransferBounds saved = KQTCurlCommon::Bounds();
};

constexpr uint32_t kWriteRefused = 0xC017;  // the receiver refused the bytes
constexpr uint32_t kTimedOut = 0xC01C;

TEST_F(TransportBoundsTest, AReplyLargerThanTheBoundIsATransferFailure) {
  const std::size_t bound = KQTCurlCommon::Bounds().maxBodyBytes;
  ASSERT_EQ(bound, 16u << 20);
  const struct {
    const char* name;
    std::size_t bodyBytes;
    std::size_t headerBytes;
    uint32_t code;
  } cases[] = {
      {"body at the bound", bound, 0, 0},
      {"body one byte over", bound + 1, 0, kWriteRefused},
      // Many short header lines, each within the library's own line limit.
      {"header lines over their bound", 0, KQTCurlCommon::Bounds().maxHeaderBytes + 1000,
       kWriteRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string&) {
      std::string headers;
      while (headers.size() < c.headerBytes)
        headers += "X-Filler: " + std::string(80, 'h') + "\r\n";
      LocalHttpsServer::reply(ssl, 200, std::string(c.bodyBytes, 'b'), headers);
    });
    HttpResponse response;
    EXPECT_EQ(post(server, response), c.code);
    if (c.code == 0) {
      EXPECT_EQ(response.Body().size(), c.bodyBytes);
      EXPECT_EQ(response.httpStatus, 200);
    } else {
      // Nothing of the refused reply is kept.
      EXPECT_EQ(response.bodyStream, nullptr);
      EXPECT_EQ(response.httpStatus, -1);
    }
    response.Release();
  }
  EXPECT_NE(debugLog().find("Reply body larger than 16777216 bytes refused"), std::string::npos);
  EXPECT_NE(debugLog().find("Reply header larger than 262144 bytes refused"), std::string::npos);
}

// A peer that sends a byte every 100 ms passes the low-speed check for ever;
// the transfer's total bound ends it (the server gives up after 30 s, which
// ends the transfer differently).
TEST_F(TransportBoundsTest, ATricklingPeerIsCutAtTheTotalTimeBound) {
  const std::string image = (dir / "image.bin").string();
  std::ofstream(image) << "image-bytes";
  const struct {
    const char* name;
    bool upload;
    long requestSeconds;
    long uploadSeconds;
  } cases[] = {
      {"request", false, 1, 600},
      {"upload", true, 600, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KQTCurlCommon::TransferBounds bounds = saved;
    bounds.requestSeconds = c.requestSeconds;
    bounds.uploadSeconds = c.uploadSeconds;
    KQTCurlCommon::SetBounds(bounds);
    LocalHttpsServer server(certificates, [](SSL* ssl, const std::string&) {
      if (!LocalHttpsServer::send(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
      for (int i = 0; i < 300 && LocalHttpsServer::send(ssl, "x"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    HttpResponse response;
    const uint32_t code = c.upload ? KQTCurlCommon::FileUpload(target(server), image, {}, &response)
                                   : post(server, response);
    EXPECT_EQ(code, kTimedOut);
    EXPECT_EQ(server.connections(), 1);
    response.Release();
  }
}

}  // namespace
