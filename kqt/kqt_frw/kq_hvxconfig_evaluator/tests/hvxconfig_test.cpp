/*
 * Checks how HVXConfig.xml is read, both from the shipped payload folder and from small documents
 * written into a temporary folder. Most cases go through the fixture, which stores the given bytes
 * as the configuration file and calls the real parse_hvxconfig_xml, so opening, the first pass and
 * the fallback are exercised together. The expectations pin exact text comparison, zero for bad
 * numbers, replacement of whole entries and text carried over between elements. They also tie the
 * engine's run deadlines to the time-outs in the shipped file.
 */
#include "kq_hvxconfig_evaluator/hvxconfig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "HalvexEntry.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture object and so its own folder; a second parse_bytes in the same
// test overwrites the first document.
class HvxConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = temp_.path(); }
  void TearDown() override { fs::remove_all(dir_); }

  std::optional<HVXConfig> parse_bytes(const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the parser opens the file. Binary mode keeps the bytes as given, which the encoding and
    // byte-order mark tests rely on.
    std::ofstream(dir_ / "HVXConfig.xml", std::ios::binary) << bytes;
    return parse_hvxconfig_xml(dir_.string());
  }
  // A document with the given content inside the root.
  std::optional<HVXConfig> parse_body(const std::string& body) {
    return parse_bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HVXConfig>" + body +
                       "</HVXConfig>\n");
  }

  tarnwick::testing::TempFolder temp_{"hvxconfig"};
  fs::path dir_;
};

// The engine's deadline of each phase ends early enough for the run to hand back what it took
// before the front end's time-out of that phase stops it.
TEST_F(HvxConfigTest, TheEnginesDeadlinesLeaveTimeBeforeThePhaseTimeOuts) {
  // The time-outs come from the shipped file and not from constants, so editing either the payload
  // or the deadlines can make this test fail.
  const auto config = parse_hvxconfig_xml(KQT_PAYLOAD_DIR);
  ASSERT_TRUE(config.has_value());
  const struct {
    const char* phase;
    std::chrono::seconds deadline;
    std::chrono::seconds timeout;
  } phases[] = {
      {"inventory", kInventoryRunDeadline, std::chrono::seconds(config->inventory_plugin.timeout)},
      {"update", kUpdateRunDeadline, std::chrono::seconds(config->execution_plugin.timeout)},
  };
  for (const auto& p : phases) {
    EXPECT_GT(p.deadline.count(), 0) << p.phase;
    // The deadline and the hand-back time must fit into the time-out together. With the shipped
    // inventory time-out of 1200 seconds, their sum may be 1200 at most.
    EXPECT_LE((p.deadline + kRunHandBackTime).count(), p.timeout.count()) << p.phase;
  }
}

TEST_F(HvxConfigTest, PathJoinsWithoutNormalising) {
  EXPECT_EQ(hvxconfig_path("/tmp/w"), "/tmp/w/HVXConfig.xml");
  // The slash is added without looking at the folder's end; POSIX path lookup treats the doubled
  // slash as one.
  EXPECT_EQ(hvxconfig_path("/tmp/w/"), "/tmp/w//HVXConfig.xml");
}

