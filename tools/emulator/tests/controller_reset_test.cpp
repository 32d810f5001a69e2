// The controller's reset during an update and the cut upload: the scenario
// settings, the server's decisions per connection, and the IPMI side that
// goes away with it and takes the USB NIC down.
#include "kqt_emulator/controller_reset.hpp"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "kqt_emulator/controller.hpp"
#include "kqt_emulator/scenario.hpp"

namespace kqt_emu {
namespace {

namespace fs = std::filesystem;

// The emulator's network side, reading the reset record the gate writes.
struct RecordNetwork : UsbnicNetworkHooks {
  explicit RecordNetwork(std::string d) : dir(std::move(d)) {}
  std::string dir;
  int seen = 0;
  int downs = 0;
  std::string link_up(const UsbnicState&) override { return ""; }
  std::string link_down() override {
    ++downs;
    return "";
  }
  std::string readdress(const UsbnicState&) override { return ""; }
  void update(const UsbnicState&) override {}
  bool controller_away(bool& started) override { return read_controller_reset(dir, seen, started); }
};

struct ControllerResetTest : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("kqt-emu-reset-" + std::to_string(getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  static ControllerResetGate::Lines lines(const std::string& scenario) {
    ControllerState s;
    apply_scenario_text(s, scenario, "t");
    std::ostringstream out;
    out << "link=1\n";
    write_controller_reset_settings(out, s.usbnic.reset);
    ControllerResetGate::Lines result;
    std::istringstream in(out.str());
    std::string line;
    while (std::getline(in, line))
      result.emplace_back(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    return result;
  }
};

const RedfishRequest kUpload{"POST", "/redfish/v1/UpdateService/update-multipart", "", "", ""};
const RedfishRequest kTaskPoll{"GET", "/redfish/v1/TaskService/Tasks/JID_1", "", "", ""};
const RedfishReply kAccepted{202, "{}", {}};
const RedfishReply kRunning{200, R"({"TaskState":"Running"})", {}};
const RedfishReply kCompleted{200, R"({"TaskState":"Completed"})", {}};

TEST_F(ControllerResetTest, SettingsAreCheckedAndHandedToTheServer) {
  ControllerState s;
  apply_scenario_text(s, "redfish_reset = running never\nredfish_transfer_cut = 2\n", "t");
  EXPECT_EQ(s.usbnic.reset.trigger, "running");
  EXPECT_LT(s.usbnic.reset.seconds, 0);
  EXPECT_EQ(s.usbnic.reset.transfer_cuts, 2);
  std::ostringstream out;
  write_controller_reset_settings(out, s.usbnic.reset);
  EXPECT_EQ(out.str(), "reset=running never\ntransfer_cut=2\n");
  apply_scenario_text(s, "redfish_reset = no\n", "t");
  EXPECT_EQ(s.usbnic.reset.trigger, "");
  for (const char* bad :
       {"redfish_reset = upload", "redfish_reset = later 5", "redfish_reset = upload -1",
        "redfish_reset = upload 5s", "redfish_reset = upload 5 6", "redfish_transfer_cut = -1",
        "redfish_transfer_cut = x"}) {
    ControllerState t;
    EXPECT_THROW(apply_scenario_text(t, bad, "t"), ScenarioError) << bad;
  }
}

// The reset starts with the event the scenario names, once; while it lasts the
// server refuses every connection and the controller answers IPMI busy; the
// first request after it began finds the USB NIC switched off.
TEST_F(ControllerResetTest, ResetTakesBothSidesAwayAndTheNicOff) {
  const struct {
    const char* scenario;
    RedfishRequest request;
    RedfishReply reply;
    bool starts;
  } cases[] = {
      {"redfish_reset = upload never", kUpload, kAccepted, true},
      {"redfish_reset = upload never", kUpload, RedfishReply{412, "{}", {}}, false},
      {"redfish_reset = upload never", kTaskPoll, kRunning, false},
      {"redfish_reset = running never", kTaskPoll, kRunning, true},
      {"redfish_reset = running never", kTaskPoll, kCompleted, false},
      {"redfish_reset = running never", kUpload, kAccepted, false},
      {"", kUpload, kAccepted, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.request.path + " " + c.reply.body);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ControllerResetGate gate(dir.string(), 1.0);
    const auto settings = lines(c.scenario);
    EXPECT_EQ(gate.refusal(settings), "");
    gate.answered(read_controller_reset_settings(settings), c.request, c.reply);
    EXPECT_EQ(gate.refusal(settings), c.starts ? "reset-refused" : "");

    Controller controller;
    controller.state().identity.generation_code = 0x60;
    controller.state().usbnic.enabled = true;
    RecordNetwork net(dir.string());
    controller.set_usbnic_network(&net);
    std::vector<std::string> events;
    const auto generation = controller.answer_for({0x30, 0xBD}, events);
    EXPECT_EQ(generation.front(), c.starts ? 0xC0 : 0x00);
    controller.answer_for({0x30, 0xBD}, events);
    const std::vector<std::string> expected =
        c.starts ? std::vector<std::string>{"controller reset", "usbnic off"}
                 : std::vector<std::string>{};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(net.downs, c.starts ? 1 : 0);
    EXPECT_EQ(controller.state().usbnic.enabled, !c.starts);
  }
}

TEST_F(ControllerResetTest, ResetLastsItsScaledLength) {
  // A timescale of 0 makes any length pass at once: the controller is back
  // at the next request, with its USB NIC off.
  ControllerResetGate gate(dir.string(), 0.0);
  const auto settings = lines("redfish_reset = upload 3600");
  gate.answered(read_controller_reset_settings(settings), kUpload, kAccepted);
  EXPECT_EQ(gate.refusal(settings), "");
  Controller controller;
  controller.state().usbnic.enabled = true;
  RecordNetwork net(dir.string());
  controller.set_usbnic_network(&net);
  std::vector<std::string> events;
  EXPECT_EQ(controller.answer_for({0x30, 0xBD}, events).front(), 0x00);
  EXPECT_EQ(events, (std::vector<std::string>{"controller reset", "usbnic off"}));
  // Unscaled, the hour is still running when asked.
  ControllerResetGate slow(dir.string(), 1.0);
  slow.answered(read_controller_reset_settings(settings), kUpload, kAccepted);
  EXPECT_EQ(slow.refusal(settings), "reset-refused");
  EXPECT_EQ(controller.answer_for({0x30, 0xBD}, events).front(), 0xC0);
}

TEST_F(ControllerResetTest, CutUploadLeavesTheLinkStuckUntilANewLink) {
  ControllerResetGate gate(dir.string(), 1.0);
  auto settings = lines("redfish_transfer_cut = 1");
  const auto reset = read_controller_reset_settings(settings);
  EXPECT_FALSE(gate.cut(settings, reset, kTaskPoll));  // only uploads are cut
  EXPECT_TRUE(gate.cut(settings, reset, kUpload));
  EXPECT_EQ(gate.refusal(settings), "link-stuck");
  settings.front().second = "2";  // the NIC was switched off and on
  EXPECT_EQ(gate.refusal(settings), "");
  EXPECT_FALSE(gate.cut(settings, reset, kUpload));  // the count is spent
  EXPECT_FALSE(gate.cut(lines(""), read_controller_reset_settings(lines("")), kUpload));
}

}  // namespace
}  // namespace kqt_emu
