// Text functions, code conversions, URL and header building of the Redfish client.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <cJSON.h>
#include <gtest/gtest.h>

#include "CLogger.h"
#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishSettings.h"
#include "RedfishTestSupport.h"

using namespace API_KQT_REDFISH;

TEST(RedfishText, StripQuotesAndWhitespace) {
  EXPECT_EQ(stripJSONStringEndQuotes("\""), "\"");
  EXPECT_EQ(stripJSONStringEndQuotes("\"\""), "");
  EXPECT_EQ(stripJSONStringEndQuotes("\"Ready\""), "Ready");
  EXPECT_EQ(stripJSONStringEndQuotes("\"half"), "\"half");
  EXPECT_EQ(stripWhitespace(" a b\r\n\tc "), "ab\tc");
}

TEST(RedfishText, ExtractMemberText) {
  cJSON* json = cJSON_Parse(
      R"({"nothing": null, "five": 5, "text": "Ready", "Flag": true, "obj": {"a": 1}})");
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(extractJSONStrValue(json, "nothing"), "");
  EXPECT_EQ(extractJSONStrValue(json, "absent"), "");
  EXPECT_EQ(extractJSONStrValue(json, "five"), "5");
  EXPECT_EQ(extractJSONStrValue(json, "text"), "Ready");
  EXPECT_EQ(extractJSONStrValue(json, "flag"), "true");  // names compare without case
  EXPECT_EQ(extractJSONStrValue(nullptr, "text"), "");
  cJSON_Delete(json);
}

TEST(RedfishText, DecimalToHex) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"2304", "0900"}, {"70000", "11170"}, {"", "0000"},
               {"abc", "0000"},  {"0x900", "0000"},  {" 15x", "000f"}};
  for (const auto& c : cases) EXPECT_EQ(convertDecToHexa(c.in), c.out) << c.in;
}

TEST(RedfishText, HeaderParsingKeepsFirstValueAndSkipsStatusLine) {
  std::map<std::string, std::string> headers{{"old", "entry"}};
  parseHttpHeader(
      "HTTP/1.1 201 Created\r\nLocation: /redfish/v1/TaskService/Tasks/1\r\nLocation: /other\r\n",
      headers);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers["Location"], "/redfish/v1/TaskService/Tasks/1");
  parseHttpHeader("", headers);
  EXPECT_TRUE(headers.empty());
}

TEST(RedfishCodes, HttpStatusAndLibraryCodes) {
  EXPECT_EQ(KQTCurlCommon::ConvertHTTPStatus(200), 0u);
  EXPECT_EQ(KQTCurlCommon::ConvertHTTPStatus(299), 0u);
  EXPECT_EQ(KQTCurlCommon::ConvertHTTPStatus(404), 0xE194u);
  EXPECT_EQ(KQTCurlCommon::ConvertHTTPStatus(500), 0xE1F4u);
  EXPECT_EQ(KQTCurlCommon::ConvertHTTPStatus(-1), 0xFFFFFFFFu);
  EXPECT_EQ(KQTCurlCommon::ConvertCURLErrorCode(7), 0xC007u);
  EXPECT_EQ(KQTCurlCommon::ConvertCURLErrorCode(28), 0xC01Cu);
}

TEST(RedfishTransport, UrlBracketsOnlyIPv6) {
  KQTRedfishAuthentication auth;
  const struct {
    int family;
    const char* host;
    const char* url;
  } cases[] = {
      {10, "fde1::1", "https://[fde1::1]:443/redfish/v1"},
      {2, "169.254.1.1", "https://169.254.1.1:443/redfish/v1"},
      {0, "169.254.1.1", "https://169.254.1.1:443/redfish/v1"},
  };
  for (const auto& c : cases) {
    KQTRedfishSocketInfo socketInfo{c.family, 443, c.host, "mirelo"};
    EXPECT_EQ(KQTCurlCommon::CreateConnectionInfo(socketInfo, "/redfish/v1", "mirelo", auth).url,
              c.url);
  }
}

// Every request's URL is the controller's origin and a path: whatever a reply named, anything
// that is not a plain path of the controller gives no URL, so nothing is sent.
TEST(RedfishTransport, OnlyAPathOfTheControllerBecomesAUrl) {
  const KQTRedfishSocketInfo socketInfo{2, 443, "169.254.1.1", "mirelo"};
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/redfish/v1/UpdateService", "https://169.254.1.1:443/redfish/v1/UpdateService"},
      {"//other.example/x", "https://169.254.1.1:443//other.example/x"},
      {"@other.example/redfish/v1", ""},
      {":8443@other.example/redfish/v1", ""},
      {"https://other.example/redfish/v1", ""},
      {"redfish/v1", ""},
      {"", ""},
      {"/a b", ""},
      {"/a\r\nX-Injected: 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(KQTCurlCommon::CreateConnectionInfo(socketInfo, c.path, "mirelo",
                                                  KQTRedfishAuthentication{})
                  .url,
              c.url);
  }
}

namespace {
struct FixedToken : IKQTRedfishOAuthMethod {
  std::string token;
  int reads = 0;
  std::string GetOAuthToken() override {
    ++reads;
    return token;
  }
};
}  // namespace

