// The storage request layer: statuses, resends, pending polls and handle adoption.
#include "ZarnTestSupport.h"

namespace {

// One scripted exchange. Replies are used up in order: the first answers the storage request,
// later ones whatever resend or poll the request layer sends next.
struct StatusCase {
  const char* name;
  std::vector<Reply> replies;  // answers to the storage request and then to its polls
  // IPMIRequest's return value: 0 done, 1 failed or never sent, 2 when resends ran out or a
  // pending command did not end well, 3 sent but without a usable answer.
  int result;
  size_t storageSends;  // 0xA2 requests other than status polls
  size_t polls;
  // A resend costs 2 seconds and a poll 1: ten timeouts leave nine gaps, 9 x 2 = 18, and three
  // polls take 3. A first answer of 0xFF adds 2 seconds to its single poll, giving 3.
  unsigned pausedSeconds;
};

class RequestLayerTest : public ZarnClientTest {};

// The answer must be exactly 7 bytes here: 14, 6 and 2 bytes give the same 3 as a lost answer.
// None of these is sent again, because the controller may already have acted on the request.
TEST_F(RequestLayerTest, StatusHandlingFollowsTheStatusTable) {
  const std::vector<Reply> tenTimeouts(10, Status(3));
  const std::vector<Reply> tenOverruns(10, Status(16));
  const StatusCase cases[] = {
      {"success", {Status(0)}, 0, 1, 0, 0},
      {"timeout on every send", tenTimeouts, 2, 10, 0, 18},
      {"overrun on every send", tenOverruns, 2, 10, 0, 18},
      {"timeout twice then success", {Status(3), Status(3), Status(0)}, 0, 3, 0, 4},
      {"failure status", {Status(1)}, 1, 1, 0, 0},
      {"status 20 fails at once", {Status(20)}, 1, 1, 0, 0},
      {"status 23 fails at once", {Status(23)}, 1, 1, 0, 0},
      {"pending then done after three polls",
       {Status(2), Status(0, {0, 0, 2}), Status(0, {0, 0, 2}), Status(0, {0, 0, 0})},
       0,
       1,
       3,
       3},
      {"processing then done", {Status(0xFF), Status(0, {0, 0, 0})}, 0, 1, 1, 3},
      {"pending then failing poll", {Status(2), Status(1)}, 2, 1, 1, 1},
      {"pending ends with a failure status", {Status(2), Status(0, {0, 0, 5})}, 2, 1, 1, 1},
      {"answer lost in the transport", {TransportFailure()}, 3, 1, 0, 0},
      {"not sent: the library had no session", {Reply{GTWIPMI_INVALID_ARGUMENT, {}}}, 1, 1, 0, 0},
      {"oversize success answer", {SizedAnswer(14)}, 3, 1, 0, 0},
      {"short success answer", {SizedAnswer(6)}, 3, 1, 0, 0},
      {"answer without a completion code", {SizedAnswer(2)}, 3, 1, 0, 0},
      {"pending, then a poll answer lost and one too long, then done",
       {Status(2), TransportFailure(), SizedAnswer(8), Status(0, {0, 0, 0})},
       0,
       1,
       3,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secureGrael& client = ClientWithSession();
    ResetProcessState();
    controller.queued.assign(c.replies.begin(), c.replies.end());
    // Handle 0x1234, low byte first, written after the reset so that the reset cannot undo it. The
    // polls must carry the same two bytes.
    IPMIReqBuf.RequestBuffer[3] = 0x34;
    IPMIReqBuf.RequestBuffer[4] = 0x12;
    EXPECT_EQ(client.IPMIRequest(GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7), c.result);
    const auto polls = controller.Matching({0x30, 0xA2, 0x0A});
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x05}).size(), c.storageSends);
    EXPECT_EQ(polls.size(), c.polls);
    for (const auto& poll : polls) {
      ASSERT_EQ(poll.size(), 8u);
      EXPECT_EQ(poll[3], 0x34);
      EXPECT_EQ(poll[4], 0x12);
      EXPECT_EQ(poll[5], 0x05) << "the poll names the pending sub-command";
    }
    EXPECT_EQ(host.Total(), std::chrono::seconds(c.pausedSeconds));
  }
}

