// The update's followers against a controller on a local HTTPS server: how the follow of a job
// or task ends up as the update's outcome (the firmware inventory decides only an outcome never
// read), and a rollback accepted with or without a task to follow.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishUpdateJobs.h"
#include "KQTRedfishUpdateTarget.h"
#include "LocalHttpsServer.h"
#include "RedfishTestSupport.h"
#include "StopRequest.h"

namespace {

constexpr const char* kInventory = "/redfish/v1/UpdateService/FirmwareInventory";
constexpr const char* kTask = "/redfish/v1/TaskService/Tasks/JID_7";
constexpr const char* kVornInventory = "/redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory";

// A controller that serves a firmware inventory of one installed component, scripted answers for
// a task and for uploads, and records every request line ("GET /path").
// A collection whose members are the references given.
std::string collection(const std::vector<std::string>& references) {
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
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_seen.push_back(line);
      if (line == std::string("GET ") + kInventory) {
        reply.body = collection(m_members);
      } else if (line == std::string("GET ") + kInventory + "/Installed-25227") {
        reply.body = R"({"Name":"Diagnostics","Version":")" + m_version +
                     R"(","Oem":{"Vorn":{"VornSoftwareInventory":{"ElementName":"Diagnostics",)"
                     R"("ComponentType":"FRMW","ComponentID":"25227"}}}})";
      } else if (line == std::string("GET ") + kVornInventory) {
        reply = m_vorn;
        if (reply.body.empty())
          reply.body = R"({"Members":[{"ElementName":"Diagnostics","Status":"Installed",)"
                       R"("Version":")" +
                       m_version + R"(","ComponentID":"25227","ComponentType":"FRMW"}]})";
      } else if (line == "GET /redfish/v1/TaskService/Tasks") {
        reply.body = collection(m_tasks);
      } else if (line.rfind("GET /redfish/v1/TaskService/", 0) == 0) {
        reply = m_task;
      } else if (line.rfind("POST ", 0) == 0) {
        reply = m_upload;
        if (m_busyPushes == 0 && !m_versionAfterPush.empty()) m_version = m_versionAfterPush;
        if (m_busyPushes > 0) {
          --m_busyPushes;
          reply = {503, R"({"error":"busy"})", ""};
        } else if (m_lostPushes > 0) {
          // The controller takes the image (and makes its task) and the answer is lost.
          --m_lostPushes;
          if (m_taskForLostPush) m_tasks.push_back(kTask);
          return;
        }
        beforeAnswer = m_beforePushAnswer;
      }
    }
    if (beforeAnswer) beforeAnswer();
    LocalHttpsServer::reply(ssl, reply.status, reply.body, reply.headers);
  }

  // The inventory collection's member references.
  void members(std::vector<std::string> references) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_members = std::move(references);
  }
  // The T7 inventory resource's answer (an empty body: the installed component).
  void vornInventory(Reply reply) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_vorn = std::move(reply);
  }
  // The first `lost` pushes are taken without an answer (making the task when `makesTask`); the
  // `busy` ones before them are answered 503.
  void pushes(int busy, int lost, bool makesTask) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_busyPushes = busy;
    m_lostPushes = lost;
    m_taskForLostPush = makesTask;
  }
  // The version the inventory shows once a push was taken.
  void installsOnPush(std::string version) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_versionAfterPush = std::move(version);
  }
  void tasks(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_tasks = std::move(paths);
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
  Reply m_vorn;
  std::vector<std::string> m_members{std::string(kInventory) + "/Installed-25227"};
  std::vector<std::string> m_tasks{"/redfish/v1/TaskService/Tasks/JID_1"};
  int m_busyPushes = 0;
  int m_lostPushes = 0;
  bool m_taskForLostPush = false;
  std::string m_versionAfterPush;
  std::function<void()> m_beforePushAnswer;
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

  // The image pushed to a T7 main controller (its kind and generation asked over IPMI, the token
  // in band) through the update's slot-3 install; the IPMI helper is put back afterwards.
  uint32_t installOnT7() {
    auto* ipmi = new FakeIPMI();
    ipmi->answer({0x30, 0xA2, 0x10}, 0x00);         // the main controller
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x60}});  // T7
    KQTUsbnicIPMIHelper* const previous =
        KQTUsbnicIPMIHelper::Replace(new KQTUsbnicIPMIHelper(ipmi));
    const std::string image = (dir / "image.bin").string();
    std::ofstream(image) << "image";
    KQTCurlCommon::g_multipartUpload = true;
    connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
    uint32_t outcome = 0;
    {
      KQTImplRedfishSoftwareUpdate update(connection, kInventory, "/push", "/push", "");
      IKQTRedfishUpdateJobMessage* message = nullptr;
      outcome = update.InstallPackage(image.c_str(), &message);
      delete message;
    }
    delete KQTUsbnicIPMIHelper::Replace(previous);
    return outcome;
  }

  // The rollback image handed to a T7 controller of the flavour the completion code of the
  // flavour question gives (0xC1 for open firmware); the IPMI helper is put back afterwards.
  uint32_t rollbackOnT7(uint8_t flavour, const std::string& image) {
    auto* ipmi = new FakeIPMI();
    ipmi->answer({0x30, 0xA2, 0x10}, flavour);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x60}});  // T7
    KQTUsbnicIPMIHelper* const previous =
        KQTUsbnicIPMIHelper::Replace(new KQTUsbnicIPMIHelper(ipmi));
    uint32_t outcome = 0;
    {
      KQTImplRedfishSoftwareUpdate update(connection, kInventory, "/push", "/upload", "/rollback");
      IKQTRedfishUpdateJobMessage* message = nullptr;
      outcome = update.PopulateRollback(image.c_str(), &message);
      delete message;
    }
    delete KQTUsbnicIPMIHelper::Replace(previous);
    return outcome;
  }

  TestCertificates certificates{"127.0.0.1"};
  FakeController controller;
  LocalHttpsServer server{certificates, [this](SSL* ssl, const std::string& request) {
                            controller.answer(ssl, request);
                          }};
  KQTRedfishWaitSettings waits;
  KQTRedfishConnection connection;

 private:
  int m_previousFolder = -1;
};

