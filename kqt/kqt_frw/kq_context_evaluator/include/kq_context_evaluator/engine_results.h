// The engine's result documents: the inventory document (root RXVInventory, also sp_inv.xml and
// the Output.xml of a pass-through run) and the execution document (root RXVExecution).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/xml_pull_reader.h"

namespace tarnwick {

struct StatusMessage {
  std::int16_t id = 0;
  std::string text;
  bool operator==(const StatusMessage&) const = default;
};

struct SpStatus {
  std::vector<StatusMessage> messages;
  bool result = false;
  bool operator==(const SpStatus&) const = default;
};

struct InventorySystem {
  std::string system_id;
  std::string display;
  std::string system_id_type;
  std::string service_tag;
  std::string name;
  std::string context;
  bool operator==(const InventorySystem&) const = default;
};

struct InventoryApplication {
  std::string component_type;
  std::string version;  // the installed version of the device's component
  std::string display;
  std::string sub_component_id;
  std::string context;
  bool impacts_tpm_measurements = false;
  bool operator==(const InventoryApplication&) const = default;
};

struct InventoryDevice {
  std::vector<DisplayText> displays;
  InventoryApplication application;
  std::string display;
  std::string vendor_id;
  std::string device_id;
  std::string sub_device_id;
  std::string sub_vendor_id;
  std::string acpi_id;
  std::string pnp_id;
  std::string pnp_product_id;
  std::string unique_identifier;
  std::string korx;
  std::string enum_value;
  std::string context;
  std::string component_category;
  std::uint64_t component_id = 0;
  std::int32_t bus = 0;
  std::int32_t device = 0;
  std::int32_t function = 0;
  std::int32_t component_instance = 0;
  bool operator==(const InventoryDevice&) const = default;
};

struct InventoryElements {
  std::vector<OperatingSystemInfo> operating_systems;
  InventorySystem system;
  std::vector<InventoryDevice> devices;
  SpStatus status{{}, true};  // a document without a status reads as successful
  std::string lang;
  std::string schema_version;
  std::string time_stamp;
  std::string inventory_collector_version;
  std::string inventory_collector_name;
  bool operator==(const InventoryElements&) const = default;
};

struct UpdateResultDevice {
  SpStatus status;
  std::string package_version;
  std::string component_type;
  std::string version;
  std::string application_display;
  std::string vendor_id;
  std::string device_id;
  std::string sub_device_id;
  std::string sub_vendor_id;
  std::string display;
  std::string enum_value;
  std::int16_t component_id = 0;
  bool operator==(const UpdateResultDevice&) const = default;
};

struct UpdateResultElements {
  std::vector<UpdateResultDevice> devices;
  SpStatus status;  // a document without a status reads as failed
  std::string lang;
  bool reboot_required = false;
  bool operator==(const UpdateResultElements&) const = default;
};

// A document record, or the error (errno) that prevented reading its file.
template <typename T>
struct DocumentReadResult {
  int error = 0;
  T elements;
  bool ok() const { return error == 0; }
};

// Reads an inventory document. The file must be UTF-8 (EILSEQ otherwise); its text passes the
// branding rewrite `rebrand` before it is parsed. A read failure is logged as "Failed to read
// inventory " and returned; once the text is read the result is always a record, after a syntax
// error the part before it.
DocumentReadResult<InventoryElements> read_inventory_xml(const std::string& path,
                                                         const TextRewrite& rebrand);

// Reads an execution document, UTF-8 or UTF-16 with a byte-order mark. Only a failure to open the
// file is returned.
DocumentReadResult<UpdateResultElements> read_update_xml(const std::string& path);

// Parses an execution document from the reader's current position. Never fails: a syntax error
// is printed as "Error: " on standard output and ends the parse with what was read.
UpdateResultElements parse_update_xml(XmlPullReader& reader);

// Signed decimal attribute values: an optional sign and digits only, within the type's range.
std::optional<std::int32_t> parse_i32_attribute(std::string_view text);
std::optional<std::int16_t> parse_i16_attribute(std::string_view text);

}  // namespace tarnwick
