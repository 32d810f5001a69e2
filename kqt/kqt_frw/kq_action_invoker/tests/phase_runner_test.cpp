/*
 * Runs one engine phase against a scripted command result and checks what the phase returns,
 * leaves in the working folder and writes to the debug log. Each RunnerCase row supplies a phase's
 * texts, a child result and the expected outcome, and the single parameterised test turns it into
 * a configuration file, an installed executor and a PhaseCommand. No child process is started,
 * because the executor hands back the scripted result. It must be installed before the phase runs
 * and is taken out again in TearDown.
 */
#include "kq_action_invoker/phase_runner.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_folder_fixture.h"

namespace tarnwick {
namespace {

// Answers every command with the same scripted result.
class ScriptedExecutor : public CommandExecutor {
 public:
  explicit ScriptedExecutor(ExecCommandResult result) : result_(std::move(result)) {}
  ExecCommandResult run(std::string, std::string, std::uint64_t) override { return result_; }

 private:
  ExecCommandResult result_;
};

// Both plugin entries name the same start file, so a difference between the rows comes from the
// phase texts and the scripted result, not from the configuration.
constexpr const char* kConfiguration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HVXConfig><Plugins>"
    "<Plugin type=\"0\" description=\"Inventory\" timeout=\"60\"><Startfile>Halvex.bin</Startfile>"
    "</Plugin><Plugin type=\"1\" description=\"Execution\" timeout=\"60\"><Startfile>Halvex.bin"
    "</Startfile></Plugin></Plugins></HVXConfig>";

// Where the two phases' texts differ: how much output is kept, which lines the outcome gets, and
// what a special run's synthetic document says.
struct RunnerCase {
  const char* name;
  const PhaseTexts* texts;
  const char* printed;   // the child's standard output
  std::uint32_t status;  // 30, 31, 35
  int exit_code;         // of a normal exit
  bool special;
  const char* message;
  const char* kept;      // doc.xml (the redirected output) afterwards; null when not written
  const char* document;  // Output.xml of a special run; null when not written
  const char* logged;
  // Empty when a row has no line to rule out.
  const char* not_logged;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunnerCase; without it a failing row is printed as raw bytes.
void PrintTo(const RunnerCase& c, std::ostream* os) { *os << c.name; }

// Serves as both the returned message and the written document. The text ends in exit status 1, so
// a row that expects it must script exit code 1.
constexpr const char* kSyntheticFailure =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVExecution lang=\"en\"><SPStatus result = "
    "\"false\"><Message id=\"0\">\"Update Execution: Return code: 30\t,IE Exit code: exit "
    "status: 1\"</Message></SPStatus></RXVExecution>";

class PhaseRunnerTest : public testing::RunFolderTest,
                        public ::testing::WithParamInterface<RunnerCase> {
 protected:
  // The executor is installed outside the fixture object, so it would outlive the test and answer
  // the next one with this row's result.
  void TearDown() override {
    install_command_executor(nullptr);
    RunFolderTest::TearDown();
  }
};

TEST_P(PhaseRunnerTest, KeepsOutputAndLogsOutcomeAsThePhaseSays) {
  const RunnerCase& c = GetParam();
  write("HVXConfig.xml", kConfiguration);
  ExecCommandResult scripted;
  scripted.stdout = c.printed;
  scripted.status = c.status;
  // Builds a POSIX wait status: a normal exit keeps its code in the second byte, so code 2 becomes
  // 512 and a zero low byte says that no signal ended the child.
  scripted.exit_status = c.exit_code << 8;
  install_command_executor(std::make_shared<ScriptedExecutor>(scripted));
  PhaseCommand command;
  command.command = "Halvex.bin -x";
  if (c.special) {
    command.special = true;
    command.also_written = "copy.xml";
  } else {
    command.output_file = "doc.xml";
    command.redirected = true;
  }

  testing::DebugLogCapture log;
  // The execution plugin is selected for the inventory rows too; what makes a row an inventory row
  // is its texts alone.
  const EngineRun run = run_engine_phase(
      EnginePhase{.texts = *c.texts,
                  .plugin = &HVXConfig::execution_plugin,
                  .cli_timeout = 0,
                  .cli_timeout_given = false,
                  .choose_command = [&command](const PluginConfig&) { return command; }},
      folder_);

  EXPECT_TRUE(run.ran);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.finished, c.status == kExecFinished);
  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_EQ(run.message, c.message);
  EXPECT_EQ(exists("doc.xml"), c.kept != nullptr);
  if (c.kept != nullptr) {
    EXPECT_EQ(read("doc.xml"), c.kept);
  }
  // A redirected run reports doc.xml even when too little output came to write it, so the name is
  // no proof that the file exists.
  EXPECT_EQ(run.document, c.document != nullptr ? "Output.xml" : command.output_file);
  EXPECT_EQ(exists("Output.xml"), c.document != nullptr);
  if (c.document != nullptr) {
    EXPECT_EQ(read("Output.xml"), c.document);
    EXPECT_EQ(read("copy.xml"), c.document);
  }
  EXPECT_TRUE(log.contains(c.logged)) << log.text();
  if (*c.not_logged != '\0') {
    EXPECT_FALSE(log.contains(c.not_logged)) << log.text();
  }
}

// The one-byte and two-byte rows mark the limit: inventory drops "X" but keeps "XY", while
// execution already keeps "X". The last row expects "Update Success" with exit code 1, since a
// finished run is judged there by its status and not by its exit code.
INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseRunnerTest,
    ::testing::Values(
        RunnerCase{"InventoryPassesOverOneByte", &kInventoryTexts, "X", kExecFinished, 0, false,
                   "Return code: 30\tExit code: exit status: 0", nullptr, nullptr,
                   "Return code: 30\tExit code: exit status: 0", "IE Exit Code: exit status: 0"},
        RunnerCase{"InventoryKeepsTwoBytes", &kInventoryTexts, "XY", kExecFinished, 0, false,
                   "Return code: 30\tExit code: exit status: 0\tResultant String: XY", "XY",
                   nullptr, "Inventory success. Populating the data", ""},
        RunnerCase{"ExecutionKeepsOneByte", &kExecutionTexts, "X", kExecFinished, 2, false,
                   "Return code: 30\t,IE Exit code: exit status: 2\tResultant String: X", "X",
                   nullptr, "IE Exit Code: exit status: 2",
                   "Return code: 30\t,IE Exit code: exit status: 2\tResultant String: X"},
        RunnerCase{"ExecutionNotStarted", &kExecutionTexts, "", kExecNotStarted, 1, false, "",
                   nullptr, nullptr, "ExecCmd returned Error", "Update Success"},
        RunnerCase{"InventoryNotStartedHasNoLineOfItsOwn", &kInventoryTexts, "", kExecNotStarted, 1,
                   false, "", nullptr, nullptr, "Return code: 35\tExit code: exit status: 1",
                   "ExecCmd returned Error"},
        RunnerCase{"ExecutionTimedOut", &kExecutionTexts, "", kExecTimedOut, 0, false, "", nullptr,
                   nullptr, "Execution Timedout", "Update Success"},
        RunnerCase{"SpecialRunWithoutOutputGetsSyntheticDocument", &kExecutionTexts, "",
                   kExecFinished, 1, true, kSyntheticFailure, nullptr, kSyntheticFailure,
                   "Update Success", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick
