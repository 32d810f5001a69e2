// The Redfish client's update side end to end against the emulator's update
// service: service information, the firmware inventory in its three dialects,
// an image pushed or uploaded and its job followed to its end, rollback, the
// host restart and the job-queue clean-up.
#include <ostream>
#include <string>

#include "redfish_e2e_fixture.h"

namespace {

const char* const kInstalled =
    "installed = 25227 25.05.00 Pre-boot Diagnostics\ninstalled = 159 2.1.0 BIOS\n";

struct UpdateRuns : RedfishEndToEnd {
  RunResult op(const std::string& name, const std::string& scenario, const std::string& operation) {
    return runProbe(name, scenario, std::string(KQT_REDFISH_OPS_PROBE) + " " + operation);
  }

  // An image the probe can upload, inside the run's state folder (the runner's /opt/vorn).
  RunResult withImage(const std::string& name, const std::string& scenario,
                      const std::string& operation, const std::string& jobPoll = "") {
    const fs::path state = fs::path(KQT_REDFISH_E2E_WORK) / name / "state";
    RunResult r = runProbe(
        name, scenario,
        std::string("sh -c 'printf grl002-image-bytes > /opt/vorn/grl002.zip && exec ") +
            KQT_REDFISH_OPS_PROBE + " " + operation + " /opt/vorn/grl002.zip " + jobPoll + "'");
    r.updateLog = readFile(state / "redfish-update.log");
    return r;
  }

