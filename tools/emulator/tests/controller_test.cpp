#include "kqt_emulator/controller.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

using namespace kqt_emu;

namespace {

// The caller's response buffer as the IPMI library fills it: net function,
// command, then the completion code and data.
std::vector<std::uint8_t> response_of(const Answer& a) {
  std::vector<std::uint8_t> r;
  r.reserve(a.data.size() + 2);
  r.push_back(a.netfn);
  r.push_back(a.cmd);
  r.insert(r.end(), a.data.begin(), a.data.end());
  return r;
}

Answer ask(Controller& c, std::vector<std::uint8_t> request, std::int64_t msgid = 7) {
  const std::vector<std::uint8_t> data(request.begin() + 2, request.end());
  Outcome o = c.handle(msgid, request[0], request[1], data);
  EXPECT_EQ(o.answers.size(), 1u);
  return o.answers.empty() ? Answer{} : o.answers.front();
}

}  // namespace

TEST(EmuControllerIdentity, AnswersHaveTheLayoutsTheQueriesRead) {
  ControllerState s;
  s.identity.generation_code = 0x61;
  s.identity.brand_status = 4;
  s.identity.lockdown = 0x02;
  s.identity.default_system_id = 0xABCD;
  s.identity.product_name = "Branded X";
  s.identity.default_product_name = "Default Y";
  Controller c(s);

  auto gen = response_of(ask(c, {0x30, 0xBD}));
  ASSERT_EQ(gen.size(), 9u);  // response length 9: generation at byte 8
  EXPECT_EQ(gen[0], 0x31);
  EXPECT_EQ(gen[1], 0xBD);
  EXPECT_EQ(gen[2], 0x00);
  EXPECT_EQ(gen[8], 0x61);

  auto lock = response_of(ask(c, {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}));
  ASSERT_EQ(lock.size(), 11u);
  EXPECT_EQ(lock[2], 0x00);
  EXPECT_EQ(lock[10], 0x02);

  auto status = response_of(ask(c, {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}));
  ASSERT_EQ(status.size(), 32u);  // the full status block: the collector takes no shorter one
  EXPECT_EQ(status[5], 4);

  auto name = response_of(ask(c, {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}));
  EXPECT_STREQ(reinterpret_cast<const char*>(name.data() + 5), "Branded X");
  auto def = response_of(ask(c, {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00}));
  EXPECT_STREQ(reinterpret_cast<const char*>(def.data() + 5), "Default Y");

  auto id = response_of(ask(c, {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00}));
  ASSERT_GE(id.size(), 6u);
  EXPECT_EQ(id[0], 0x07);
  EXPECT_EQ(id[4], 0xCD);
  EXPECT_EQ(id[5], 0xAB);

  c.state().identity.storage_type = 2;
  auto storage = response_of(ask(c, {0x30, 0xAD, 0x00, 0x00}));
  ASSERT_EQ(storage.size(), 6u);
  EXPECT_EQ(storage[3], 2);

  std::vector<std::string> events;
  EXPECT_EQ(c.answer_for({0x06, 0x02}, events), std::vector<std::uint8_t>{0x00});
  EXPECT_EQ(events, std::vector<std::string>{"reset cold"});
}

TEST(EmuControllerIdentity, EmptyProductNameIsAnEmptyText) {
  ControllerState s;
  s.identity.product_name.clear();
  Controller c(s);
  auto name = response_of(ask(c, {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00}));
  ASSERT_EQ(name.size(), 6u);
  EXPECT_EQ(name[5], 0x00);
}

TEST(EmuControllerIdentity, UnknownRequestsAndSubFunctions) {
  Controller c;
  const std::pair<std::vector<std::uint8_t>, std::uint8_t> cases[] = {
      {{0x30, 0x99}, 0xC1},                          // unknown command
      {{0x0A, 0x10, 0x01}, 0xC1},                    // unknown net function
      {{0x30, 0xA9, 0x77, 0x00, 0x00, 0x00}, 0xCC},  // unknown branding selector
      {{0x30, 0xD0, 0x01, 0x28, 0x08, 0x00, 0x00, 0x00}, 0xCC},
      {{0x06, 0x59, 0x00, 0x01, 0x00, 0x00}, 0x80},  // other system parameter
  };
  for (const auto& [request, cc] : cases) {
    auto a = ask(c, request);
    ASSERT_EQ(a.data.size(), 1u);
    EXPECT_EQ(a.data[0], cc);
    EXPECT_EQ(a.netfn, request[0] | 1);
    EXPECT_EQ(a.cmd, request[1]);
  }
}

