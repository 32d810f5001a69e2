// The state of one package run as the flows hand it to the phases and the validation.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_context_evaluator/smbios_inventory.h"

namespace tarnwick {

// A plain value: copying it copies everything. Each phase works on its own copy, so what a phase
// writes into it is not seen by the flow or by later phases.
struct ActionInvoker {
  // Takes over the language code (both flows pass "en").
  explicit ActionInvoker(std::string language);

  // Run.
  std::string language;

  // Inventory run.
  std::string inventory_passthrough;
  std::vector<std::string> redirection_tokens{">", ">>", "|"};
  std::uint64_t cli_inventory_timeout = 0;
  bool cli_inventory_timeout_given = false;
  std::uint32_t inventory_status = 0;
  bool impacts_tpm_measurements = false;

  // Update run.
  std::string update_passthrough;
  std::string selective_update_argument;
  std::string install_path;
  std::vector<std::string> update_redirection_tokens{">", ">>", "|"};
  std::uint64_t cli_update_timeout = 0;
  bool cli_update_timeout_given = false;
  std::uint32_t execution_status = 0;
  std::string inventory_message;

  // Validation results.
  PackageUpdateElements package;
  InventoryElements inventory;
  SMBIOSInformation smbios;
  std::vector<std::pair<SupportedDevice, InventoryDevice>> matched_devices;
  std::vector<OperatingSystemInfo> matched_operating_systems;
  std::vector<DisplayText> system_displays;
  bool system_valid = true;
  bool os_valid = true;
  std::vector<std::string> selective_update_list;

  // With `inventory` true the text becomes the inventory run's pass-through, otherwise the update
  // run's; the former value is dropped.
  void set_passthrough(const std::string& text, bool inventory);
  // The command that replaces the configured execution command; empty keeps the configured one.
  void set_install_path(const std::string& text);
};

}  // namespace tarnwick
