// Internal result codes and the one table that turns them into process exit codes.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

using ResultCode = std::uint8_t;

inline constexpr ResultCode RC_SUCCESS = 0;
inline constexpr ResultCode RC_FAILURE = 1;
inline constexpr ResultCode RC_REBOOT_REQUIRED = 2;
inline constexpr ResultCode RC_SOFT_DEPENDENCY_ERROR = 3;
inline constexpr ResultCode RC_HARD_DEPENDENCY_ERROR = 4;
inline constexpr ResultCode RC_QUALIFICATION_ERROR = 5;
inline constexpr ResultCode RC_REBOOTING = 6;
inline constexpr ResultCode RC_ROLLBACK_LIST_FAILED = 11;
inline constexpr ResultCode RC_ROLLBACK_COMMAND_FAILED = 12;
inline constexpr ResultCode RC_SOFT_DEPENDENCY_NOT_MET = 13;
inline constexpr ResultCode RC_REBOOT_REQUIRED_SOFT_DEPS = 14;
inline constexpr ResultCode RC_POWER_CYCLE_REQUIRED = 15;
inline constexpr ResultCode RC_POWER_CYCLE_REQUIRED_SOFT_DEPS = 16;
inline constexpr ResultCode RC_VIRTUAL_AC_REQUESTED = 18;
inline constexpr ResultCode RC_VIRTUAL_AC_REQUIRED = 19;
inline constexpr ResultCode RC_POST_INSTALL_FAILED = 20;
inline constexpr ResultCode RC_ENGINE_VIRTUAL_AC = 88;
inline constexpr ResultCode RC_NOT_ROOT = 111;
inline constexpr ResultCode RC_WORKING_FOLDER_FAILED = 114;
inline constexpr ResultCode VALD_CMD_OPTION = 134;
inline constexpr ResultCode RC_INVALID_OPTION = 142;
inline constexpr ResultCode RC_UPDATE_NOT_PERMITTED = 173;
inline constexpr ResultCode RC_ALREADY_RUNNING = 176;
inline constexpr ResultCode RC_LOCKDOWN = 185;

// The exit code for an internal result code; codes outside the table map to themselves, and a
// non-zero code never yields 0.
int map_exit_code(ResultCode code);

// The log text for an exit code ("Unknown return code" for codes without one).
std::string exit_code_text(int exit_code);

}  // namespace tarnwick
