// The phase configuration HVXConfig.xml of the working folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct CommandOutputPair {
  std::string command;  // program name first, arguments separated by white space
  std::string output;   // the document the command writes, relative to the working folder
  bool operator==(const CommandOutputPair&) const = default;
};

struct PluginMessage {
  std::uint32_t id = 0;
  std::string text;
  bool operator==(const PluginMessage&) const = default;
};

struct PluginConfig {
  std::uint64_t plugin_type = 0;
  std::string description;
  std::uint64_t timeout = 0;  // seconds
  std::string startfile;
  std::string cli_to_stdout;
  CommandOutputPair cli_to_file;
  std::string cliforce_to_stdout;
  CommandOutputPair cliforce_to_file;
  std::vector<std::string> modules;
  std::vector<PluginMessage> messages;
  bool operator==(const PluginConfig&) const = default;
};

struct FeatureCommandLine {
  std::string value;
  std::string other;  // any other attribute of commandLine; the last one wins
  bool operator==(const FeatureCommandLine&) const = default;
};

// A feature whose name is empty is not declared by the file.
struct FeatureConfig {
  std::string name;
  FeatureCommandLine command_line;
  bool declared() const { return !name.empty(); }
  bool operator==(const FeatureConfig&) const = default;
};

struct HVXConfig {
  std::string operating_system;
  bool copy_required = true;
  bool reboot_required = false;
  bool redfish_rollback_required = false;
  PluginConfig inventory_plugin;
  PluginConfig execution_plugin;
  PluginConfig uninstall_plugin;
  PluginConfig pre_install_plugin;
  PluginConfig post_install_plugin;
  FeatureConfig extract_drivers;       // "ExtractDrivers"
  FeatureConfig install_drivers_only;  // "InstallDriversOnly"
  FeatureConfig install_path;          // "InstallPath"
  FeatureConfig disable_force_update;  // "DisableForceUpdate"
  FeatureConfig selective_update;      // "SelectiveUpdate"
  FeatureConfig uninstall_supported;   // "UnInstallSupported"
  bool operator==(const HVXConfig&) const = default;
};

// The folder path followed by "/HVXConfig.xml".
std::string hvxconfig_path(const std::string& working_folder);

// Parses the working folder's HVXConfig.xml afresh. No value when the file cannot be opened or
// is not well-formed even after every U+FEFF has been removed. Writes no log line.
std::optional<HVXConfig> parse_hvxconfig_xml(const std::string& working_folder);

}  // namespace tarnwick
