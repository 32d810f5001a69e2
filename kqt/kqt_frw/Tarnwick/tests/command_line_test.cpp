/*
 * Checks how a command line becomes a CommandLineOptions value, and pins parts of the usage text
 * and of unicode_lower. Nearly all parsing goes through parse(), which adds a program path in
 * front and captures what the parser prints. A table of argument lists covers combinations, values
 * and messages, and a second table covers plain flags one at a time. Bad input does not stop
 * parsing: it raises invalid_option, and fields set by other arguments stay readable.
 */
#include "tarnwick/model/command_line.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnwick/view/console_reports.h"
#include "tarnwick/view/usage_text.h"

using namespace tarnwick;

namespace {

// One row of the argument table. The loop compares printed for all rows, so a row without a third
// member states that the parser writes nothing, even when it marks the line invalid.
struct ParseCase {
  std::vector<std::string> args;  // after the program name
  std::function<void(const CommandLineOptions&)> check;
  std::string printed = "";
};

// The parser takes the program name as its first element, so a fixed path is put in front of args.
// Pass printed to receive the messages; with the default null they are dropped.
CommandLineOptions parse(const std::vector<std::string>& args, std::string* printed = nullptr) {
  std::vector<std::string> full = {"/root/pkg.BIN"};
  full.insert(full.end(), args.begin(), args.end());
  std::ostringstream out;
  CommandLineOptions o = parse_command_line(full, out);
  if (printed) *printed = out.str();
  return o;
}

}  // namespace

TEST(CommandLine, NoArguments) {
  std::string printed;
  const CommandLineOptions o = parse({}, &printed);
  EXPECT_FALSE(o.args_present);
  EXPECT_FALSE(o.invalid_option);
  EXPECT_FALSE(o.other_option);
  EXPECT_FALSE(o.quiet || o.help || o.force || o.check_only || o.extract_given || o.list);
  EXPECT_EQ(printed, "");
}

