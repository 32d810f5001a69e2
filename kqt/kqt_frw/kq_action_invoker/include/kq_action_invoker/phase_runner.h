// One run of an engine phase (Inventory or Execution): the phase configuration's command started
// in the working folder with the phase's time-out, its output kept, and the document it leaves
// named. Both phases take the same steps in the same order; what differs between them (texts,
// files, the choice of the command, how the exit is read) is handed in as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kq_action_invoker/exec_command.h"
#include "kq_hvxconfig_evaluator/hvxconfig.h"

namespace tarnwick {

inline constexpr const char* kOutputXmlFile = "Output.xml";

// A phase's own lines and the few rules where the two phases differ. Of the texts, only
// `config_valid`, `empty_command`, `exit_words`, `timed_out_support` and `not_started` may be
// null (nothing is logged at that step); every other text is required.
struct PhaseTexts {
  const char* config_failed = nullptr;      // the phase configuration could not be read
  const char* config_valid = nullptr;       // logged after "Parsing HVXConfig.xml Success"
  const char* timeout_kind = nullptr;       // names the phase in the time-out choice's line
  const char* command_prefix = "";          // before the command line that is about to run
  const char* empty_command = nullptr;      // the configuration names no command
  const char* exit_words = nullptr;         // before the child's wait status, right after the run
  const char* report_exit_label = nullptr;  // between the outcome and the wait status
  std::size_t kept_output_bytes = 1;        // the least output that is kept and reported
  bool log_report = false;                  // the report gets a line of its own
  const char* finished = nullptr;           // the child ended by itself
  const char* timed_out = nullptr;          // the child was ended at the time-out
  const char* timed_out_support = nullptr;  // the same, in the support log
  const char* not_started = nullptr;        // the child did not start
  const char* document_root = nullptr;      // the synthetic document's root element
  const char* document_label = nullptr;     // its message's text before the report
};

inline constexpr PhaseTexts kInventoryTexts{
    .config_failed = "Parsing HVXConfig.xml",
    .config_valid = "HVXConfig file is valid",
    .timeout_kind = "inv",
    .empty_command = "Inv xml not Found",
    .report_exit_label = "\tExit code: ",
    .kept_output_bytes = 2,
    .log_report = true,
    .finished = "Inventory success. Populating the data",
    .timed_out = "Inventory Timedout",
    .document_root = "RXVInventory",
    .document_label = "Inventory Execution: ",
};

inline constexpr PhaseTexts kExecutionTexts{
    .config_failed = "Parsing HVXConfig.xml Failed",
    .timeout_kind = "update",
    .command_prefix = "exec_command : ",
    .exit_words = "IE Exit Code: ",
    .report_exit_label = "\t,IE Exit code: ",
    .finished = "Update Success",
    .timed_out = "Execution Timedout",
    .timed_out_support = "Invenotry Execution Timedout",
    .not_started = "ExecCmd returned Error",
    .document_root = "RXVExecution",
    .document_label = "Update Execution: ",
};

// The command a phase chose from its configuration entry and the run state.
struct PhaseCommand {
  std::string command;      // empty: nothing runs
  std::string output_file;  // the engine's document as configured; empty for a special run
  bool redirected = false;  // the command's redirection was cut off: output_file gets its output
  // Pass-through or install path: the child's output (or a synthetic document when it printed
  // nothing) becomes Output.xml, and also `also_written` when that is not empty.
  bool special = false;
  std::string also_written;
};

struct EnginePhase {
  const PhaseTexts& texts;
  PluginConfig HVXConfig::*plugin;  // the phase's entry of the configuration
  std::uint64_t cli_timeout;        // the command line's time-out for the phase
  bool cli_timeout_given;
  // Builds the command from the phase's entry, logging its choice.
  std::function<PhaseCommand(const PluginConfig&)> choose_command;
  // Reads how the child ended, once its output is kept; may be empty.
  std::function<void(const ExecCommandResult&, const PhaseCommand&)> read_exit = nullptr;
};

struct EngineRun {
  bool ran = false;          // a child was asked to start
  std::uint32_t status = 0;  // its outcome (30, 31, 35) when it ran
  bool finished = false;     // it ended by itself within the time-out
  int exit_code = 1;         // its exit code; 1 when it did not end normally or did not run
  std::string signalled;     // how a child ended by a signal ended ("signal: 9 (SIGKILL)"), also
                             // one killed after its time-out's or a stop's grace
  std::string message;       // the report, or a special run's document
  std::string document;      // the file the phase reads next; empty when there is none
};

// Reads the working folder's phase configuration, runs the command the phase chooses with the
// phase's time-out, and keeps its output as the phase's texts say. The current directory must be
// the working folder. Never fails otherwise.
EngineRun run_engine_phase(const EnginePhase& phase, const std::string& working_folder);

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