TEST_F(HvxConfigTest, ShippedConfigurationGivesTheEngineCommandsAndTimeouts) {
  const auto config = parse_hvxconfig_xml(KQT_PAYLOAD_DIR);
  ASSERT_TRUE(config.has_value());
  // In the first pass this flag starts true, so false here needs a CopyRequired of exactly "0" in
  // the shipped file.
  EXPECT_FALSE(config->copy_required);
  EXPECT_FALSE(config->reboot_required);
  EXPECT_FALSE(config->redfish_rollback_required);
  EXPECT_EQ(config->operating_system, "lx");

  const PluginConfig& inv = config->inventory_plugin;
  EXPECT_EQ(inv.plugin_type, 0u);
  EXPECT_EQ(inv.description, "Inventory");
  EXPECT_EQ(inv.timeout, 1200u);
  EXPECT_EQ(inv.startfile, "Halvex.bin");
  EXPECT_EQ(inv.cli_to_stdout, "Halvex.bin -i");
  EXPECT_EQ(inv.cli_to_file, (CommandOutputPair{"Halvex.bin -i -o inv.xml", "inv.xml"}));
  // Messages keep document order and carry their own ids; the ids skip 2, so an id is not an index
  // into the vector.
  EXPECT_EQ(inv.messages, (std::vector<PluginMessage>{{0, "Inventory Success"},
                                                      {1, "Inventory failing reason 1"},
                                                      {3, "Inventory failing reason n"}}));

  const PluginConfig& exec = config->execution_plugin;
  EXPECT_EQ(exec.plugin_type, 1u);
  EXPECT_EQ(exec.timeout, 3600u);
  EXPECT_EQ(exec.startfile, "Halvex.bin");
  EXPECT_EQ(exec.cli_to_file, (CommandOutputPair{"Halvex.bin -u -o update.xml", "update.xml"}));
  EXPECT_EQ(exec.cliforce_to_stdout, "Halvex.bin -u");
  EXPECT_EQ(exec.cliforce_to_file,
            (CommandOutputPair{"Halvex.bin -u -f -o update.xml", "update.xml"}));
  EXPECT_EQ(exec.messages.size(), 3u);

  // Entries that no plug-in was filed under must still equal a default-constructed one.
  EXPECT_EQ(config->uninstall_plugin, PluginConfig{});
  EXPECT_EQ(config->pre_install_plugin, PluginConfig{});
  EXPECT_EQ(config->post_install_plugin, PluginConfig{});
  for (const FeatureConfig* f :
       {&config->extract_drivers, &config->install_drivers_only, &config->install_path,
        &config->disable_force_update, &config->selective_update, &config->uninstall_supported}) {
    EXPECT_FALSE(f->declared());
  }
}

TEST_F(HvxConfigTest, RunWideFlagsNeedTheExactText) {
  struct Case {
    std::string body;
    bool copy_required;
    bool reboot_required;
    bool redfish_rollback_required;
  };
  // The first row gives the defaults with no flag element present. The others show that each flag
  // has one text that changes it, "0" for the copy flag and "1" for the other two; a leading
  // space, a leading zero or "true" leaves the default.
  const Case cases[] = {
      {"", true, false, false},
      {"<CopyRequired>0</CopyRequired>", false, false, false},
      {"<CopyRequired>1</CopyRequired>", true, false, false},
      {"<CopyRequired> 0</CopyRequired>", true, false, false},
      {"<CopyRequired>00</CopyRequired>", true, false, false},
      {"<RebootRequired>1</RebootRequired>", true, true, false},
      {"<RebootRequired>true</RebootRequired>", true, false, false},
      {"<RebootRequired> 1</RebootRequired>", true, false, false},
      {"<RebootRequired>01</RebootRequired>", true, false, false},
      {"<RedfishRollbackRequired>1</RedfishRollbackRequired>", true, false, true},
  };
  for (const Case& c : cases) {
    const auto config = parse_body(c.body);
    ASSERT_TRUE(config.has_value()) << c.body;
    EXPECT_EQ(config->copy_required, c.copy_required) << c.body;
    EXPECT_EQ(config->reboot_required, c.reboot_required) << c.body;
    EXPECT_EQ(config->redfish_rollback_required, c.redfish_rollback_required) << c.body;
  }
}

TEST_F(HvxConfigTest, NumericAttributesThatDoNotParseGiveZero) {
  // A leading plus sign is accepted, so "+30" gives 30. The last value is 2 to the power 64, one
  // more than a 64-bit unsigned number can hold, and gives 0 instead of wrapping or being capped.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"-5", 0}, {"", 0}, {"12s", 0}, {"+30", 30}, {"18446744073709551616", 0}};
  for (const auto& [timeout, expected] : cases) {
    const auto config = parse_body(
        std::string("<Plugin description=\"Inventory\" type=\"x\" timeout=\"") + timeout + "\"/>");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->inventory_plugin.timeout, expected) << timeout;
    // The type attribute is "x" in every case, so it fails to parse as well and gives 0
    // independently of the time-out.
    EXPECT_EQ(config->inventory_plugin.plugin_type, 0u);
  }
  // Any attribute other than description and timeout sets the type.
  const auto kind = parse_body("<Plugin description=\"Inventory\" kind=\"7\"/>");
  EXPECT_EQ(kind->inventory_plugin.plugin_type, 7u);
}