TEST(EmuControllerIdentity, ScriptedAnswersOverrideBuiltIns) {
  ControllerState s;
  apply_scenario_line(s, "answer 30 bd = 00 01 02 03 04 05 63", "x", 1);
  apply_scenario_line(s, "answer 30 a2 01 = 00 aa", "x", 2);
  Controller c(s);
  EXPECT_EQ(response_of(ask(c, {0x30, 0xBD}))[8], 0x63);
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x01, 0x05}).data, (std::vector<std::uint8_t>{0x00, 0xAA}));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x02}).data, std::vector<std::uint8_t>{0xC1});
}

TEST(EmuControllerFaults, EachKindShapesTheOutcome) {
  ControllerState s;
  apply_scenario_text(s,
                      "fault 30 bd = cc c3\n"
                      "fault 06 01 = drop\n"
                      "fault 06 02 = late\n"
                      "fault 06 04 = stale\n"
                      "fault 06 05 = oversize\n"
                      "fault 06 06 = refuse\n"
                      "fault 06 07 = refuse 16\n"
                      "fault 06 08 = delay 40\n",
                      "f");
  Controller c(s);
  std::vector<std::uint8_t> none;

  auto cc = c.handle(1, 0x30, 0xBD, none);
  ASSERT_EQ(cc.answers.size(), 1u);
  EXPECT_EQ(cc.answers[0].data, std::vector<std::uint8_t>{0xC3});
  EXPECT_EQ(cc.fault, "cc c3 (f:1)");

  auto drop = c.handle(2, 0x06, 0x01, none);
  EXPECT_TRUE(drop.answers.empty());
  EXPECT_FALSE(drop.held);

  auto late = c.handle(3, 0x06, 0x02, none);
  EXPECT_TRUE(late.answers.empty());
  ASSERT_TRUE(late.held);
  EXPECT_EQ(late.held->msgid, 3);
  EXPECT_EQ(late.events, std::vector<std::string>{"reset cold"});  // acted on, answer lost

  auto stale = c.handle(4, 0x06, 0x04, none);
  ASSERT_EQ(stale.answers.size(), 2u);
  EXPECT_NE(stale.answers[0].msgid, 4);
  EXPECT_EQ(stale.answers[1].msgid, 4);

  auto big = c.handle(5, 0x06, 0x05, none);
  ASSERT_EQ(big.answers.size(), 1u);
  EXPECT_EQ(big.answers[0].data.size(), 254u);
  EXPECT_EQ(big.answers[0].data[0], 0x00);

  EXPECT_EQ(c.handle(6, 0x06, 0x06, none).refuse_errno, EIO);
  auto refused = c.handle(7, 0x06, 0x07, none);
  EXPECT_EQ(refused.refuse_errno, 16);
  EXPECT_TRUE(refused.answers.empty());

  auto delayed = c.handle(8, 0x06, 0x08, none);
  EXPECT_EQ(delayed.delay_ms, 40);
  EXPECT_EQ(delayed.answers.size(), 1u);
}

TEST(EmuControllerFaults, RefusedCommandIsNotCarriedOut) {
  ControllerState s;
  apply_scenario_line(s, "fault 06 02 = cc c0 times 1", "f", 1);
  Controller c(s);
  auto busy = c.handle(1, 0x06, 0x02, {});
  EXPECT_EQ(busy.answers.at(0).data, std::vector<std::uint8_t>{0xC0});
  EXPECT_TRUE(busy.events.empty());
  EXPECT_EQ(c.handle(2, 0x06, 0x02, {}).events, std::vector<std::string>{"reset cold"});
}

