// The installed and package versions of the package's devices, from sp_inv.xml and package.xml
// of the working folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kq_common_utility/result_codes.h"
#include "kq_context_evaluator/engine_results.h"

namespace tarnwick {

inline constexpr const char* kNotAvailableVersion = "NotAvailable";

struct VersionEntry {
  std::string device_name;
  std::string package_version;
  std::string application_name;
  std::string installed_version;
  std::vector<std::string> messages;  // only in the not-applicable entry
  bool operator==(const VersionEntry&) const = default;
};

// 0 with one entry per match; 1 when a document is missing or unreadable (no entries, or the
// package's devices with "NotAvailable"); 5 when no device of the package is present.
std::pair<ResultCode, std::vector<VersionEntry>> get_versions(const std::string& working_folder);

// Always "sp_inv.xml".
std::string get_invxml_filename();

// The inventory devices that match a package identifier (as numbers) or a PCI key (ignoring
// case), each with its application's version, once per matching identifier and key.
std::vector<std::pair<InventoryDevice, std::string>> get_installed_version(
    const std::vector<std::uint64_t>& package_ids, const std::vector<std::string>& package_keys,
    const std::vector<InventoryDevice>& devices);

}  // namespace tarnwick
