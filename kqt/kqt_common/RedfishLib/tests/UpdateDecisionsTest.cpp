// The Redfish client's pure decisions and parses on the update side: job and
// task states to result codes, the inventory dialects' member parses, the
// service information's paths, the request bodies and the Location header.
#include <sys/socket.h>

#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "KQTCurlCommon.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTImplRedfishSystemAction.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishUpdateJobs.h"
#include "RedfishTestSupport.h"

using U = KQTImplRedfishSoftwareUpdate;
using Jobs = KQTRedfishUpdateJobs;
using Inv = KQTImplRedfishSoftwareInventory;

TEST(RedfishJobDecision, MainControllerTaskAndJobStates) {
  const struct {
    const char* taskState;
    const char* jobState;
    const char* taskStatus;
    const char* messageId;
    uint32_t expected;
  } cases[] = {
      {"Completed", "Completed", "OK", "PR19", 0},
      {"COMPLETED", "completed", "ok", "", 0},  // any letter case
      {"Completed", "UserIntervention", "OK", "RED001", 88},
      {"Completed", "UserIntervention", "OK", "PR39.1", 2},
      {"Completed", "Completed", "Critical", "", 0xE009},
      {"Completed", "Completed", "Warning", "", 0xE015},  // completed: the version decides
      {"Exception", "Running", "OK", "", 0xE009},
      {"exception", "Running", "Critical", "", 0xE009},
      {"Running", "Scheduled", "OK", "", 0xE00D},
      {"Running", "Running", "OK", "", 0xE008},
      {"New", "New", "OK", "", 0xE008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.taskState) + "/" + c.jobState + "/" + c.taskStatus + "/" +
                 c.messageId);
    EXPECT_EQ(Jobs::validatejobstatus(0, c.taskState, c.jobState, c.taskStatus, c.messageId),
              c.expected);
  }
}

TEST(RedfishJobDecision, OpenBmcTaskStatesAndTheJobWord) {
  const struct {
    int jobWord;
    const char* state;
    const char* status;
    uint32_t expected;
  } cases[] = {
      // Eight characters with the job word set: "Starting" is on its way, the others failed.
      {1, "Starting", "OK", 0xE008},
      {1, "Stopping", "OK", 0xE009},
      // A task that has not begun is still going, never failed; a bad status still fails it.
      {0, "Starting", "OK", 0xE008},
      {0, "New", "OK", 0xE008},
      {1, "Pending", "OK", 0xE008},
      {0, "Pending", "Critical", 0xE009},
      {1, "Completed", "OK", 0},
      {1, "Completed", "Warning", 0xE015},
      {1, "Completed", "Critical", 0xE009},
      {1, "Running", "OK", 0xE008},
      {1, "Running", "Critical", 0xE009},
      {1, "Exception", "OK", 0xE009},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + "/" + c.status + " word " + std::to_string(c.jobWord));
    EXPECT_EQ(Jobs::validatejobstatusZPH(c.jobWord, c.state, c.status), c.expected);
  }
  EXPECT_EQ(Jobs::validateJobUri("Completed", "OK"), 0u);
  EXPECT_EQ(Jobs::validateJobUri("Completed", "Critical"), 0xE009u);
  EXPECT_EQ(Jobs::validateJobUri("Completed", "Warning"), 0xE015u);
  EXPECT_EQ(Jobs::validateJobUri("Exception", ""), 0xE009u);
  EXPECT_EQ(Jobs::validateJobUri("Running", "OK"), 0xE008u);
}

