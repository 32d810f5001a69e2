// Console output of the update flows: standard output only, flushed at once so that the text
// keeps its place among the output of the child programs and the pager.
#pragma once

#include <string>

namespace tarnwick {

// Writes the text exactly as given.
void console_write(const std::string& text);

// Writes the text and one line feed, unless the text already ends with one.
void console_line(const std::string& text);

// The closing line of the verification and update-result blocks: 73 "=".
const std::string& result_block_rule();

}  // namespace tarnwick
