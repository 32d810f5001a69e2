// Library start and end, factory checks, and the transport's GET against a
// port where nothing listens.
#include <gtest/gtest.h>

#include "HostProcess.h"
#include "KQTCurlCommon.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "RedfishTestSupport.h"

namespace {

class LibraryEntryTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  // Runs after each test, even one that an ASSERT ended early, so a started library does not carry
  // over into the next test.
  ~LibraryEntryTest() override { API_KQT_REDFISH::Finalize(); }
};

// Supplies an empty token, for tests that need a method in the connection but no login.
struct NoToken : IKQTRedfishOAuthMethod {
  std::string GetOAuthToken() override { return ""; }
};

TEST_F(LibraryEntryTest, FactoriesNeedAStartedLibraryAndAValidConnection) {
  IKQTRedfishSystemInfo* info = nullptr;
  IKQTRedfishBasicAuthMethod* basic = nullptr;
  NoToken token;
  KQTRedfishConnection connection;
  connection.auth.method = &token;
  connection.socketInfo.host = "169.254.1.1";
  // The connection is already valid at this point, so only the missing Initialize can explain the
  // refusal.
  EXPECT_EQ(API_KQT_REDFISH::CreateRedfishSystemInfoIF(connection, &info),
            KQT_REDFISH_NOT_INITIALIZED);
  EXPECT_EQ(API_KQT_REDFISH::CreateRedfishBasicAuthIF("u", "p", &basic),
            KQT_REDFISH_NOT_INITIALIZED);

  ASSERT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u)
      << "libcurl not installed?";
  // A second start is refused while the first is in force, even with another log file.
  EXPECT_EQ(API_KQT_REDFISH::Initialize({"other.log"}), KQT_REDFISH_FAILURE);
  EXPECT_EQ(API_KQT_REDFISH::CreateRedfishSystemInfoIF(connection, nullptr),
            KQT_REDFISH_INVALID_PARAMETER);
  // The first three rows each break one part of the valid connection: an empty host, a name that
  // cannot resolve because .invalid is a reserved domain, and no method. The last two show that
  // IPv4 and IPv6 literals both pass.
  const struct {
    const char* host;
    bool withMethod;
    uint32_t code;
  } cases[] = {{"", true, KQT_REDFISH_INVALID_PARAMETER},
               {"no-such-host.invalid", true, KQT_REDFISH_INVALID_PARAMETER},
               {"169.254.1.1", false, KQT_REDFISH_INVALID_PARAMETER},
               {"169.254.1.1", true, 0},
               {"fe80::1", true, 0}};
  for (const auto& c : cases) {
    KQTRedfishConnection candidate = connection;
    candidate.socketInfo.host = c.host;
    candidate.auth.method = c.withMethod ? &token : nullptr;
    info = nullptr;
    EXPECT_EQ(API_KQT_REDFISH::CreateRedfishSystemInfoIF(candidate, &info), c.code) << c.host;
    delete info;
  }
  ASSERT_EQ(API_KQT_REDFISH::CreateRedfishBasicAuthIF("admin", "secret", &basic), 0u);
  EXPECT_EQ(basic->GetUsername(), "admin");
  EXPECT_EQ(basic->GetPassword(), "secret");
  delete basic;
  EXPECT_EQ(API_KQT_REDFISH::Finalize(), 0u);
  // After Finalize the factories answer as they did before the start.
  EXPECT_EQ(API_KQT_REDFISH::CreateRedfishBasicAuthIF("u", "p", &basic),
            KQT_REDFISH_NOT_INITIALIZED);
}

TEST_F(LibraryEntryTest, GetWithoutAnyServerTriesThreeTransfersOnce) {
  ASSERT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
  NoToken token;
  KQTRedfishSocketInfo socketInfo{2, 1, "127.0.0.1", ""};  // port 1: nothing listens
  KQTRedfishAuthentication auth{KQT_REDFISH_AUTH_TOKEN, &token};
  KQTCurlCommon::HttpResponse response;
  EXPECT_EQ(KQTCurlCommon::GetURL(socketInfo, "/redfish/v1", auth, &response, true), 0xC007u);
  // No HTTP answer arrived, so the status is -1 and there is no body stream to release.
  EXPECT_EQ(response.httpStatus, -1);
  EXPECT_EQ(response.bodyStream, nullptr);
  // The recorded waits give the number of attempts: one wait of 10 for each of the three
  // transfers.
  EXPECT_EQ(platform.sleeps, (std::vector<int>{10, 10, 10}));
  // A null response is refused with the general failure code, not with the code of a failed
  // transfer.
  EXPECT_EQ(KQTCurlCommon::GetURL(socketInfo, "/", auth, nullptr, true), KQT_REDFISH_FAILURE);
}

TEST_F(LibraryEntryTest, QueriesWithoutHostSendNothing) {
  KQTRedfishWaitSettings settings;
  KQTRedfishConnection connection;
  connection.waitSettings = &settings;
  // Built directly because the factory refuses a connection with an empty host, and the queries'
  // own check would not be reached.
  KQTImplRedfishSystemInfo info(connection);
  IKQTRedfishTWAttributeInfo* holder = nullptr;
  EXPECT_EQ(info.GetTWServiceInfo(&holder), KQT_REDFISH_FAILURE);
  EXPECT_EQ(info.GetRemoteSystemGeneration(), KQT_REDFISH_FAILURE);
  // Check switched off, or no settings: ready without a request.
  settings.mireloCheckEnabled = false;
  // The switch was changed after info was built and still takes effect, since the connection
  // carries a pointer to settings. So settings must outlive info.
  EXPECT_EQ(info.waitTillMireloReadyToPerformJob(), 0u);
  KQTImplRedfishSystemInfo unset(KQTRedfishConnection{});
  EXPECT_EQ(unset.waitTillZPHReadyToPerformJob(), 0u);
  // Covers every call above: the failing queries and the skipped checks all returned without a
  // wait.
  EXPECT_TRUE(platform.sleeps.empty());
}

