// The Inventory phase: engine run, its document, and sp_inv.xml.
#include "kq_action_invoker/inventory_module.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_common_utility/text_utils.h"

#include "kq_action_invoker/exec_command.h"
#include "kq_action_invoker/os_identification.h"
#include "kq_action_invoker/xml_stream_writer.h"
#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_context_evaluator/engine_results.h"
#include "kq_context_evaluator/package_xml.h"
#include "kq_context_evaluator/smbios_inventory.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"
#include "kq_lockdown_mgr/smbios_request.h"
#include "kq_logger/logger.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tarnwick {
namespace {

constexpr const char* kInventoryClosingTag = "</RXVInventory>";

std::string signal_name(int signo) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* abbrev = sigabbrev_np(signo)) return std::string("SIG") + abbrev;
#endif
  return "";
}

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

}  // namespace

std::string wait_status_words(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  const int signo = WTERMSIG(wait_status);
  std::string words = "signal: " + std::to_string(signo);
  const std::string name = signal_name(signo);
  if (!name.empty()) words += " (" + name + ")";
  if (WCOREDUMP(wait_status)) words += " (core dumped)";
  return words;
}

bool cut_at_redirection(std::string& command, const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    const auto at = command.find(token);
    if (at != std::string::npos) {
      command.erase(at);
      return true;
    }
  }
  return false;
}

std::string synthetic_result_document(const std::string& root, const std::string& label,
                                      const std::string& report, bool succeeded) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><" + root + " lang=\"en\">" +
         "<SPStatus result = \"" + (succeeded ? "true" : "false") + "\">" + "<Message id=\"0\">" +
         "\"" + label + report + "\"</Message>" + "</SPStatus>" + "</" + root + ">";
}

