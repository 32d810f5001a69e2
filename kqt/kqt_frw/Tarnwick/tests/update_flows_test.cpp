// Decisions of the silent and interactive update flows that do not need a working folder: the
// version decision, the check-run code and the console questions.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kq_bridge/native_bridge.h"
#include "kq_common_utility/run_interruption.h"
#include "tarnwick/controller/flow_stages.h"
#include "tarnwick/controller/interactive_flow.h"
#include "tarnwick/controller/silent_flow.h"
#include "tarnwick/view/option_handlers.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

// Builds a record for the tables below with a fixed device name; any other field keeps its
// default. The arguments are the installed version first, then the package's, so entry("1.0",
// "2.0") is a device the package would upgrade.
VersionEntry entry(const std::string& installed, const std::string& package) {
  VersionEntry e;
  e.device_name = "Diagnostics";
  e.installed_version = installed;
  e.package_version = package;
  return e;
}

// Each row starts from the validation code. A device whose installed version is equal or higher
// turns 0 into 13, while 4, 5 and 13 stay as they are. With no devices the validation code comes
// back unchanged.
TEST(SilentVersionDecision, NotNewerPackagesAndForce) {
  const struct {
    const char* name;
    ResultCode validation;
    // Order matters in the mixed row: 2.0 against 2.0 sets 13 first, and the following 1.0 against
    // 2.0 does not take it back, so the result is 13 although the last device could be upgraded.
    std::vector<VersionEntry> entries;
    // Force lifts just the version objection. The same 2.0 against 2.0 gives 0 when forced, but a
    // validation code of 13 or 4 still comes through.
    bool force;
    ResultCode code;
    // Expected true where the list holds a device the package is newer for, or where force is set;
    // false for lists of equal or higher versions and for an empty list. It is independent of the
    // code: validation 4 with a newer package gives 4 and true.
    bool stopped_early;
  } cases[] = {
      {"newer", 0, {entry("1.0", "2.0")}, false, 0, true},
      {"same", 0, {entry("2.0", "2.0")}, false, 13, false},
      {"older", 0, {entry("3.0", "2.0")}, false, 13, false},
      {"same, soft deps", 13, {entry("2.0", "2.0")}, false, 13, false},
      {"same, forced", 0, {entry("2.0", "2.0")}, true, 0, true},
      {"same, forced, soft deps", 13, {entry("2.0", "2.0")}, true, 13, true},
      {"no device", 0, {}, false, 0, false},
      {"not newer, then newer", 0, {entry("2.0", "2.0"), entry("1.0", "2.0")}, false, 13, true},
      // A failed hard dependency or qualification is never turned into "valid, not newer".
      {"same, hard dependency", 4, {entry("2.0", "2.0")}, false, 4, false},
      {"same, qualification", 5, {entry("2.0", "2.0")}, false, 5, false},
      {"newer, hard dependency", 4, {entry("1.0", "2.0")}, false, 4, true},
      {"same, forced, hard dependency", 4, {entry("2.0", "2.0")}, true, 4, true},
  };
  for (const auto& c : cases) {
    const VersionDecision d = decide_versions(c.validation, c.entries, c.force);
    EXPECT_EQ(d.code, c.code) << c.name;
    EXPECT_EQ(d.stopped_early, c.stopped_early) << c.name;
  }
}