// A stop request (a signal, or the run's deadline) cuts the request layer's
// waits short: the request ends unfinished instead of being followed for up
// to ten sends or 3,000 polls.
TEST_F(RequestLayerTest, AStopEndsTheWaitsOfARequest) {
  struct Case {
    const char* name;
    Reply answer;  // to every send and poll
    // The pause, counted from 1, in which the stop arrives. A resend pauses after the send, so a
    // stop in pause 3 leaves 3 sends; a poll pauses first, so a stop in pause 4 leaves 3 polls.
    size_t stopAt;
    int result;
    size_t sends, polls;
  };
  const Case cases[] = {
      {"a retry status on every send", Status(3), 3, 2, 3, 0},
      {"pending that never settles", Status(0, {0, 0, 2}), 4, 2, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secureGrael& client = ClientWithSession();
    ResetProcessState();
    controller.requests.clear();
    host.pauses.clear();
    host.stopAtPause = c.stopAt;
    // Completion code 0 marks the poll case: its storage request must first be answered with
    // pending, or no polling would begin.
    controller.queued = {c.answer.bytes[0] == 0 ? Status(2) : c.answer};
    controller.fallback = [&c](const Bytes&) { return c.answer; };
    EXPECT_EQ(client.IPMIRequest(GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7), c.result);
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x05}).size(), c.sends);
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x0A}).size(), c.polls);
    EXPECT_EQ(host.pauses.size(), c.stopAt) << "no pause after the one cut short";
    // The lambda refers to an element of cases, so it is removed before that array goes away.
    controller.fallback = nullptr;
  }
}

// Status 8 asks for a resend, so three sends reach the controller. Comparing the first with the
// third shows that handling the earlier answers left the request bytes alone.
TEST_F(RequestLayerTest, EverySendCarriesTheIdenticalRequest) {
  secureGrael& client = ClientWithSession();
  controller.queued = {Status(8), Status(8), Status(0)};
  IPMIReqBuf.RequestBuffer[5] = 0x00;
  IPMIReqBuf.RequestBuffer[6] = 0x04;
  ASSERT_EQ(client.IPMIRequest(GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7), 0);
  ASSERT_EQ(controller.requests.size(), 3u);
  EXPECT_EQ(controller.requests[0], controller.requests[2]);
  EXPECT_EQ(controller.requests[0].size(), 13u);
}

TEST_F(RequestLayerTest, StaleResponseBytesAfterATransportFailureStartNoPoll) {
  secureGrael& client = ClientWithSession();
  controller.queued = {Status(2)};
  ASSERT_EQ(OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7), 2);
  // The record still holds the pending answer when the next send fails in the transport.
  controller.queued = {TransportFailure()};
  controller.requests.clear();
  // The result must come from the failed send, not from the response buffer: reading the old
  // status 2 there would start polling for a command that may never have arrived.
  EXPECT_EQ(client.IPMIRequest(GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7),
            GRAEL_REQUEST_OUTCOME_UNKNOWN);
  EXPECT_EQ(controller.requests.size(), 1u);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x0A}).empty());
}

// Following a pending command is IPMIRequest's work; a caller of OEMIPMIRequest gets the 2 back
// after a single send.
TEST_F(RequestLayerTest, PendingThroughOemRequestIsReturnedWithoutPolling) {
  ClientWithSession();
  controller.queued = {Status(2)};
  EXPECT_EQ(OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8), 2);
  EXPECT_EQ(controller.requests.size(), 1u);
}

TEST_F(RequestLayerTest, OnlyABeginAnswerNamesTheSession) {
  struct Case {
    const char* name;
    unsigned char subCommand;
    uint16_t requestLength, responseLength;
    Reply reply;
    // Handles arrive low byte first, so CD AB reads 0xABCD. The starting 0x1234 must survive other
    // sub-commands, a handle of 0 and a begin answer of 10 bytes where 9 are expected.
    uint16_t handleAfter;
  };
  const Case cases[] = {
      {"index info naming another handle", GRAEL_PARTITION_INDEX_INFO, 7, 13,
       Status(0, {0xCD, 0xAB}), 0x1234},
      {"oversize index info naming another handle", GRAEL_PARTITION_INDEX_INFO, 7, 13,
       SizedAnswer(40, {0xCD, 0xAB}), 0x1234},
      {"create naming another handle", GRAEL_CREATE_DYNAMIC_PARTITION, 14, 9,
       Status(0, {0xCD, 0xAB}), 0x1234},
      {"begin with handle 0", GRAEL_BEGIN_SESSION_EXTENDED, 8, 9, Status(0, {0x00, 0x00}), 0x1234},
      {"begin", GRAEL_BEGIN_SESSION_EXTENDED, 8, 9, Status(0, {0xCD, 0xAB}), 0xABCD},
      {"plain begin", GRAEL_BEGIN_SESSION, 8, 9, Status(0, {0xCD, 0xAB}), 0xABCD},
      {"oversize begin", GRAEL_BEGIN_SESSION, 8, 9, SizedAnswer(10, {0xCD, 0xAB}), 0x1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secureGrael& client = ClientWithSession(0x1234);
    controller.queued = {c.reply};
    client.IPMIRequest(c.subCommand, &IPMIReqBuf, c.requestLength, c.responseLength);
    EXPECT_EQ(client.session.handle, c.handleAfter);
  }
}

TEST_F(RequestLayerTest, APollEndsOnTheLastStatusTheControllerAnsweredInFull) {
  secureGrael& client = ClientWithSession();
  // Pending, then a poll answer one byte too long whose status byte reads "done".
  controller.queued = {Status(0, {0, 0, 2}), SizedAnswer(8)};
  // Two polls are sent and the verdict rests on the first one's 2. Taking the 0 from the oversize
  // answer would report a pending command as done.
  EXPECT_FALSE(client.PollGraelCmdComplete(2, GRAEL_ATTACH_PARTITIONS));
  controller.queued = {TransportFailure(), Status(0, {0, 0, 0})};
  EXPECT_TRUE(client.PollGraelCmdComplete(2, GRAEL_ATTACH_PARTITIONS));
  // The requests are not cleared between the two calls, so 4 means two polls for each.
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x0A}).size(), 4u) << "a poll is a read: asked again";
}

