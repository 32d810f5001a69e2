// The controller's KVL record after an applied update: the staged
// package.xml's component and version replace (or join) the installed
// components that the KVL answer reports.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kqt_emu {

// One component the controller reports as installed (its KVL answer).
struct InstalledComponent {
  std::string component_id;
  std::string version;
  std::string name;
};

// Reads the staged package.xml (UTF-16LE or single-byte text) below
// `staged_dir` and records each supported device's componentID with the
// package's vendorVersion in `installed`; one event "installed ID VERSION" each.
// A missing or unreadable package.xml changes nothing.
void record_installed_from_staged(std::vector<InstalledComponent>& installed,
                                  const std::filesystem::path& staged_dir,
                                  std::vector<std::string>& events);

// The component replaces the installed one of its identifier (its name only
// when it has one) or joins the installed components.
void record_installed(std::vector<InstalledComponent>& installed,
                      const InstalledComponent& component);

}  // namespace kqt_emu
