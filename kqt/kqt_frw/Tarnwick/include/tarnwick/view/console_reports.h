// Option handlers that only report, and the usage text.
#pragma once

#include <ostream>
#include <string>

#include "kq_common_utility/result_codes.h"

namespace tarnwick {

// --list: prints the payload's member names (with `quiet`, writes them to the debug log).
// 0 listed, 1 failed.
ResultCode handle_list_cmd(bool quiet);

// Writes the usage text followed by one more line feed.
void print_usage(std::ostream& out);
void print_usage();

}  // namespace tarnwick