const FakeController::Reply kCompleted{
    200, R"({"TaskState":"Completed","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Completed"}}})",
    ""};
const FakeController::Reply kPushAccepted{
    202, "", "Location: /redfish/v1/TaskService/TaskMonitors/JID_7\r\n"};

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

// A rollback the controller accepted (202) is followed through the task its answer names, and
// only the task's end tells its outcome; one accepted without a task, or answered without a
// verdict, has no outcome to follow: not read, without a task poll. For the main controller on T7
// (its task monitor read as its task) and for the open-firmware flavour.
TEST_F(UpdateFollowTest, ARollbackIsDecidedOnlyByAnAnswerOrATaskThatTellsItsOutcome) {
  using Reply = FakeController::Reply;
  const Reply accepted{202, "", "Location: /redfish/v1/TaskService/TaskMonitors/3\r\n"};
  const Reply noTask{202, "", ""};
  const Reply done{200, R"({"TaskState":"Completed","TaskStatus":"OK"})", ""};
  const Reply failed{200, R"({"TaskState":"Exception","TaskStatus":"Critical"})", ""};
  const char* const taskPoll = "GET /redfish/v1/TaskService/Tasks/3";
  const char* const monitorPoll = "GET /redfish/v1/TaskService/TaskMonitors/3";
  const uint32_t notRead = KQT_REDFISH_OUTCOME_NOT_READ;
  const struct {
    const char* name;
    uint8_t flavour;  // completion code of the flavour question: 0xC1 for open firmware
    Reply answer;     // the upload's
    Reply task;
    const char* taskRead;  // the request line of the task's poll; null for none
    uint32_t outcome;
  } cases[] = {
      {"T7 main controller, no task", 0x00, noTask, done, nullptr, notRead},
      {"T7 main controller, task", 0x00, accepted, done, taskPoll, 0},
      {"T7 main controller, task failed", 0x00, accepted, failed, taskPoll, KQT_REDFISH_JOB_FAILED},
      {"T7 main controller, task not readable", 0x00, accepted, {404, "{}", ""}, taskPoll, notRead},
      {"open firmware, no task", 0xC1, noTask, done, nullptr, notRead},
      {"open firmware, task", 0xC1, accepted, done, monitorPoll, 0},
      {"answered success", 0x00, {200, R"({"response":"Success"})", ""}, done, nullptr, 0},
      {"answered failure",
       0x00,
       {200, R"({"response":"Failure"})", ""},
       done,
       nullptr,
       KQT_REDFISH_FAILURE},
      {"answered without a verdict", 0x00, {200, "{}", ""}, done, nullptr, notRead},
      {"answered with no JSON", 0x00, {200, "taken", ""}, done, nullptr, notRead},
      {"answered 204", 0x00, {204, "", ""}, done, nullptr, notRead},
  };
  workInTheTestsFolder();
  const std::string image = (dir / "rollback.img").string();
  std::ofstream(image) << "image";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.upload(c.answer);
    controller.task(c.task);
    controller.forget();
    const uint32_t outcome = rollbackOnT7(c.flavour, image);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(controller.seen("POST ").size(), 1u) << "one upload";
    // The task list is read before the upload (a lost answer is settled by it): no task poll.
    std::vector<std::string> polls = controller.seen("GET /redfish/v1/TaskService/");
    std::erase(polls, "GET /redfish/v1/TaskService/Tasks");
    if (c.taskRead == nullptr) {
      EXPECT_TRUE(polls.empty()) << "a task was polled";
    } else {
      // A task that cannot be read is asked again by the transport's own retries.
      EXPECT_FALSE(polls.empty()) << "the task was not polled";
      for (const std::string& poll : polls) EXPECT_EQ(poll, c.taskRead);
    }
  }
}

