// End-to-end tests of the update flows: a test package (the test build of the front end with the
// scripted native bridge, and a payload whose engine is the scripted test engine) run in the
// hermetic runner. Each test names the engine's and the bridge's answers through files in the
// state folder.
#include <chrono>
#include <thread>

#include "e2e_fixture.h"

namespace {

const std::string kFlowsPackage = KQT_FLOWS_PACKAGE_FILE;
const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;

constexpr const char* kPackageVersion = "25.08.01";  // vendorVersion of the test package.xml

// One device of the package per installed version, then the devices that the package's hard
// (159, version 2.0 or later) and soft (160, version 1.0 or later) dependencies name.
std::string inventory_document(const std::vector<std::string>& installed_versions,
                               const std::string& hard_version, const std::string& soft_version) {
  std::string devices;
  for (const auto& version : installed_versions) {
    devices +=
        "<Device componentID=\"25227\" display=\"Pre-boot Diagnostics\" "
        "KORX=\"GRL002\"><Application componentType=\"APAC\" version=\"" +
        version + "\" display=\"Diagnostics Application\"/></Device>";
  }
  devices +=
      "<Device componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" "
      "version=\"" +
      hard_version + "\" display=\"BIOS\"/></Device>";
  devices +=
      "<Device componentID=\"160\" display=\"Lifecycle\"><Application "
      "componentType=\"FRMW\" version=\"" +
      soft_version + "\" display=\"Lifecycle\"/></Device>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\">" + devices +
         "</RXVInventory>";
}

std::string update_document(bool result, bool reboot) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVExecution lang=\"en\"><Device "
             "display=\"Pre-boot Diagnostics\"><Application componentType=\"APAC\" "
             "version=\"25.08.01\" display=\"Diagnostics Application\"><SPStatus result=\"") +
         (result ? "true" : "false") +
         "\"><Message id=\"0\">Image staged</Message></SPStatus></Application></Device>" +
         (reboot ? "<RebootRequired>1</RebootRequired>" : "") + "</RXVExecution>";
}

struct Scenario {
  std::vector<std::string> installed = {"25.07.01"};  // older than the package
  std::string hard_dependency = "2.0";                // met
  std::string soft_dependency = "1.0";                // met
  bool update_result = true;
  bool update_reboot = false;
  std::string engine;            // further engine scenario lines
  std::string bridge;            // further bridge scenario lines
  std::vector<std::string> env;  // further "NAME=value" words for the run
};

class FlowsRun : public PackageRun {
 protected:
  void prepare(const Scenario& s) {
    spit(state_ + "/inv_doc.xml",
         inventory_document(s.installed, s.hard_dependency, s.soft_dependency));
    spit(state_ + "/update_doc.xml", update_document(s.update_result, s.update_reboot));
    spit(state_ + "/engine_scenario.txt", "inventory.document=" + kInside +
                                              "/inv_doc.xml\nupdate.document=" + kInside +
                                              "/update_doc.xml\n" + s.engine);
    spit(state_ + "/bridge.txt", "smbios.SystemId = 0x0A6B\n" + s.bridge);
    env_ = {"E2E_ENGINE_SCENARIO=" + kInside + "/engine_scenario.txt",
            "KQ_BRIDGE_SCENARIO=" + kInside + "/bridge.txt",
            "KQ_BRIDGE_CALLS=" + kInside + "/bridge_calls.log"};
    env_.insert(env_.end(), s.env.begin(), s.env.end());
  }

  RunResult run_flows(const Scenario& s, const std::vector<std::string>& args) {
    return finish_run(start_flows(s, args));
  }

  pid_t start_flows(const Scenario& s, const std::vector<std::string>& args) {
    next_case();
    prepare(s);
    std::vector<std::string> command = {install(kFlowsPackage)};
    command.insert(command.end(), args.begin(), args.end());
    return start_run(command);
  }

  // The working folders that a run left under /tmp.
  std::vector<std::string> working_folders_left() const {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state_ + "/tmp", ec)) {
      if (e.is_directory()) left.push_back(e.path().string());
    }
    return left;
  }

  void expect_cleaned_up(const std::string& label) {
    EXPECT_TRUE(working_folders_left().empty()) << label;
    EXPECT_FALSE(fs::exists(lock_file())) << label;
  }

  std::string engine_calls_recorded() const { return slurp(state_ + "/standins.log"); }
};

