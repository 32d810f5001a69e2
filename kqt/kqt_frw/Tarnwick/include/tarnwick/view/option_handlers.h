// The version reports (-fv, -iv, -v) and the device reports printed around the question of an
// interactive update.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kq_common_utility/result_codes.h"
#include "tarnwick/model/package_state.h"
#include "tarnwick/model/update_report.h"

namespace tarnwick {

// -fv: the package version text, printed and logged. Always 0.
ResultCode get_is_framework_version(bool quiet);

// -iv: the installer version, which this platform does not have. Always 0.
ResultCode get_is_installer_version(bool quiet);

// The banner that precedes Version.txt in the -v report.
std::string version_banner();

// -v: the banner and the payload's Version.txt, rebranded; printed with `quiet`, else shown in
// the pager. 0 shown, 1 failed.
ResultCode get_is_version(bool quiet);

// The installed and package version of each device before the update, with the reboot or
// power-cycle note. 0, or the failing code of the version query (no device printed).
ResultCode parse_invxml_and_print(const PackageState& state);

// The devices of the update's outcome (settle_update_outcome's report), on the console.
void print_update_entries(const std::vector<UpdateStatusEntry>& entries);

}  // namespace tarnwick
