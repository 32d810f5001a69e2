// The stand-alone rollback that --urb runs: the package's own rollback command over the
// payload's files, without an update.
#pragma once

#include <cstdint>
#include <string>

#include "kq_common_utility/result_codes.h"
#include "tarnwick/model/package_state.h"

namespace tarnwick {

// Creates the working folder of the rollback run and sets the state's `extraction_path` (in
// debug mode the current directory). 0, or the working folder's failing result (114); it neither
// extracts nor changes the current directory.
ResultCode pre_temp_folder_check(PackageState& state);

// Lays the extracted payload out for the rollback command: "l64" flattened into the folder and
// everything made executable.
void factory_update_rollback(const std::string& folder);

// The --urb flow. 0 done (or the package has no rollback support), 1 the working folder, the
// extraction, the payload rearrangement or the rollback list failed, 11 no payload file to roll
// back, 12 the rollback command failed. Ends with the run's cleanup.
ResultCode get_is_update_rollback();

}  // namespace tarnwick
