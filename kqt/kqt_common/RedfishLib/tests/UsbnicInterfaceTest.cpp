// Host addressing rules, the usbnet check, and the USB NIC interface's switch
// sequences over a fake IPMI channel.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "ChildNamespace.h"
#include "KQTESXiVirtualSwitchManager.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishTypes.h"
#include "RedfishTestSupport.h"

namespace {

TEST(UsbnicAddressing, HostIPv4AddressBesideTheController) {
  const struct {
    const char* controller;
    const char* host;
  } cases[] = {{"169.254.1.1", "169.254.1.2"},     {"169.254.1.254", "169.254.1.253"},
               {"169.254.1.255", "169.254.1.254"}, {"169.254.1.2", "169.254.1.5"},
               {"169.254.0.253", "169.254.0.254"}, {"not an address", ""}};
  for (const auto& c : cases) EXPECT_EQ(GetHostIPv4Address(c.controller), c.host) << c.controller;
}

TEST(UsbnicAddressing, LinkNetmaskHoldsBothEndsAndNoMore) {
  const struct {
    const char* host;
    const char* controller;
    int prefix;
  } cases[] = {{"169.254.1.2", "169.254.1.1", 30},
               {"169.254.1.253", "169.254.1.254", 30},
               {"169.254.1.254", "169.254.1.255", 31},
               {"169.254.1.5", "169.254.1.2", 29},
               {"128.221.252.2", "128.221.252.1", 30},
               {"169.254.1.1", "169.254.1.1", -1},
               {"", "169.254.1.1", -1},
               {"169.254.1.2", "fe80::1", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(UsbnicLinkPrefix(c.host, c.controller), c.prefix) << c.host << " " << c.controller;
}

TEST(UsbnicAddressing, SubnetPrefixes) {
  const struct {
    const char* text;
    int kind;
    const char* prefix;
  } cases[] = {{"169.254.1.1", KQT_IPV4, "169.254.1"},
               {"169.254.1", KQT_IPV4, ""},
               {"fe80::1", KQT_IPV4, ""},
               {"fe80::1", KQT_IPV6, "fe80::1"},
               {"fde1:53ba:e9a0:de11::1", KQT_IPV6, "fde1:53ba:e9a0"},
               {"fe80", KQT_IPV6, "fe80"}};
  for (const auto& c : cases) EXPECT_EQ(GetSubnetPrefix(c.text, c.kind), c.prefix) << c.text;
}

TEST(UsbnicAddressing, ConflictsAndAlternates) {
  EXPECT_TRUE(checkIPConflict("169.254.1.1", KQT_IPV4, {"10.0.0.1", "169.254.1.20"}));
  EXPECT_FALSE(checkIPConflict("169.254.1.1", KQT_IPV4, {"10.0.0.1", "169.254.0.20"}));
  // An address without a readable prefix never counts as a conflict, not
  // even beside host addresses without one.
  EXPECT_FALSE(checkIPConflict("fe80::1", KQT_IPV4, {"::1", "fe80::2"}));
  EXPECT_EQ(
      GetAlternateIPList(KQT_IPV4),
      (std::vector<std::string>{"169.254.0.1", "169.254.1.1", "128.221.252.1", "128.221.253.1"}));
  EXPECT_EQ(GetAlternateIPList(KQT_IPV6).size(), 1u);
}

TEST(UsbnicBringUp, OnlyALinkNewSinceTheSwitchOnIsTakenForTheNic) {
  const std::vector<KQTHostLink> links = {{1, "lo"},   {2, "eth0"},   {3, "mirelo-old"},
                                          {7, "usb0"}, {8, "mirelo"}, {9, "veth9"}};
  const std::vector<int> before = {1, 2, 3};
  const struct {
    const char* name;
    std::vector<int> announced;
    int picked;
  } cases[] = {
      // Another link's change (an MTU change of eth0) is no announcement of the NIC.
      {"existing link announced", {2}, 0},
      {"existing links only", {2, 1, 3}, 0},
      {"nothing announced", {}, 0},
      // A new link named like the NIC is matched even when listed before the
      // announced one; "mirelo-old" (listed earlier still) existed before.
      {"NIC name listed before the announced link", {9}, 8},
      {"announced link listed before the NIC name", {7}, 7},
      {"announced link gone again", {42}, 8},
      {"existing announcement beside the new one", {2, 9}, 8},
      // Two matching announcements: the last one's match is kept.
      {"two announcements, the last matches", {9, 7}, 7},
      {"two announcements, the last is an existing link", {7, 2}, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PickUsbnicLink(c.announced, links, before), c.picked) << c.name;
  // Without a link named like the NIC, the announced index counts under any name.
  const std::vector<KQTHostLink> unnamed = {{1, "lo"}, {2, "eth0"}, {7, "usb0"}, {9, "veth9"}};
  EXPECT_EQ(PickUsbnicLink({9}, unnamed, before), 9);
  EXPECT_EQ(PickUsbnicLink({9, 7}, unnamed, before), 7);
  EXPECT_EQ(PickUsbnicLink({2}, unnamed, before), 0);
}

TEST(UsbnicAddressing, LsmodListing) {
  EXPECT_TRUE(LsmodListsUsbnet("usbnet                 16384  0\n"));
  EXPECT_TRUE(LsmodListsUsbnet("cdc_ether 16384 0\nusbnet\t16384 1 cdc_ether\n"));
  EXPECT_FALSE(LsmodListsUsbnet("usbnet_extra 16384 0\n"));
  EXPECT_FALSE(LsmodListsUsbnet("cdc_ether 16384 1 usbnet\n"));
  EXPECT_FALSE(LsmodListsUsbnet(""));
}

class UsbnicInterfaceTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  UsbnicInterfaceTest() {
    ipmi->answer({0x30, 0xA2, 0x10}, 0x00);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, 0x50}});  // T6
    helper = new KQTUsbnicIPMIHelper(ipmi);
  }
  ~UsbnicInterfaceTest() override { delete helper; }

