// Drop-box size and creation, the digest hand-overs and the stage-and-update
// requests against a scripted controller.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "GraelStaging.h"
#include "HostProcess.h"
#include "StagingTestSupport.h"
#include "StopRequest.h"
#include "UpdRollbackWrapper.h"

namespace {

// A T3 controller with a session and no partitions; the update service in
// the given state.
Reply T3Controller(const Bytes& r, unsigned char serviceState) {
  if (r.size() < 2) return Status(0xC1);
  if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, 0x22});
  if (r[0] == 0x30 && (r[1] == 0xAD || r[1] == 0xAE)) return Status(0, {0});
  if (r[0] == 0x30 && r[1] == 0xA9 && r.size() > 2 && r[2] == 0x1E)
    return Status(0, {0x1E, serviceState});
  if (r[0] != 0x30 || r[1] != 0xA2) return Status(0xC1);
  if (r[2] == 0x00 || r[2] == 0x12) return Status(0, {0x2A, 0x00});
  return Status(0);
}

class StagingRequestTest : public StagingClientTest {
 protected:
  std::vector<Bytes> Stage(unsigned char operation) {
    std::vector<Bytes> found;
    for (const auto& r : controller.Matching({0x30, 0xA2, 0x26}))
      if (r.size() > 5 && r[5] == operation) found.push_back(r);
    return found;
  }
  void AddEntry(secureGrael& c, uint32_t mode, uint64_t size) {
    cfgEntry e;
    e.mode = mode;
    e.size = size;
    c.copyList.push_back(e);
  }
};

TEST_F(StagingRequestTest, DropBoxSizeFromTheCopyList) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> entries;
    uint32_t size;
  } cases[] = {
      {"empty list", {}, 0x10000 + eps},
      {"small file", {{filecopy, 10}}, 0x10000 + eps},
      {"just above 64 KiB", {{filecopy, 0x10001}}, 0x18000 + eps},
      {"a multiple of 32 KiB", {{filecopy, 0x20000}}, 0x20000 + eps},
      {"other modes add nothing",
       {{dirmake, 0x50000}, {kwef, 0x50000}, {filecopy, 0x10}},
       0x10000 + eps},
      {"signed zip first", {{signedunzip, 0x10}, {filecopy, 0x10}}, 0x10000 + 5 * eps},
      {"signed zip later", {{filecopy, 0x10}, {signedunzip, 0x10}}, 0x10000 + eps},
  };
  secureGrael& c = ClientWithSession();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.copyList.clear();
    for (const auto& [mode, size] : k.entries) AddEntry(c, mode, size);
    uint32_t size = 0;
    c.CalculateAndAdjustPayloadSize(size);
    EXPECT_EQ(size, k.size);
  }
}

// A controller whose dynamic bitmap gains bit 0 once the drop box was created.
struct DropBoxController {
  bool created = false;
  bool appear = true;
  Reply operator()(const Bytes& r) {
    if (r.size() > 2 && r[0] == 0x30 && r[1] == 0xA2) {
      if (r[2] == 0x07) created = appear;
      if (r[2] == 0x03)
        return Status(0, {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(created ? 1 : 0)});
    }
    return Status(0);
  }
};

TEST_F(StagingRequestTest, CreateDropBoxCountsUnitsAndFindsTheNewBit) {
  DropBoxController box;
  controller.fallback = std::ref(box);
  secureGrael& c = ClientWithSession(0x0102);
  uint32_t created = 1;
  ASSERT_TRUE(c.CreateDropBox("ignored", 32769, created));
  EXPECT_EQ(created, 65536u);
  const auto creates = controller.Matching({0x30, 0xA2, 0x07});
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0],
            (Bytes{0x30, 0xA2, 0x07, 0x02, 0x01, 0x02, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40}));
  EXPECT_NE(graelPartInfo[0].mask, 0);
  EXPECT_EQ(graelPartInfo[0].present, 1);
}

TEST_F(StagingRequestTest, CreateDropBoxRefusals) {
  DropBoxController box;
  controller.fallback = std::ref(box);
  secureGrael& c = ClientWithSession();
  uint32_t created = 1;
  EXPECT_FALSE(c.CreateDropBox("", 0x80000001u, created));
  EXPECT_EQ(c.getZARNError(), 36);
  EXPECT_EQ(created, 0u);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x07}).empty());
  // 2 GiB passes the limit but needs 65536 units, which the request cannot carry.
  EXPECT_FALSE(c.CreateDropBox("", 0x80000000u, created));
  EXPECT_EQ(c.getZARNError(), 36);
  box.appear = false;
  EXPECT_FALSE(c.CreateDropBox("", 1000, created));
  EXPECT_EQ(c.getZARNError(), 35);
  EXPECT_EQ(graelPartInfo[0].mask, 0);
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x08}).size(), 1u);  // the half-made box is removed
  c.session.handle = 0;
  c.session.isActive = false;
  EXPECT_FALSE(c.CreateDropBox("", 1000, created));
  EXPECT_EQ(c.getZARNError(), 2);
}

