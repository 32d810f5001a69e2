// Option handlers that only report or extract, and the usage text.
#pragma once

#include <ostream>
#include <string>

#include "kq_common_utility/result_codes.h"

namespace tarnwick {

// --list: prints the payload's member names (with `quiet`, writes them to the debug log).
// 0 listed, 1 failed.
ResultCode handle_list_cmd(bool quiet);

// --extract <folder>: extracts the payload into a new or empty folder, flattens "l64" and makes
// the files executable. 0 extracted, 1 failed, 142 refused.
ResultCode get_is_extract_path_set(const std::string& folder);

// Writes the usage text followed by one more line feed.
void print_usage(std::ostream& out);
void print_usage();

}  // namespace tarnwick