  FakeIPMI* ipmi = new FakeIPMI();
  KQTUsbnicIPMIHelper* helper;
};

TEST_F(UsbnicInterfaceTest, NullAddressAndFreshDisableSendNothing) {
  KQTImplUsbnicInterface usbnic(helper);
  ipmi->requests.clear();
  int port = 0;
  EXPECT_EQ(usbnic.Enable(nullptr, &port, nullptr), KQT_REDFISH_FAILURE);
  EXPECT_EQ(usbnic.Disable(), 0u);
  EXPECT_TRUE(ipmi->requests.empty());
  bool enabled = false;
  EXPECT_EQ(usbnic.IsEnabled(nullptr), KQT_REDFISH_INVALID_PARAMETER);
  ipmi->answer({0x30, 0xCF, 0x01}, 0xC3);
  EXPECT_EQ(usbnic.IsEnabled(&enabled), KQT_REDFISH_USBNIC_SWITCH_FAILED);
}

// The controller's address text may carry more after a "#": the address ends before the first one.
TEST_F(UsbnicInterfaceTest, ControllerAddressIsCutAtTheFirstHash) {
  const struct {
    const char* reported;
    const char* address;
  } cases[] = {{"169.254.1.1", "169.254.1.1"},
               {"169.254.1.1#usb0", "169.254.1.1"},
               {"169.254.0.1#a#b", "169.254.0.1"},
               {"#169.254.1.1", ""},
               {"169.254.1.1#", "169.254.1.1"}};
  KQTImplUsbnicInterface usbnic(helper);
  for (const auto& c : cases) {
    const std::string text = c.reported;
    std::vector<std::pair<std::size_t, uint8_t>> bytes;
    for (std::size_t i = 0; i < text.size(); ++i)
      bytes.emplace_back(7 + i, static_cast<uint8_t>(text[i]));
    ipmi->answer({0x30, 0xD6, 0x01, 0x00}, 0x00, bytes);
    ipmi->answer({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, 0x00,
                 {{4, 0}, {5, static_cast<uint8_t>(text.size() + 1)}});
    std::string address = "unset";
    EXPECT_EQ(usbnic.getIPAddr(&address), 0) << c.reported;
    EXPECT_EQ(address, c.address) << c.reported;
  }
}

TEST_F(UsbnicInterfaceTest, PreT7SwitchOnWithRejectedVlanCountsWhenTheNicReportsOn) {
  KQTImplUsbnicInterface usbnic(helper);
  ipmi->answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
  ipmi->answer({0x30, 0xCF, 0x00, 0x00, 0x02, 0x00, 0x28}, 0xCC, {}, 0);  // VLAN rejected
  ipmi->answer({0x30, 0xCF, 0x01, 0x00, 0x04}, 0x00, {{7, 0x15}});
  ipmi->answer({0x30, 0xD6, 0x01, 0x00}, 0x00, {{7, '1'}, {8, '.'}, {9, '2'}});
  ipmi->answer({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, 0x00, {{5, 4}});
  ipmi->answer({0x2E, 0x02}, 0x00);
  EXPECT_EQ(usbnic.setUsbnicState(true), 0);
  EXPECT_TRUE(usbnic.enabledByThisObject());
}

TEST_F(UsbnicInterfaceTest, ForceDisableKeepsTheFlagSoDisableSwitchesOffAgain) {
  KQTImplUsbnicInterface usbnic(helper);
  ipmi->answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
  ASSERT_EQ(usbnic.setUsbnicState(true), 0);
  ASSERT_TRUE(usbnic.enabledByThisObject());
  EXPECT_EQ(usbnic.ForceDisable(), 0u);
  EXPECT_TRUE(usbnic.enabledByThisObject());
  const int offBefore =
      ipmi->count({0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00});
  EXPECT_EQ(usbnic.Disable(), 0u);
  EXPECT_FALSE(usbnic.enabledByThisObject());
  EXPECT_EQ(ipmi->count({0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}),
            offBefore + 1);
  EXPECT_EQ(platform.sleeps, (std::vector<int>{10, 10}));
}

// The NIC is handed back whenever this object sent the switch-on request,
// whatever became of the rest of the sequence; here a stop request ends each
// bring-up right after the switch-on attempts.
TEST_F(UsbnicInterfaceTest, NicSwitchedOnByAFailedBringUpIsSwitchedOffAgain) {
  const std::vector<uint8_t> preT7Off = {0x30, 0xCF, 0x00, 0x00, 0x04, 0x00,
                                         0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> t7Off = {0x30, 0xCF, 0x00, 0x02, 0x18, 0x00,
                                      0x00, 0x00, 0x18, 0x00, 0x01, 0x00};
  const struct {
    const char* name;
    uint8_t generation;
    std::function<void(FakeIPMI&)> controller;
    std::vector<uint8_t> offRequest;
  } cases[] = {
      // The pass-through mode went on, the controller refused the address request after it.
      {"pre-T7 sequence broken after the switch-on", 0x50,
       [](FakeIPMI& c) {
         c.answer({0x30, 0xCF, 0x01, 0x00, 0x04}, 0x00, {{7, 0x00}});
         c.answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
         c.answer({0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x10}, 0xCC, {}, 0);
       },
       preT7Off},
      // The switch-on was taken, but the NIC did not report on within the attempts.
      {"T7 switch-on taken, status still off", 0x60,
       [](FakeIPMI& c) {
         c.answer({0x30, 0xCF, 0x01, 0x02, 0x1E}, 0x00, {{7, 0}, {9, 0xFE}, {10, 0x80}, {24, 1}});
         c.answer({0x30, 0xCF, 0x00, 0x02, 0x18}, 0x00, {}, 0);
         c.answer({0x30, 0xD6}, 0xCC);
         c.answer({0x2E, 0x02}, 0x00);
       },
       t7Off},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ipmi->rules.clear();
    ipmi->answer({0x30, 0xA2, 0x10}, 0x00);
    ipmi->answer({0x30, 0xBD}, 0x00, {{5, c.generation}});
    c.controller(*ipmi);
    KQTImplUsbnicInterface usbnic(helper);
    sleeper.stop = true;
    bool enabled = true;
    EXPECT_NE(usbnic.enableUsbnic(&enabled), 0u);
    EXPECT_TRUE(usbnic.enabledByThisObject());
    ipmi->answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
    ipmi->requests.clear();
    EXPECT_EQ(usbnic.Disable(), 0u);
    EXPECT_EQ(ipmi->count(c.offRequest), 1);
    EXPECT_FALSE(usbnic.enabledByThisObject());
    // No pause is taken once the stop was requested.
    EXPECT_TRUE(platform.sleeps.empty());
    sleeper.stop = false;
  }
}

// A run that switched the NIC on and was killed leaves its mark: the next run that finds the NIC
// on takes it as its own and switches it off at its end. A NIC found on without the mark (an
// administrator's) stays on, and only a regular file of the run's own user counts as the mark.
TEST_F(UsbnicInterfaceTest, ANicThatAKilledRunLeftOnIsSwitchedOffByTheNextRun) {
  const std::vector<uint8_t> off = {0x30, 0xCF, 0x00, 0x00, 0x04, 0x00,
                                    0x00, 0x00, 0x2A, 0x00, 0x00, 0x00};
  ipmi->answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
  {
    KQTImplUsbnicInterface killedRun(helper);
    ASSERT_EQ(killedRun.setUsbnicState(true), 0);
    EXPECT_TRUE(KQTUsbnicMark::Present());
  }  // killed before its Disable: the NIC and the mark stay

  const std::string elsewhere = (dir / "elsewhere").string();
  std::ofstream(elsewhere).put('x');
  const struct {
    const char* name;
    std::function<void()> mark;
    bool switchedOff;
  } cases[] = {
      {"mark left by the killed run", [] {}, true},
      {"no mark: an administrator's NIC", [] { KQTUsbnicMark::Remove(); }, false},
      {"a link at the mark's name",
       [&] {
         KQTUsbnicMark::Remove();
         std::filesystem::create_symlink(elsewhere, KQTUsbnicMark::CurrentFile());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.mark();
    ipmi->answer({0x30, 0xCF, 0x01, 0x00, 0x04}, 0x00, {{7, 0x15}});  // the NIC reports on
    KQTImplUsbnicInterface nextRun(helper);
    bool enabled = false;
    nextRun.enableUsbnic(&enabled);  // this host has no link of the NIC: the bring-up fails
    EXPECT_EQ(nextRun.enabledByThisObject(), c.switchedOff);
    ipmi->requests.clear();
    EXPECT_EQ(nextRun.Disable(), 0u);
    EXPECT_EQ(ipmi->count(off), c.switchedOff ? 1 : 0);
  }
  {  // the link planted at the mark's name is still there: the switch-on never writes through it
    KQTImplUsbnicInterface run(helper);
    ASSERT_EQ(run.setUsbnicState(true), 0);
    EXPECT_FALSE(KQTUsbnicMark::Present());
    EXPECT_EQ(run.Disable(), 0u);
  }
  // Switched off, the mark is gone.
  std::filesystem::remove(KQTUsbnicMark::CurrentFile());
  {
    KQTImplUsbnicInterface run(helper);
    ASSERT_EQ(run.setUsbnicState(true), 0);
    ASSERT_TRUE(KQTUsbnicMark::Present());
    ASSERT_EQ(run.Disable(), 0u);
    EXPECT_FALSE(std::filesystem::exists(KQTUsbnicMark::CurrentFile()));
  }
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");
}

// The bring-up's read of a link announcement: a link the host had before the switch-on is passed
// over even when it is the one announced (another link's change), a new one is taken.
TEST_F(UsbnicInterfaceTest, AnAnnouncedLinkThatWasThereBeforeTheSwitchOnIsNotTheNic) {
  const std::vector<KQTHostLink> links = ListHostLinks();
  ASSERT_FALSE(links.empty()) << "every host has its loopback link";
  const int existing = links.front().index;
  const auto announce = [existing](int socketFd) {
    struct {
      nlmsghdr header;
      ifinfomsg body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = RTM_NEWLINK;
    message.body.ifi_index = existing;
    return send(socketFd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message);
  };
  for (const bool rememberedBefore : {false, true}) {
    SCOPED_TRACE(rememberedBefore ? "the link was there before the switch-on" : "a new link");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    KQTImplUsbnicInterface usbnic(helper);
    if (rememberedBefore) usbnic.rememberLinksBeforeSwitchOn();
    ASSERT_TRUE(announce(pair[1]));
    int index = -1;
    const uint32_t result = usbnic.getMireloNicIndex(pair[0], &index);
    if (rememberedBefore) {
      EXPECT_EQ(result, KQT_REDFISH_HOST_NETWORK_FAILED);
      EXPECT_EQ(index, -1);
    } else {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(index, existing);
    }
    close(pair[0]);
    close(pair[1]);
  }
}

// A TAP link (an Ethernet link as the USB NIC's is) named `name`, in the caller's network
// namespace; it lives while the descriptor is open. -1 when none can be made.
int openTapLink(const char* name) {
  const int tap = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (tap >= 0 && ioctl(tap, TUNSETIFF, &ifr) == 0) return tap;
  if (tap >= 0) close(tap);
  return -1;
}

// The host address goes on the link with the netmask of the link's own subnet, not the classful
// one the address request gives (a /16 for 169.254), and the broadcast address of that subnet;
// a /31 has none. Set on a TAP link (an Ethernet link as the USB NIC's is) in a network namespace
// of a child's own, so no host link changes.
TEST_F(UsbnicInterfaceTest, TheHostAddressGoesOnTheLinkWithTheLinksOwnNetmask) {
  if (geteuid() != 0) GTEST_SKIP() << "setting addresses needs root";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no TUN/TAP device here";
  const struct {
    const char* host;
    const char* controller;
    const char* netmask;
    const char* broadcast;
  } cases[] = {
      {"169.254.1.2", "169.254.1.1", "255.255.255.252", "169.254.1.3"},
      {"169.254.1.5", "169.254.1.2", "255.255.255.248", "169.254.1.7"},
      {"169.254.1.254", "169.254.1.255", "255.255.255.254", "0.0.0.0"},
      {"128.221.252.2", "128.221.252.1", "255.255.255.252", "128.221.252.3"},
  };
  enum Fault { kNoLink = 1, kNotSet = 2, kWrongNetmask = 4, kWrongBroadcast = 8 };
  const char* const link = "usbnic-test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    KQTImplUsbnicInterface usbnic(helper);
    const auto inChild = [&]() -> int {
      // Opened inside the namespace: the link lives in the namespace of the device's opener.
      if (openTapLink(link) < 0) return kNoLink;
      if (usbnic.setIPtoUsbnic(link, c.host, c.controller) != 0) return kNotSet;
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, link, IFNAMSIZ - 1);
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const auto address = [&ifr](const char* text) {
        in_addr wanted{};
        inet_pton(AF_INET, text, &wanted);
        return reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr == wanted.s_addr;
      };
      int faults = 0;
      if (ioctl(s, SIOCGIFNETMASK, &ifr) != 0 || !address(c.netmask)) faults |= kWrongNetmask;
      if (ioctl(s, SIOCGIFBRDADDR, &ifr) != 0 || !address(c.broadcast)) faults |= kWrongBroadcast;
      return faults;
    };
    int faults = 0;
    ASSERT_NO_FATAL_FAILURE(
        RunInChildNamespace(ChildNamespace::kNetwork, kNoLink, inChild, faults));
    ASSERT_EQ(faults & kNoLink, 0) << "no TAP link in a network namespace of its own";
    EXPECT_EQ(faults & kNotSet, 0) << "the address was not set";
    EXPECT_EQ(faults & kWrongNetmask, 0) << "netmask other than " << c.netmask;
    EXPECT_EQ(faults & kWrongBroadcast, 0) << "broadcast address other than " << c.broadcast;
  }
}

// The link's IPv4 address and netmask as text; empty when it has none.
std::pair<std::string, std::string> linkAddress(const char* name) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  const auto text = [&ifr] {
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr, buffer,
              sizeof buffer);
    return std::string(buffer);
  };
  std::pair<std::string, std::string> found;
  if (ioctl(s, SIOCGIFADDR, &ifr) == 0) found.first = text();
  if (!found.first.empty() && ioctl(s, SIOCGIFNETMASK, &ifr) == 0) found.second = text();
  close(s);
  return found;
}

// The whole Linux bring-up of a switched-off NIC, on TAP links in a network namespace of a
// child's own: while the NIC is switched on, a link the host had before changes (its MTU) and is
// announced first, then the NIC's new link appears. Only the new link is taken, brought up and
// addressed, with the netmask of the link's own subnet; the link that was there stays untouched.
TEST_F(UsbnicInterfaceTest, TheBringUpAddressesOnlyTheLinkThatAppearedAfterTheSwitchOn) {
  if (geteuid() != 0) GTEST_SKIP() << "making links needs root";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no TUN/TAP device here";
  // A T6 main controller whose NIC is off until the switch-on request, at 169.254.1.1.
  const std::string controller = "169.254.1.1";
  std::vector<std::pair<std::size_t, uint8_t>> address;
  for (std::size_t i = 0; i < controller.size(); ++i)
    address.emplace_back(7 + i, static_cast<uint8_t>(controller[i]));
  ipmi->answer({0x30, 0xCF, 0x00}, 0x00, {}, 0);
  ipmi->answer({0x30, 0xCF, 0x01, 0x00, 0x04}, 0x00, {{7, 0x00}});
  ipmi->answer({0x30, 0xD6, 0x01, 0x00}, 0x00, address);
  ipmi->answer({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, 0x00,
               {{4, 0}, {5, static_cast<uint8_t>(controller.size() + 1)}});
  ipmi->answer({0x2E, 0x02}, 0x00);
  bool switchedOn = false;
  const auto startsWith = [](const std::vector<uint8_t>& request, std::vector<uint8_t> prefix) {
    return request.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), request.begin());
  };
  ipmi->onAnswer = [&](const std::vector<uint8_t>& request, FakeIPMI::Rule& rule) {
    // A set request of the switch sequence switches the NIC on; its status says so from then on.
    if (startsWith(request, {0x30, 0xCF, 0x00})) switchedOn = true;
    if (startsWith(request, {0x30, 0xCF, 0x01, 0x00, 0x04}))
      rule.answer[1 + 7] = switchedOn ? 0x15 : 0x00;
  };
  enum Fault {
    kNoLinks = 1,
    kFailed = 2,
    kWrongLink = 4,
    kWrongAddress = 8,
    kOldLinkTouched = 16,
  };
  const auto inChild = [&]() -> int {
    if (openTapLink("hostlink") < 0) return kNoLinks;
    int nic = -1;
    // The NIC's link comes while the bring-up pauses after the switch-on, after another
    // announcement of the link that was there.
    platform.onSleep = [&nic] {
      if (nic >= 0) return;
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, "hostlink", IFNAMSIZ - 1);
      ifr.ifr_mtu = 1400;
      ioctl(s, SIOCSIFMTU, &ifr);
      close(s);
      nic = openTapLink("usb0");
    };
    KQTImplUsbnicInterface usbnic(helper);
    bool enabled = false;
    const uint32_t result = usbnic.enableUsbnic(&enabled);
    int faults = 0;
    if (nic < 0) faults |= kNoLinks;
    if (result != 0 || !enabled) faults |= kFailed;
    if (usbnic.interfaceName() != "usb0") faults |= kWrongLink;
    if (linkAddress("usb0") !=
        std::make_pair(std::string("169.254.1.2"), std::string("255.255.255.252")))
      faults |= kWrongAddress;
    if (!linkAddress("hostlink").first.empty() || is_interface_up("hostlink") != 0)
      faults |= kOldLinkTouched;
    return faults;
  };
  int faults = 0;
  ASSERT_NO_FATAL_FAILURE(RunInChildNamespace(ChildNamespace::kNetwork, kNoLinks, inChild, faults));
  ASSERT_EQ(faults & kNoLinks, 0) << "no TAP links in a network namespace of its own";
  EXPECT_EQ(faults & kFailed, 0) << "the bring-up failed";
  EXPECT_EQ(faults & kWrongLink, 0) << "another link was taken for the NIC";
  EXPECT_EQ(faults & kWrongAddress, 0) << "the NIC's link lacks 169.254.1.2/30";
  EXPECT_EQ(faults & kOldLinkTouched, 0) << "the link that was there was brought up or addressed";
}

