/*
 * Writes text to standard output, flushed at once, and supplies the 73-character rule line.
 */
#include "tarnwick/view/flow_console.h"

#include <iostream>

namespace tarnwick {

void console_write(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

void console_line(const std::string& text) {
  std::cout << text;
  // Empty text gives a blank line; testing for it first keeps back() defined.
  if (text.empty() || text.back() != '\n') std::cout << '\n';
  std::cout.flush();
}

const std::string& result_block_rule() {
  static const std::string rule(73, '=');
  return rule;
}

}  // namespace tarnwick