// Records of the package's devices that disagree on whether the package is newer are named, each
// with its installed version, in either order; records that agree are not.
TEST(SilentVersionDecision, DisagreeingRecordsAreNamed) {
  // The package version is held at 25.08.01, so a row's outcome depends on its installed versions
  // alone. The device name is replaced after the fact, which lets two records carry the same name.
  const auto named = [](const std::string& device, const std::string& installed) {
    VersionEntry e = entry(installed, "25.08.01");
    e.device_name = device;
    return e;
  };
  // One text serves both orders of the two records: the older record is named first wherever it
  // stands in the list.
  const std::string both =
      "The installed records of the package's devices disagree: Diagnostics 25.07.00 older than "
      "the package's version, Diagnostics 26.01.00 not older";
  const struct {
    const char* name;
    std::vector<VersionEntry> entries;
    // An equal version counts as not older. In the row with three devices, B 24.01.00 moves to the
    // front as the older one, while A 25.08.01 and C 26.01.00 follow in their list order. An empty
    // text means that the records agree or that there are fewer than two.
    std::string says;
  } cases[] = {
      {"newer record first",
       {named("Diagnostics", "26.01.00"), named("Diagnostics", "25.07.00")},
       both},
      {"older record first",
       {named("Diagnostics", "25.07.00"), named("Diagnostics", "26.01.00")},
       both},
      {"one older, two not",
       {named("A", "25.08.01"), named("B", "24.01.00"), named("C", "26.01.00")},
       "The installed records of the package's devices disagree: B 24.01.00 older than the "
       "package's version, A 25.08.01, C 26.01.00 not older"},
      {"all older", {named("A", "25.07.00"), named("B", "25.01.00")}, ""},
      {"all the same", {named("A", "25.08.01"), named("B", "25.08.01")}, ""},
      {"one record", {named("A", "26.01.00")}, ""},
      {"none", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disagreeing_records(c.entries), c.says) << c.name;
    // The decision must carry the same text, built from the whole list. With 25.07.00 first, that
    // record alone makes the package newer, yet the later 26.01.00 still has to be named.
    EXPECT_EQ(decide_versions(0, c.entries, false).disagreement, c.says) << c.name;
  }
}

// The rows fix the precedence: power cycle, then virtual AC, then a reboot asked for by the engine
// or a rule, then the configured reboot, then nothing. Unmet soft dependencies select a separate
// code for done, power cycle and reboot, but a required virtual AC keeps its code.
TEST(RunOutcomeDecision, FirstMatchingNeedWinsAndSoftDependenciesShiftTheCode) {
  // Rule flags are bits, so one row can combine several with |. A controller reset on its own
  // calls for no action from the run: that row ends as Done with success.
  constexpr int kReset = KQ_RULE_CONTROLLER_RESET;
  constexpr int kPowerCycle = KQ_RULE_CONTAINER_POWER_CYCLE;
  constexpr int kReboot = KQ_RULE_REBOOT;
  const struct {
    const char* name;
    // Facts a row does not name keep their defaults, so {} is the baseline where nothing is
    // needed. A reboot counts when it comes from update_status, rule_flags or configured_reboot;
    // the same code in execution_code alone leaves the run at Done.
    OutcomeFacts facts;
    // Checked apart from the code because the code cannot tell all outcomes apart: Reboot and
    // ConfiguredReboot both return RC_REBOOT_REQUIRED.
    RunOutcome outcome;
    ResultCode code;
  } cases[] = {
      {"nothing needed", {}, RunOutcome::Done, RC_SUCCESS},
      {"nothing needed, soft deps",
       {.soft_dependencies_unmet = true},
       RunOutcome::Done,
       RC_SOFT_DEPENDENCY_NOT_MET},
      {"controller reset only", {.rule_flags = kReset}, RunOutcome::Done, RC_SUCCESS},
      {"package power cycle",
       {.package_power_cycle = true},
       RunOutcome::PowerCycle,
       RC_POWER_CYCLE_REQUIRED},
      {"rule power cycle, soft deps",
       {.rule_flags = kPowerCycle, .soft_dependencies_unmet = true},
       RunOutcome::PowerCycle,
       RC_POWER_CYCLE_REQUIRED_SOFT_DEPS},
      {"power cycle before virtual AC and reboot",
       {.rule_flags = kPowerCycle | kReboot,
        .execution_code = RC_VIRTUAL_AC_REQUESTED,
        .update_status = RC_REBOOT_REQUIRED},
       RunOutcome::PowerCycle,
       RC_POWER_CYCLE_REQUIRED},
      {"virtual AC requested before reboot",
       {.rule_flags = kReboot, .execution_code = RC_VIRTUAL_AC_REQUESTED},
       RunOutcome::VirtualAcRequested,
       RC_VIRTUAL_AC_REQUESTED},
      {"virtual AC required, soft deps",
       {.execution_code = RC_VIRTUAL_AC_REQUIRED, .soft_dependencies_unmet = true},
       RunOutcome::VirtualAcRequired,
       RC_VIRTUAL_AC_REQUIRED},
      {"engine reboot",
       {.update_status = RC_REBOOT_REQUIRED},
       RunOutcome::Reboot,
       RC_REBOOT_REQUIRED},
      {"rule reboot, soft deps",
       {.rule_flags = kReboot, .soft_dependencies_unmet = true},
       RunOutcome::Reboot,
       RC_REBOOT_REQUIRED_SOFT_DEPS},
      {"rule reboot before configured reboot",
       {.rule_flags = kReboot, .configured_reboot = true},
       RunOutcome::Reboot,
       RC_REBOOT_REQUIRED},
      {"configured reboot only",
       {.configured_reboot = true},
       RunOutcome::ConfiguredReboot,
       RC_REBOOT_REQUIRED},
      {"configured reboot, soft deps",
       {.configured_reboot = true, .soft_dependencies_unmet = true},
       RunOutcome::ConfiguredReboot,
       RC_REBOOT_REQUIRED_SOFT_DEPS},
      {"engine code 2 without reboot in the result",
       {.execution_code = RC_REBOOT_REQUIRED},
       RunOutcome::Done,
       RC_SUCCESS},
  };
  for (const auto& c : cases) {
    const OutcomeDecision d = decide_outcome(c.facts);
    EXPECT_EQ(d.outcome, c.outcome) << c.name;
    EXPECT_EQ(d.code, c.code) << c.name;
  }
}

