// A controller on a local HTTPS server for the update side's tests: a firmware inventory of one
// installed component, scripted answers for tasks, the task list and uploads, and a record of
// every request line ("GET /path"); and the fixture that installs, rolls back and follows on it.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishAPI.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"

inline constexpr const char* kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
inline constexpr const char* kTask = "/redfish/v1/TaskService/Tasks/JID_7";
inline constexpr const char* kTaskList = "/redfish/v1/TaskService/Tasks";
inline constexpr const char* kVornInventory =
    "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory";
inline constexpr const char* kPackageVersion = "25.08.01";

// A collection whose members are the references given.
inline std::string collection(const std::vector<std::string>& references) {
  std::string body;
  for (const std::string& reference : references)
    body += std::string(body.empty() ? "" : ",") + R"({"@odata.id":")" + reference + R"("})";
  return R"({"Members":[)" + body + "]}";
}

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
    std::function<void()> beforeAnswer;
    std::function<void()> afterAnswer;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_seen.push_back(line);
      if (line == "GET /redfish/v1/UpdateService") {
        reply = m_service;
      } else if (line == std::string("GET ") + kInventory) {
        reply.body = m_collectionBody.empty() ? collection(m_members) : m_collectionBody;
      } else if (line == std::string("GET ") + kInventory + "/Installed-25227") {
        reply = m_member;
        if (reply.body.empty())
          reply.body = R"({"Name":"Diagnostics","Version":")" + m_version +
                       R"(","Oem":{"Vorn":{"VornSoftwareInventory":{"ElementName":"Diagnostics",)"
                       R"("ComponentType":"FRMW","ComponentID":"25227"}}}})";
      } else if (line == std::string("GET ") + kInventory + "/Installed-159") {
        reply.body = R"({"Name":"BIOS","Version":")" + m_biosVersion +
                     R"(","Oem":{"Vorn":{"VornSoftwareInventory":{"ElementName":"BIOS",)"
                     R"("ComponentType":"BIOS","ComponentID":"159"}}}})";
      } else if (line == std::string("GET ") + kVornInventory) {
        reply = m_vorn;
        if (reply.body.empty())
          reply.body = R"({"Members":[{"ElementName":"Diagnostics","Status":"Installed",)"
                       R"("Version":")" +
                       m_version + R"(","ComponentID":"25227","ComponentType":"FRMW"}]})";
      } else if (line == std::string("GET ") + kTaskList) {
        if (m_taskListFailures > 0) {
          --m_taskListFailures;
          reply = {500, R"({"error":"internal"})", ""};
        } else {
          reply.body = collection(m_tasks);
        }
        afterAnswer = m_afterTaskList;
      } else if (line.rfind("GET /redfish/v1/TaskService/", 0) == 0) {
        reply = m_taskReplies[std::min(m_taskReads++, m_taskReplies.size() - 1)];
      } else if (line.rfind("POST ", 0) == 0) {
        const std::string path = line.substr(5);
        const auto own = m_postReplies.find(path);
        reply = own != m_postReplies.end() ? own->second : m_upload;
        if (m_busyPushes > 0) {
          --m_busyPushes;
          reply = {503, R"({"error":"busy"})", ""};
        } else {
          if (!m_versionAfterPush.empty() && (m_installingPath.empty() || path == m_installingPath))
            m_version = m_versionAfterPush;
          if (m_lostPushes > 0) {
            // The controller takes the image (and makes its task); its answer is lost, or one
            // that tells nothing of what it did goes out.
            --m_lostPushes;
            if (m_taskForLostPush) m_tasks.push_back(kTask);
            if (m_lostStatus == 0) return;
            reply = {m_lostStatus, R"({"error":"gateway"})", ""};
          }
        }
        beforeAnswer = m_beforePushAnswer;
      }
    }
    if (beforeAnswer) beforeAnswer();
    LocalHttpsServer::reply(ssl, reply.status, reply.body, reply.headers);
    if (afterAnswer) afterAnswer();
  }

  // The inventory collection's member references.
  void members(std::vector<std::string> references) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_members = std::move(references);
  }
  // The update service's answer.
  void service(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_service = std::move(reply);
  }
  // The collection's answer in place of one listing the members (empty: that one).
  void collectionBody(std::string body) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_collectionBody = std::move(body);
  }
  // The answer of the package component's member (an empty body: the installed component).
  void member(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_member = std::move(reply);
  }
  // The T7 inventory resource's answer (an empty body: the installed component).
  void vornInventory(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_vorn = std::move(reply);
  }
  // The first `lost` pushes are taken with their answer lost (making the task when
  // `makesTask`), or answered `lostStatus` when it is not 0; the `busy` ones before them are
  // answered 503.
  void pushes(int busy, int lost, bool makesTask, int lostStatus = 0) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_busyPushes = busy;
    m_lostPushes = lost;
    m_taskForLostPush = makesTask;
    m_lostStatus = lostStatus;
  }
  // The version the inventory shows once a POST to `path` (any POST when empty) was taken.
  void installsOnPush(std::string version, std::string path = "") {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_versionAfterPush = std::move(version);
    m_installingPath = std::move(path);
  }
  void tasks(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_tasks = std::move(paths);
  }
  // The next `count` reads of the task list are answered 500.
  void taskListFailures(int count) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_taskListFailures = count;
  }
  // Called once a read of the task list was answered.
  void afterTaskList(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_afterTaskList = std::move(call);
  }
  // Called before a push's answer goes out.
  void beforePushAnswer(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_beforePushAnswer = std::move(call);
  }

  void installed(const std::string& version) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_version = version;
  }
  void bios(const std::string& version) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_biosVersion = version;
  }
  void task(Reply reply) { taskReplies({std::move(reply)}); }
  // The answers to the task's reads in turn; the last one stays.
  void taskReplies(std::vector<Reply> replies) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_taskReplies = std::move(replies);
    m_taskReads = 0;
  }
  // The answer to POSTs (the ones `postReply` names apart).
  void upload(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_upload = std::move(reply);
  }
  void postReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_postReplies[path] = std::move(reply);
  }
  // The request lines seen so far that start with `prefix`.
  std::vector<std::string> seen(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> found;
    for (const std::string& line : m_seen)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }
  std::size_t count(const std::string& line) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), line));
  }
  void forget() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_seen.clear();
  }

 private:
  std::mutex m_mutex;
  std::string m_version = "25.05.00";
  std::string m_biosVersion = "2.1.0";
  std::vector<Reply> m_taskReplies{Reply{}};
  std::size_t m_taskReads = 0;
  Reply m_upload{202, "", ""};
  std::map<std::string, Reply> m_postReplies;
  Reply m_member;
  Reply m_vorn;
  std::vector<std::string> m_members{std::string(kInventory) + "/Installed-25227"};
  std::string m_collectionBody;
  Reply m_service{200, std::string(R"({"FirmwareInventory":{"@odata.id":")") + kInventory + "\"}}",
                  ""};
  std::vector<std::string> m_tasks{"/redfish/v1/TaskService/Tasks/JID_1"};
  int m_taskListFailures = 0;
  int m_busyPushes = 0;
  int m_lostPushes = 0;
  int m_lostStatus = 0;
  bool m_taskForLostPush = false;
  std::string m_versionAfterPush;
  std::string m_installingPath;
  std::function<void()> m_afterTaskList;
  std::function<void()> m_beforePushAnswer;
  std::vector<std::string> m_seen;
};

