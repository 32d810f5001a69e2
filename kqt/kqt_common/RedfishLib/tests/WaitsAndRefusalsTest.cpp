// How long the client keeps at a controller: a refused token is final, and
// every wait and transfer ends when the run is stopping or out of time.
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "KQTCurlCommon.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishWait.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"
#include "StopRequest.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The run's deadline as the engine publishes it, taken back when the test ends.
class RunDeadline {
 public:
  RunDeadline() { unsetenv(kq_stop::kDeadlineVariable); }
  ~RunDeadline() { unsetenv(kq_stop::kDeadlineVariable); }
  void passed() { setenv(kq_stop::kDeadlineVariable, "0", 1); }
};

TEST(RedfishWork, BudgetLeavesAReserveWithinTheRunsDeadline) {
  const struct {
    milliseconds remaining;
    milliseconds budget;
  } cases[] = {
      {milliseconds::max(), milliseconds::max()},  // no deadline: no bound
      {seconds(1100), seconds(990)},               // inventory: a tenth for the rest
      {seconds(3400), seconds(3280)},              // update: at most two minutes kept
      {seconds(10), seconds(9)},
      {milliseconds(0), milliseconds(0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KQTRedfishWait::WorkBudgetWithin(c.remaining), c.budget) << c.remaining.count();
}

class WaitsAndRefusalsTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  WaitsAndRefusalsTest() : certificates("127.0.0.1") {
    certificates.writeCa((dir / "ca.pem").string());
    writeSettings("ca_file = " + (dir / "ca.pem").string() + "\n");
    restartDebugLog((dir / "debug_status.log").string());
    EXPECT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
  }
  ~WaitsAndRefusalsTest() override { API_KQT_REDFISH::Finalize(); }

  // A connection to the server that reads no token and asks nothing over IPMI.
  static KQTRedfishConnection connectionTo(const LocalHttpsServer& server,
                                           KQTRedfishWaitSettings* wait = nullptr) {
    KQTRedfishConnection connection;
    connection.socketInfo = {AF_INET, server.port(), "127.0.0.1", ""};
    connection.auth.kind = -1;
    connection.waitSettings = wait;
    return connection;
  }

  // A server answering every request with `status`.
  LocalHttpsServer answering(int status, const std::string& body = "{}") {
    return LocalHttpsServer(certificates, [status, body](SSL* ssl, const std::string&) {
      LocalHttpsServer::reply(ssl, status, body);
    });
  }

  TestCertificates certificates;
  RunDeadline deadline;
};

// 401: the token is refused; every later attempt would carry the same
// refusal. 503: the controller is busy and is asked again.
TEST_F(WaitsAndRefusalsTest, ARefusedTokenIsNotAskedAgain) {
  const struct {
    int status;
    bool retry;
    uint32_t code;
    int connections;
    std::size_t pauses;
  } cases[] = {
      {401, true, 0xE191, 1, 0},
      {401, false, 0xE191, 1, 0},
      {503, true, 0xE1F7, 11, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.retry ? " with retries" : " without"));
    platform.sleeps.clear();
    LocalHttpsServer server = answering(c.status);
    KQTCurlCommon::HttpResponse response;
    const KQTRedfishConnection connection = connectionTo(server);
    EXPECT_EQ(KQTCurlCommon::GetURL(connection.socketInfo, "/redfish/v1", connection.auth,
                                    &response, c.retry),
              c.code);
    EXPECT_EQ(server.connections(), c.connections);
    EXPECT_EQ(platform.sleeps.size(), c.pauses);
    response.Release();
  }
}