// With signature checking, and when the drop box is only filled, nothing is
// handed over between rounds: a payload that one round cannot hold is refused
// with 59 before the drop box is created.
TEST_F(StagingRequestTest, CopiesWithoutHandOverMustFitOneRound) {
  DropBoxController box;
  controller.fallback = [&box](const Bytes& r) {  // a copy that goes ahead ends at the attach
    return r.size() > 2 && r[1] == 0xA2 && r[2] == 0x05 ? Status(0x0C) : box(r);
  };
  const struct {
    const char* name;
    bool fillOnly;
    digestType digest;
    uint64_t size;
    bool refused;
  } cases[] = {
      {"signature, too large", false, DIGEST_SIGNATURE, 0x300000, true},
      {"fill only, too large", true, DIGEST_SHA256, 0x300000, true},
      {"signature, fits", false, DIGEST_SIGNATURE, 0x100000, false},
      {"digests, too large: rounds with hand-overs", false, DIGEST_SHA256, 0x300000, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    box.created = false;
    c.copySizeLimit = 0x200000;
    c.storeErrorInfo(0);
    c.copyList.clear();
    AddEntry(c, dirmake, 0);
    AddEntry(c, filecopy, k.size);
    c.copyList.back().destination = "/payload/image.bin";
    const bool copied =
        k.fillOnly ? c.copyPayloadtoDynamicPartition() : c.CompleteCopyFileT3Plus(k.digest);
    EXPECT_FALSE(copied && k.refused);
    EXPECT_EQ(c.getZARNError() == ZARN_PAYLOAD_TOO_LARGE, k.refused) << c.getZARNError();
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x07}).empty(), k.refused);
  }
}

TEST_F(StagingRequestTest, T2HandOverSendsTheDigestInFourParts) {
  secureGrael& c = ClientWithSession(0x0304);
  graelPartInfo[0].mask = 0x0100;
  const std::string md5 = "0123456789abcdefghijABCDEFGHIJxy";
  ASSERT_TRUE(c.SecureGraelCopy(c.session, md5, 0));
  const auto sent = controller.Matching({0x30, 0xA2, 0x09});
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0], (Bytes{0x30, 0xA2, 0x09, 0x04, 0x03, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0}));
  const char* parts[] = {"0123456789", "abcdefghij", "ABCDEFGHIJ", "xy"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(sent[i + 1].size(), 17u);
    EXPECT_EQ(sent[i + 1][5], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[i + 1][6])), parts[i]);
  }
  // A refused first request or part fails the hand-over.
  for (int refused : {0, 3}) {
    SCOPED_TRACE(refused);
    controller.requests.clear();
    controller.queued.clear();
    for (int i = 0; i < refused; ++i) controller.queued.push_back(Status(0));
    controller.queued.push_back(Status(0xC1));
    EXPECT_FALSE(c.SecureGraelCopy(c.session, md5, 0));
  }
}

TEST_F(StagingRequestTest, T3HandOverSendsAHeaderAndSevenParts) {
  secureGrael& c = ClientWithSession(0x0506);
  const std::string sha(64, 'a');
  ASSERT_TRUE(c.SecureGraelCopyT3Plus(c.session, sha, DIGEST_SHA256));
  const auto sent = Stage(0x10);
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], (Bytes{0x30, 0xA2, 0x26, 0x06, 0x05, 0x10, 0x00, 0x00}));
  for (size_t k = 1; k < 8; ++k) {
    ASSERT_EQ(sent[k].size(), 18u);
    EXPECT_EQ(sent[k][6], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent[k][7])).size(), k < 7 ? 10u : 4u);
  }
  controller.requests.clear();
  controller.queued = {Status(0), Status(0), Status(0xC1)};
  EXPECT_FALSE(c.SecureGraelCopyT3Plus(c.session, sha, DIGEST_SHA256));
}