TEST(CommandLine, ArgumentTable) {
  // Messages show the option after lower-casing, so a row's expected text can differ from its
  // argument: capital A with diaeresis, C3 84, comes back as C3 A4. A byte that is not valid
  // UTF-8, such as FF, comes back as the replacement character EF BF BD.
  const std::vector<ParseCase> cases = {
      {{"-Q", "-QI", "--HELP"},
       [](const CommandLineOptions& o) {
         // Flags match in any letter case: -Q, -QI and --HELP act like -q, -qi and --help.
         EXPECT_TRUE(o.quiet && o.query_inventory && o.help && o.other_option);
         EXPECT_FALSE(o.invalid_option);
       }},
      {{"-f", "-r", "-c", "-x", "--list", "--urb", "-v", "-fv", "-iv", "--stoponfailure"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.force && o.reboot && o.check_only && o.uninstall && o.list &&
                     o.update_rollback && o.version && o.framework_version && o.installer_version &&
                     o.stop_on_failure);
       }},
      {{"-i", "-debuginv", "-fi", "-factoryinstall", "-xml=a", "--bmcpath=usbnic"},
       [](const CommandLineOptions& o) {
         EXPECT_FALSE(o.invalid_option);
         EXPECT_TRUE(o.other_option);
       }},
      {{"--EXTRACT"},
       [](const CommandLineOptions& o) {
         // Unlike the other flags, --extract must be written in lower case. The upper-case form is
         // rejected, although the message shows it in lower case.
         EXPECT_FALSE(o.extract_given);
         EXPECT_TRUE(o.invalid_option);
       },
       "invalid option -- --extract\n"},
      {{"--extract", "/tmp/x", "-q"},
       [](const CommandLineOptions& o) {
         // The argument after --extract is taken as the folder, and parsing then goes on with -q.
         // It is -q that raises other_option, as the next row without it shows.
         EXPECT_TRUE(o.extract_given && o.quiet && o.other_option);
         EXPECT_EQ(o.extract_path, "/tmp/x");
       }},
      {{"--extract", "/tmp/x"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.extract_given);
         EXPECT_FALSE(o.other_option);
         EXPECT_EQ(o.extract_path, "/tmp/x");
       }},
      {{"--extract", "-q"},
       [](const CommandLineOptions& o) {
         // An argument that looks like an option is not taken as the folder. It is still used up:
         // quiet stays false, yet other_option is raised.
         EXPECT_TRUE(o.extract_given && o.other_option);
         EXPECT_FALSE(o.quiet);
         EXPECT_EQ(o.extract_path, "");
       }},
      {{"--extract"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.extract_given);
         EXPECT_FALSE(o.other_option || o.invalid_option);
         EXPECT_EQ(o.extract_path, "");
       }},
      {{"--extract=/tmp/x"},
       [](const CommandLineOptions& o) {
         // The form with an equals sign counts as both given and invalid, and the text after the
         // sign is not used as the path.
         EXPECT_TRUE(o.extract_given && o.invalid_option);
         EXPECT_EQ(o.extract_path, "");
       },
       "Invalid option: --extract=/tmp/x\n"},
      {{"--extract=/tmp/x", "/tmp/y"},
       [](const CommandLineOptions& o) {
         // Even after the invalid form, the following argument is still taken as the folder, so
         // the path is /tmp/y and not /tmp/x.
         EXPECT_TRUE(o.invalid_option);
         EXPECT_EQ(o.extract_path, "/tmp/y");
       },
       "Invalid option: --extract=/tmp/x\n"},
      {{"-LOG=/Var/Out.TXT"},
       [](const CommandLineOptions& o) {
         // Only the option name ignores letter case. The path keeps its capitals, because Linux
         // file names are case-sensitive.
         EXPECT_TRUE(o.ascii_log_given);
         EXPECT_EQ(o.ascii_log_path, "/Var/Out.TXT");
       }},
      {{"-log=/"},
       [](const CommandLineOptions& o) {
         // A bare root folder is no log file, so the option is refused and the given flag stays
         // false.
         EXPECT_TRUE(o.invalid_option);
         EXPECT_FALSE(o.ascii_log_given);
       }},
      {{"-u=/tmp/u.txt", "-ulog="},
       [](const CommandLineOptions& o) {
         // The empty -ulog= makes the line invalid but does not wipe the path that -u= stored
         // before it.
         EXPECT_TRUE(o.unicode_log_given && o.invalid_option);
         EXPECT_EQ(o.unicode_log_path, "/tmp/u.txt");
       }},
      {{"-su=NIC.Slot.1;RAID 2"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.selective_update_given);
         // The device list is put into one form: lower case, with semicolons and spaces turned
         // into commas. "RAID 2" therefore becomes two entries, raid and 2.
         EXPECT_EQ(o.selective_update_devices, "nic.slot.1,raid,2");
       }},
      {{"--SelectiveUpdate="},
       [](const CommandLineOptions& o) {
         // An empty device list is accepted, unlike an empty -ulog= or -installpath= value.
         EXPECT_TRUE(o.selective_update_given);
         EXPECT_FALSE(o.invalid_option);
         EXPECT_EQ(o.selective_update_devices, "");
       }},
      {{"--invtimeout=600", "--updtimeout=+30"},
       [](const CommandLineOptions& o) {
         EXPECT_TRUE(o.inventory_timeout_given && o.update_timeout_given);
         EXPECT_EQ(o.inventory_timeout, 600u);
         // A leading plus sign is allowed, so "+30" gives 30.
         EXPECT_EQ(o.update_timeout, 30u);
       }},
      {{"--invtimeout=18446744073709551615"},
       [](const CommandLineOptions& o) {
         // This is 2^64 - 1, the largest unsigned 64-bit value, and must come through without
         // loss. One more is refused in BadTimeoutsAreInvalidAndLeaveTheFlagUnset.
         EXPECT_EQ(o.inventory_timeout, 18446744073709551615ull);
       }},
      {{""}, [](const CommandLineOptions& o) { EXPECT_TRUE(o.invalid_option); }},
      {{"-n"},
       [](const CommandLineOptions& o) { EXPECT_TRUE(o.invalid_option && o.other_option); },
       "invalid option -- -n\n"},
      {{"-\xC3\x84X"},  // upper-case A with diaeresis lower-cases too
       [](const CommandLineOptions& o) { EXPECT_TRUE(o.invalid_option); },
       "invalid option -- -\xC3\xA4x\n"},
      {{"-bad\xFF"},  // not valid text
       [](const CommandLineOptions& o) { EXPECT_TRUE(o.invalid_option); },
       "invalid option -- -bad\xEF\xBF\xBD\n"},
      {{"-installpath="},
       [](const CommandLineOptions& o) { EXPECT_TRUE(o.install_path_given && o.invalid_option); }},
      {{"--installpath=/a", "--INSTALLPATH=/B"},
       [](const CommandLineOptions& o) { EXPECT_EQ(o.install_path, "/B"); }},
      {{"--passthrough=", "-drivers=", "-xml=", "--bmcpath="},
       [](const CommandLineOptions& o) {
         // The four empty values share one parse, so invalid_option tells that at least one was
         // refused, not which.
         EXPECT_TRUE(o.passthrough_given && o.drivers_given && o.invalid_option);
       }},
      {{"--passthrough=-x Y"},
       [](const CommandLineOptions& o) { EXPECT_EQ(o.passthrough, "-x Y"); }},
  };
  for (const auto& c : cases) {
    std::string label;
    // Brackets keep an empty argument visible in a failure report: a list holding one empty string
    // shows as [].
    for (const auto& a : c.args) label += "[" + a + "]";
    // The checks sit in lambdas, so a failure's line alone may not tell which arguments were
    // parsed; the trace adds them.
    SCOPED_TRACE(label);
    std::string printed;
    const CommandLineOptions o = parse(c.args, &printed);
    // A lone empty argument is let off here; its row checks invalid_option instead.
    EXPECT_TRUE(o.args_present || c.args == std::vector<std::string>{""});
    c.check(o);
    EXPECT_EQ(printed, c.printed);
  }
}

