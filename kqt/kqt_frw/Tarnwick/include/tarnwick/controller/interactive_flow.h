// The interactive update: release notes, inventory, validation, the devices and the question
// "Continue? Y/N", the install phases with progress dots, the outcome and the reboot question.
#pragma once

#include <istream>
#include <vector>

#include "kq_common_utility/result_codes.h"
#include "tarnwick/model/command_line.h"
#include "tarnwick/model/installed_versions.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// The two console questions. Each reads whole lines from `in` until it gets one of "Y", "Yes",
// "y", "yes" or "N", "No", "n", "no"; one trailing line feed and then one carriage return are
// removed first. At the update question the end of the input (a closed or exhausted standard
// input) is no answer: it says so on the console and in the logs (kNoAnswerRead), and the run
// ends as a failure with nothing applied. At the reboot question, asked after the update took
// place, it counts as No. Neither question repeats without end.
enum class Confirmation { Yes, No, NoAnswer };
inline constexpr const char* kNoAnswerRead =
    "No answer could be read from the standard input; nothing was applied";
Confirmation get_exec_confirmation(std::istream& in);
Confirmation get_exec_confirmation();
bool get_reboot_confirmation(std::istream& in);
bool get_reboot_confirmation();

// The result of a check run (-c): the validation code, or 13 when the package is valid but
// not newer than an installed version.
ResultCode interactive_check_code(ResultCode validation_status,
                                  const std::vector<VersionEntry>& versions);

// The interactive update over the run's package state; returns the internal result code.
ResultCode run_interactive_update(const CommandLineOptions& options, PackageState& state);

}  // namespace tarnwick
