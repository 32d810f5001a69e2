// The silent update of the shipped package against each fault the controller emulator offers, one
// row each: the exit code the run reports must be what happened (the package's version installed
// or not), and nothing of the run may be left: no mount, nothing in /tmp, no udev rule, no lock,
// no session, drop box or attached partition on the controller, no USB NIC that the run switched
// on. Each row is a CTest entry of its own with its own state folder, so rows run in parallel.
#include "road_runs_fixture.h"

namespace {

using namespace road_runs;

enum class Version { kUnchanged, kInstalled };
constexpr Version kUnchanged = Version::kUnchanged;
constexpr Version kInstalled = Version::kInstalled;

struct Row {
  std::string name;
  std::string scenario;           // lines added to the default controller
  int exit = 0;                   // the exit code that tells what happened
  Version version = kUnchanged;   // whether the controller installed the package's version
  bool redfish = false;           // a T7 controller with its Redfish service
  std::string reason;             // a text the run's support log must hold (its cause)
  std::vector<std::string> says;  // texts the package log must hold (the cause told to the user)
  std::vector<std::string> never_says;  // texts the package log must not hold
  std::vector<std::string> found;       // what the run found so and may leave so
  std::vector<std::string> never;       // texts the controller's events.log must not hold
  std::vector<std::string> unasked;     // texts (questions) the run's console output must not hold
  // Texts a native log of the working folder must hold, as the run collected it into its debug
  // log (a failed run's): {log name, text}.
  std::vector<std::pair<std::string, std::string>> logged;
  std::string open;                     // a fault of the package still open: the row waits for it
  std::vector<std::string> args{"-q"};  // the package's command line (none: the interactive run)
  bool small_tmp = false;   // /tmp a tmpfs only a little larger than the unpacked payload
  std::string beside;       // a shell command run in the background beside the package
  std::string after = ":";  // its clean-up once the package run has ended
  std::string input;        // the run's standard input (none: /dev/null)
  std::string before;       // shell lines that set the host up inside the hermetic run first
  std::string wrap;         // words before the package's path (`prlimit ... `, `nohup `)

