// The Inventory phase: engine run, its document, and sp_inv.xml.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>

#include "kq_action_invoker/inventory_module.h"
#include "kq_action_invoker/os_identification.h"
#include "kq_action_invoker/phase_runner.h"
#include "kq_action_invoker/xml_stream_writer.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_common_utility/text_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_context_evaluator/smbios_inventory.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/smbios_request.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

constexpr const char* kInventoryClosingTag = "</RXVInventory>";

bool normal_exit(const ExecCommandResult& result) { return WIFEXITED(result.exit_status); }

// Which file the next insertion reads: the engine's document until this run wrote sp_inv.xml.
class SpInventoryWriter {
 public:
  explicit SpInventoryWriter(std::string engine_document) : source_(std::move(engine_document)) {}
  void insert(const std::string& fragment) {
    const int error = write_sp_inventory_xml(fragment, source_);
    if (error == 0) {
      source_ = kSpInventoryFile;
      written_ = true;
    } else if (error_ == 0) {
      error_ = error;
    }
  }
  bool written() const { return written_; }
  // The first error of a write (a full file system, say); 0 when every write went through.
  int error() const { return error_; }

 private:
  std::string source_;
  bool written_ = false;
  int error_ = 0;
};

// A document the inventory needs that cannot be read or written fails the inventory with a
// message that names it: without it the validation would find no inventory and take the package
// for one that does not apply to this system.
InventoryRunResult document_failure(ActionInvoker& state, const std::string& text) {
  state.inventory_status = 1;
  log_package(text);
  log_debug(text);
  return InventoryRunResult{text, 1};
}

// A partial failure of a driver or application package is no failure.
bool allows_partial_failure(const std::string& working_folder) {
  const PackageXmlReadResult package =
      read_package_xml(join_path(working_folder, "package.xml"), apply_sebrand_details);
  return package.ok() &&
         (package.elements.component_type == "DRVR" || package.elements.component_type == "APAC");
}

// The pass-through command, or the configured one with its redirection cut off.
PhaseCommand inventory_command(const PluginConfig& plugin, const ActionInvoker& state) {
  PhaseCommand command;
  if (!state.inventory_passthrough.empty()) {
    command.command = plugin.startfile + " " + state.inventory_passthrough;
    command.special = true;
    log_debug("Pass through is enabled. " + command.command);
  } else {
    command.command = plugin.cli_to_file.command;
    command.redirected = cut_at_redirection(command.command, state.redirection_tokens);
    command.output_file = plugin.cli_to_file.output;
    log_debug("Pass through is not enabled. " + command.command + " " + command.output_file);
  }
  return command;
}

struct InventoryExit {
  bool failed = true;
  bool document_missing = false;  // the engine ended well but left no document
};

// A pass-through child keeps its own failure; the engine's exit counts as a success when it left
// its document, or when it reports a partial failure that the package type allows.
void read_inventory_exit(const ExecCommandResult& run, const PhaseCommand& command,
                         bool partial_failure_allowed, InventoryExit& result) {
  if (!normal_exit(run)) return;
  const int exit_code = WEXITSTATUS(run.exit_status);
  if (command.special) {
    log_debug("Passthrough Exit Code : " + std::to_string(exit_code));
    result.failed = exit_code != 0;
    return;
  }
  // Without its document the engine reported nothing, not a partial failure.
  struct stat info {};
  result.document_missing = ::stat(command.output_file.c_str(), &info) != 0;
  if (exit_code == 1 && partial_failure_allowed && !result.document_missing) {
    log_debug("inventory Exit Code : Partial Failure " + std::to_string(exit_code));
    result.failed = false;
  } else {
    result.failed = result.document_missing;
    log_debug("Inventory Exit Code : " + std::to_string(result.failed ? 1 : 0));
  }
}

// The engine's document. One that cannot be read, or that reports a failure, ends the inventory
// with the result returned.
std::optional<InventoryRunResult> read_engine_document(ActionInvoker& state, const EngineRun& run,
                                                       InventoryElements& inventory) {
  DocumentReadResult<InventoryElements> read =
      read_inventory_xml(run.document, apply_sebrand_details);
  if (!read.ok()) {
    log_debug("Failed to open inv.xml file");
    // An engine that timed out or did not start has its own cause.
    if (!run.finished) {
      state.inventory_status = 1;
      return InventoryRunResult{run.message, 1};
    }
    const std::string name = run.document.empty() ? "" : run.document + " ";
    return document_failure(
        state, "The inventory document " + name + "could not be read: " + error_text(read.error));
  }
  log_debug("Parsed inv.xml file");
  inventory = std::move(read.elements);
  if (inventory.status.result) return std::nullopt;

  state.inventory_status = 1;
  std::string message = run.message;
  if (!inventory.status.messages.empty()) {
    message = inventory.status.messages.front().text;
    log_package(message);
    log_debug(message);
  }
  return InventoryRunResult{message, 1};
}

// The document's text for the logs.
void log_engine_document(const std::string& working_folder, const std::string& document) {
  std::string text;
  read_utf8_file(join_path(working_folder, document), text);
  log_support(text, false);
  log_debug(text);
  append_inventory_output_text(text);
}

