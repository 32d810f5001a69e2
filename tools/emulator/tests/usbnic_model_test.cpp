// The emulated USB NIC and token requests, their scenario settings, and the
// calls they make to the network side.
#include <gtest/gtest.h>

#include "kqt_emulator/controller.hpp"
#include "kqt_emulator/scenario.hpp"

namespace kqt_emu {
namespace {

// Stands in for the network side and logs each hook call as text, address included for link_up and
// readdress, so a test can compare the exact order of calls as well as their number.
struct RecordingNetwork : UsbnicNetworkHooks {
  std::vector<std::string> calls;
  // Returned by link_up alone. Empty means the link came up; other text is the reason that ends up
  // in the controller's event list.
  std::string fail;
  std::string link_up(const UsbnicState& s) override {
    calls.push_back("up " + s.ipv4);
    return fail;
  }
  std::string link_down() override {
    calls.push_back("down");
    return "";
  }
  std::string readdress(const UsbnicState& s) override {
    calls.push_back("readdress " + s.ipv4);
    return "";
  }
  void update(const UsbnicState&) override { calls.push_back("update"); }
};

std::vector<std::uint8_t> ask(Controller& c, std::vector<std::uint8_t> request,
                              std::vector<std::string>* events = nullptr) {
  // Catches the events when the caller passes no list, so they are dropped on return.
  std::vector<std::string> local;
  return c.answer_for(request, events ? *events : local);
}

TEST(EmuUsbnic, SettingsKeepAddressesLinkLocal) {
  ControllerState s;
  apply_scenario_text(
      s, "usbnic_ipv4 = 169.254.7.1\nusbnic_ipv6 = fe80::9\nredfish_status = 404 /redfish/v1/x\n",
      "t");
  EXPECT_EQ(s.usbnic.ipv4, "169.254.7.1");
  EXPECT_EQ(s.usbnic.ipv6, "fe80::9");
  ASSERT_EQ(s.usbnic.statuses.size(), 1u);
  EXPECT_EQ(s.usbnic.statuses[0].path, "/redfish/v1/x");
  for (const char* bad :
       {"usbnic_ipv4 = 10.0.0.1", "usbnic_ipv4 = 192.168.1.1", "usbnic_ipv6 = fd00::1",
        "usbnic_ipv6 = 2001:db8::1", "usbnic_flavour = other", "redfish_status = 99",
        "usbnic_app_tag = 0102"}) {
    ControllerState t;
    EXPECT_THROW(apply_scenario_text(t, bad, "t"), ScenarioError) << bad;
  }
}

TEST(EmuUsbnic, SwitchingMakesAndRemovesTheLinkOnce) {
  Controller c;
  c.state().identity.generation_code = 0x60;
  RecordingNetwork net;
  c.set_usbnic_network(&net);
  // The last byte, index 11, is the switch: 0x01 here, 0x00 in the copy that turns the link off.
  const std::vector<std::uint8_t> on = {0x30, 0xCF, 0x00, 0x02, 0x18, 0x00,
                                        0x00, 0x00, 0x18, 0x00, 0x01, 0x01};
  std::vector<std::string> events;
  EXPECT_EQ(ask(c, on, &events), std::vector<std::uint8_t>{0x00});
  EXPECT_EQ(ask(c, on), std::vector<std::uint8_t>{0x00});  // already on: no second link
  auto off = on;
  off[11] = 0x00;
  EXPECT_EQ(ask(c, off), std::vector<std::uint8_t>{0x00});
  // The first request gives "update" and "up", the repeated one only "update", and the last
  // "update" and "down". Every accepted request reports an update, but the link hooks run only on
  // a real change.
  EXPECT_EQ(net.calls,
            (std::vector<std::string>{"update", "up 169.254.1.1", "update", "update", "down"}));
  EXPECT_EQ(events, std::vector<std::string>{"usbnic on"});

  // A new controller address moves the controller's end only while the link is up.
  net.calls.clear();
  // Eight header bytes, then the address as 11 ASCII characters without a terminating zero.
  const std::vector<std::uint8_t> address = {0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x04,
                                             0x00, '1',  '6',  '9',  '.',  '2',  '5',
                                             '4',  '.',  '0',  '.',  '1'};
  ask(c, address);
  EXPECT_EQ(c.state().usbnic.ipv4, "169.254.0.1");
  // The link is down by now, so the new address is stored without a "readdress" call.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"update"}));
  c.state().usbnic.ipv4 = "169.254.1.1";

  net.fail = "no veth";
  events.clear();
  ask(c, on, &events);
  // A failed link_up does not hide the switch itself: "usbnic on" is still logged first, then the
  // reason.
  EXPECT_EQ(events, (std::vector<std::string>{"usbnic on", "usbnic link failed: no veth"}));
}

TEST(EmuUsbnic, StatusAnswersCarryStateAndAddress) {
  Controller c;
  c.state().identity.generation_code = 0x60;
  c.state().usbnic.enabled = true;
  const auto t7 = ask(c, {0x30, 0xCF, 0x01, 0x02, 0x1E, 0x00, 0x00, 0x00, 0x01});
  ASSERT_EQ(t7.size(), 36u);  // completion code and data bytes 0..34
  // Index 0 is the completion code, so data byte n sits at 1 + n.
  EXPECT_EQ(t7[1 + 7], 1);
  // Data bytes 9 to 24 hold the 16 address bytes in network order: FE 80 leads and the final 01 is
  // byte 24.
  EXPECT_EQ(t7[1 + 9], 0xFE);
  EXPECT_EQ(t7[1 + 10], 0x80);
  EXPECT_EQ(t7[1 + 24], 0x01);
  const auto pre = ask(c, {0x30, 0xCF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(pre[1 + 7], 0x15);
  // A controller without an IPv6 address reports zeros in the address bytes.
  apply_scenario_text(c.state(), "usbnic_ipv6 = none\n", "t");
  const auto none = ask(c, {0x30, 0xCF, 0x01, 0x02, 0x1E, 0x00, 0x00, 0x00, 0x01});
  // The answer keeps its full length without an address, so the offsets stay valid.
  ASSERT_EQ(none.size(), 36u);
  EXPECT_EQ(none[1 + 7], 1);
  for (std::size_t k = 9; k <= 24; ++k) EXPECT_EQ(none[1 + k], 0) << k;
  c.state().identity.generation_code = 0x50;
  EXPECT_EQ(ask(c, {0x30, 0xCF, 0x01, 0x02, 0x1E}), std::vector<std::uint8_t>{0xCC});
  const auto port = ask(c, {0x2E, 0x02, 0x4B, 0x51, 0x00});
  // The port is sent low byte first: 443 is 0x01BB, so byte 20 is 0xBB and byte 21 is 0x01.
  EXPECT_EQ(port[1 + 20] | (port[1 + 21] << 8), 443);
}

TEST(EmuUsbnic, TokenOnlyAfterTheRightTagAndOncePerTag) {
  Controller c;
  c.state().usbnic.token = "tok";
  const std::vector<std::uint8_t> length = {0x30, 0xD6, 0x01, 0x06, 0x02, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> read = {0x30, 0xD6, 0x01, 0x06, 0x03, 0x00, 0x02, 0x00};
  EXPECT_EQ(ask(c, length), std::vector<std::uint8_t>{0xD4});
  std::vector<std::uint8_t> tag = {0x30, 0xD6, 0x00, 0x06, 0x08, 0x00, 0x00, 0x00};
  tag.insert(tag.end(), c.state().usbnic.app_tag.begin(), c.state().usbnic.app_tag.end());
  auto wrong = tag;
  // Flipping one bit keeps the length right, so only the tag's content can cause the refusal.
  wrong.back() ^= 1;
  EXPECT_EQ(ask(c, wrong), std::vector<std::uint8_t>{0xD4});
  EXPECT_EQ(ask(c, tag), std::vector<std::uint8_t>{0x00});
  const auto len = ask(c, length);
  // For "tok" that is 3 + 2 = 5.
  EXPECT_EQ(len[1 + 5] | (len[1 + 6] << 8), 5);  // counts the two length bytes
  const auto text = ask(c, read);
  EXPECT_EQ(std::string(text.begin() + 6, text.end()), "tok");
  // The first read used up the grant, while the length query before it did not; another read needs
  // the tag again.
  EXPECT_EQ(ask(c, read), std::vector<std::uint8_t>{0xD4});
}

}  // namespace
}  // namespace kqt_emu