// "Staged, reboot required" (3) is passed on, whether the stage request's
// answer or its status poll says it; a later stage request starts afresh.
TEST_F(StagingRequestTest, StageRequestByStatus) {
  struct Case {
    unsigned char status;
    bool staged;
    int error;
    bool reboot;  // "staged, reboot required" passed on
  } cases[] = {{1, false, 66, false}, {3, true, 0, true},    {4, true, 0, false},
               {3, true, 0, true},    {5, false, 67, false}, {6, false, 68, false},
               {7, false, 55, false}};
  // One client for every row: each stage request settles the mark anew.
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.status));
    secureGrael& c = ClientWithSession(0x0708);
    c.storeErrorInfo(0);
    c.stagedRebootRequired = !k.reboot;
    controller.queued = {Status(0, {0, 0, k.status})};
    EXPECT_EQ(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256), k.staged);
    EXPECT_EQ(c.getZARNError(), k.error);
    EXPECT_EQ(c.StagedRebootRequired(), k.reboot);
    EXPECT_EQ(Stage(0x04).at(0), (Bytes{0x30, 0xA2, 0x26, 0x08, 0x07, 0x04, 0x00, 0x00}));
  }
  secureGrael& c = ClientWithSession();
  controller.queued = {Status(0, {0, 0, 2}), Status(0, {0, 0, 2}), Status(0, {0, 0, 3})};
  EXPECT_TRUE(
      c.sendIPMICommandToStageAndUpdate(false, DIGEST_SIGNATURE));  // polled to "staged, reboot"
  EXPECT_EQ(Stage(0x02).at(0)[7], 0x01);
  EXPECT_EQ(Stage(0x08).size(), 2u);
  EXPECT_TRUE(c.StagedRebootRequired());
  controller.requests.clear();
  controller.queued = {Status(0, {0, 0, 2}), Status(0, {0, 0, 4})};
  EXPECT_TRUE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));  // polled to "done"
  EXPECT_FALSE(c.StagedRebootRequired());
}

TEST_F(StagingRequestTest, StageRequestResendsAreBounded) {
  secureGrael& c = ClientWithSession();
  controller.fallback = [](const Bytes&) {
    return Status(0, {0, 0, 0x26});
  };  // checksum mismatch: resend
  EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), 66);
  EXPECT_EQ(Stage(0x04).size(), 11u);
  EXPECT_EQ(host.Total(), std::chrono::seconds(20));
}

// An answer that does not settle whether the controller took the stage
// request is followed by the status poll; the request itself goes once.
TEST_F(StagingRequestTest, AnUnsettledStageAnswerIsPolledNeverSentAgain) {
  const struct {
    const char* name;
    Reply first;
  } cases[] = {
      {"processing", Status(0xFF)},
      {"pending", Status(0x02)},
      {"done", Status(0, {0, 0, 0})},
      {"unknown status", Status(0, {0, 0, 0x99})},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    c.storeErrorInfo(0);
    controller.queued = {k.first, Status(0, {0, 0, 2}), Status(0, {0, 0, 4})};
    EXPECT_TRUE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
    EXPECT_EQ(c.getZARNError(), 0);
    EXPECT_EQ(Stage(0x04).size(), 1u);
    EXPECT_EQ(Stage(0x08).size(), 2u);
  }
  // A poll that then reports a failure fails the request, still sent once.
  secureGrael& c = ClientWithSession();
  controller.queued = {Status(0xFF), Status(0, {0, 0, 1})};
  EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), 66);
  EXPECT_EQ(Stage(0x04).size(), 1u);
}

// An answer that cannot be trusted to a stage request: the controller may
// have carried the request out, so its staging status decides. "Done" with
// nothing seen in progress is also what a controller that finished before the
// first poll reports: the request is not sent again, the outcome is unread.
TEST_F(StagingRequestTest, AfterAStageAnswerThatCannotBeTrustedTheControllerIsAsked) {
  const struct {
    const char* name;
    std::deque<Reply> answers;  // the stage request's, then the polls' and any resend's
    bool staged;
    int error;
    size_t stageRequests, polls;
  } cases[] = {
      {"lost, then in progress and staged",
       {TransportFailure(), Status(0, {0, 0, 2}), Status(0, {0, 0, 4})},
       true,
       0,
       1,
       2},
      {"malformed, then staged", {SizedAnswer(40, {0, 0, 2}), Status(0, {0, 0, 4})}, true, 0, 1, 1},
      {"late, then staged with a reboot required",
       {TransportFailure(), Status(0, {0, 0, 3})},
       true,
       0,
       1,
       1},
      {"lost, then refused", {TransportFailure(), Status(0, {0, 0, 1})}, false, 66, 1, 1},
      {"lost, then a digest mismatch",
       {TransportFailure(), Status(0, {0, 0, 0x26})},
       false,
       66,
       1,
       1},
      {"lost, then done with nothing seen in progress: not sent again",
       {TransportFailure(), Status(0, {0, 0, 0}), Status(0, {0, 0, 4})},
       false,
       ZARN_OUTCOME_NOT_READ,
       1,
       1},
      {"answered done, then done again: not sent again",
       {Status(0, {0, 0, 0}), Status(0, {0, 0, 0}), Status(0, {0, 0, 4})},
       false,
       ZARN_OUTCOME_NOT_READ,
       1,
       1},
      // A send the driver refused never left the host (it reads completion code 1): sent again.
      {"send refused by the driver, then staged",
       {SendRefused(), Status(0, {0, 0, 4})},
       true,
       0,
       2,
       0},
      // A controller that answers "done" once it has finished: the request it reported in
      // progress is not sent a second time.
      {"lost, then in progress and done",
       {TransportFailure(), Status(0, {0, 0, 2}), Status(0, {0, 0, 2}), Status(0, {0, 0, 0})},
       true,
       0,
       1,
       3},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    c.storeErrorInfo(0);
    controller.queued = k.answers;
    EXPECT_EQ(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256), k.staged);
    EXPECT_EQ(c.getZARNError(), k.error);
    EXPECT_EQ(c.StagedRebootRequired(), std::string(k.name).find("reboot") != std::string::npos);
    EXPECT_EQ(Stage(0x04).size(), k.stageRequests);
    EXPECT_EQ(Stage(0x08).size(), k.polls);
  }
  // A driver that keeps refusing the send does not get the request for ever.
  secureGrael& c = ClientWithSession();
  controller.fallback = [](const Bytes&) { return SendRefused(); };
  EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), 66);
  EXPECT_EQ(Stage(0x04).size(), 11u);
}