constexpr const char* kUpdateResult =
    "==============================> Update Result <==========================";

}  // namespace

TEST_F(FlowsRun, SilentUpdateOfANewerPackageSucceeds) {
  const RunResult r = run_flows({}, {"-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Collecting inventory...\nRunning validation...\n")) << r.out;
  // The validation message reports the versions.
  EXPECT_TRUE(contains(r.out,
                       " The version of this Update Package is newer than the currently "
                       "installed version."))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Executing update...\nWARNING: DO NOT STOP THIS PROCESS"));
  EXPECT_TRUE(contains(r.out, "Execution completed successfully.\n"));
  const std::string package = package_log();
  EXPECT_TRUE(contains(package, kUpdateResult)) << package;
  EXPECT_TRUE(contains(package, "Update complete")) << package;
  EXPECT_TRUE(contains(package, "Exit Code = 0 (Success)"));
  EXPECT_FALSE(contains(package, "Update was forced by user"));
  expect_cleaned_up("update");
  EXPECT_FALSE(contains(engine_calls_recorded(), "sudo"));
}

TEST_F(FlowsRun, SilentCheckAndForce) {
  // -q -c on a newer package: validation report and the verification block, exit 0.
  RunResult r = run_flows({}, {"-q", "-c"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Installed version: 25.07.01")) << r.out;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(
      contains(package_log(),
               "=========================> Verification Result <=========================\n\n"
               "Update Package is valid for this system\n\n" +
                   std::string(73, '=')));
  expect_cleaned_up("check");

  // Equal versions: not applied without -f (exit 3), with the hint.
  Scenario same;
  same.installed = {kPackageVersion};
  r = run_flows(same, {"-q"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(contains(
      r.out, "Update can be forced by using the -f command-line option in silent mode.\n"));
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "Update was not applied"));
  EXPECT_TRUE(contains(support_log(), "Error code before being mapped: 13"));
  expect_cleaned_up("same version");

  // -q -f applies it.
  r = run_flows(same, {"-q", "-f"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "Update was forced by user"));
  expect_cleaned_up("forced");
}

TEST_F(FlowsRun, SilentRunRefusedByTheController) {
  // Lockdown.
  Scenario locked;
  locked.bridge = "InitIPMILibrary = true\ngetlockdownstatus = 1 0\n";
  RunResult r = run_flows(locked, {"-q"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, lockdown mode enabled\n")) << r.out;
  EXPECT_TRUE(contains(support_log(), "Update is terminated, as the lockdown mode is enabled."));
  expect_cleaned_up("lockdown");

  // Identity-module permissions that forbid updates.
  Scenario forbidden;
  forbidden.bridge = "InitIPMILibrary = true\nGetPMStatus = 4\nGetPmUpdatePermissions = 0\n";
  r = run_flows(forbidden, {"-q"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate is terminated, PM module disabled updates from HOST\n"))
      << r.out;
  const std::string support = support_log();
  EXPECT_TRUE(contains(support, "Error code before being mapped: 5\n"));
  EXPECT_TRUE(contains(support, "updates are not allowed!!!"));
  expect_cleaned_up("permissions");
}

// The silent run's failures and validation codes, one CTest entry each.
TEST_F(FlowsRun, SilentInventoryFailureShowsItsMessage) {
  // The engine's inventory document reports a failure; its message is shown.
  spit(state_ + "/inv_failed.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory lang=\"en\"><SPStatus "
       "result=\"false\"><Message id=\"1\">No controller answered</Message></SPStatus>"
       "</RXVInventory>");
  Scenario inventory_fails;
  inventory_fails.engine =
      "inventory.status=2\ninventory.document=" + kInside + "/inv_failed.xml\n";
  RunResult r = run_flows(inventory_fails, {"-q"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Collecting inventory...\n\nNo controller answered\n")) << r.out;
  EXPECT_TRUE(contains(support_log(), "Inventory collection failed"));
  expect_cleaned_up("inventory");
}

TEST_F(FlowsRun, SilentUpdateFailure) {
  Scenario update_fails;
  update_fails.update_result = false;
  update_fails.engine = "update.status=1\n";
  const RunResult r = run_flows(update_fails, {"-q"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "\nUpdate execution failed\n")) << r.out;
  EXPECT_TRUE(contains(package_log(), "Update execution failed"));
  expect_cleaned_up("update");
}

TEST_F(FlowsRun, SilentUnmetHardDependency) {
  // An unmet hard dependency: 4, also when the installed version equals the package's, and
  // -c reports the package as not valid.
  Scenario hard;
  hard.hard_dependency = "1.0";
  RunResult r = run_flows(hard, {"-q"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "Update was not applied"));
  expect_cleaned_up("hard dependency");
  hard.installed = {kPackageVersion};
  r = run_flows(hard, {"-q"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Update can be forced")) << r.out;
  r = run_flows(hard, {"-q", "-c"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(contains(package_log(), "Update Package is not valid for this system"));
}

TEST_F(FlowsRun, SilentUnmetSoftDependency) {
  // An unmet soft dependency: the update runs and the run reports 13 (exit 3).
  Scenario soft;
  soft.soft_dependency = "0.5";
  const RunResult r = run_flows(soft, {"-q"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Executing update...")) << r.out;
  EXPECT_TRUE(contains(support_log(), "Execution success, SoftDependency not matched"));
  expect_cleaned_up("soft dependency");
}

TEST_F(FlowsRun, SilentOtherSystemIsAQualificationError) {
  // A system the package does not list: qualification error.
  Scenario other_system;
  other_system.bridge = "smbios.SystemId = 0x0FFF\n";
  const RunResult r = run_flows(other_system, {"-q"});
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "Update was not applied"));
  expect_cleaned_up("qualification");
}

// The silent run's reboot codes, one CTest entry each.
Scenario engine_reports_a_reboot() {
  Scenario reboot;
  reboot.update_reboot = true;
  reboot.engine = "update.status=2\n";
  return reboot;
}

TEST_F(FlowsRun, SilentRebootRequired) {
  // The engine reports a reboot: without -r exit 2.
  RunResult r = run_flows(engine_reports_a_reboot(), {"-q"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(package_log(), "Update ready to be applied at reboot"));
  EXPECT_FALSE(contains(slurp(state_ + "/standins.log"), "shutdown"));
  expect_cleaned_up("reboot required");

  // The engine's exit code alone asks for it (a controller job that ends "reboot pending"; the
  // document has no reboot mark): exit 2 all the same.
  Scenario engine_reboot;
  engine_reboot.engine = "update.status=2\n";
  r = run_flows(engine_reboot, {"-q"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(
      contains(package_log(), "The system should be restarted for the update to take effect."));
  EXPECT_TRUE(contains(package_log(), "Exit Code = 2 (Reboot required)"));
  expect_cleaned_up("reboot the engine asks for");
}

TEST_F(FlowsRun, SilentRebootWithRestart) {
  // With -r the host is restarted through the recording sudo stand-in: exit 6.
  const RunResult r = run_flows(engine_reports_a_reboot(), {"-q", "-r"});
  EXPECT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_TRUE(contains(slurp(state_ + "/standins.log"), "sudo shutdown -r now\n"));
  expect_cleaned_up("rebooting");
}

TEST_F(FlowsRun, SilentRebootWithANotNewerDevice) {
  // One device already at the package's version, another older: the update runs, and once it
  // ran the exit code tells its outcome (the reboot it needs, 2), not the "not newer" mark of
  // the device it did not need (which would make it 14).
  Scenario mixed = engine_reports_a_reboot();
  mixed.installed = {kPackageVersion, "25.07.01"};
  const RunResult r = run_flows(mixed, {"-q"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Executing update...")) << r.out;
  expect_cleaned_up("reboot with soft dependencies");
}

TEST_F(FlowsRun, SilentActivationRuleCodes) {
  // Activation rules asking for a reboot: exit 2; for a controller reset and a container power
  // cycle: the reset is sent and the exit code is 15.
  Scenario rules_reboot;
  rules_reboot.bridge = "get_activation_rule_details = 4\n";
  RunResult r = run_flows(rules_reboot, {"-q"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  expect_cleaned_up("rule reboot");

  Scenario rules_power;
  rules_power.bridge =
      "get_activation_rule_details = 3\nInitIPMILibrary = true\nsend_mirelo_reset_cmd = true\n"
      "get_activation_rule_message = Power cycle the chassis\n";
  r = run_flows(rules_power, {"-q"});
  EXPECT_EQ(r.status, 15) << r.out << r.err;
  EXPECT_TRUE(contains(support_log(), "Execution success, Container power cycle required"));
  EXPECT_TRUE(contains(support_log(), "Power cycle the chassis"));
  EXPECT_TRUE(contains(slurp(state_ + "/bridge_calls.log"), "send_mirelo_reset_cmd"));
  EXPECT_TRUE(contains(package_log(), "Exit Code = 15"));
  expect_cleaned_up("power cycle");
}

TEST_F(FlowsRun, SilentEngineAndPostInstallCodes) {
  // The engine asks for a virtual power cycle (88): exit 18.
  Scenario virtual_ac;
  virtual_ac.engine = "update.status=88\n";
  RunResult r = run_flows(virtual_ac, {"-q"});
  EXPECT_EQ(r.status, 18) << r.out << r.err;
  EXPECT_TRUE(contains(support_log(), "Operation required : Virtual AC Requested"));
  expect_cleaned_up("virtual AC");

  // A failing post-install command after a successful update with --stoponfailure: exit 20.
  Scenario post_fails;
  post_fails.engine = "other.status=3\n";
  r = run_flows(post_fails, {"-q", "--stoponfailure"});
  EXPECT_EQ(r.status, 20) << r.out << r.err;
  expect_cleaned_up("post-install");

  // Without --stoponfailure the failing post-install command does not change the result.
  r = run_flows(post_fails, {"-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(FlowsRun, ReportsOfTheTestPackage) {
  RunResult r = run_flows({}, {"-fv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Update Package version : 25.08.01.1104\n");

  r = run_flows({}, {"-iv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "RUK Installer version : Not Available\n");

  // -v: the banner and Version.txt, printed with -q and paged (stand-in less) without.
  r = run_flows({}, {"-v", "-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Update Package version : 25.08.01.1104\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Release Title: Flows test package\n")) << r.out;
  r = run_flows({}, {"-v"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Release Title: Flows test package\n")) << r.out;
  EXPECT_TRUE(contains(slurp(state_ + "/standins.log"), "less"));

  // --urb on a package without rollback support.
  r = run_flows({}, {"--urb"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(package_log(), "Rollback is not supported for this device\n\n"));
  expect_cleaned_up("urb");
}

TEST_F(FlowsRun, QueryInventoryAndSelectiveUpdate) {
  RunResult r = run_flows({}, {"-q", "-qi"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      r.out.ends_with("Supported Device Details for Selective Update ......\n"
                      "GRL002,25.07.01\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "GRL002,25.07.01\n\n"));
  expect_cleaned_up("query inventory");

  // A device name that no inventory device carries stops the run.
  r = run_flows({}, {"-q", "-su=GRL009"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Invalid KORX has been passed in command line parameter. Exiting.\n"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "Executing update..."));
  expect_cleaned_up("unknown device");
}

// A signal at each stage of a silent run that the front end controls: the engine, when one runs,
// is asked to end and cleans up before the front end goes; the run ends with 1, the interruption
// in its logs and nothing left behind, and the next run goes through.
TEST_F(FlowsRun, ASignalEndsTheSilentRunThroughItsCleanUp) {
  const std::string engine_log = kInside + "/engine.log";
  const struct {
    const char* stage;
    int signal;
    std::string bridge;  // a bridge call held, or empty
    std::string engine;  // the engine run held, or empty
    const char* engine_record;
  } cases[] = {
      // The bridge call comes in the silent run's own start, right before the extraction.
      {"extraction", SIGTERM, "hold.InitIPMILibrary = 2 " + kInside + "/release\n", "", ""},
      {"inventory", SIGHUP, "", "E2E_ENGINE_HOLD=-i:" + engine_log, "started -i\ncleaned up -i\n"},
      {"update", SIGINT, "", "E2E_ENGINE_HOLD=-u:" + engine_log, "started -u\ncleaned up -u\n"},
  };
  for (const auto& c : cases) {
    Scenario held;
    held.bridge = c.bridge;
    if (!c.engine.empty()) held.env = {c.engine};
    const pid_t runner = start_flows(held, {"-q"});
    const std::string reached = state_ + (c.bridge.empty() ? "/engine.log" : "/release.held");
    ASSERT_TRUE(wait_until([&] { return fs::exists(reached) && package_pid() > 0; })) << c.stage;
    EXPECT_EQ(::kill(package_pid(), c.signal), 0) << c.stage;
    if (!c.bridge.empty()) spit(state_ + "/release", "");
    const RunResult r = finish_run(runner);

    const std::string line = std::string("Update Package interrupted by SIG") +
                             sigabbrev_np(c.signal) + ": the run stops here";
    EXPECT_EQ(r.status, 1) << c.stage << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, line)) << c.stage << "\n" << r.out;
    EXPECT_TRUE(contains(package_log(), line)) << c.stage;
    EXPECT_TRUE(contains(package_log(), "Exit Code = 1 (Failure)")) << c.stage;
    EXPECT_EQ(slurp(state_ + "/engine.log"), c.engine_record) << c.stage;
    if (c.bridge.empty()) {
      EXPECT_TRUE(contains(support_log(), "The run was interrupted by SIG")) << c.stage;
    } else {
      EXPECT_TRUE(contains(support_log(), "extract() - Failed to extract the RUK")) << c.stage;
      EXPECT_FALSE(contains(r.out, "Collecting inventory...")) << c.stage;
    }
    expect_cleaned_up(c.stage);

    const RunResult again = run_flows({}, {"-q"});
    EXPECT_EQ(again.status, 0) << c.stage << "\n" << again.out << again.err;
    expect_cleaned_up(std::string(c.stage) + ", next run");
  }
}

// A run killed outright (SIGKILL) cannot clean up: its engine still gets SIGTERM (its
// parent-death signal) and cleans up, and the next run removes the working folder it left, which
// it can tell is the package's own by the mark in it, and nothing that is not. The end of a run
// names what it leaves on the host.
TEST_F(FlowsRun, WhatAKilledRunLeftIsPutRightByTheNext) {
  Scenario held;
  held.env = {"E2E_ENGINE_HOLD=-i:" + kInside + "/engine.log"};
  const pid_t runner = start_flows(held, {"-q"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(state_ + "/engine.log") && package_pid() > 0; }));
  EXPECT_EQ(::kill(package_pid(), SIGKILL), 0);
  finish_run(runner);
  EXPECT_TRUE(wait_until([&] { return contains(slurp(state_ + "/engine.log"), "cleaned up"); }))
      << slurp(state_ + "/engine.log");
  const std::vector<std::string> killed = working_folders_left();
  ASSERT_EQ(killed.size(), 1u);
  const std::string killed_inside = "/tmp/" + fs::path(killed[0]).filename().string();

  // Folders that are not the package's own: one without the mark, one of another user.
  const std::string unmarked = state_ + "/tmp/0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string foreign = state_ + "/tmp/1a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  fs::create_directories(unmarked);
  fs::create_directories(foreign);
  ::chmod(unmarked.c_str(), 0700);
  ::chmod(foreign.c_str(), 0700);
  spit(foreign + "/.tarnwick-working-folder", "");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((foreign + "/.tarnwick-working-folder").c_str(), 65534, 65534), 0);
  // A rule file of the payload still installed, as a killed engine would leave it.
  fs::create_directories(state_ + "/etc_upper/udev/rules.d");
  spit(state_ + "/etc_upper/udev/rules.d/98-secupdusb.rules", "");

  // The next run in the same host (state folder).
  prepare({});
  const RunResult r = run({install(kFlowsPackage), "-q"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string package = last_run_package_log();
  EXPECT_TRUE(
      contains(package, "Removed the working folder that an earlier run left: " + killed_inside))
      << package;
  EXPECT_FALSE(fs::exists(killed[0]));
  EXPECT_TRUE(fs::exists(unmarked));
  EXPECT_TRUE(fs::exists(foreign + "/.tarnwick-working-folder"));
  EXPECT_TRUE(
      contains(package, "Left on the host after the run: /etc/udev/rules.d/98-secupdusb.rules"))
      << package;
  EXPECT_EQ(working_folders_left().size(), 2u);  // the two that are not the package's
  EXPECT_FALSE(fs::exists(lock_file()));
}

// The phase time-outs are waits, which the emulator's time scale shortens as it does the engine's
// own: a hung engine meets its inventory time-out (1200 s, here 15 s) within seconds. Asked to
// end then, it cleans up within the grace, which keeps its real length (120 s) so that a busy
// machine has time to run its clean-up; deaf to that, it is killed with what it started after the
// grace (here scaled down too); either way the run ends with the time-out's code and nothing is
// left.
TEST_F(FlowsRun, APhaseTimeOutEndsAHungEngine) {
  const struct {
    const char* label;
    bool deaf;
    const char* record;
  } cases[] = {
      {"cleans up when asked", false, "started -i\ncleaned up -i\n"},
      {"ignores the request", true, "started -i\n"},
  };
  for (const auto& c : cases) {
    Scenario hung;
    hung.env = {"E2E_ENGINE_HOLD=-i:" + kInside + "/engine.log", "KQT_EMU_TIMESCALE=0.0125"};
    if (c.deaf)
      hung.env.push_back("E2E_ENGINE_DEAF=1");
    else
      hung.env.push_back("KQT_EMU_TIMEOUT_REAL_UP_TO=120");
    scenario_ = kDefaultScenario;  // the emulator's shim carries the time scale
    const RunResult r = run_flows(hung, {"-q"});
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Collecting inventory...\n\nInventory collection failed\n"))
        << c.label << "\n"
        << r.out;
    EXPECT_TRUE(contains(support_log(), "Inventory Timedout")) << c.label;
    EXPECT_EQ(slurp(state_ + "/engine.log"), c.record) << c.label;
    const std::string pause = slurp(state_ + "/engine.log.pause");
    ASSERT_FALSE(pause.empty()) << c.label;
    const std::string helper = "/proc/" + std::to_string(std::stoi(pause)) + "/cmdline";
    // A killed process goes when it is next scheduled.
    EXPECT_TRUE(wait_until([&] { return !contains(slurp(helper), "2147483647"); },
                           std::chrono::seconds(60)))
        << c.label << ": the engine's helper is still there";
    expect_cleaned_up(c.label);
  }
}

// A /tmp too small for the payload and the engine's documents stops the run before anything
// reaches the controller; an engine document that is missing all the same (the engine could not
// write it) fails the run naming it, never as a package for another system (5).
TEST_F(FlowsRun, ASmallTmpOrAMissingEngineDocumentIsAFailureNamingIt) {
  tmp_size_ = "4m";  // the margin alone is 6 MB
  RunResult r = run_flows({}, {"-q"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Not enough space available in Temp folder.\n")) << r.out;
  EXPECT_TRUE(contains(support_log(), "The present free space in /tmp is 4 MB"));
  EXPECT_EQ(slurp(state_ + "/bridge_calls.log"), "");  // the controller was never asked
  EXPECT_EQ(slurp(state_ + "/left.txt"), "");
  EXPECT_FALSE(fs::exists(lock_file()));

  tmp_size_.clear();
  Scenario no_document;
  no_document.engine = "inventory.document=\n";
  r = run_flows(no_document, {"-q"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string named =
      "The inventory document inv.xml could not be read: No such file or directory";
  EXPECT_TRUE(contains(r.out, named)) << r.out;
  EXPECT_TRUE(contains(package_log(), named));
  EXPECT_FALSE(contains(r.out, "Running validation...")) << r.out;
  expect_cleaned_up("no inventory document");
}

TEST_F(PackageRun, VersionReportOfAPackageWithoutVersionFile) {
  // The end-to-end package's payload has no Version.txt.
  const std::string package = install(kTestPackage, "Tarnwick_e2e.BIN");
  const RunResult r = run({package, "-v", "-q"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "Version.txt File not found in archive " + kInside + "/pkg/Tarnwick_e2e.BIN\n");
}

namespace {

// An interactive run inside a detached tmux session: the package reads its answers from the
// session's terminal; what it prints is also kept in a file of the state folder.
class InteractiveRun : public FlowsRun {
 protected:
  void TearDown() override {
    if (started_) {
      std::vector<std::string> stop = {"tmux", "-L", socket_, "kill-server"};
      spawn_and_wait(stop);
    }
    FlowsRun::TearDown();
  }

  static int spawn_and_wait(std::vector<std::string> argv) {
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }

  void start(const Scenario& s, const std::vector<std::string>& args) {
    next_case();
    used_ = true;
    prepare(s);
    socket_ = "kqt_flows_" + std::to_string(::getpid());
    std::string command = "env '" + run_mark() + "'";
    for (const auto& e : env_) command += " '" + e + "'";
    command += " ";
    command += "'" + kRunner + "' --state '" + state_ + "' -- '" + install(kFlowsPackage) + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command +=
        " 2>&1 | tee '" + state_ + "/tty.out'; echo ${PIPESTATUS[0]} > '" + state_ + "/tty.status'";
    std::vector<std::string> argv = {"tmux", "-L", socket_, "new-session", "-d",   "-x", "200",
                                     "-y",   "50", "env",   "TERM=xterm",  "bash", "-c", command};
    ASSERT_EQ(spawn_and_wait(argv), 0) << "tmux could not start the session";
    started_ = true;
  }

  void type(const std::string& line) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "send-keys", "-l", line};
    ASSERT_EQ(spawn_and_wait(argv), 0);
    std::vector<std::string> enter = {"tmux", "-L", socket_, "send-keys", "Enter"};
    ASSERT_EQ(spawn_and_wait(enter), 0);
  }

  std::string output() const { return slurp(state_ + "/tty.out"); }

  // Whether the engine's update run (the scripted engine with -u) is among the run's processes.
  bool engine_update_running() const {
    const auto processes = marked_processes();
    return std::any_of(processes.begin(), processes.end(), [](const auto& process) {
      return contains(process.second, "scripted_engine -u");
    });
  }

  // Waits until the output holds `text` `count` times; false once the run has ended without it,
  // or after four minutes (a busy machine may need long; the test's own time-out comes later).
  bool wait_for(const std::string& text, int count = 1) const {
    for (int i = 0; i < 2400; ++i) {
      const std::string out = output();
      int seen = 0;
      for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      if (!slurp(state_ + "/tty.status").empty()) return false;  // the run has ended
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  int wait_for_status() const {
    for (int i = 0; i < 2400; ++i) {
      const std::string status = slurp(state_ + "/tty.status");
      if (!status.empty()) return std::stoi(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  std::string socket_;
  bool started_ = false;
};

}  // namespace

TEST_F(InteractiveRun, UpdateWithQuestionsCtrlCAndDeclinedReboot) {
  Scenario s;
  s.update_reboot = true;
  s.engine = "update.status=2\nupdate.sleep=3\n";
  start(s, {});
  ASSERT_TRUE(wait_for("Continue? Y/N\n")) << output();
  const std::string before = output();
  EXPECT_TRUE(contains(before, "Release Title")) << before;  // the notes went through the pager
  EXPECT_TRUE(contains(before, "\nDevice: Pre-boot Diagnostics\n\n")) << before;
  EXPECT_TRUE(contains(before,
                       "The version of this Update Package is greater than the currently "
                       "installed version. \n"))
      << before;
  EXPECT_TRUE(contains(before, "Installed version: 25.07.01\n")) << before;

  type("YES");
  ASSERT_TRUE(wait_for("Invalid input.\n")) << output();
  type("y");
  ASSERT_TRUE(wait_for("y entered; update was forced by user\n")) << output();

  // Ctrl-C while the update phase runs: the front end takes it over and goes on. The signal goes
  // to the front end alone (its process identifier is in the lock file); the terminal's own
  // Ctrl-C would also reach the runner's shells around it.
  ASSERT_TRUE(wait_for("Executing update...\n")) << output();
  const std::string pid_text = slurp(lock_file());
  ASSERT_FALSE(pid_text.empty());
  const pid_t front_end = static_cast<pid_t>(std::stol(pid_text));
  // The Ctrl-C comes once the engine's update run is there, whatever the machine's speed.
  ASSERT_TRUE(wait_until([&] { return engine_update_running(); })) << output();
  EXPECT_EQ(::kill(front_end, SIGINT), 0);

  ASSERT_TRUE(wait_for("Would you like to reboot your system now?\n\nContinue? Y/N\n")) << output();
  type("No");
  EXPECT_EQ(wait_for_status(), 2) << output();
  const std::string out = output();
  EXPECT_TRUE(contains(out,
                       "\nDevice: Pre-boot Diagnostics\n\tApplication: Diagnostics "
                       "Application\n\tImage staged\n"))
      << out;
  EXPECT_TRUE(contains(support_log(), "User choose not to reboot"));
  EXPECT_TRUE(contains(package_log(), "Update ready to be applied at reboot"));
  EXPECT_FALSE(contains(slurp(state_ + "/standins.log"), "shutdown"));
  expect_cleaned_up("interactive");
}

// SIGTERM and SIGHUP end an interactive run through its clean-up too: at a question, and while
// the engine runs (which is asked to end and cleans up first). Ctrl-C keeps its own rule (above).
TEST_F(InteractiveRun, ASignalEndsTheRunAtAQuestionOrDuringTheUpdate) {
  start({}, {});
  ASSERT_TRUE(wait_for("Continue? Y/N\n")) << output();
  EXPECT_EQ(::kill(package_pid(), SIGHUP), 0);
  EXPECT_EQ(wait_for_status(), 1) << output();
  EXPECT_TRUE(contains(output(), "Update Package interrupted by SIGHUP: the run stops here"))
      << output();
  EXPECT_FALSE(contains(output(), "Executing update..."));
  expect_cleaned_up("question");

  Scenario held;
  held.env = {"E2E_ENGINE_HOLD=-u:" + kInside + "/engine.log"};
  start(held, {});
  ASSERT_TRUE(wait_for("Continue? Y/N\n")) << output();
  type("y");
  ASSERT_TRUE(wait_until([&] { return fs::exists(state_ + "/engine.log"); })) << output();
  EXPECT_EQ(::kill(package_pid(), SIGTERM), 0);
  EXPECT_EQ(wait_for_status(), 1) << output();
  EXPECT_EQ(slurp(state_ + "/engine.log"), "started -u\ncleaned up -u\n");
  EXPECT_TRUE(contains(output(), "Update Package interrupted by SIGTERM: the run stops here"))
      << output();
  expect_cleaned_up("update");
}

TEST_F(InteractiveRun, DeclinedUpdateOfAnEqualVersion) {
  Scenario same;
  same.installed = {kPackageVersion};
  start(same, {});
  ASSERT_TRUE(wait_for("Continue? Y/N\n")) << output();
  EXPECT_TRUE(contains(output(),
                       "The version of this Update Package is similar as the currently "
                       "installed version. \n"))
      << output();
  type("n");
  EXPECT_EQ(wait_for_status(), 0) << output();
  const std::string out = output();
  EXPECT_TRUE(contains(out, "n entered; user chose not to update\n")) << out;
  EXPECT_FALSE(contains(out, "Executing update..."));
  EXPECT_TRUE(contains(package_log(), "User choose not to udpate"));
  expect_cleaned_up("declined");
}

TEST_F(FlowsRun, InteractiveCheckRunOfAnEqualVersion) {
  Scenario same;
  same.installed = {kPackageVersion};
  const RunResult r = run_flows(same, {"-c"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Update Package is valid for this system\n")) << r.out;
  EXPECT_TRUE(contains(package_log(), "Update Package is valid for this system"));
  expect_cleaned_up("check");
}
