// The identity module's data requests: the session, the SECUPD partition and its removal.
#include <gtest/gtest.h>

#include "kqt_emulator/scenario.hpp"

using Bytes = std::vector<std::uint8_t>;

// The steps build on one another: the same state is refused, opened, found busy, detached and
// closed in turn, so moving a step changes what the later ones meet.
TEST(EmuPmData, DataRequestOpensASessionWithTheDisk) {
  kqt_emu::ControllerState state;
  std::vector<std::string> events;
  // Sent unchanged three times below; only the controller's state makes the answer differ.
  const Bytes request = {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0xFF, 0xFF, 0, 0, 0, 0};
  // Without data the controller refuses.
  EXPECT_EQ(*kqt_emu::pm_data_answer(state.pm_data, state.storage, request, events), Bytes{0xC1});

  // The scenario text alone supplies the data, which turns the refusal above into an opened
  // session.
  kqt_emu::apply_scenario_text(state, "pm_data = brand\n", "test");
  const auto answer = kqt_emu::pm_data_answer(state.pm_data, state.storage, request, events);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(answer->size(), 5u);
  // The handle travels low byte first: bytes 0x34, 0x12 at positions 3 and 4 would give 0x1234.
  const std::uint16_t handle = static_cast<std::uint16_t>((*answer)[3] | ((*answer)[4] << 8));
  EXPECT_NE(handle, 0);
  EXPECT_EQ(state.storage.handle, handle);
  ASSERT_EQ(state.storage.partitions.size(), 1u);
  EXPECT_TRUE(state.storage.partitions[0].attached);
  EXPECT_EQ(state.storage.partitions[0].label, "SECUPD");
  EXPECT_EQ(state.storage.partitions[0].content, "brand");
  // A second request while the session is held: status 7.
  EXPECT_EQ(*kqt_emu::pm_data_answer(state.pm_data, state.storage, request, events), Bytes{0x07});

  // A handle that isn't the session's is refused and changes nothing, so the right one still works
  // next.
  const Bytes wrong = {0x30, 0xA2, 0x23, 0x99, 0x99, 0, 0, 0, 0};
  EXPECT_EQ(*kqt_emu::pm_data_answer(state.pm_data, state.storage, wrong, events), Bytes{0x0D});
  // Ending detaches the partition but keeps its entry in the list, and the handle lasts until the
  // storage close below clears it.
  const Bytes end = {0x30, 0xA2, 0x23, (*answer)[3], (*answer)[4], 0, 0, 0, 0};
  EXPECT_EQ((*kqt_emu::pm_data_answer(state.pm_data, state.storage, end, events))[0], 0x00);
  EXPECT_FALSE(state.storage.partitions[0].attached);
  const Bytes close = {0x30, 0xA2, 0x01, (*answer)[3], (*answer)[4], 0, 0};
  EXPECT_EQ((*kqt_emu::storage_answer(state.storage, close, events))[0], 0x00);
  EXPECT_EQ(state.storage.handle, 0);
  // A request the data model doesn't know gets no answer at all, unlike the refusals above, which
  // are one status byte.
  EXPECT_FALSE(
      kqt_emu::pm_data_answer(state.pm_data, state.storage, {0x30, 0xA2, 0x05, 0, 0}, events)
          .has_value());
}
