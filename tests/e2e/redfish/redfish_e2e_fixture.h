// The hermetic Redfish runs of the end-to-end tests: a CA the client trusts
// and one it does not, the library's settings, the emulator with the USB NIC
// and HTTPS server, and one probe program per run.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const char* const kAppTag = "4B515452464C4942";

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

int countLines(const std::string& text, const std::string& needle) {
  int count = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) count += line.find(needle) != std::string::npos ? 1 : 0;
  return count;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

struct RunResult {
  int exitStatus = -1;
  std::string output;     // the probe's type=, status=, body= lines
  std::string debugLog;   // the library's debug_status.log
  std::string served;     // the HTTPS server's request log
  std::string events;     // the emulator's event log
  fs::path state;         // the run's state folder
  std::string updateLog;  // the update service's log (redfish-update.log)
};

class RedfishEndToEnd : public ::testing::Test {
 protected:
  // Per test program: ctest runs each case in a process of its own, several at once.
  static fs::path certs() {
    return fs::path(KQT_REDFISH_E2E_WORK) / ("certs-" + std::to_string(getpid()));
  }

  static void TearDownTestSuite() { fs::remove_all(certs()); }

  static void SetUpTestSuite() {
    if (geteuid() != 0 || sh("command -v openssl >/dev/null && command -v ip >/dev/null") != 0)
      return;
    fs::create_directories(certs());
    // One CA the client trusts, one it does not; both sign a certificate
    // for the controller's addresses.
    const std::string dir = certs().string();
    const std::string script =
        "set -e; cd '" + dir +
        "'; "
        "printf 'subjectAltName=IP:169.254.1.1,IP:169.254.0.1,IP:128.221.252.1,IP:fe80::1\\n' > "
        "ext.cnf; "
        "for ca in trusted rogue; do "
        "  openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca-ca.key -out $ca-ca.pem -days 2 "
        "-subj /CN=$ca-ca; "
        "  openssl req -newkey rsa:2048 -nodes -keyout $ca-srv.key -out $ca-srv.csr -subj "
        "/CN=controller; "
        "  openssl x509 -req -in $ca-srv.csr -CA $ca-ca.pem -CAkey $ca-ca.key -CAcreateserial -out "
        "$ca-srv.pem "
        "    -days 2 -extfile ext.cnf; "
        "done >/dev/null 2>&1";
    ASSERT_EQ(sh(script), 0);
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (!fs::exists(certs() / "trusted-srv.pem")) GTEST_SKIP() << "openssl or ip missing";
  }

  // One probe run in the hermetic runner with the scenario lines given.
  // `probe`: the program and its arguments (quoted for sh);
  // `prelude`: shell commands run inside the runner before the probe.
  RunResult runProbe(const std::string& name, const std::string& scenario, const std::string& probe,
                     bool usbnet = true, const std::string& serverCert = "trusted",
                     const std::string& prelude = "") {
    const fs::path work = fs::path(KQT_REDFISH_E2E_WORK) / name;
    fs::remove_all(work);
    const fs::path state = work / "state";
    writeFile(state / "modules",
              std::string("ipmi_si\nipmi_devintf\nipmi_msghandler\nusb_storage\n") +
                  (usbnet ? "usbnet\n" : ""));
    // The library's settings as an administrator would install them.
    writeFile(state / "opt_vorn/redfish/redfish.conf",
              std::string("ca_file = /opt/vorn/redfish/ca.pem\noauth_app_tag = ") + kAppTag + "\n");
    fs::copy_file(certs() / "trusted-ca.pem", state / "opt_vorn/redfish/ca.pem",
                  fs::copy_options::overwrite_existing);
    const std::string scenarioText =
        "redfish_cert = " + (certs() / (serverCert + "-srv.pem")).string() +
        "\nredfish_key = " + (certs() / (serverCert + "-srv.key")).string() + "\n" + scenario;
    writeFile(work / "run.scenario", scenarioText);
    // The runner gives the run a network namespace of its own: the link
    // and the server of one run are never seen by another. Pauses are
    // scaled; the wait for the USB NIC's link keeps its real room.
    const std::string command = "cd '" + work.string() +
                                "' && KQT_EMU_TIMESCALE=0.02 KQT_EMU_TIMEOUT_SCALE=1 " +
                                std::string(KQT_HERMETIC_RUN) + " --state " + state.string() +
                                " --scenario run.scenario -- sh -c '" + prelude +
                                " exec \"$@\"' sh " + probe + " > probe.out 2> probe.err";
    RunResult result;
    const int status = sh(command);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readFile(work / "probe.out");
    result.debugLog = readFile(state / "tmp/probe/debug_status.log");
    result.served = readFile(state / "redfish.log");
    result.events = readFile(state / "events.log");
    result.state = state;
    return result;
  }
};

}  // namespace