TEST_F(WaitsAndRefusalsTest, ARefusedTokenEndsTheServiceQueryAndTheReadinessWait) {
  LocalHttpsServer server = answering(401);
  KQTImplRedfishServiceInfo service("/redfish/v1/UpdateService", connectionTo(server));
  EXPECT_EQ(service.GetInventoryURL(), "");
  EXPECT_EQ(server.connections(), 1);

  KQTRedfishWaitSettings wait;
  KQTImplRedfishSystemInfo info(connectionTo(server, &wait));
  EXPECT_EQ(info.waitTillMireloReadyToPerformJob(), KQT_REDFISH_FAILURE);
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(info.GetRemoteSystemGeneration(), 0u);
  EXPECT_EQ(server.connections(), 3);
  EXPECT_TRUE(platform.sleeps.empty());
}

// The deadline passes during a wait: the wait ends there with its time-out
// failure, and no request goes out after it.
TEST_F(WaitsAndRefusalsTest, WaitsEndWhenTheRunIsOutOfTime) {
  LocalHttpsServer notReady = answering(200, R"({"TWStatus":"NotReady","Status":"NotReady"})");
  KQTRedfishWaitSettings wait;
  KQTImplRedfishSystemInfo info(connectionTo(notReady, &wait));
  platform.onSleep = [&] {
    if (platform.sleeps.size() == 2) deadline.passed();
  };
  EXPECT_EQ(info.waitTillMireloReadyToPerformJob(), KQT_REDFISH_FAILURE);
  EXPECT_EQ(platform.sleeps.size(), 2u);  // 25 polls otherwise
  EXPECT_EQ(notReady.connections(), 2);

  // Out of time before a GET: nothing is sent.
  LocalHttpsServer busy = answering(503);
  KQTCurlCommon::HttpResponse response;
  const KQTRedfishConnection connection = connectionTo(busy);
  EXPECT_EQ(
      KQTCurlCommon::GetURL(connection.socketInfo, "/redfish/v1", connection.auth, &response, true),
      0xC02Au);  // stopped
  EXPECT_EQ(busy.connections(), 0);
  EXPECT_FALSE(KQTRedfishWait::Pause(1));
  EXPECT_NE(readText(dir / "debug_status.log").find("the run is stopping or out of time"),
            std::string::npos);
}

// A stop request while a transfer is under way ends it there, not at its
// time bound (the server gives up after 30 s).
TEST_F(WaitsAndRefusalsTest, ATransferUnderWayEndsWhenTheRunIsOutOfTime) {
  LocalHttpsServer trickling(certificates, [&](SSL* ssl, const std::string&) {
    if (!LocalHttpsServer::send(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    deadline.passed();
    for (int i = 0; i < 300 && LocalHttpsServer::send(ssl, "x"); ++i)
      std::this_thread::sleep_for(milliseconds(100));
  });
  KQTCurlCommon::HttpResponse response;
  const KQTRedfishConnection connection = connectionTo(trickling);
  EXPECT_EQ(
      KQTCurlCommon::GetURL(connection.socketInfo, "/redfish/v1", connection.auth, &response, true),
      0xC02Au);
  EXPECT_EQ(trickling.connections(), 1);
  response.Release();
}

// The caller's work budget bounds the waits as the run's deadline does, and
// goes when its scope ends.
TEST_F(WaitsAndRefusalsTest, AWorkBudgetEndsTheWaitsOfItsScope) {
  {
    KQTRedfishWait::Budget budget(milliseconds(0));
    EXPECT_TRUE(KQTRedfishWait::MustStop());
    EXPECT_FALSE(KQTRedfishWait::Pause(10));
  }
  EXPECT_FALSE(KQTRedfishWait::MustStop());
  {
    KQTRedfishWait::Budget budget(seconds(5));
    KQTRedfishWait::Pause(10);  // the budget ends during this pause: it waits only until then
    ASSERT_EQ(platform.sleeps.size(), 1u);
    EXPECT_LE(platform.sleeps[0], 5);
    KQTRedfishWait::Budget later(seconds(60));  // an earlier end already set stays
    EXPECT_LE(KQTRedfishWait::Remaining(), seconds(5));
  }
  EXPECT_TRUE(KQTRedfishWait::Pause(10));
  EXPECT_EQ(platform.sleeps.back(), 10);
}

}  // namespace