TEST(RedfishJobDecision, ParsesFillTheProcessWideMessageOnlyWithBothTexts) {
  std::string taskState, jobState, taskStatus, name, id;
  kqtredfishupdatejobmessage.Set("before", "B1");
  EXPECT_EQ(Jobs::parseJobStatus(R"({"TaskState":"Running","TaskStatus":"OK","Name":"Task Mirelo",
                                   "Oem":{"Vorn":{"JobState":"Running","Message":"","MessageId":"X"}}})",
                                 taskState, jobState, taskStatus, name, id),
            0u);
  EXPECT_EQ(taskState, "running");
  EXPECT_EQ(name, "Task Mirelo");  // the name keeps its case
  EXPECT_EQ(kqtredfishupdatejobmessage.GetJobMessage(), "before");
  EXPECT_EQ(Jobs::parseJobStatus(R"({"TaskState":"Completed","TaskStatus":"OK",
                                   "Oem":{"Vorn":{"JobState":"Completed","Message":"Done.","MessageId":"PR19"}}})",
                                 taskState, jobState, taskStatus, name, id),
            0u);
  EXPECT_EQ(kqtredfishupdatejobmessage.GetJobMessageID(), "PR19");
  // Not JSON, or no job state: 0xE006.
  EXPECT_EQ(Jobs::parseJobStatus("<html>", taskState, jobState, taskStatus, name, id), 0xE006u);
  EXPECT_EQ(
      Jobs::parseJobStatus(R"({"TaskState":"Running"})", taskState, jobState, taskStatus, name, id),
      0xE006u);
  std::string state, status;
  EXPECT_EQ(
      Jobs::ParseJobURI(
          R"({"JobState":"Completed","JobStatus":"OK","Messages":[{"Message":"m","MessageId":"J1"}]})",
          state, status),
      0u);
  EXPECT_EQ(kqtredfishupdatejobmessage.GetJobMessageID(), "J1");
  EXPECT_EQ(Jobs::ParseJobURI(R"({"JobState":"Completed"})", state, status), 0xE006u);
  EXPECT_EQ(Jobs::parseJobStatusZPH("not json", state, status), 0xE006u);
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(Jobs::parseJobStatusZPH(R"({"TaskState":"Running"})", state, status), 0xE000u);
}

KQTImplDeviceInfo installed(const char* componentId, const char* version) {
  return {componentId, componentId, version, componentId, "FRMW", IKQTDeviceInfo::DEVICE_COMPONENT,
          {}};
}

