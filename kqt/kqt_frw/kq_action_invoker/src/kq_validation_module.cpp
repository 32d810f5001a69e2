// The applicability checks of a package run, ending in validation.xml.
#include <algorithm>
#include <cctype>

#include "kq_action_invoker/inventory_module.h"
#include "kq_action_invoker/validation.h"
#include "kq_action_invoker/validation_xml.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/result_codes.h"
#include "kq_context_evaluator/smbios_inventory.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/smbios_request.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// run_checks returns the code of the check that stopped it. kNotApplicable comes from the system,
// inventory, package, operating system and device checks, while the two dependency codes come only
// from check_dependencies.
constexpr std::uint8_t kApplies = RC_SUCCESS;
constexpr std::uint8_t kHardDependencyNotMet = RC_HARD_DEPENDENCY_ERROR;
constexpr std::uint8_t kNotApplicable = RC_QUALIFICATION_ERROR;
constexpr std::uint8_t kSoftDependencyNotMet = RC_SOFT_DEPENDENCY_NOT_MET;

// Rendered for the log alone. validate_package logs it after the SMBIOS read whether or not that
// read succeeded, so the log shows the values the checks will really use.
std::string describe(const SMBIOSInformation& info) {
  return "SMBIOSInformation {\n    bios_version: \"" + info.bios_version +
         "\",\n    system_id: \"" + info.system_id + "\",\n    service_tag: \"" + info.service_tag +
         "\",\n    product_name: \"" + info.product_name + "\",\n    oem_name: \"" + info.oem_name +
         "\",\n    vendor_name: \"" + info.vendor_name + "\",\n}";
}

bool smbios_empty(const SMBIOSInformation& info) { return info == SMBIOSInformation{}; }

// The system identifier against the supported brands. True when the package applies.
bool check_system(ActionInvoker& state) {
  const std::vector<SystemBrand>& brands = state.package.supported_systems;
  // A package that lists no brands is not limited to any system, so it passes before the SMBIOS
  // data is looked at and passes even when that data is empty.
  if (brands.empty()) return true;
  if (smbios_empty(state.smbios)) {
    log_debug("Bios info not available");
    log_debug("System Validation Failed");
    return false;
  }
  // Only the SMBIOS side is stripped here. The package's model identifiers are compared as they
  // stand, so they have to be stored without a prefix to match.
  const std::string id = strip_hex_prefix(state.smbios.system_id);
  for (const SystemBrand& brand : brands) {
    // A brand without models covers each system of that brand, so it starts as a match. With
    // models listed, one equal identifier is enough.
    bool matches = brand.models.empty();
    for (const SystemModel& model : brand.models) matches |= model.system_id == id;
    // The display texts are collected before the match is judged, because system_text lists them
    // when no brand fits. On a match the function returns, so the texts of later brands are not
    // gathered.
    state.system_displays.insert(state.system_displays.end(), brand.displays.begin(),
                                 brand.displays.end());
    for (const SystemModel& model : brand.models) {
      state.system_displays.insert(state.system_displays.end(), model.displays.begin(),
                                   model.displays.end());
    }
    if (matches) {
      log_debug("System Validation Successfull");
      state.system_valid = true;
      return true;
    }
    // Set again for each brand that does not fit, so the flag is false once the loop runs out.
    // write_validation_xml reads it to choose the system failure message.
    state.system_valid = false;
  }
  log_debug("System Validation Failed");
  return false;
}