// The system identifier, for an inventory that lists no device.
std::string system_fragment() {
  std::string system_id;
  if (ensure_smbios_inventory_xml()) {
    const SmbiosReadResult smbios = read_smbios_inventory_xml(kSmbiosInventoryFile);
    if (smbios.ok()) system_id = smbios.info.system_id;
  }
  return "<System systemID=\"" + escape_xml_attribute(system_id) + "\"></System>";
}

std::string os_fragment() {
  const OsIdentity os = os_identification().identify();
  return "<OperatingSystem osVendor=\"" + escape_xml_attribute(os.name) + "\" osArch=\"" +
         escape_xml_attribute(os.bitness) + "\" osMajorVersion=\"" +
         escape_xml_attribute(os.version) + "\"/>";
}

// The BIOS device from the SMBIOS inventory, for an inventory that lists none.
std::string bios_fragment() {
  std::string bios_version;
  if (ensure_smbios_inventory_xml()) {
    const SmbiosReadResult smbios = read_smbios_inventory_xml(kSmbiosInventoryFile);
    bios_version =
        smbios.ok() && !smbios.info.bios_version.empty() ? smbios.info.bios_version : "unknown";
  }
  return "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display>"
         "<Application componentType=\"BIOS\" version=\"" +
         escape_xml_attribute(bios_version) +
         "\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>";
}

// What the host knows and the engine's document lacks: the system, the operating system, the
// BIOS. A device that impacts the TPM measurements marks the run.
void add_host_fragments(ActionInvoker& state, const InventoryElements& inventory,
                        SpInventoryWriter& sp_inventory) {
  const bool has_devices = !inventory.devices.empty();
  if (!has_devices) sp_inventory.insert(system_fragment());

  if (!inventory.operating_systems.empty()) {
    log_debug("Cannot write the Os info as data is already present");
  } else {
    log_debug("write the Os info");
    sp_inventory.insert(os_fragment());
  }

  const auto is_bios = [](const InventoryDevice& d) {
    return d.application.component_type == "BIOS";
  };
  const bool has_bios = std::any_of(inventory.devices.begin(), inventory.devices.end(), is_bios);
  if (has_devices) {
    if (has_bios) log_debug("BIOS info is populated");
    if (std::any_of(
            inventory.devices.begin(), inventory.devices.end(),
            [](const InventoryDevice& d) { return d.application.impacts_tpm_measurements; })) {
      state.impacts_tpm_measurements = true;
    }
  }
  if (!has_bios) sp_inventory.insert(bios_fragment());
}

// sp_inv.xml: the engine's document with what the host adds. A complete inventory needs no
// fragment; the later steps still read sp_inv.xml.
InventoryRunResult complete_sp_inventory(ActionInvoker& state, const InventoryElements& inventory,
                                         const EngineRun& run, bool failed) {
  SpInventoryWriter sp_inventory(run.document);
  add_host_fragments(state, inventory, sp_inventory);
  if (!sp_inventory.written()) sp_inventory.insert("");
  if (sp_inventory.error() != 0) {
    return document_failure(state,
                            std::string("The inventory document ") + kSpInventoryFile +
                                " could not be written: " + error_text(sp_inventory.error()));
  }
  return InventoryRunResult{run.message, static_cast<std::uint8_t>(failed ? 1 : 0)};
}

}  // namespace

int write_sp_inventory_xml(const std::string& text, const std::string& source_path) {
  std::string document;
  if (const int error = read_utf8_file(source_path, document); error != 0) return error;
  std::string result;
  const std::string tag = kInventoryClosingTag;
  std::size_t from = 0;
  for (std::size_t at; (at = document.find(tag, from)) != std::string::npos;
       from = at + tag.size()) {
    result.append(document, from, at - from);
    result += text;
    result += tag;
  }
  result.append(document, from, std::string::npos);
  int error = 0;
  return write_whole_file(kSpInventoryFile, result, &error) == 0 ? 0 : error;
}

InventoryRunResult get_inventory(ActionInvoker& state, const std::string& working_folder) {
  const bool partial_failure_allowed = allows_partial_failure(working_folder);
  InventoryExit engine_exit;
  const auto choose = [&state](const PluginConfig& plugin) {
    return inventory_command(plugin, state);
  };
  const auto read_exit = [&](const ExecCommandResult& child, const PhaseCommand& command) {
    read_inventory_exit(child, command, partial_failure_allowed, engine_exit);
  };
  const EngineRun run =
      run_engine_phase({kInventoryTexts, &HVXConfig::inventory_plugin, state.cli_inventory_timeout,
                        state.cli_inventory_timeout_given, choose, read_exit},
                       working_folder);
  if (run.ran) state.inventory_status = engine_exit.document_missing ? 1 : run.status;
  log_debug("temp_xml_data : (" + debug_quoted(run.message) + ", " + debug_quoted(run.document) +
            ", " + std::to_string(engine_exit.failed ? 1 : 0) + ")");

  InventoryElements inventory;
  if (std::optional<InventoryRunResult> ended = read_engine_document(state, run, inventory)) {
    return *ended;
  }
  log_engine_document(working_folder, run.document);
  return complete_sp_inventory(state, inventory, run, engine_exit.failed);
}

}  // namespace tarnwick
