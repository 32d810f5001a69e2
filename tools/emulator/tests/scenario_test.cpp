/*
 * Feeds scenario text to the parser and compares the resulting ControllerState, or the error
 * message, with the expected one. apply_scenario_line takes one line with its number,
 * apply_scenario_text splits a text and numbers its lines, and load_scenario_file reads a path and
 * returns a new state. The two apply functions change the state they are given, so settings pile
 * up over calls, and tests that try one value at a time build a new state for each case. Failures
 * arrive as ScenarioError, whose text begins with the origin and, for a bad line, its number.
 */
#include "kqt_emulator/scenario.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace kqt_emu;

// Pins what a state holds before a scenario line is applied; keys that a scenario leaves out keep
// these values. 0x22 is the code that the name T3 gives in the generation table below.
TEST(EmuScenario, DefaultsDescribeAPlainT3Controller) {
  const ControllerState s;
  EXPECT_EQ(s.identity.generation_code, 0x22);
  EXPECT_EQ(s.identity.brand_status, 1);
  EXPECT_EQ(s.identity.lockdown, 0);
  EXPECT_EQ(s.identity.default_system_id, 0x0A00);
  EXPECT_EQ(s.device_nodes, std::vector<std::string>{"/dev/ipmi0"});
  EXPECT_TRUE(s.faults.empty());
}

TEST(EmuScenario, KeysSetTheControllerState) {
  emu_test::ScratchDir dir;
  const auto path = dir.write("s.txt",
                              "# a branded, locked-down T7\n"
                              "\n"
                              "generation = T7\n"
                              "brand_status = 3\n"
                              "product_name = \"  Padded Name  \"\n"
                              "default_product_name = Plain Name\n"
                              "lockdown = on\n"
                              "default_system_id = 0xABCD\n"
                              "storage_type = 2\n"
                              "device_nodes = /dev/ipmi/0 /dev/ipmidev/0\n"
                              "answer 30 a2 01 = 00 12 34\n"
                              "fault 30 BD = cc c3 skip 1 times 2\n"
                              "fault * = delay 250\n");
  const ControllerState s = load_scenario_file(path);
  EXPECT_EQ(s.identity.generation_code, 0x60);
  EXPECT_EQ(s.identity.brand_status, 3);
  // Quotes keep the outer spaces; the unquoted name on the next line loses the space after its
  // equals sign.
  EXPECT_EQ(s.identity.product_name, "  Padded Name  ");
  EXPECT_EQ(s.identity.default_product_name, "Plain Name");
  EXPECT_EQ(s.identity.lockdown, 1);
  EXPECT_EQ(s.identity.default_system_id, 0xABCD);
  EXPECT_EQ(s.identity.storage_type, 2);
  // The list replaces the default /dev/ipmi0 and is not added to it.
  EXPECT_EQ(s.device_nodes, (std::vector<std::string>{"/dev/ipmi/0", "/dev/ipmidev/0"}));
  ASSERT_EQ(s.answers.size(), 1u);
  // Bytes left of the equals sign are the request to match, those right of it the answer, both in
  // hexadecimal without a 0x prefix.
  EXPECT_EQ(s.answers[0].match, (std::vector<std::uint8_t>{0x30, 0xA2, 0x01}));
  EXPECT_EQ(s.answers[0].answer, (std::vector<std::uint8_t>{0x00, 0x12, 0x34}));
  ASSERT_EQ(s.faults.size(), 2u);
  // The word cc selects the kind and c3 is its value in hexadecimal, whereas the 250 after delay
  // is decimal.
  EXPECT_EQ(s.faults[0].kind, FaultKind::CompletionCode);
  EXPECT_EQ(s.faults[0].value, 0xC3);
  EXPECT_EQ(s.faults[0].skip, 1);
  EXPECT_EQ(s.faults[0].times, 2);
  // Comment and blank lines count too: the first fault is the twelfth line of the text, not the
  // tenth setting.
  EXPECT_EQ(s.faults[0].origin, path + ":12");
  // A star is stored as an empty match. Leaving the request bytes out is not the same thing and is
  // refused, as "fault = drop" shows further down.
  EXPECT_TRUE(s.faults[1].match.empty());
  EXPECT_EQ(s.faults[1].kind, FaultKind::Delay);
  EXPECT_EQ(s.faults[1].value, 250);
}

