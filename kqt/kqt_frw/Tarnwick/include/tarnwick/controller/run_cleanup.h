// Removal of the working folder at the end of a run.
#pragma once

#include <string>

namespace tarnwick {

// Removes the folder with everything below it; symbolic links inside are removed, not followed.
// Failures are logged and what could not be removed stays.
void delete_tmp_folder(const std::string& path);

}  // namespace tarnwick
