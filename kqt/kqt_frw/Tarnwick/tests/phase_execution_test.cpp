#include "tarnwick/controller/phase_execution.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "../../../../tests/doubles/engine/engine_link.h"
#include "kq_action_invoker/exec_command.h"
#include "kq_action_invoker/validation.h"
#include "kq_lockdown_mgr/branding.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "testing/stub_native_bridge.h"
#include "testing/test_kit.h"
#include "testing/utf16_text.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A controller whose generation and identity-module permissions a test sets; it counts the
// permission queries.
struct ScriptedBridge : tarnwick::testing::StubNativeBridge {
  // The answers capture this and read the fields when they are called, so a value assigned after
  // construction still takes effect. The object must stay where it is, which holding it by shared
  // pointer ensures.
  ScriptedBridge() {
    check_is_system_t7_answer = [this] { return t7; };
    write_smbios_inventory_answer = [] {
      // The name is relative, so the file lands in the fixture's folder while that is the working
      // directory.
      std::ofstream("smbios_inv.xml")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n";
    };
    get_pm_update_permissions_answer = [this] {
      ++permission_queries;
      return pm_permissions;
    };
    get_redfish_module_flags_answer = [this] {
      ++permission_queries;
      return redfish_flags;
    };
  }
  bool t7 = false;
  // 15 sets the lowest four bits and 63 the lowest six, so no restriction applies until a test
  // clears some.
  std::uint32_t pm_permissions = 15;
  std::uint32_t redfish_flags = 63;
  // Both kinds of query add to this count; zero shows that a phase decided without asking the
  // controller.
  int permission_queries = 0;
};