TEST(EmuScenario, CommentsEndALineOutsideQuotes) {
  ControllerState s;
  // A # is text inside quotes and also when no space comes before it, so Rack#2 stays whole, while
  // "times 1 # once" ends after the 1.
  apply_scenario_text(s,
                      "generation = T4   # the code is 0x30\n"
                      "product_name = \"Model #7 # quoted\"  # comment\n"
                      "default_product_name = Rack#2\n"
                      "fault 30 bd = cc c3 times 1 # once\n",
                      "x");
  EXPECT_EQ(s.identity.generation_code, 0x30);
  EXPECT_EQ(s.identity.product_name, "Model #7 # quoted");
  EXPECT_EQ(s.identity.default_product_name, "Rack#2");
  ASSERT_EQ(s.faults.size(), 1u);
  EXPECT_EQ(s.faults[0].times, 1);
}

TEST(EmuScenario, GenerationsByNameAndCode) {
  // Names are read in either case, as t4 shows. A number needs no name of its own: 0x61 is taken
  // as it stands, and 14 is decimal, not 0x14.
  const std::pair<const char*, int> cases[] = {{"T2", 0x10},   {"T3", 0x22}, {"t4", 0x30},
                                               {"T5", 0x40},   {"T6", 0x50}, {"T7", 0x60},
                                               {"0x61", 0x61}, {"14", 14}};
  for (const auto& [text, code] : cases) {
    ControllerState s;
    apply_scenario_line(s, std::string("generation = ") + text, "x", 1);
    EXPECT_EQ(s.identity.generation_code, code) << text;
  }
}

TEST(EmuScenario, ErrorsNameFileAndLine) {
  struct Case {
    const char* line;
    const char* expected;  // part of the message after "FILE:LINE: "
  };
  // 256 and 0x10000 are the first values that no longer fit one and two bytes, and "times 0" lies
  // below the lowest count. T9 has the form of a name, so it is reported as unknown and not as a
  // bad number.
  const Case cases[] = {
      {"generation T3", "expected 'key = value'"},
      {"colour = blue", "unknown key 'colour'"},
      {"generation = T9", "unknown generation 'T9'"},
      {"generation = 256", "out of range"},
      {"brand_status = two", "bad brand status 'two'"},
      {"default_system_id = 0x10000", "out of range"},
      {"lockdown = maybe", "bad lockdown byte"},
      {"device_nodes = /dev/sda", "unknown device node '/dev/sda'"},
      {"answer 30 = 00", "at least the net function and command"},
      {"answer 30 bd = 0g", "bad hexadecimal byte '0g'"},
      {"answer 30 bd =", "missing request bytes"},
      {"fault 30 bd = explode", "unknown fault action 'explode'"},
      {"fault 30 bd = cc", "needs a completion code"},
      {"fault 30 bd = delay", "needs milliseconds"},
      {"fault 30 bd = drop times 0", "out of range"},
      {"fault 30 bd = drop twice", "unexpected 'twice'"},
      {"fault = drop", "missing request bytes"},
      {"generation extra = T3", "unexpected text after key 'generation'"},
      {"= 5", "missing key"},
  };
  for (const auto& c : cases) {
    emu_test::ScratchDir dir;
    // The bad line is the third, after a comment and a good setting and before another good one,
    // so the expected number 3 shows that lines are counted from 1 with the comment included.
    const auto path = dir.write(
        "bad.txt", std::string("# fine\ngeneration = T4\n") + c.line + "\nlockdown = on\n");
    try {
      load_scenario_file(path);
      // ADD_FAILURE lets the loop go on, so one run reports all the lines that were wrongly
      // accepted.
      ADD_FAILURE() << "no error for: " << c.line;
    } catch (const ScenarioError& e) {
      const std::string msg = e.what();
      // rfind with start 0 can match only at the beginning, which makes this a test for the
      // prefix.
      EXPECT_EQ(msg.rfind(path + ":3: ", 0), 0u) << msg;
      EXPECT_NE(msg.find(c.expected), std::string::npos) << msg;
    }
  }
}

