// Sessions, storage type and access state, error byte and small helpers.
#include "ZarnTestSupport.h"

namespace {

class SessionTest : public ZarnClientTest {};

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
  client.storeErrorInfo(200);
  EXPECT_EQ(client.getZARNError(), 200);
  EXPECT_FALSE(client.IsSessionActive());
  EXPECT_EQ(client.getZARNError(), ZARN_NO_SESSION);
  ClientWithSession();
  client.storeErrorInfo(9);
  EXPECT_TRUE(client.IsSessionActive());
  EXPECT_EQ(client.getZARNError(), 9);
  EXPECT_EQ(client.swapBytes(0x0004), 0x0400);
  EXPECT_EQ(client.swapBytes(0x0400), 0x0004);
  EXPECT_EQ(Ascii2Hex("1f"), 31);
  EXPECT_EQ(Ascii2Hex("  -a"), -10);
  EXPECT_EQ(Ascii2Hex("zz"), 0);
}

TEST_F(SessionTest, ComponentIdentifierIsTheLowestValue) {
  secureGrael& client = Client();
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
    std::string id = "kept";
    client.storeErrorInfo(0);
    EXPECT_FALSE(client.get_comp_id(id)) << text;
    EXPECT_EQ(id, "kept");
    EXPECT_EQ(client.getZARNError(), ZARN_NO_COMPONENT_ID);
  }
}

TEST_F(SessionTest, GenerationCodes) {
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
  GenerationType = 3;
  controller.requests.clear();
  EXPECT_EQ(client.GetSystemGeneration(), 3);
  EXPECT_TRUE(controller.requests.empty());
}

}  // namespace