TEST_F(HvxConfigTest, PluginSelectionByDescription) {
  // Four of these plug-ins go to the execution entry: "Execution", "Update", the one without a
  // description, and "preinstall", whose lower-case spelling does not match "PreInstall". Their
  // start files are a, b, c and d in that order, so d remains.
  const auto config = parse_body(
      "<Plugins>"
      "<Plugin description=\"Execution\"><Startfile>a</Startfile></Plugin>"
      "<Plugin description=\"Update\"><Startfile>b</Startfile></Plugin>"
      "<Plugin><Startfile>c</Startfile></Plugin>"
      "<Plugin description=\"UnInstall\"><CliToStdout><Command>u</Command></CliToStdout></Plugin>"
      "<Plugin description=\"PreInstall\" timeout=\"60\"><CliToStdout><Command>pre.sh -x"
      "</Command></CliToStdout></Plugin>"
      "<Plugin description=\"PostInstall\"><CliToStdout><Command>post</Command></CliToStdout>"
      "</Plugin>"
      "<Plugin description=\"preinstall\"><Startfile>d</Startfile></Plugin>"
      "</Plugins>");
  ASSERT_TRUE(config.has_value());
  // Descriptions are compared exactly; the last plug-in for an entry wins.
  EXPECT_EQ(config->execution_plugin.startfile, "d");
  EXPECT_EQ(config->uninstall_plugin.cli_to_stdout, "u");
  EXPECT_EQ(config->pre_install_plugin.cli_to_stdout, "pre.sh -x");
  EXPECT_EQ(config->pre_install_plugin.timeout, 60u);
  EXPECT_EQ(config->post_install_plugin.cli_to_stdout, "post");
  // No plug-in here is described as "Inventory", so that entry stays at its defaults.
  EXPECT_EQ(config->inventory_plugin, PluginConfig{});

  const auto last = parse_body(
      "<Plugin description=\"Execution\"><Startfile>a</Startfile></Plugin>"
      "<Plugin description=\"Update\"><Startfile>b</Startfile></Plugin>"
      "<Plugin><Startfile>c</Startfile></Plugin>");
  EXPECT_EQ(last->execution_plugin.startfile, "c");
  // The empty description shows that the last plug-in replaces the entry as a whole; nothing of
  // the earlier "Update" is merged into it.
  EXPECT_EQ(last->execution_plugin.description, "");
}

TEST_F(HvxConfigTest, ElementWithoutTextTakesTheLastTextSeen) {
  // The empty Startfile comes right after the operating system's text. The second Message has no
  // id and keeps the 4 of the first, while the id "x" does not parse and gives 0. The loose
  // Command is held for a later Output, and none follows.
  const auto config = parse_body(
      "<Runtime><OperatingSystem>lx</OperatingSystem></Runtime>"
      "<Plugin description=\"Inventory\"><Startfile></Startfile>"
      "<Modules><Module>m1</Module><Module>m2</Module></Modules>"
      "<Messages><Message id=\"4\">four</Message><Message>again</Message>"
      "<Message id=\"x\">zero</Message></Messages>"
      "<CliToFile><Output>only.xml</Output></CliToFile>"
      "<Command>loose</Command>"
      "</Plugin>");
  ASSERT_TRUE(config.has_value());
  const PluginConfig& p = config->inventory_plugin;
  // "lx" is the text of OperatingSystem, the last text event before the empty Startfile ended.
  EXPECT_EQ(p.startfile, "lx");
  EXPECT_EQ(p.modules, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(p.messages, (std::vector<PluginMessage>{{4, "four"}, {4, "again"}, {0, "zero"}}));
  // An Output alone completes a pair with an empty command.
  EXPECT_EQ(p.cli_to_file, (CommandOutputPair{"", "only.xml"}));
}

TEST_F(HvxConfigTest, FeaturesByExactName) {
  // The feature named "Other" matches no entry and is dropped without making the parse fail.
  const auto config = parse_body(
      "<FeatureSet>"
      "<Feature name=\"InstallPath\"><commandLine value=\"/opt/x/$PATH\" kind=\"dir\"/></Feature>"
      "<Feature name=\"SelectiveUpdate\"><commandLine value=\"--sel\" a=\"1\" b=\"2\"/></Feature>"
      "<Feature name=\"Other\"><commandLine value=\"y\"/></Feature>"
      "</FeatureSet>"
      "<Feature name=\"DisableForceUpdate\"/>");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->install_path.name, "InstallPath");
  EXPECT_EQ(config->install_path.command_line, (FeatureCommandLine{"/opt/x/$PATH", "dir"}));
  // Attributes other than value share one field, so b="2" overwrites a="1".
  EXPECT_EQ(config->selective_update.command_line, (FeatureCommandLine{"--sel", "2"}));
  // A Feature element with a name and no command line already counts as declared.
  EXPECT_TRUE(config->disable_force_update.declared());
  EXPECT_FALSE(config->extract_drivers.declared());
  EXPECT_FALSE(config->uninstall_supported.declared());
}

