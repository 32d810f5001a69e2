// The activation-rule engine: the validation document's devices, the rule document's trees, the
// evaluation of each element and the engine's answer with its log lines.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "CLogger.h"
#include "KQTActivationRuleEngine.h"
#include "RuleXmlReader.h"

namespace {

namespace fs = std::filesystem;

// A fresh process-wide debug logger on a private file for the length of one test.
class CLoggerCapture {
 public:
  // Swaps the process-wide logger for a new one that writes into a temporary directory. It has to
  // be constructed before the code whose messages a test wants to see.
  CLoggerCapture() {
    // A modifiable string, because mkdtemp writes the generated name over the six X characters.
    std::string pattern = (fs::temp_directory_path() / "kq_rules_log_XXXXXX").string();
    m_dir = ::mkdtemp(pattern.data());
    // Kept so that the destructor can put the earlier logger back for the tests that follow.
    m_previous = CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = new CLogger();
    CLogger::m_ptrInstance->Initialize(m_dir + "/rules.log");
  }
  ~CLoggerCapture() {
    // The logger goes before its directory, so it no longer has the log file in use when the file
    // is removed.
    delete CLogger::m_ptrInstance;
    CLogger::m_ptrInstance = m_previous;
    fs::remove_all(m_dir);
  }
  // The messages written so far, one per line, without time and source.
  std::vector<std::string> Messages() const {
    std::ifstream in(m_dir + "/rules.log");
    std::vector<std::string> messages;
    for (std::string line; std::getline(in, line);) {
      // "[time] : source:line: message"
      const size_t first = line.find(": ");
      // The search for the colon that ends the source starts 25 characters into it, so colons
      // before that point are ignored. The next ": " then comes after the line number, and the
      // message starts two characters later.
      const size_t second = line.find(": ", line.find(':', first + 2 + 25) + 1);
      // A line that does not fit the pattern is kept whole, so it shows up in a failed comparison
      // instead of vanishing.
      messages.push_back(second == std::string::npos ? line : line.substr(second + 2));
    }
    return messages;
  }

