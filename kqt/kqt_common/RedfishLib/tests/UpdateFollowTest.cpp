// The update's followers against a controller on a local HTTPS server: how the follow of a job
// or task ends up as the update's outcome (the firmware inventory decides only an outcome never
// read), and a rollback accepted with or without a task to follow.
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishUpdateJobs.h"
#include "KQTRedfishUpdateTarget.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"

namespace {

constexpr const char* kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
constexpr const char* kTask = "/redfish/v1/TaskService/Tasks/JID_7";

// A controller that serves a firmware inventory of one installed component, scripted answers for
// a task and for uploads, and records every request line ("GET /path").
class FakeController {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string headers;
  };

  void answer(SSL* ssl, const std::string& request) {
    const std::string line = request.substr(0, request.find(" HTTP/"));
    Reply reply{200, "{}", ""};
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_seen.push_back(line);
      if (line == std::string("GET ") + kInventory)
        reply.body =
            std::string(R"({"Members":[{"@odata.id":")") + kInventory + R"(/Installed-25227"}]})";
      else if (line == std::string("GET ") + kInventory + "/Installed-25227")
        reply.body = R"({"Name":"Diagnostics","Version":")" + m_version +
                     R"(","Oem":{"Vorn":{"VornSoftwareInventory":{"ElementName":"Diagnostics",)"
                     R"("ComponentType":"FRMW","ComponentID":"25227"}}}})";
      else if (line.rfind("GET /redfish/v1/TaskService/", 0) == 0)
        reply = m_task;
      else if (line.rfind("POST ", 0) == 0)
        reply = m_upload;
    }
    LocalHttpsServer::reply(ssl, reply.status, reply.body, reply.headers);
  }

  void installed(const std::string& version) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_version = version;
  }
  void task(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_task = std::move(reply);
  }
  void upload(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_upload = std::move(reply);
  }
  // The request lines seen so far that start with `prefix`.
  std::vector<std::string> seen(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> found;
    for (const std::string& line : m_seen)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_seen.clear();
  }

 private:
  std::mutex m_mutex;
  std::string m_version = "25.05.00";
  Reply m_task;
  Reply m_upload{202, "", ""};
  std::vector<std::string> m_seen;
};

class UpdateFollowTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  UpdateFollowTest() {
    certificates.writeCa((dir / "ca.pem").string());
    writeSettings("ca_file = " + (dir / "ca.pem").string() + "\n");
    restartDebugLog((dir / "debug_status.log").string());
    EXPECT_EQ(API_KQT_REDFISH::Initialize({(dir / "debug_status.log").string()}), 0u);
    // Polls every 10 s for at most 30 s; no readiness waits before the requests.
    waits.mireloCheckEnabled = false;
    waits.bmcCheckEnabled = false;
    waits.jobWait = 30;
    waits.jobPollInterval = 10;
    connection.socketInfo = {AF_INET, server.port(), "127.0.0.1", ""};
    connection.waitSettings = &waits;
  }
  ~UpdateFollowTest() override { API_KQT_REDFISH::Finalize(); }

  TestCertificates certificates{"127.0.0.1"};
  FakeController controller;
  LocalHttpsServer server{certificates, [this](SSL* ssl, const std::string& request) {
                            controller.answer(ssl, request);
                          }};
  KQTRedfishWaitSettings waits;
  KQTRedfishConnection connection;
};

const FakeController::Reply kUnreadable{200, "not a task", ""};