// A hand-over part answered "processing", or whose answer was lost or
// malformed, was taken as far as the client can know: a second copy would
// join the controller's digest, so none is sent; the poll after the hand-over
// settles it.
TEST_F(StagingRequestTest, AHandOverPartWithoutAClearAnswerIsTakenNotSentAgain) {
  const struct {
    const char* name;
    size_t at;  // the hand-over request (0 the header) that gets the answer
    Reply answer;
  } cases[] = {
      {"processing", 7, Status(0xFF)},
      {"header lost", 0, TransportFailure()},
      {"part lost", 3, TransportFailure()},
      {"part malformed", 7, SizedAnswer(30)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    controller.queued.assign(8, Status(0));
    controller.queued[k.at] = k.answer;
    EXPECT_TRUE(c.SecureGraelCopyT3Plus(c.session, std::string(64, 'a'), DIGEST_SHA256));
    EXPECT_EQ(Stage(0x10).size(), 8u);
  }
  // A part the controller refused fails the hand-over.
  secureGrael& c = ClientWithSession();
  controller.queued = {Status(0), Status(0), Status(0x01)};
  EXPECT_FALSE(c.SecureGraelCopyT3Plus(c.session, std::string(64, 'a'), DIGEST_SHA256));
}

// Busy completion codes, and answers that were lost or malformed, are asked
// again, ten times at most and two seconds apart; a request that could not be
// sent at all ends the poll at once.
TEST_F(StagingRequestTest, PollResendsOnBusyCompletionCodesBounded) {
  secureGrael& c = ClientWithSession();
  controller.queued = {Status(0xC0), Status(0xC0), Status(0, {0, 0, 4})};
  EXPECT_EQ(c.pollForStatus(), 0);
  EXPECT_EQ(Stage(0x08).size(), 3u);
  EXPECT_EQ(host.pauses, (std::vector<std::chrono::milliseconds>(2, std::chrono::seconds(2))));
  ClientWithSession();
  controller.fallback = [](const Bytes&) { return Status(0xC0); };
  EXPECT_EQ(c.pollForStatus(), -1);
  EXPECT_EQ(Stage(0x08).size(), 11u);
  controller.fallback = nullptr;
  ClientWithSession();
  controller.queued = {TransportFailure(), SizedAnswer(30, {0, 0, 4}), Status(0, {0, 0, 3})};
  EXPECT_EQ(c.pollForStatus(), 1);
  EXPECT_EQ(Stage(0x08).size(), 3u);
  ClientWithSession();
  controller.fallback = [](const Bytes&) { return TransportFailure(); };
  EXPECT_EQ(c.pollForStatus(), -1);
  EXPECT_EQ(Stage(0x08).size(), 11u);
  controller.fallback = nullptr;
  ClientWithSession();
  controller.queued = {Reply{GTWIPMI_INVALID_ARGUMENT, {}}};
  EXPECT_EQ(c.pollForStatus(), -1);
  EXPECT_EQ(Stage(0x08).size(), 1u);
}

// The controller took the stage request and reported it in progress; then its status can no
// longer be read (a reset after the take ended the session, so every poll is refused, or the
// controller stays busy or silent). The controller may have installed the image: the outcome is
// not read (74), never "staging failed", and the request is not sent again. A failure the
// controller reports stays a failure.
TEST_F(StagingRequestTest, AStatusThatCanNoLongerBeReadAfterTheTakeIsAnUnknownOutcome) {
  const struct {
    const char* name;
    std::function<Reply()> poll;  // every answer to the status poll
    int error;
    std::size_t polls;
  } cases[] = {
      {"session ended by a reset", [] { return Status(0x0D); }, ZARN_OUTCOME_NOT_READ, 11},
      {"busy", [] { return Status(0xC0); }, ZARN_OUTCOME_NOT_READ, 11},
      {"no answer", [] { return TransportFailure(); }, ZARN_OUTCOME_NOT_READ, 11},
      {"not sent",
       [] {
         return Reply{GTWIPMI_INVALID_ARGUMENT, {}};
       },
       ZARN_OUTCOME_NOT_READ, 1},
      {"refused by the controller",
       [] {
         return Status(0, {0, 0, 1});
       },
       ZARN_STAGING_FAILED, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    c.storeErrorInfo(0);
    controller.fallback = [&k](const Bytes& r) {
      if (r.size() > 5 && r[2] == 0x26 && r[5] == 0x04) return Status(0, {0, 0, 2});
      return k.poll();
    };
    EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
    EXPECT_EQ(c.getZARNError(), k.error);
    EXPECT_EQ(Stage(0x04).size(), 1u);
    EXPECT_EQ(Stage(0x08).size(), k.polls);
    controller.fallback = nullptr;
  }
}

// A stop request (a signal, or the run's deadline) that cuts a staging wait
// short ends it with the time-out error.
TEST_F(StagingRequestTest, AStopRequestEndsTheStagingWaitsWithTheTimeOutError) {
  secureGrael& c = ClientWithSession();
  controller.fallback = [](const Bytes&) { return Status(0, {0, 0, 2}); };  // in progress
  host.stopAtPause = 3;
  EXPECT_EQ(c.pollForStatus(), -1);
  EXPECT_EQ(c.getZARNError(), ZARN_TIMED_OUT);
  EXPECT_EQ(Stage(0x08).size(), 3u);

  // The controller took the stage request and reports it in progress: a stop that ends the
  // wait for its status leaves its outcome unread, which is not "not applied".
  ClientWithSession();
  c.storeErrorInfo(0);
  EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), ZARN_OUTCOME_NOT_READ);
  EXPECT_EQ(Stage(0x04).size(), 1u);

  // A controller that asks for the request again holds nothing of it: stopped, not sent again.
  ClientWithSession();
  c.storeErrorInfo(0);
  controller.fallback = [](const Bytes&) { return Status(0, {0, 0, 0x26}); };  // resend
  EXPECT_FALSE(c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), ZARN_TIMED_OUT);
  EXPECT_EQ(Stage(0x04).size(), 3u);
}

