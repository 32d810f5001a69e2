// The option dispatch that main hands every run to.
#pragma once

#include "kq_common_utility/result_codes.h"
#include "tarnwick/model/command_line.h"

namespace tarnwick {

// Which refusal rule a command line meets: 0 accepted, 1 invalid option, 2 to 6 a refused
// combination.
int refused_option_rule(const CommandLineOptions& options);

// Refuses unsupported command lines (142, usage printed), then dispatches the options. Returns the
// run's internal result code.
ResultCode launch_start_screen_cli(const CommandLineOptions& options);

// The options that report or extract; VALD_CMD_OPTION continues with the interactive update.
ResultCode handle_cmd_args(const CommandLineOptions& options);

}  // namespace tarnwick
