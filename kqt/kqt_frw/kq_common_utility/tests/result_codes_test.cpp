/*
 * Pins down how internal result codes become process exit codes and which text goes with each exit
 * code. The two steps chain: map_exit_code turns a ResultCode into an exit code, and
 * exit_code_text describes that number, as the last check does for a refused update.
 */
#include "kq_common_utility/result_codes.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(ResultCodes, MapExitCodeCoversTheTableAndTheFallThrough) {
  const struct {
    int code;
    int exit_code;
  } cases[] = {
      // the table
      {0, 0},
      {1, 1},
      {2, 2},
      {3, 3},
      {4, 4},
      {5, 5},
      {6, 6},
      {7, 1},
      {8, 9},
      {9, 1},
      {11, 1},
      {12, 12},
      {13, 3},
      {14, 14},
      {15, 15},
      {16, 16},
      {88, 18},
      {89, 19},
      {90, 20},
      {106, 11},
      {111, 11},
      {114, 1},
      {115, 1},
      {116, 1},
      {118, 1},
      {119, 1},
      {142, 1},
      {173, 5},
      {176, 1},
      {185, 5},
      // codes outside the table map to themselves
      {10, 10},
      {17, 17},
      {18, 18},
      {19, 19},
      {20, 20},
      {117, 117},
      {134, 134},
      {255, 255},
  };
  // The cast allows numbers that may have no named ResultCode, which the fall-through rows need.
  for (const auto& c : cases) {
    EXPECT_EQ(map_exit_code(static_cast<ResultCode>(c.code)), c.exit_code) << c.code;
  }
  // Exit code 0 reads as success, so no other code in the range may map to it.
  for (int code = 1; code < 256; ++code) {
    EXPECT_NE(map_exit_code(static_cast<ResultCode>(code)), 0) << code;
  }
}

TEST(ResultCodes, ExitCodeTexts) {
  EXPECT_EQ(exit_code_text(0), "Exit Code = 0 (Success)");
  EXPECT_EQ(exit_code_text(5), "Exit Code = 5 (Qualification error)");
  EXPECT_EQ(exit_code_text(11),
            "Exit Code = 11 (You do not have administrator privileges. This package can only run "
            "by the administrator or equivalent users)");
  // A known code without a description, unlike the unknown ones below.
  EXPECT_EQ(exit_code_text(12), "Exit Code = 12");
  EXPECT_EQ(exit_code_text(16),
            "Exit Code = 16 (Update is successful. Container power cycle is required for update "
            "to be applied.Soft Dependencies are not met)");
  EXPECT_EQ(exit_code_text(20), "Exit Code = 20 (Update is successful. PostInstall failed)");
  // Mapping and text are separate: 10 passes through map_exit_code unchanged, yet has no text.
  for (int unknown : {7, 8, 10, 13, 17, 21, 134, 255}) {
    EXPECT_EQ(exit_code_text(unknown), "Unknown return code") << unknown;
  }
  // The exit-code line of an update-permission refusal.
  EXPECT_EQ(exit_code_text(map_exit_code(RC_UPDATE_NOT_PERMITTED)),
            "Exit Code = 5 (Qualification error)");
}