// The library probe is a host command like any other: through the host-command
// seam, with its time-out; a probe that fails or hangs gives no name.
TEST_F(LibraryEntryTest, TheLibraryProbeRunsThroughTheHostCommandSeam) {
  // Read returns the scripted answer and records the command and its time-out. Run records
  // nothing, so a probe sent through it would miss the three commands expected below.
  struct ScriptedCommands : IHostCommands {
    HostCommandResult Run(const std::string&, std::chrono::milliseconds) override { return {}; }
    HostCommandResult Read(const std::string& command, size_t,
                           std::chrono::milliseconds timeout) override {
      commands.push_back(command);
      timeouts.push_back(timeout);
      return answer;
    }
    HostCommandResult answer;
    std::vector<std::string> commands;
    std::vector<std::chrono::milliseconds> timeouts;
  } commands;
  IHostCommands* previous = HostProcess::SetCommands(&commands);
  commands.answer = {0, false, "\tlibcurl-probe.so.9 (libc6,x86-64) => /x/libcurl-probe.so.9\n"};
  // The name is the text between the leading tab and the first space.
  EXPECT_EQ(KQTCurlCommon::getCurlLibName(), "libcurl-probe.so.9");
  // The output names a library here too, so the empty result shows that output from a timed-out
  // probe is not used.
  commands.answer = {-1, true, "\tlibcurl-probe.so.9 (libc6,x86-64)"};
  EXPECT_EQ(KQTCurlCommon::getCurlLibName(), "");
  commands.answer = {1 << 8, false, ""};
  EXPECT_EQ(KQTCurlCommon::getCurlLibName(), "");
  // Has to come before commands goes out of scope, or HostProcess would keep a pointer to a
  // destroyed object.
  HostProcess::SetCommands(previous);
  // Three calls give three commands, so neither a found name nor a failure is cached.
  EXPECT_EQ(commands.commands, std::vector<std::string>(3, "ldconfig -p | grep libcurl.so"));
  for (const auto timeout : commands.timeouts) {
    EXPECT_GT(timeout.count(), 0);
    EXPECT_LE(timeout, std::chrono::minutes(1));
  }
}

TEST(RedfishParsing, ReplyBodies) {
  std::unique_ptr<IKQTRedfishTWAttributeInfo> attr(
      KQTImplRedfishSystemInfo::parseTWAttrServiceQueryResponse(
          R"({"Oem":{"Vorn":{"VornSystem":{"SystemID":2304}}}})"));
  ASSERT_TRUE(attr);
  // 2304 is 0x900, written as four hex digits with a leading zero.
  EXPECT_EQ(attr->GetSystemID(), "0900");
  attr.reset(KQTImplRedfishSystemInfo::parseTWAttrServiceQueryResponse(R"({"Oem":{}})"));
  ASSERT_TRUE(attr);
  EXPECT_EQ(attr->GetSystemID(), "");
  // A body that is not JSON gives null, whereas valid JSON without the field gives an object with
  // an empty ID.
  EXPECT_EQ(KQTImplRedfishSystemInfo::parseTWAttrServiceQueryResponse("<html>"), nullptr);

  // The text Ready and the boolean true both count as ready, but the text TRUE does not. A missing
  // field is a plain failure, while a body that is no JSON has its own code.
  const struct {
    const char* body;
    uint32_t code;
  } bmc[] = {{R"({"Oem":{"Vorn":{"BMCReady":"Ready"}}})", 0},
             {R"({"Oem":{"Vorn":{"BMCReady":true}}})", 0},
             {R"({"Oem":{"Vorn":{"BMCReady":"TRUE"}}})", KQT_REDFISH_FAILURE},
             {R"({"Oem":{}})", KQT_REDFISH_FAILURE},
             {"not json", KQT_REDFISH_BAD_JSON}};
  for (const auto& c : bmc)
    EXPECT_EQ(KQTImplRedfishSystemInfo::parseAndCheckBMCReadyServiceResponse(c.body), c.code)
        << c.body;

  KQTImplRedfishSystemInfo info(KQTRedfishConnection{});
  // Codes are one below the generation: T3 gives 2, T6 gives 5 and T7 gives 6. T3 wins when a text
  // names both T7 and T3, and words after the name do no harm. An unknown T9 and an empty body
  // give 0, but JSON without the field counts as T7.
  const struct {
    const char* body;
    int32_t code;
  } generations[] = {{R"({"SystemGeneration":"T6 server"})", 5},
                     {R"({"SystemGeneration":"T7 T3"})", 2},
                     {R"({"SystemGeneration":"T9"})", 0},
                     {R"({"SystemGeneration":"T7"})", 6},
                     {R"({"Other":1})", 6},
                     {"", 0}};
  for (const auto& c : generations)
    EXPECT_EQ(info.parseServiceQueryResponseForRemoteSystemGeneration(c.body), c.code) << c.body;
}

}  // namespace
