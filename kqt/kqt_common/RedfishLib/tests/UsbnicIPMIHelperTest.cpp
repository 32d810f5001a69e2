// The USB NIC's OEM IPMI requests: layouts, decoding of the answers, the
// chunked token read and the generation table.
#include <gtest/gtest.h>

#include "KQTUsbnicIPMIHelper.h"
#include "RedfishTestSupport.h"

namespace {

// Checks the bytes that the helper sends and how it decodes the answers, over a fake IPMI channel.
// A test scripts answers by request prefix, calls the helper, then reads the recorded requests.
// Positions in a scripted answer count from the byte after the completion code. The helper keeps
// the address, the subnet and the generation between calls, so the order of steps within a test
// matters.
class UsbnicIPMIHelperTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  // Declared before helper, since members are initialised in declaration order and helper takes
  // this pointer. There is no delete here because helper owns it.
  FakeIPMI* ipmi = new FakeIPMI();
  KQTUsbnicIPMIHelper helper{ipmi};  // owns the transport
};

TEST_F(UsbnicIPMIHelperTest, NicStatusByte) {
  // Neither a non-zero byte nor a set low bit is enough for on: 0x40 and 0xFF both read as off.
  const struct {
    uint8_t state;
    bool enabled;
  } cases[] = {{0x40, false}, {0x00, false}, {0xFF, false}, {0x15, true}, {0x01, true}};
  for (const auto& c : cases) {
    ipmi->rules.clear();
    ipmi->answer({0x30, 0xCF, 0x01, 0x00, 0x04}, 0x00, {{7, c.state}});
    // Starts as the opposite of the expected value, so a call that leaves it unwritten fails the
    // case.
    bool enabled = !c.enabled;
    EXPECT_EQ(helper.GetNICStatus(&enabled), 0);
    EXPECT_EQ(enabled, c.enabled) << int(c.state);
  }
  EXPECT_EQ(ipmi->requests.back(),
            (std::vector<uint8_t>{0x30, 0xCF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(UsbnicIPMIHelperTest, T7StatusWithoutAddressFallsBackToLinkLocalIPv4) {
  // Byte 7 is the state and the address starts at byte 9; the zero there leads to the fallback.
  ipmi->answer({0x30, 0xCF, 0x01, 0x02, 0x1E}, 0x00, {{7, 1}, {9, 0}});
  bool enabled = false;
  EXPECT_EQ(helper.GetNICStatusT7(&enabled), 0);
  EXPECT_TRUE(enabled);
  std::string text;
  EXPECT_EQ(helper.GetNICIpAddr_T7(&text), 0);
  // The fallback is an IPv4 address and is given as one.
  EXPECT_EQ(text, "169.254.1.1");
  EXPECT_TRUE(helper.PassThroughIsIPv4());
  helper.SetIPv6IP("fde1:53ba:e9a0:de11:0000:0000:0000:0001");
  helper.GetNICIpAddr_T7(&text);
  EXPECT_EQ(text, "fde1:53ba:e9a0:de11:0000:0000:0000:0001");

  // The 16 address bytes are 9 to 24 and the subnet is byte 31. They come back in the switch
  // request at 12 to 27 and 28, after the on flag at 11.
  ipmi->answer({0x30, 0xCF, 0x01, 0x02, 0x1E}, 0x00,
               {{7, 0}, {9, 0xfe}, {10, 0x80}, {24, 0x01}, {31, 255}});
  EXPECT_EQ(helper.GetNICStatusT7(&enabled), 0);
  EXPECT_FALSE(enabled);
  helper.GetNICIpAddr_T7(&text);
  EXPECT_EQ(text, "fe80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_FALSE(helper.PassThroughIsIPv4());
  // The stored address and subnet go out with the switch request.
  ipmi->answer({0x30, 0xCF, 0x00, 0x02, 0x18}, 0x00);
  EXPECT_EQ(helper.SetIPandPTModeT7(true), 0);
  const auto& sent = ipmi->requests.back();
  ASSERT_EQ(sent.size(), 32u);
  EXPECT_EQ(sent[11], 0x01);
  EXPECT_EQ(sent[12], 0xfe);
  EXPECT_EQ(sent[27], 0x01);
  EXPECT_EQ(sent[28], 255);
}

TEST_F(UsbnicIPMIHelperTest, PortAndAddress) {
  int port = -1;
  ipmi->answer({0x2E, 0x02}, 0xC1);
  EXPECT_EQ(helper.GetNICPort(&port), 0xC1);
  // A refused request still writes the port: 0, not the -1 it held.
  EXPECT_EQ(port, 0);
  ipmi->answer({0x2E, 0x02}, 0x00, {{20, 0xBB}, {21, 0x01}});
  EXPECT_EQ(helper.GetNICPort(&port), 0);
  // The low byte comes first: 0x01BB is 443.
  EXPECT_EQ(port, 443);

  const std::string text = "169.254.1.1#x";
  std::vector<std::pair<std::size_t, uint8_t>> bytes;
  for (std::size_t i = 0; i < text.size(); ++i)
    bytes.emplace_back(7 + i, static_cast<uint8_t>(text[i]));
  ipmi->answer({0x30, 0xD6, 0x01, 0x00}, 0x00, bytes);
  // This longer prefix matches only the one-byte read that asks for the length. The read that
  // follows asks for 20 bytes and gets the text answer above. The text has 13 characters, and the
  // address must come back without the rest of the 20.
  ipmi->answer({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, 0x00, {{4, 0}, {5, 20}});
  std::string address;
  EXPECT_EQ(helper.GetNICIpAddr(&address), 0);
  EXPECT_EQ(address, text);
  EXPECT_EQ(ipmi->requests.back()[4], 20);  // the length goes out least significant first

  ipmi->answer({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, 0xCC);
  EXPECT_EQ(helper.GetNICIpAddr(&address), 0xCC);
}

TEST_F(UsbnicIPMIHelperTest, GenerationTable) {
  // The high digit alone does not decide: 0x30 gives 3 and 0x61 gives 6, but 0x33 and 0x63 both
  // give 2. In the last case the completion code 0xD4 makes it 0 despite the byte 0x61.
  const struct {
    uint8_t cc;
    uint8_t byte;
    int code;
  } cases[] = {{0, 0x16, 2}, {0, 0x2F, 2}, {0, 0x33, 2}, {0, 0x15, 1}, {0, 0x0E, 0},   {0, 0x30, 3},
               {0, 0x42, 4}, {0, 0x52, 5}, {0, 0x61, 6}, {0, 0x63, 2}, {0xD4, 0x61, 0}};
  for (const auto& c : cases) {
    ipmi->answer({0x30, 0xBD}, c.cc, {{5, c.byte}});
    EXPECT_EQ(helper.GetSystemGeneration(), c.code) << int(c.byte) << " cc " << int(c.cc);
    EXPECT_EQ(helper.generation(), c.code);
  }
  // A library failure is -1 and leaves the stored generation alone.
  ipmi->rules.front().transportFailures = 1;
  EXPECT_EQ(helper.GetSystemGeneration(), -1);
  EXPECT_EQ(helper.generation(), 0);
}

TEST_F(UsbnicIPMIHelperTest, ConnectedControllerFlavour) {
  KQT_BMC_TYPES type = KQT_BMC_UNKNOWN;
  // A completion code that refuses the question is itself the answer here, so the call returns 0;
  // only a transport failure returns 1 and leaves type as it was.
  ipmi->answer({0x30, 0xA2, 0x10}, 0xC1);
  EXPECT_EQ(helper.GetConnectedBMC(type), 0);
  EXPECT_EQ(type, KQT_BMC_OPENBMC);
  ipmi->answer({0x30, 0xA2, 0x10}, 0xC9);
  EXPECT_EQ(helper.GetConnectedBMC(type), 0);
  EXPECT_EQ(type, KQT_BMC_MIRELO);
  ipmi->rules.front().transportFailures = 1;
  type = KQT_BMC_UNKNOWN;
  EXPECT_EQ(helper.GetConnectedBMC(type), 1);
  EXPECT_EQ(type, KQT_BMC_UNKNOWN);
}

// The controller's token block: 16-bit length counting itself, then the token.
void serveToken(FakeIPMI& ipmi, const std::string& token, int failChunkOnce = -1) {
  std::string block;
  // Low byte first: a token of 130 characters gives 132, sent as 0x84 0x00.
  block.push_back(static_cast<char>((token.size() + 2) & 0xFF));
  block.push_back(static_cast<char>((token.size() + 2) >> 8));
  block += token;
  ipmi.answer({0x30, 0xD6, 0x00, 0x06, 0x08}, 0x00, {}, 0);
  ipmi.answer({0x30, 0xD6, 0x01, 0x06}, 0x00, {}, 0);
  // Shared and captured by value, because the callback runs after this function has returned and
  // must keep counting from call to call.
  auto chunk = std::make_shared<int>(0);
  ipmi.onAnswer = [block, failChunkOnce, chunk](const std::vector<uint8_t>& r,
                                                FakeIPMI::Rule& rule) {
    if (r[2] != 0x01 || r[3] != 0x06) return;
    const std::size_t n = r[4] | (r[5] << 8), offset = r[6] | (r[7] << 8);
    rule.answer.assign(n + 6, 0);
    // The length read at offset 0 is not counted. The count runs on through later attempts, so the
    // chosen chunk fails once and the retry passes; -1 never matches.
    const bool fail = offset >= 2 && (*chunk)++ == failChunkOnce;
    rule.answer[0] = fail ? 0xC3 : 0x00;
    for (std::size_t i = 0; i < n && offset + i < block.size(); ++i)
      rule.answer[1 + 5 + i] = static_cast<uint8_t>(block[offset + i]);
  };
}

TEST_F(UsbnicIPMIHelperTest, TokenReadInChunksAfterTheApplicationTag) {
  const std::string token(130, 't');
  serveToken(*ipmi, token);
  EXPECT_EQ(helper.GetOAuthToken(), token);
  ASSERT_EQ(ipmi->requests.size(), 5u);
  EXPECT_EQ(ipmi->requests[0], (std::vector<uint8_t>{0x30, 0xD6, 0x00, 0x06, 0x08, 0x00, 0x00, 0x00,
                                                     1, 2, 3, 4, 5, 6, 7, 8}));
  // The first two requests are the tag and the length read. The chunks then skip the two length
  // bytes: 64 from 2, 64 from 66, and the last 2 from 130, ending at 132.
  const struct { uint16_t n, offset; } chunks[] = {{64, 2}, {64, 66}, {2, 130}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& r = ipmi->requests[2 + i];
    EXPECT_EQ(r[4] | (r[5] << 8), chunks[i].n);
    EXPECT_EQ(r[6] | (r[7] << 8), chunks[i].offset);
  }
}

TEST_F(UsbnicIPMIHelperTest, FailedChunkStartsANewAttemptWithTheTag) {
  serveToken(*ipmi, std::string(130, 'x'), 2);
  EXPECT_EQ(helper.GetOAuthToken(), std::string(130, 'x'));
  EXPECT_EQ(ipmi->count({0x30, 0xD6, 0x00, 0x06}), 2);
}

TEST_F(UsbnicIPMIHelperTest, ShortLengthOrMissingTagGiveNoToken) {
  serveToken(*ipmi, "");  // length field 2
  EXPECT_EQ(helper.GetOAuthToken(), "");
  // A length that covers only itself counts as a failed attempt; the tag goes out again for each
  // of the five.
  EXPECT_EQ(ipmi->count({0x30, 0xD6, 0x00, 0x06}), 5);

  ipmi->requests.clear();
  writeSettings("ca_file = /nowhere\n");
  // A readable token is served, so the empty result can only come from the missing setting.
  serveToken(*ipmi, "abc");
  EXPECT_EQ(helper.GetOAuthToken(), "");
  EXPECT_TRUE(ipmi->requests.empty()) << "no tag setting, nothing is sent";
}

TEST_F(UsbnicIPMIHelperTest, SetRequestsLayout) {
  ipmi->answer({0x30, 0xCF}, 0x00, {}, 0);
  helper.SetMireloIPAddr("169.254.0.1");
  helper.SetMireloIPAddr("");
  helper.SetIPandPTMode(true);
  const auto& r = ipmi->requests;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].size(), 24u);
  EXPECT_EQ(r[0][6], 0x04);
  EXPECT_EQ(std::string(r[0].begin() + 8, r[0].begin() + 19), "169.254.0.1");
  // An empty address is still sent as a request, with 0x10 in this byte where a given address has
  // 0x04.
  EXPECT_EQ(r[1][6], 0x10);
  EXPECT_EQ(r[2], (std::vector<uint8_t>{0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00,
                                        0x00, 0x15}));
}

}  // namespace
