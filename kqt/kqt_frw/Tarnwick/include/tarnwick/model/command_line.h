// The package's command line.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {

struct CommandLineOptions {
  std::string install_path;
  std::string passthrough;
  std::string ascii_log_path;
  std::string unicode_log_path;
  std::string extract_path;
  std::string selective_update_devices;

  std::uint64_t inventory_timeout = 0;
  std::uint64_t update_timeout = 0;

  bool args_present = false;
  bool invalid_option = false;
  bool help = false;
  bool quiet = false;
  bool force = false;
  bool check_only = false;
  bool reboot = false;
  bool update_rollback = false;
  bool query_inventory = false;
  bool passthrough_given = false;
  bool install_path_given = false;
  bool ascii_log_given = false;
  bool unicode_log_given = false;
  bool extract_given = false;
  bool selective_update_given = false;
  bool drivers_given = false;
  bool list = false;
  bool version = false;
  bool framework_version = false;
  bool installer_version = false;
  bool other_option = false;
  bool inventory_timeout_given = false;
  bool update_timeout_given = false;
  bool stop_on_failure = false;
  bool uninstall = false;
};

// Parses the process arguments (program name first). Never stops: a bad argument prints its
// message to `out` and sets `invalid_option`. Arguments that are not valid UTF-8 are taken with
// each invalid sequence replaced by U+FFFD.
CommandLineOptions parse_command_line(const std::vector<std::string>& args, std::ostream& out);
CommandLineOptions parse_command_line(const std::vector<std::string>& args);

// Lower-cases a UTF-8 text with the Unicode lower-case mapping.
std::string unicode_lower(const std::string& text);

}  // namespace tarnwick
