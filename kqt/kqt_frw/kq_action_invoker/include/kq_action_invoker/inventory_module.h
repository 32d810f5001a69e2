// The Inventory phase's work: running the engine's inventory command and leaving sp_inv.xml, the
// engine's inventory document completed with what the host knows, in the working folder.
#pragma once

#include "kq_action_invoker/action_invoker.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr const char* kSpInventoryFile = "sp_inv.xml";
inline constexpr const char* kOutputXmlFile = "Output.xml";

struct InventoryRunResult {
  std::string message;
  std::uint8_t code = 1;  // 0 success, 1 failure
};

// Runs the inventory command of the working folder's phase configuration with the phase's
// time-out and reads its document. Writes inventory_status and impacts_tpm_measurements of the
// run state. The current directory must be the working folder. Never fails otherwise.
InventoryRunResult get_inventory(ActionInvoker& state, const std::string& working_folder);

// Reads the source document as UTF-8, inserts the text before every "</RXVInventory>" and writes
// the result to sp_inv.xml of the current directory. 0, or the errno of the failed step; nothing
// is written when the source cannot be read.
int write_sp_inventory_xml(const std::string& text, const std::string& source_path);

// The wait status in words: "exit status: N", or "signal: N (NAME)" for a child ended by a signal.
std::string wait_status_words(int wait_status);

// Cuts the command at the first occurrence of the first token (in list order) that it contains;
// the text before it stays as it is. True when a token was found.
bool cut_at_redirection(std::string& command, const std::vector<std::string>& tokens);

// The synthetic one-line document of a special run whose child printed nothing. `root` is
// "RXVInventory" or "RXVExecution", `label` "Inventory Execution: " or "Update Execution: ".
std::string synthetic_result_document(const std::string& root, const std::string& label,
                                      const std::string& report, bool succeeded);

// The phase's time-out: the command line's value only when it was given and is greater than the
// configured one. `kind` ("inv" or "update") names the phase in the log line that tells which
// value was taken.
std::uint64_t phase_timeout(std::uint64_t configured, std::uint64_t cli_value, bool cli_given,
                            const std::string& kind);

// Output.xml and the like: creates or truncates the file (0666 before the umask) and writes the
// text. A file that cannot be created is passed over silently; otherwise the file name and the
// text are logged, and a failed write logs "Write to Output.xml file failed".
void write_output_xml(const std::string& text, const std::string& file_name);

}  // namespace tarnwick
