/*
 * Runs get_inventory against a scripted engine and checks the result code, the status in the
 * record, the message and the documents left in the run folder. The fixture installs the engine
 * link and a fixed operating system, then writes the configuration and the SMBIOS data; a test
 * describes the engine's behaviour in a scenario and calls run(). The completed inventory is
 * expected in sp_inv.xml. The last tests call write_sp_inventory_xml and the operating system
 * identification directly, without an engine.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../../tests/doubles/engine/engine_link.h"
#include "kq_action_invoker/inventory_module.h"
#include "kq_action_invoker/os_identification.h"
#include "run_folder_fixture.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Makes the operating system fragment the same on every host. kOsFragment repeats these three
// values, so the two must change together.
struct FixedOs : OsIdentification {
  OsIdentity identify() override { return {"Ubuntu", "64-bit", "22.4.0"}; }
};

// The command and output go into the XML as they are, so a caller must escape them: a redirection
// is passed as "&gt;". The time-out is in seconds.
std::string hvxconfig(const std::string& command, const std::string& output, int timeout) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HVXConfig><Plugins>"
         "<Plugin type=\"0\" description=\"Inventory\" timeout=\"" +
         std::to_string(timeout) + "\"><Startfile>Halvex.bin</Startfile><CliToFile><Command>" +
         command + "</Command><Output>" + output +
         "</Output></CliToFile></Plugin></Plugins></HVXConfig>";
}

// A device that is not the BIOS, in a document without an operating system: completing it adds
// those two fragments but no System element, which appears only when there are no devices.
constexpr const char* kDiagDevice =
    "<Device componentID=\"25227\" display=\"Diag\"><Application componentType=\"APAC\" "
    "version=\"1.0\" display=\"Diag App\"/></Device>";
constexpr const char* kOsFragment =
    "<OperatingSystem osVendor=\"Ubuntu\" osArch=\"64-bit\" osMajorVersion=\"22.4.0\"/>";
// The tests compare this text byte for byte with what the code under test writes, including the
// quotes inside Display. The version is inserted as given, so one with special characters must be
// passed already escaped.
std::string bios_fragment(const std::string& version) {
  return "<Device componentID=\"159\" display=\"BIOS\"><Display>\"BIOS\"</Display><Application "
         "componentType=\"BIOS\" version=\"" +
         version + "\" display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device>";
}

class InventoryCollectionTest : public testing::RunFolderTest {
 protected:
  void SetUp() override {
    RunFolderTest::SetUp();
    // A failed assertion here ends the set-up, and the test body is then not run.
    ASSERT_FALSE(kqt_test_engine::kStartedAsEngine);
    ASSERT_TRUE(kqt_test_engine::install_engine_link(folder_));
    install_os_identification(std::make_shared<FixedOs>());
    write("HVXConfig.xml", hvxconfig("Halvex.bin -i -o inv.xml", "inv.xml", 60));
    // These values come back in the fragments: 2.3.4 as the BIOS version, 0x0A6B as the systemID.
    write_smbios("BiosVersion=\"2.3.4\" SystemId=\"0x0A6B\"");
  }
  void TearDown() override {
    // The identification is installed for the whole process, so it is taken out again before the
    // next test; the base class is torn down last, in the reverse of the set-up.
    install_os_identification(nullptr);
    RunFolderTest::TearDown();
  }
  // The engine writes `document` as its -o file and exits with `status`.
  void engine_answers(const std::string& document, int status, const std::string& extra = "") {
    write("fixture_inv.xml", document);
    kqt_test_engine::write_scenario(folder_, "inventory.document=fixture_inv.xml\nstatus=" +
                                                 std::to_string(status) + "\n" + extra);
  }
  // The outcome comes back in two places: the returned code and message, and the status and flags
  // set in state_.
  InventoryRunResult run() { return get_inventory(state_, folder_); }

  ActionInvoker state_{"en"};
};

TEST_F(InventoryCollectionTest, RunsEngineAndCompletesSpInventory) {
  const std::string engine_document = inventory(kDiagDevice);
  engine_answers(engine_document, 0);

  testing::DebugLogCapture log;
  const InventoryRunResult result = run();
  EXPECT_EQ(result.code, 0);
  // Success is 30 in the record and in the message's "Return code", while the returned code is 0
  // and the engine's own exit status stands apart at the end of the message.
  EXPECT_EQ(state_.inventory_status, 30u);
  EXPECT_EQ(result.message, "Return code: 30\tExit code: exit status: 0");

  const auto calls = kqt_test_engine::read_engine_calls(folder_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre("./Halvex.bin", "-i", "-o", "inv.xml"));
  EXPECT_EQ(calls[0].env.at("LD_LIBRARY_PATH"), ".");
  EXPECT_EQ(std::filesystem::canonical(calls[0].cwd), std::filesystem::canonical(folder_));

  // Operating system first, then BIOS, both before the closing tag.
  std::string expected = engine_document;
  // Inserting at the last closing tag leaves the engine's own bytes untouched, so the comparison
  // also catches an inventory that was parsed and written anew.
  expected.insert(expected.rfind("</RXVInventory>"), kOsFragment + bios_fragment("2.3.4"));
  EXPECT_EQ(read("sp_inv.xml"), expected);
  EXPECT_TRUE(log.contains("write the Os info"));
  EXPECT_TRUE(log.contains("Inventory success. Populating the data"));
}

// With no device in the document the System fragment is added too, ahead of the operating system
// and the BIOS.
TEST_F(InventoryCollectionTest, InventoryWithoutDevicesKeepsAllThreeFragments) {
  const std::string engine_document = inventory("<SPStatus result=\"true\"/>");
  engine_answers(engine_document, 0);
  EXPECT_EQ(run().code, 0);
  std::string expected = engine_document;
  expected.insert(
      expected.rfind("</RXVInventory>"),
      "<System systemID=\"0x0A6B\"></System>" + std::string(kOsFragment) + bios_fragment("2.3.4"));
  EXPECT_EQ(read("sp_inv.xml"), expected);
}

TEST_F(InventoryCollectionTest, CompleteInventoryIsCopiedUnchanged) {
  const std::string engine_document =
      inventory(std::string(kDiagDevice) +
                "<Device componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" "
                "version=\"1.0\" impactsTPMmeasurements=\"true\"/></Device>"
                "<OperatingSystem osVendor=\"RHEL\" osArch=\"x64\"/>");
  engine_answers(engine_document, 0);
  testing::DebugLogCapture log;
  EXPECT_EQ(run().code, 0);
  EXPECT_EQ(read("sp_inv.xml"), engine_document);
  EXPECT_TRUE(state_.impacts_tpm_measurements);
  EXPECT_TRUE(log.contains("BIOS info is populated"));
  EXPECT_TRUE(log.contains("Cannot write the Os info as data is already present"));
}

// The SMBIOS data written here has no BiosVersion at all, and the fragment must say "unknown"
// instead of leaving the version empty.
TEST_F(InventoryCollectionTest, EmptySmbiosVersionGivesUnknown) {
  write_smbios("SystemId=\"0x0A6B\"");
  engine_answers(inventory(kDiagDevice), 0);
  run();
  EXPECT_THAT(read("sp_inv.xml"), HasSubstr(bios_fragment("unknown")));
}

// Reading the SMBIOS file turns the version into "1.0 & <beta>", so it must be escaped again on
// the way out or sp_inv.xml would no longer be well-formed.
TEST_F(InventoryCollectionTest, HostValuesAreEscapedInFragments) {
  write_smbios("BiosVersion=\"1.0 &amp; &lt;beta&gt;\" SystemId=\"0x0A6B\"");
  engine_answers(inventory(kDiagDevice), 0);
  run();
  EXPECT_THAT(read("sp_inv.xml"), HasSubstr("version=\"1.0 &amp; &lt;beta&gt;\""));
}

// A document the inventory needs that cannot be read or written fails it with a message naming
// the document (the validation would otherwise find no inventory and refuse the package as one
// for another system): an engine that exits 0 without its document (a full file system), and a
// completed inventory that cannot be written (here a folder stands in its way).
TEST_F(InventoryCollectionTest, ADocumentThatCannotBeReadOrWrittenFailsNamingIt) {
  kqt_test_engine::write_scenario(folder_, "status=0\n");
  InventoryRunResult result = run();
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.message,
            "The inventory document inv.xml could not be read: No such file or directory");
  EXPECT_EQ(state_.inventory_status, 1u);

  engine_answers(inventory(kDiagDevice), 0);
  // A folder of that name cannot be opened for writing even by root, which makes the failure
  // certain without changing permissions.
  ASSERT_TRUE(std::filesystem::create_directory(folder_ + "/sp_inv.xml"));
  // Cleared so that the check below cannot pass on the 1 left by the first run.
  state_.inventory_status = 0;
  result = run();
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(result.message,
              HasSubstr("The inventory document sp_inv.xml could not be written: "));
  EXPECT_EQ(state_.inventory_status, 1u);
}

// The engine exits with 0, yet the document's own status decides. Only the first message is
// reported, and no completed inventory is written.
TEST_F(InventoryCollectionTest, DocumentReportingFailureEndsWithItsMessage) {
  engine_answers(inventory("<SPStatus result=\"false\"><Message id=\"3\">No controller</Message>"
                           "<Message id=\"4\">second</Message></SPStatus>"),
                 0);
  const InventoryRunResult result = run();
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.message, "No controller");
  EXPECT_EQ(state_.inventory_status, 1u);
  EXPECT_FALSE(exists("sp_inv.xml"));
}

// One engine exit and what must follow: status is what the engine exits with, code what
// get_inventory returns, and inventory_status what it leaves in the record.
struct ExitCase {
  const char* name;
  const char* component_type;  // package.xml's type; empty: no package.xml
  int status;
  bool writes_document;
  int code;
  std::uint32_t inventory_status;
  const char* logged;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
// struct's raw bytes.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class InventoryExitTest : public InventoryCollectionTest,
                          public ::testing::WithParamInterface<ExitCase> {};

// The document outweighs the exit status: statuses 1 and 2 still give code 0 and 30 when the
// document was written, while status 0 without it gives 1 and 1.
TEST_P(InventoryExitTest, ResultRestsOnOutputFileAndDocument) {
  const ExitCase& c = GetParam();
  if (*c.component_type != '\0') {
    write_package("vendorVersion=\"1\"",
                  std::string("<ComponentType value=\"") + c.component_type + "\"/>");
  }
  if (c.writes_document) {
    engine_answers(inventory(kDiagDevice), c.status);
  } else {
    kqt_test_engine::write_scenario(folder_, "status=" + std::to_string(c.status) + "\n");
  }
  testing::DebugLogCapture log;
  EXPECT_EQ(run().code, c.code);
  EXPECT_EQ(state_.inventory_status, c.inventory_status);
  EXPECT_TRUE(log.contains(c.logged)) << log.text();
}

// The FRMW and DRVR cases both exit with 1 and succeed, and differ only in the log line: the
// driver's is recorded as a partial failure. The last argument turns the names into test names, so
// they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryExitTest,
    ::testing::Values(
        ExitCase{"RebootStatusWithDocument", "", 2, true, 0, 30, "Inventory Exit Code : 0"},
        ExitCase{"FailureStatusWithDocument", "FRMW", 1, true, 0, 30, "Inventory Exit Code : 0"},
        ExitCase{"SuccessWithoutDocument", "", 0, false, 1, 1, "Inventory Exit Code : 1"},
        // Without its document the engine reported nothing: no partial failure to accept.
        ExitCase{"PartialFailureOfApplicationWithoutDocument", "APAC", 1, false, 1, 1,
                 "Inventory Exit Code : 1"},
        ExitCase{"PartialFailureOfDriverWithDocument", "DRVR", 1, true, 0, 30,
                 "inventory Exit Code : Partial Failure 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InventoryCollectionTest, TimeOutEndsEngine) {
  write("HVXConfig.xml", hvxconfig("Halvex.bin -i -o inv.xml", "inv.xml", 1));
  engine_answers(inventory(kDiagDevice), 0, "sleep=120\n");  // two minutes if not ended
  testing::DebugLogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const InventoryRunResult result = run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(result.code, 1);
  // A timed-out run has no message, so the cause is found only in the log.
  EXPECT_EQ(result.message, "");
  EXPECT_TRUE(log.contains("Inventory Timedout"));
  // Asked to end at the time-out (the scripted engine has no clean-up of its own).
  EXPECT_THAT(log.text(), HasSubstr("Exit code: signal: 15 (SIGTERM)"));
}

// The engine needs two seconds and the configuration allows one, so the first run can succeed only
// if the 20 from the command line is applied.
TEST_F(InventoryCollectionTest, CommandLineTimeOutOverridesOnlyWhenGreater) {
  write("HVXConfig.xml", hvxconfig("Halvex.bin -i -o inv.xml", "inv.xml", 1));
  engine_answers(inventory(kDiagDevice), 0, "sleep=2\n");
  state_.cli_inventory_timeout = 20;
  state_.cli_inventory_timeout_given = true;
  testing::DebugLogCapture log;
  EXPECT_EQ(run().code, 0);
  EXPECT_TRUE(
      log.contains("Cli configured inv timeout is greater than RUK inv timeout, thus "
                   "override with cli inv timeout 20"));

  // Equal values, 60 and 60, are the boundary: the configured time-out is kept and the log words
  // it as "less than".
  state_.cli_inventory_timeout = 60;
  write("HVXConfig.xml", hvxconfig("Halvex.bin -i -o inv.xml", "inv.xml", 60));
  kqt_test_engine::write_scenario(folder_, "inventory.document=fixture_inv.xml\n");
  testing::DebugLogCapture equal;
  run();
  EXPECT_TRUE(
      equal.contains("Cli configured inv timeout is less than RUK inv timeout, thus "
                     "ignore cli inv timeout and consider RUK inv timeout 60"));
}

// The parsed command holds "> out.xml", which is cut off before the start: the engine sees only
// -i, and its captured output is written to out.xml by the runner. That file then serves as the
// inventory document.
TEST_F(InventoryCollectionTest, RedirectedCommandKeepsOutputInConfiguredFile) {
  write("HVXConfig.xml", hvxconfig("Halvex.bin -i &gt; out.xml", "out.xml", 60));
  const std::string document = inventory(kDiagDevice);
  write("printed.xml", document);
  kqt_test_engine::write_scenario(folder_, "stdout=printed.xml\n");
  const InventoryRunResult result = run();
  EXPECT_EQ(result.code, 0);
  const auto calls = kqt_test_engine::read_engine_calls(folder_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre("./Halvex.bin", "-i"));
  EXPECT_EQ(read("out.xml"), document);
  EXPECT_THAT(result.message, HasSubstr("\tResultant String: " + document));
}

// The engine prints nothing, so a document is made from the report: 30 is the run's status and
// "exit status: 0" the child's. The text is compared exactly, with the spaces around the equals
// sign and the quotes around the message.
TEST_F(InventoryCollectionTest, PassThroughWithoutOutputWritesSyntheticDocument) {
  state_.set_passthrough("-d", true);
  kqt_test_engine::write_scenario(folder_, "status=0\n");
  const InventoryRunResult ok = run();
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVInventory lang=\"en\"><SPStatus result = "
      "\"true\"><Message id=\"0\">\"Inventory Execution: Return code: 30\tExit code: exit "
      "status: 0\"</Message></SPStatus></RXVInventory>";
  EXPECT_EQ(read("Output.xml"), expected);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.message, expected);
  const auto calls = kqt_test_engine::read_engine_calls(folder_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0].args, ElementsAre("./Halvex.bin", "-d"));
  // The run goes on with Output.xml as the inventory document.
  EXPECT_TRUE(exists("sp_inv.xml"));
}

// Exit status 1 puts "false" into the synthetic document, and that makes the whole inventory fail
// even though the child ended by itself.
TEST_F(InventoryCollectionTest, FailedPassThroughStaysFailed) {
  state_.set_passthrough("-d", true);
  kqt_test_engine::write_scenario(folder_, "status=1\n");
  const InventoryRunResult result = run();
  EXPECT_EQ(result.code, 1);
  EXPECT_THAT(read("Output.xml"), HasSubstr("<SPStatus result = \"false\">"));
  EXPECT_THAT(read("Output.xml"), HasSubstr("exit status: 1"));
}

TEST_F(InventoryCollectionTest, MissingPhaseConfigurationFails) {
  std::filesystem::remove(folder_ + "/HVXConfig.xml");
  testing::DebugLogCapture log;
  const InventoryRunResult result = run();
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(state_.inventory_status, 1u);
  EXPECT_TRUE(log.contains("Parsing HVXConfig.xml"));
  // Without its configuration the phase must stop before it starts an engine.
  EXPECT_TRUE(kqt_test_engine::read_engine_calls(folder_).empty());
}

// Unlike the engine documents above, a.xml has two closing tags, and the fragment must go before
// both of them.
TEST(WriteSpInventoryTest, InsertsBeforeEveryClosingTagAndCopiesOthers) {
  const tarnwick::testing::TempFolder temp("kqt_spinv");
  const std::string pattern = temp.path();
  const auto previous = std::filesystem::current_path();
  // The names given to write_sp_inventory_xml are relative and sp_inv.xml lands in the current
  // folder, so the test moves into its own folder and goes back at the end.
  std::filesystem::current_path(pattern);
  std::ofstream("a.xml") << "<RXVInventory>x</RXVInventory><RXVInventory></RXVInventory>";
  EXPECT_EQ(write_sp_inventory_xml("<I/>", "a.xml"), 0);
  std::stringstream s;
  s << std::ifstream("sp_inv.xml").rdbuf();
  EXPECT_EQ(s.str(), "<RXVInventory>x<I/></RXVInventory><RXVInventory><I/></RXVInventory>");
  EXPECT_NE(write_sp_inventory_xml("<I/>", "missing.xml"), 0);
  // The byte 0xFF can never occur in UTF-8, so the text is refused with EILSEQ and not copied.
  std::ofstream("b.xml") << "\xFF\xFEno";
  EXPECT_EQ(write_sp_inventory_xml("<I/>", "b.xml"), EILSEQ);
  std::filesystem::current_path(previous);
}

// A version of two numbers is filled up to three, 8.6 to 8.6.0, while one with a suffix such as
// 15-SP4 stays as it is. Without a VERSION_ID, arch gives "Rolling Release" and an empty file
// gives "Unknown".
TEST(OsIdentificationTest, NamesBitnessAndVersionFromOsRelease) {
  const OsIdentity rhel =
      identify_from_os_release("NAME=\"Red Hat\"\nID=\"rhel\"\nVERSION_ID=\"8.6\"\n", "x86_64");
  EXPECT_EQ(rhel.name, "Red Hat Enterprise Linux");
  EXPECT_EQ(rhel.bitness, "64-bit");
  EXPECT_EQ(rhel.version, "8.6.0");
  const OsIdentity arch = identify_from_os_release("ID=arch\n", "i686");
  EXPECT_EQ(arch.version, "Rolling Release");
  EXPECT_EQ(arch.bitness, "32-bit");
  const OsIdentity unknown = identify_from_os_release("", "mystery");
  EXPECT_EQ(unknown.name, "Linux");
  EXPECT_EQ(unknown.version, "Unknown");
  EXPECT_EQ(unknown.bitness, "unknown bitness");
  EXPECT_EQ(identify_from_os_release("ID=sles\nVERSION_ID=\"15-SP4\"\n", "x86_64").version,
            "15-SP4");
  // The desktop edition is not reported as the server edition.
  EXPECT_EQ(identify_from_os_release("ID=sles\n", "x86_64").name, "SUSE Linux Enterprise Server");
  EXPECT_EQ(identify_from_os_release("ID=sled\n", "x86_64").name, "SUSE Linux Enterprise Desktop");
}

// The real host can be anything, so only the fixed bitness words and non-empty values can be
// expected.
TEST(OsIdentificationTest, HostAnswersWithTheFixedForms) {
  const OsIdentity host = system_os_identification().identify();
  EXPECT_FALSE(host.name.empty());
  EXPECT_THAT(host.bitness, ::testing::AnyOf("32-bit", "64-bit", "unknown bitness"));
  EXPECT_FALSE(host.version.empty());
}

}  // namespace
}  // namespace tarnwick