// get_valid_os: The architecture test is made for each package entry by itself.
bool check_operating_system(ActionInvoker& state) {
  const auto& supported = state.package.supported_operating_systems;
  // No list means no restriction. The matched list stays empty in this case, so validation.xml
  // gets no OperatingSystem element although the check passed.
  if (supported.empty()) {
    log_debug("OS info not available in package xml");
    return true;
  }
  if (state.inventory.operating_systems.empty()) {
    log_debug("OS info not available in inv xml");
    log_debug("os Validation Failed");
    return false;
  }
  log_debug("get_valid_os() - begin");
  // Only the first operating system of the inventory is compared; further entries have no effect
  // on the result.
  const OperatingSystemInfo& installed = state.inventory.operating_systems.front();
  std::vector<OperatingSystemInfo> matched;
  for (const OperatingSystemInfo& p : supported) {
    // The value "na" works differently on the two sides. Installed "na" accepts each package
    // entry, but a package entry of "na" accepts only an installed "x86" or "na"; with "x64"
    // installed it is refused.
    const bool arch_ok = (p.os_arch == "na" && installed.os_arch == "x86") ||
                         installed.os_arch == "na" || p.os_arch == installed.os_arch;
    if (!arch_ok) {
      log_debug("get_valid_os() - Os arch check failed");
      continue;
    }
    if (p.os_vendor != installed.os_vendor) {
      log_debug("get_valid_os() - Os vendor check failed");
      continue;
    }
    const std::string p_version = p.major_version + "." + p.minor_version;
    const std::string p_service_pack = p.sp_major_version + "." + p.sp_minor_version;
    // Version and build number have to be equal, while the service pack may be higher than the
    // package asks for. It is compared as text: installed "2.0" passes an entry of "1.0", and
    // installed "0.0" does not.
    const bool exact =
        installed.major_version + "." + installed.minor_version == p_version &&
        installed.build_number == p.build_number &&
        installed.sp_major_version + "." + installed.sp_minor_version >= p_service_pack;
    // An entry with all four version parts "0" stands for any release, so the build number is not
    // looked at either. Architecture and vendor were already tested above and still have to fit.
    const bool any = p_version == "0.0" && p_service_pack == "0.0";
    if (exact || any) matched.push_back(p);
  }
  log_debug("get_valid_os() - end");
  if (matched.empty()) {
    // write_validation_xml reads this flag and then ends the document with the operating system
    // message, before any device is written.
    state.os_valid = false;
    log_debug("os Validation Failed");
    return false;
  }
  log_debug("OS Validation Successfull");
  state.matched_operating_systems = std::move(matched);
  return true;
}

// The four identifiers in the order in which they are compared, with the text of a mismatch.
struct PciField {
  std::string PciInfo::*package;
  std::string InventoryDevice::*installed;
  const char* mismatch;
};
// pci_matches walks this table and stops at the first difference, so the order decides which
// mismatch text reaches the log. A further identifier to compare needs only a further row.
constexpr PciField kPciFields[] = {
    {&PciInfo::device_id, &InventoryDevice::device_id, "PCI Device Id mismatched"},
    {&PciInfo::vendor_id, &InventoryDevice::vendor_id, "PCI Vendor Id mismatched"},
    {&PciInfo::sub_device_id, &InventoryDevice::sub_device_id, "PCI sub Device Id mismatched"},
    {&PciInfo::sub_vendor_id, &InventoryDevice::sub_vendor_id, "PCI sub vendor Id mismatched"},
};

// All four identifiers have to agree, with letter case ignored: "10DE" and "10de" are equal here.
bool pci_matches(const PciInfo& pci, const InventoryDevice& device) {
  for (const PciField& field : kPciFields) {
    if (!equal_ignoring_case(pci.*field.package, device.*field.installed)) {
      log_debug(field.mismatch);
      return false;
    }
  }
  log_debug("PCI Info validation successful");
  return true;
}

// Tries three kinds of identity in turn. Any matching PCI entry settles it; a PCI mismatch does
// not, and goes on to the component identifiers and, if one side has none, to the unique
// identifiers.
bool device_matches(const SupportedDevice& package_device, const InventoryDevice& installed) {
  for (const PciInfo& pci : package_device.pci_infos) {
    if (pci_matches(pci, installed)) return true;
  }
  // Both sides need a non-zero identifier for this test, and then its answer is final. With
  // package 105 against installed 107 the device is refused without a look at the unique
  // identifiers; with 105 against 0 they decide.
  if (package_device.component_id != 0 && installed.component_id != 0) {
    log_debug("pkg compId " + std::to_string(package_device.component_id) + ", inv compid " +
              std::to_string(installed.component_id));
    if (package_device.component_id == installed.component_id) {
      log_debug("component validation successful");
      return true;
    }
    log_debug("component Id mismatched");
    return false;
  }
  log_debug("pkg unique Identifier " + package_device.unique_identifiers +
            ", inv unique Identifier " + installed.unique_identifier);
  // Two empty identifiers would compare equal below, so without this test a package device that
  // has no identifier at all would match an installed one that has none.
  if (package_device.unique_identifiers.empty()) {
    log_debug("unique identifier empty");
    return false;
  }
  if (package_device.unique_identifiers != installed.unique_identifier) {
    log_debug("unique identifier mismatched");
    return false;
  }
  log_debug("unique Identifier validation successful");
  return true;
}