TEST(RedfishTransport, BearerHeaderOnlyForNonEmptyToken) {
  FixedToken source;
  KQTRedfishAuthentication auth{KQT_REDFISH_AUTH_TOKEN, &source};
  EXPECT_TRUE(KQTCurlCommon::CreateHttpHeader(auth).empty());
  source.token = "abc";
  auto headers = KQTCurlCommon::CreateHttpHeader(auth);
  EXPECT_EQ(headers["Authorization"], "bearer abc");
  EXPECT_EQ(source.reads, 2);  // read again for every header map
  KQTRedfishAuthentication basic{KQT_REDFISH_AUTH_BASIC, nullptr};
  EXPECT_TRUE(KQTCurlCommon::CreateHttpHeader(basic).empty());
}

TEST(RedfishTransport, LoggedHeadersHideCredentials) {
  const std::string in =
      "HTTP/1.1 200 OK\r\nX-Auth-Token: secret1\r\nset-cookie: s=secret2\r\n"
      "Authorization: bearer secret3\r\nContent-Type: application/json\r\n";
  const std::string out = KQTCurlCommon::RedactHeaderText(in);
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(out.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
}

// A reply is logged as its start only, and a long log line says it was cut.
TEST(RedfishTransport, LoggedRepliesAreBounded) {
  const std::size_t most = KQTCurlCommon::kLogExcerptBytes;
  EXPECT_EQ(KQTCurlCommon::LogExcerpt("{}"), "{}");
  EXPECT_EQ(KQTCurlCommon::LogExcerpt(std::string(most, 'a')), std::string(most, 'a'));
  EXPECT_EQ(KQTCurlCommon::LogExcerpt(std::string(most + 1, 'a')),
            std::string(most, 'a') + " ... (" + std::to_string(most + 1) + " bytes in all)");

  char pattern[] = "/var/tmp/kqt-dbglog.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/debug_status.log";
  restartDebugLog(path);
  dbgLog("TextFunctionsTest", 1, "Response:%s", std::string(10000, 'r').c_str());
  CLogger::GetInstance()->CloseHandle();
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  EXPECT_LT(line.size(), 4200u);
  EXPECT_NE(line.find("r ... (cut, 10009 characters in all)"), std::string::npos) << line;
  unlink(path.c_str());
  rmdir(pattern);
}

// Every line of the library is named by its source file's name alone, as before the one LOG.
TEST(RedfishTransport, LogLinesAreNamedByTheSourceFilesName) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"/work/kqt/kqt_common/RedfishLib/src/KQTRedfishWait.cpp", "KQTRedfishWait"},
      {"src/KQTImplEnableUsbniclinux.cpp", "KQTImplEnableUsbniclinux"},
      {"TextFunctionsTest", "TextFunctionsTest"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sourceName(c.file), c.name) << c.file;
}

TEST(RedfishSettings, ParsesAnchorsAndTag) {
  const auto s = KQTRedfishSettings::Parse(
      "# comment\n ca_file = /x/ca.pem \nca_path=/x/dir\noauth_app_tag = 0011223344556677\n");
  EXPECT_EQ(s.caFile, "/x/ca.pem");
  EXPECT_EQ(s.caPath, "/x/dir");
  ASSERT_TRUE(s.hasAppTag);
  EXPECT_EQ(s.appTag[0], 0x00);
  EXPECT_EQ(s.appTag[7], 0x77);
  for (const char* bad :
       {"oauth_app_tag = 00112233", "oauth_app_tag = 00112233445566zz", "oauth_app_tag ="})
    EXPECT_FALSE(KQTRedfishSettings::Parse(bad).hasAppTag) << bad;
}

TEST(RedfishSettings, PackageFileFillsWhatTheHostFileLeavesUnset) {
  if (geteuid() != 0) GTEST_SKIP() << "the settings files must be root's own";
  char pattern[] = "/var/tmp/kqt-settings.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const auto write = [](const std::string& path, const std::string& text, mode_t mode) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    chmod(path.c_str(), mode);
  };
  const std::string host = dir + "/host.conf";
  write(KQTRedfishSettings::PACKAGE_SETTINGS_FILE,
        "ca_file = /pkg/ca.pem\noauth_app_tag = 0011223344556677\n", 0644);

  // No host file: the package's values.
  auto s = KQTRedfishSettings::Load(host);
  EXPECT_EQ(s.caFile, "/pkg/ca.pem");
  ASSERT_TRUE(s.hasAppTag);
  EXPECT_EQ(s.appTag[7], 0x77);

  // The host's values win; what it leaves unset still comes from the package.
  write(host, "ca_file = /host/ca.pem\n", 0644);
  s = KQTRedfishSettings::Load(host);
  EXPECT_EQ(s.caFile, "/host/ca.pem");
  ASSERT_TRUE(s.hasAppTag);
  EXPECT_EQ(s.appTag[0], 0x00);
  write(host, "oauth_app_tag = 8899AABBCCDDEEFF\n", 0644);
  s = KQTRedfishSettings::Load(host);
  EXPECT_EQ(s.appTag[0], 0x88);

  // A package file others may write is not taken.
  write(host, "", 0644);
  chmod(KQTRedfishSettings::PACKAGE_SETTINGS_FILE, 0666);
  EXPECT_FALSE(KQTRedfishSettings::Load(host).hasAppTag);

  ASSERT_EQ(chdir(previous), 0);
  unlink((dir + "/" + KQTRedfishSettings::PACKAGE_SETTINGS_FILE).c_str());
  unlink(host.c_str());
  rmdir(dir.c_str());
}