TEST_F(RequestLayerTest, RawRequestsRetryOnlyLibraryFailures) {
  ClientWithSession();
  // The lost answer costs one 2-second pause and a second send, which a Read allows even though
  // the outcome is unknown. The 0xC1 is an answer, so it ends the retries and the call returns
  // true.
  controller.queued = {TransportFailure(), Status(0xC1)};
  _GTWIPMICommandData record{};
  record.RequestBuffer[0] = 0x30;
  record.RequestBuffer[1] = 0xBD;
  record.nRequestLength = 2;
  record.nResponseLength = 30;
  EXPECT_TRUE(ProcessIPMICommand(&record, RawRequestKind::Read))
      << "a completion code is the caller's to judge";
  EXPECT_EQ(controller.requests.size(), 2u);
  EXPECT_EQ(host.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}));
}

// A request that changes the controller's state is sent again only when the library says it
// never left the host: after a transport failure the controller may have carried it out (a
// second cold reset would cut the first one's restart short).
TEST_F(RequestLayerTest, ARequestThatChangesStateIsNeverSentTwiceOnAnUnknownOutcome) {
  struct Case {
    const char* name;
    Reply failure;  // the library's answer to every send
    size_t resetSends;
    unsigned pausedSeconds;
  };
  const Case cases[] = {
      {"answer lost in the transport", TransportFailure(), 1, 0},
      {"never sent: the library had no session", Reply{GTWIPMI_INVALID_ARGUMENT, {}}, 10, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientWithSession();
    controller.requests.clear();
    host.pauses.clear();
    // Captured by value because the fallback stays installed after this pass, and even after cases
    // is gone.
    const Reply failure = c.failure;
    controller.fallback = [failure](const Bytes&) { return failure; };
    // Both failures return 1, so only the send count shows whether the reset was repeated. The
    // total is read before the second reset function runs, so the 20 seconds belong to rstMirelo
    // alone.
    EXPECT_EQ(rstMirelo(), 1);
    EXPECT_EQ(controller.Matching({0x06, 0x02}).size(), c.resetSends);
    EXPECT_EQ(host.Total(), std::chrono::seconds(c.pausedSeconds));

    controller.requests.clear();
    _GTWIPMICommandData record{};
    EXPECT_EQ(OEMIPMIRequestMireloReset(GRAEL_STORAGE_REQUEST, &record, 2, 3), 1);
    EXPECT_EQ(controller.Matching({0x0B}).size(), c.resetSends);
  }
}

TEST_F(RequestLayerTest, CommandNamesAndErrorCodes) {
  EXPECT_EQ(getIPMICommandName(0x12), "BeginGRAELSessionExtended");
  EXPECT_EQ(getIPMICommandName(0x26), "");
  EXPECT_EQ(getIPMICommandName(0x30), "GetVornSystemInfo");
  _GTWIPMICommandData record{};
  // Statuses 0, 5 and 8 pass through, 9 and 0x14 collapse to 1, and 0xFF becomes 2. The 0xFF row
  // must stay last, because the check after the loop reads what GetErrorCode wrote over it in the
  // record.
  const std::pair<unsigned char, int> codes[] = {{0, 0}, {5, 5},    {8, 8},
                                                 {9, 1}, {0x14, 1}, {0xFF, 2}};
  for (const auto& [status, result] : codes) {
    record.ResponseBuffer[2] = status;
    EXPECT_EQ(GetErrorCode(&record), result) << int(status);
  }
  EXPECT_EQ(record.ResponseBuffer[2], 2) << "processing turns into pending";
}

}  // namespace
