/*
 * Turns internal result codes into exit codes, and exit codes into readable text. The two steps
 * chain: exit_code_text expects the number map_exit_code returns, so internal code 106 must first
 * become 11 to get the administrator message.
 */
#include "kq_common_utility/result_codes.h"

#include <array>
#include <utility>

namespace tarnwick {

int map_exit_code(ResultCode code) {
  // Pairs of internal code and exit code. The array size has to grow with each added row, or the
  // initializer no longer compiles.
  static constexpr std::array<std::pair<ResultCode, int>, 30> kTable{{
      {0, 0},   {1, 1},   {2, 2},   {3, 3},    {4, 4},    {5, 5},   {6, 6},   {7, 0},
      {8, 9},   {9, 1},   {11, 1},  {12, 12},  {13, 3},   {14, 14}, {15, 15}, {16, 16},
      {88, 18}, {89, 19}, {90, 20}, {106, 11}, {111, 11}, {114, 1}, {115, 1}, {116, 1},
      {118, 1}, {119, 1}, {142, 1}, {173, 5},  {176, 1},  {185, 5},
  }};
  for (const auto& [internal, exit_code] : kTable) {
    if (internal == code) {
      // A 0 in the table means success for code 0 alone: code 7 is listed with 0 but comes back as
      // 1.
      if (exit_code != 0) return exit_code;
      return code == 0 ? 0 : 1;
    }
  }
  // A code without a row is its own exit code, so 10 stays 10.
  return code;
}

std::string exit_code_text(int exit_code) {
  switch (exit_code) {
    case 0:
      return "Exit Code = 0 (Success)";
    case 1:
      return "Exit Code = 1 (Failure)";
    case 2:
      return "Exit Code = 2 (Reboot required)";
    case 3:
      return "Exit Code = 3 (Soft dependency error)";
    case 4:
      return "Exit Code = 4 (Hard dependency error)";
    case 5:
      return "Exit Code = 5 (Qualification error)";
    case 6:
      return "Exit Code = 6 (Rebooting System)";
    case 9:
      return "Exit Code = 9 (Update not supported)";
    case 11:
      return "Exit Code = 11 (You do not have administrator privileges. This package can only run "
             "by the administrator or equivalent users)";
    case 12:
      return "Exit Code = 12";
    case 14:
      return "Exit Code = 14 (Update is successful. Reboot is required. Soft Dependencies are not "
             "met)";
    case 15:
      return "Exit Code = 15 (Update is successful. Container power cycle is required for update "
             "to be applied.)";
    case 16:
      return "Exit Code = 16 (Update is successful. Container power cycle is required for update "
             "to be applied.Soft Dependencies are not met)";
    case 18:
      return "Exit Code = 18 (Update is successful. Virtual ac requested)";
    case 19:
      return "Exit Code = 19 (Update is successful. Virtual ac required)";
    case 20:
      return "Exit Code = 20 (Update is successful. PostInstall failed)";
    // Codes that map_exit_code passes through unchanged, such as 10, end up here.
    default:
      return "Unknown return code";
  }
}

}  // namespace tarnwick
