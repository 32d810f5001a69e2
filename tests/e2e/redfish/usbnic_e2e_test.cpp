// The host side of the USB NIC end to end: which host interface the bring-up
// takes for the NIC and how it addresses it. Each run has a network namespace
// of its own, with the host's other interfaces made by a script around the
// probe; what the interfaces look like afterwards is written to the state
// folder.
#include <string>

#include "redfish_e2e_fixture.h"

namespace {

const char* const kBmcPath = "/redfish/v1/Managers/bmc";

struct UsbnicRuns : RedfishEndToEnd {
  // Runs `setup`, the probe (one GET) and `inspect` in one shell inside the
  // runner; `inspect` writes what it finds under $HERMETIC_STATE.
  RunResult runScript(const std::string& name, const std::string& scenario,
                      const std::string& setup, const std::string& inspect) {
    const fs::path script = fs::path(KQT_REDFISH_E2E_WORK) / (name + ".sh");
    writeFile(script, setup + "\n" + KQT_REDFISH_PROBE + " " + kBmcPath + "\nstatus=$?\n" +
                          inspect + "\nexit $status\n");
    return runProbe(name, scenario, "sh " + script.string());
  }
};

// A second interface of the host whose link changes all the time (its MTU
// toggles in a loop) announces itself while the NIC is switched on: only the
// link that appeared after the switch-on is the NIC's.
TEST_F(UsbnicRuns, LinkChangesOfAnotherInterfaceDuringTheSwitchOnLeaveItAlone) {
  const std::string setup =
      "ip link add name other0 type veth peer name other1 || exit 90\n"
      "ip addr add 10.9.9.9/24 dev other0 && ip link set other0 up && ip link set other1 up\n"
      "(while :; do ip link set other0 mtu 1400; ip link set other0 mtu 1500; done) "
      ">/dev/null 2>&1 &\n"
      "loop=$!";
  const std::string inspect =
      "kill $loop; wait $loop\n"
      "ip -o -4 addr show dev other0 > $HERMETIC_STATE/other0.txt\n"
      "ip -o link show dev other0 >> $HERMETIC_STATE/other0.txt";
  for (const char* generation : {"T6", "T7"}) {
    SCOPED_TRACE(generation);
    const RunResult r = runScript(std::string("mtuloop-") + generation,
                                  std::string("generation = ") + generation + "\n", setup, inspect);
    const std::string other0 = readFile(r.state / "other0.txt");
    EXPECT_NE(other0.find("inet 10.9.9.9/24"), std::string::npos) << other0;
    EXPECT_EQ(other0.find("169.254."), std::string::npos) << other0;
    EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
    EXPECT_NE(r.debugLog.find("Fetched interface name mirelo for index"), std::string::npos);
    EXPECT_EQ(r.debugLog.find("interface name other0"), std::string::npos);
    EXPECT_EQ(countLines(r.events, "usbnic on"), 1) << r.events;
    EXPECT_EQ(countLines(r.events, "usbnic off"), 1) << r.events;
  }
}

// The host address comes with the mask of the link's own subnet: the
// classful mask of the address ioctl would route a /16 to the USB NIC, for the
// 128.221 alternates a public one. The NIC is on from the start, so this run
// leaves it (and its address) as it was for the inspection.
TEST_F(UsbnicRuns, HostAddressCarriesOnlyTheLinksSubnet) {
  const std::string inspect =
      "ip -o -4 addr show dev mirelo > $HERMETIC_STATE/mirelo.txt\n"
      "ip -4 route show > $HERMETIC_STATE/routes.txt";
  const struct {
    const char* name;
    const char* setup;  // the host's other addresses
    const char* address;
    const char* route;
  } cases[] = {
      {"mask-default", "", "inet 169.254.1.2/30", "169.254.1.0/30 dev mirelo"},
      // 169.254.1.x and 169.254.0.x are the host's own: the controller moves to 128.221.252.1.
      {"mask-alternate",
       "ip link add name other0 type veth peer name other1 && "
       "ip addr add 169.254.1.20/24 dev other0 && ip addr add 169.254.0.20/24 dev other0 && "
       "ip link set other0 up",
       "inet 128.221.252.2/30", "128.221.252.0/30 dev mirelo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r =
        runScript(c.name, "generation = T6\nusbnic_enabled = yes\n", c.setup, inspect);
    const std::string address = readFile(r.state / "mirelo.txt");
    const std::string routes = readFile(r.state / "routes.txt");
    EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
    EXPECT_NE(address.find(c.address), std::string::npos) << address;
    EXPECT_NE(routes.find(c.route), std::string::npos) << routes;
    EXPECT_EQ(routes.find("/16 dev mirelo"), std::string::npos) << routes;
    EXPECT_EQ(countLines(r.events, "usbnic off"), 0) << r.events;
  }
}

// A T7 main controller without an IPv6 address on the USB NIC reports zeros
// in its status: its link-local IPv4 fallback (169.254.1.1) is addressed and
// reached over IPv4, never taken for an IPv6 address.
TEST_F(UsbnicRuns, T7ControllerWithoutIPv6IsReachedOverIPv4) {
  const RunResult r = runScript("t7-no-ipv6", "generation = T7\nusbnic_ipv6 = none\n", "", "");
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_NE(r.debugLog.find("Read USBNIC host IP address: 169.254.1.2"), std::string::npos)
      << r.debugLog;
  EXPECT_NE(r.debugLog.find("GET: https://169.254.1.1:443/redfish/v1/Managers/bmc"),
            std::string::npos);
  EXPECT_EQ(r.debugLog.find("assigning host IP6 address"), std::string::npos);
  EXPECT_EQ(r.debugLog.find("https://["), std::string::npos);
  EXPECT_EQ(countLines(r.served, "GET /redfish/v1/Managers/bmc 200"), 1) << r.served;
  EXPECT_EQ(countLines(r.events, "usbnic off"), 1) << r.events;
}

// A stop request (SIGTERM) while the NIC comes up ends the bring-up's waits;
// the run leaves through its failure path, which switches the NIC off again.
// The controller makes no link here (no certificate: no server), so without
// the stop the bring-up would wait for the link; the waits are not scaled.
TEST_F(UsbnicRuns, StopRequestDuringTheBringUpSwitchesTheNicOffAgain) {
  const std::string setup = "export KQT_EMU_TIMESCALE=1\n" + std::string(KQT_REDFISH_PROBE) + " " +
                            kBmcPath +
                            " &\nprobe=$!\n"
                            "until grep -q 'usbnic on' $HERMETIC_STATE/events.log 2>/dev/null; do\n"
                            "  kill -0 $probe 2>/dev/null || break; sleep 0.05\n"
                            "done\n"
                            "kill -TERM $probe; wait $probe";
  for (const char* generation : {"T6", "T7"}) {
    SCOPED_TRACE(generation);
    const std::string name = std::string("stop-") + generation;
    const fs::path script = fs::path(KQT_REDFISH_E2E_WORK) / (name + ".sh");
    writeFile(script, setup + "\n");
    const RunResult r =
        runProbe(name, std::string("generation = ") + generation + "\nredfish_cert = \"\"\n",
                 "sh " + script.string());
    EXPECT_NE(r.output.find("status=-1\n"), std::string::npos) << r.output << r.debugLog;
    EXPECT_NE(r.debugLog.find("the run is stopping or out of time"), std::string::npos)
        << r.debugLog;
    EXPECT_EQ(countLines(r.events, "usbnic on"), 1) << r.events;
    EXPECT_EQ(countLines(r.events, "usbnic off"), 1) << r.events;
  }
}

}  // namespace