// True when at least one pair matched.
bool check_devices(ActionInvoker& state) {
  std::vector<std::pair<SupportedDevice, InventoryDevice>> matched;
  // The inventory is the outer loop, so the pairs keep its order, which is also the order of the
  // Device elements in validation.xml. One package device may be paired with several installed
  // ones.
  for (const InventoryDevice& installed : state.inventory.devices) {
    for (const SupportedDevice& package_device : state.package.supported_devices) {
      if (device_matches(package_device, installed)) {
        matched.emplace_back(package_device, installed);
        // The first package device that fits is taken, so an installed device appears in one pair
        // at most and is reported once.
        break;
      }
    }
  }
  if (matched.empty()) {
    log_debug("Device Validation unSuccessfull");
    return false;
  }
  log_debug("Device Validation Successfull");
  state.matched_devices = std::move(matched);
  return true;
}

// Tells whether the dependencies of a package device matter on this machine. It uses a narrower
// rule than device_matches: unique identifiers play no part, and PCI identifiers have to be equal
// in letter case too.
bool package_device_present(const SupportedDevice& device,
                            const std::vector<InventoryDevice>& installed) {
  for (const InventoryDevice& i : installed) {
    // With an installed component identifier and a package device without PCI data, the component
    // identifiers alone decide for this device. In the other cases the PCI entries are compared,
    // even if the installed device has a component identifier.
    if (i.component_id != 0 && !device.has_pci_info) {
      if (i.component_id == device.component_id) return true;
      continue;
    }
    for (const PciInfo& pci : device.pci_infos) {
      if (pci.device_id == i.device_id && pci.vendor_id == i.vendor_id &&
          pci.sub_device_id == i.sub_device_id && pci.sub_vendor_id == i.sub_vendor_id) {
        return true;
      }
    }
  }
  return false;
}

// The log texts that tell a soft from a hard dependency check.
struct DependencyTexts {
  const char* start;
  const char* pci_match;
  const char* id_match;     // logged on a component-identifier match, may be null
  const char* id_mismatch;  // logged for each device whose identifier differs, may be null
  // Logged when a device was found but is older than the dependency requires; the search then goes
  // on to the next device.
  const char* newer_required;
  const char* satisfied;
  const char* success;
  const char* error;
};

// The soft table logs a match by component identifier and stays silent on a mismatch; the hard
// table does the reverse. The null entries are what switches the lines off in dependency_met.
constexpr DependencyTexts kSoftTexts{"Soft dependency check",
                                     "Dependent PCIInfo check successfull ",
                                     " Dependent device check successfull",
                                     nullptr,
                                     "vesrion compare is unsuccessfull",
                                     "vesrion compare is successfull",
                                     "soft Device dependency check successfull",
                                     "soft Device dependency check Error"};
constexpr DependencyTexts kHardTexts{"Hard dependency check",
                                     "Dependent PCIInfo device check successfull ",
                                     nullptr,
                                     " Dependent device check unsuccessfull",
                                     " Version compare is unsuccessfull ",
                                     "  Version compare is successfull",
                                     "hard Device dependency check successfull",
                                     "Hard Device dependency check Error"};