// After the controller told no outcome, only the package's own component counts: at the
// package's version, changed since before the image went out. A new entry of another component,
// or of the package's component that the first inventory did not list, proves nothing.
TEST(RedfishEvidence, OnlyThePackagesOwnComponentAtItsVersionIsEvidence) {
  const KQTRedfishPackage package{
      "25.08.01", [](const IKQTDeviceInfo& device) { return device.GetComponentId() == "25227"; }};
  using Installed = kqt::Read<std::vector<KQTImplDeviceInfo>>;
  const Installed before = std::vector{installed("25227", "25.05.00"), installed("159", "2.1")};
  const struct {
    const char* name;
    KQTRedfishPackage package;
    Installed before;
    Installed after;
    kqt::Outcome outcome;
  } cases[] = {
      {"the package's version now", package, before,
       std::vector{installed("25227", "25.08.01"), installed("159", "2.1")}, kqt::Outcome::Applied},
      {"unchanged, another component new", package, before,
       std::vector{installed("25227", "25.05.00"), installed("159", "2.2"), installed("1", "1")},
       kqt::Outcome::HandedOverNotRead},
      {"another version than the package's", package, before,
       std::vector{installed("25227", "25.09.00"), installed("159", "2.1")},
       kqt::Outcome::NotApplied},
      {"listed only after, at the package's version", package, std::vector{installed("159", "2.1")},
       std::vector{installed("25227", "25.08.01")}, kqt::Outcome::HandedOverNotRead},
      {"no longer listed", package, before, std::vector{installed("159", "2.1")},
       kqt::Outcome::HandedOverNotRead},
      {"the inventory before unreadable", package, kqt::readFailed("busy"),
       std::vector{installed("25227", "25.08.01")}, kqt::Outcome::HandedOverNotRead},
      {"the inventory after unreadable", package, before, kqt::readFailed("busy"),
       kqt::Outcome::HandedOverNotRead},
      {"no package named", KQTRedfishPackage{}, before, std::vector{installed("25227", "25.08.01")},
       kqt::Outcome::HandedOverNotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const kqt::RunOutcome outcome = kqt::outcomeFromVersions(
        Jobs::packageVersions(c.package, c.before, c.after), package.version, true);
    EXPECT_EQ(outcome.kind, c.outcome) << outcome.text();
  }
  const auto versions =
      Jobs::packageVersions(package, kqt::readFailed("the controller answered busy"), before);
  EXPECT_EQ(versions.cause(), "before the update, the controller answered busy");
}

// The results a follow ends with: only the controller's own word on its task or job is a told
// outcome; the evidence rule's outcomes have codes of their own.
TEST(RedfishEvidence, OnlyTheTasksOwnEndIsAToldOutcome) {
  EXPECT_EQ(KQTRedfishOutcome::Told(0)->kind, kqt::Outcome::Applied);
  EXPECT_EQ(KQTRedfishOutcome::Told(2)->kind, kqt::Outcome::AppliedRebootPending);
  EXPECT_EQ(KQTRedfishOutcome::Told(88)->kind, kqt::Outcome::AppliedPowerCyclePending);
  EXPECT_EQ(KQTRedfishOutcome::Told(KQT_REDFISH_JOB_FAILED)->kind, kqt::Outcome::NotApplied);
  for (uint32_t code : {KQT_REDFISH_JOB_INCOMPLETE, KQT_REDFISH_JOB_STATUS_FAILED,
                        KQT_REDFISH_JOB_SCHEDULED, KQT_REDFISH_JOB_WARNING, KQT_REDFISH_FAILURE,
                        KQT_REDFISH_OUTCOME_NOT_READ, KQT_REDFISH_HTTP_STATUS_BASE | 404u})
    EXPECT_FALSE(KQTRedfishOutcome::Told(code)) << code;
  EXPECT_EQ(KQTRedfishOutcome::CodeOf({kqt::Outcome::Applied, ""}), 0u);
  EXPECT_EQ(KQTRedfishOutcome::CodeOf({kqt::Outcome::NotApplied, ""}), KQT_REDFISH_JOB_FAILED);
  EXPECT_EQ(KQTRedfishOutcome::CodeOf({kqt::Outcome::HandedOverNotRead, ""}),
            KQT_REDFISH_OUTCOME_NOT_READ);
}

// The causes an outcome or a failure record names, as the controller gave them: an HTTP status,
// a refused certificate, the transfer's failure, a USB network request answered busy.
TEST(RedfishEvidence, ACodeIsNamedByItsCause) {
  const struct {
    uint32_t code;
    const char* cause;
  } cases[] = {
      {KQT_REDFISH_HTTP_STATUS_BASE | 404, "the controller answered HTTP status 404"},
      {KQT_REDFISH_HTTP_STATUS_BASE | 503, "the controller answered HTTP status 503"},
      {KQT_REDFISH_CURL_ERROR_BASE | 60,
       "TLS verification of the controller's certificate failed (HTTP library error 60)"},
      {KQT_REDFISH_CURL_ERROR_BASE | 7, "the transfer failed (HTTP library error 7)"},
      {KQT_REDFISH_CURL_ERROR_BASE | 28,
       "the controller did not answer in time (HTTP library error 28)"},
      {0xC0, "the controller answered busy (completion code 0xC0)"},
      {0xCC, "the controller answered completion code 0xCC"},
      {KQT_REDFISH_BAD_JSON, "the controller's answer was malformed"},
      {KQT_REDFISH_JOB_STATUS_FAILED, "the update's task could not be read"},
      {KQT_REDFISH_FAILURE, "error 0xE000"},
  };
  for (const auto& c : cases) EXPECT_EQ(KQTRedfishOutcome::CauseOf(c.code), c.cause) << c.code;
}

class RollbackFollow : public ::testing::Test, public RedfishUnitFixture {};

// A rollback the controller accepted without naming its task has nothing to follow: its outcome
// was not read, told at once, without a poll; a named task is polled.
TEST_F(RollbackFollow, AnAcceptedRollbackWithoutATaskIsNotReadWithoutPolling) {
  KQTRedfishConnection connection;  // no controller: a poll's GET fails at once
  U update(connection, "", "", "", "");
  EXPECT_EQ(update.followAcceptedRollback(""), KQT_REDFISH_OUTCOME_NOT_READ);
  EXPECT_TRUE(platform.sleeps.empty()) << "no task was polled";
  EXPECT_NE(update.followAcceptedRollback("/redfish/v1/TaskService/TaskMonitors/7"), 0u);
  EXPECT_FALSE(platform.sleeps.empty()) << "the named task is polled";
}

TEST(RedfishInventoryParse, OneMemberPerDialect) {
  // Before T7: the maker's object carries all but the name and version; PCI wins over component.
  std::unique_ptr<IKQTDeviceInfo> pci(Inv::parseDeviceInventoryJSON(
      R"({"Name":"NIC","Version":"1.2","Oem":{"Vorn":{"VornSoftwareInventory":{"ElementName":"Port 1",
            "ComponentType":"FRMW","ComponentID":"101","DeviceID":"16D7","SubDeviceID":"1","VendorID":"14E4",
            "SubVendorID":"1028"}}}})"));
  ASSERT_NE(pci, nullptr);
  EXPECT_EQ(pci->GetDeviceType(), IKQTDeviceInfo::DEVICE_PCI);
  EXPECT_EQ(pci->GetDisplayName(), "NIC");
  EXPECT_EQ(pci->GetDeviceName(), "Port 1");
  EXPECT_EQ(pci->GetPCIDeviceInfo().vendorId, "14E4");
  // Neither identifier, or no maker's object: no device.
  EXPECT_EQ(
      Inv::parseDeviceInventoryJSON(R"({"Name":"x","Oem":{"Vorn":{"VornSoftwareInventory":{}}}})"),
      nullptr);
  EXPECT_EQ(Inv::parseDeviceInventoryJSON(R"({"Name":"x"})"), nullptr);

  // T7 single member: "Id" must name an installed firmware.
  KQTImplRedfishSoftwareInventory::m_listCompIDCompType.emplace("159", "BIOS");
  std::unique_ptr<IKQTDeviceInfo> t7(Inv::parseDeviceInventoryJSONT7(
      R"({"Name":"BIOS","Id":"Installed-159-2.1","Version":"2.1","SoftwareId":"159"})"));
  ASSERT_NE(t7, nullptr);
  EXPECT_EQ(t7->GetComponentType(), "BIOS");
  EXPECT_EQ(
      Inv::parseDeviceInventoryJSONT7(R"({"Name":"BIOS","Id":"Previous-159","SoftwareId":"159"})"),
      nullptr);

  // Open firmware: "InstanceType" exactly "Installed", read under VornOpenBMC or else Vorn.
  std::unique_ptr<IKQTDeviceInfo> open(Inv::parseDeviceInventoryJSONZPH(
      R"({"Description":"Diag","Version":"3","SoftwareId":"25227","Oem":{"Vorn":{"InstanceType":"Installed"}}})"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->GetComponentType(), "FRMW");
  EXPECT_EQ(open->GetDeviceType(), IKQTDeviceInfo::DEVICE_COMPONENT);
  EXPECT_EQ(
      Inv::parseDeviceInventoryJSONZPH(
          R"({"SoftwareId":"1","Oem":{"VornOpenBMC":{"VornOpenBMCSoftwareInventory":{"InstanceType":"installed"}}}})"),
      nullptr);
}

