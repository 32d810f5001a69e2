/*
 * Feeds argument lists through the real command-line parser and checks which combinations are
 * refused, what is printed and which result code comes back. The rule table looks at the refusal
 * number alone, while the dispatch tests run the start screen or the command handler and compare
 * the complete standard output. Since whole texts are compared, a single additional printed line
 * fails a test. The parser's own messages go to a separate stream and so stay out of those
 * comparisons.
 */
#include "tarnwick/controller/option_dispatch.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnwick/model/command_line.h"
#include "tarnwick/view/usage_text.h"

using namespace tarnwick;

namespace {

// Puts a program name in front because the parser takes the complete argument list, so {"-q"} is
// parsed as {"pkg.BIN", "-q"}. Text the parser writes to its stream is dropped.
CommandLineOptions parse(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"pkg.BIN"};
  full.insert(full.end(), args.begin(), args.end());
  std::ostringstream ignored;
  return parse_command_line(full, ignored);
}

}  // namespace

// Rule 0 means the combination is accepted. Neighbouring rows often differ by one argument to pin
// down what flips the answer: "-qi" gives 2, adding "-q" gives 0, and adding "-f" to both gives 2
// again.
TEST(OptionRefusal, RuleTable) {
  const struct {
    std::vector<std::string> args;
    int rule;
  } cases[] = {
      {{}, 0},
      {{"-q"}, 0},
      {{"-h"}, 0},
      {{"-q", "-h"}, 0},
      {{"-n"}, 1},
      {{"--extract=/x"}, 1},
      {{"-q", "-log="}, 1},
      {{"-qi"}, 2},
      {{"-qi", "-q"}, 0},
      {{"-qi", "-q", "-f"}, 2},
      {{"-qi", "-q", "--list"}, 2},
      {{"-qi", "-q", "-su=a"}, 2},
      {{"-qi", "-q", "--installpath=/a"}, 2},
      {{"-qi", "-q", "-c"}, 0},
      {{"-su=a"}, 3},
      {{"-su=a", "-q"}, 0},
      {{"-su=a", "-q", "-v"}, 3},
      {{"-su=a", "-q", "--extract", "/x"}, 3},
      {{"--installpath=/a"}, 4},
      {{"--installpath=/a", "-q"}, 0},
      {{"--installpath=/a", "-q", "-h"}, 4},
      {{"--extract", "/x"}, 0},
      {{"--extract", "/x", "-c"}, 5},
      {{"--extract", "-q"}, 5},
      {{"--extract"}, 0},
      {{"-f"}, 6},
      {{"-f", "-q"}, 0},
      {{"-c", "-f", "-q"}, 6},
      {{"-c", "-r"}, 6},
      {{"-c"}, 0},
      {{"-r"}, 0},
      {{"--list", "-v"}, 0},
  };
  // The label brackets the arguments, so a failing row reads as [-su=a][-q]; the row without
  // arguments has an empty label.
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(refused_option_rule(parse(c.args)), c.rule) << label;
  }
}

TEST(OptionRefusal, RefusalPrintsTheMessageAndTheUsage) {
  ::testing::internal::CaptureStdout();
  // A lone "-f" is refused by rule 6 in the table above, so the message comes before the usage
  // text.
  EXPECT_EQ(launch_start_screen_cli(parse({"-f"})), RC_INVALID_OPTION);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string("Invalid option combination\n") + kUsageText + "\n");

  // The parser has already reported an invalid option; only the usage follows.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(launch_start_screen_cli(parse({"-n"})), RC_INVALID_OPTION);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kUsageText) + "\n");
}

TEST(OptionDispatch, HelpAndTheReportsThatNeedNoPackage) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(launch_start_screen_cli(parse({"-h"})), RC_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kUsageText) + "\n");

  // A row needs at least one argument, because the failure text calls args.front().
  const struct {
    std::vector<std::string> args;
    ResultCode code;
    std::string printed;
  } cases[] = {
      {{"-fv"}, RC_SUCCESS, "Update Package version : 25.08.01.1104\n"},
      {{"-fv", "-q"}, RC_SUCCESS, "Update Package version : 25.08.01.1104\n"},
      {{"-iv"}, RC_SUCCESS, "RUK Installer version : Not Available\n"},
      {{"-iv", "-q"}, RC_SUCCESS, ""},
      // No package description in the test's folder: no selective update support.
      {{"-q", "-su=a"}, RC_FAILURE, "Selective udpate not supported\n"},
      {{"-q", "-qi"}, RC_FAILURE, "Inventory not suppported\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(launch_start_screen_cli(parse(c.args)), c.code) << c.args.front();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.args.front();
  }
}

TEST(OptionDispatch, UpdateCommandLinesContinueWithTheInteractiveUpdate) {
  // --stoponfailure without -q starts the interactive update even with report options given.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--stoponfailure", "--list"}, {"--stoponfailure", "-v"}, {"-c"}, {"-r"}, {"-x"}}) {
    ::testing::internal::CaptureStdout();
    // Calls the handler directly, since the value under test is the code that tells the caller to
    // go on. The failure text shows the number of arguments, not the arguments themselves.
    EXPECT_EQ(handle_cmd_args(parse(args)), VALD_CMD_OPTION) << args.size();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}