// Every key that takes a number reads it with the one number reader: a good value keeps its
// meaning, and trailing junk or a value out of range is refused with the same messages.
TEST(EmuScenario, NumbersOfEveryKeyAreReadAlike) {
  struct Case {
    const char* key;
    const char* good;
    // Returns the field as text, so that numbers, strings and byte arrays can share one table. The
    // lambdas capture nothing and therefore convert to this plain function pointer.
    std::string (*read)(const ControllerState&);
    const char* read_back;
    const char* bad;
    const char* expected;  // the message after "FILE:LINE: "
  };
  // A leading zero does not mean octal: "010" reads back as 10, not 8. With 0x the value is
  // hexadecimal, so 0x0A6B gives 2667. The bad value 101 is just one past its upper limit of 100.
  const Case cases[] = {
      {"redfish_transfer_cut", "010",
       [](const ControllerState& s) { return std::to_string(s.usbnic.reset.transfer_cuts); }, "10",
       "101", "redfish_transfer_cut '101' out of range 0..100"},
      {"smbios_system_id", "0x0A6B",
       [](const ControllerState& s) { return std::to_string(s.smbios.system_id); }, "2667",
       "0x10000", "system identifier '0x10000' out of range 0..65535"},
      {"redfish_port", "8443",
       [](const ControllerState& s) { return std::to_string(s.usbnic.port); }, "8443", "443abc",
       "bad redfish_port '443abc'"},
      {"redfish_status", "404 /redfish/v1/x",
       [](const ControllerState& s) { return std::to_string(s.usbnic.statuses.at(0).status); },
       "404", "404x /redfish/v1/x", "bad redfish_status '404x'"},
      {"redfish_update_polls", "010",
       [](const ControllerState& s) { return std::to_string(s.usbnic.update.polls); }, "10", "3x",
       "bad redfish_update_polls '3x'"},
      {"redfish_rollback_answer", "503 busy",
       [](const ControllerState& s) { return s.usbnic.update.rollback_answer; }, "503 busy",
       "200x busy", "bad redfish_rollback_answer '200x'"},
      {"usbnic_app_tag", "4b515452464C4942",
       [](const ControllerState& s) {
         // Sixteen digits fill the bytes in the order written, and upper and lower case are both
         // read. The bad value is also sixteen characters long, but one of them is a minus sign,
         // so checking the length alone would let it through.
         return hex_bytes(s.usbnic.app_tag.data(), s.usbnic.app_tag.size());
       },
       "4b 51 54 52 46 4c 49 42", "-102030405060708", "usbnic_app_tag takes 16 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ControllerState s;
    apply_scenario_line(s, std::string(c.key) + " = " + c.good, "s", 1);
    EXPECT_EQ(c.read(s), c.read_back);
    try {
      // The bad line goes to the state that already took the good one, under number 2, which the
      // message has to repeat.
      apply_scenario_line(s, std::string(c.key) + " = " + c.bad, "s", 2);
      ADD_FAILURE() << "no error for " << c.bad;
    } catch (const ScenarioError& e) {
      // Here the whole message is compared, so a change of its wording fails this test.
      EXPECT_EQ(std::string(e.what()), std::string("s:2: ") + c.expected);
    }
  }
}

TEST(EmuScenario, MissingFileIsNamed) {
  try {
    load_scenario_file("no/such/scenario.txt");
    FAIL();
  } catch (const ScenarioError& e) {
    // No line was read, so the message carries the path without a line number.
    EXPECT_NE(std::string(e.what()).find("no/such/scenario.txt: cannot open"), std::string::npos);
  }
}

TEST(EmuScenario, TextIsAppliedLineByLineWithItsOwnOrigin) {
  ControllerState s;
  // The last line has no line break and is applied all the same.
  apply_scenario_text(s, "lockdown = on\nfault 06 02 = drop", "control");
  EXPECT_EQ(s.identity.lockdown, 1);
  ASSERT_EQ(s.faults.size(), 1u);
  // The line number is counted within the text passed in, here its second line.
  EXPECT_EQ(s.faults[0].origin, "control:2");
  // Faults set by an earlier call are still in the state, and this line removes them.
  apply_scenario_text(s, "clear_faults = yes", "control");
  EXPECT_TRUE(s.faults.empty());
  EXPECT_THROW(apply_scenario_text(s, "lockdown = off\nbogus = 1", "control"), ScenarioError);
}

TEST(EmuScenario, ShippedScenarioFilesLoad) {
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KQT_EMU_SCENARIOS_DIR)) {
    if (entry.path().extension() != ".scenario") continue;
    EXPECT_NO_THROW(load_scenario_file(entry.path().string())) << entry.path();
    ++loaded;
  }
  // Without this check a folder holding no .scenario file would let the test pass with nothing
  // loaded.
  EXPECT_GT(loaded, 0);
}
