// The update's followers against a controller on a local HTTPS server: how the follow of a job
// or task ends up as the update's outcome (what the controller told, else the evidence rule over
// the package's own component), and a rollback accepted with or without a task to follow.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTRedfishUpdateJobs.h"
#include "KQTRedfishUpdateTarget.h"
#include "StopRequest.h"
#include "UpdateFollowFixture.h"

namespace {

using kqt::Outcome;
using Reply = FakeController::Reply;

const Reply kWarning{
    200,
    R"({"TaskState":"Completed","TaskStatus":"Warning","Oem":{"Vorn":{"JobState":"Completed"}},
        "Messages":[{"MessageId":"Update.1.0.Warn","Message":"Applied with a minor issue"}]})",
    ""};
// The log line of the warning's message, apart from the lines that log the whole reply.
constexpr const char* kWarningLine =
    "Warning of the update's task: Update.1.0.Warn Applied with a minor issue";
const Reply kStarting{200, R"({"TaskState":"Starting","TaskStatus":"OK"})", ""};

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

enum Follower { kMainTask, kOpenFirmwareTaskMonitor };
constexpr const char* kOld = "25.05.00";  // installed before the image went out

struct FollowCase {
  const char* name;
  Follower follower;
  std::vector<Reply> task;     // the task's answers in turn
  const char* installedAfter;  // the package's component after the follow
  bool otherNew;               // another component changed meanwhile
  Outcome outcome;
};

const FollowCase kFollowCases[] = {
    {"main: never readable, new version",
     kMainTask,
     {kUnreadable},
     kPackageVersion,
     false,
     Outcome::Applied},
    {"main: never readable, nothing new",
     kMainTask,
     {kUnreadable},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"main: never readable, only another component new",
     kMainTask,
     {kUnreadable},
     kOld,
     true,
     Outcome::HandedOverNotRead},
    {"main: never readable, another version",
     kMainTask,
     {kUnreadable},
     "25.09.00",
     false,
     Outcome::NotApplied},
    {"main: failed, though a new version shows",
     kMainTask,
     {kTaskFailed},
     kPackageVersion,
     false,
     Outcome::NotApplied},
    {"main: completed", kMainTask, {kCompleted}, kOld, false, Outcome::Applied},
    {"main: read once, lost, installed",
     kMainTask,
     {kRunning, kGone},
     kPackageVersion,
     false,
     Outcome::Applied},
    {"main: read once, lost, nothing new",
     kMainTask,
     {kRunning, kGone},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"main: a warning, installed", kMainTask, {kWarning}, kPackageVersion, false, Outcome::Applied},
    {"main: a warning, nothing new",
     kMainTask,
     {kWarning},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"open firmware: never readable, new version",
     kOpenFirmwareTaskMonitor,
     {kUnreadable},
     kPackageVersion,
     false,
     Outcome::Applied},
    {"open firmware: never readable, nothing new",
     kOpenFirmwareTaskMonitor,
     {kUnreadable},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"open firmware: failed, though a new version shows",
     kOpenFirmwareTaskMonitor,
     {kTaskFailed},
     kPackageVersion,
     false,
     Outcome::NotApplied},
    {"open firmware: completed",
     kOpenFirmwareTaskMonitor,
     {kCompleted},
     kOld,
     false,
     Outcome::Applied},
    {"open firmware: read once, lost while it fails",
     kOpenFirmwareTaskMonitor,
     {kRunning, kGone},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"open firmware: read once, lost, installed",
     kOpenFirmwareTaskMonitor,
     {kRunning, kGone},
     kPackageVersion,
     false,
     Outcome::Applied},
    {"open firmware: starting until the wait ends",
     kOpenFirmwareTaskMonitor,
     {kStarting},
     kOld,
     false,
     Outcome::HandedOverNotRead},
    {"open firmware: a warning, installed",
     kOpenFirmwareTaskMonitor,
     {kWarning},
     kPackageVersion,
     false,
     Outcome::Applied},
};

// What the controller told stands; a task that told nothing (never readable, read once and then
// lost, completed with a warning, not begun when the wait ended) is settled by the evidence rule:
// only the package's own component at the package's version, changed since before the image went
// out, is an update applied. The controller's readiness after its reset is never the outcome.
TEST_F(UpdateFollowTest, WhatTheTaskToldElseThePackagesVersionDecides) {
  controller.members(
      {std::string(kInventory) + "/Installed-25227", std::string(kInventory) + "/Installed-159"});
  // Read out of band: the controller's reset is told by its inventory answering again.
  connection.auth.kind = KQT_REDFISH_AUTH_BASIC;
  for (const FollowCase& c : kFollowCases) {
    SCOPED_TRACE(c.name);
    KQTRedfishUpdateTarget target(connection, kInventory);
    target.setKind(c.follower == kMainTask ? KQT_BMC_MIRELO : KQT_BMC_OPENBMC);
    KQTRedfishUpdateJobs jobs(target);
    jobs.setPackage(testPackage());
    controller.installed(kOld);
    controller.bios("2.1.0");
    jobs.rememberInstalledFirmware();
    controller.installed(c.installedAfter);
    controller.bios(c.otherNew ? "2.2.0" : "2.1.0");
    controller.taskReplies(c.task);
    controller.forget();
    const std::size_t warningsBefore = count(debugLog(), kWarningLine);
    const uint32_t followed =
        c.follower == kMainTask ? jobs.getJobStatus(kTask) : jobs.getTaskMonitorStatusZPH(kTask);
    EXPECT_EQ(jobs.decide(followed, true).kind, c.outcome) << followed;
    EXPECT_FALSE(controller.seen(std::string("GET ") + kTask).empty())
        << "the task was never asked";
    const bool warned = c.task.front().body == kWarning.body;
    EXPECT_EQ(count(debugLog(), kWarningLine) > warningsBefore, warned)
        << "a warning's messages are logged";
  }
}