TEST(RedfishInventoryParse, CollectionPaths) {
  const std::string body =
      R"({"Members":[{"@odata.id":"/inv/Installed-1"},{"@odata.id":"/inv/Previous-1"},
                                 {"other":1},{"@odata.id":"/inv/Installed-2"}]})";
  std::unique_ptr<std::list<std::string>> installed(Inv::parseInventoryJSON(body));
  EXPECT_EQ(*installed, (std::list<std::string>{"/inv/Installed-1", "/inv/Installed-2"}));
  std::unique_ptr<std::list<std::string>> all(Inv::parseInventoryJSONZPH(body));
  EXPECT_EQ(all->size(), 3u);
  std::unique_ptr<std::list<std::string>> none(Inv::parseInventoryJSON("not json"));
  EXPECT_TRUE(none->empty());
}

TEST(RedfishServiceParse, PathsByDialect) {
  KQTRedfishConnection connection;  // no host: no request, no IPMI (basic kind without method)
  connection.auth.kind = 7;
  KQTImplRedfishServiceInfo t6("/redfish/v1/UpdateService", connection);
  t6.parseServiceQueryResponse(R"({"ServiceEnabled":false,"FirmwareInventory":{"@odata.id":"/inv"},
        "Actions":{"Oem":{"#First.Install":{"target":"/first"},"#Second.Install":{"target":"/second"}}}})");
  EXPECT_EQ(t6.GetInventoryURL(), "/inv");
  EXPECT_EQ(t6.GetUploadURL(), "/inv");
  EXPECT_EQ(t6.GetInstallURL(), "/first");
  EXPECT_EQ(t6.GetRollbackMireloT7URL(), "");  // no host: the query sends nothing
  EXPECT_FALSE(t6.IsServiceEnabled());

  KQTImplRedfishServiceInfo plain("/redfish/v1/UpdateService", connection);
  plain.parseServiceQueryResponseZPH(
      R"({"ServiceEnabled":true,"FirmwareInventory":{"@odata.id":"/inv"},
        "HttpPushUri":"/push"})");
  EXPECT_EQ(plain.GetUploadURL(), "/push");
  EXPECT_EQ(plain.GetInstallURL(), "/push");
  EXPECT_FALSE(KQTCurlCommon::g_multipartUpload);
  // The enabled flag is read in both parses.
  EXPECT_TRUE(plain.IsServiceEnabled());
  KQTImplRedfishServiceInfo multipart("/redfish/v1/UpdateService", connection);
  multipart.parseServiceQueryResponseZPH(
      R"({"HttpPushUri":"/push","MultipartHttpPushUri":"/multi"})");
  EXPECT_EQ(multipart.GetInstallURL(), "/multi");
  EXPECT_EQ(multipart.GetRollbackMireloT7URL(), "/multi");
  EXPECT_TRUE(KQTCurlCommon::g_multipartUpload);
  KQTCurlCommon::g_multipartUpload = false;
}