TEST(EmuControllerFaults, SkipAndTimesBudgetsAreSharedByAllCallers) {
  ControllerState s;
  apply_scenario_line(s, "fault 30 bd = cc c0 skip 1 times 2", "f", 1);
  apply_scenario_line(s, "fault * = cc d5 times 1", "f", 2);
  Controller c(s);
  std::vector<std::uint8_t> none;
  std::vector<int> codes;
  for (int i = 0; i < 5; ++i) {
    codes.push_back(c.handle(i, 0x30, 0xBD, none).answers.at(0).data.at(0));
  }
  // First passes the skip and meets the catch-all, then two c0, then plain answers.
  EXPECT_EQ(codes, (std::vector<int>{0xD5, 0xC0, 0xC0, 0x00, 0x00}));
}

TEST(EmuControllerDevices, OnlyTheScenarioNodesExist) {
  ControllerState s;
  s.device_nodes = {"/dev/ipmi/0"};
  Controller c(s);
  EXPECT_FALSE(c.has_device_node("/dev/ipmi0"));
  EXPECT_TRUE(c.has_device_node("/dev/ipmi/0"));
  EXPECT_FALSE(c.has_device_node("/dev/ipmidev/0"));
}

TEST(EmuControllerFaults, DotsMatchAnyByteAndASignalIsAskedForBeforeTheAnswer) {
  ControllerState s;
  // The stage request (operation 04) of whatever session: the handle's two bytes vary.
  apply_scenario_text(s,
                      "fault 30 a2 26 .. .. 04 = signal TERM times 1\n"
                      "fault 30 bd = signal KILL sender\n",
                      "f");
  Controller c(s);
  const auto poll = c.handle(1, 0x30, 0xA2, {0x26, 0x01, 0x01, 0x08});
  EXPECT_EQ(poll.signal, 0) << "another operation byte does not match";
  const auto stage = c.handle(2, 0x30, 0xA2, {0x26, 0x02, 0x01, 0x04});
  EXPECT_EQ(stage.signal, SIGTERM);
  EXPECT_FALSE(stage.signal_to_sender);
  EXPECT_EQ(stage.fault, "signal TERM (f:1)");
  EXPECT_EQ(stage.answers.size(), 1u) << "the request is answered as usual";
  EXPECT_EQ(c.handle(3, 0x30, 0xA2, {0x26, 0x03, 0x01, 0x04}).signal, 0) << "times 1";

  const auto sender = c.handle(4, 0x30, 0xBD, {});
  EXPECT_EQ(sender.signal, SIGKILL);
  EXPECT_TRUE(sender.signal_to_sender);
  EXPECT_EQ(sender.fault, "signal KILL sender (f:2)");
  ASSERT_EQ(sender.answers.size(), 1u);
  EXPECT_EQ(sender.answers[0].data.back(), 0x22);

  for (const char* bad : {"fault 30 .x = drop", "fault 30 bd = signal", "fault 30 bd = signal USR1",
                          "fault 30 bd = signal TERM someone"}) {
    ControllerState t;
    EXPECT_THROW(apply_scenario_line(t, bad, "f", 1), ScenarioError) << bad;
  }
}

TEST(EmuControllerHeld, NamesWhatIsLeftOnTheController) {
  ControllerState s;
  apply_scenario_text(s, "static_partition = 1 GRL002\nusbnic_enabled = yes\n", "f");
  Controller c(s);
  EXPECT_EQ(c.held(), "usbnic on\n");
  c.state().usbnic.enabled = false;
  EXPECT_EQ(c.held(), "");

  // A session (watchdog 1200 s) with a drop box and an attached static partition.
  const auto begin = ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04, 0x00, 0x00});
  ASSERT_EQ(begin.data.at(0), 0x00);
  ask(c, {0x30, 0xA2, 0x07, 0x01, 0x01, 0x20, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40});
  ask(c, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(c.held(), "session 0101\ndrop-box SECUPD\nattached GRL002\n");

  ask(c, {0x30, 0xA2, 0x06, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  ask(c, {0x30, 0xA2, 0x08, 0x01, 0x01, 0x00, 0x01});
  ask(c, {0x30, 0xA2, 0x01, 0x01, 0x01});
  EXPECT_EQ(c.held(), "");

  // A session whose watchdog has passed is no longer held.
  c.state().storage.timescale = 0;
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0x01, 0x00, 0x00, 0x00});
  EXPECT_EQ(c.held(), "");
}
