// The transport against a local HTTPS server: the size of what a reply may
// bring, the time a transfer may take, and what a transfer may hold open.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "CLogger.h"
#include "KQTCurlCommon.h"
#include "KQTImplRedfishSystemAction.h"
#include "KQTRedfishAPI.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"

namespace {

using KQTCurlCommon::HttpResponse;

class LocalTransportTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  LocalTransportTest() : certificates("127.0.0.1") {
    certificates.writeCa((dir / "ca.pem").string());
    writeSettings("ca_file = " + (dir / "ca.pem").string() + "\n");
    restartDebugLog((dir / "debug_status.log").string());
    EXPECT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
  }
  ~LocalTransportTest() override {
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
constexpr uint32_t kReadError = 0xC01A;     // no body could be read
constexpr uint32_t kTimedOut = 0xC01C;

// Descriptor flags of this process's socket connected to `port`; -1 for none.
int flagsOfSocketConnectedTo(int port) {
  DIR* fds = opendir("/proc/self/fd");
  int flags = -1;
  while (dirent* entry = readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
      flags = fcntl(fd, F_GETFD);
  }
  closedir(fds);
  return flags;
}

TEST_F(LocalTransportTest, AReplyLargerThanTheBoundIsATransferFailure) {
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
TEST_F(LocalTransportTest, ATricklingPeerIsCutAtTheTotalTimeBound) {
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

TEST_F(LocalTransportTest, TheTransfersSocketIsClosedOnExec) {
  int port = 0;
  int flags = -1;
  LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string&) {
    flags = flagsOfSocketConnectedTo(port);  // the client waits for this reply
    LocalHttpsServer::reply(ssl, 200, "{}");
  });
  port = server.port();
  HttpResponse response;
  EXPECT_EQ(post(server, response), 0u);
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  response.Release();
}

// The plain upload sends a regular file only; anything else never reaches
// the controller.
TEST_F(LocalTransportTest, ThePlainUploadSendsOnlyARegularFile) {
  const std::string image = (dir / "image.bin").string();
  std::ofstream(image) << "image-bytes";
  const std::string folder = (dir / "folder").string();
  std::filesystem::create_directory(folder);
  KQTCurlCommon::g_multipartUpload = false;
  const struct {
    std::string path;
    uint32_t code;
    int connections;
  } cases[] = {{image, 0, 1}, {folder, kReadError, 0}, {(dir / "none").string(), kReadError, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string received;
    LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string& request) {
      received = request.substr(request.find("\r\n\r\n") + 4);
      LocalHttpsServer::reply(ssl, 202, "{}");
    });
    HttpResponse response;
    EXPECT_EQ(
        KQTCurlCommon::FileUploadForPostData(target(server), c.path, KQT_BMC_MIRELO, {}, &response),
        c.code);
    EXPECT_EQ(server.connections(), c.connections);
    if (c.code == 0) {
      EXPECT_EQ(received, "image-bytes");
    }
    response.Release();
  }
}

// Whether any of a failed request left the host decides whether a request that starts an
// install may be sent again: none when no connection was made, some when the controller read it
// and the answer was lost.
TEST_F(LocalTransportTest, AFailedTransferTellsWhetherTheRequestLeftTheHost) {
  enum class Peer { kNone, kReadsAndCloses, kAnswers };
  const struct {
    const char* name;
    Peer peer;
    bool sent;
    bool answered;
  } cases[] = {
      {"nothing listens", Peer::kNone, false, false},
      {"read, then closed without an answer", Peer::kReadsAndCloses, true, false},
      {"answered", Peer::kAnswers, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string&) {
      if (c.peer == Peer::kAnswers) LocalHttpsServer::reply(ssl, 202, "{}");
    });
    KQTCurlCommon::ConnectionInfo info = target(server);
    if (c.peer == Peer::kNone) {
      // A port of this host that nothing listens on: bound, never listened.
      const int unused = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr*>(&address), length), 0);
      getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
      const KQTRedfishSocketInfo closed{AF_INET, ntohs(address.sin_port), "127.0.0.1", ""};
      info = KQTCurlCommon::CreateConnectionInfo(closed, "/redfish/v1", "",
                                                 KQTRedfishAuthentication{});
      HttpResponse response;
      response.requestSent = true;
      EXPECT_NE(KQTCurlCommon::PostURL(info, "{}", {}, &response), 0u);
      EXPECT_FALSE(response.requestSent);
      close(unused);
      continue;
    }
    HttpResponse response;
    EXPECT_EQ(KQTCurlCommon::PostURL(info, "{}", {}, &response) == 0, c.answered);
    EXPECT_EQ(response.requestSent, c.sent);
    response.Release();
    EXPECT_FALSE(response.requestSent);
  }
}

