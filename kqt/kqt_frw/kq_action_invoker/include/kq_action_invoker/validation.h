// Applicability of the package to this server: system, operating system, devices and
// dependencies, and the comparison of version texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kq_action_invoker/action_invoker.h"
#include "kq_common_utility/text_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"

namespace tarnwick {

struct ValidationResult {
  // 0 applies; 4 hard dependency not met; 13 soft dependency not met; 5 does not apply to this
  // system or a document it needs is missing.
  std::uint8_t code = 0;
  std::string message;
};

// Checks system, operating system, devices and dependencies against package.xml, sp_inv.xml
// and smbios_inv.xml of the current directory, records what matched in the run state, and ends
// by writing validation.xml. With several dependencies any unmet hard one gives 4, otherwise any
// unmet soft one gives 13.
ValidationResult validate_package(ActionInvoker& state);

// The record that stands for an inventory that was never read: empty and failed.
InventoryElements unread_inventory();

// 1 when new_version is newer than current_version; 0 when the two texts are identical; -1
// otherwise (also when they differ only in separators, padding "0" parts or leading zeros).
// Parts split at '.', '_' and '-' compare as numbers when both are numeric, else byte by byte.
int version_compare(const std::string& current_version, const std::string& new_version);

// True when one entry equals the installed operating system on vendor, architecture, the four
// version numbers and the build number (exact texts).
bool os_check(const std::vector<OperatingSystemInfo>& systems,
              const OperatingSystemInfo& installed);

// True when the list is empty or one model's system_id equals the identifier less a leading "0x"
// (case counts).
bool platform_check(const std::vector<SystemModel>& models, const std::string& system_id);

// True when one entry equals the device on all four PCI identifiers, ignoring letter case.
bool dep_pciinfo_check(const std::vector<PciInfo>& infos, const InventoryDevice& device);

// The identifier less one leading "0x".
std::string strip_hex_prefix(const std::string& system_id);

}  // namespace tarnwick