// A stop (a signal) while the stage request's outcome is read: the waits go on within the
// hand-over's grace and the controller's answer is the outcome; a stop that came before the
// request is sent keeps it from being sent at all. The stop lasts for the process, so each case
// runs in a child.
TEST_F(StagingRequestTest, AStopAfterTheStageRequestLetsItsStatusBeRead) {
  // The host's own sleeper, which sees the stop request, with no time spent: the scripted host
  // stands for a stop by cutting its pauses short, which is not the case here.
  class StopAwareSleeper : public IHostSleeper {
   public:
    bool Sleep(std::chrono::milliseconds) override { return !kq_stop::Requested(); }
  };
  const struct {
    const char* name;
    bool stopBeforeTheRequest;
    int sends;  // stage requests sent
    bool staged;
    int error;
  } cases[] = {
      {"stop while the controller reports it in progress", false, 1, true, 0},
      {"stop before the request", true, 0, false, ZARN_TIMED_OUT},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(
        {
          StopAwareSleeper sleeper;
          HostProcess::SetSleeper(&sleeper);
          secureGrael& c = ClientWithSession();
          c.storeErrorInfo(0);
          if (k.stopBeforeTheRequest) kq_stop::Request();
          int polls = 0;
          controller.fallback = [&polls](const Bytes& r) {
            if (r.size() > 5 && r[2] == 0x26 && r[5] == 0x04) {
              kq_stop::Request();  // the signal arrives while the request is answered
              return Status(0, {0, 0, 2});
            }
            return Status(0, {0, 0, static_cast<unsigned char>(++polls < 3 ? 2 : 4)});
          };
          const bool staged = c.sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256);
          const bool ok = staged == k.staged && c.getZARNError() == k.error &&
                          Stage(0x04).size() == static_cast<size_t>(k.sends) &&
                          (k.sends == 0 || Stage(0x08).size() == 3u);
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(StagingRequestTest, PollByStatus) {
  struct Case {
    unsigned char status;
    int result;
  } cases[] = {{0, 0}, {1, -1}, {3, 1}, {4, 0}, {5, -1}, {6, -1}, {7, -1}, {38, -1}};
  for (const auto& k : cases) {
    SCOPED_TRACE(int(k.status));
    secureGrael& c = ClientWithSession();
    controller.queued = {Status(0, {0, 0, 2}), Status(0, {0, 0, 0x99}),
                         Status(0, {0, 0, k.status})};
    EXPECT_EQ(c.pollForStatus(), k.result);
    EXPECT_EQ(Stage(0x08).size(), 3u);
  }
  secureGrael& c = ClientWithSession();
  controller.fallback = [](const Bytes&) { return Status(0, {0, 0, 2}); };
  EXPECT_EQ(c.pollForStatus(), -1);  // still in progress after 3000 answers
  EXPECT_EQ(Stage(0x08).size(), 3000u);
}

TEST_F(StagingRequestTest, CapabilityDigestAndServiceState) {
  secureGrael& c = ClientWithSession();
  controller.queued = {Status(0, {0, 0, 0})};
  EXPECT_TRUE(c.checkIfT3PlusIPMISupported());
  controller.queued = {Status(0, {0, 0, 1})};
  EXPECT_FALSE(c.checkIfT3PlusIPMISupported());
  const std::pair<unsigned char, digestType> digests[] = {{0x03, DIGEST_SIGNATURE},
                                                          {0x02, DIGEST_SIGNATURE},
                                                          {0x01, DIGEST_SHA256},
                                                          {0x00, DIGEST_SHA256}};
  for (const auto& [bits, kind] : digests) {
    controller.queued = {Status(0, {0, 0, 0, bits})};
    EXPECT_EQ(c.QuerySupportedSecurtyMethod(), kind);
  }
  controller.queued = {Status(0xC1)};
  EXPECT_EQ(c.QuerySupportedSecurtyMethod(), DIGEST_MD5);
  for (unsigned char state : {0, 1, 2, 3, 4, 5, 6, 200}) {
    controller.queued = {Status(0, {0x1E, state})};
    EXPECT_EQ(c.pollForTWStatus(), state);  // an unknown state is passed on, never "ready"
  }
  EXPECT_EQ(controller.Matching({0x30, 0xA9, 0x1E}).size(), 8u);
}

// The update service's state is read only from an answer that carries it: a refusal or a short
// answer has zeros where the state would be, which read as "ready".
TEST_F(StagingRequestTest, AServiceStateAnswerThatDoesNotCarryTheStateIsNotReadAsReady) {
  secureGrael& c = ClientWithSession();
  const std::pair<const char*, Reply> answers[] = {
      {"refused", Status(0xC1)},
      {"refused with data", Status(0xD5, {0x1E, 0x00})},
      {"no state byte", SizedAnswer(4, {0x1E})},
      {"completion code only", SizedAnswer(3)},
  };
  for (const auto& [name, answer] : answers) {
    SCOPED_TRACE(name);
    controller.queued = {answer};
    EXPECT_EQ(c.pollForTWStatus(), -1);
  }
}

TEST_F(StagingRequestTest, T7WrapperReturns20WithoutStorageRequests) {
  GenerationType = 6;
  UpdRollbackWrapper wrapper;
  controller.requests.clear();
  std::string error;
  EXPECT_EQ(wrapper.doRollbackAndUpdate({"/x"}, nullptr, nullptr, true, error, true, false, ""),
            20);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2}).empty());
  EXPECT_TRUE(controller.Matching({0x30, 0xA9}).empty());
  EXPECT_TRUE(std::ifstream("rollback_attempt.txt").good());
  EXPECT_TRUE(error.empty());
}