// A controller that takes a request's head and closes before any of its body was sent (an
// image's upload waits for the controller's go-ahead before its body) has the request: it left
// the host, and may have started what it asks for.
TEST_F(LocalTransportTest, ARequestWhoseHeadAloneWasTakenLeftTheHost) {
  const std::string image = (dir / "image.bin").string();
  std::ofstream(image) << std::string(2u << 20, 'i');
  KQTCurlCommon::g_multipartUpload = false;
  std::string head;
  LocalHttpsServer server(certificates, [&](SSL*, const std::string& request) { head = request; });
  server.readBodies(false);
  HttpResponse response;
  EXPECT_NE(
      KQTCurlCommon::FileUploadForPostData(target(server), image, KQT_BMC_MIRELO, {}, &response),
      0u);
  EXPECT_EQ(head.substr(0, 4), "PUT ");
  EXPECT_EQ(head.find("iiii"), std::string::npos) << "a body byte was taken";
  EXPECT_TRUE(response.requestSent);
  response.Release();
}

// The job queue's members name the jobs to read and delete: only paths of the
// controller itself are requested, so a member naming another host (through
// user information or another address) is never asked, and an absolute URI of
// the controller's own reaches its path.
TEST_F(LocalTransportTest, JobQueueMembersAreRequestedOnlyAsTheControllersOwnPaths) {
  std::mutex seenMutex;
  std::vector<std::string> seen;
  LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string& request) {
    {
      std::lock_guard<std::mutex> hold(seenMutex);
      seen.push_back(request.substr(0, request.find(" HTTP/")));
    }
    LocalHttpsServer::reply(ssl, 200, R"({"JobType":"FirmwareUpdate"})");
  });
  KQTRedfishConnection connection;
  connection.socketInfo = {AF_INET, server.port(), "127.0.0.1", ""};
  KQTImplRedfishSystemAction action(connection);
  const std::string origin = "https://127.0.0.1:" + std::to_string(server.port());
  const std::string queue = R"({"Members":[{"@odata.id":"/Jobs/JID_1"},)"
                            R"({"@odata.id":")" +
                            origin +
                            R"(/Jobs/JID_2"},)"
                            R"({"@odata.id":"@127.0.0.1:)" +
                            std::to_string(server.port()) +
                            R"(/Jobs/JID_3"},)"
                            R"({"@odata.id":")" +
                            origin + "@127.0.0.1:" + std::to_string(server.port()) +
                            R"(/Jobs/JID_4"},)"
                            R"({"@odata.id":"https://127.0.0.2:)" +
                            std::to_string(server.port()) + R"(/Jobs/JID_5"}]})";
  EXPECT_EQ(action.DeleteMireloJobQueueURLs(queue), KQT_REDFISH_BAD_JSON);
  std::lock_guard<std::mutex> hold(seenMutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /Jobs/JID_1", "DELETE /Jobs/JID_1",
                                            "GET /Jobs/JID_2", "DELETE /Jobs/JID_2"}));
}

// A redirect names a place that no check sees before the library would follow it with the
// request's body and credentials: none is followed, even to a host whose certificate is
// trusted, and the 3xx answer is the request's failure.
TEST_F(LocalTransportTest, ARedirectIsNeverFollowed) {
  TestCertificates otherCertificates("127.0.0.2");
  otherCertificates.writeCa((dir / "other-ca.pem").string());
  std::ofstream((dir / "ca.pem").string(), std::ios::app)
      << readText(dir / "other-ca.pem");  // the other host's certificate is trusted too
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    std::atomic<int> port{0};
    LocalHttpsServer controller(certificates, [&](SSL* ssl, const std::string&) {
      LocalHttpsServer::reply(ssl, status, "",
                              "Location: https://127.0.0.2:" + std::to_string(port.load()) +
                                  "/redfish/v1/UpdateService/update\r\n");
    });
    port = controller.port();
    // Another host on the controller's port (the port of every request is the controller's).
    LocalHttpsServer other(
        otherCertificates,
        [](SSL* ssl, const std::string&) { LocalHttpsServer::reply(ssl, 202, "{}"); }, "127.0.0.2",
        controller.port());
    HttpResponse response;
    EXPECT_EQ(post(controller, response), KQT_REDFISH_HTTP_STATUS_BASE | status);
    EXPECT_EQ(other.connections(), 0) << "the redirect was followed to another host";
    response.Release();
  }
}