// A push that may have reached the controller and whose answer was lost is never sent again (the
// controller would be given the update twice): the task the controller's list shows new since
// before the push is followed; without one the inventory's new version is the success, and
// otherwise the outcome was not read. A busy answer (503) took nothing and is sent again.
TEST_F(UpdateFollowTest, APushWhoseAnswerWasLostIsNeverSentAgain) {
  workInTheTestsFolder();
  const struct {
    const char* name;
    int busy;
    int lost;
    bool makesTask;
    const char* installedAfter;
    uint32_t outcome;
    std::size_t pushes;
  } cases[] = {
      {"taken and its task made: the task is followed", 0, 1, true, "25.05.00", 0, 1},
      {"taken without a task, the inventory shows the new version", 0, 1, false, "25.08.01", 0, 1},
      {"taken without a task, nothing new", 0, 1, false, "25.05.00", KQT_REDFISH_OUTCOME_NOT_READ,
       1},
      {"answered busy: sent again", 1, 0, false, "25.05.00", 0, 2},
  };
  controller.task(kCompleted);
  controller.upload(kPushAccepted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.installed("25.05.00");
    controller.installsOnPush(c.installedAfter);
    controller.tasks({"/redfish/v1/TaskService/Tasks/JID_1"});
    controller.pushes(c.busy, c.lost, c.makesTask);
    controller.forget();
    EXPECT_EQ(installOnT7(), c.outcome);
    EXPECT_EQ(controller.seen("POST /push").size(), c.pushes);
    EXPECT_EQ(controller.seen(std::string("GET ") + kTask).empty(), !c.makesTask && c.busy == 0)
        << "the task the controller made is followed, and only that one";
  }
}

// A T7 push the controller took (202 with its task) tells its outcome only through that task: a
// wait that ends while the task still runs, or a task never readable with no new version, is an
// outcome not read, never a failed update; what the task told stands.
TEST_F(UpdateFollowTest, AT7UpdateWhoseTaskToldNothingIsAnOutcomeNotRead) {
  workInTheTestsFolder();
  const struct {
    const char* name;
    FakeController::Reply task;
    uint32_t outcome;
  } cases[] = {
      {"still running when the wait ends",
       {200, R"({"TaskState":"Running","TaskStatus":"OK","Oem":{"Vorn":{"JobState":"Running"}}})",
        ""},
       KQT_REDFISH_OUTCOME_NOT_READ},
      {"never readable, nothing new", kUnreadable, KQT_REDFISH_OUTCOME_NOT_READ},
      {"completed", kCompleted, 0},
      {"failed",
       {200,
        R"({"TaskState":"Exception","TaskStatus":"Critical","Oem":{"Vorn":{"JobState":"Failed"}}})",
        ""},
       KQT_REDFISH_JOB_FAILED},
  };
  // One poll a second, for at most a second.
  waits.jobWait = 1;
  waits.jobPollInterval = 1;
  controller.upload(kPushAccepted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.task(c.task);
    controller.forget();
    EXPECT_EQ(installOnT7(), c.outcome);
    EXPECT_EQ(controller.seen("POST /push").size(), 1u);
    EXPECT_FALSE(controller.seen(std::string("GET ") + kTask).empty()) << "the task was not read";
  }
}