// The outcome is decided once: a told outcome stays with or without a stop and whatever the
// inventory shows; one not told is the evidence rule's. A run that must stop (outside a
// hand-over's grace) sends no request: the inventory is not read, the outcome not either.
TEST_F(UpdateFollowTest, TheOutcomeIsDecidedOnceFromWhatWasToldOrTheEvidence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t told[] = {0, 2, 88, KQT_REDFISH_JOB_FAILED};
  const Outcome toldOutcome[] = {Outcome::Applied, Outcome::AppliedRebootPending,
                                 Outcome::AppliedPowerCyclePending, Outcome::NotApplied};
  const uint32_t notTold[] = {KQT_REDFISH_JOB_INCOMPLETE,  KQT_REDFISH_JOB_STATUS_FAILED,
                              KQT_REDFISH_JOB_SCHEDULED,   KQT_REDFISH_JOB_WARNING,
                              KQT_REDFISH_BAD_JSON,        KQT_REDFISH_FAILURE,
                              KQT_REDFISH_OUTCOME_NOT_READ};
  connection.auth.kind = KQT_REDFISH_AUTH_BASIC;
  const auto decided = [&](uint32_t followed, bool stop) {
    KQTRedfishUpdateTarget target(connection, kInventory);
    KQTRedfishUpdateJobs jobs(target);
    jobs.setPackage(testPackage());
    controller.installed("25.05.00");
    jobs.rememberInstalledFirmware();
    controller.installed(kPackageVersion);
    if (stop) kq_stop::Request();
    return jobs.decide(followed, true).kind;
  };
  for (std::size_t i = 0; i < std::size(told); ++i) {
    EXPECT_EQ(decided(told[i], false), toldOutcome[i]) << told[i];
    EXPECT_EXIT(_exit(decided(told[i], true) == toldOutcome[i] ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << told[i];
  }
  for (uint32_t followed : notTold) {
    EXPECT_EQ(decided(followed, false), Outcome::Applied) << followed;
    EXPECT_EXIT(_exit(decided(followed, true) == Outcome::HandedOverNotRead ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << followed;
  }
}

const Reply kAccepted{202, "", "Location: /redfish/v1/TaskService/TaskMonitors/3\r\n"};
const Reply kNoTask{202, "", ""};
const Reply kDone{200, R"({"TaskState":"Completed","TaskStatus":"OK"})", ""};
const Reply kFailed{200, R"({"TaskState":"Exception","TaskStatus":"Critical"})", ""};
const Reply kCompletedFailed{200, R"({"TaskState":"Completed","TaskStatus":"Critical"})", ""};
const Reply kCompletedWarning{200, R"({"TaskState":"Completed","TaskStatus":"Warning"})", ""};
constexpr const char* kTaskPoll = "GET /redfish/v1/TaskService/Tasks/3";
constexpr const char* kMonitorPoll = "GET /redfish/v1/TaskService/TaskMonitors/3";
constexpr uint32_t kNotRead = KQT_REDFISH_OUTCOME_NOT_READ;
constexpr uint32_t kJobFailed = KQT_REDFISH_JOB_FAILED;

struct RollbackCase {
  const char* name;
  uint8_t flavour;  // completion code of the flavour question: 0xC1 for open firmware
  Reply answer;     // the upload's
  Reply task;
  const char* taskRead;  // the request line of the task's poll; null for none
  uint32_t code;
  Outcome outcome;
};

const RollbackCase kRollbackCases[] = {
    {"T7, no task", 0x00, kNoTask, kDone, nullptr, kNotRead, Outcome::HandedOverNotRead},
    {"T7, task", 0x00, kAccepted, kDone, kTaskPoll, 0, Outcome::Applied},
    {"T7, task failed", 0x00, kAccepted, kFailed, kTaskPoll, kJobFailed, Outcome::NotApplied},
    {"T7, completed, failed status", 0x00, kAccepted, kCompletedFailed, kTaskPoll, kJobFailed,
     Outcome::NotApplied},
    {"T7, completed, a warning", 0x00, kAccepted, kCompletedWarning, kTaskPoll, kNotRead,
     Outcome::HandedOverNotRead},
    {"T7, task not readable",
     0x00,
     kAccepted,
     {404, "{}", ""},
     kTaskPoll,
     kNotRead,
     Outcome::HandedOverNotRead},
    {"open firmware, no task", 0xC1, kNoTask, kDone, nullptr, kNotRead, Outcome::HandedOverNotRead},
    {"open firmware, task", 0xC1, kAccepted, kDone, kMonitorPoll, 0, Outcome::Applied},
    {"open firmware, task failed", 0xC1, kAccepted, kFailed, kMonitorPoll, kJobFailed,
     Outcome::NotApplied},
    {"open firmware, completed, failed status", 0xC1, kAccepted, kCompletedFailed, kMonitorPoll,
     kJobFailed, Outcome::NotApplied},
    {"answered success",
     0x00,
     {200, R"({"response":"Success"})", ""},
     kDone,
     nullptr,
     0,
     Outcome::Applied},
    {"answered failure",
     0x00,
     {200, R"({"response":"Failure"})", ""},
     kDone,
     nullptr,
     KQT_REDFISH_FAILURE,
     Outcome::NotApplied},
    {"answered without a verdict",
     0x00,
     {200, "{}", ""},
     kDone,
     nullptr,
     kNotRead,
     Outcome::HandedOverNotRead},
    {"answered with no JSON",
     0x00,
     {200, "taken", ""},
     kDone,
     nullptr,
     kNotRead,
     Outcome::HandedOverNotRead},
    {"answered 204", 0x00, {204, "", ""}, kDone, nullptr, kNotRead, Outcome::HandedOverNotRead},
    {"refused",
     0x00,
     {400, R"({"error":"bad image"})", ""},
     kDone,
     nullptr,
     KQT_REDFISH_HTTP_STATUS_BASE | 400,
     Outcome::NotApplied},
};

// A rollback the controller accepted (202) is followed through the task its answer names, and
// only the task's end tells its outcome; one accepted without a task, or answered without a
// verdict, has no outcome to follow: not read, without a task poll. For the main controller on T7
// (its task monitor read as its task) and for the open-firmware flavour.
TEST_F(UpdateFollowTest, ARollbackIsDecidedOnlyByAnAnswerOrATaskThatTellsItsOutcome) {
  workInTheTestsFolder();
  const std::string image = (dir / "rollback.img").string();
  std::ofstream(image) << "image";
  for (const RollbackCase& c : kRollbackCases) {
    SCOPED_TRACE(c.name);
    controller.upload(c.answer);
    controller.task(c.task);
    controller.forget();
    EXPECT_EQ(rollbackOnT7(c.flavour, image), c.code);
    EXPECT_EQ(outcome.kind, c.outcome) << outcome.text();
    EXPECT_EQ(controller.seen("POST ").size(), 1u) << "one upload";
    // The task list is read before the upload (a lost answer is settled by it): no task poll.
    std::vector<std::string> polls = controller.seen("GET /redfish/v1/TaskService/");
    std::erase(polls, std::string("GET ") + kTaskList);
    if (c.taskRead == nullptr) {
      EXPECT_TRUE(polls.empty()) << "a task was polled";
    } else {
      // A task that cannot be read is asked again by the transport's own retries.
      EXPECT_FALSE(polls.empty()) << "the task was not polled";
      for (const std::string& poll : polls) EXPECT_EQ(poll, c.taskRead);
    }
  }
}

// A T7 push the controller took (202 with its task) tells its outcome only through that task or
// the package's version: a wait that ends while the task still runs, or a task never readable,
// with no new version, is an outcome not read, never a failed update; what the task told stands.
TEST_F(UpdateFollowTest, AT7UpdateWhoseTaskToldNothingIsAnOutcomeNotRead) {
  workInTheTestsFolder();
  const struct {
    const char* name;
    Reply task;
    uint32_t code;
    Outcome outcome;
  } cases[] = {
      {"still running when the wait ends", kRunning, KQT_REDFISH_OUTCOME_NOT_READ,
       Outcome::HandedOverNotRead},
      {"never readable, nothing new", kUnreadable, KQT_REDFISH_OUTCOME_NOT_READ,
       Outcome::HandedOverNotRead},
      {"completed", kCompleted, 0, Outcome::Applied},
      {"failed", kTaskFailed, KQT_REDFISH_JOB_FAILED, Outcome::NotApplied},
  };
  // One poll a second, for at most a second.
  waits.jobWait = 1;
  waits.jobPollInterval = 1;
  controller.upload(kPushAccepted);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.task(c.task);
    controller.forget();
    EXPECT_EQ(installOnT7(), c.code);
    EXPECT_EQ(outcome.kind, c.outcome) << outcome.text();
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
        const uint32_t code = installOnT7();
        const bool recorded = access(kq_stop::kHandOverRecord, F_OK) == 0;
        _exit(code == 0 && recorded && controller.seen("POST /push").size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