TEST(FlowStages, InventoryVerdictsAndUninstallableTypes) {
  EXPECT_EQ(inventory_verdict(RC_SUCCESS), InventoryVerdict::Collected);
  EXPECT_EQ(inventory_verdict(RC_UPDATE_NOT_PERMITTED), InventoryVerdict::NotPermitted);
  EXPECT_EQ(inventory_verdict(RC_LOCKDOWN), InventoryVerdict::Lockdown);
  // Codes without a verdict of their own fall to Failed. That includes RC_REBOOT_REQUIRED, which
  // is a regular result of an update but not of an inventory.
  for (const ResultCode failed : {RC_FAILURE, RC_QUALIFICATION_ERROR, RC_REBOOT_REQUIRED}) {
    EXPECT_EQ(inventory_verdict(failed), InventoryVerdict::Failed) << int(failed);
  }
  for (const char* type : {"DRVR", "APAC"}) EXPECT_TRUE(uninstall_possible(type)) << type;
  // The type is compared with its case: "DRVR" can be uninstalled, "drvr" cannot, and an empty
  // type is refused as well.
  for (const char* type : {"BIOS", "FRMW", "drvr", ""})
    EXPECT_FALSE(uninstall_possible(type)) << type;
}

// Both runs use the same options object and differ only in check_only, so a difference in the
// passthrough can come from that flag alone. Each run gets a fresh invoker, so nothing set for the
// first can show up in the second.
TEST(FlowStages, RunSettingsTakeTimeOutsAndTheCheckRunsPassThrough) {
  CommandLineOptions options;
  options.inventory_timeout_given = true;
  options.inventory_timeout = 90;
  options.update_timeout_given = true;
  options.update_timeout = 600;
  options.passthrough_given = true;
  options.passthrough = "--verbose";
  ActionInvoker update("en");
  apply_run_settings(options, update);
  // The given flag travels with its value, so a time-out from the command line stays
  // distinguishable from one that was not set.
  EXPECT_TRUE(update.cli_inventory_timeout_given);
  EXPECT_EQ(update.cli_inventory_timeout, 90u);
  EXPECT_TRUE(update.cli_update_timeout_given);
  EXPECT_EQ(update.cli_update_timeout, 600u);
  EXPECT_EQ(update.inventory_passthrough, "") << "only a check run passes through at inventory";

  options.check_only = true;
  ActionInvoker check("en");
  apply_run_settings(options, check);
  EXPECT_EQ(check.inventory_passthrough, "--verbose");
  // A check run hands its passthrough to the inventory and leaves the update's empty.
  EXPECT_EQ(check.update_passthrough, "");
}