// A stop (SIGTERM) that arrives while the push is answered neither aborts the push nor its
// answer: the hand-over is held from before the push goes out, so the task it started is read
// within the hand-over's grace and tells the outcome; the hand-over's record is left.
TEST_F(UpdateFollowTest, AStopWhileThePushIsAnsweredLetsItsOutcomeBeRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  controller.task(kCompleted);
  controller.upload(kPushAccepted);
  controller.beforePushAnswer([] {
    kq_stop::Request();  // the signal arrives while the controller answers
    // Longer than the transport's checks of the stop (at least once a second) wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  });
  EXPECT_EXIT(
      {
        workInTheTestsFolder();
        const uint32_t outcome = installOnT7();
        const bool recorded = access(kq_stop::kHandOverRecord, F_OK) == 0;
        _exit(outcome == 0 && recorded && controller.seen("POST /push").size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// After the hand-over, a follow that ended without a told outcome (the run stopping, the wait
// over with the task still running, a task that could not be read or followed) is an outcome not
// read; a told outcome stays, with or without a stop.
TEST_F(UpdateFollowTest, AFollowWithoutAToldOutcomeIsAnOutcomeNotRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    uint32_t followed;
    bool stop;
    uint32_t outcome;
  } cases[] = {
      {KQT_REDFISH_JOB_INCOMPLETE, true, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_JOB_STATUS_FAILED, true, KQT_REDFISH_OUTCOME_NOT_READ},
      {0, true, 0},
      {2, true, 2},
      {88, true, 88},
      {KQT_REDFISH_JOB_FAILED, true, KQT_REDFISH_JOB_FAILED},
      {KQT_REDFISH_JOB_INCOMPLETE, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_JOB_STATUS_FAILED, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_JOB_SCHEDULED, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_BAD_JSON, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_FAILURE, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {KQT_REDFISH_OUTCOME_NOT_READ, false, KQT_REDFISH_OUTCOME_NOT_READ},
      {0, false, 0},
      {2, false, 2},
      {88, false, 88},
      {KQT_REDFISH_JOB_FAILED, false, KQT_REDFISH_JOB_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.followed) + (c.stop ? " with a stop" : " without a stop"));
    EXPECT_EXIT(
        {
          workInTheTestsFolder();
          const kq_stop::HandOverHold hold;
          if (c.stop) kq_stop::Request();
          _exit(KQTImplRedfishSoftwareUpdate::handedOverOutcome(c.followed) == c.outcome ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The inventory collection's members are read only as paths of the controller itself: a member
// naming another host (through user information) is never asked, and one naming the
// controller's own origin reaches its path.
TEST_F(UpdateFollowTest, InventoryMembersAreReadOnlyAsTheControllersOwnPaths) {
  // Another host, on the controller's port (the port of every request is the controller's).
  TestCertificates otherCertificates("127.0.0.2");
  LocalHttpsServer other(
      otherCertificates,
      [](SSL* ssl, const std::string&) { LocalHttpsServer::reply(ssl, 200, "{}"); }, "127.0.0.2",
      server.port());
  const std::string member = std::string(kInventory) + "/Installed-25227";
  const std::string port = std::to_string(server.port());
  controller.members({"@127.0.0.2:" + port + std::string(kInventory) + "/Installed-159",
                      "https://127.0.0.1:" + port + member});
  connection.auth.kind = KQT_REDFISH_AUTH_BASIC;  // before T7: the members are read one by one
  KQTImplRedfishSoftwareInventory inventory(connection, kInventory);
  IKQTRedfishInventoryResult* result = nullptr;
  EXPECT_EQ(inventory.Inventory(&result), 0u);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetDeviceList().size(), 1u);
  delete result;
  EXPECT_EQ(other.connections(), 0) << "a member was asked of another host";
  EXPECT_EQ(controller.seen("GET " + member).size(), 1u);
}

// On T7 the maker's software inventory is the whole inventory: one that cannot be read (an error
// answer, a reply that is no inventory) fails the query with its cause, never an empty inventory.
TEST_F(UpdateFollowTest, AT7InventoryThatCannotBeReadIsAFailureNotAnEmptyOne) {
  const struct {
    const char* name;
    FakeController::Reply reply;
    uint32_t code;
    std::size_t devices;
  } cases[] = {
      {"readable", {200, "", ""}, 0, 1},
      {"answered 500", {500, R"({"error":"internal"})", ""}, KQT_REDFISH_HTTP_STATUS_BASE | 500, 0},
      {"not JSON", {200, "not an inventory", ""}, KQT_REDFISH_BAD_JSON, 0},
      {"without members", {200, "{}", ""}, KQT_REDFISH_BAD_JSON, 0},
  };
  auto* ipmi = new FakeIPMI();
  ipmi->answer({0x30, 0xA2, 0x10}, 0x00);
  ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x60}});
  KQTUsbnicIPMIHelper* const previous = KQTUsbnicIPMIHelper::Replace(new KQTUsbnicIPMIHelper(ipmi));
  connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.vornInventory(c.reply);
    KQTImplRedfishSoftwareInventory inventory(connection, kInventory);
    IKQTRedfishInventoryResult* result = nullptr;
    EXPECT_EQ(inventory.Inventory(&result), c.code);
    EXPECT_EQ(result != nullptr, c.code == 0);
    if (result != nullptr) {
      EXPECT_EQ(result->GetDeviceList().size(), c.devices);
    }
    delete result;
  }
  delete KQTUsbnicIPMIHelper::Replace(previous);
}

}  // namespace
