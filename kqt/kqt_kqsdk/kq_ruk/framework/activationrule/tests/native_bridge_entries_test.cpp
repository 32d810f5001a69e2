// The flat entries of the real bridge that need no controller: the activation rules over the
// working folder's package.xml and validation.xml, the SMBIOS identity over an in-memory firmware,
// and the controller queries before any IPMI set-up.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "CLogger.h"
#include "SMBIOSFakes.h"
#include "kq_bridge/native_bridge.h"

namespace {

namespace fs = std::filesystem;

// Encodes as UTF-16 little-endian behind the byte order mark FF FE, low byte first: U+010A becomes
// 0A 01. Surrogate pairs pass through as two separate units.
std::string Utf16(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Turns each char into one code unit, which is right for ASCII only. Text outside ASCII has to be
// put in after widening, as the non-ASCII message test does.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// One device with one application and its package version. Tests that expect a rule to hold write
// this first, because rules without a validation.xml evaluate to 0.
const std::string kValidation =
    "<?xml version=\"1.0\"?><RXVValidation><Device componentID=\"C1\"><Application "
    "componentType=\"FRMW\" "
    "version=\"1.4\"><Package version=\"1.5\"/></Application></Device></RXVValidation>";

// The declaration says UTF-16, so the result has to go through Widen and Utf16 before it is
// written as package.xml.
std::string Package(const std::string& rules) {
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<SoftwareComponent>\r\n" + rules +
         "\r\n</SoftwareComponent>\r\n";
}

// The marker element decides which flag the rule yields, and an empty marker leaves a rule that
// has only a message. The text goes in unescaped, so it must not contain XML special characters.
std::string Rule(const std::string& message, const std::string& marker) {
  return "<Rule index=\"1\"><Message text=\"" + message + "\"/><AND/>" + marker + "</Rule>";
}

// Gives each test its own working folder, logger and cleared message, because the entries use
// relative file names and keep state for the whole process.
class BridgeEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old = fs::current_path();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and that string
    // holds the folder's real name afterwards.
    std::string pattern = (fs::temp_directory_path() / "kq_bridge_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::current_path(m_dir);
    // A fresh process-wide logger, so each test sees whether its entry opened a log.
    m_logger = CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = new CLogger();
    // The message outlives a test, so one left by an earlier test would break the "<null>"
    // expectations.
    free_activation_rule_message();
  }
  void TearDown() override {
    free_activation_rule_message();
    // Deletes the test's own logger before the saved pointer goes back; the other order would
    // delete the saved logger and leak this one.
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = m_logger;
    // Leaves the folder before it is removed, so the process does not stay in a deleted working
    // directory.
    fs::current_path(m_old);
    fs::remove_all(m_dir);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before an entry reads it.
    std::ofstream(name, std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a caller that searches the text fails its
  // expectation instead of crashing.
  static std::string Read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Maps a null pointer to "<null>", which keeps "no message" apart from an empty message and
  // avoids building a string from null.
  static std::string Message() {
    const char* text = get_activation_rule_message();
    return text != nullptr ? text : "<null>";
  }

  fs::path m_old;
  fs::path m_dir;
  CLogger* m_logger = nullptr;
};

// The cases share one process-wide message and depend on their order: "Note" is set by the fourth
// case and must survive the next two, until "first" replaces it.
TEST_F(BridgeEntries, RuleKindsBecomeFlagsAndTheMessageIsKept) {
  struct Case {
    const char* name;
    std::string rules;
    int32_t flags;
    std::string message;
  };
  const Case cases[] = {
      {"controller reset", Rule("Reset the controller", "<BMCResetRequiredRule/>"),
       KQ_RULE_CONTROLLER_RESET, "Reset the controller\n\n"},
      {"container power cycle", Rule("Cycle", "<ContainerPowerCycleRequiredRule/>"),
       KQ_RULE_CONTAINER_POWER_CYCLE, "Cycle\n\n"},
      {"reboot", Rule("Reboot", "<RebootRequiredRule/>"), KQ_RULE_REBOOT, "Reboot\n\n"},
      {"message without kind", Rule("Note", ""), 0, "Note\n\n"},
      {"empty message keeps the earlier one", Rule("", "<RebootRequiredRule/>"), KQ_RULE_REBOOT,
       "Note\n\n"},
      {"no rule holds",
       "<ActivationRules><Rule><Message text=\"x\"/><OSRule/></Rule></ActivationRules>", 0,
       "Note\n\n"},
      {"only the first element",
       "<ActivationRules>" + Rule("first", "<RebootRequiredRule/>") +
           "</ActivationRules><ActivationRules>" + Rule("second", "<BMCResetRequiredRule/>") +
           "</ActivationRules>",
       KQ_RULE_REBOOT, "first\n\n"},
  };
  Write("validation.xml", kValidation);
  EXPECT_EQ(Message(), "<null>");
  for (const Case& c : cases) {
    // rfind from position 0 is a "starts with" test. Cases that bring their own ActivationRules
    // element stay as they are, and the bare rules are wrapped in one.
    const std::string rules = c.rules.rfind("<ActivationRules>", 0) == 0
                                  ? c.rules
                                  : "<ActivationRules>" + c.rules + "</ActivationRules>";
    Write("package.xml", Utf16(Widen(Package(rules))));
    EXPECT_EQ(get_activation_rule_details(), c.flags) << c.name;
    EXPECT_EQ(Message(), c.message) << c.name;
  }
  // Freed twice on purpose: the second call finds no message and must do no harm.
  free_activation_rule_message();
  free_activation_rule_message();
  EXPECT_EQ(Message(), "<null>");
}

// A package without an ActivationRules element answers 0 before a log is opened or a message is
// set, even with validation.xml present.
TEST_F(BridgeEntries, NoRulesTouchNothing) {
  Write("validation.xml", kValidation);
  Write("package.xml", Utf16(Widen(Package("<SupportedDevices/>"))));
  EXPECT_EQ(get_activation_rule_details(), 0);
  EXPECT_FALSE(fs::exists("activationre.log"));
  EXPECT_EQ(Message(), "<null>");
}

TEST_F(BridgeEntries, MissingFilesAnswerZero) {
  // No package.xml at all, then rules without validation.xml: the failure line reaches no
  // file because no log is open yet.
  EXPECT_EQ(get_activation_rule_details(), 0);
  Write("package.xml",
        Utf16(Widen(Package("<ActivationRules>" + Rule("m", "<RebootRequiredRule/>") +
                            "</ActivationRules>"))));
  EXPECT_EQ(get_activation_rule_details(), 0);
  // A folder under the file's name exists but cannot be read as a document, which is a different
  // failure from a missing file.
  fs::create_directory("validation.xml");
  EXPECT_EQ(get_activation_rule_details(), 0);
  EXPECT_EQ(Message(), "<null>");
}

TEST_F(BridgeEntries, RuleLogIsOpenedAndClosedByTheEvaluation) {
  Write("validation.xml", kValidation);
  Write("package.xml",
        Utf16(Widen(Package("<ActivationRules>" + Rule("logged", "<RebootRequiredRule/>") +
                            "</ActivationRules>"))));
  EXPECT_EQ(get_activation_rule_details(), KQ_RULE_REBOOT);
  EXPECT_NE(Read("activationre.log").find("logged\n"), std::string::npos);
  // Closed: a second evaluation writes nothing more.
  const std::string first = Read("activationre.log");
  EXPECT_EQ(get_activation_rule_details(), KQ_RULE_REBOOT);
  EXPECT_EQ(Read("activationre.log"), first);
}

TEST_F(BridgeEntries, NonAsciiMessageSurvivesAsUtf8) {
  Write("validation.xml", kValidation);
  // U+00E9 and U+010A (whose low byte is a line feed) in the message.
  const std::string package = Package(
      "<ActivationRules><Rule><Message "
      "text=\"caf@\"/><AND/><BMCResetRequiredRule/></Rule></ActivationRules>");
  std::u16string text = Widen(package);
  // The placeholder is swapped after widening for three units. The expected UTF-8 is C3 A9 for
  // U+00E9, a space, then C4 8A for U+010A.
  text.replace(text.find(u'@'), 1, u"\u00E9 \u010A");
  Write("package.xml", Utf16(text));
  EXPECT_EQ(get_activation_rule_details(), KQ_RULE_CONTROLLER_RESET);
  EXPECT_EQ(Message(), "caf\xC3\xA9 \xC4\x8A\n\n");
}

// validation.xml is UTF-8: a device named with a character outside ASCII is read, and a document
// that is not UTF-8 fails the evaluation with its reason in the rule log, never as "no rule holds".
TEST_F(BridgeEntries, ValidationDocumentIsReadAsUtf8) {
  Write("package.xml",
        Utf16(Widen(Package("<ActivationRules>" + Rule("m", "<RebootRequiredRule/>") +
                            "</ActivationRules>"))));
  std::string validation = kValidation;
  // Inserting before "><Application" puts the attribute inside the Device start tag. E2 84 A2 is
  // the UTF-8 form of U+2122.
  validation.insert(validation.find("><Application"), " display=\"Diagnostics\xE2\x84\xA2\"");
  Write("validation.xml", validation);
  EXPECT_EQ(get_activation_rule_details(), KQ_RULE_REBOOT);

  // The logger used above has opened and closed its log already and would write nothing more, so
  // the failing run needs a new logger and no old file.
  delete CLogger::m_ptrInstance;
  CLogger::m_ptrInstance = new CLogger();
  fs::remove("activationre.log");
  // A lone AE is a UTF-8 continuation byte without a lead byte, which makes the whole document
  // malformed.
  validation.replace(validation.find("\xE2\x84\xA2"), 3, "\xAE");
  Write("validation.xml", validation);
  EXPECT_EQ(get_activation_rule_details(), 0);
  const std::string log = Read("activationre.log");
  EXPECT_NE(log.find("validation.xml cannot be read (6046)"), std::string::npos) << log;
  EXPECT_NE(log.find("get_activation_rule_details() failed"), std::string::npos) << log;
}

TEST_F(BridgeEntries, SmbiosEntries) {
  FakeSMBIOSFirmware firmware;
  ISMBIOSFirmware* previous = CSMBIOSInventory::SetFirmware(&firmware);
  // A type 1 structure whose first two bytes are string numbers: 1 selects "Vorn Inc." as the
  // manufacturer and 2 selects "R1" as the product name.
  const SmbiosBytes table = SmbiosTable({SmbiosStructure(1, {1, 2, 0, 0}, {"Vorn Inc.", "R1"})});
  // The entry point carries the table's length, so the table has to be built first.
  firmware.files["/sys/firmware/dmi/tables/smbios_entry_point"] =
      SmbiosEntryPoint32(static_cast<uint16_t>(table.size()), 0);
  firmware.files["/sys/firmware/dmi/tables/DMI"] = table;
  char* name = GetManufacturerNameShort();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Vorn ");
  // The entry hands over a malloc'ed string that the caller must free.
  std::free(name);
  EXPECT_EQ(getsmbiosinventory(), 1);
  EXPECT_EQ(Read("smbios_inv.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ProductName= \"R1\" "
            "></SMBIOSInventory>\n");
  firmware.files.clear();
  EXPECT_EQ(GetManufacturerNameShort(), nullptr);
  // The fake firmware lives in this function, so the earlier one goes back before the fake is
  // destroyed.
  CSMBIOSInventory::SetFirmware(previous);
}

TEST_F(BridgeEntries, ControllerQueriesWithoutSetUpGetNoAnswer) {
  // Releasing without an earlier set-up still answers 1.
  EXPECT_EQ(ReleaseIPMILibrary(), 1);
  EXPECT_EQ(GetPMStatus(), 0);
  EXPECT_EQ(GetProductName(), nullptr);
  EXPECT_EQ(GetDefaultSystemID(), nullptr);
  EXPECT_FALSE(check_is_system_T7());
  EXPECT_FALSE(send_mirelo_reset_cmd());
  // No answer: the lockdown record repeats what it held before.
  const LockdownStatusResult first = getlockdownstatus();
  const LockdownStatusResult again = getlockdownstatus();
  EXPECT_EQ(first.lockdown_flag, again.lockdown_flag);
  EXPECT_EQ(first.ipmi_error_code, again.ipmi_error_code);
}

}  // namespace