// The marker is made in the process's folder, which another user may write:
// a name planted there must not make root truncate or create another file.
// The mechanism by generation: T7 and later none (20); T4 to T6 only the
// single-IPMI request, refused (-1) without it; T2 and T3 without it the
// older copy mechanism.
TEST_F(StagingRequestTest, TheGenerationChoosesTheMechanism) {
  const struct {
    const char* name;
    int generation;
    bool singleIpmi;
    int method;  // updateMethod afterwards
  } cases[] = {
      {"T3 without the single request", 2, false, 1},
      {"T4 without it", 3, false, 0},
      {"T6 without it", 5, false, 0},
      {"T6 with it", 5, true, 2},
      {"T7", 6, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    GenerationType = k.generation;
    const bool offered = k.singleIpmi;
    controller.fallback = [offered](const Bytes& r) {
      if (r.size() > 5 && r[1] == 0xA2 && r[2] == 0x26 && r[5] == 0x01)
        return Status(0, {0, 0, static_cast<unsigned char>(offered ? 0 : 1)});
      return T3Controller(r, 0);
    };
    UpdRollbackWrapper wrapper;
    std::string error;
    const int result =
        wrapper.doRollbackAndUpdate({"/x"}, nullptr, nullptr, true, error, true, false, "");
    EXPECT_EQ(wrapper.updateMethod, k.method);
    if (k.generation > 5) {
      EXPECT_EQ(result, 20);
    } else if (k.method == 0) {
      EXPECT_EQ(result, -1);
    } else {
      EXPECT_NE(result, -1);
    }
  }
}

// A storage type the client does not know (an answer above 2) fails the
// start without an error byte of its own: the wrapper raises one, never 0,
// which its callers would take for success; no session is begun.
TEST_F(StagingRequestTest, AnUnknownStorageTypeIsRaisedAsNoUsableStorage) {
  for (unsigned char type : {3, 0xFF}) {
    SCOPED_TRACE(int(type));
    GenerationType = 2;
    controller.requests.clear();
    controller.fallback = [type](const Bytes& r) {
      return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAD ? Status(0, {type}) : T3Controller(r, 0);
    };
    int raised = -1;
    try {
      UpdRollbackWrapper wrapper;
    } catch (const StorageError& error) {
      raised = error.byte();
    }
    EXPECT_EQ(raised, ZARN_NOGRAELPRESENT);
    EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x12}).empty());
    EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x00}).empty());
  }
}