TEST(RedfishUpdateBodies, RequestBodiesAndLocation) {
  KQTCurlCommon::HttpResponse reply;
  reply.headerStream =
      new std::ostringstream("HTTP/1.1 201 Created\r\nLocation: /inv/Available-1\r\n\r\n");
  const std::string install = U::createPostFieldsForUpdate(reply);
  EXPECT_NE(install.find("\"SoftwareIdentityURIs\":\t[\"/inv/Available-1\"]"), std::string::npos)
      << install;
  EXPECT_NE(install.find("\"InstallUpon\":\t\"NextReboot\""), std::string::npos);
  EXPECT_EQ(U::getJobIDLocationURI(reply), "/inv/Available-1");
  reply.Release();
  reply.headerStream = new std::ostringstream("HTTP/1.1 202 Accepted\r\nlocation: /t/5\r\n\r\n");
  EXPECT_EQ(U::getJobIDLocationURI(reply), "/t/5");  // the lower-case name is taken too
  reply.Release();
  reply.headerStream = new std::ostringstream("HTTP/1.1 202 Accepted\r\n\r\n");
  EXPECT_EQ(U::createPostFieldsForUpdate(reply), "");
  reply.Release();
  EXPECT_NE(U::createPostFieldsForRollbackUpdate().find("\"OperationType\":\t\"Rollback\""),
            std::string::npos);
  EXPECT_NE(U::createHttpPushApplyTime().find("\"ApplyTime\":\t\"OnReset\""), std::string::npos);
  EXPECT_NE(KQTImplRedfishSystemAction::createPostFieldsForReboot().find(
                "\"ResetType\":\t\"ForceRestart\""),
            std::string::npos);
}