 private:
  std::string m_dir;
  CLogger* m_previous = nullptr;
};

// An empty argument gives a well-formed document without devices, which the builder test uses for
// its failure case.
std::string Validation(const std::string& devices) {
  return "<RXVValidation>" + devices + "</RXVValidation>";
}

// A non-PCI device with installed and packaged versions.
std::string Device(const std::string& id, const std::string& installed, const std::string& packaged,
                   const std::string& type = "FRMW") {
  return "<Device componentID=\"" + id + "\"><Application componentType=\"" + type +
         "\" version=\"" + installed + "\"><Package version=\"" + packaged +
         "\"/></Application></Device>";
}

// The attributes are pasted in as written, so a test can leave some out or add a componentID.
// There is no Package, so the packaged version of such a device is empty.
std::string PciDevice(const std::string& attributes, const std::string& installed = "1.0") {
  return "<Device " + attributes + "><Application componentType=\"FRMW\" version=\"" + installed +
         "\"/></Device>";
}

std::string Rules(const std::string& rules) {
  return "<ActivationRules>" + rules + "</ActivationRules>";
}

// What one run gives back, flattened for comparison. The defaults remain when no engine was
// created or no rule held.
struct Outcome {
  int code = -1;
  bool matched = false;
  std::string message;
  bool reset = false, powerCycle = false, reboot = false;
};

// Runs the whole path from the two texts to the answer, the way a caller of the engine would:
// create, evaluate, read the result.
Outcome Evaluated(const std::string& rules, const std::string& validation) {
  Outcome outcome;
  std::unique_ptr<IKQTActivationRuleEngine> engine;
  outcome.code = CreateActivationRuleEngine(rules, validation, engine);
  // The builder leaves the pointer empty on failure, so the code alone tells the test what
  // happened.
  if (engine == nullptr) return outcome;
  std::unique_ptr<IKQTActivationRuleResult> result;
  outcome.matched = engine->Evaluate(result);
  // Stays empty when no rule holds; the message and the flags then keep their defaults.
  if (result != nullptr) {
    outcome.message = result->GetMessage();
    outcome.reset = result->IsBMCResetRequired();
    outcome.powerCycle = result->IsContainerPowerCycleRequired();
    outcome.reboot = result->IsRebootRequired();
  }
  return outcome;
}

// Installed 1.4.9, packaged 1.5.0: for tests that need a valid device list but are about the
// rules.
const std::string kOneDevice = Validation(Device("C1", "1.4.9", "1.5.0"));

// --- validation document ------------------------------------------------------------------------

TEST(ValidationReader, DevicesReadInOrderUntilTheFirstBadOne) {
  // Each case gives the whole expected outcome of ReadDeviceList: its return value, the
  // descriptions of the devices kept and the exact log lines in order.
  struct Case {
    const char* name;
    std::string document;
    bool read;
    std::vector<std::string> descriptions;
    std::vector<std::string> log;
  };
  // A bad device costs the ones after it, not the ones before it. With A good and B lacking its
  // Application the read succeeds with A alone, but with a bad A first the good B is not reached
  // and the read fails. The closing log line appears in the failing cases as well.
  const Case cases[] = {
      {"two devices",
       Validation(Device("A", "1", "2") + Device("B", "3", "4")),
       true,
       {"Non-PCI Device Details: ComponentID: A, ComponentType: FRMW, Version: 1",
        "Non-PCI Device Details: ComponentID: B, ComponentType: FRMW, Version: 3"},
       {"Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"second without application",
       Validation(Device("A", "1", "2") + "<Device componentID=\"B\"/>"),
       true,
       {"Non-PCI Device Details: ComponentID: A, ComponentType: FRMW, Version: 1"},
       {"Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"empty version first",
       Validation(Device("A", "", "2") + Device("B", "3", "4")),
       false,
       {},
       {"Error: either inventory version or component type is NULL.",
        "Did not find any device information from validation xml file.",
        "Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"other root",
       "<Validation>" + Device("A", "1", "2") + "</Validation>",
       false,
       {},
       {"Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"not XML",
       "<RXVValidation>",
       false,
       {},
       // The parser's own message goes to the log, not to the console.
       {"XML parser: line 1: Premature end of data in tag RXVValidation line 1",
        "Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"PCI device without sub-device",
       Validation(PciDevice("vendorID=\"8086\" subVendorID=\"1\" deviceID=\"2\"")),
       false,
       {},
       {"Error: either subvendorID, deviceID or SubDeviceID is NULL in validation xml file.",
        "Did not find any device information from validation xml file.",
        "Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"non-PCI device without component",
       Validation(PciDevice("enum=\"x\"")),
       false,
       {},
       {"Error: Component ID is NULL in validation xml file for Non-PCI device.",
        "Did not find any device information from validation xml file.",
        "Leaving KQTImplActivationRuleEngine::Initialize()."}},
      {"PCI device wins over component, empty enum",
       Validation(PciDevice("componentID=\"C\" vendorID=\"8086\" subVendorID=\"1\" deviceID=\"2\" "
                            "subDeviceID=\"3\"")),
       true,
       {"PCI Device Details: VendorID: 8086, SubVendorID: 1, DeviceID: 2, SubDeviceID: 3; , "
        "ComponentType: FRMW, Version: 1.0"},
       {"Leaving KQTImplActivationRuleEngine::Initialize()."}},
  };
  for (const Case& c : cases) {
    // A new capture for each case, declared before the engine, so that the log holds the lines of
    // this case alone.
    CLoggerCapture log;
    KQTImplActivationRuleEngine engine;
    EXPECT_EQ(engine.ReadDeviceList(c.document), c.read) << c.name;
    std::vector<std::string> descriptions;
    // A failed read leaves no list, so the descriptions stay empty, as the failing cases expect.
    if (engine.Devices() != nullptr) {
      for (const auto& device : *engine.Devices()) descriptions.push_back(device->Describe());
    }
    EXPECT_EQ(descriptions, c.descriptions) << c.name;
    EXPECT_EQ(log.Messages(), c.log) << c.name;
  }
}

// Only the componentID, the component type and the installed version are required of a non-PCI
// device. A missing Package reads as an empty version and does not fail the device.
TEST(ValidationReader, PackagedVersionIsOptional) {
  KQTImplActivationRuleEngine engine;
  ASSERT_TRUE(engine.ReadDeviceList(Validation(
      "<Device componentID=\"A\"><Application componentType=\"T\" version=\"1\"/></Device>")));
  EXPECT_EQ(engine.Devices()->front()->packagedVersion, "");
  EXPECT_EQ(engine.Devices()->front()->componentType, "T");
}

// --- element evaluation -------------------------------------------------------------------------

TEST(RuleDocument, ParserMessagesStayOffTheConsole) {
  // The first two declare a multi-byte encoding, and the third closes an element with the wrong
  // tag, so different kinds of parse trouble are tried.
  const char* const documents[] = {
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x81\xff\x82</r>",
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r>\xff\xfe</r>",
      "<r><unclosed></r>",
  };
  for (const char* text : documents) {
    RuleXmlReader reader;
    ::testing::internal::CaptureStderr();
    // The return value is left aside, since the test is about what reaches stderr and not about
    // whether the text parses.
    reader.Parse(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
  }
}

// Each condition is the only rule element below a Rule, so the match shows what that element
// evaluates to. Message has no element of its own and leaves the condition alone.
TEST(RuleElements, LogicalOperationsAndMarkers) {
  struct Case {
    const char* condition;
    bool matches;
  };
  // The empty lists fix the neutral answers: AND true, OR false. ContextLabel, SystemRule and
  // OSRule come out false and a marker true, which is why a marker beside an OSRule fails the AND
  // but carries the OR.
  const Case cases[] = {
      {"<AND/>", true},
      {"<OR/>", false},
      {"<NOT/>", false},
      {"<NOT><ContextLabel/></NOT>", true},
      {"<SystemRule/>", false},
      {"<OSRule/>", false},
      {"<AND><OSRule/><RebootRequiredRule/></AND>", false},
      {"<OR><OSRule/><RebootRequiredRule/></OR>", true},
      {"", false},  // a rule without condition never holds
  };
  for (const Case& c : cases) {
    const Outcome outcome = Evaluated(
        Rules("<Rule index=\"1\"><Message text=\"m\"/>" + std::string(c.condition) + "</Rule>"),
        kOneDevice);
    // Creating the engine succeeds whether or not a rule holds; the code and the match are
    // separate answers.
    EXPECT_EQ(outcome.code, 0) << c.condition;
    EXPECT_EQ(outcome.matched, c.matches) << c.condition;
  }
}

// Each case sets one comparison rule against one device, and the operator reads from packaged to
// installed: GreaterThan means that the packaged part is the larger.
TEST(RuleElements, VersionComparisons) {
  struct Case {
    const char* name;
    std::string format, part, op, packaged, installed;
    bool matches;
  };
  // In 1.10.0 against 1.9.0 the parts 10 and 9 compare as numbers, so GreaterThan holds. In 1.10a
  // against 1.9a the letter forces a byte comparison, where 1 comes before 9, and it fails. With
  // 2.0 against 2.1 only part X is looked at, so 2 equals 2. In "1..7" the empty part vanishes,
  // and 7 moves to the position of Y.
  const Case cases[] = {
      {"minor greater", "X.Y.Z", "Y", "GreaterThan", "1.5.0", "1.4.9", true},
      {"digit parts compare as numbers", "X.Y.Z", "Y", "GreaterThan", "1.10.0", "1.9.0", true},
      {"digit parts: less", "X.Y.Z", "Y", "LessThan", "1.9.0", "1.10.0", true},
      {"leading zeros", "X.Y", "Y", "Equal", "1.01", "1.1", true},
      {"text parts byte order", "X.Y", "Y", "GreaterThan", "1.b", "1.a", true},
      {"mixed parts by bytes", "X.Y", "Y", "GreaterThan", "1.10a", "1.9a", false},
      {"installed lacks the part", "X.Y.Z", "Y", "GreaterThan", "1.5", "1", false},
      {"no such format part", "X.Y", "Z", "Equal", "1.5", "1.5", false},
      {"greater or equal over equal", "X.Y", "X", "GreaterThanOrEqualTo", "2.0", "2.1", true},
      {"less or equal", "X.Y", "X", "LessThanOrEqualTo", "1.0", "2.1", true},
      {"not equal", "X.Y", "Y", "NotEqualTo", "1.0", "1.1", true},
      {"unknown operator", "X.Y", "X", "Same", "1.0", "1.0", false},
      {"empty parts skipped", "X..Y", "Y", "Equal", "1..7", "1.7", true},
  };
  for (const Case& c : cases) {
    const std::string rule = "<ComparisonRule attributeName=\"vendorVersion\" format=\"" +
                             c.format + "\" operator=\"" + c.op + "\" formatPartForComparison=\"" +
                             c.part + "\"/>";
    // Device takes the installed version before the packaged one, the reverse of the order in the
    // case table.
    const Outcome outcome = Evaluated(Rules("<Rule index=\"1\">" + rule + "</Rule>"),
                                      Validation(Device("C", c.installed, c.packaged)));
    EXPECT_EQ(outcome.matched, c.matches) << c.name;
  }
  // The versions are equal and the operator is Equal, so only the attribute name can make this
  // rule fail: nothing but vendorVersion is compared.
  const Outcome other = Evaluated(
      Rules("<Rule><ComparisonRule attributeName=\"version\" format=\"X\" operator=\"Equal\" "
            "formatPartForComparison=\"X\"/></Rule>"),
      Validation(Device("C", "1", "1")));
  EXPECT_FALSE(other.matched);
}

TEST(RuleElements, VersionAndComponentRules) {
  // The enum is 7 here and 1 in the first rule that uses it, yet they match, because the enum is
  // not compared.
  const std::string pci =
      "vendorID=\"1234\" subVendorID=\"9ABC\" deviceID=\"5678\" subDeviceID=\"DEF0\" enum=\"7\"";
  struct Case {
    const char* name;
    std::string rule;
    std::string devices;
    bool matches;
  };
  // PCI ids match after padding and lower-casing, so 678 fits 0678, and a missing sub-vendor fits
  // 0 as both become 0000. The longer 0x5678 fits 0X5678 but not 5678, since a prefix is not
  // stripped. Component types of non-PCI devices are compared as written, so FRMW and frmw differ.
  // An empty VersionRule creates no element: beside an OSRule the AND is false, and alone it
  // leaves an empty, true AND.
  const Case cases[] = {
      {"version equal", "<VersionRule version=\"2.0\"/>", Device("C", "2.0", "3"), true},
      {"version byte for byte", "<VersionRule version=\"2.0\"/>", Device("C", "2.0.0", "3"), false},
      {"empty version drops out of AND", "<AND><VersionRule version=\"\"/><OSRule/></AND>",
       Device("C", "1", "1"), false},
      {"empty version leaves AND empty", "<AND><VersionRule version=\"\"/></AND>",
       Device("C", "1", "1"), true},
      {"PCI ids case and padding",
       "<ComponentRule><Device><PCIInfo vendorID=\"1234\" deviceID=\"5678\" subVendorID=\"9abc\" "
       "subDeviceID=\"def0\" enum=\"1\"/></Device></ComponentRule>",
       PciDevice(pci), true},
      {"short device id padded",
       "<ComponentRule><Device vendorID=\"1234\" deviceID=\"678\" subVendorID=\"9abc\" "
       "subDeviceID=\"def0\"/></ComponentRule>",
       PciDevice("vendorID=\"1234\" subVendorID=\"9ABC\" deviceID=\"0678\" subDeviceID=\"DEF0\""),
       true},
      {"missing sub-vendor is 0000",
       "<ComponentRule><Device><PCIInfo vendorID=\"1234\" deviceID=\"5678\" "
       "subDeviceID=\"def0\"/></Device></ComponentRule>",
       PciDevice("vendorID=\"1234\" subVendorID=\"0\" deviceID=\"5678\" subDeviceID=\"DEF0\""),
       true},
      {"second PCIInfo matches",
       "<ComponentRule><Device><PCIInfo vendorID=\"1111\" deviceID=\"1\" subVendorID=\"1\" "
       "subDeviceID=\"1\"/>"
       "<PCIInfo vendorID=\"1234\" deviceID=\"5678\" subVendorID=\"9abc\" "
       "subDeviceID=\"def0\"/></Device></ComponentRule>",
       PciDevice(pci), true},
      {"long identifier compared lower-cased",
       "<ComponentRule><Device vendorID=\"1234\" deviceID=\"0x5678\" subVendorID=\"9abc\" "
       "subDeviceID=\"def0\"/></ComponentRule>",
       PciDevice("vendorID=\"1234\" subVendorID=\"9ABC\" deviceID=\"0X5678\" subDeviceID=\"DEF0\""),
       true},
      {"long identifier differs",
       "<ComponentRule><Device vendorID=\"1234\" deviceID=\"0x5678\" subVendorID=\"9abc\" "
       "subDeviceID=\"def0\"/></ComponentRule>",
       PciDevice(pci), false},
      {"rule without PCI ids never matches a PCI device",
       "<ComponentRule version=\"1.0\"><Device componentID=\"C\"/></ComponentRule>", PciDevice(pci),
       false},
      {"non-PCI component",
       "<ComponentRule version=\"1.0\"><ComponentType value=\"FRMW\"/><Device "
       "componentID=\"C\"/></ComponentRule>",
       Device("C", "1.0", "2"), true},
      {"non-PCI type case counts",
       "<ComponentRule version=\"1.0\"><ComponentType value=\"FRMW\"/><Device "
       "componentID=\"C\"/></ComponentRule>",
       Device("C", "1.0", "2", "frmw"), false},
  };
  for (const Case& c : cases) {
    const Outcome outcome =
        Evaluated(Rules("<Rule index=\"1\">" + c.rule + "</Rule>"), Validation(c.devices));
    // Rules that cannot match, and a VersionRule that is dropped, still leave a document that
    // parses.
    EXPECT_EQ(outcome.code, 0) << c.name;
    EXPECT_EQ(outcome.matched, c.matches) << c.name;
  }
}

// --- rule document ------------------------------------------------------------------------------

TEST(RuleDocument, OrderKindsAndMessages) {
  // The three flags are given in full for each case, so a flag that is set by mistake fails the
  // test as much as a missing one.
  struct Case {
    const char* name;
    std::string rules;
    bool matched;
    std::string message;
    bool reset, powerCycle, reboot;
  };
  // A Rule keeps the last element built as its condition, and a marker gives its kind to the rule
  // that was current when it was built. The indexes "abc", " 7x" and "3" read as 0, 7 and 3; rule
  // 0 comes first but its OSRule is false, so "three" answers before "seven". After a nested Rule
  // the inner one stays current, so a marker that follows it in the outer rule leaves the outer
  // kind unset.
  const Case cases[] = {
      {"lowest index first",
       "<Rule index=\"2\"><Message text=\"two\"/><OSRule/><RebootRequiredRule/></Rule>"
       "<Rule index=\"1\"><Message text=\"one\"/><AND/><BMCResetRequiredRule/></Rule>",
       true, "one", true, false, false},  // the marker, built last, is rule 1's condition
      {"first true rule only",
       "<Rule index=\"1\"><Message "
       "text=\"a\"/><AND><AND/><ContainerPowerCycleRequiredRule/></AND></Rule>"
       "<Rule index=\"2\"><Message text=\"b\"/><AND/><RebootRequiredRule/></Rule>",
       true, "a", false, true, false},
      {"equal indexes keep document order",
       "<Rule index=\"5\"><Message text=\"first\"/><AND/></Rule><Rule index=\"5\"><Message "
       "text=\"second\"/><AND/></Rule>",
       true, "first", false, false, false},
      {"index parsed like strtol",
       "<Rule index=\"abc\"><Message text=\"zero\"/><OSRule/></Rule><Rule index=\" 7x\"><Message "
       "text=\"seven\"/><AND/></Rule>"
       "<Rule index=\"3\"><Message text=\"three\"/><AND/></Rule>",
       true, "three", false, false, false},
      {"marker inside a comparison still sets the kind",
       "<Rule><AND><ComparisonRule attributeName=\"vendorVersion\" format=\"X\" operator=\"Equal\" "
       "formatPartForComparison=\"X\"><RebootRequiredRule/></ComparisonRule></AND></Rule>",
       true, "", false, false, true},
      {"last marker decides",
       "<Rule><AND><BMCResetRequiredRule/><RebootRequiredRule/></AND></Rule>", true, "", false,
       false, true},
      {"marker in a discarded nested rule",
       "<Rule><Message text=\"outer\"/><Rule><Message "
       "text=\"inner\"/></Rule><AND/><RebootRequiredRule/></Rule>",
       true, "outer", false, false, false},
      {"no kind: message only", "<Rule><Message text=\"just a note\"/><AND/></Rule>", true,
       "just a note", false, false, false},
      {"later Message ignored", "<Rule><Message text=\"1st\"/><Message text=\"2nd\"/><AND/></Rule>",
       true, "1st", false, false, false},
      {"unknown element dropped with its content",
       "<Rule><Message text=\"m\"/><AND/><Unknown><OSRule/></Unknown></Rule>", true, "m", false,
       false, false},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Evaluated(Rules(c.rules), Validation(Device("C", "1", "1")));
    EXPECT_EQ(outcome.code, 0) << c.name;
    EXPECT_EQ(outcome.matched, c.matched) << c.name;
    // The message identifies the rule that answered, which is how the cases about order tell the
    // rules apart.
    EXPECT_EQ(outcome.message, c.message) << c.name;
    EXPECT_EQ(outcome.reset, c.reset) << c.name;
    EXPECT_EQ(outcome.powerCycle, c.powerCycle) << c.name;
    EXPECT_EQ(outcome.reboot, c.reboot) << c.name;
  }
}

TEST(RuleDocument, NestedRuleMarkerReachesTheNestedRule) {
  // The inner rule is current when the marker comes; the outer rule's condition is the inner
  // rule, then replaced by AND: the marker's kind went to the inner rule, which was dropped.
  const Outcome outcome =
      Evaluated(Rules("<Rule><Message text=\"o\"/><Rule><RebootRequiredRule/></Rule><AND/></Rule>"),
                kOneDevice);
  // The empty AND came last, so it is the outer rule's condition, and it holds.
  EXPECT_TRUE(outcome.matched);
  EXPECT_FALSE(outcome.reboot);
}

// Each level adds its own line to the log, from the reading step through Initialize to the
// builder. The test pins the text and the order, including the spelling.
TEST(RuleEngine, BuilderFailuresAndTheirLogLines) {
  struct Case {
    const char* name;
    std::string rules;
    std::string validation;
    std::vector<std::string> log;
  };
  // The failures differ in where they stop. Without devices the rules are not parsed at all, so no
  // rule line appears. With a good device the validation step logs only its closing line, and the
  // rule step fails on the wrong root or on a root without a Rule.
  const Case cases[] = {
      {"no devices",
       Rules("<Rule><AND/></Rule>"),
       Validation(""),
       {"Did not find any device information from validation xml file.",
        "Leaving KQTImplActivationRuleEngine::Initialize().",
        "Error occured during parsing the validation XML data.",
        "Error occurred during initialize activation rule engine."}},
      {"rules root not ActivationRules",
       "<Rules><Rule><AND/></Rule></Rules>",
       kOneDevice,
       {"Leaving KQTImplActivationRuleEngine::Initialize().",
        "Error occured during parsing the Activation rule data.",
        "Error occured during parsing the activtion rule node from package.xml file.",
        "Error occurred during initialize activation rule engine."}},
      {"no Rule children",
       Rules("<Other/>"),
       kOneDevice,
       {"Leaving KQTImplActivationRuleEngine::Initialize().",
        "Error occured during parsing the Activation rule data.",
        "Error occured during parsing the activtion rule node from package.xml file.",
        "Error occurred during initialize activation rule engine."}},
  };
  for (const Case& c : cases) {
    // Declared before the engine is created, since the lines of interest are written during
    // creation.
    CLoggerCapture log;
    const Outcome outcome = Evaluated(c.rules, c.validation);
    EXPECT_EQ(outcome.code, KQT_RULE_ENGINE_PARSE_FAILED) << c.name;
    EXPECT_EQ(log.Messages(), c.log) << c.name;
  }
}

// Pins the exact text of a small tree, with its line breaks.
TEST(RuleEngine, DescriptionsOfRulesAndDevices) {
  KQTImplActivationRuleEngine engine;
  ASSERT_EQ(
      engine.Initialize(Rules("<Rule index=\"4\" name=\"n\"><Message text=\"m\"/><NOT/></Rule>"),
                        kOneDevice),
      0);
  // The " - " is the NOT without a child. Two line breaks end the text: one after each rule and
  // one after the whole list.
  EXPECT_EQ(engine.DescribeRules(),
            "KQTRuleRootElement with details Index: 4, Name: n, Message: m\n----------Root Rule "
            "Start-------- - "
            "\n----------Root Rule End--------\n\n");
  // The packaged version 1.5.0 is not part of a device's description.
  EXPECT_EQ(engine.DescribeDevices(),
            "Non-PCI Device Details: ComponentID: C1, ComponentType: FRMW, Version: 1.4.9\n");
}

// Every element kind's own description, as the rule log shows it.
TEST(RuleEngine, DescriptionsOfEveryElementKind) {
  // Ten kinds of element sit below one AND, so the text also shows that children are written in
  // document order.
  KQTImplActivationRuleEngine engine;
  // ComponentType and Device below the ComponentRule are read into its record. They create no
  // elements, so they do not appear as children.
  ASSERT_EQ(engine.Initialize(
                Rules("<Rule index=\"1\" name=\"n\"><Message text=\"m\"/><AND>"
                      "<OR><ContextLabel/><SystemRule/><OSRule/></OR><RebootRequiredRule/>"
                      "<ContainerPowerCycleRequiredRule/><BMCResetRequiredRule/>"
                      "<VersionRule version=\"2.0\"/><ComponentRule version=\"1.0\">"
                      "<ComponentType value=\"FRMW\"/><Device componentID=\"C\"/></ComponentRule>"
                      "</AND></Rule>"),
                kOneDevice),
            0);
  // The record rules print the engine's device, C1 with 1.4.9, and then the rule's own values.
  // Each device is followed by a comma and a space and the next text starts with a space, hence
  // the two spaces before "Activation Rule".
  EXPECT_EQ(engine.DescribeRules(),
            "KQTRuleRootElement with details Index: 1, Name: n, Message: m\n"
            "----------Root Rule Start--------\n"
            "----------AND Operator Start--------\n"
            "----------OR Operator Start--------\n"
            "QTRuleElementContextLabel -- To be implemented -- returning as false.\n"
            "KQTRuleElementSystemRule -- To be implemented -- returning as false.\n"
            "KQTRuleElementOSRule -- To be implemented -- returning as false.\n"
            "----------OR Operator End--------\n"
            "KQTRuleElementRebootRequiredRule with reboot flag as True.\n"
            "KQTContainerPowerCycleRequiredRuleElement with container power cycle flag as True.\n"
            "KQTBMCResetRequiredRule with BMCReset flag as True.\n"
            "KQTRuleElementVersionRule with details Installed version: 1.4.9,  Activation Rule "
            "Version: 2.0\n"
            "KQTRuleElementComponentRule with details: Non-PCI Device Details: ComponentID: C1, "
            "ComponentType: FRMW, Version: 1.4.9,  Activation Rule details: Non-PCI Device "
            "Details: ComponentID: C, ComponentType: FRMW, Version: 1.0\n"
            "----------AND Operator End--------\n"
            "----------Root Rule End--------\n\n");
}

}  // namespace
