/*
 * Sends raw request bytes to a Controller in the same process and compares its answers and events
 * with exact values. A test builds the controller from scenario text, or with its defaults, and
 * passes requests through ask, which keeps the answer and events together. Partition requests
 * carry the handle of an open session, so those tests begin one first. State stays in the
 * controller between requests, which makes their order part of each test. The last two tests need
 * no controller and check the scenario text's parsing and its content folders.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "kqt_emulator/controller.hpp"

using namespace kqt_emu;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The answer (completion code first) and the events of one request.
struct Asked {
  Bytes data;
  std::vector<std::string> events;
};

// The request needs at least two bytes: net function and command are taken off the front and the
// rest is passed as data. A count of answers other than one is recorded as a failure without
// stopping the test, and no answer gives empty data.
Asked ask(Controller& c, Bytes request) {
  const Bytes data(request.begin() + 2, request.end());
  Outcome o = c.handle(1, request[0], request[1], data);
  EXPECT_EQ(o.answers.size(), 1u);
  return {o.answers.empty() ? Bytes{} : o.answers.front().data, o.events};
}

// The "s" is the source name that a ScenarioError puts before the line number, as in "s:1:".
Controller storageController(const char* text) {
  ControllerState s;
  apply_scenario_text(s, text, "s");
  return Controller(s);
}

}  // namespace

TEST(EmuStorage, SessionsHandOutHandlesAndRefuseASecondBegin) {
  Controller c = storageController("");
  const Asked begin = ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});
  EXPECT_EQ(begin.data, (Bytes{0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}));
  // The watchdog is sent low byte first: 0xB0 0x04 is 0x04B0, or 1200.
  EXPECT_EQ(begin.events, std::vector<std::string>{"session begin 0101 watchdog 1200"});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x00, 0x00, 0x3C, 0x00}).data, Bytes{0x07});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x01, 0x02, 0x01}).data, Bytes{0x0D}) << "another handle";
  // The refused end just before must have left the session open, or this one could not succeed.
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x01, 0x01, 0x01}).data, (Bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01}).data, Bytes{0x0D}) << "no session any more";
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x00, 0x00, 0x3C, 0x00}).data[1], 0x02) << "the next handle";
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x02}).data, Bytes{0xC1}) << "unknown sub-commands";
}

TEST(EmuStorage, PartitionsAreReportedAttachedDetachedAndDeleted) {
  Controller c = storageController(
      "static_partition = 1 GRL002\nstatic_partition = 0 GRL001\n"
      "dynamic_partition = 2 SECUPD\naccess_state = 2\n");
  // Asked before a session is begun: this request carries no handle.
  EXPECT_EQ(ask(c, {0x30, 0xAE, 0x00, 0x00}).data, (Bytes{0x00, 0x02, 0x00, 0x00}));
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});
  // After the completion code and handle come two groups of four bytes, static then dynamic.
  // Static bits 0 and 1 give 0x03 at index 4, and dynamic bit 2 gives 0x04 at index 8.
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01}).data,
            (Bytes{0x00, 0x01, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
  // Here 0x80 selects the dynamic partitions and 0x02 is a bit number, not a mask.
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x04, 0x01, 0x01, 0x80, 0x02}).data,
            (Bytes{0x00, 0x01, 0x01, 0x00, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x00}));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x04, 0x01, 0x01, 0x00, 0x05}).data, Bytes{0x0C});

  // Attach takes masks in the same two groups: static 0x02 is bit 1 and dynamic 0x04 is bit 2. The
  // static partition's event comes first.
  const Asked attach = ask(c, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x02, 0, 0, 0x00, 0x04, 0, 0});
  EXPECT_EQ(attach.data[0], 0x00);
  EXPECT_EQ(attach.events, (std::vector<std::string>{"attach GRL002", "attach SECUPD"}));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x80, 0, 0, 0, 0, 0, 0}).data, Bytes{0x0C});
  // The masks name more bits than there are partitions, yet events come just for the two attached
  // ones; GRL001 was not attached.
  const Asked detach = ask(c, {0x30, 0xA2, 0x06, 0x01, 0x01, 0x00, 0xFF, 0, 0, 0x00, 0xFF, 0, 0});
  EXPECT_EQ(detach.events, (std::vector<std::string>{"detach GRL002", "detach SECUPD"}));

  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x08, 0x01, 0x01, 0x00, 0x01}).data, Bytes{0x0C})
      << "no dynamic bit 0";
  const Asked deleted = ask(c, {0x30, 0xA2, 0x08, 0x01, 0x01, 0x00, 0x04});
  EXPECT_EQ(deleted.data.size(), 9u);
  EXPECT_EQ(deleted.events, std::vector<std::string>{"delete SECUPD"});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01}).data[8], 0x00);
}

TEST(EmuStorage, PendingCommandsAreFollowedByTheirPolls) {
  // Sub-command 05 is to stay pending for two polls.
  Controller c = storageController("static_partition = 1 GRL002\npending = 05 2\n");
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});
  const Asked attach = ask(c, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(attach.data, Bytes{0x02});
  EXPECT_EQ(attach.events, std::vector<std::string>{"attach GRL002"}) << "carried out at once";
  // The last byte names the sub-command being polled, here the attach. Each poll uses up one
  // pending count, so the three identical requests below give 0x02, 0x02 and then 0x00.
  const Bytes poll = {0x30, 0xA2, 0x0A, 0x01, 0x01, 0x05};
  EXPECT_EQ(ask(c, poll).data[3], 0x02);
  EXPECT_EQ(ask(c, poll).data[3], 0x02);
  EXPECT_EQ(ask(c, poll).data[3], 0x00);
}

TEST(EmuStorage, ResetEndsTheSessionAndDetachesEverything) {
  Controller c = storageController("static_partition = 1 GRL002\n");
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});
  ask(c, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x02, 0, 0, 0, 0, 0, 0});
  const Asked reset = ask(c, {0x06, 0x02});
  EXPECT_EQ(reset.events, (std::vector<std::string>{"reset cold", "detach GRL002"}));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x12, 0x02, 0x3C, 0x00}).data[0], 0x00)
      << "a new session is possible";
}

TEST(EmuStorage, ASessionEndsWhenItsWatchdogPasses) {
  Controller c;
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0x01, 0x00});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01}).data[0], 0x00);
  // The session's last use moves back past its 1-second watchdog: no race with a busy machine.
  c.state().storage.last_use -= std::chrono::seconds(2);
  // The expiry shows up with the next request, which is refused and carries the event.
  const Asked late = ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01});
  EXPECT_EQ(late.data, Bytes{0x0D});
  EXPECT_EQ(late.events, std::vector<std::string>{"session expired 0101"});
}

TEST(EmuStorage, SettingMistakesNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"static_partition = 8 GRL002\n", "s:1: partition bit '8' out of range 0..7"},
      {"static_partition = 1 GRL0022\n", "s:1: label 'GRL0022' longer than six characters"},
      {"static_partition = 1\n", "s:1: static_partition takes BIT LABEL [FOLDER]"},
      {"dynamic_partition = 0 A\ndynamic_partition = 0 B\n", "s:2: partition bit 0 is taken"},
      {"remove_partition = static 1\n", "s:1: no such partition"},
      {"pending = zz 1\n", "s:1: bad sub-command 'zz'"},
      {"pending = 100 1\n", "s:1: sub-command '100' out of range 0..255"},  // hexadecimal
      {"show_disks = maybe\n", "s:1: show_disks takes yes or no"},
  };
  // The whole message is compared, source and line number included. The doubled bit 0 is reported
  // at s:2, the line that repeats it.
  for (const auto& [text, message] : cases) {
    ControllerState s;
    try {
      apply_scenario_text(s, text, "s");
      // Reached when the text was accepted although it should have thrown.
      ADD_FAILURE() << text;
    } catch (const ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(EmuStorage, ContentFoldersMustExist) {
  ControllerState s;
  // GRL003 names no folder, so there is nothing to look for on its behalf.
  apply_scenario_text(s, "static_partition = 1 GRL002 tests\nstatic_partition = 2 GRL003\n", "s");
  s.storage.files_dir = KQT_EMU_SCENARIOS_DIR "/..";
  EXPECT_EQ(missing_content_folder(s.storage), "");
  // Parsing accepts a folder that does not exist; the separate check finds it. The second text
  // uses the source name "t", and the message shows that the partition remembers where it was set.
  apply_scenario_text(s, "dynamic_partition = 0 SECUPD no-such-folder\n", "t");
  EXPECT_EQ(missing_content_folder(s.storage), "t:1: no content folder 'no-such-folder'");
}