// Host commands of the bring-up go through the host-process seam with a time-out.
class HostCommandsTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  struct Recording : IHostCommands {
    HostCommandResult Run(const std::string& command, std::chrono::milliseconds timeout) override {
      return Read(command, 0, timeout);
    }
    HostCommandResult Read(const std::string& command, size_t maxBytes,
                           std::chrono::milliseconds timeout) override {
      commands.push_back(command);
      timeouts.push_back(timeout);
      limits.push_back(maxBytes);
      return result;
    }
    std::vector<std::string> commands;
    std::vector<std::chrono::milliseconds> timeouts;
    std::vector<size_t> limits;
    HostCommandResult result;
  };
  HostCommandsTest() { previous = HostProcess::SetCommands(&commands); }
  ~HostCommandsTest() override { HostProcess::SetCommands(previous); }
  Recording commands;
  IHostCommands* previous;
};

TEST_F(HostCommandsTest, UsbnetProbeAndSwitchCommandsRunWithATimeOut) {
  commands.result = {0, false, "usbnet 61440 1 cdc_ether\n"};
  EXPECT_TRUE(IsUsbnetLoaded());
  // A listing that never came (the command hung and was killed) lists nothing.
  commands.result = {-1, true, ""};
  EXPECT_FALSE(IsUsbnetLoaded());

  std::string output;
  commands.result = {0, false, "vSwitchMirelovusb\n"};
  EXPECT_TRUE(RunCommand("esxcli network vswitch standard list", output));
  EXPECT_EQ(output, "vSwitchMirelovusb\n");
  commands.result = {256, false, "error\n"};
  EXPECT_FALSE(RunCommand("esxcli network vswitch standard add", output));
  commands.result = {-1, true, ""};
  EXPECT_FALSE(RunCommand("esxcli network vswitch standard add", output));

  EXPECT_EQ(commands.commands.front(), "lsmod | grep usbnet");
  for (std::size_t i = 0; i < commands.commands.size(); ++i) {
    EXPECT_EQ(commands.timeouts[i], std::chrono::seconds(USBNIC_COMMAND_TIMEOUT_SECONDS));
    EXPECT_GT(commands.limits[i], 0u);
  }
  EXPECT_EQ(commands.commands.size(), 5u);
}