TEST_F(StagingRequestTest, TheMarkerNeverWritesThroughAPlantedName) {
  GenerationType = 6;
  UpdRollbackWrapper wrapper;
  const std::string victim = (workDirectory / "victim").string();
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"symbolic link", [&] { std::filesystem::create_symlink(victim, "rollback_attempt.txt"); }},
      {"hard link", [&] { std::filesystem::create_hard_link(victim, "rollback_attempt.txt"); }},
      {"dangling link",
       [&] { std::filesystem::create_symlink(victim + ".new", "rollback_attempt.txt"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove("rollback_attempt.txt");
    std::ofstream(victim) << "keep me";
    k.plant();
    std::string error;
    EXPECT_EQ(wrapper.doRollbackAndUpdate({"/x"}, nullptr, nullptr, true, error, true, false, ""),
              20);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
  }
}

TEST_F(StagingRequestTest, WrapperWaitsForTheServiceThenRefusesAnEmptyList) {
  controller.fallback = [](const Bytes& r) { return T3Controller(r, 3); };  // disabled
  UpdRollbackWrapper wrapper;
  std::string error;
  host.pauses.clear();
  EXPECT_EQ(wrapper.doRollbackAndUpdate({}, nullptr, nullptr, true, error, true, false, ""), 69);
  EXPECT_EQ(host.Total(), std::chrono::seconds(500));
  EXPECT_EQ(controller.Matching({0x30, 0xA9, 0x1E}).size(), 100u);
  controller.fallback = [](const Bytes& r) {
    return T3Controller(r, 5);
  };  // in use counts as ready
  EXPECT_EQ(wrapper.doRollbackAndUpdate({}, nullptr, nullptr, true, error, true, false, ""), -1);
  EXPECT_EQ(error, "Payload list is empty");
  // Told to stop while waiting: the time-out error, nothing staged.
  controller.fallback = [](const Bytes& r) { return T3Controller(r, 1); };  // not ready
  controller.requests.clear();
  host.pauses.clear();
  host.stopAtPause = 2;
  EXPECT_EQ(wrapper.doRollbackAndUpdate({"/x"}, nullptr, nullptr, true, error, true, false, ""),
            ZARN_TIMED_OUT);
  EXPECT_EQ(wrapper.getZARNError(), ZARN_TIMED_OUT);
  EXPECT_EQ(controller.Matching({0x30, 0xA9, 0x1E}).size(), 2u);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x26}).empty());
}

// A service state the client does not know is no "ready": the wrapper waits on it as on a
// service that is not ready, and never stages into a service that has not said it can take work.
TEST_F(StagingRequestTest, TheWrapperWaitsOnAnUnknownServiceState) {
  for (unsigned char state : {6, 0x80, 0xFF}) {
    SCOPED_TRACE(int(state));
    controller.fallback = [state](const Bytes& r) { return T3Controller(r, state); };
    UpdRollbackWrapper wrapper;
    std::string error;
    controller.requests.clear();
    host.pauses.clear();
    EXPECT_EQ(wrapper.doRollbackAndUpdate({"/x"}, nullptr, nullptr, true, error, true, false, ""),
              69);
    EXPECT_EQ(controller.Matching({0x30, 0xA9, 0x1E}).size(), 100u);
    EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x26}).empty());
  }
}

TEST_F(StagingRequestTest, OnEsxiTheOlderMechanismStagesNothing) {
  GenerationType = 6;
  UpdRollbackWrapper wrapper;
  wrapper.osKind = ESXi;
  controller.requests.clear();
  std::string error;
  // An update that stages nothing must not report success; a stage-only call keeps 0.
  EXPECT_EQ(wrapper.rollbackUsingT2Method({"/x"}, nullptr, nullptr, true, error, true, false, ""),
            20);
  EXPECT_EQ(wrapper.rollbackUsingT2Method({"/x"}, nullptr, nullptr, true, error, false, false, ""),
            0);
  EXPECT_TRUE(controller.requests.empty());
  EXPECT_TRUE(error.empty());
}