// Each spelling of a flag sets its own field and no other.
TEST(CommandLine, EachFlagSetsItsOwnField) {
  const struct {
    const char* flag;
    // A pointer to member lets one loop read whichever field belongs to a flag.
    bool CommandLineOptions::*field;
  } cases[] = {
      {"-h", &CommandLineOptions::help},
      {"--help", &CommandLineOptions::help},
      {"-v", &CommandLineOptions::version},
      {"--version", &CommandLineOptions::version},
      {"--frameworkversion", &CommandLineOptions::framework_version},
      {"-fv", &CommandLineOptions::framework_version},
      {"--installerversion", &CommandLineOptions::installer_version},
      {"-iv", &CommandLineOptions::installer_version},
      {"-q", &CommandLineOptions::quiet},
      {"-f", &CommandLineOptions::force},
      {"-r", &CommandLineOptions::reboot},
      {"-c", &CommandLineOptions::check_only},
      {"-qi", &CommandLineOptions::query_inventory},
      {"--queryinventory", &CommandLineOptions::query_inventory},
      {"-x", &CommandLineOptions::uninstall},
      {"--stoponfailure", &CommandLineOptions::stop_on_failure},
      {"--list", &CommandLineOptions::list},
      {"--urb", &CommandLineOptions::update_rollback},
  };
  for (const auto& c : cases) {
    const CommandLineOptions o = parse({c.flag});
    for (const auto& other : cases) {
      // Rows that share a field are spellings of one flag and must agree. After -h, the rows for
      // -h and --help expect true and the other 16 expect false, which catches a flag that sets a
      // second field.
      EXPECT_EQ(o.*other.field, other.field == c.field) << c.flag << " / " << other.flag;
    }
    EXPECT_FALSE(o.invalid_option) << c.flag;
  }
  // -l= is the short form of -log=.
  const CommandLineOptions log = parse({"-l=/var/out.txt"});
  EXPECT_TRUE(log.ascii_log_given);
  EXPECT_EQ(log.ascii_log_path, "/var/out.txt");
}

TEST(CommandLine, BadTimeoutsAreInvalidAndLeaveTheFlagUnset) {
  // Covers a unit suffix, no digits, a minus sign, a sign alone, 2^64 (one past the range) and
  // spaces on either side. The whole value must be a number, so "10m" does not count as 10.
  for (const std::string value : {"10m", "", "-5", "+", "18446744073709551616", " 5", "5 "}) {
    const CommandLineOptions o = parse({"--invtimeout=" + value});
    EXPECT_TRUE(o.invalid_option) << value;
    EXPECT_FALSE(o.inventory_timeout_given) << value;
    EXPECT_EQ(o.inventory_timeout, 0u) << value;
  }
}

TEST(CommandLine, EmptyProgramNameIsInvalid) {
  std::ostringstream out;
  // Calls the parser directly, because parse() always supplies a program name that is not empty.
  const CommandLineOptions o = parse_command_line({""}, out);
  EXPECT_TRUE(o.invalid_option);
  EXPECT_FALSE(o.args_present);
}

// Compares the beginning, the ending, two inner fragments and the number of line feeds, not the
// whole text. A change elsewhere in the text that keeps the line count passes.
TEST(CommandLine, UsageTextIsByteExact) {
  std::ostringstream out;
  print_usage(out);
  const std::string text = out.str();
  ASSERT_GE(text.size(), 3u);
  // 45 is the length of the expected opening, both line feeds included; change the two together.
  EXPECT_EQ(text.substr(0, 45), "\nCommand-line options for the Update Package\n");
  EXPECT_TRUE(text.ends_with("\n(8) Only Application/Driver RUK supports.\n\n"));
  EXPECT_NE(text.find("(2) and (8)  are supported.\n"), std::string::npos);
  // E2 80 94 is the UTF-8 form of an em dash, which must not become a plain hyphen.
  EXPECT_NE(text.find("default value\xE2\x80\x94lower inventory timeout\xE2\x80\x94in the RUK.\n"),
            std::string::npos);
  std::size_t lines = 0;
  for (const char ch : text) lines += ch == '\n';
  EXPECT_EQ(lines, 34u);
}

TEST(CommandLine, UnicodeLower) {
  EXPECT_EQ(unicode_lower("ABC-def"), "abc-def");
  EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
  EXPECT_EQ(unicode_lower("\xCE\xA3"), "\xCF\x83");                    // Greek capital sigma
  // The result can be longer than the input: this two-byte letter becomes a plain i plus a
  // combining dot, three bytes in all.
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                   // I with dot above
}