// One dependency of either kind; true when it is met.
bool dependency_met(const Dependency& dep, const ActionInvoker& state, const DependencyTexts& t) {
  log_debug(t.start);
  // Platform and operating system are gates. When either refuses, the device search is skipped and
  // control falls through to the shared error line, so each unmet dependency is logged in the same
  // way.
  bool usable = true;
  if (!platform_check(dep.dep_brand.models, state.smbios.system_id)) {
    log_debug("Platform check failed");
    usable = false;
  } else if (dep.operating_systems.empty() && dep.dep_operating_systems.empty()) {
    log_debug(
        "No OS node present under Dependency, hence considering this dependency on the current OS");
  } else {
    const auto& installed_os = state.inventory.operating_systems;
    // Either of the two lists may accept the installed system. An inventory without an operating
    // system fails as soon as a dependency names one.
    const bool os_ok =
        !installed_os.empty() && (os_check(dep.operating_systems, installed_os.front()) ||
                                  os_check(dep.dep_operating_systems, installed_os.front()));
    if (!os_ok) {
      log_debug("Os check failed");
      usable = false;
    }
  }
  if (usable) {
    // One device that is new enough meets the dependency, and an older one does not end the
    // search. With 2.0 required and two matching devices at 1.0 and 2.0, the first is passed over
    // and the second satisfies it.
    for (const InventoryDevice& device : state.inventory.devices) {
      bool matched = false;
      // Identifier 0 means "none": such a device or dependency pairs by its PCI identifiers
      // only, never with another identifier 0.
      if ((device.component_id == 0 || dep.component_id == 0) && dep.has_pci_info) {
        matched = dep_pciinfo_check(dep.pci_infos, device) ||
                  dep_pciinfo_check(dep.dep_pci_infos, device);
        if (matched) log_debug(t.pci_match);
      } else {
        // This branch is also reached when an identifier is 0 but the dependency has no PCI data.
        // Without the zero test, two absent identifiers would count as a match.
        matched = device.component_id != 0 && device.component_id == dep.component_id;
        if (matched && t.id_match != nullptr) log_debug(t.id_match);
        if (!matched && t.id_mismatch != nullptr) log_debug(t.id_mismatch);
      }
      if (!matched) continue;
      // A result of 1 means that the second version is the newer one, here the required version.
      // An equal version is therefore good enough.
      if (version_compare(device.application.version, dep.version) == 1) {
        log_debug(t.newer_required);
        continue;
      }
      log_debug(t.satisfied);
      log_debug(t.success);
      return true;
    }
  }
  log_debug(t.error);
  return false;
}

// The dependency checks: 4 when any hard dependency is unmet, else 13 when any soft one is, else 0.
std::uint8_t check_dependencies(const ActionInvoker& state) {
  // Reported in the log only; an absent device does not change the returned code.
  int device_result = 0;
  std::uint8_t hard_result = 0;
  std::uint8_t soft_result = 0;
  bool any_met = false;
  for (const SupportedDevice& device : state.package.supported_devices) {
    if (device.dependencies.empty() && device.soft_dependencies.empty()) {
      log_debug("No Dependency available ");
      continue;
    }
    log_debug("device_check started ");
    // A package device that is not installed is skipped with its dependencies, so a hard
    // dependency that belongs only to such a device cannot fail the run.
    if (!package_device_present(device, state.inventory.devices)) {
      log_debug("Device check Failed");
      device_result = 1;
      continue;
    }
    // Neither loop stops at an unmet dependency, so the log shows the outcome of each one.
    for (const SoftDependency& dep : device.soft_dependencies) {
      if (dependency_met(dep, state, kSoftTexts)) {
        any_met = true;
      } else {
        soft_result = kSoftDependencyNotMet;
      }
    }
    for (const HardDependency& dep : device.dependencies) {
      if (dependency_met(dep, state, kHardTexts)) {
        any_met = true;
      } else {
        hard_result = kHardDependencyNotMet;
      }
    }
  }
  log_debug("final ret_val " + std::to_string(device_result) + ", hard_dep_result " +
            std::to_string(hard_result) + ", soft_dependeny_result " + std::to_string(soft_result));
  // Hard outranks soft whatever the order of discovery: with 13 and 4 both recorded, the result is
  // 4.
  const std::uint8_t code = hard_result == kHardDependencyNotMet   ? kHardDependencyNotMet
                            : soft_result == kSoftDependencyNotMet ? kSoftDependencyNotMet
                                                                   : kApplies;
  log_debug("final ret_val " + std::to_string(code));
  if (any_met) log_debug("dependency check done");
  return code;
}

