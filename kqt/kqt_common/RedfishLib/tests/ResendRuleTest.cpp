// The one resend rule on the Redfish road, against a controller on a local HTTPS server: a
// request that can start an install (the push, the install request before T7, a rollback's
// upload) goes out again only when nothing of it left the host or the controller answered that
// it did not act (503); after a 500, 502, 504 or an answer cut after it left, the controller's
// task list and inventory settle it. The upload before T7 starts nothing and goes out again.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StopRequest.h"
#include "UpdateFollowFixture.h"

namespace {

using kqt::Outcome;
using Reply = FakeController::Reply;

class ResendRule : public UpdateFollowTest {
 protected:
  ResendRule() {
    workInTheTestsFolder();
    controller.task(kCompleted);
    controller.upload(kPushAccepted);
  }
  // Once the task list was read (just before the request goes out), the next connection is
  // closed before any byte of it.
  void refuseTheRequestAtConnect() {
    controller.afterTaskList([this] {
      server.refuseConnections(1);
      controller.afterTaskList(nullptr);
    });
  }
};

struct PushCase {
  const char* name;
  uint8_t flavour;  // 0xC1: open firmware
  bool refusedAtConnect;
  int busy;
  int lostStatus;  // the taken push's answer: 0 lost, else that status
  bool makesTask;
  const char* installedAfter;
  uint32_t code;
  std::size_t pushesSeen;  // by the controller (a refused connection reaches none)
  bool taskFollowed;
};

TEST_F(ResendRule, APushGoesOutAgainOnlyWhenNothingLeftOrTheControllerDidNotAct) {
  const char* const pkg = kPackageVersion;
  const uint32_t notRead = KQT_REDFISH_OUTCOME_NOT_READ;
  const PushCase cases[] = {
      {"refused at connect: sent again", 0x00, true, 0, 0, false, pkg, 0, 1, true},
      {"answered 503: sent again", 0x00, false, 1, 0, false, pkg, 0, 2, true},
      {"answer lost, its task made: followed", 0x00, false, 0, 0, true, "25.05.00", 0, 1, true},
      {"answer lost, no task, new version", 0x00, false, 0, 0, false, pkg, 0, 1, false},
      {"answer lost, no task, nothing new", 0x00, false, 0, 0, false, "25.05.00", notRead, 1,
       false},
      {"answered 500, its task made: followed", 0x00, false, 0, 500, true, "25.05.00", 0, 1, true},
      {"answered 502, no task, new version", 0x00, false, 0, 502, false, pkg, 0, 1, false},
      {"answered 504, no task, nothing new", 0x00, false, 0, 504, false, "25.05.00", notRead, 1,
       false},
      {"open firmware: answered 500, its task made: followed", 0xC1, false, 0, 500, true,
       "25.05.00", 0, 1, true},
      {"open firmware: answered 504, no task, nothing new", 0xC1, false, 0, 504, false, "25.05.00",
       notRead, 1, false},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    controller.installed("25.05.00");
    controller.installsOnPush(c.installedAfter);
    controller.tasks({"/redfish/v1/TaskService/Tasks/JID_1"});
    controller.pushes(c.busy, c.refusedAtConnect || c.busy > 0 ? 0 : 1, c.makesTask, c.lostStatus);
    if (c.refusedAtConnect) refuseTheRequestAtConnect();
    controller.forget();
    EXPECT_EQ(install(c.flavour), c.code) << outcome.text();
    EXPECT_EQ(controller.seen("POST /push").size(), c.pushesSeen);
    EXPECT_EQ(controller.seen(std::string("GET ") + kTask).empty(), !c.taskFollowed)
        << "the task the controller made is followed, and only that one";
  }
}

// A task list that could not be read before the push tells nothing of which task is the push's:
// after a lost answer, an old task it lists is never followed as the push's.
TEST_F(ResendRule, ATaskListUnreadableBeforeThePushNamesNoTaskOfIt) {
  controller.tasks({kTask});  // an old task, listed after the push as it was before
  controller.taskListFailures(1);
  controller.pushes(0, 1, false);
  EXPECT_EQ(installOnT7(), KQT_REDFISH_OUTCOME_NOT_READ);
  EXPECT_EQ(outcome.kind, Outcome::HandedOverNotRead);
  EXPECT_TRUE(controller.seen(std::string("GET ") + kTask).empty()) << "an old task was followed";
}

// Before T7 the image is first uploaded into the controller's inventory, which starts nothing: an
// upload cut after it left goes out again. The install request starts the install: refused at
// connect it is a plain failure (nothing reached the controller, the task list is not asked
// again); answered 500, the controller's task list settles it.
TEST_F(ResendRule, BeforeT7OnlyTheInstallRequestIsHeldToTheRule) {
  controller.postReply(
      "/upload",
      {201, "", "Location: /redfish/v1/UpdateService/FirmwareInventory/Available-1\r\n"});
  controller.postReply("/install", {202, "", std::string("Location: ") + kTask + "\r\n"});
  const std::string taskListRead = std::string("GET ") + kTaskList;
  {
    SCOPED_TRACE("upload cut after it left");
    controller.pushes(0, 1, false);  // the first POST (the upload) taken, its answer lost
    controller.forget();
    EXPECT_EQ(install(0x00, 0x50), 0u) << outcome.text();
    EXPECT_EQ(controller.seen("POST /upload").size(), 2u);
    EXPECT_EQ(controller.seen("POST /install").size(), 1u);
  }
  {
    SCOPED_TRACE("install request refused at connect");
    controller.pushes(0, 0, false);
    refuseTheRequestAtConnect();
    controller.forget();
    const uint32_t code = install(0x00, 0x50);
    EXPECT_EQ(code & 0xF000, KQT_REDFISH_CURL_ERROR_BASE) << std::hex << code;
    EXPECT_EQ(outcome.kind, Outcome::NotApplied) << outcome.text();
    EXPECT_EQ(controller.count(taskListRead), 1u)
        << "settled though nothing reached the controller";
    EXPECT_TRUE(controller.seen("POST /install").empty());
  }
  {
    SCOPED_TRACE("install request answered 500 after its task was made");
    controller.tasks({"/redfish/v1/TaskService/Tasks/JID_1"});
    controller.forget();
    controller.pushes(0, 0, false);
    // The upload answers; the install request is taken and answered 500.
    controller.postReply("/install", {500, R"({"error":"internal"})", ""});
    controller.afterTaskList([this] {
      controller.tasks({"/redfish/v1/TaskService/Tasks/JID_1", kTask});
      controller.afterTaskList(nullptr);
    });
    EXPECT_EQ(install(0x00, 0x50), 0u) << outcome.text();
    EXPECT_EQ(controller.seen("POST /install").size(), 1u);
    EXPECT_EQ(controller.count(taskListRead), 2u);
    EXPECT_FALSE(controller.seen(std::string("GET ") + kTask).empty());
  }
}

// A rollback's upload answered 500 or 502 after the controller took it is never sent again: the
// task the controller made for it tells the outcome.
TEST_F(ResendRule, ARollbackAnsweredWithAServerErrorIsNotSentAgain) {
  const std::string image = (dir / "rollback.img").string();
  std::ofstream(image) << "image";
  for (int status : {500, 502}) {
    SCOPED_TRACE(status);
    controller.tasks({"/redfish/v1/TaskService/Tasks/JID_1"});
    controller.pushes(0, 1, true, status);
    controller.forget();
    EXPECT_EQ(rollbackOnT7(0x00, image), 0u) << outcome.text();
    EXPECT_EQ(controller.seen("POST /rollback").size(), 1u);
    EXPECT_FALSE(controller.seen(std::string("GET ") + kTask).empty());
  }
}

// A stop that arrives on the last answer before the push (the task list's) sends no push: no
// request that hands the update over goes out once the run must stop.
TEST_F(ResendRule, AStopJustBeforeThePushSendsNoPush) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  controller.afterTaskList([] { kq_stop::Request(); });
  EXPECT_EXIT(
      {
        const uint32_t code = installOnT7();
        _exit(code != 0 && controller.seen("POST ").empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
