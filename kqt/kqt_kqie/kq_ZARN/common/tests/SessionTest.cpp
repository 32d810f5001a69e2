// Sessions, storage type and access state, error byte and small helpers.
#include "ZarnTestSupport.h"

namespace {

class SessionTest : public ZarnClientTest {};

// The watchdog 1200 is 0x04B0 and goes out low byte first as B0 04; the handle comes back in the
// same order, 22 11 for 0x1122. Success is 1 here, whereas IPMIRequest reports it as 0.
TEST_F(SessionTest, BeginSendsTheWatchdogAndAdoptsTheHandle) {
  secureGrael& client = Client();
  controller.requests.clear();
  controller.queued = {Status(0, {0x22, 0x11})};
  EXPECT_EQ(client.BeginGraelSessionExtended(1200), 1);
  EXPECT_TRUE(client.session.isActive);
  EXPECT_EQ(client.session.handle, 0x1122);
  ASSERT_EQ(controller.requests.size(), 1u);
  EXPECT_EQ(controller.requests[0], (Bytes{0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04, 0x00, 0x00}));
}

// Neither begin may reach the controller while a session is held. The extended form returns 1 and
// leaves the seeded 7 alone; the plain form fails and replaces it.
TEST_F(SessionTest, BeginWithASessionHeld) {
  secureGrael& client = ClientWithSession();
  client.storeErrorInfo(7);
  EXPECT_EQ(client.BeginGraelSessionExtended(1200), 1);
  EXPECT_EQ(client.getZARNError(), 7) << "the extended begin accepts a held session silently";
  EXPECT_FALSE(client.BeginGraelSession(1200));
  EXPECT_EQ(client.getZARNError(), ZARN_SESSION_ACTIVE);
  EXPECT_TRUE(controller.requests.empty());
}

TEST_F(SessionTest, FailedBeginReportsByGeneration) {
  const std::pair<int, int> cases[] = {{-1, ZARN_BEGIN_PRE_T2_FAILED},
                                       {0, ZARN_BEGIN_PRE_T2_FAILED},
                                       {1, ZARN_BEGIN_SESSION_FAILED},
                                       {2, ZARN_BEGIN_SESSION_FAILED}};
  secureGrael& client = Client();
  for (const auto& [generation, error] : cases) {
    SCOPED_TRACE(generation);
    // With -1 the generation has to be queried, and when that fails too the error is the one for
    // generation 0. A fallback answers because the number of requests differs between rows.
    GenerationType = generation;
    // Refused begins; a generation query (only while unknown) fails too.
    controller.fallback = [](const Bytes&) { return Status(0xC1); };
    EXPECT_FALSE(client.BeginGraelSession(1200));
    EXPECT_EQ(client.getZARNError(), error);
    EXPECT_FALSE(client.session.isActive);
  }
}

TEST_F(SessionTest, EndClearsTheRecordOnlyWhenTheControllerAgrees) {
  secureGrael& client = Client();
  EXPECT_FALSE(client.EndGraelSession());
  EXPECT_EQ(client.getZARNError(), ZARN_NO_SESSION);

  ClientWithSession(0x0102);
  client.session.staticBitmap = 4;
  controller.queued = {Status(1)};
  EXPECT_FALSE(client.EndGraelSession());
  EXPECT_EQ(client.getZARNError(), ZARN_END_SESSION_FAILED);
  // A refused end has to keep the handle, since a later end needs it. The next end is accepted,
  // and only then are handle and bitmap cleared.
  EXPECT_TRUE(client.session.isActive);
  EXPECT_EQ(client.session.handle, 0x0102);
  ASSERT_EQ(controller.requests.size(), 1u);
  EXPECT_EQ(controller.requests[0], (Bytes{0x30, 0xA2, 0x01, 0x02, 0x01, 0x00, 0x00}));

  EXPECT_TRUE(client.EndGraelSession());
  EXPECT_FALSE(client.session.isActive);
  EXPECT_EQ(client.session.handle, 0);
  EXPECT_EQ(client.session.staticBitmap, 0);
}

TEST_F(SessionTest, StorageTypeReplies) {
  secureGrael& client = Client();
  // Reply bytes 0 to 2 give the type plus one, and 3 gives 0. A refused query also gives 0, so
  // only the error byte tells those two apart; the seeded 99 shows that it is overwritten either
  // way.
  const std::pair<Reply, int> cases[] = {{Status(0, {0}), 1},
                                         {Status(0, {1}), 2},
                                         {Status(0, {2}), 3},
                                         {Status(0, {3}), 0},
                                         {Status(0xC1), 0}};
  for (const auto& [reply, type] : cases) {
    controller.queued = {reply};
    client.storeErrorInfo(99);
    EXPECT_EQ(client.GetGraelType(), type);
    EXPECT_EQ(client.getZARNError(), reply.bytes[0] == 0 ? 0 : ZARN_NOGRAELPRESENT);
  }
}

TEST_F(SessionTest, AccessStates) {
  secureGrael& client = Client();
  controller.queued = {Status(0, {0})};
  EXPECT_TRUE(client.IsGraelEnabled());
  controller.queued = {Status(0, {2})};
  EXPECT_FALSE(client.IsGraelEnabled()) << "recovery without the package's bypass";
  EXPECT_EQ(client.accessState, 2);
  EXPECT_EQ(client.getZARNError(), 0) << "a disabled storage is the caller's error to record";
  controller.queued = {Status(0xC1)};
  EXPECT_FALSE(client.IsGraelEnabled());
  EXPECT_EQ(client.getZARNError(), ZARN_ACCESS_STATE_FAILED);
}

TEST_F(SessionTest, ErrorByteAndHelpers) {
  secureGrael& client = Client();
  EXPECT_EQ(client.IsGraelPresent(), 1);
  // 200 is beyond a signed 8-bit value and must not come back negative.
  client.storeErrorInfo(200);
  EXPECT_EQ(client.getZARNError(), 200);
  // Asking without a session records an error as a side effect; with one, the previous error
  // stays, as the 9 below shows.
  EXPECT_FALSE(client.IsSessionActive());
  EXPECT_EQ(client.getZARNError(), ZARN_NO_SESSION);
  ClientWithSession();
  client.storeErrorInfo(9);
  EXPECT_TRUE(client.IsSessionActive());
  EXPECT_EQ(client.getZARNError(), 9);
  EXPECT_EQ(client.swapBytes(0x0004), 0x0400);
  EXPECT_EQ(client.swapBytes(0x0400), 0x0004);
  // Hexadecimal: 1f is 16 + 15 = 31. Leading blanks and a minus sign are accepted, and text
  // without digits gives 0, just like a real zero.
  EXPECT_EQ(Ascii2Hex("1f"), 31);
  EXPECT_EQ(Ascii2Hex("  -a"), -10);
  EXPECT_EQ(Ascii2Hex("zz"), 0);
}

TEST_F(SessionTest, ComponentIdentifierIsTheLowestValue) {
  secureGrael& client = Client();
  // Values compare as numbers, so 678 beats 12345, but the text is returned as written. On a tie
  // the first wins (007 before 7), x1 ranks below 5, and a Device without the attribute is passed
  // over.
  const std::pair<const char*, const char*> cases[] = {
      {"<Device componentID=\"12345\"/><Device componentID=\"678\"/>", "678"},
      {"<Device componentID=\"007\"/><Device componentID=\"7\"/>", "007"},
      {"<Device componentID=\"5\"/><Device componentID=\"x1\"/>", "x1"},
      {"<Device/><Device componentID=\"42\"/>", "42"},
  };
  for (const auto& [devices, lowest] : cases) {
    WriteFile("package.xml", std::string("<SoftwareComponent><SupportedDevices>") + devices +
                                 "</SupportedDevices></SoftwareComponent>");
    std::string id;
    EXPECT_TRUE(client.get_comp_id(id)) << devices;
    EXPECT_EQ(id, lowest);
  }
  const char* broken[] = {
      "<Other><SupportedDevices><Device componentID=\"1\"/></SupportedDevices></Other>",
      "<SoftwareComponent><Device componentID=\"1\"/></SoftwareComponent>", "not xml"};
  for (const char* text : broken) {
    WriteFile("package.xml", text);
    // A failed lookup must leave the caller's string as it was.
    std::string id = "kept";
    client.storeErrorInfo(0);
    EXPECT_FALSE(client.get_comp_id(id)) << text;
    EXPECT_EQ(id, "kept");
    EXPECT_EQ(client.getZARNError(), ZARN_NO_COMPONENT_ID);
  }
}

TEST_F(SessionTest, GenerationCodes) {
  // The code is the sixth data byte. The pairs 14/15 and 21/22 pin the borders between generations
  // 0, 1 and 2; higher codes without a generation of their own, such as 0x33 and 0xFF, give 2.
  const std::pair<unsigned char, int> cases[] = {
      {0, 0},    {14, 0},   {15, 1},   {21, 1},   {22, 2},   {0x30, 3}, {0x33, 2},
      {0x42, 4}, {0x43, 2}, {0x52, 5}, {0x60, 6}, {0x62, 6}, {0x63, 2}, {0xFF, 2}};
  secureGrael& client = Client();
  for (const auto& [code, generation] : cases) {
    controller.queued = {Status(0, {0, 0, 0, 0, 0, code})};
    EXPECT_EQ(client.GetSystemGeneration(), generation) << int(code);
  }
  controller.queued = {Status(0xC1)};
  EXPECT_EQ(client.GetSystemGeneration(), 0);
  // A known generation is returned without a request. The method does not store its own result
  // here, or later rows of the loop would have received an earlier row's answer.
  GenerationType = 3;
  controller.requests.clear();
  EXPECT_EQ(client.GetSystemGeneration(), 3);
  EXPECT_TRUE(controller.requests.empty());
}

// A controller that holds one session (handle 0x0101) and, when asked to, a
// drop box at dynamic bit 0; every request of this test family goes here.
struct StorageController {
  bool dropBoxListed = false;
  int endRefusals = 0;     // ends answered with a failure status first
  int deleteRefusals = 0;  // deletes answered with a failure status first
  bool sessionOpen = true;
  Reply operator()(const Bytes& r) {
    if (r.size() < 3 || r[0] != 0x30 || r[1] != 0xA2) return Status(0xC1);
    // After an accepted end sessionOpen is false, so even the right handle gets 0x0D. That is how
    // the client learns that the session is gone.
    if (r[2] != 0x00 && r[2] != 0x12 && !(sessionOpen && r[3] == 0x01 && r[4] == 0x01)) {
      return Status(0x0D);  // not the session's handle
    }
    switch (r[2]) {
      case 0x01:
        // The decrement yields the old, non-zero count, so the branch is taken and one refusal is
        // used up; the first test keeps the counter from dropping below 0.
        if (endRefusals > 0 && endRefusals--) return Status(0x01);
        sessionOpen = false;
        return Status(0);
      case 0x03:
        return Status(0, {0x01, 0x01, 0, 0, 0, 0, 0, static_cast<unsigned char>(dropBoxListed)});
      case 0x04:
        return Status(0, {0x01, 0x01, 0, 0, 'S', 'E', 'C', 'U', 'P', 'D'});
      case 0x07:
        dropBoxListed = true;
        return Status(0);
      case 0x08:
        if (deleteRefusals > 0 && deleteRefusals--) return Status(0x01);
        dropBoxListed = false;
        return Status(0);
      default:
        return Status(0);
    }
  }
};

class SessionEndTest : public ZarnClientTest {
 protected:
  // The ends and deletes the destructor sent, as sub-command bytes in order.
  Bytes WayOut() {
    // Drops the flow's requests so that only the destructor's count. The reset below destroys the
    // client, so a reference from Client() must not be used after WayOut.
    controller.requests.clear();
    client.reset();
    Bytes subCommands;
    for (const auto& r : controller.requests) {
      if (r.size() > 2 && r[1] == 0xA2) subCommands.push_back(r[2]);
    }
    return subCommands;
  }
};

TEST_F(SessionEndTest, TheSessionEndsWithTheHandleItsBeginGave) {
  StorageController storage;
  // std::ref makes the controller change this very object; with a copy, the checks below would
  // read flags that never move.
  controller.fallback = std::ref(storage);
  secureGrael& client = Client();
  controller.queued = {Status(0, {0x01, 0x01})};
  ASSERT_EQ(client.BeginGraelSessionExtended(1200), 1);
  // An oversize partition index answer whose bytes 3..4 read 0xBEEF.
  controller.queued = {SizedAnswer(40, {0xEF, 0xBE})};
  client.getPartIndexInfo();
  EXPECT_EQ(client.session.handle, 0x0101);
  WayOut();
  // An end naming 0xBEEF would get 0x0D and leave the session open, so this also proves that an
  // end with the right handle was sent.
  EXPECT_FALSE(storage.sessionOpen);
  for (const auto& end : controller.Matching({0x30, 0xA2, 0x01})) {
    EXPECT_EQ(end, (Bytes{0x30, 0xA2, 0x01, 0x01, 0x01, 0x00, 0x00}));
  }
}

TEST_F(SessionEndTest, ARefusedOrLostEndIsSentAgainWhileTheSessionAnswers) {
  struct Case {
    const char* name;
    std::vector<Reply> first;  // answers before the scripted controller's own
    int endRefusals;
    Bytes sent;  // storage sub-commands on the way out
    bool open;   // the session after the client's end
  };
  // After an unconfirmed end the client asks for the partition index (0x03) to see whether the
  // session still answers. 0x0D stops it; a normal answer or a lost one leads to another end, up
  // to three in all, so five refusals leave the session open.
  const Case cases[] = {
      {"ended at once", {}, 0, {0x01}, false},
      {"refused once, then ended", {}, 1, {0x01, 0x03, 0x01}, false},
      {"answer lost, the controller no longer knows it",
       {TransportFailure()},
       0,
       {0x01, 0x03},
       false},
      {"answer lost twice, the session still answers",
       {TransportFailure(), TransportFailure()},
       0,
       {0x01, 0x03, 0x01},
       false},
      {"refused every time", {}, 5, {0x01, 0x03, 0x01, 0x03, 0x01}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageController storage;
    storage.endRefusals = c.endRefusals;
    controller.fallback = std::ref(storage);
    ClientWithSession(0x0101);
    // A lost end answer: the controller still ended the session.
    if (!c.first.empty()) {
      // Queued replies do not pass through the scripted controller, so its state is set by hand.
      // One lost answer stands for an end that was carried out; with two, the end and the 0x03
      // after it are lost and the session stays open.
      controller.queued.assign(c.first.begin(), c.first.end());
      if (c.first.size() == 1) storage.sessionOpen = false;
    }
    EXPECT_EQ(WayOut(), c.sent);
    EXPECT_EQ(storage.sessionOpen, c.open);
  }
}

TEST_F(SessionEndTest, ADropBoxTheRunMadeIsDeletedOnTheWayOut) {
  struct Case {
    const char* name;
    Reply create;      // the answer to the flow's create
    bool flowDeletes;  // the flow sends its own delete
    // Includes the flow's own delete: of 3 refusals the flow uses one and the way out two, so its
    // third 0x08 succeeds.
    int deleteRefusals;
    Bytes sent;   // storage sub-commands on the way out
    bool listed;  // the drop box afterwards
  };
  // An accepted create, or one whose answer was lost, may leave a box to remove; a refused one
  // leaves only the end to send. On the way out 0x03 and 0x04 precede each delete, while 0x06 is
  // sent once. The end comes last, because a delete after it would get 0x0D.
  const Case cases[] = {
      {"the flow deleted it", Status(0), true, 0, {0x01}, false},
      {"the flow's delete was refused", Status(0), true, 1, {0x06, 0x03, 0x04, 0x08, 0x01}, false},
      {"the flow never deleted it", Status(0), false, 0, {0x06, 0x03, 0x04, 0x08, 0x01}, false},
      {"the create's answer was lost",
       TransportFailure(),
       false,
       0,
       {0x06, 0x03, 0x04, 0x08, 0x01},
       false},
      {"refused twice more on the way out",
       Status(0),
       true,
       3,
       {0x06, 0x03, 0x04, 0x08, 0x03, 0x04, 0x08, 0x03, 0x04, 0x08, 0x01},
       false},
      {"the create was refused", Status(0x01), false, 0, {0x01}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageController storage;
    storage.deleteRefusals = c.deleteRefusals;
    controller.fallback = std::ref(storage);
    secureGrael& client = ClientWithSession(0x0101);
    // The controller carries out a create whose answer is lost.
    if (c.create.rc != 0) storage.dropBoxListed = true;
    // Only a lost or refused answer is queued. A successful create has to reach the scripted
    // controller, which then lists the box itself.
    if (c.create.rc != 0 || c.create.bytes[0] != 0) controller.queued = {c.create};
    clearRequestRecord();
    // Written after the clear, which would otherwise wipe it; without this handle the scripted
    // controller answers the create with 0x0D.
    putRequestU16(IPMIReqBuf.RequestBuffer + 3, 0x0101);
    client.IPMIRequest(GRAEL_CREATE_DYNAMIC_PARTITION, &IPMIReqBuf, 14, 9);
    client.getDynPartInfo(client.getDynPartIndexInfo());
    if (c.flowDeletes) client.DeleteDropBox(0);
    EXPECT_EQ(WayOut(), c.sent);
    EXPECT_EQ(storage.dropBoxListed, c.listed);
    EXPECT_FALSE(storage.sessionOpen);
  }
}

}  // namespace