inline const FakeController::Reply kCompleted{
    200, R"({"TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Completed"}}})",
    ""};
inline const FakeController::Reply kRunning{
    200, R"({"TaskState":"Running","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Running"}}})", ""};
inline const FakeController::Reply kTaskFailed{
    200,
    R"({"TaskState":"Exception","TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed"}}})",
    ""};
inline const FakeController::Reply kPushAccepted{
    202, "", "Location: /redfish/v1/TaskService/TaskMonitors/JID_7\r\n"};
inline const FakeController::Reply kUnreadable{200, "not a task", ""};
inline const FakeController::Reply kGone{404, R"({"error":"no such task"})", ""};

// The package of the installs: component 25227 at kPackageVersion.
inline KQTRedfishPackage testPackage() {
  return {kPackageVersion,
          [](const IKQTDeviceInfo& device) { return device.GetComponentId() == "25227"; }};
}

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
  ~UpdateFollowTest() override {
    API_KQT_REDFISH::Finalize();
    KQTCurlCommon::g_multipartUpload = false;
    if (m_previousFolder >= 0) {
      (void)!fchdir(m_previousFolder);
      close(m_previousFolder);
    }
  }

  // A hand-over's hold leaves its record in the working folder: the test's own.
  void workInTheTestsFolder() {
    m_previousFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }

  std::string debugLog() const { return readText(dir / "debug_status.log"); }

  // The controller's kind and generation over IPMI for the run of `act` (the completion code of
  // the flavour question: 0xC1 for open firmware; the generation byte: 0x60 T7, 0x50 T6); the
  // IPMI helper is put back afterwards.
  template <typename Act>
  void onController(uint8_t flavour, uint8_t generation, Act act) {
    auto* ipmi = new FakeIPMI();
    ipmi->answer({0x30, 0xA2, 0x10}, flavour);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, generation}});
    KQTUsbnicIPMIHelper* const previous =
        KQTUsbnicIPMIHelper::Replace(new KQTUsbnicIPMIHelper(ipmi));
    connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
    act();
    delete KQTUsbnicIPMIHelper::Replace(previous);
  }

  // The package's image installed through the update's slot-3 install on a controller of that
  // flavour and generation (T7 and open firmware: pushed to "/push"; before T7: uploaded to
  // "/upload", installed at "/install"); the outcome kept in `outcome`.
  uint32_t install(uint8_t flavour = 0x00, uint8_t generation = 0x60) {
    const std::string image = (dir / "image.bin").string();
    std::ofstream(image) << "image";
    KQTCurlCommon::g_multipartUpload = true;
    uint32_t code = 0;
    onController(flavour, generation, [&] {
      KQTImplRedfishSoftwareUpdate update(connection, kInventory,
                                          generation < 0x60 ? "/install" : "/push",
                                          generation < 0x60 ? "/upload" : "/push", "");
      update.SetPackage(testPackage());
      IKQTRedfishUpdateJobMessage* message = nullptr;
      code = update.InstallPackage(image.c_str(), &message);
      delete message;
      outcome = update.GetUpdateOutcome();
    });
    return code;
  }
  uint32_t installOnT7() { return install(); }

  // The rollback image handed to a T7 controller of that flavour; the outcome kept in `outcome`.
  uint32_t rollbackOnT7(uint8_t flavour, const std::string& image) {
    uint32_t code = 0;
    onController(flavour, 0x60, [&] {
      KQTImplRedfishSoftwareUpdate update(connection, kInventory, "/push", "/upload", "/rollback");
      IKQTRedfishUpdateJobMessage* message = nullptr;
      code = update.PopulateRollback(image.c_str(), &message);
      delete message;
      outcome = update.GetUpdateOutcome();
    });
    return code;
  }

  TestCertificates certificates{"127.0.0.1"};
  FakeController controller;
  LocalHttpsServer server{certificates, [this](SSL* ssl, const std::string& request) {
                            controller.answer(ssl, request);
                          }};
  KQTRedfishWaitSettings waits;
  KQTRedfishConnection connection;
  kqt::RunOutcome outcome;

 private:
  int m_previousFolder = -1;
};