  // An update run whose deadline the probe publishes `seconds` ahead at its start, as the engine
  // does: the runner's and the emulator's start-up, however slow, take none of it.
  RunResult updateWithDeadline(const std::string& name, const std::string& scenario, int seconds) {
    return runProbe(name, scenario + kInstalled,
                    std::string("sh -c 'printf grl002-image-bytes > /opt/vorn/grl002.zip; exec env "
                                "REDFISH_PROBE_DEADLINE_SECONDS=") +
                        std::to_string(seconds) + " " + KQT_REDFISH_OPS_PROBE +
                        " update /opt/vorn/grl002.zip'");
  }
};

TEST_F(UpdateRuns, ServiceInformationPerControllerKind) {
  const struct {
    const char* name;
    const char* scenario;
    const char* expected;
  } cases[] = {
      // Up to T6 the image goes to the inventory collection, the install to the OEM action.
      {"svc-t6", "generation = T6\nredfish_service_enabled = no\n",
       "inventory=/redfish/v1/UpdateService/FirmwareInventory\nupload=/redfish/v1/UpdateService/"
       "FirmwareInventory\n"
       "install=/redfish/v1/UpdateService/Actions/Oem/"
       "VornUpdateService.Install\nrollback=\nmultipart=0\nenabled=0\n"},
      // T7 main controller: the multipart path serves upload, install and rollback.
      {"svc-t7", "generation = T7\n",
       "inventory=/redfish/v1/UpdateService/FirmwareInventory\nupload=/redfish/v1/UpdateService/"
       "update-multipart\n"
       "install=/redfish/v1/UpdateService/update-multipart\nrollback=/redfish/v1/UpdateService/"
       "update-multipart\n"
       "multipart=1\nenabled=1\n"},
      // The open-firmware flavour has no rollback path of its own.
      {"svc-openbmc", "generation = T7\nusbnic_flavour = openbmc\n",
       "inventory=/redfish/v1/UpdateService/FirmwareInventory\nupload=/redfish/v1/UpdateService/"
       "update-multipart\n"
       "install=/redfish/v1/UpdateService/update-multipart\nrollback=\nmultipart=1\nenabled=1\n"},
      // Without a multipart path the plain push path serves upload and install.
      {"svc-t7-plain", "generation = T7\nredfish_multipart = no\n",
       "inventory=/redfish/v1/UpdateService/FirmwareInventory\nupload=/redfish/v1/UpdateService/"
       "update\n"
       "install=/redfish/v1/UpdateService/update\nrollback=\nmultipart=0\nenabled=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = op(c.name, c.scenario, "service");
    EXPECT_EQ(r.exitStatus, 0) << r.output << r.debugLog;
    EXPECT_EQ(r.output, c.expected) << r.debugLog;
    EXPECT_NE(r.events.find("usbnic off"), std::string::npos);
  }
}

TEST_F(UpdateRuns, InventoryInThreeDialectsListsOnlyInstalledFirmware) {
  const std::string expected =
      "rc=0x0\ndevice id=25227 name=Pre-boot Diagnostics version=25.05.00 type=FRMW kind=2\n"
      "device id=159 name=BIOS version=2.1.0 type=BIOS kind=2\n";
  const struct {
    const char* name;
    const char* scenario;
    const char* memberRequest;  // what the dialect reads beside the collection
    int memberRequests;
  } cases[] = {
      {"inv-t6", "generation = T6\n", "GET /redfish/v1/UpdateService/FirmwareInventory/Installed-",
       2},
      {"inv-t7", "generation = T7\n",
       "GET /redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory 200", 1},
      {"inv-openbmc", "generation = T7\nusbnic_flavour = openbmc\n",
       "GET /redfish/v1/UpdateService/FirmwareInventory/", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = op(c.name, std::string(c.scenario) + kInstalled, "inventory");
    EXPECT_EQ(r.output, expected) << r.debugLog;
    EXPECT_EQ(countLines(r.served, c.memberRequest), c.memberRequests) << r.served;
    // Previous versions are never read as members before T7.
    if (std::string(c.name) == "inv-t6") {
      EXPECT_EQ(countLines(r.served, "FirmwareInventory/Previous-"), 0) << r.served;
    }
  }
}

struct UploadCase {
  const char* name;
  const char* scenario;
  const char* rc;
  const char* uploadRequest;
};

const UploadCase kUploadCases[] = {
    {"upd-t7", "generation = T7\nredfish_update_polls = 2\n", "rc=0x0\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
    {"upd-t7-plain", "generation = T7\nredfish_multipart = no\n", "rc=0x0\n",
     "PUT /redfish/v1/UpdateService/update 202"},
    {"upd-openbmc", "generation = T7\nusbnic_flavour = openbmc\n", "rc=0x0\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
    // Up to T6: upload with the inventory's tag, then the install request.
    {"upd-t6", "generation = T6\n", "rc=0x0\n",
     "POST /redfish/v1/UpdateService/FirmwareInventory 201"},
    {"upd-t6-failed", "generation = T6\nredfish_update_outcome = failed\n", "rc=0xE009\n",
     "POST /redfish/v1/UpdateService/FirmwareInventory 201"},
    {"upd-t7-failed", "generation = T7\nredfish_update_outcome = exception\n", "rc=0xE009\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
    // Three scheduled answers are waited out, the fourth ends the call: the controller took the
    // update and has not run it yet, so its outcome was not read.
    {"upd-t7-scheduled", "generation = T7\nredfish_update_outcome = scheduled\n", "rc=0xE014\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
    {"upd-t7-reboot", "generation = T7\nredfish_update_outcome = reboot\n", "rc=0x2\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
    {"upd-t7-powercycle", "generation = T7\nredfish_update_outcome = powercycle\n", "rc=0x58\n",
     "POST /redfish/v1/UpdateService/update-multipart 202"},
};

// A case is named by its name in test listings.
void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

// One CTest entry per case: on a busy machine each run has the test's time-out to itself.
struct UpdateUpload : UpdateRuns, ::testing::WithParamInterface<UploadCase> {};

TEST_P(UpdateUpload, UpdateIsUploadedAndItsJobFollowedToItsEnd) {
  const UploadCase& c = GetParam();
  const RunResult r = withImage(c.name, std::string(c.scenario) + kInstalled, "update");
  EXPECT_NE(r.output.find(c.rc), std::string::npos) << r.output << r.debugLog;
  EXPECT_EQ(countLines(r.served, c.uploadRequest), 1) << r.served;
  // The emulator keeps the image it received, byte for byte.
  EXPECT_EQ(countLines(r.updateLog, "upload "), 1) << r.updateLog;
  EXPECT_NE(r.updateLog.find(" 18 bytes"), std::string::npos) << r.updateLog;
  int images = 0;
  for (const auto& entry : fs::directory_iterator(r.state / "redfish-images")) {
    EXPECT_EQ(readFile(entry.path()), "grl002-image-bytes") << entry.path();
    ++images;
  }
  EXPECT_EQ(images, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateUpload, ::testing::ValuesIn(kUploadCases),
                         [](const ::testing::TestParamInfo<UploadCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

// Job tracking details, one package of runs per CTest entry so that none nears its time limit
// on a busy machine.
TEST_F(UpdateRuns, JobTrackingDetailsOfAScheduledJob) {
  // The scheduled case waits three times, then ends at the fourth scheduled answer.
  const RunResult scheduled = withImage(
      "jobs-scheduled",
      std::string("generation = T7\nredfish_update_outcome = scheduled\n") + kInstalled, "update");
  EXPECT_EQ(countLines(scheduled.served, "GET /redfish/v1/TaskService/Tasks/JID_1 200"), 5)
      << scheduled.served;
  EXPECT_EQ(countLines(scheduled.debugLog, "wait for job to start - running"), 3);
}

TEST_F(UpdateRuns, JobTrackingDetailsBeforeT7AndOnTheOpenFirmwareFlavour) {
  // Up to T6 the install names the uploaded image and the job's message comes back.
  const RunResult t6 =
      withImage("jobs-t6", std::string("generation = T6\n") + kInstalled, "update");
  EXPECT_NE(t6.debugLog.find("\"InstallUpon\":\t\"NextReboot\""), std::string::npos) << t6.debugLog;
  EXPECT_NE(t6.output.find("message=Job completed successfully.\nmessageid=PR19\n"),
            std::string::npos)
      << t6.output;
  EXPECT_NE(t6.debugLog.find("Etag Data Found: True"), std::string::npos);
  // The open-firmware flavour gets its apply time set before the push.
  const RunResult openbmc =
      withImage("jobs-openbmc",
                std::string("generation = T7\nusbnic_flavour = openbmc\n") + kInstalled, "update");
  EXPECT_NE(openbmc.updateLog.find("apply time OnReset"), std::string::npos) << openbmc.updateLog;
  EXPECT_EQ(countLines(openbmc.served, "PATCH /redfish/v1/UpdateService 204"), 1) << openbmc.served;
}

TEST_F(UpdateRuns, JobTrackingDetailsOfAZeroPollInterval) {
  // A job poll interval of 0 polls every 10 s, within the job wait's budget, for both flavours.
  for (const char* scenario :
       {"generation = T7\n", "generation = T7\nusbnic_flavour = openbmc\n"}) {
    const RunResult zero =
        withImage("jobs-zero-interval", std::string(scenario) + kInstalled, "update", "0");
    EXPECT_EQ(zero.exitStatus, 0) << zero.output << zero.debugLog;
    EXPECT_NE(zero.output.find("rc=0x0\n"), std::string::npos) << zero.output;
  }
}

TEST_F(UpdateRuns, RollbackTaskFollowedToItsEnd) {
  const struct {
    const char* name;
    const char* scenario;
    const char* output;
    const char* request;
  } cases[] = {
      {"rb-t7", "generation = T7\n",
       "rc=0x0\nmessage=completed\nmessageid=Rollback Update successful\n",
       "POST /redfish/v1/UpdateService/update-multipart 202"},
      {"rb-t7-failed", "generation = T7\nredfish_rollback_outcome = failed\n",
       // The task's own failure.
       "rc=0xE009\nmessage=completed\nmessageid=Rollback Update Failed\n",
       "POST /redfish/v1/UpdateService/update-multipart 202"},
      {"rb-openbmc", "generation = T7\nusbnic_flavour = openbmc\n",
       "rc=0x0\nmessage=completed\nmessageid=Rollback Update successful\n",
       "POST /redfish/v1/UpdateService/update-multipart 202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = withImage(c.name, std::string(c.scenario) + kInstalled, "rollback");
    EXPECT_EQ(r.output, c.output) << r.debugLog;
    EXPECT_EQ(countLines(r.served, c.request), 1) << r.served;
    EXPECT_NE(r.updateLog.find("rollback grl002.zip 18 bytes"), std::string::npos) << r.updateLog;
  }
}

TEST_F(UpdateRuns, HostRestartAndJobQueueCleanUp) {
  const RunResult reboot = op("act-reboot", "generation = T7\n", "reboot");
  EXPECT_EQ(reboot.output, "rc=0x0\n") << reboot.debugLog;
  EXPECT_EQ(
      countLines(reboot.served,
                 "POST /redfish/v1/Systems/System.Embedded.1/Actions/ComputerSystem.Reset 204"),
      1);
  EXPECT_NE(readFile(reboot.state / "redfish-update.log").find("host restart ForceRestart"),
            std::string::npos);

  const struct {
    const char* name;
    const char* jobs;
    const char* rc;
    int deletes;
  } cases[] = {
      // Two firmware jobs go, the configuration job stays.
      {"act-clear",
       "redfish_job = JID_1 FirmwareUpdate\nredfish_job = JID_2 BIOSConfiguration\nredfish_job = "
       "JID_3 FirmwareUpdate\n",
       "rc=0x0\n", 2},
      // A job that cannot be deleted does not stop the others.
      {"act-locked",
       "redfish_job = JID_1 FirmwareUpdate locked\nredfish_job = JID_3 FirmwareUpdate\n",
       "rc=0xE011\n", 2},
      {"act-empty", "", "rc=0x0\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = op(c.name, std::string("generation = T7\n") + c.jobs, "clearjobs");
    EXPECT_EQ(r.output, c.rc) << r.debugLog;
    EXPECT_EQ(countLines(r.served, "DELETE /redfish/v1/Managers/Mirelo.Embedded.1/Jobs/"),
              c.deletes)
        << r.served;
    EXPECT_EQ(countLines(r.served, "Jobs/JID_2 200"), std::string(c.name) == "act-clear" ? 1 : 0)
        << r.served;
  }
}

// The controller goes away while it installs its own firmware, or an upload is
// cut off on a link that then carries nothing: the client waits, brings the
// USB network back and follows the update to its end, within bounded waits.
TEST_F(UpdateRuns, ControllerResetAndCutTransferAreRiddenOut) {
  const struct {
    const char* name;
    const char* scenario;
    const char* rc;
    const char* waited;  // the client's own record of the path it took
    const char* served;  // a request the server answered after the reset or refresh
    int servedCount;
    int nicSwitchOns;  // the session's own, and one per refresh or reset
    int uploads;       // images the controller kept
  } cases[] = {
      // The main controller resets at its task's first "Running"; the job is
      // then read from the job service until it completes.
      {"reset-t7", "generation = T7\nredfish_update_polls = 3\nredfish_reset = running 120\n",
       "rc=0x0\n", "mirelo IPMI status 0", "GET /redfish/v1/JobService/Jobs/JID_1 200", 3, 2, 1},
      // The open-firmware controller resets once it has the image: the task
      // monitor finds no service, waits for the controller and its readiness,
      // then follows the task it kept to its end, which decides.
      {"reset-openbmc", "generation = T7\nusbnic_flavour = openbmc\nredfish_reset = upload 120\n",
       "rc=0x0\n", "Wating for OpenBmc complete reset process.",
       "GET /redfish/v1/TaskService/Tasks/JID_1/Monitor 200", 2, 2, 1},
      {"reset-openbmc-failed",
       "generation = T7\nusbnic_flavour = openbmc\nredfish_reset = upload 120\n"
       "redfish_update_outcome = failed\n",
       "rc=0xE009\n", "Wating for OpenBmc complete reset process.",
       "GET /redfish/v1/TaskService/Tasks/JID_1/Monitor 200", 2, 2, 1},
      // A push cut after the controller read it may have started the install: it is not sent
      // again; over a refreshed USB network the controller's task list shows no task of it and
      // its inventory no new version, so its outcome was not read.
      {"cut-t7", "generation = T7\nredfish_transfer_cut = 1\n", "rc=0xE014\n",
       "USBNIC Connection enabled", "GET /redfish/v1/TaskService/Tasks 200", 2, 2, 0},
      // The upload before T7 starts nothing: a cut one is sent again over a refreshed USB network.
      {"cut-t6", "generation = T6\nredfish_transfer_cut = 1\n", "rc=0x0\n",
       "USBNIC Connection enabled", "POST /redfish/v1/UpdateService/FirmwareInventory 201", 1, 2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = withImage(c.name, std::string(c.scenario) + kInstalled, "update");
    EXPECT_NE(r.output.find(c.rc), std::string::npos) << r.output << r.debugLog;
    EXPECT_NE(r.debugLog.find(c.waited), std::string::npos) << r.debugLog;
    EXPECT_EQ(countLines(r.served, c.served), c.servedCount) << r.served;
    EXPECT_EQ(countLines(r.events, "usbnic on"), c.nicSwitchOns) << r.events;
    const bool reset = std::string(c.name).rfind("reset", 0) == 0;
    EXPECT_EQ(countLines(r.events, "controller reset"), reset ? 1 : 0) << r.events;
    // The client asked for the controller while it was away.
    EXPECT_EQ(countLines(r.debugLog, "GetNICStatus Ret value = 192") > 0, reset);
    // A cut upload leaves the link stuck: nothing reaches the server before the refresh.
    EXPECT_EQ(countLines(r.served, " cut"), reset ? 0 : 1) << r.served;
    EXPECT_EQ(countLines(r.served, "link-stuck"), 0) << r.served;
    EXPECT_EQ(countLines(r.updateLog, "upload "), c.uploads) << r.updateLog;
  }
}

// A controller that never comes back: both waits of 18 rounds run out, the
// USB network cannot be switched on again, and the call ends instead of
// waiting on: the controller took the image and told nothing, so the outcome
// was not read.
TEST_F(UpdateRuns, ControllerThatNeverComesBackEndsWithinTheBoundedWaits) {
  const RunResult r = withImage(
      "reset-never", std::string("generation = T7\nredfish_reset = running never\n") + kInstalled,
      "update");
  EXPECT_EQ(r.output, "rc=0xE014\n") << r.debugLog;
  EXPECT_NE(r.debugLog.find("Mirelo not Ready Status"), std::string::npos) << r.debugLog;
  EXPECT_GE(countLines(r.debugLog, "GetNICStatus Ret value = 192"), 36);
  EXPECT_EQ(countLines(r.served, "GET /redfish/v1/JobService/Jobs/"), 0) << r.served;
  EXPECT_EQ(countLines(r.events, "controller reset"), 1) << r.events;
  EXPECT_EQ(countLines(r.events, "usbnic on"), 1) << r.events;
}

// A stop request (SIGTERM) while the update's task runs: the controller took the update, so the
// client reads on within the hand-over's grace; a task that never ends leaves the outcome unread
// (never a failure), and the USB network is taken down again.
TEST_F(UpdateRuns, AStopRequestEndsTheUpdateAndSwitchesTheNicOff) {
  const std::string name = "stop-t7";
  const fs::path state = fs::path(KQT_REDFISH_E2E_WORK) / name / "state";
  const RunResult r =
      runProbe(name, std::string("generation = T7\nredfish_update_polls = 10000\n") + kInstalled,
               std::string("sh -c 'printf grl002-image-bytes > /opt/vorn/grl002.zip; ") +
                   KQT_REDFISH_OPS_PROBE +
                   " update /opt/vorn/grl002.zip & p=$!; "
                   "until grep -q \"Tasks/JID_1 200\" \"$HERMETIC_STATE/redfish.log\" 2>/dev/null; "
                   "do sleep 0.2; done; kill -TERM $p; wait $p'");
  EXPECT_EQ(r.output, "rc=0xE014\n") << r.debugLog;
  EXPECT_NE(r.debugLog.find("The controller accepted the update and the run had to stop before "
                            "its outcome was read"),
            std::string::npos)
      << r.debugLog;
  EXPECT_NE(r.debugLog.find("Redfish work ended early: the run is stopping or out of time"),
            std::string::npos)
      << r.debugLog;
  EXPECT_EQ(countLines(r.events, "usbnic on"), 1) << r.events;
  EXPECT_EQ(countLines(r.events, "usbnic off"), 1) << r.events;
}

// The run's deadline 20 s ahead (room for the USB NIC's bring-up on a busy
// machine): the session's Redfish work, following a job that never ends, ends
// before it, keeping a reserve for the rest of the run, and the NIC goes off.
TEST_F(UpdateRuns, TheSessionsWorkEndsBeforeTheRunsDeadline) {
  const RunResult r =
      updateWithDeadline("budget-t7", "generation = T7\nredfish_update_polls = 10000\n", 20);
  EXPECT_NE(r.output.find("rc=0xE"), std::string::npos) << r.output << r.debugLog;
  EXPECT_GE(countLines(r.served, "GET /redfish/v1/TaskService/Tasks/JID_1 200"), 1)
      << "the deadline came while the job was followed: " << r.served;
  EXPECT_NE(r.debugLog.find("Redfish work ended at its time limit"), std::string::npos)
      << r.debugLog;
  EXPECT_EQ(countLines(r.events, "usbnic on"), countLines(r.events, "usbnic off")) << r.events;
}

// An open-firmware controller that resets with the image and never comes
// back: the reset wait (up to its poll budget of 180 rounds of 18 pauses of
// 20 s) ends within the run's deadline (25 s ahead: room for the USB NIC's
// bring-up on a busy machine): the image was handed over, its outcome not read.
TEST_F(UpdateRuns, AResetThatNeverEndsIsWaitedForOnlyWithinTheRunsDeadline) {
  const RunResult r = updateWithDeadline(
      "reset-never-openbmc",
      "generation = T7\nusbnic_flavour = openbmc\nredfish_reset = upload never\n", 25);
  EXPECT_EQ(r.output, "rc=0xE014\n") << r.debugLog;
  EXPECT_NE(r.debugLog.find("The controller did not come back before the run had to stop"),
            std::string::npos)
      << r.debugLog;
  EXPECT_LT(countLines(r.debugLog, "Wating for OpenBmc complete reset process."), 10);
  EXPECT_EQ(countLines(r.events, "controller reset"), 1) << r.events;
  EXPECT_EQ(countLines(r.events, "usbnic on"), countLines(r.events, "usbnic off")) << r.events;
}

// A completed update installs its image: the firmware inventory then reports
// the new version; a failed one leaves the version as it was.
TEST_F(UpdateRuns, ACompletedUpdateChangesTheInstalledVersion) {
  const struct {
    const char* name;
    const char* scenario;
    const char* version;
  } cases[] = {
      {"installs-t7", "generation = T7\n", "25.08.01"},
      {"installs-t7-reboot", "generation = T7\nredfish_update_outcome = reboot\n", "25.08.01"},
      {"installs-openbmc", "generation = T7\nusbnic_flavour = openbmc\n", "25.08.01"},
      {"installs-t6", "generation = T6\n", "25.08.01"},
      {"installs-t7-failed", "generation = T7\nredfish_update_outcome = failed\n", "25.05.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = runProbe(
        c.name, std::string(c.scenario) + "redfish_update_installs = 25227 25.08.01\n" + kInstalled,
        std::string("sh -c 'printf grl002-image-bytes > /opt/vorn/grl002.zip; ") +
            KQT_REDFISH_OPS_PROBE + " update /opt/vorn/grl002.zip; exec " + KQT_REDFISH_OPS_PROBE +
            " inventory'");
    EXPECT_NE(r.output.find(std::string("device id=25227 name=Pre-boot Diagnostics version=") +
                            c.version + " "),
              std::string::npos)
        << r.output << r.debugLog;
    EXPECT_NE(r.output.find("device id=159 name=BIOS version=2.1.0 "), std::string::npos)
        << r.output;
  }
}

// The controller took the image but its answers about the update got lost:
// the outcome is what the controller says afterwards (the task or job once it
// is back, else whether its inventory shows the new version), never the
// controller's readiness alone.
TEST_F(UpdateRuns, AnUpdateWhoseOutcomeWasNeverReadIsJudgedByTheController) {
  const char* const installs = "redfish_update_installs = 25227 25.08.01\n";
  const struct {
    const char* name;
    std::string scenario;
    const char* rc;
    const char* version;  // what the inventory reports afterwards
    const char* logged;   // the client's own record of how it decided
  } cases[] = {
      // The main controller on T7 resets as soon as it has the image: the
      // first task query gets no answer; the client waits for the controller
      // and reads the job from the job service.
      {"lost-t7-reset", std::string("generation = T7\nredfish_reset = upload 120\n") + installs,
       "rc=0x0\n", "25.08.01", "No answer for the task yet: waiting for the controller"},
      // Open firmware whose task can never be read: the inventory decides.
      {"lost-openbmc-installed",
       std::string("generation = T7\nusbnic_flavour = openbmc\nredfish_task_hidden = yes\n") +
           installs,
       "rc=0x0\n", "25.08.01", "The update was applied: the controller reports version 25.08.01"},
      // No new version yet is no evidence that it failed: the outcome was not read.
      {"lost-openbmc-not-installed",
       "generation = T7\nusbnic_flavour = openbmc\nredfish_task_hidden = yes\n", "rc=0xE014\n",
       "25.05.00", "the controller reports version 25.05.00 installed, as before the update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The update's own log is kept before the inventory run starts its own.
    const RunResult r = runProbe(
        c.name, c.scenario + kInstalled,
        std::string("sh -c 'printf grl002-image-bytes > /opt/vorn/grl002.zip; ") +
            KQT_REDFISH_OPS_PROBE +
            " update /opt/vorn/grl002.zip; cp /tmp/probe/debug_status.log /tmp/probe/update.log; "
            "exec " +
            KQT_REDFISH_OPS_PROBE + " inventory'");
    const std::string updateLog = readFile(r.state / "tmp/probe/update.log");
    EXPECT_NE(r.output.find(c.rc), std::string::npos) << r.output << updateLog;
    EXPECT_NE(r.output.find(std::string("device id=25227 name=Pre-boot Diagnostics version=") +
                            c.version + " "),
              std::string::npos)
        << r.output;
    EXPECT_NE(updateLog.find(c.logged), std::string::npos) << updateLog;
  }
}

// A rollback upload whose answer names no task and carries no readable
// outcome has not been seen to succeed, nor to fail: its outcome was not read.
TEST_F(UpdateRuns, ARollbackAnswerWithoutAnOutcomeIsNoSuccess) {
  const struct {
    const char* name;
    const char* answer;
  } cases[] = {
      {"rb-no-task", "202 {}"},
      {"rb-not-json", "200 rollback started"},
      {"rb-no-content", "204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = withImage(
        c.name,
        std::string("generation = T7\nredfish_rollback_answer = ") + c.answer + "\n" + kInstalled,
        "rollback");
    EXPECT_NE(r.output.find("rc=0xE014\n"), std::string::npos) << r.output << r.debugLog;
    EXPECT_NE(r.updateLog.find("rollback grl002.zip 18 bytes"), std::string::npos) << r.updateLog;
  }
}

}  // namespace
