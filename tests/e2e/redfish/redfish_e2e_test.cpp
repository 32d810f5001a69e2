// The Redfish operation facade end to end: the USB NIC is switched on over the
// emulator's IPMI, its link appears in the run's network namespace, the host
// side is addressed, the controller's readiness is awaited and the permission
// GET goes over HTTPS, verified against a CA the test makes, with the bearer
// token read over IPMI. Each run gets a network namespace of its own.
#include <future>
#include <string>
#include <vector>

#include "redfish_e2e_fixture.h"

namespace {

// The query string narrows the answer to two attributes, which the probe prints in its body= line.
// The readiness POST goes to a sibling path, so it is not mistaken for this request in the
// server's log.
const char* const kAttributesPath =
    "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornAttributes/"
    "Mirelo.Embedded.1?$select=Attributes/"
    "Quenmark.1.AllowUpdate,Attributes/Quenmark.1.BrandStatus";
// The same resource without its last segment and query. It serves both to pick the GET out of the
// request log, where countLines looks for a substring, and as the path in the redfish_status
// scenario lines.
const char* const kAttributesPrefix =
    "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornAttributes";

// The permission GET as the front end makes it.
struct AttributeRuns : RedfishEndToEnd {
  // `name` becomes the run's work folder, which runProbe deletes first, so two runs must not share
  // one. `prelude` is pasted inside a single-quoted sh script directly before `exec`: it may hold
  // no single quote and has to end in `&&` or `;`.
  RunResult run(const std::string& name, const std::string& scenario, bool usbnet = true,
                const std::string& serverCert = "trusted", const std::string& prelude = "") {
    // The single quotes keep the shell from expanding `$select` in the path to an empty string and
    // from treating `?` as a wildcard.
    return runProbe(name, scenario, std::string(KQT_REDFISH_PROBE) + " '" + kAttributesPath + "'",
                    usbnet, serverCert, prelude);
  }
};

}  // namespace

TEST_F(AttributeRuns, PermissionGetOverIPv6OnT7) {
  const RunResult r = run("ipv6", "generation = T7\n");
  // The probe exits with 0 even when the GET fails, so this proves just that it ran to its end.
  // The outcome of the request is in its status= line.
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("type=1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_NE(r.output.find("\"Quenmark.1.AllowUpdate\":\"Enabled\""), std::string::npos);
  EXPECT_NE(r.debugLog.find("assigning host IP6 address as [fe80::2]"), std::string::npos);
  // The log spells the link-local address in full: fe80::1 appears as eight groups of four digits,
  // and the search text must match that form.
  EXPECT_NE(r.debugLog.find(
                "GET: https://[fe80:0000:0000:0000:0000:0000:0000:0001]:443/redfish/v1/Managers/"),
            std::string::npos);
  // Readiness first, then the GET, each with the token; the NIC goes off again.
  EXPECT_EQ(
      countLines(r.served, "POST /redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornTWService"), 1)
      << r.served;
  // Exactly one line: an answer of 200 must not be followed by a repeat.
  EXPECT_EQ(countLines(r.served, std::string("GET ") + kAttributesPrefix), 1) << r.served;
  // The server's log marks a request that came without a bearer token with this word, as the
  // wrongtag case below expects.
  EXPECT_EQ(countLines(r.served, "no-token"), 0);
  EXPECT_NE(r.events.find("usbnic on"), std::string::npos);
  EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
  EXPECT_EQ(r.debugLog.find("emulated-redfish-token"), std::string::npos)
      << "the token reached the log";
}

TEST_F(AttributeRuns, PermissionGetOverIPv4BeforeT7) {
  const RunResult r = run("ipv4", "generation = T6\n");
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_NE(r.debugLog.find("Read USBNIC host IP address: 169.254.1.2"), std::string::npos);
  EXPECT_NE(r.debugLog.find("GET: https://169.254.1.1:443/redfish/v1/Managers/"),
            std::string::npos);
  EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
}