// Reads a log that lies beside the debug log. A file that cannot be opened gives an empty string,
// not an error.
std::string log_file(const std::string& name) {
  std::ifstream in(fs::path(testing::debug_log_path()).parent_path() / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The parts of the configuration that tests vary. The commands are pasted into XML unchanged, so a
// special character has to be given in escaped form, such as &gt; for the redirection sign.
struct Phases {
  std::string inventory = "Halvex.bin -i -o inv.xml";
  std::string update = "Halvex.bin -u -o update.xml";
  std::string forced = "Halvex.bin -u -f -o update.xml";
  std::string pre_install;
  std::string post_install;
  int inventory_timeout = 60;
  int update_timeout = 60;
};

// Builds the configuration with four plugins. The execution plugin holds two commands, and the
// forced flag of a run decides which of them is used.
std::string hvxconfig(const Phases& p) {
  auto stdout_plugin = [](const char* name, const std::string& command) {
    // An empty command leaves out the whole CliToStdout element instead of writing an empty
    // Command, which gives a phase that is configured but has nothing to run.
    const std::string body =
        command.empty() ? "" : "<CliToStdout><Command>" + command + "</Command></CliToStdout>";
    return std::string("<Plugin type=\"2\" description=\"") + name + "\" timeout=\"60\">" + body +
           "</Plugin>";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HVXConfig><Plugins>"
         "<Plugin type=\"0\" description=\"Inventory\" timeout=\"" +
         std::to_string(p.inventory_timeout) +
         "\"><Startfile>Halvex.bin</Startfile><CliToFile><Command>" + p.inventory +
         "</Command><Output>inv.xml</Output></CliToFile></Plugin>"
         "<Plugin type=\"1\" description=\"Execution\" timeout=\"" +
         std::to_string(p.update_timeout) +
         "\"><Startfile>Halvex.bin</Startfile><CliToFile><Command>" + p.update +
         "</Command><Output>update.xml</Output></CliToFile><CliforceToFile><Command>" + p.forced +
         "</Command><Output>update.xml</Output></CliforceToFile></Plugin>" +
         stdout_plugin("PreInstall", p.pre_install) + stdout_plugin("PostInstall", p.post_install) +
         "</Plugins></HVXConfig>";
}

// Already contains an operating system and a BIOS device, so the inventory phase has nothing to
// add to it.
constexpr const char* kInventoryDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\"><Device "
    "componentID=\"25227\" display=\"Diag\"><Application componentType=\"APAC\" version=\"1.0\" "
    "display=\"Diag App\"/></Device><OperatingSystem osVendor=\"RHEL\"/><Device "
    "componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" "
    "version=\"2\"/></Device></RXVInventory>";
constexpr const char* kUpdateDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVExecution lang=\"en\"><Device display=\"Diag\">"
    "<Application componentType=\"APAC\" version=\"2.0\" display=\"Diag App\"><SPStatus "
    "result=\"true\"/></Application></Device></RXVExecution>";

// Prepares a folder in which a default run of Inventory or Execution succeeds, so that a test
// states just what differs from that.
class PhaseExecutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::debug_log_path();
    ASSERT_FALSE(kqt_test_engine::kStartedAsEngine);
    folder_ = temp_.path();
    // Entered before anything runs, because the bridge, the engine and package validation use
    // names relative to the working directory.
    cwd_.emplace(folder_);
    ASSERT_TRUE(kqt_test_engine::install_engine_link(folder_));
    install_native_bridge(bridge_);
    // An unlocked default brand means that no permission is asked for; permission tests have to
    // choose another type.
    set_brand(false, SEBrandingType::SEBTDefault);
    write("HVXConfig.xml", hvxconfig(Phases{}));
    write("smbios_inv.xml",
          "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"1\" SystemId=\"0x0A6B\"/>");
    write("inv_fixture.xml", kInventoryDocument);
    write("update_fixture.xml", kUpdateDocument);
    // Names the documents the engine delivers for its two phases. A later call to scenario
    // replaces this text completely, so a test that still needs a document must name it again.
    scenario("inventory.document=inv_fixture.xml\nupdate.document=update_fixture.xml\n");
  }
  // Puts the global brand and bridge back, then leaves the folder before the temp_ member is
  // destroyed.
  void TearDown() override {
    set_brand(false, SEBrandingType::SEBTDefault);
    install_native_bridge(flat_native_bridge());
    cwd_.reset();
  }

  // The brand is shared by the whole process. Marking it initialized along with the two values
  // makes them the ones in force.
  static void set_brand(bool locked, SEBrandingType type) {
    SEBRAND_INFO().set(&SEBrandInfo::is_initialized, true);
    SEBRAND_INFO().set(&SEBrandInfo::is_locked, locked);
    SEBRAND_INFO().set(&SEBrandInfo::branding_type, type);
  }
  // Truncates, so writing the same name twice in a test leaves just the second text.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  // A missing file reads as an empty string, so comparing with expected text also covers its
  // existence.
  std::string read(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void scenario(const std::string& text) { kqt_test_engine::write_scenario(folder_, text); }
  // Writes the description as UTF-16 with a byte-order mark, matching its XML declaration. The
  // body is inserted unescaped before the closing tag and has to be well-formed XML.
  void package(const std::string& type, const std::string& category = "",
               const std::string& body = "") {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?><SoftwareComponent "
        "vendorVersion=\"2.0\"><ComponentType value=\"" +
        type + "\"/><Category value=\"" + category + "\"/>" + body + "</SoftwareComponent>";
    write("package.xml", tarnwick::testing::utf16le_with_bom(xml));
  }
  std::vector<kqt_test_engine::EngineCall> calls() {
    return kqt_test_engine::read_engine_calls(folder_);
  }
  // Passes the fixture's state_, so timeouts, pass-through text and a selective argument set on it
  // beforehand take part in the run.
  PhaseOutcome run(const std::string& context, bool forced = false) {
    return execute_action(folder_, state_, context, forced);
  }

  tarnwick::testing::TempFolder temp_{"kqt_phase"};
  std::string folder_;
  std::optional<tarnwick::testing::ScopedWorkingDirectory> cwd_;
  std::shared_ptr<ScriptedBridge> bridge_ = std::make_shared<ScriptedBridge>();
  ActionInvoker state_{"en"};
};

// --- Inventory ------------------------------------------------------------------------------

TEST_F(PhaseExecutionTest, InventoryRunsEngineWithMarkerAndLibraryPath) {
  testing::DebugLogCapture log;
  const PhaseOutcome outcome = run("Inventory");
  EXPECT_EQ(outcome.code, 0);
  // The message carries two numbers, a return code of 30 and the engine's exit status 0, while the
  // outcome's own code is 0.
  EXPECT_EQ(outcome.message, "Return code: 30\tExit code: exit status: 0");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_THAT(recorded[0].args, ElementsAre("./Halvex.bin", "-i", "-o", "inv.xml"));
  EXPECT_EQ(recorded[0].env.at("LD_LIBRARY_PATH"), ".");
  // The marker existed while the engine ran, and the next check shows that it is gone afterwards:
  // the phase creates it before the start and removes it at the end.
  EXPECT_TRUE(recorded[0].marker_present);
  EXPECT_FALSE(fs::exists(folder_ + "/rukdebuglog"));
  EXPECT_TRUE(log.contains("execute_action() - Inventory Success"));
  EXPECT_EQ(bridge_->permission_queries, 0);  // default branding: no permission query
}

TEST_F(PhaseExecutionTest, CompleteInventoryStillLeavesDocumentForValidation) {
  package("APAC", "", "<SupportedDevices><Device componentID=\"25227\"/></SupportedDevices>");
  ASSERT_EQ(run("Inventory").code, 0);
  // The engine reported operating system and BIOS itself: sp_inv.xml is its document unchanged.
  EXPECT_EQ(read("sp_inv.xml"), kInventoryDocument);
  // A new state object knows nothing of the inventory run, so validation must get its data from
  // the files in the folder.
  ActionInvoker flow_state("en");
  const ValidationResult validation = validate_package(flow_state);
  EXPECT_EQ(validation.code, 0);
  // The package lists component 25227, which is the first device in the inventory document.
  EXPECT_THAT(read("validation.xml"), HasSubstr("<TargetCompareState>1</TargetCompareState>"));
}

TEST_F(PhaseExecutionTest, LockedControllerRefusesBeforeAnything) {
  set_brand(true, SEBrandingType::SEBTCompleteRebrand);
  // Permissions are cleared as well, so the phase has two grounds to refuse. Code 185 with no
  // query shows that the lock is checked first.
  bridge_->pm_permissions = 0;
  const PhaseOutcome outcome = run("Inventory");
  EXPECT_EQ(outcome.code, 185);
  EXPECT_EQ(outcome.message, "");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(bridge_->permission_queries, 0);
  EXPECT_THAT(log_file("capture.txt"),
              HasSubstr("Update is terminated, as lockdown mode is enabled. Disable lockdown "
                        "mode and try update again."));
}

// One permission scenario: what the controller answers, what the package contains and what must
// follow. An empty not_logged means that no line is forbidden.
struct PermissionCase {
  const char* name;
  SEBrandingType branding;
  bool t7;
  std::uint32_t mask;
  const char* component_type;
  const char* category;
  int code;
  const char* logged;
  const char* not_logged;
};

// Makes the test framework print the case name instead of the bytes of the structure.
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionTest : public PhaseExecutionTest,
                       public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionTest, RefusesWhatTheControllerForbids) {
  const PermissionCase& c = GetParam();
  set_brand(false, c.branding);
  bridge_->t7 = c.t7;
  // The same mask goes to both answers, so a row works for either controller generation; t7
  // decides which one is consulted.
  bridge_->pm_permissions = c.mask;
  bridge_->redfish_flags = c.mask;
  package(c.component_type, c.category);
  testing::DebugLogCapture log;
  const PhaseOutcome outcome = run("Inventory");
  EXPECT_EQ(outcome.code, c.code);
  // 173 is the refusal code, and a refused phase must not start the engine at all. Other rows
  // expect exactly one start.
  EXPECT_EQ(calls().size(), c.code == 173 ? 0u : 1u);
  EXPECT_TRUE(log.contains(c.logged)) << log.text();
  if (*c.not_logged != '\0') {
    EXPECT_FALSE(log.contains(c.not_logged));
  }
}

constexpr auto kRebrand = SEBrandingType::SEBTCompleteRebrand;
// With bit 0 as the lowest: 0b1101 has bit 1 clear and refuses a BIOS package but lets an
// application through, while 0b0111 has bit 3 clear and refuses one with Tidewell in its category.
// For T7, 0b100000 counts as another controller and 0b010000 as one that is not ready, so neither
// is checked. 0b111100 counts as ready, and its clear low bits then refuse the update.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionTest,
    ::testing::Values(
        PermissionCase{"DefaultBrandingNeverAsks", SEBrandingType::SEBTDefault, false, 0, "BIOS",
                       "", 0, "execute_action() - Inventory Success", "validate_pm_data() - Begin"},
        PermissionCase{"NoUpdatesAllowed", kRebrand, false, 0, "APAC", "", 173,
                       "updates are not allowed!!!", ""},
        PermissionCase{"BiosForbidden", SEBrandingType::SEBTVornbrand, false, 0b1101, "BIOS", "",
                       173, "Found BIOS update package.. Update not allowed!!!", ""},
        PermissionCase{"BiosBitDoesNotConcernApplications", kRebrand, false, 0b1101, "APAC", "", 0,
                       "validate_pm_data() - end 0", ""},
        PermissionCase{"TwForbiddenOnly", kRebrand, false, 0b0111, "FRMW", "Mirelo with Tidewell",
                       173, "Found TW update package.. Update not allowed!!!",
                       "Found Mirelo update package.. Update not allowed!!!"},
        PermissionCase{"AllBitsAllowEverything", kRebrand, false, 255, "BIOS",
                       "Mirelo with Tidewell", 0, "pm_data = 255", ""},
        PermissionCase{"T7OtherControllerIsNotChecked", kRebrand, true, 0b100000, "BIOS", "", 0,
                       "Connected BMC Type is not Mirelo!!!", "updates are not allowed!!!"},
        PermissionCase{"T7NotReadyIsNotChecked", kRebrand, true, 0b010000, "BIOS", "", 0,
                       "Connected BMC Type is Mirelo && is not ready!!!",
                       "updates are not allowed!!!"},
        PermissionCase{"T7ReadyIsChecked", kRebrand, true, 0b111100, "APAC", "", 173,
                       "Connected BMC Type is Mirelo && is ready!!!", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Execution ------------------------------------------------------------------------------

class EngineStatusTest : public PhaseExecutionTest,
                         public ::testing::WithParamInterface<std::pair<int, int>> {};

// The pair holds the engine's exit status and the expected phase code. 0, 1 and 2 pass through
// unchanged, whereas 88 becomes 18.
TEST_P(EngineStatusTest, MapsEngineExitCode) {
  const auto [engine_status, phase_code] = GetParam();
  // The document is named again because this call replaces the fixture's scenario.
  scenario("update.document=update_fixture.xml\nstatus=" + std::to_string(engine_status) + "\n");
  testing::DebugLogCapture log;
  const PhaseOutcome outcome = run("Execution");
  EXPECT_EQ(outcome.code, phase_code);
  EXPECT_EQ(outcome.message, "");
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_THAT(recorded[0].args, ElementsAre("./Halvex.bin", "-u", "-o", "update.xml"));
  EXPECT_TRUE(recorded[0].marker_present);
  EXPECT_FALSE(fs::exists(folder_ + "/rukdebuglog"));
  EXPECT_TRUE(log.contains("Parsed update.xml file"));
  // Logged for nonzero statuses too: here it says that the engine ran to its end, not that the
  // update worked.
  EXPECT_TRUE(log.contains("execute_action() - Execution Success"));
}

INSTANTIATE_TEST_SUITE_P(Statuses, EngineStatusTest,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2},
                                           std::pair{88, 18}));

// An engine that a signal ended did not complete, whatever its exit would have said: the phase
// names the signal in the package, support and debug logs and hands it on (the flows then settle
// the outcome from the controller), and never logs the execution as completed.
TEST_F(PhaseExecutionTest, AnEngineEndedByASignalIsNamedAndNeverCompleted) {
  const struct {
    const char* context;
    const char* scenario;
    const char* line;
  } cases[] = {
      {"Execution", "update.signal=9\n", "The update engine ended by signal: 9 (SIGKILL)"},
      {"Execution", "update.signal=15\n", "The update engine ended by signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    scenario(c.scenario);
    // The package log keeps growing across cases, so the size noted here lets the check below look
    // at this run's lines alone. Otherwise an "Execution completed." from an earlier run would
    // fail it.
    const std::size_t package_before = log_file("capture.txt").size();
    testing::DebugLogCapture log;
    const PhaseOutcome outcome = run(c.context);
    const std::string package_log = log_file("capture.txt").substr(package_before);
    EXPECT_NE(outcome.code, 0);
    // The signal is passed on in its own field, so a caller can tell this end from an ordinary
    // nonzero exit.
    EXPECT_FALSE(outcome.signalled.empty());
    EXPECT_THAT(package_log, HasSubstr(c.line));
    EXPECT_TRUE(log.contains(c.line));
    EXPECT_THAT(package_log, Not(HasSubstr("Execution completed.")));
    EXPECT_FALSE(log.contains("execute_action() - Execution Success"));
  }
}

// Runs the engine, then leaves a folder where the marker was, so that its removal fails.
class MarkerBlockingExecutor : public CommandExecutor {
 public:
  ExecCommandResult run(std::string command_line, std::string folder,
                        std::uint64_t timeout_seconds) override {
    // The real run comes first, so the engine still finds a proper marker and succeeds; the
    // failure under test arises afterwards.
    ExecCommandResult result = system_command_executor().run(command_line, folder, timeout_seconds);
    fs::remove(folder + "/rukdebuglog");
    // The inner folder keeps the outer one from being empty, so a removal that accepts empty
    // folders fails as well.
    fs::create_directories(folder + "/rukdebuglog/kept");
    return result;
  }
};

TEST_F(PhaseExecutionTest, AMarkerThatCannotBeRemovedEndsEveryEnginePhaseWithFailure) {
  // Replaces the executor for the whole process; the null at the end of the test takes it out
  // again.
  install_command_executor(std::make_shared<MarkerBlockingExecutor>());
  for (const char* context : {"Inventory", "Execution"}) {
    // The previous round left a folder under the marker's name. It must go first, or the phase
    // could not create its marker file.
    fs::remove_all(folder_ + "/rukdebuglog");
    testing::DebugLogCapture log;
    ::testing::internal::CaptureStdout();
    const PhaseOutcome outcome = run(context);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.code, 1) << context << ": the engine itself succeeded";
    // The line ends with the system's reason for the failure and has to appear both on standard
    // output and in the debug log.
    const std::string line = "Unable to delete file " + folder_ + "/rukdebuglog: Is a directory";
    EXPECT_EQ(printed, line + "\n") << context;
    EXPECT_TRUE(log.contains(line)) << context;
  }
  install_command_executor(nullptr);
}

TEST_F(PhaseExecutionTest, ForcedRunUsesForcedCommandAndSelectiveArgument) {
  // The argument is set on the state, not in the configuration, and is appended after the
  // arguments of the configured command.
  state_.selective_update_argument = "--selectiveupdate=disk.bay.0";
  run("Execution", true);
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_THAT(recorded[0].args, ElementsAre("./Halvex.bin", "-u", "-f", "-o", "update.xml",
                                            "--selectiveupdate=disk.bay.0"));
}

TEST_F(PhaseExecutionTest, EngineTimeOutGivesFailure) {
  Phases phases;
  // One second is far below the engine's sleep of 120, so the limit must end the run.
  phases.update_timeout = 1;
  write("HVXConfig.xml", hvxconfig(phases));
  scenario("update.sleep=120\n");  // an engine that ran out its sleep would take two minutes
  testing::DebugLogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const PhaseOutcome outcome = run("Execution");
  // The bound of 60 seconds leaves room for a slow machine but is half the engine's sleep, so a
  // run that merely waited for the engine would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(outcome.code, 1);
  EXPECT_TRUE(log.contains("Execution Timedout"));
  EXPECT_TRUE(log.contains("execute_action() - Execution Failed. Error code recieve: 31"));
  EXPECT_THAT(log_file("capture.log"), HasSubstr("Invenotry Execution Timedout"));
}

TEST_F(PhaseExecutionTest, CommandLineTimeOutOverridesOnlyWhenGreater) {
  Phases phases;
  phases.update_timeout = 1;
  write("HVXConfig.xml", hvxconfig(phases));
  // The sleep of 2 seconds exceeds the configured limit of 1, so the run can succeed only if the
  // limit of 20 from the state is applied.
  scenario("update.document=update_fixture.xml\nupdate.sleep=2\n");
  state_.cli_update_timeout = 20;
  state_.cli_update_timeout_given = true;
  testing::DebugLogCapture greater;
  EXPECT_EQ(run("Execution").code, 0);
  EXPECT_TRUE(
      greater.contains("Cli configured update timeout is greater than RUK update "
                       "timeout, thus override with cli update timeout 20"));

  // Now both limits are 20. Equal is not greater, so the configured one stays in force and the log
  // uses the "less than" wording.
  phases.update_timeout = 20;
  write("HVXConfig.xml", hvxconfig(phases));
  scenario("update.document=update_fixture.xml\n");
  testing::DebugLogCapture equal;
  run("Execution");
  EXPECT_TRUE(
      equal.contains("Cli configured update timeout is less than RUK update timeout, "
                     "thus ignore cli update timeout and consider RUK update timeout 20"));
}

TEST_F(PhaseExecutionTest, PassThroughWithoutOutputWritesSyntheticDocument) {
  // The text replaces the configured command's arguments and is split at the space, so the engine
  // receives "-d" and "-x" separately.
  state_.set_passthrough("-d -x", false);
  // No document and no printed text are given, which leaves the phase to write a result document
  // of its own.
  scenario("status=1\n");
  const PhaseOutcome failed = run("Execution");
  EXPECT_EQ(failed.code, 1);
  EXPECT_THAT(calls().back().args, ElementsAre("./Halvex.bin", "-d", "-x"));
  // Exit status 1 gives result "false", and the message joins both codes with a tab before the
  // comma. The second run below, with status 0, turns the result to "true".
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVExecution lang=\"en\"><SPStatus result = "
      "\"false\"><Message id=\"0\">\"Update Execution: Return code: 30\t,IE Exit code: exit "
      "status: 1\"</Message></SPStatus></RXVExecution>";
  EXPECT_EQ(read("Output.xml"), expected);
  // The same text is stored under both names, so a reader of the usual update document finds the
  // pass-through result too.
  EXPECT_EQ(read("update.xml"), expected);

  scenario("status=0\n");
  EXPECT_EQ(run("Execution").code, 0);
  EXPECT_THAT(read("Output.xml"), HasSubstr("<SPStatus result = \"true\">"));
}

TEST_F(PhaseExecutionTest, PassThroughOutputIsKeptAsDocument) {
  state_.set_passthrough("-v", false);
  // Plain text on purpose: what the engine prints is stored as it is, without being parsed or
  // wrapped in XML.
  write("printed.txt", "engine version 9");
  scenario("stdout=printed.txt\n");
  run("Execution");
  EXPECT_EQ(read("Output.xml"), "engine version 9");
  EXPECT_EQ(read("update.xml"), "engine version 9");
}

TEST_F(PhaseExecutionTest, RedirectedCommandWritesOutputToConfiguredFile) {
  Phases phases;
  // Reading the XML turns &gt; into the redirection sign. The sign and the file name are then
  // taken off the command, which is why the engine sees "-u" as its sole argument.
  phases.update = "Halvex.bin -u &gt; update.xml";
  write("HVXConfig.xml", hvxconfig(phases));
  write("printed.xml", kUpdateDocument);
  scenario("stdout=printed.xml\n");
  EXPECT_EQ(run("Execution").code, 0);
  EXPECT_THAT(calls().back().args, ElementsAre("./Halvex.bin", "-u"));
  EXPECT_EQ(read("update.xml"), kUpdateDocument);
}

// The command and its timeout come from the configuration, so without it the phase must end before
// an engine start.
TEST_F(PhaseExecutionTest, MissingConfigurationFailsExecution) {
  fs::remove(folder_ + "/HVXConfig.xml");
  testing::DebugLogCapture log;
  EXPECT_EQ(run("Execution").code, 1);
  EXPECT_TRUE(log.contains("Parsing HVXConfig.xml Failed"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(PhaseExecutionTest, OutputWriterLogsWhatItWritesAndPassesOverAFileItCannotCreate) {
  testing::DebugLogCapture written;
  // A bare name is resolved against the working directory, which is the test's folder.
  write_output_xml("<RXVExecution/>", "custom.xml");
  EXPECT_EQ(read("custom.xml"), "<RXVExecution/>");
  EXPECT_TRUE(written.contains("The Output file is: custom.xml"));
  EXPECT_TRUE(written.contains("The message string is: "));

  testing::DebugLogCapture refused;
  // The parent folder does not exist and is not created. The call returns without throwing and
  // without logging either the file name or a write failure.
  write_output_xml("<RXVExecution/>", "missing/custom.xml");
  EXPECT_FALSE(fs::exists(folder_ + "/missing"));
  EXPECT_FALSE(refused.contains("The Output file is: missing/custom.xml"));
  EXPECT_FALSE(refused.contains("Write to Output.xml file failed"));
}

// --- Installation phases --------------------------------------------------------------------

TEST_F(PhaseExecutionTest, InstallationPhasesRunConfiguredCommands) {
  testing::DebugLogCapture empty;
  // The default PreInstall plugin has no command, so the phase gives 1 without starting anything
  // or logging its end line.
  EXPECT_EQ(run("PreInstall").code, 1);
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(empty.contains("invoke_handle_installation_phases  - end")) << empty.text();

  testing::DebugLogCapture uninstall;
  EXPECT_EQ(run("UnInstall").code, 1);  // run even without a command, which cannot start
  EXPECT_TRUE(uninstall.contains("Uninstall Command : \"\""));

  Phases phases;
  // A new Phases object still has an empty pre_install, so this configuration gives PostInstall
  // alone a command.
  phases.post_install = "Halvex.bin --post";
  write("HVXConfig.xml", hvxconfig(phases));
  scenario("status=2\n");
  // The command's exit status becomes the phase code.
  EXPECT_EQ(run("PostInstall").code, 2);
  EXPECT_THAT(calls().back().args, ElementsAre("./Halvex.bin", "--post"));
  // The marker belongs to the inventory and execution runs; an installation command starts without
  // it.
  EXPECT_FALSE(calls().back().marker_present);
}

}  // namespace
}  // namespace tarnwick