void write_output_xml(const std::string& text, const std::string& file_name) {
  UniqueFd fd(::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  log_debug("The Output file is: " + file_name);
  log_debug("The message string is: ");
  log_debug(text);
  if (!write_fully(fd.get(), text)) log_debug("Write to Output.xml file failed");
}

std::uint64_t phase_timeout(std::uint64_t configured, std::uint64_t cli_value, bool cli_given,
                            const std::string& kind) {
  if (!cli_given) return configured;
  const std::string cli = "Cli configured " + kind + " timeout is ";
  const std::string ruk = "RUK " + kind + " timeout";
  if (cli_value > configured) {
    log_debug(cli + "greater than " + ruk + ", thus override with cli " + kind + " timeout " +
              std::to_string(cli_value));
    return cli_value;
  }
  log_debug(cli + "less than " + ruk + ", thus ignore cli " + kind + " timeout and consider " +
            ruk + " " + std::to_string(configured));
  return configured;
}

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
  // Package type: a partial failure of a driver or application package is no failure.
  bool partial_failure_allowed = false;
  {
    const PackageXmlReadResult package =
        read_package_xml(join_path(working_folder, "package.xml"), apply_sebrand_details);
    if (package.ok()) {
      partial_failure_allowed =
          package.elements.component_type == "DRVR" || package.elements.component_type == "APAC";
    }
  }

  std::string message;
  std::string output_name;
  bool failed = true;
  bool engine_ended = false;  // the engine ran to its end (not timed out, not refused)

  const std::optional<HVXConfig> config = parse_hvxconfig_xml(working_folder);
  if (!config) {
    log_debug("Parsing HVXConfig.xml");
  } else {
    log_debug("Parsing HVXConfig.xml Success");
    log_debug("HVXConfig file is valid");
    const PluginConfig& plugin = config->inventory_plugin;

    // Command.
    const bool passthrough = !state.inventory_passthrough.empty();
    bool redirected = false;
    std::string command;
    if (passthrough) {
      command = plugin.startfile + " " + state.inventory_passthrough;
      log_debug("Pass through is enabled. " + command);
    } else {
      command = plugin.cli_to_file.command;
      redirected = cut_at_redirection(command, state.redirection_tokens);
      output_name = plugin.cli_to_file.output;
      log_debug("Pass through is not enabled. " + command + " " + output_name);
    }

    // Time-out: the command line's value only when it is greater.
    const std::uint64_t timeout = phase_timeout(plugin.timeout, state.cli_inventory_timeout,
                                                state.cli_inventory_timeout_given, "inv");
    log_debug(command);

    if (command.empty()) {
      log_debug("Inv xml not Found");
    } else {
      // Run.
      const ExecCommandResult run = exec_command(command, working_folder, timeout);
      state.inventory_status = run.status;

      // Report.
      const std::string output = to_utf8_lossy(run.stdout);
      std::string report = "Return code: " + std::to_string(run.status) +
                           "\tExit code: " + wait_status_words(run.exit_status);

      // Output kept in the configured file when the command redirected it.
      if (run.stdout.size() >= 2) {
        if (redirected && write_whole_file(output_name, output) > 0) {
          log_debug("Write to " + output_name + " file failed");
        }
        report += "\tResultant String: " + output;
      }

      // Exit code.
      if (normal_exit(run)) {
        const int exit_code = WEXITSTATUS(run.exit_status);
        if (passthrough) {
          log_debug("Passthrough Exit Code : " + std::to_string(exit_code));
          // A pass-through child that failed keeps the failure.
          failed = exit_code != 0;
        } else if (exit_code == 1 && partial_failure_allowed) {
          log_debug("inventory Exit Code : Partial Failure " + std::to_string(exit_code));
          failed = false;
        } else {
          struct stat info {};
          if (::stat(output_name.c_str(), &info) != 0) {
            failed = true;
            state.inventory_status = 1;
          } else {
            failed = false;
          }
          log_debug("Inventory Exit Code : " + std::to_string(failed ? 1 : 0));
        }
      }
      log_debug(report);

      // 9 and 10. Status.
      if (run.status == kExecTimedOut) {
        log_debug("Inventory Timedout");
      } else if (run.status == kExecFinished) {
        engine_ended = true;
        log_debug("Inventory success. Populating the data");
        if (passthrough) {
          const std::string document =
              output.empty()
                  ? synthetic_result_document("RXVInventory", "Inventory Execution: ", report,
                                              exit_code_of(run) == 0)
                  : output;
          message = document;
          write_output_xml(document, kOutputXmlFile);
          output_name = kOutputXmlFile;
        } else {
          message = report;
        }
      }
    }
  }

  log_debug("temp_xml_data : (" + debug_quoted(message) + ", " + debug_quoted(output_name) + ", " +
            std::to_string(failed ? 1 : 0) + ")");

  // The engine's document. An inventory that could not be read is a failed inventory.
  InventoryElements inventory;
  {
    DocumentReadResult<InventoryElements> read =
        read_inventory_xml(output_name, apply_sebrand_details);
    if (read.ok()) {
      log_debug("Parsed inv.xml file");
      inventory = std::move(read.elements);
    } else {
      log_debug("Failed to open inv.xml file");
      // An engine that timed out or did not start has its own cause.
      if (!engine_ended) {
        state.inventory_status = 1;
        return InventoryRunResult{message, 1};
      }
      const std::string name = output_name.empty() ? "" : output_name + " ";
      return document_failure(
          state, "The inventory document " + name + "could not be read: " + error_text(read.error));
    }
  }

  // Failure reported by the document.
  if (!inventory.status.result) {
    state.inventory_status = 1;
    if (!inventory.status.messages.empty()) {
      message = inventory.status.messages.front().text;
      log_package(message);
      log_debug(message);
    }
    return InventoryRunResult{message, 1};
  }

  // The document's text for the logs.
  {
    std::string text;
    read_utf8_file(join_path(working_folder, output_name), text);
    log_support(text, false);
    log_debug(text);
    append_inventory_output_text(text);
  }

  SpInventoryWriter sp_inventory(output_name);
  const bool has_devices = !inventory.devices.empty();

  // System identifier when the engine listed no device.
  if (!has_devices) {
    std::string system_id;
    if (ensure_smbios_inventory_xml()) {
      const SmbiosReadResult smbios = read_smbios_inventory_xml(kSmbiosInventoryFile);
      if (smbios.ok()) system_id = smbios.info.system_id;
    }
    sp_inventory.insert("<System systemID=\"" + escape_xml_attribute(system_id) + "\"></System>");
  }

  // Operating system.
  if (!inventory.operating_systems.empty()) {
    log_debug("Cannot write the Os info as data is already present");
  } else {
    log_debug("write the Os info");
    const OsIdentity os = os_identification().identify();
    sp_inventory.insert("<OperatingSystem osVendor=\"" + escape_xml_attribute(os.name) +
                        "\" osArch=\"" + escape_xml_attribute(os.bitness) + "\" osMajorVersion=\"" +
                        escape_xml_attribute(os.version) + "\"/>");
  }

  // BIOS device.
  bool has_bios = false;
  for (const InventoryDevice& device : inventory.devices) {
    if (device.application.component_type == "BIOS") has_bios = true;
  }
  if (has_devices) {
    if (has_bios) log_debug("BIOS info is populated");
    if (!state.impacts_tpm_measurements &&
        std::any_of(
            inventory.devices.begin(), inventory.devices.end(),
            [](const InventoryDevice& d) { return d.application.impacts_tpm_measurements; })) {
      state.impacts_tpm_measurements = true;
    }
  }
  if (!has_bios) {
    std::string bios_version;
    if (ensure_smbios_inventory_xml()) {
      const SmbiosReadResult smbios = read_smbios_inventory_xml(kSmbiosInventoryFile);
      bios_version =
          smbios.ok() && !smbios.info.bios_version.empty() ? smbios.info.bios_version : "unknown";
    }
    sp_inventory.insert(
        "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display>"
        "<Application componentType=\"BIOS\" version=\"" +
        escape_xml_attribute(bios_version) +
        "\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>");
  }

  // A complete inventory needs no fragment; the later steps still read sp_inv.xml.
  if (!sp_inventory.written()) sp_inventory.insert("");
  if (sp_inventory.error() != 0) {
    return document_failure(state,
                            std::string("The inventory document ") + kSpInventoryFile +
                                " could not be written: " + error_text(sp_inventory.error()));
  }

  return InventoryRunResult{message, static_cast<std::uint8_t>(failed ? 1 : 0)};
}

}  // namespace tarnwick