// A stop during the update phase: what the engine read from the controller is the outcome. An
// applied update goes on to its report; an outcome the engine could not read is said so, never
// as a plain stop. An engine that could not tell at all (killed after the stop's grace, or its
// document missing) after it had handed the update over leaves the outcome open, said the same
// way; anything else stops as any interrupted run. Without a stop nothing ends here (the outcome
// is settled afterwards). The interruption lasts for the process, so each stopped case runs in a
// child.
TEST(FlowStagesDeathTest, AStopDuringTheUpdateReportsWhatTheEngineRead) {
  const UpdateStatusEntry not_read{"Diagnostics",
                                   "Diagnostics",
                                   "",
                                   {"The update was handed to the controller and its "
                                    "outcome was not read"}};
  const UpdateStatusEntry failed{"Diagnostics", "Diagnostics", "", {"The Operation failed"}};
  // The reports are filled by position, so the order of the values matters. The third is true just
  // for the applied reports, the fourth is false only in the empty report, and the fifth, the mark
  // of an unread outcome, is true only in the report named for it.
  const UpdateStatusReport applied{{}, RC_SUCCESS, true, true};
  const UpdateStatusReport applied_reboot{{}, RC_REBOOT_REQUIRED, true, true};
  // The engine's record of an outcome it did not read (its message id marks it).
  const UpdateStatusReport unread{{not_read}, RC_FAILURE, false, true, true};
  const UpdateStatusReport failure{{failed}, RC_FAILURE, false, true};
  // The same words in a record the engine did not mark: only the mark tells the outcome.
  const UpdateStatusReport words_only{{not_read}, RC_FAILURE, false, true};
  const UpdateStatusReport missing{};  // no document, or the empty room of a killed engine
  // The same statement as in the engine's record above, but worded by the run itself with the
  // signal's name in front. It is expected even where the report is empty and has no text to
  // quote.
  constexpr const char* kHandedOver =
      "Update Package interrupted by SIGTERM: the update was handed to the controller and its "
      "outcome was not read";
  constexpr const char* kStops = "Update Package interrupted by SIGTERM: the run stops here";
  using enum StoppedUpdate;
  const struct {
    const char* name;
    UpdateStatusReport report;
    // This matters only when the report does not settle the outcome. A failure with a hand-over
    // record stops the run if the engine exited by itself, since it told the result; if it was
    // killed, the same report leaves the outcome unread. An applied report wins over both flags.
    bool signalled;    // the engine ended by a signal (killed after the grace)
    bool handed_over;  // the engine's hand-over record is there
    StoppedUpdate end;
    // Also decides what the child expects as return value: a text goes with RC_FAILURE, an empty
    // one with no value at all.
    const char* says;  // printed by the stopped run ("": nothing, it goes on to its report)
  } cases[] = {
      {"applied", applied, false, false, ReportOutcome, ""},
      {"applied, handed over", applied, false, true, ReportOutcome, ""},
      {"applied, reboot required", applied_reboot, false, true, ReportOutcome, ""},
      {"applied, then killed in its clean-up", applied, true, true, ReportOutcome, ""},
      {"not read", unread, false, true, OutcomeNotRead, kHandedOver},
      {"not read, no record", unread, false, false, OutcomeNotRead, kHandedOver},
      {"failed", failure, false, false, RunStops, kStops},
      {"the words without the mark", words_only, false, false, RunStops, kStops},
      {"failed after a hand-over, told by the engine", failure, false, true, RunStops, kStops},
      {"failed, killed, handed over", failure, true, true, OutcomeNotRead, kHandedOver},
      {"failed, killed, nothing handed over", failure, true, false, RunStops, kStops},
      {"missing, killed, handed over", missing, true, true, OutcomeNotRead, kHandedOver},
      {"missing, exited, handed over", missing, false, true, OutcomeNotRead, kHandedOver},
      {"missing, killed, nothing handed over", missing, true, false, RunStops, kStops},
      {"missing, exited, nothing handed over", missing, false, false, RunStops, kStops},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This verdict depends on its three arguments alone, so it can be checked here without a
    // signal. The next call also looks at the interruption, which must never be requested in this
    // process, or the remaining rows would fail.
    EXPECT_EQ(stopped_update_end(c.report, c.signalled, c.handed_over), c.end);
    EXPECT_FALSE(interrupted_update_end(c.report, c.signalled, c.handed_over).has_value())
        << "no signal, no end";
    // A failed expectation inside the child would not reach this process, so the child folds its
    // checks into one exit status: 0 when the return value and the printed text both match. It
    // flushes before reading the capture, so buffered output is not missed.
    EXPECT_EXIT(
        {
          request_interruption(SIGTERM);
          tarnwick::testing::CapturedStdout out;
          const std::optional<ResultCode> end =
              interrupted_update_end(c.report, c.signalled, c.handed_over);
          std::cout.flush();
          const std::string printed = out.text();
          const bool ends = *c.says != '\0';
          const bool ok = end.has_value() == ends && (!ends || *end == RC_FAILURE) &&
                          (ends ? printed.find(c.says) != std::string::npos : printed.empty());
          _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(InteractiveCheckCode, NotNewerOnlyWhenValid) {
  const struct {
    const char* name;
    ResultCode validation;
    std::vector<VersionEntry> entries;
    ResultCode code;
  } cases[] = {
      {"newer", 0, {entry("1.0", "2.0")}, 0},
      {"same", 0, {entry("2.0", "2.0")}, 13},
      {"one of two older", 0, {entry("1.0", "2.0"), entry("3.0", "2.0")}, 13},
      {"soft deps, newer", 13, {entry("1.0", "2.0")}, 13},
      {"hard dependency, same", 4, {entry("2.0", "2.0")}, 4},
      {"qualification, older", 5, {entry("3.0", "2.0")}, 5},
      {"no device", 0, {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interactive_check_code(c.validation, c.entries), c.code) << c.name;
  }
}

TEST(ConsoleQuestions, OnlyTheExactAnswersCount) {
  using enum Confirmation;
  const struct {
    // Answers are whole lines, matched with case and blanks. In "YES\ny \n Y\nYes\n" the first
    // three lines are refused and the fourth is taken. One carriage return before the line feed is
    // dropped, so "Y\r\n" counts as Y.
    const char* input;
    Confirmation answer;
    int invalid;  // "Invalid input." lines before the accepted answer
    // Compared with the end of the output, so nothing may be printed after it.
    const char* echoed;
  } cases[] = {
      {"Y\n", Yes, 0, "Y entered; update was forced by user\n"},
      {"yes\n", Yes, 0, "yes entered; update was forced by user\n"},
      {"Y\r\n", Yes, 0, "Y entered; update was forced by user\n"},
      {"YES\ny \n Y\nYes\n", Yes, 3, "Yes entered; update was forced by user\n"},
      {"n\n", No, 0, "n entered; user chose not to update\n"},
      {"maybe\nNo\n", No, 1, "No entered; user chose not to update\n"},
      {"N", No, 0, "N entered; user chose not to update\n"},  // last line without line feed
      // The input ends before an answer: no choice was made, and the console says so.
      {"y\r", NoAnswer, 1, "nothing was applied\n"},  // the carriage return stays: invalid
      {"", NoAnswer, 0, "nothing was applied\n"},
      {"maybe\n", NoAnswer, 1, "nothing was applied\n"},
  };
  for (const auto& c : cases) {
    // The text stream ends after the row's input, so a row without a valid answer reaches the end
    // of input instead of waiting for more.
    std::istringstream in(c.input);
    tarnwick::testing::CapturedStdout out;
    EXPECT_EQ(get_exec_confirmation(in), c.answer) << c.input;
    const std::string text = out.text();
    // Searching backwards from position 0 can match only at the start, so this requires the
    // question to be the first thing printed.
    EXPECT_EQ(text.rfind("Continue? Y/N\n", 0), 0u) << c.input;
    std::size_t invalid = 0;
    for (std::size_t at = text.find("Invalid input.\n"); at != std::string::npos;
         at = text.find("Invalid input.\n", at + 1)) {
      ++invalid;
    }
    EXPECT_EQ(invalid, static_cast<std::size_t>(c.invalid)) << c.input;
    EXPECT_TRUE(text.ends_with(c.echoed)) << c.input << " -> " << text;
    // Only a real No may be reported as the user's choice; input that ends without an answer must
    // not be.
    EXPECT_EQ(text.find("user chose not to update") != std::string::npos, c.answer == No)
        << c.input << " -> " << text;
  }
}

TEST(ConsoleQuestions, RebootQuestion) {
  {
    std::istringstream in("reboot\nyes\n");
    tarnwick::testing::CapturedStdout out;
    EXPECT_TRUE(get_reboot_confirmation(in));
    // The whole output is compared: after the refused "reboot" the question is not printed again,
    // and the accepted "yes" is not echoed.
    EXPECT_EQ(out.text(),
              "Would you like to reboot your system now?\n\nContinue? Y/N\nInvalid input.\n");
  }
  // The result has just two values, so an input that ends without an answer counts as no and the
  // system is not rebooted.
  for (const char* input : {"No\n", "n\r\n", ""}) {
    std::istringstream in(input);
    tarnwick::testing::CapturedStdout out;
    EXPECT_FALSE(get_reboot_confirmation(in)) << input;
  }
}

TEST(VersionReports, FrameworkAndInstallerVersion) {
  {
    tarnwick::testing::CapturedStdout out;
    EXPECT_EQ(get_is_framework_version(false), 0);
    // The version is spelled out in full, so this expectation has to change together with the
    // framework's version.
    EXPECT_EQ(out.text(), "Update Package version : 25.08.01.1104\n");
  }
  {
    tarnwick::testing::CapturedStdout out;
    EXPECT_EQ(get_is_installer_version(false), 0);
    // A missing installer version is reported in words and is not an error: the return value stays
    // 0.
    EXPECT_EQ(out.text(), "RUK Installer version : Not Available\n");
  }
  {
    // With true the function prints nothing, while the return value is the same as before.
    tarnwick::testing::CapturedStdout out;
    EXPECT_EQ(get_is_installer_version(true), 0);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(SilentFlow, EmptyConfigurationHasEveryFlagOff) {
  const HVXConfig config = empty_hvxconfig();
  EXPECT_FALSE(config.copy_required);
  EXPECT_FALSE(config.reboot_required);
  EXPECT_FALSE(config.redfish_rollback_required);
  EXPECT_TRUE(config.pre_install_plugin.cli_to_stdout.empty());
  // Checks that the setting was not declared at all, which is a different question from whether
  // its value is off.
  EXPECT_FALSE(config.disable_force_update.declared());
}

}  // namespace
}  // namespace tarnwick