TEST_F(HvxConfigTest, StrayByteOrderMarkTakesTheFallbackPass) {
  // The marks stand before the declaration, between it and the root, and after the root. The
  // fallback has to remove all of them before it parses.
  const std::string bom = "\xEF\xBB\xBF";
  const auto config = parse_bytes(
      bom + bom + "<?xml version=\"1.0\"?>" + bom +
      "<HVXConfig><Runtime><OperatingSystem>lx</OperatingSystem>"
      "<CopyRequired>1</CopyRequired><RebootRequired>1</RebootRequired>"
      "<RedfishRollbackRequired>1</RedfishRollbackRequired></Runtime>"
      "<Plugin description=\"Inventory\" timeout=\"1200\"><Startfile>Halvex.bin</Startfile>"
      "<CliToFile><Command>Halvex.bin -i -o inv.xml</Command><Output>inv.xml</Output>"
      "</CliToFile></Plugin>"
      "<Plugin description=\"PreInstall\"><CliToStdout><Command>pre</Command></CliToStdout>"
      "</Plugin>"
      "<Feature name=\"InstallPath\"><commandLine value=\"/opt\"/></Feature>"
      "<Feature name=\"SelectiveUpdate\"><commandLine value=\"s\"/></Feature>"
      "</HVXConfig>" +
      bom);
  ASSERT_TRUE(config.has_value());
  // The document asks for a copy, a reboot and a rollback, so the first pass would have set all
  // three flags to true. Three false values show that the fallback pass gave the result.
  EXPECT_FALSE(config->copy_required);
  EXPECT_FALSE(config->reboot_required);
  EXPECT_FALSE(config->redfish_rollback_required);
  EXPECT_EQ(config->operating_system, "lx");
  EXPECT_EQ(config->inventory_plugin.timeout, 1200u);
  EXPECT_EQ(config->inventory_plugin.cli_to_file,
            (CommandOutputPair{"Halvex.bin -i -o inv.xml", "inv.xml"}));
  // The fallback knows only the inventory and execution entries and no install path.
  EXPECT_EQ(config->execution_plugin.cli_to_stdout, "pre");
  // The "PreInstall" plug-in was filed under the execution entry in this pass, so its own entry
  // keeps the defaults.
  EXPECT_EQ(config->pre_install_plugin, PluginConfig{});
  EXPECT_FALSE(config->install_path.declared());
  EXPECT_TRUE(config->selective_update.declared());
}

// Covers the ways to get no value: the folder does not exist, both passes meet malformed or empty
// content, or the fallback is left with empty text because the bytes are not valid UTF-8.
TEST_F(HvxConfigTest, FailuresCarryNoValue) {
  EXPECT_FALSE(parse_hvxconfig_xml((dir_ / "missing").string()).has_value());
  // Still malformed once the byte-order marks are gone.
  EXPECT_FALSE(parse_bytes("<HVXConfig>\xEF\xBB\xBF<Plugin></HVXConfig>").has_value());
  EXPECT_FALSE(parse_bytes("").has_value());
  // Not UTF-8 and rejected by the first pass: the fallback has no text to read.
  EXPECT_FALSE(parse_bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xEF\xBB\xBF"
                           "<HVXConfig><OperatingSystem>\xE9</OperatingSystem></HVXConfig>")
                   .has_value());
}

TEST_F(HvxConfigTest, DeclaredSingleByteEncodingIsHonouredInTheFirstPass) {
  const auto config = parse_bytes(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
      "<HVXConfig><OperatingSystem>l\xE9</OperatingSystem></HVXConfig>");
  ASSERT_TRUE(config.has_value());
  // Byte E9 is U+00E9 in ISO-8859-1, which is C3 A9 in UTF-8. The fallback would have read such
  // bytes as empty text, so this value can only come from the first pass.
  EXPECT_EQ(config->operating_system, "l\xC3\xA9");
}

}  // namespace
}  // namespace tarnwick
