// The engine phases' run: configuration, command, time-out, the child's output and outcome.
#include "kq_action_invoker/phase_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// Gives the name with its prefix, such as SIGTERM for 15, or an empty string when the number is
// unknown or the C library lacks sigabbrev_np; wait_status_words then shows the bare number.
std::string signal_name(int signo) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
  if (const char* abbrev = sigabbrev_np(signo)) return std::string("SIG") + abbrev;
#endif
  return "";
}

void log_text(const char* text) {
  if (text != nullptr) log_debug(text);
}

// The report line of a run, with the child's output when there is enough of it; a redirected
// command's output is kept in its configured file.
std::string report_output(const PhaseTexts& texts, const PhaseCommand& command,
                          const ExecCommandResult& run, const std::string& words,
                          const std::string& output) {
  std::string report =
      "Return code: " + std::to_string(run.status) + texts.report_exit_label + words;
  // The limit is held against the raw bytes the child printed, not the converted text, and a size
  // equal to it is enough: with a limit of 1 a single byte brings in the output, with 0 even empty
  // output does.
  if (run.stdout.size() < texts.kept_output_bytes) return report;
  if (command.redirected && write_whole_file(command.output_file, output) > 0) {
    log_debug("Write to " + command.output_file + " file failed");
  }
  return report + "\tResultant String: " + output;
}

// A special run's document: what the child printed, or a synthetic one when it printed nothing.
void keep_special_document(const PhaseTexts& texts, const PhaseCommand& command,
                           const std::string& output, const std::string& report,
                           EngineRun& result) {
  // The synthetic document carries the report as its message and says true only for exit code 0,
  // so a child that fails without a word still leaves a document that reads as failed.
  result.message = output.empty()
                       ? synthetic_result_document(texts.document_root, texts.document_label,
                                                   report, result.exit_code == 0)
                       : output;
  write_output_xml(result.message, kOutputXmlFile);
  if (!command.also_written.empty()) write_output_xml(result.message, command.also_written);
  // From here on the phase reads this file instead of the command's own output file, which
  // run_engine_phase had set.
  result.document = kOutputXmlFile;
}

// Where the phase stands after its child: the lines for the outcome and, when the child ended by
// itself, the message and document the phase reads on.
void settle_outcome(const PhaseTexts& texts, const PhaseCommand& command, const std::string& output,
                    const std::string& report, EngineRun& result) {
  if (result.status == kExecFinished) {
    result.finished = true;
    log_debug(texts.finished);
    if (command.special) {
      keep_special_document(texts, command, output, report, result);
    } else {
      result.message = report;
    }
  } else if (result.status == kExecTimedOut) {
    // The message is not touched on this path, so a timed-out run keeps the empty one it began
    // with, whatever the child printed.
    log_debug(texts.timed_out);
    if (texts.timed_out_support != nullptr) log_support(texts.timed_out_support, false);
  } else if (result.status == kExecNotStarted) {
    log_text(texts.not_started);
  }
}

void run_command(const EnginePhase& phase, const PhaseCommand& command,
                 const std::string& working_folder, std::uint64_t timeout, EngineRun& result) {
  const PhaseTexts& texts = phase.texts;
  const ExecCommandResult run = exec_command(command.command, working_folder, timeout);
  result.ran = true;
  result.status = run.status;
  const std::string words = wait_status_words(run.exit_status);
  if (texts.exit_words != nullptr) log_debug(texts.exit_words + words);
  result.exit_code = exit_code_of(run);
  // Also a child killed after its time-out's or a stop's grace: it did not tell how it ended.
  if (run.status != kExecNotStarted && WIFSIGNALED(run.exit_status)) result.signalled = words;

  const std::string output = to_utf8_lossy(run.stdout);
  const std::string report = report_output(texts, command, run, words, output);
  // The hook is optional. It runs after report_output, so a redirected command's file has been
  // dealt with by then, and before settle_outcome sets the message and document.
  if (phase.read_exit) phase.read_exit(run, command);
  if (texts.log_report) log_debug(report);
  settle_outcome(texts, command, output, report, result);
}

}  // namespace

// Takes one phase from its configuration to its settled outcome. A missing configuration or an
// empty command returns early, before run_command marks the result as ran.
EngineRun run_engine_phase(const EnginePhase& phase, const std::string& working_folder) {
  const PhaseTexts& texts = phase.texts;
  EngineRun result;
  const std::optional<HVXConfig> config = parse_hvxconfig_xml(working_folder);
  if (!config) {
    log_debug(texts.config_failed);
    return result;
  }
  log_debug("Parsing HVXConfig.xml Success");
  log_text(texts.config_valid);
  // phase.plugin is a pointer to member: it picks this phase's settings out of the one parsed
  // configuration.
  const PluginConfig& plugin = (*config).*phase.plugin;

  const PhaseCommand command = phase.choose_command(plugin);
  // Set before the check for an empty command, so the caller gets the document's name even when
  // nothing runs.
  result.document = command.output_file;
  // The command line's time-out counts only when it is greater.
  const std::uint64_t timeout =
      phase_timeout(plugin.timeout, phase.cli_timeout, phase.cli_timeout_given, texts.timeout_kind);
  log_debug(texts.command_prefix + command.command);
  if (command.command.empty()) {
    log_text(texts.empty_command);
    return result;
  }
  run_command(phase, command, working_folder, timeout, result);
  return result;
}

// Expects the wait status of a child that has ended, since one that did not exit is read as killed
// by a signal. Exit code 3 gives "exit status: 3"; a child ended by SIGTERM gives "signal: 15
// (SIGTERM)" where the name is known.
std::string wait_status_words(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  const int signo = WTERMSIG(wait_status);
  std::string words = "signal: " + std::to_string(signo);
  const std::string name = signal_name(signo);
  if (!name.empty()) words += " (" + name + ")";
  if (WCOREDUMP(wait_status)) words += " (core dumped)";
  return words;
}

// Tokens are tried in list order, and the first one found cuts the command at its first
// occurrence. With ">", ">>" and "|", "Halvex.bin -i > out.xml" becomes "Halvex.bin -i ", and ">>"
// needs no turn of its own because ">" already matches its first character. False means the
// command is unchanged.
bool cut_at_redirection(std::string& command, const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    // An empty token would be found at position 0 and erase the whole command.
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

// With 1 configured and 20 given on the command line the result is 20. With 60 for both the
// configured value stays, and the log uses its "less than" words for the equal case too.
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

}  // namespace tarnwick