// Whatever the follow of the update's job or task read decides; only an outcome never read goes
// to the firmware inventory, which must show a version that was not installed before the image
// went out. For the main controller's task and for the open-firmware flavour's task monitor.
TEST_F(UpdateFollowTest, TheInventoryDecidesOnlyAnOutcomeTheFollowNeverRead) {
  enum Follower { kMainTask, kOpenFirmwareTaskMonitor };
  const struct {
    const char* name;
    Follower follower;
    FakeController::Reply task;
    bool newFirmware;  // the inventory shows a new version after the image went out
    uint32_t outcome;
  } cases[] = {
      {"main: task never readable, new firmware", kMainTask, kUnreadable, true, 0},
      {"main: task never readable, nothing new", kMainTask, kUnreadable, false,
       KQT_REDFISH_FAILURE},
      {"main: task read failed, though the inventory shows new firmware",
       kMainTask,
       {200,
        R"({"TaskState":"Exception","TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed"}}})",
        ""},
       true,
       KQT_REDFISH_JOB_FAILED},
      {"main: task read completed",
       kMainTask,
       {200,
        R"({"TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Completed"}}})",
        ""},
       false,
       0},
      {"open firmware: task never readable, new firmware", kOpenFirmwareTaskMonitor, kUnreadable,
       true, 0},
      // The controller's readiness after its reset alone is no outcome.
      {"open firmware: task never readable, nothing new", kOpenFirmwareTaskMonitor, kUnreadable,
       false, KQT_REDFISH_JOB_STATUS_FAILED},
      {"open firmware: task read failed, though the inventory shows new firmware",
       kOpenFirmwareTaskMonitor,
       {200, R"({"TaskState":"Exception","TaskStatus":"Critical"})", ""},
       true,
       KQT_REDFISH_JOB_FAILED},
      {"open firmware: task read completed",
       kOpenFirmwareTaskMonitor,
       {200, R"({"TaskState":"Completed","TaskStatus":"OK"})", ""},
       false,
       0},
  };
  // Read out of band: the controller's reset is told by its inventory answering again.
  connection.auth.kind = KQT_REDFISH_AUTH_BASIC;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KQTRedfishUpdateTarget target(connection, kInventory);
    target.setKind(c.follower == kMainTask ? KQT_BMC_MIRELO : KQT_BMC_OPENBMC);
    KQTRedfishUpdateJobs jobs(target);
    controller.installed("25.05.00");
    jobs.rememberInstalledFirmware();
    controller.installed(c.newFirmware ? "25.08.01" : "25.05.00");
    controller.task(c.task);
    controller.forget();
    const uint32_t outcome =
        c.follower == kMainTask ? jobs.getJobStatus(kTask) : jobs.getTaskMonitorStatusZPH(kTask);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_FALSE(controller.seen(std::string("GET ") + kTask).empty())
        << "the task was never asked";
  }
}

// A rollback the controller accepted (202) is followed through the task its answer names; one
// accepted without a task has no outcome to follow: it fails without a task poll. For the main
// controller on T7 (its task monitor read as its task) and for the open-firmware flavour.
TEST_F(UpdateFollowTest, ARollbackAcceptedWithoutATaskFailsAndOneWithATaskIsFollowed) {
  const struct {
    const char* name;
    uint8_t flavour;  // completion code of the flavour question: 0xC1 for open firmware
    const char* location;
    const char* taskRead;  // the request line of the task's poll; null for none
    uint32_t outcome;
  } cases[] = {
      {"T7 main controller, no task", 0x00, nullptr, nullptr, KQT_REDFISH_FAILURE},
      {"T7 main controller, task", 0x00, "/redfish/v1/TaskService/TaskMonitors/3",
       "GET /redfish/v1/TaskService/Tasks/3", 0},
      {"open firmware, no task", 0xC1, nullptr, nullptr, KQT_REDFISH_FAILURE},
      {"open firmware, task", 0xC1, "/redfish/v1/TaskService/TaskMonitors/3",
       "GET /redfish/v1/TaskService/TaskMonitors/3", 0},
  };
  const std::string image = (dir / "rollback.img").string();
  std::ofstream(image) << "image";
  controller.task({200, R"({"TaskState":"Completed","TaskStatus":"OK"})", ""});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* ipmi = new FakeIPMI();
    ipmi->answer({0x30, 0xA2, 0x10}, c.flavour);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x60}});  // T7
    KQTUsbnicIPMIHelper* const previous =
        KQTUsbnicIPMIHelper::Replace(new KQTUsbnicIPMIHelper(ipmi));
    controller.upload({202, "", c.location ? std::string("Location: ") + c.location + "\r\n" : ""});
    controller.forget();
    uint32_t outcome = 0;
    {
      KQTImplRedfishSoftwareUpdate update(connection, kInventory, "/push", "/upload", "/rollback");
      IKQTRedfishUpdateJobMessage* message = nullptr;
      outcome = update.PopulateRollback(image.c_str(), &message);
      delete message;
    }
    delete KQTUsbnicIPMIHelper::Replace(previous);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(controller.seen("POST ").size(), 1u) << "one upload";
    const std::vector<std::string> polls = controller.seen("GET /redfish/v1/TaskService/");
    if (c.taskRead == nullptr)
      EXPECT_TRUE(polls.empty()) << "a task was polled";
    else
      EXPECT_EQ(polls, std::vector<std::string>{c.taskRead});
  }
}

}  // namespace