  Row because(std::string text) const {
    Row r = *this;
    r.reason = std::move(text);
    return r;
  }
  Row saying(std::string text) const {
    Row r = *this;
    r.says.push_back(std::move(text));
    return r;
  }
  Row not_saying(std::string text) const {
    Row r = *this;
    r.never_says.push_back(std::move(text));
    return r;
  }
  Row over_redfish() const {
    Row r = *this;
    r.redfish = true;
    return r;
  }
  Row never_seeing(std::string event) const {
    Row r = *this;
    r.never.push_back(std::move(event));
    return r;
  }
  Row not_asking(std::string question) const {
    Row r = *this;
    r.unasked.push_back(std::move(question));
    return r;
  }
  Row open_fault(std::string what) const {
    Row r = *this;
    r.open = std::move(what);
    return r;
  }
  // A host process that acts while the package runs, started inside the hermetic run.
  Row meanwhile(std::string command, std::string clean_up = ":") const {
    Row r = *this;
    r.beside = std::move(command);
    r.after = std::move(clean_up);
    return r;
  }
  // The host as an administrator keeps it, set up inside the hermetic run before the package.
  Row on_a_host_where(std::string commands) const {
    Row r = *this;
    r.before = std::move(commands);
    return r;
  }
  // The package started behind other words (a limit, `nohup`).
  Row started_by(std::string words) const {
    Row r = *this;
    r.wrap = std::move(words);
    return r;
  }
  Row with_small_tmp() const {
    Row r = *this;
    r.small_tmp = true;
    return r;
  }
  Row answering(std::string text) const {
    Row r = *this;
    r.input = std::move(text);
    return r;
  }
  Row with_args(std::vector<std::string> a) const {
    Row r = *this;
    r.args = std::move(a);
    return r;
  }
  Row logging(std::string log, std::string text) const {
    Row r = *this;
    r.logged.emplace_back(std::move(log), std::move(text));
    return r;
  }
  Row finding(std::vector<std::string> lines) const {
    Row r = *this;
    r.found = std::move(lines);
    return r;
  }
};

Row row(std::string name, std::string scenario, int exit, Version version) {
  Row r;
  r.name = std::move(name);
  r.scenario = std::move(scenario);
  r.exit = exit;
  r.version = version;
  return r;
}

std::ostream& operator<<(std::ostream& out, const Row& r) { return out << r.name; }

// The update-result section's status of an outcome that was not read.
const std::string kNotRead = "The outcome of the update was not read";
const std::string kSameVersion = "clear_installed = yes\ninstalled = 25227 25.08.01 Diagnostics";
const std::string kNewerVersion = "clear_installed = yes\ninstalled = 25227 26.01.00 Diagnostics";

// Waits in the hermetic run until the emulator has logged `event` (in its `log`, events.log by
// default), then fills /tmp to the last block, as another process on the host may; the filler
// goes once the package run has ended.
std::string fill_tmp_at(const std::string& event, const std::string& log = "events.log") {
  return "until grep -q '" + event + "' \"$HERMETIC_STATE/" + log +
         "\" 2>/dev/null; do sleep 0.05; done; "
         "dd if=/dev/zero of=/tmp/host-filler bs=64k 2>/dev/null";
}
const std::string kFillerGone = "rm -f /tmp/host-filler";

// This test's engine's process identifiers (an engine of its own runs in each hermetic run).
const std::string kThisTestsEngines =
    "for p in /proc/[0-9]*; do "
    "read -r c <$p/comm 2>/dev/null && [ \"$c\" = Halvex.bin ] && "
    "tr '\\0' '\\n' <$p/environ 2>/dev/null | grep -qxF \"KQT_E2E_TEST=$KQT_E2E_TEST\" && "
    "echo ${p#/proc/}; done";

// fill_tmp_at with this test's engine stopped from the event until /tmp is full, so that all it
// writes afterwards meets a full /tmp however fast it runs on.
std::string fill_tmp_with_the_engine_held_at(const std::string& event) {
  return "until grep -q '" + event +
         "' \"$HERMETIC_STATE/events.log\" 2>/dev/null; do sleep 0.05; done; "
         "engines=$(" +
         kThisTestsEngines +
         "); kill -STOP $engines; "
         "dd if=/dev/zero of=/tmp/host-filler bs=64k 2>/dev/null; kill -CONT $engines";
}

// A lock left by a power loss: the number it names now belongs to an unrelated live process.
const std::string kStaleLockNamingALiveSleep =
    "mkdir -p /var/log/vorn/updatepackage; sleep 600 & holder=$!; "
    "printf %s \"$holder\" >/var/log/vorn/updatepackage/.lock";
// A process of another user (nobody) that binds the package's abstract instance name and listens
// on it; the package starts once the name is taken.
const std::string kInstanceNameHeldByNobody =
    "setpriv --reuid=65534 --regid=65534 --clear-groups perl -MSocket -e '"
    "socket(my $s, AF_UNIX, SOCK_STREAM, 0) or die; "
    "bind($s, pack_sockaddr_un(chr(0) . q(Global) . chr(92) . "
    "q(KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806))) or die; listen($s, 8) or die; sleep 600' & "
    "squatter=$!; "
    "until grep -q '@Global.KQ_RUK_43654888-901F-4DA1-BAF0-5F3CA4EAB806$' /proc/net/unix; do "
    "kill -0 $squatter || break; sleep 0.05; done";
// This test's engine killed once it reads the T7 update task (it holds the hand-over then).
const std::string kill_the_engine_at_the_first_task_read =
    "until grep -qE 'GET /redfish/v1/TaskService/(Tasks|TaskMonitors)/' "
    "\"$HERMETIC_STATE/redfish.log\" 2>/dev/null; do sleep 0.05; done; kill -KILL $(" +
    kThisTestsEngines + ")";

const Row kRows[] = {
    // The road without a fault, and the version rules.
    row("OlderVersionInstalled", "", 0, kInstalled),
    row("SameVersionIsNotApplied", kSameVersion, 3, kUnchanged),
    row("NewerVersionIsNotDowngraded", kNewerVersion, 3, kUnchanged),
    row("NoRecordOfTheComponent", "clear_installed = yes", 5, kUnchanged),
    row("T4", "generation = T4", 0, kInstalled),
    row("T6", "generation = T6", 0, kInstalled),

    // Identity and access.
    row("LockedDown", "lockdown = on", 5, kUnchanged).because("lockdown mode is enabled"),
    row("AnotherSystem", "default_system_id = 0x0B00\nsmbios_system_id = 0x0B00", 5, kUnchanged),
    row("NoIpmiDevice", "device_nodes =", 5, kUnchanged),
    row("NoStorage", "storage_type = 3", 5, kUnchanged),
    row("StorageDisabled", "access_state = 1", 5, kUnchanged).because("Grael is disabled."),
    row("StorageInRecovery", "access_state = 2", 5, kUnchanged).because("Grael is disabled."),
    // A refused session kept the KVL query from being run: a failure naming its cause.
    row("SessionRefused", "fault 30 a2 12 = cc 01\nfault 30 a2 00 = cc 01", 1, kUnchanged)
        .because("Begin Grael Session Failed.")
        .saying("The installed versions could not be read from the controller (storage error 63)"),
    // The host cannot reach the T7 controller's USB network (no usbnet module): the installed
    // version could not be read, a cause on the host, never "not for this system".
    row("T7WithoutRedfishService", "generation = T7", 1, kUnchanged)
        .saying("The installed versions could not be read from the controller's Redfish service: "
                "the host's usbnet module is missing"),

    // Storage requests refused, dropped, late, malformed.
    row("LeftoverDropBoxIsDeletedFirst", "dynamic_partition = 0 SECUPD", 0, kInstalled),
    row("IndexAnswerOversize", "fault 30 a2 03 = oversize times 1", 0, kInstalled),
    row("IndexAnswerStale", "fault 30 a2 03 = stale times 2", 0, kInstalled),
    row("AttachPending", "pending = 05 3", 0, kInstalled),
    row("SessionEndRefusedOnce", "fault 30 a2 01 = cc 01 times 1", 0, kInstalled),
    // The KVL query fails when its drop box cannot be deleted; the client deletes it on its way
    // out. The query was not carried out: a failure naming its cause.
    row("KvlDropBoxDeleteRefusedOnce", "fault 30 a2 08 = cc 01 times 1", 1, kUnchanged)
        .because("Delete Drop Box Failed.")
        .saying("The installed versions could not be read from the controller (storage error "),
    row("UpdateDropBoxRefused", "fault 30 a2 07 .. .. 22 = cc 01", 1, kUnchanged),
    // A request the controller or the host refused kept the KVL query from being run: a failure
    // naming its cause, never a verdict that the package does not fit the system.
    row("AttachSendRefusedByTheDriver", "fault 30 a2 05 = refuse times 1", 1, kUnchanged)
        .saying("The installed versions could not be read from the controller (storage error "),
    row("KvlQueryRefused", "fault 30 a2 09 = cc 0d", 1, kUnchanged)
        .saying("The installed versions could not be read from the controller (storage error "),
    row("StorageHeldByAnotherSession", "fault 30 a2 12 = cc 07\nfault 30 a2 00 = cc 07", 1,
        kUnchanged)
        .because("controller storage busy")
        .saying("controller storage busy: another session holds the controller's storage; it "
                "expires at the latest 1200 s"),
    // The controller carried out the request whose answer was lost, late or malformed: the run
    // asks its state before it decides.
    row("StageAnswerLost", "fault 30 a2 26 .. .. 04 = drop times 1", 0, kInstalled),
    row("StageAnswerLate", "fault 30 a2 26 .. .. 04 = late times 1", 0, kInstalled),
    row("StageAnswerMalformed", "fault 30 a2 26 .. .. 04 = oversize times 1", 0, kInstalled),
    row("HandOverAnswerLost", "fault 30 a2 26 .. .. 10 = drop times 1", 0, kInstalled),
    row("StatusPollAnswerLost", "fault 30 a2 26 .. .. 08 = drop times 1", 0, kInstalled),
    // A controller whose status polls answer "done" (0) once a stage has completed: after a
    // lost stage answer, "done" following "in progress" is the request's success, and no second
    // stage request is sent. A stage that completes before the first poll leaves only "done",
    // which a request that never arrived would leave too: the run sends no second request and
    // asks the controller's installed version, which changed to the package's: applied. A send
    // the driver refused never left the host and is sent again.
    row("StatusDoneAfterACompletedStage",
        "stage_idle_after = yes\nfault 30 a2 26 .. .. 04 = drop times 1", 0, kInstalled)
        .never_seeing("stage refused"),
    row("StageDoneBeforeTheFirstPoll",
        "stage_polls = 0\nstage_idle_after = yes\nfault 30 a2 26 .. .. 04 = drop times 1", 0,
        kInstalled)
        .never_seeing("stage refused"),
    row("StageRequestNeverArrived",
        "stage_idle_after = yes\nfault 30 a2 26 .. .. 04 = refuse times 1", 0, kInstalled)
        .never_seeing("stage refused"),
    // A stop as the controller takes the stage request: the run reads the controller's status
    // within its grace and reports the update applied.
    row("SigtermAsTheStageRequestArrives", "fault 30 a2 26 .. .. 04 = signal TERM times 1", 0,
        kInstalled)
        .saying("Update Package interrupted by SIGTERM after the controller took the update"),
    row("SighupAsTheStageRequestArrives", "fault 30 a2 26 .. .. 04 = signal HUP times 1", 0,
        kInstalled)
        .saying("Update Package interrupted by SIGHUP after the controller took the update"),
    // The same stop in the interactive run, whose one answer starts the update: the controller
    // staged it with a reboot required, and the stopped run says so by its code without asking.
    row("InteractiveSigtermAsTheStageRequestArrives",
        "stage_status = 3\nfault 30 a2 26 .. .. 04 = signal TERM times 1", 2, kInstalled)
        .with_args({})
        .answering("y\n")
        .saying("Update Package interrupted by SIGTERM after the controller took the update")
        .not_asking("Would you like to reboot your system now?"),
    row("InteractiveSighupAsTheStageRequestArrives", "fault 30 a2 26 .. .. 04 = signal HUP times 1",
        0, kInstalled)
        .with_args({})
        .answering("y\n")
        .saying("Update Package interrupted by SIGHUP after the controller took the update"),
    // The controller began the session whose answer was lost: the run cannot end it without its
    // handle, and says that the session holding the storage may be its own, until when.
    row("BeginAnswerLost", "fault 30 a2 12 = drop times 1", 1, kUnchanged)
        .because("a session whose begin answer was lost, possibly this run's own, holds the "
                 "controller's storage")
        .saying("controller storage busy: a session whose begin answer was lost, possibly this "
                "run's own, holds the controller's storage; it expires at the latest 1200 s")
        .finding({"controller session 0101"}),

    // Staging and stage statuses.
    row("DigestMismatch", "corrupt_at_detach = payload/grl002.zip", 1, kUnchanged)
        .because("SHA256 Checksum match Failed"),
    row("StageRefused", "stage_status = 1", 1, kUnchanged),
    row("StageRefusedFirmwareUpdateRequired", "stage_status = 6", 1, kUnchanged)
        .because("Mirelo firmware Update Required"),
    row("StageRefusedServiceDisabled", "stage_status = 7", 1, kUnchanged).because("TW is Disabled"),
    row("UpdateServiceInUseCountsAsReady", "update_service = 5", 0, kInstalled),
    row("UpdateServiceDisabled", "update_service = 3", 1, kUnchanged)
        .because("Not able to update.Please make the TW available"),
    row("StagedRebootRequired", "stage_status = 3", 2, kInstalled),
    // Signatures in place of digests: package.xml goes with its signature file too.
    row("SignatureMode", "digest_methods = 2", 0, kInstalled),

    // A T7 controller updated over its Redfish service: task outcomes, resets, cut transfers.
    row("T7Update", "", 0, kInstalled).over_redfish(),
    row("T7UpdateFailed", "redfish_update_outcome = failed", 1, kUnchanged).over_redfish(),
    row("T7UpdateException", "redfish_update_outcome = exception", 1, kUnchanged).over_redfish(),
    row("T7UpdateRebootPending", "redfish_update_outcome = reboot", 2, kInstalled).over_redfish(),
    row("T7UpdatePowerCycle", "redfish_update_outcome = powercycle", 18, kInstalled).over_redfish(),
    row("T7ResetAfterTheUpload", "redfish_reset = upload 120", 0, kInstalled).over_redfish(),
    row("T7ResetWhileTheTaskRuns", "redfish_reset = running 120", 0, kInstalled).over_redfish(),
    // The controller read the whole push and the link broke before any answer: the push may have
    // started the install, so it is not sent again, and with no task of it on the controller and
    // no new version the run says that the outcome was not read.
    row("T7TransferCut", "redfish_transfer_cut = 1", 1, kUnchanged)
        .over_redfish()
        .logging("RedfishUpdateLog.txt", "after the request left the host")
        .logging("RedfishUpdateLog.txt",
                 "The update was handed to the controller and its outcome was not read")
        .saying("The update was handed to the controller and its outcome was not read")
        .saying(kNotRead)
        .not_saying("Update was not applied"),
    row("T7TaskNeverRead", "redfish_task_hidden = yes", 0, kInstalled).over_redfish(),

    // The host under the run: the outcome told is what the controller did, never a guess, and a
    // cause on the host is named as such, never taken for a verdict on the package.
    // The engine took its document's room before the fill: its own record tells the outcome.
    row("TmpFilledWhileStaging", "", 0, kInstalled)
        .with_small_tmp()
        .meanwhile(fill_tmp_at("session begin 0103"), kFillerGone)
        .not_saying("Asking the controller for the installed version"),
    // On T7 the image goes over the Redfish service: the fill starts once its update task runs.
    row("T7TmpFilledWhileTheTaskRuns", "redfish_update_polls = 20", 0, kInstalled)
        .over_redfish()
        .with_small_tmp()
        .meanwhile(fill_tmp_at("update task ", "redfish-update.log"), kFillerGone)
        .not_saying("Asking the controller for the installed version"),
    // The native logs took their room when they were opened: the lines written after the fill
    // (the storage client's staging, the plug-in's outcome, the engine's end) still reach the
    // administrator.
    row("TmpFilledWhileStagingKeepsTheNativeLogs", "stage_status = 1", 1, kUnchanged)
        .with_small_tmp()
        .meanwhile(fill_tmp_with_the_engine_held_at("session begin 0103"), kFillerGone)
        .logging("ZARN_DBG.log", "Leaving updateFirmwarePartitionT3")
        .logging("DERURodaveLog.txt", "error message is ZARN updateFirmwarePartition failed")
        .logging("debug_update.log", "CIEController::CopyDebugLogs() - End"),
    // Neither the update's engine nor the new inventory's has room for its document: the first
    // inventory's document is never read for the new one, and the outcome was not read.
    row("TmpFilledAtTheInventory", "", 1, kUnchanged)
        .with_small_tmp()
        .meanwhile(fill_tmp_at("session begin 0101"), kFillerGone)
        .saying("The outcome of the update could not be read from the controller: The inventory "
                "document inv.xml could not be read: No such file or directory")
        .saying(kNotRead)
        .not_saying("the update was not applied"),
    row("AttachNeverCompletes", "pending = 05 100000", 1, kUnchanged)
        .saying("The installed versions could not be read from the controller (storage error "),
    // The engine is killed as it hands the staged files' digest over, before any stage request:
    // the controller installs nothing.
    row("EngineKilledWhileStaging", "fault 30 a2 26 .. .. 10 = signal KILL sender times 1", 1,
        kUnchanged)
        .because("signal: 9 (SIGKILL)")
        .saying("The outcome of the update could not be read from the controller")
        .saying("The update engine ended by signal: 9 (SIGKILL)")
        // The new inventory's storage client clears the mount folder the killed one left, so
        // nothing of it stays on the host; the controller still holds the killed session's
        // drop box until the session expires.
        .finding({"udev /etc/udev/rules.d/*", "controller session 0103",
                  "controller drop-box SECUPD", "controller attached SECUPD"}),
    // The single-instance guard on hosts as administrators keep them.
    row("LockOfAPowerLossNamingALiveProcess", "", 0, kInstalled)
        .on_a_host_where(kStaleLockNamingALiveSleep)
        .meanwhile(":", "kill $holder")
        .because("which does not hold the package's instance name: the lock is stale"),
    row("InstanceNameHeldByAnotherUser", "", 0, kInstalled)
        .on_a_host_where(kInstanceNameHeldByNobody)
        .meanwhile(":", "kill $squatter")
        .saying("The package's instance name is held by process ")
        .saying(" of user nobody (uid 65534), which is no package run: the run goes on under its "
                "lock file"),
    // Root's host commands and log copy beside folders another user keeps.
    // A folder anybody can write to, first on PATH, with programs of the host commands' names
    // that note they ran (in /tmp, which nothing may be left in) and then run the real one.
    row("HostCommandsNeverFromAFolderOthersCanWrite", "", 0, kInstalled)
        .on_a_host_where(
            "mkdir -p /opt/planted && for c in lsmod uname mount cp chmod modprobe grep; do "
            "printf '#!/bin/sh\\necho \"$0 $*\" >>/tmp/planted-ran\\n"
            "PATH=${PATH#*:} exec %s \"$@\"\\n' $c >/opt/planted/$c; done; "
            "chmod 755 /opt/planted/*; chown -R 65534:65534 /opt/planted; chmod 777 /opt/planted")
        .started_by("env PATH=/opt/planted:$PATH ")
        .saying("Host commands are not looked up in the PATH folder \"/opt/planted\": "
                "/opt/planted can be changed by another user"),
    // The copy's folder is reached through a link that another user owns in a folder of theirs,
    // pointing into /tmp.
    row("LogCopyNeverThroughAnotherUsersLink", "", 0, kInstalled)
        .on_a_host_where("mkdir -p /opt/theirs; ln -sfn /tmp /opt/theirs/logs; "
                         "chown -h 65534:65534 /opt/theirs /opt/theirs/logs")
        .with_args({"-q", "-log=/opt/theirs/logs/copy.txt"})
        .saying("The log copy /opt/theirs/logs/copy.txt cannot be written: /opt/theirs/logs is "
                "a symbolic link in a folder another user can change"),
    row("LogCopyIntoAMissingFolderIsSaid", "", 0, kInstalled)
        .with_args({"-q", "-log=/opt/no-such-folder/copy.txt"})
        .saying("The log copy /opt/no-such-folder/copy.txt cannot be written: "
                "/opt/no-such-folder cannot be read: No such file or directory"),
    row("LogCopyAtAPathOfFiveThousandCharactersIsSaid", "", 0, kInstalled)
        .with_args({"-q", "-log=/opt/" + std::string(4995, 'n')})
        .saying("/opt/" + std::string(4995, 'n') + " cannot be written: File name too long"),
    // Hosts as administrators keep them: a hardened /tmp, a file-size limit, a restart refused.
    // The bind mount stacked on /tmp is the one in effect: the payload goes to /opt/vorn.
    row("TmpHardenedByABindMount", "", 0, kInstalled)
        // `mount --bind /tmp /tmp; mount -o remount,bind,noexec,nosuid,nodev /tmp`, through the
        // runner's helper (inside the run, mount is the recording stand-in).
        .on_a_host_where("m=\"$HERMETIC_STATE/.emulator/kqt-bindmount\"; \"$m\" bind /tmp /tmp && "
                         "\"$m\" remount-bind /tmp noexec,nosuid,nodev")
        .because("Unique Temporary Folder Path << /opt/vorn/"),
    // A write past the limit fails with its error: the run ends through its clean-up and names
    // the cause.
    row("FileSizeLimit100k", "", 1, kUnchanged)
        .started_by("prlimit --fsize=102400 ")
        .saying("write error: File too large"),
    row("FileSizeLimit600k", "", 1, kUnchanged)
        .started_by("prlimit --fsize=614400 ")
        .saying("write error: File too large"),
    row("FileSizeLimit1200k", "", 1, kUnchanged)
        .started_by("prlimit --fsize=1228800 ")
        .saying("write error: File too large"),
    // The update is applied; the host is not restarted, and the administrator is told why.
    row("RestartRefused", "stage_status = 3", 1, kInstalled)
        .with_args({"-q", "-r"})
        .on_a_host_where("echo 'sudo: a password is required' >\"$HERMETIC_STATE/sudo_fail\"")
        .saying("The update was applied, but the restart could not be started (sudo shutdown -r "
                "now: exit status 1). Restart the host to finish the update."),
    // A controller that resets after it takes the update (the reset ends the session, so every
    // later status poll is refused): the run settles the outcome from the versions the controller
    // reports once it answers again; a version it had before the run is no evidence, and one it
    // never reports leaves the outcome not read.
    row("ResetAfterTheTake", "stage_polls = 20\nstage_cold_reset = 0", 0, kInstalled),
    row("ResetAfterTheTakeAwayAWhile", "stage_polls = 20\nstage_cold_reset = 60", 0, kInstalled),
    row("ResetAfterAForcedTakeOfTheSameVersion",
        kSameVersion + "\nstage_polls = 20\nstage_cold_reset = 0", 1, kInstalled)
        .with_args({"-q", "-f"})
        .saying("The update was handed to the controller and its outcome was not read"),
    row("ResetAfterTheTakeNeverBack", "stage_polls = 20\nstage_cold_reset = never", 1, kInstalled)
        .saying("The update was handed to the controller and its outcome was not read")
        .finding({"controller drop-box SECUPD"}),
    // The settle step's evidence and one outcome per run.
    // A forced run of the installed version whose engine is killed as its inventory's session
    // ends, before anything reaches the controller: the version that was there before the run
    // is no evidence that the update was applied.
    row("ForcedSameVersionEngineKilledBeforeTheHandOver",
        kSameVersion + "\nfault 30 a2 01 = signal KILL sender skip 1 times 1", 1, kUnchanged)
        .with_args({"-q", "-f"})
        .saying("The controller reports version 25.08.01 installed, as before the update: the "
                "outcome of the update was not read")
        .saying(kNotRead)
        .not_saying("the update was applied")
        .finding({"udev /etc/udev/rules.d/*"}),
    // The engine is killed as it ends its session after the hand-over, before its document; the
    // controller has not installed the package when the run asks (here it never will): the
    // outcome was not read, never "not applied".
    row("HandedOverAndTheVersionNotChangedYet",
        "stage_status = 1\nfault 30 a2 01 = signal KILL sender skip 2 times 1", 1, kUnchanged)
        .saying("The controller reports version 25.07.00 installed, as before the update: the "
                "update was handed to the controller and its outcome was not read")
        .saying(kNotRead)
        .not_saying("the update was not applied")
        .not_saying("Update was not applied")
        .finding({"udev /etc/udev/rules.d/*"}),
    // The same on T7: the engine is killed while the controller's update task still runs.
    row("T7HandedOverAndTheTaskStillRuns", "redfish_update_polls = 10000", 1, kUnchanged)
        .over_redfish()
        .meanwhile(kill_the_engine_at_the_first_task_read)
        .saying("The controller reports version 25.07.00 installed, as before the update: the "
                "update was handed to the controller and its outcome was not read")
        .saying(kNotRead)
        .not_saying("Update was not applied"),
    // The engine's record says that the stage was handed over and its outcome not read (the
    // controller took it and never answers again, so neither the engine nor the settle step can
    // ask it): the record, the result section, the closing words and the exit code tell that one
    // outcome.
    row("HandedOverNotReadIsOneOutcome", "stage_polls = 20\nstage_cold_reset = never", 1,
        kInstalled)
        .saying("The update was handed to the controller and its outcome was not read")
        .saying(kNotRead)
        .not_saying("Update was not applied")
        .not_saying("Update execution failed")
        .finding({"controller drop-box SECUPD"}),
    // The same lost status answer while the controller still answers: the engine asks the
    // controller, and the version that changed is the evidence that the update was applied.
    row("HandedOverStatusLostThenSettledFromTheController",
        "stage_polls = 0\nstage_idle_after = yes\nfault 30 a2 26 .. .. 04 = drop times 1", 0,
        kInstalled)
        .not_saying(kNotRead)
        .not_saying("Update was not applied"),
    // A T7 task still running when the engine's wait for it ends was handed over: not read.
    row("T7TaskStillRunningWhenTheWaitEnds", "redfish_update_polls = 10000", 1, kUnchanged)
        .over_redfish()
        .saying("The update was handed to the controller and its outcome was not read")
        .saying(kNotRead)
        .not_saying("Update was not applied"),
    // Two records of the component disagree (one newer than the package, one older): the update
    // goes ahead, and its exit code tells its outcome in either order; the log names the records.
    row("RecordsDisagreeNewerFirst",
        "clear_installed = yes\ninstalled = 25227 26.01.00 Diagnostics\n"
        "installed = 25227 25.07.00 Diagnostics",
        0, kInstalled)
        .saying("The installed records of the package's devices disagree: ")
        .saying("Update complete"),
    row("RecordsDisagreeOlderFirst",
        "clear_installed = yes\ninstalled = 25227 25.07.00 Diagnostics\n"
        "installed = 25227 26.01.00 Diagnostics",
        0, kInstalled)
        .saying("The installed records of the package's devices disagree: ")
        .saying("Update complete"),
    // The Redfish road's hand-over and the paths and inventory its replies give.
    row("T7SigtermWhileThePushIsAnswered", "redfish_push_answer = signal TERM", 0, kInstalled)
        .over_redfish()
        .saying("Update Package interrupted by SIGTERM after the controller took the update"),
    // Every push's answer is lost after the controller made its task: the one push is settled
    // by the task the controller's list shows, never sent again.
    row("T7PushAnswerLostAfterItsTaskWasMade", "redfish_push_answer = lost", 0, kInstalled)
        .over_redfish(),
    row("T7PushPathOfAnotherHost",
        "redfish_push_path = @other.example/redfish/v1/UpdateService/update-multipart", 1,
        kUnchanged)
        .over_redfish()
        .logging("RedfishUpdateLog.txt", "Malformed answer: the update service's path"),
    row("T7UpdateServiceUnavailable", "redfish_status = 503 /redfish/v1/UpdateService", 1,
        kUnchanged)
        .over_redfish()
        .saying("The installed versions could not be read from the controller's Redfish service"),
    row("T7FirmwareInventoryUnavailable",
        "redfish_status = 503 /redfish/v1/UpdateService/FirmwareInventory", 1, kUnchanged)
        .over_redfish()
        .saying("The installed versions could not be read from the controller's Redfish service: "
                "the controller answered HTTP status 503"),
    row("T7SoftwareInventoryFails",
        "redfish_status = 500 /redfish/v1/UpdateService/Oem/Vorn/VornSoftwareInventory", 1,
        kUnchanged)
        .over_redfish()
        .saying("The installed versions could not be read from the controller's Redfish service: "
                "the controller answered HTTP status 500"),
    row("InteractiveRunWithoutAnswer", "", 1, kUnchanged)
        .with_args({})
        .saying("No answer could be read from the standard input; nothing was applied"),
};

class FaultTable : public road_runs::RoadRuns, public ::testing::WithParamInterface<Row> {};

TEST_P(FaultTable, TheExitCodeTellsWhatHappenedAndNothingIsLeft) {
  const Row& row = GetParam();
  if (!row.open.empty()) GTEST_SKIP() << "open fault: " << row.open;
  controller(row.redfish ? row.scenario + "\n" + kRedfishInstalls : row.scenario, row.redfish);
  if (row.small_tmp)
    tmp_size_ = std::to_string(unpacked_payload_bytes(kPackage) / 1048576 + 24) + "m";
  beside_ = row.beside;
  input_ = row.input;
  after_ = row.after;
  before_ = row.before;
  wrap_ = row.wrap;
  const RoadRun run = road({row.args}).at(0);

  EXPECT_EQ(run.status, row.exit) << run.out << run.err << run.support_log;
  EXPECT_TRUE(contains(run.package_log, "Exit Code = " + std::to_string(row.exit) + " "))
      << run.package_log;
  EXPECT_EQ(version_installed(kPackageVersion), row.version == kInstalled) << events();
  if (!row.reason.empty()) {
    EXPECT_TRUE(contains(run.support_log, row.reason)) << row.reason << "\n" << run.support_log;
  }
  for (const std::string& says : row.says) {
    EXPECT_TRUE(contains(run.package_log, says)) << says << "\n" << run.package_log;
  }
  for (const std::string& text : row.never_says) {
    EXPECT_FALSE(contains(run.package_log, text)) << text << "\n" << run.package_log;
  }
  for (const auto& [log, text] : row.logged) {
    const std::size_t start = run.support_log.find("/" + log + " Starts here");
    const std::size_t end = run.support_log.find(" Starts here", start + log.size() + 13);
    EXPECT_NE(start, std::string::npos) << log << " was not collected\n" << run.support_log;
    if (start == std::string::npos) continue;
    EXPECT_NE(run.support_log.substr(start, end - start).find(text), std::string::npos)
        << log << ": " << text << "\n"
        << run.support_log.substr(start, end - start);
  }
  // What the run left on the host below /tmp, it names to the administrator.
  for (const std::string& kind : {std::string("mount /tmp/"), std::string("tmp /tmp/")}) {
    for (const auto& line : run.left) {
      if (!line.starts_with(kind)) continue;
      const std::string named =
          "Left on the host after the run: " + line.substr(line.find(' ') + 1);
      EXPECT_TRUE(contains(run.package_log, named)) << named << "\n" << run.package_log;
    }
  }
  for (const std::string& question : row.unasked) {
    EXPECT_FALSE(contains(run.out, question)) << question << "\n" << run.out;
  }
  for (const std::string& event : row.never) {
    EXPECT_FALSE(contains(events(), event)) << event << "\n" << events();
  }
  std::vector<std::string> left;
  for (const auto& line : run.left) {
    // A found line ending in "*" stands for every line that begins with the rest.
    const auto matches = [&line](const std::string& found) {
      return found.ends_with('*') ? line.starts_with(found.substr(0, found.size() - 1))
                                  : line == found;
    };
    if (std::none_of(row.found.begin(), row.found.end(), matches)) left.push_back(line);
  }
  EXPECT_TRUE(left.empty()) << "left behind:\n" << slurp_lines(left) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
