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
      {1, "Starting", "OK", 0},  // eight characters with the job word set: only "starting" passes
      {1, "Stopping", "OK", 0xE009},
      // A task that has not begun is still going, never failed; a bad status still fails it.
      {0, "Starting", "OK", 0xE008},
      {0, "New", "OK", 0xE008},
      {1, "Pending", "OK", 0xE008},
      {0, "Pending", "Critical", 0xE009},
      {1, "Completed", "OK", 0},
      {1, "Completed", "Warning", 0xE009},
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

// An update whose outcome was never read succeeded only when the inventory
// shows firmware that was not installed before the image went out.
TEST(RedfishJobDecision, AnOutcomeNeverReadNeedsNewFirmwareInTheInventory) {
  const std::set<std::string> before = {"25227 Diagnostics 25.05.00", "159 BIOS 2.1.0"};
  const struct {
    const char* name;
    std::set<std::string> before;
    std::set<std::string> after;
    bool installed;
  } cases[] = {
      {"new version", before, {"25227 Diagnostics 25.08.01", "159 BIOS 2.1.0"}, true},
      {"unchanged", before, before, false},
      {"a component gone", before, {"159 BIOS 2.1.0"}, false},
      {"inventory unreadable after", before, {}, false},
      {"inventory unreadable before", {}, {"25227 Diagnostics 25.08.01"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Jobs::showsNewFirmware(c.before, c.after), c.installed) << c.name;
}

// How a follow of the update's task ends up as its outcome: what was read stands, a stopping run
// keeps its result, and only an outcome never read goes to the firmware inventory.
TEST(RedfishJobDecision, OnlyAnOutcomeNeverReadIsLeftToTheInventory) {
  const struct {
    const char* name;
    uint32_t result;
    bool read, stopping, inventoryShowsNew;
    uint32_t outcome;
    bool inventoryAsked;
  } cases[] = {
      {"task read: failed", KQT_REDFISH_JOB_FAILED, true, false, true, KQT_REDFISH_JOB_FAILED,
       false},
      {"task read: done", 0, true, false, false, 0, false},
      {"task read: still running at the poll limit", KQT_REDFISH_JOB_INCOMPLETE, true, false, true,
       KQT_REDFISH_JOB_INCOMPLETE, false},
      {"stopping", KQT_REDFISH_JOB_INCOMPLETE, false, true, true, KQT_REDFISH_JOB_INCOMPLETE,
       false},
      {"never read, new firmware installed", KQT_REDFISH_JOB_STATUS_FAILED, false, false, true, 0,
       true},
      {"never read, nothing new", KQT_REDFISH_JOB_INCOMPLETE, false, false, false,
       KQT_REDFISH_JOB_INCOMPLETE, true},
      {"never read, only the readiness came back, new firmware", 0, false, false, true, 0, true},
      {"never read, only the readiness came back, nothing new", 0, false, false, false,
       KQT_REDFISH_JOB_STATUS_FAILED, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    const uint32_t outcome = Jobs::decideOutcome(c.result, c.read, c.stopping, [&] {
      asked = true;
      return c.inventoryShowsNew;
    });
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_EQ(asked, c.inventoryAsked) << c.name;
  }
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

// A reference from the controller's reply becomes a path after
// "https://host:port": only its own paths pass, never one that names another
// host (user information, another address or port) or breaks the URL.
TEST(RedfishControllerPath, OnlyAPathOrTheControllersOwnOriginPasses) {
  const KQTRedfishSocketInfo v4{AF_INET, 443, "169.254.0.17", ""};
  const KQTRedfishSocketInfo v6{AF_INET6, 8443, "fe80::1%usb0", ""};
  const struct {
    const KQTRedfishSocketInfo& controller;
    const char* reference;
    const char* path;  // null: refused
  } cases[] = {
      {v4, "/redfish/v1/TaskService/Tasks/JID_1", "/redfish/v1/TaskService/Tasks/JID_1"},
      {v4, "https://169.254.0.17:443/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {v4, "HTTPS://169.254.0.17:443/t?x=1#y", "/t?x=1#y"},
      {v6, "https://[fe80::1%usb0]:8443/redfish/v1/Tasks/7", "/redfish/v1/Tasks/7"},
      {v4, "@evil.example/redfish/v1/Tasks/7", nullptr},
      {v4, "https://169.254.0.17:443@evil.example/t", nullptr},
      {v4, "https://169.254.0.170:443/t", nullptr},
      {v4, "https://169.254.0.17:4430/t", nullptr},
      {v4, "https://169.254.0.17/t", nullptr},
      {v4, "http://169.254.0.17:443/t", nullptr},
      {v4, "https://169.254.0.17:443", nullptr},
      {v4, "redfish/v1/Tasks/7", nullptr},
      {v4, "", nullptr},
      {v4, "/t 1", nullptr},
      {v4, "/t\r\nX-Injected: 1", nullptr},
      {v6, "https://fe80::1%usb0:8443/t", nullptr},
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
