// The emulator's staging side without files: settings, the update service,
// the request family's answers and the drop box's creation.
#include <gtest/gtest.h>

#include "kqt_emulator/controller.hpp"
#include "test_support.hpp"

using namespace kqt_emu;

namespace {

using Bytes = std::vector<std::uint8_t>;

using emu_test::ask;

Controller stagingController(const char* text) {
  ControllerState s;
  apply_scenario_text(s, text, "s");
  Controller c(s);
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});  // session 0x0101
  return c;
}

Bytes stage(unsigned char operation) {
  return {0x30, 0xA2, 0x26, 0x01, 0x01, operation, 0x00, 0x00};
}

}  // namespace

TEST(EmuStaging, SettingsAndTheirMistakes) {
  ControllerState s;
  apply_scenario_text(s,
                      "update_service = 3\nsingle_ipmi = no\ndigest_methods = 2\nstage_status = 3\n"
                      "stage_polls = 0\ninstalled = 25227 2.05 Diagnostics image\n"
                      "stage_idle_after = yes\n",
                      "s");
  EXPECT_EQ(s.staging.update_service, 3);
  EXPECT_TRUE(s.staging.idle_after_stage);
  EXPECT_EQ(s.staging.single_ipmi, 0);
  ASSERT_EQ(s.staging.installed.size(), 1u);
  EXPECT_EQ(s.staging.installed[0].name, "Diagnostics image");
  for (const char* bad :
       {"update_service = 300\n", "single_ipmi = maybe\n", "installed = 1\n", "stage_polls = -1\n",
        "stage_idle_after = maybe\n", "stage_cold_reset = soon\n", "stage_cold_reset = -1\n"}) {
    ControllerState t;
    EXPECT_THROW(apply_scenario_text(t, bad, "s"), ScenarioError) << bad;
  }
}

TEST(EmuStaging, UpdateServiceCapabilityAndDigestMethods) {
  Controller t3 = stagingController("generation = T3\nupdate_service = 5\n");
  EXPECT_EQ(ask(t3, {0x30, 0xA9, 0x1E}), (Bytes{0x00, 0x1E, 0x05}));
  // Every answer of the family is 8 bytes: 6 after the net function and command.
  EXPECT_EQ(ask(t3, stage(0x01)), (Bytes{0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ask(t3, stage(0x20)), (Bytes{0x00, 0x01, 0x01, 0x00, 0x01, 0x00}));
  Controller t2 = stagingController("generation = T2\n");
  EXPECT_EQ(ask(t2, stage(0x01)).at(3), 0x01);  // not offered before T3
  Controller forced = stagingController("generation = T2\nsingle_ipmi = yes\n");
  EXPECT_EQ(ask(forced, stage(0x01)).at(3), 0x00);
  // Branding selectors stay the identity model's.
  EXPECT_EQ(ask(t3, {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00}).at(0), 0x00);
}

TEST(EmuStaging, AStageRequestWithoutAHandOverIsRefused) {
  Controller c = stagingController("");
  std::vector<std::string> events;
  EXPECT_EQ(ask(c, stage(0x04), &events).at(3), 0x01);
  EXPECT_EQ(events, std::vector<std::string>{"stage refused: nothing handed over"});
  // A hand-over whose document is missing ends in a checksum mismatch.
  ask(c, {0x30, 0xA2, 0x26, 0x01, 0x01, 0x10, 0x00, 0x00});
  ask(c, {0x30, 0xA2, 0x26, 0x01, 0x01, 0x10, 0x01, 'a', 'b', 'c', 0x00});
  EXPECT_EQ(ask(c, stage(0x08)).at(3), 0x26);
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x26, 0x09, 0x09, 0x08}), Bytes{0x0D});  // another session's handle
}

TEST(EmuStaging, CreatingTheDropBoxAddsADynamicPartition) {
  Controller c = stagingController("dynamic_partition = 0 OTHER\n");
  std::vector<std::string> events;
  const Bytes create = {0x30, 0xA2, 0x07, 0x01, 0x01, 0x22, 0x00,
                        'S',  'E',  'C',  'U',  'P',  'D',  0x40};
  EXPECT_EQ(ask(c, create, &events).at(0), 0x00);
  EXPECT_EQ(events, std::vector<std::string>{"create SECUPD units=34"});
  const Bytes bitmap = ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01});
  EXPECT_EQ(bitmap.at(8), 0x03);           // bits 0 and 1
  EXPECT_EQ(ask(c, create), Bytes{0x0D});  // one drop box at a time
}