// The controller's identity is its address: a certificate that the trusted CA
// issued for another address is refused before any HTTP answer.
TEST_F(LocalTransportTest, ACertificateOfTheTrustedCaForAnotherAddressIsRefused) {
  TestCertificates other("127.0.0.2");
  other.writeCa((dir / "ca.pem").string());
  LocalHttpsServer server(
      other, [](SSL* ssl, const std::string&) { LocalHttpsServer::reply(ssl, 200, "{}"); });
  HttpResponse response;
  EXPECT_EQ(post(server, response), 0xC03Cu);  // the peer failed verification
  EXPECT_EQ(response.httpStatus, -1);
  EXPECT_EQ(response.bodyStream, nullptr);
  EXPECT_NE(debugLog().find("TLS verification of the controller's certificate failed"),
            std::string::npos);
}

// The host's library as one older than 7.85 behaves: it refuses the text forms
// of the protocol limits and takes every other option to the real library.
class OlderLibrary {
 public:
  OlderLibrary() {
    void* loaded = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    real_ = reinterpret_cast<Setopt>(dlsym(loaded, "curl_easy_setopt"));
    if (loaded != nullptr) dlclose(loaded);
    KQTCurlCommon::populateCurlFuncPointers(KQTCurlCommon::CURL_EASY_SETOPT,
                                            reinterpret_cast<void*>(&setopt));
  }
  ~OlderLibrary() {
    KQTCurlCommon::populateCurlFuncPointers(KQTCurlCommon::CURL_EASY_SETOPT,
                                            reinterpret_cast<void*>(real_));
    given_.clear();
  }
  bool ready() const { return real_ != nullptr; }
  // The value given with `option`, or -1 when it was never given.
  static long given(CURLoption option) {
    for (const auto& [o, v] : given_)
      if (o == option) return v;
    return -1;
  }

 private:
  using Setopt = CURLcode (*)(CURL*, CURLoption, ...);

  static CURLcode setopt(CURL* curl, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) {
      code = CURLE_UNKNOWN_OPTION;
    } else if (option < CURLOPTTYPE_OBJECTPOINT) {
      const long value = va_arg(args, long);
      given_.emplace_back(option, value);
      code = real_(curl, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
      code = real_(curl, option, va_arg(args, curl_off_t));
    } else {
      code = real_(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
  }

  static inline Setopt real_ = nullptr;
  static inline std::vector<std::pair<CURLoption, long>> given_;
};

// On a library older than 7.85 the plain upload still goes out and the
// protocol limits still hold, through their bit-mask forms; the refusals are
// logged.
TEST_F(LocalTransportTest, AnOlderLibraryTakesTheProtocolLimitsAsBitMasks) {
  const std::string image = (dir / "image.bin").string();
  std::ofstream(image) << "image-bytes";
  std::string received;
  LocalHttpsServer server(certificates, [&](SSL* ssl, const std::string& request) {
    received = request.substr(request.find("\r\n\r\n") + 4);
    LocalHttpsServer::reply(ssl, 202, "{}");
  });
  OlderLibrary older;
  ASSERT_TRUE(older.ready());
  KQTCurlCommon::g_multipartUpload = false;
  HttpResponse response;
  EXPECT_EQ(
      KQTCurlCommon::FileUploadForPostData(target(server), image, KQT_BMC_MIRELO, {}, &response),
      0u);
  response.Release();
  EXPECT_EQ(received, "image-bytes");
  EXPECT_EQ(OlderLibrary::given(static_cast<CURLoption>(181)), CURLPROTO_HTTP | CURLPROTO_HTTPS);
  EXPECT_EQ(OlderLibrary::given(CURLOPT_FOLLOWLOCATION), 0) << "no redirect is followed";
  EXPECT_NE(
      debugLog().find("The HTTP library refused option " + std::to_string(CURLOPT_PROTOCOLS_STR)),
      std::string::npos);
}

}  // namespace