// A reference from the controller's reply becomes a path after "https://host:port": its own
// paths, and its own origin however it is written (IPv6 short or long, letter case, the default
// port given or not, the link-local zone given or left out), never one that names another host
// (user information, another address, port, scheme or zone) or breaks the URL.
TEST(RedfishControllerPath, OnlyAPathOrTheControllersOwnOriginPasses) {
  const KQTRedfishSocketInfo v4{AF_INET, 443, "169.254.0.17", ""};
  const KQTRedfishSocketInfo v6{AF_INET6, 8443, "fe80::1%usb0", ""};
  const KQTRedfishSocketInfo t7{AF_INET6, 443, "fe80::1", ""};
  const KQTRedfishSocketInfo named{AF_INET, 443, "bmc.example", ""};
  const char* const long7 = "https://[fe80:0000:0000:0000:0000:0000:0000:0001]/redfish/v1/Tasks/7";
  const struct {
    const KQTRedfishSocketInfo& controller;
    const char* reference;
    const char* path;  // null: refused
  } cases[] = {
      {v4, "/redfish/v1/TaskService/Tasks/JID_1", "/redfish/v1/TaskService/Tasks/JID_1"},
      {v4, "https://169.254.0.17:443/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {v4, "HTTPS://169.254.0.17:443/t?x=1#y", "/t?x=1#y"},
      {v4, "https://169.254.0.17/t", "/t"},  // the default port left out
      {v4, "https://169.254.0.17:0443/t", "/t"},
      {v6, "https://[fe80::1%usb0]:8443/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {v6, "https://[fe80::1%25usb0]:8443/t", "/t"},  // the zone as a URL writes it
      {v6, "https://[FE80:0:0:0:0:0:0:1]:8443/t", "/t"},
      {v6, "https://[fe80::1]:8443/t", "/t"},  // the zone is the host's side: it may be left out
      {t7, "https://[fe80::1]/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {t7, "https://[fe80::1]:443/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {t7, long7, "/redfish/v1/Tasks/7"},
      {named, "https://BMC.Example/t", "/t"},
      {v4, "@evil.example/redfish/v1/Tasks/7", nullptr},
      {v4, "https://169.254.0.17:443@evil.example/t", nullptr},
      {v4, "https://user@169.254.0.17/t", nullptr},
      {t7, "https://[fe80::1]@evil.example/t", nullptr},
      {v4, "https://169.254.0.170:443/t", nullptr},
      {v4, "https://169.254.000.017/t", nullptr},
      {v4, "https://169.254.0.17:4430/t", nullptr},
      {v4, "https://169.254.0.17:/t", nullptr},
      {v4, "https://169.254.0.17:99999/t", nullptr},
      {v4, "http://169.254.0.17:443/t", nullptr},
      {v4, "ftp://169.254.0.17/t", nullptr},
      {v4, "https://169.254.0.17:443", nullptr},
      {v4, "https://169.254.0.17?t", nullptr},
      {v4, "redfish/v1/Tasks/7", nullptr},
      {v4, "", nullptr},
      {v4, "/t 1", nullptr},
      {v4, "/t\r\nX-Injected: 1", nullptr},
      {v4, "https://[169.254.0.17]/t", nullptr},
      {v6, "https://fe80::1%usb0:8443/t", nullptr},
      {v6, "https://[fe80::1%eth0]:8443/t", nullptr},  // another link
      {v6, "https://[fe80::2]:8443/t", nullptr},
      {v6, "https://[fe80::1:8443/t", nullptr},
      {t7, "https://[fe80::1%usb0]/t", nullptr},  // a zone the controller's address has not
      {t7, "https://[fe80::1]:8443/t", nullptr},
      {named, "https://bmc.example.evil/t", nullptr},
      {KQTRedfishSocketInfo{}, "https://:0/t", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    std::string path = "stale";
    EXPECT_EQ(KQTCurlCommon::ControllerPath(c.reference, c.controller, path), c.path != nullptr);
    EXPECT_EQ(path, c.path != nullptr ? c.path : "");
  }
  std::string same = "https://169.254.0.17:443/t/9";
  EXPECT_TRUE(KQTCurlCommon::ControllerPath(same, v4, same)) << "the reference may be the output";
  EXPECT_EQ(same, "/t/9");
}

TEST(RedfishJobQueue, UnreadableOrEmptyQueueDeletesNothing) {
  KQTRedfishConnection connection;
  KQTImplRedfishSystemAction action(connection);
  EXPECT_EQ(action.DeleteMireloJobQueueURLs("not json"), 0u);
  EXPECT_EQ(action.DeleteMireloJobQueueURLs(R"({"Members":[]})"), 0u);
  EXPECT_EQ(action.DeleteMireloJobQueueURLs(R"({"Members":[{"no-id":1}]})"), 0u);
  EXPECT_EQ(action.ClearMireloJobQueue(), 0xE000u);  // no controller address
}
