// The --extract option: the payload into a folder of the administrator's choice.
#pragma once

#include <string>

#include "kq_common_utility/result_codes.h"

namespace tarnwick {

// --extract <folder>: extracts the payload into a new or empty folder, flattens "l64" and makes
// the files executable. 0 extracted, 1 failed, 142 refused.
ResultCode get_is_extract_path_set(const std::string& folder);

}  // namespace tarnwick