// The validation checks in order; the code of the first that fails, or of the dependency check.
std::uint8_t run_checks(ActionInvoker& state) {
  // Narrows the inventory itself, so the device and dependency checks and validation.xml all see
  // the reduced list. The inventory side is lower-cased here but the list is not, so its entries
  // have to be in lower case already.
  if (!state.selective_update_list.empty()) {
    log_debug("vec_korx list " + std::to_string(state.selective_update_list.size()));
    std::vector<InventoryDevice> kept;
    for (const InventoryDevice& device : state.inventory.devices) {
      const std::string korx = ascii_lower(device.korx);
      const auto& ids = state.selective_update_list;
      if (std::find(ids.begin(), ids.end(), korx) != ids.end()) {
        log_debug("Filter korx_device " + korx);
        kept.push_back(device);
      }
    }
    state.inventory.devices = std::move(kept);
  }

  if (!check_system(state)) return kNotApplicable;

  // Recognises by equality the value that validate_package stores when the inventory could not be
  // read.
  if (state.inventory == unread_inventory()) {
    log_debug("inventory info not available");
    log_debug("os Validation Failed");
    return kNotApplicable;
  }
  // A default package has empty brand and operating system lists, which the checks around this one
  // take as no restriction. This test is what stops a run without package data at this point.
  if (state.package == PackageUpdateElements{}) {
    log_debug("Package.xml info not available");
    log_debug("os Validation Failed");
    return kNotApplicable;
  }
  if (!check_operating_system(state)) return kNotApplicable;
  if (!check_devices(state)) return kNotApplicable;
  return check_dependencies(state);
}

}  // namespace

// Differs from a default inventory only in its failed status. Recording the failure and testing
// for it both go through this function, so the two cannot drift apart.
InventoryElements unread_inventory() {
  InventoryElements inventory;
  inventory.status.result = false;
  return inventory;
}

// Loads the three documents into the state, runs the checks and writes validation.xml whatever
// their outcome. A document that cannot be read is logged and leaves what the state already held,
// so values from before the call stay in use.
ValidationResult validate_package(ActionInvoker& state) {
  log_debug("package validation started");
  // The checks append to the display texts and set the matched lists only on success. Without
  // clearing, a failed run would report the matches of an earlier one.
  state.system_displays.clear();
  state.matched_operating_systems.clear();
  state.matched_devices.clear();

  if (PackageXmlReadResult package = read_package_xml("package.xml", apply_sebrand_details);
      package.ok()) {
    state.package = std::move(package.elements);
  } else {
    log_debug("Failed to open file with error " + error_text(package.open_error));
  }
  if (DocumentReadResult<InventoryElements> inventory =
          read_inventory_xml(kSpInventoryFile, apply_sebrand_details);
      inventory.ok()) {
    state.inventory = std::move(inventory.elements);
  } else {
    log_debug("Failed to open file with error " + error_text(inventory.error));
    // An inventory that was never read is a failed one, not an empty success.
    if (state.inventory == InventoryElements{}) state.inventory = unread_inventory();
  }
  ensure_smbios_inventory_xml();
  if (SmbiosReadResult smbios = read_smbios_inventory_xml(kSmbiosInventoryFile); smbios.ok()) {
    state.smbios = std::move(smbios.info);
  } else {
    log_debug("Failed to open file with error " + error_text(smbios.error));
  }
  log_debug(describe(state.smbios));

  // Has to come before write_validation_xml, which judges nothing about applicability itself but
  // reads the flags and matched lists filled in here.
  const std::uint8_t code = run_checks(state);
  if (code == kNotApplicable) log_debug("Validation error ");

  const ValidationTexts texts = write_validation_xml(state);
  std::string document;
  // The file is read back so that the support log shows what is on disk. A failure here is logged
  // and does not change the result.
  if (const int error = read_utf8_file(kValidationFile, document); error != 0) {
    log_debug("Failed to read validation.xml " + error_text(error));
  } else {
    log_support(document, true);
    if (!texts.dependency_text.empty()) log_support(texts.dependency_text, true);
  }
  // The code comes from the checks and the message from the XML writer, so a change to one does
  // not alter the other.
  return ValidationResult{code, texts.message};
}

}  // namespace tarnwick