// This flavour is reported as type 2 and its readiness is read with a GET of the manager resource,
// so no POST may appear at all. It is reached over IPv4 even though the generation is T7.
TEST_F(AttributeRuns, OpenBmcFlavourWaitsOnItsOwnReadiness) {
  const RunResult r = run("openbmc", "generation = T7\nusbnic_flavour = openbmc\n");
  EXPECT_NE(r.output.find("type=2\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_EQ(countLines(r.served, "GET /redfish/v1/Managers/bmc 200"), 1) << r.served;
  EXPECT_EQ(countLines(r.served, "POST "), 0) << r.served;
  EXPECT_NE(r.debugLog.find("GET: https://169.254.1.1:443/redfish/v1/Managers/"),
            std::string::npos);
}

// A run switches off just what it switched on itself. Here the NIC was on beforehand, so neither
// event may appear.
TEST_F(AttributeRuns, NicAlreadyOnIsUsedAndLeftOn) {
  const RunResult r = run("alreadyon", "generation = T7\nusbnic_enabled = yes\n");
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_NE(r.debugLog.find("USB-NIC is already enabled. Checking for interface status."),
            std::string::npos);
  EXPECT_EQ(r.events.find("usbnic on"), std::string::npos) << r.events;
  EXPECT_EQ(r.events.find("usbnic off"), std::string::npos) << r.events;
}

TEST_F(AttributeRuns, AddressConflictMovesTheControllerToAnAlternate) {
  // Another interface of the host already uses the controller's subnet.
  const RunResult r = run("conflict", "generation = T6\n", true, "trusted",
                          "ip link add name other0 type veth peer name other1 && "
                          "ip addr add 169.254.1.20/24 dev other0 && ip link set other0 up &&");
  EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
  EXPECT_NE(r.debugLog.find("Conflict detected: 169.254.1.1 conflicts with 169.254.1.20"),
            std::string::npos);
  // The event comes from the emulator, so it shows that the controller itself was given the new
  // address, not merely that the host chose another.
  EXPECT_NE(r.events.find("usbnic address 169.254.0.1"), std::string::npos) << r.events;
  EXPECT_NE(r.debugLog.find("Read USBNIC host IP address: 169.254.0.2"), std::string::npos);
  EXPECT_NE(r.debugLog.find("GET: https://169.254.0.1:443/redfish/v1/Managers/"),
            std::string::npos);
}

// A busy or missing resource is asked again; a refused token is final.
TEST_F(AttributeRuns, HttpFailuresEndWithTheirStatusAfterAllRetries) {
  // `gets` is the total number of requests: 11 is the first GET plus ten repeats, while 401 stops
  // after the first.
  const struct {
    const char* name;
    int status;
    int gets;
  } cases[] = {{"http404", 404, 11}, {"http401", 401, 1}, {"http503", 503, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The forced status applies to the attributes path. The readiness POST uses another path, so
    // the run still gets as far as the GET.
    const RunResult r =
        run(c.name, "generation = T7\nredfish_status = " + std::to_string(c.status) + " " +
                        kAttributesPrefix + "\n");
    EXPECT_NE(r.output.find("status=" + std::to_string(c.status) + "\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(countLines(r.served, std::string("GET ") + kAttributesPrefix), c.gets) << r.served;
    EXPECT_NE(r.debugLog.find(" GET URI Failed Status: " + std::to_string(c.status)),
              std::string::npos);
    EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
  }
}

// Status -1 means that no HTTP answer to the GET exists, because it was never sent. A 200 that
// says "not ready" is polled 25 times; a 401 ends the wait after one request.
TEST_F(AttributeRuns, ControllerThatNeverGetsReadyGivesMinusOne) {
  const struct {
    const char* name;
    const char* scenario;
    const char* readinessLine;  // what the server logged for each readiness POST
    int polls;
  } cases[] = {
      {"notready", "generation = T7\nredfish_ready = no\n",
       "VornTWService.GetRemoteServicesAPIStatus 200", 25},
      // The controller expects another application tag: no token, the request
      // is refused, and the refusal is final.
      {"wrongtag", "generation = T7\nusbnic_app_tag = 0011223344556677\n",
       "VornTWService.GetRemoteServicesAPIStatus 401 no-token", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.name, c.scenario);
    EXPECT_NE(r.output.find("status=-1\n"), std::string::npos) << r.output;
    // The searched text includes the answer's status, so the count also proves that the polls were
    // answered as the case intends.
    EXPECT_EQ(countLines(r.served, c.readinessLine), c.polls) << r.served;
    EXPECT_EQ(countLines(r.served, std::string("GET ") + kAttributesPrefix), 0);
    EXPECT_NE(
        r.debugLog.find("ExecuteRedfishCall() InitializeRedfishInterface failed, device not ready"),
        std::string::npos);
    EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
  }
}

// The rogue certificate names the same addresses as the trusted one, so the issuing CA is what
// makes verification fail. The connection ends in the handshake, before a request or token could
// be sent.
TEST_F(AttributeRuns, UntrustedCertificateFailsBeforeAnyHttpAnswer) {
  const RunResult r = run("untrusted", "generation = T7\n", true, "rogue");
  EXPECT_NE(r.output.find("status=-1\n"), std::string::npos) << r.output;
  EXPECT_EQ(countLines(r.served, "GET "), 0) << r.served;
  EXPECT_EQ(countLines(r.served, "POST "), 0) << r.served;
  // The number of connection attempts is left open; one failed handshake is enough.
  EXPECT_GT(countLines(r.served, "handshake-failed"), 0);
  EXPECT_NE(r.debugLog.find("TLS verification of the controller's certificate failed"),
            std::string::npos);
  EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
}

// Passing false leaves usbnet out of the module list the run sees. The check comes before the
// enable request, so there is nothing to switch off afterwards.
TEST_F(AttributeRuns, MissingUsbnetModuleSendsNoEnableRequest) {
  const RunResult r = run("nousbnet", "generation = T7\n", false);
  EXPECT_NE(r.output.find("status=-1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.debugLog.find("USBNet is not enabled. Please enable USBNet"), std::string::npos);
  // The log prints the code in decimal: 0xE012 is looked for as 57362.
  EXPECT_NE(r.debugLog.find("USB NIC enable:return:" + std::to_string(0xE012)), std::string::npos);
  EXPECT_EQ(r.events.find("usbnic on"), std::string::npos);
}

TEST_F(AttributeRuns, BringUpThatFailsAfterSwitchingOnSwitchesTheNicOffAgain) {
  // The controller stops answering the address query once the NIC is on.
  const RunResult r = run("halfup", "generation = T6\nfault 30 D6 01 00 01 = cc C3\n");
  EXPECT_NE(r.output.find("status=-1\n"), std::string::npos) << r.output;
  // In decimal as well: 0xE002 appears as 57346.
  EXPECT_NE(r.debugLog.find("USB NIC enable:return:" + std::to_string(0xE002)), std::string::npos)
      << r.debugLog;
  EXPECT_NE(r.events.find("usbnic on"), std::string::npos) << r.events;
  EXPECT_NE(r.events.find("usbnic off"), std::string::npos) << r.events;
  // The failure comes before any connection to the server. A log that was never created also reads
  // as empty here.
  EXPECT_TRUE(r.served.empty()) << r.served;
}

// Three runs overlap, each with its own token and work folder. One GET in each log shows that no
// request went astray to another run's server.
TEST_F(AttributeRuns, RunsAtOnceDoNotSeeEachOthersLinksOrServers) {
  std::vector<std::future<RunResult>> runs;
  // std::launch::async forces real overlap; the default policy could defer the calls until get()
  // and run them one after another.
  for (int i = 0; i < 3; ++i)
    runs.push_back(std::async(std::launch::async, [this, i] {
      return run("parallel" + std::to_string(i),
                 "generation = T7\nusbnic_token = token-of-run-" + std::to_string(i) + "\n");
    }));
  // The loop variable hides the fixture's run() inside this body.
  for (auto& run : runs) {
    const RunResult r = run.get();
    EXPECT_NE(r.output.find("status=200\n"), std::string::npos) << r.output << r.debugLog;
    EXPECT_EQ(countLines(r.served, std::string("GET ") + kAttributesPrefix), 1) << r.served;
  }
}
