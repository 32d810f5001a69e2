// The package description package.xml (root SoftwareComponent) and its model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/xml_pull_reader.h"

namespace tarnwick {

// Comparison throughout these records is member by member, and vectors compare in order, so the
// same display texts in another order make two models unequal.
struct SystemModel {
  std::vector<DisplayText> displays;
  std::string system_id;
  bool operator==(const SystemModel&) const = default;
};

// Owns its models by value, so copying a brand copies the whole list. Dependency and
// PackageUpdateElements embed brands in the same way.
struct SystemBrand {
  std::vector<DisplayText> displays;
  std::vector<SystemModel> models;
  std::string key;
  std::string prefix;
  bool operator==(const SystemBrand&) const = default;
};

struct InfoLink {
  std::vector<DisplayText> displays;
  std::string url;
  bool operator==(const InfoLink&) const = default;
};

// The flags start false and the strings empty, so a wrapper that was never filled equals one
// filled with just those values; nothing in the type tells the two apart.
struct FmpWrapperInformation {
  bool inventory_supported = false;
  std::string inventory_source;
  bool update_supported = false;
  bool update_rollback = false;
  std::string identifier;
  std::string name;
  std::string file_path_name;
  std::string driver_file_name;
  bool digital_signature = false;
  std::string vendor_code;
  std::string vendor_code_type;
  bool operator==(const FmpWrapperInformation&) const = default;
};

struct PnpInfo {
  std::string pnp_id;
  std::string acpi_id;
  std::string pnp_product_id;
  bool operator==(const PnpInfo&) const = default;
};

// Both bounds are kept as text and == compares characters, so "1.0" and "1.00" count as different
// bounds. Ordering versions needs a comparison of its own.
struct VersionRange {
  std::string min_version;
  std::string max_version;
  bool operator==(const VersionRange&) const = default;
};

struct RollbackInformation {
  std::string rollback_identifier;
  std::string rollback_volume;
  std::string fmp_wrapper_identifier;
  std::string fmp_wrapper_version;
  std::string fmp_identifier;
  // Zero until set, so an explicit 0 cannot be told from a value that was not given.
  std::uint32_t rollback_timeout = 0;
  bool impacts_tpm_measurements = false;
  std::string field_service;
  std::string alternate_rollback_identifier;
  bool operator==(const RollbackInformation&) const = default;
};

struct PayloadImage {
  std::string type;
  std::string id;
  std::string version;
  std::string filename;
  bool skip = false;
  bool operator==(const PayloadImage&) const = default;
};

// A dependency of a package device. Hard and soft dependencies carry the same data and differ
// only in the list of the device that holds them.
struct Dependency {
  std::string component_type;
  // The same unsigned 64-bit type as InventoryDevice::component_id, so the two compare without
  // conversion; UpdateResultDevice holds a signed 16-bit id instead.
  std::uint64_t component_id = 0;
  std::string unique_identifiers;
  std::string version;
  std::string prerequisite;
  std::string path;
  std::string release_id;
  std::string context;
  bool reboot_to_continue = false;
  std::vector<DisplayText> displays;
  std::vector<PciInfo> pci_infos;
  // Separate from pci_infos but of the same type, so the compiler will not catch an entry added to
  // the wrong list. The same goes for the two operating system lists below.
  std::vector<PciInfo> dep_pci_infos;
  PnpInfo pnp_info;
  // A flag of its own, not derived from pci_infos: editing the list leaves it as it was, so code
  // that changes one has to decide about the other.
  bool has_pci_info = false;
  std::vector<OperatingSystemInfo> operating_systems;
  std::vector<OperatingSystemInfo> dep_operating_systems;
  SystemBrand dep_brand;
  bool operator==(const Dependency&) const = default;
};
using HardDependency = Dependency;
using SoftDependency = Dependency;

struct SupportedDevice {
  std::vector<PciInfo> pci_infos;
  PnpInfo pnp_info;
  std::vector<DisplayText> displays;
  bool has_pci_info = false;
  // HardDependency and SoftDependency are aliases of one type, so only the choice of list records
  // which kind an entry is. Functions cannot be overloaded on the two names, and a swapped
  // assignment still compiles.
  std::vector<HardDependency> dependencies;
  std::vector<SoftDependency> soft_dependencies;
  std::vector<VersionRange> applicability;
  // Held by value like the image below: a device without rollback data has a default-constructed
  // member rather than a null, so presence has to be judged from the contents.
  RollbackInformation rollback_information;
  PayloadImage image;
  std::uint64_t component_id = 0;
  std::string unique_identifiers;
  bool embedded = false;
  bool operator==(const SupportedDevice&) const = default;
};

struct PackageUpdateElements {
  // Takes part in ==, so two records that differ in nothing but this flag are unequal.
  bool is_populated = false;
  std::vector<DisplayText> name_displays;
  std::vector<DisplayText> component_type_displays;
  std::string component_type;
  std::string name;
  std::vector<DisplayText> description_displays;
  std::string description;
  std::vector<DisplayText> lu_category_displays;
  std::string lu_category;
  std::vector<DisplayText> category_displays;
  std::string category;
  std::vector<SupportedDevice> supported_devices;
  std::vector<SystemBrand> supported_systems;
  bool supported_systems_display = false;
  std::vector<OperatingSystemInfo> supported_operating_systems;
  std::vector<DisplayText> install_instruction_displays;
  std::string install_instruction_file_name;
  std::string install_instruction_type_code;
  std::vector<DisplayText> revision_history_displays;
  InfoLink important_info;
  std::vector<OperatingSystemInfo> unsupported_operating_systems;
  InfoLink external_additional_info;
  FmpWrapperInformation fmp_wrapper;
  bool has_activation_rules = false;
  std::string schema_version;
  std::string release_id;
  std::string release_date;
  std::string vendor_version;
  std::string vorn_version;
  std::string package_type;
  std::string xml_gen_version;
  std::string path;
  std::string package_id;
  std::string date_time;
  std::string hash_md5;
  // 64 bits wide, so values above 4,294,967,295 fit; a copy into a 32-bit field would cut them.
  std::uint64_t size = 0;
  std::string identifier;
  std::string predecessor_id;
  bool reboot_required = false;
  bool container_power_cycle_required = false;
  std::string sign_file;
  bool supports_selective_update = false;
  bool disable_supported_system_display = false;
  std::string hash;
  std::string hash_algorithm;
  std::string reboot_context;
  std::string container_power_cycle_context;
  bool operator==(const PackageUpdateElements&) const = default;
};

// Reads the document from the reader into a new record. Never fails: a reading error ends the
// reading with an "Error: " line in the debug log and the record keeps what was read.
PackageUpdateElements parse_software_component(XmlPullReader& reader);

// The parser never fails, so ok() says nothing about the document being complete: one that breaks
// off half-way still gives ok() with the fields read up to the error. Callers that need a whole
// package have to check elements too.
struct PackageXmlReadResult {
  int open_error = 0;  // errno of opening the file; 0 when it was read
  PackageUpdateElements elements;
  bool ok() const { return open_error == 0; }
};

// Reads package.xml (UTF-16, byte-order mark first), rebrands its text with `rebrand` and parses
// it.
PackageXmlReadResult read_package_xml(const std::string& path, const TextRewrite& rebrand);

// Rebrands (`rebrand`) and parses the text of a package.xml already read.
PackageUpdateElements update_brand_details(const std::string& text, const TextRewrite& rebrand);

}  // namespace tarnwick