// The ESXi host daemon's request and completion files.
class EsxiDaemonTest : public ::testing::Test, public RedfishUnitFixture {
 protected:
  std::string request() const { return (dir / "request.txt").string(); }
  std::string completion() const { return (dir / "done.txt").string(); }
  KQTESXiVirtualSwitchManager manager(const std::string& address) {
    return KQTESXiVirtualSwitchManager(address, request(), completion());
  }
  // The daemon answers at the first poll.
  void daemonAnswers(const std::string& status) {
    platform.onSleep = [this, status] {
      if (!std::filesystem::exists(completion())) std::ofstream(completion()) << status << "\n";
    };
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(EsxiDaemonTest, RequestFileAndStatus) {
  const struct {
    const char* address;
    const char* status;
    bool ok;
    const char* hostLine;
  } cases[] = {{"169.254.1.1", "0", true, "OS_MAPPED_STATIC_IP=169.254.1.2\n"},
               {"169.254.1.255", "0", true, "OS_MAPPED_STATIC_IP=169.254.1.254\n"},
               {"169.254.1.1", "1", false, "OS_MAPPED_STATIC_IP=169.254.1.2\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A stale answer from an earlier request is never taken for this one.
    std::ofstream(completion()) << "0\n";
    platform.onSleep = nullptr;
    platform.sleeps.clear();
    daemonAnswers(c.status);
    std::filesystem::remove(completion());
    auto m = manager(c.address);
    std::ofstream(completion()) << "stale\n";
    EXPECT_EQ(m.WaitForvSwitchConfigureByDaemon(), c.ok);
    EXPECT_EQ(read(request()),
              std::string("Mirelo_OS_PASSTHROUGH_IP=") + c.address + "\n" + c.hostLine);
    EXPECT_FALSE(std::filesystem::exists(completion()));
    EXPECT_EQ(platform.sleeps, std::vector<int>{5});
  }
}

TEST_F(EsxiDaemonTest, RequestIsNeverWrittenThroughALinkOrIntoAnotherKindOfFile) {
  const std::string victim = (dir / "victim").string();
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"symbolic link", [&] { std::filesystem::create_symlink(victim, request()); }},
      {"dangling symbolic link",
       [&] { std::filesystem::create_symlink((dir / "created-by-root").string(), request()); }},
      {"hard link", [&] { std::filesystem::create_hard_link(victim, request()); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(request().c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(request());
    std::ofstream(victim) << "root's own file\n";
    c.plant();
    platform.sleeps.clear();
    daemonAnswers("0");
    EXPECT_FALSE(manager("169.254.1.1").WaitForvSwitchConfigureByDaemon());
    EXPECT_EQ(read(victim), "root's own file\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "created-by-root"));
    EXPECT_TRUE(platform.sleeps.empty()) << "no request, no wait for the daemon";
  }
  // A request file left by an earlier run is emptied and written again.
  std::filesystem::remove(request());
  std::ofstream(request()) << "Mirelo_OS_PASSTHROUGH_IP=169.254.200.200 and more than before\n";
  daemonAnswers("0");
  EXPECT_TRUE(manager("169.254.1.1").WaitForvSwitchConfigureByDaemon());
  EXPECT_EQ(read(request()),
            "Mirelo_OS_PASSTHROUGH_IP=169.254.1.1\nOS_MAPPED_STATIC_IP=169.254.1.2\n");
}

TEST_F(EsxiDaemonTest, WaitIsBoundedAndForeignAnswersIgnored) {
  auto m = manager("169.254.1.1");
  EXPECT_FALSE(m.WaitForvSwitchConfigureByDaemon());
  EXPECT_EQ(platform.sleeps.size(),
            static_cast<std::size_t>(KQTESXiFiles::DAEMON_WAIT_SECONDS / 5));

  // An answer not written by root is not believed.
  platform.sleeps.clear();
  platform.onSleep = [this] {
    std::ofstream(completion()) << "0\n";
    ASSERT_EQ(chown(completion().c_str(), 4242, 4242), 0);
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another owner";
  EXPECT_FALSE(m.WaitForvSwitchConfigureByDaemon());
  // Nor is one in a folder others may write.
  platform.onSleep = [this] { std::ofstream(completion()) << "0\n"; };
  chmod(dir.c_str(), 0777);
  EXPECT_FALSE(m.WaitForvSwitchConfigureByDaemon());
  chmod(dir.c_str(), 0700);
  EXPECT_TRUE(m.WaitForvSwitchConfigureByDaemon());
}

}  // namespace
