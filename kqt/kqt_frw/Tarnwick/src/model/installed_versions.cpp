/*
 * Works out which version is installed for the devices an update package supports. get_versions
 * reads the package and inventory documents from a working folder, gathers component ids and PCI
 * keys from the package, and has get_installed_version pair them with the inventory's devices. The
 * list can carry information even when the result code isn't success: it may name the package's
 * devices with kNotAvailableVersion, or hold the inventory's status messages, so callers should
 * look at both halves of the pair.
 */
#include "tarnwick/model/installed_versions.h"

#include "kq_action_invoker/validation.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// The field order must be the same for package and inventory, since the strings are compared
// whole: 1234, 5678, abcd and ef01 give "1234_5678_abcd_ef01".
std::string pci_key(const std::string& device, const std::string& sub_device,
                    const std::string& vendor, const std::string& sub_vendor) {
  return device + "_" + sub_device + "_" + vendor + "_" + sub_vendor;
}

std::vector<VersionEntry> not_available_list(const PackageUpdateElements& package) {
  std::vector<VersionEntry> entries;
  for (const SupportedDevice& device : package.supported_devices) {
    // A device without a display name is listed with an empty name.
    const std::string name = device.displays.empty() ? std::string() : device.displays.front().text;
    // There is no inventory device to take an application name from, so the package's name fills
    // both name positions.
    entries.push_back(VersionEntry{name, package.vendor_version, name, kNotAvailableVersion, {}});
  }
  return entries;
}

std::pair<ResultCode, std::vector<VersionEntry>> versions_of(const std::string& folder) {
  const std::string inventory_path = join_path(folder, get_invxml_filename());
  const std::string package_path = join_path(folder, "package.xml");
  log_debug("get_versions() - Inv xml path is: " + inventory_path);
  log_debug("get_versions() - Package xml path is: " + package_path);

  if (!path_exists(package_path)) {
    log_debug("get_versions() - inv.xml or package.xml doesnt exits");
    return {RC_FAILURE, {}};
  }
  // Without an inventory the package alone can still name its devices, so the list is filled
  // although the code stays RC_FAILURE.
  if (!path_exists(inventory_path)) {
    const PackageXmlReadResult package = read_package_xml(package_path, apply_sebrand_details);
    if (!package.ok()) return {RC_FAILURE, {}};
    log_debug("get_versions() - package.xml exits");
    return {RC_FAILURE, not_available_list(package.elements)};
  }

  const PackageXmlReadResult package = read_package_xml(package_path, apply_sebrand_details);
  const DocumentReadResult<InventoryElements> inventory =
      read_inventory_xml(inventory_path, apply_sebrand_details);
  // The package is checked first because the inventory fallback below reads its component type and
  // devices.
  if (!package.ok()) {
    log_debug("get_versions() - Failed to load inv.xml or package.xml");
    return {RC_FAILURE, {}};
  }
  if (!inventory.ok()) {
    const std::string& type = package.elements.component_type;
    // Unlike a missing inventory, an unreadable one gives the fallback list only for these two
    // component types; other types get an empty list.
    if (type == "APAC" || type == "DRVR") {
      log_debug("get_versions() - package.xml exits");
      return {RC_FAILURE, not_available_list(package.elements)};
    }
    log_debug("get_versions() - Failed to load inv.xml or package.xml");
    return {RC_FAILURE, {}};
  }

  log_debug("get_versions() - inv.xml and package.xml exits");
  const std::string& package_version = package.elements.vendor_version;
  // Both lists are flattened over the package's devices, so a match tells that some supported
  // device fits, not which one.
  std::vector<std::uint64_t> ids;
  std::vector<std::string> keys;
  for (const SupportedDevice& device : package.elements.supported_devices) {
    ids.push_back(device.component_id);
    for (const PciInfo& pci : device.pci_infos) {
      keys.push_back(pci_key(pci.device_id, pci.sub_device_id, pci.vendor_id, pci.sub_vendor_id));
    }
  }
  const auto matches = get_installed_version(ids, keys, inventory.elements.devices);
  if (matches.empty()) {
    log_debug("get_versions() - Unsupported RUK");
    // This single entry carries the inventory's status messages and sets nothing else; it is
    // returned even when there are no messages.
    VersionEntry entry;
    for (const StatusMessage& m : inventory.elements.status.messages) {
      entry.messages.push_back(m.text);
    }
    log_package("This Update Package is not compatible with your system Configuration");
    log_update_result(RC_QUALIFICATION_ERROR);
    return {RC_QUALIFICATION_ERROR, {entry}};
  }
  log_debug("get_versions() - RUK is supported. installed_version vec size is : " +
            std::to_string(matches.size()));
  std::vector<VersionEntry> entries;
  for (const auto& [device, version] : matches) {
    entries.push_back(
        VersionEntry{device.display, package_version, device.application.display, version, {}});
  }
  return {RC_SUCCESS, entries};
}

}  // namespace

std::string get_invxml_filename() {
  log_debug("get_invxml_filename() - Begin");
  log_debug("get_invxml_filename() - Inventory filename is: sp_inv.xml");
  log_debug("get_invxml_filename() - End");
  return "sp_inv.xml";
}

// Pairs come in inventory order, and the search doesn't stop at the first match: a device that
// fits one id and one key is returned twice, with the same version.
std::vector<std::pair<InventoryDevice, std::string>> get_installed_version(
    const std::vector<std::uint64_t>& package_ids, const std::vector<std::string>& package_keys,
    const std::vector<InventoryDevice>& devices) {
  log_debug("get_installed_version() - Begin");
  std::vector<std::pair<InventoryDevice, std::string>> matched;
  for (const InventoryDevice& device : devices) {
    for (const std::uint64_t id : package_ids) {
      // Identifier 0 means "none" on both sides: a PCI-only device pairs by its PCI identifiers.
      if (id == 0 || id != device.component_id) continue;
      log_debug(
          "get_installed_version() - matched the package.xml package id: " + std::to_string(id) +
          " with inv component id: " + std::to_string(device.component_id));
      matched.emplace_back(device, device.application.version);
    }
    const std::string key =
        pci_key(device.device_id, device.sub_device_id, device.vendor_id, device.sub_vendor_id);
    for (const std::string& package_key : package_keys) {
      // Letter case is ignored, so "abcd" in one document pairs with "ABCD" in the other.
      if (!equal_ignoring_case(key, package_key)) continue;
      log_debug("get_installed_version() - matched the package.xml package id: " + package_key +
                " with inv component id: " + key);
      matched.emplace_back(device, device.application.version);
    }
  }
  log_debug("get_installed_version() - End");
  return matched;
}

std::pair<ResultCode, std::vector<VersionEntry>> get_versions(const std::string& working_folder) {
  log_debug("get_versions() - Begin");
  // The work sits in versions_of so that its early returns still reach the closing log line.
  auto result = versions_of(working_folder);
  log_debug("get_versions() - End");
  return result;
}

}  // namespace tarnwick