TEST_F(StagingRequestTest, KvlRefusalsRemoveNoDropBoxOfAnotherCall) {
  secureGrael& c = ClientWithSession();
  controller.fallback = [](const Bytes& r) {  // firmware 2.30: the dependency check is offered
    return r.size() > 1 && r[1] == 0xBF ? Status(0, {2, 30}) : Status(0);
  };
  std::stringstream answer;
  EXPECT_FALSE(c.QueryKVL(answer, kvl_query_dependency));
  EXPECT_EQ(c.getZARNError(), 32);
  EXPECT_FALSE(c.doDepCheck(answer, kvl_query_current_records));
  EXPECT_EQ(c.getZARNError(), 54);
  c.session.handle = 0;
  c.session.isActive = false;
  EXPECT_FALSE(c.QueryKVL(answer, kvl_query_current_records));
  EXPECT_EQ(c.getZARNError(), 2);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x08}).empty());
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x07}).empty());
  EXPECT_TRUE(answer.str().empty());
}

// The status byte of a request that got no answer is the zero of the cleared
// record: each secure-update request fails on the request layer's result first.
TEST_F(StagingRequestTest, SecureUpdateRequestsWithoutAnAnswerFail) {
  secureGrael& c = ClientWithSession();
  const std::pair<const char*, std::function<bool()>> requests[] = {
      {"begin", [&] { return c.beginSecureUpdate(c.session, 0x8000); }},
      {"process", [&] { return c.processSecureUpdate(c.session, std::string(32, '0')); }},
      {"end", [&] { return c.endSecureUpdate(c.session); }},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    controller.queued = {TransportFailure()};
    EXPECT_FALSE(request());
    EXPECT_TRUE(request());  // the next one is answered
  }
}

TEST_F(StagingRequestTest, SecureUpdateRequests) {
  secureGrael& c = ClientWithSession(0x0A0B);
  ASSERT_TRUE(c.beginSecureUpdate(c.session, 0x150000));
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x20}).at(0),
            (Bytes{0x30, 0xA2, 0x20, 0x0B, 0x0A, 0xB0, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(c.processSecureUpdate(c.session, "00ff0102030405060708090a0b0c0d0e"));
  const Bytes process = controller.Matching({0x30, 0xA2, 0x22}).at(0);
  ASSERT_EQ(process.size(), 29u);
  EXPECT_EQ(process[7], 0x00);
  EXPECT_EQ(process[8], 0xFF);
  EXPECT_EQ(process[22], 0x0E);
  ASSERT_TRUE(c.endSecureUpdate(c.session));
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x23}).at(0).size(), 9u);
  controller.queued = {Status(0x0C)};
  EXPECT_FALSE(c.beginSecureUpdate(c.session, 0x8000));
  EXPECT_THROW(c.processSecureUpdate(c.session, "00ff"), std::exception);
  EXPECT_EQ(c.regPowerCycle(), 0);
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x11}).back(),
            (Bytes{0x30, 0xA2, 0x11, 0x0B, 0x0A, 0x00, 0x05}));
  controller.queued = {Status(0x0C)};
  EXPECT_EQ(c.setStateFlag(4), 1);
  EXPECT_EQ(c.getZARNError(), 49);
}

}  // namespace

TEST_F(StagingRequestTest, StateFlagReadTakesResponseByteFiveOnlyOnSuccess) {
  secureGrael& c = ClientWithSession();
  const struct {
    Reply reply;
    uint8_t rcIsZero;
    uint8_t flag;
    int error;
  } cases[] = {
      {Status(0, {0x34, 0x12, 128, 0, 0}), 1, 128, 0},  // a named flag
      {Status(0, {0x34, 0x12, 2, 0, 0}), 1, 2, 0},      // a value without a name is passed on
      {TransportFailure(), 0, 77, 48},                  // the caller's value stays
  };
  for (const auto& k : cases) {
    controller.queued = {k.reply};
    controller.requests.clear();
    uint8_t flag = 77;
    const uint8_t rc = c.getStateFlag(flag);
    EXPECT_EQ(rc == 0, k.rcIsZero == 1);
    EXPECT_EQ(flag, k.flag);
    EXPECT_EQ(c.getZARNError(), k.error);
    const auto sent = controller.Matching({0x30, 0xA2, 0x10});
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().size(), 8u);
    EXPECT_EQ(sent.front()[3] | (sent.front()[4] << 8), 0x1234);
  }
}
