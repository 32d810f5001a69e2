// End-to-end tests of the staging operations against the controller
// emulator: the drive program stages a working folder's image in the
// hermetic runner; the tests read what reached the controller from the
// runner's state folder (events.log, requests.log, the staged files, the
// firmware-images partition's files).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

const char kPackageXml[] =
    "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"2.10\"><SupportedDevices>"
    "<Device componentID=\"25227\"/></SupportedDevices></SoftwareComponent>";

class StagingRun : public DriveRun {
 protected:
  void SetUp() override {
    DriveRun::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(folder / "state" / "work" / "payload");
    PrepareWork();
    // The working folder as the package lays it out: package.xml and the
    // image with its signature under payload/.
    std::ofstream(folder / "state" / "work" / "package.xml") << kPackageXml;
    std::ofstream(folder / "state" / "work" / "payload" / "package.xml") << kPackageXml;
  }
  void Image(size_t size) {
    image = randomBytes(size, static_cast<unsigned>(size));
    std::ofstream(folder / "state" / "work" / "payload" / "diag.img", std::ios::binary) << image;
    std::ofstream(folder / "state" / "work" / "payload" / "diag.img.sign") << "signature";
  }
  // Runs the drive program's steps in the runner; its output.
  // Waits run at `timescale` of their length; the session watchdog keeps its
  // real length (the fixture's `timeout_scale`), so a long digest fits in it on
  // a busy machine too.
  std::string Drive(const std::string& scenario, const std::string& steps,
                    const char* timescale = "0.005", const std::string& program = quote(kDrive)) {
    return RunInRunner(scenario, "cd \"$HERMETIC_STATE/work\" && " + program + " " + steps,
                       timescale);
  }
  static std::string UpdateSteps() {
    return "update \"$PWD/package.xml\" \"$PWD/payload/diag.img\" \"$PWD/payload/diag.img.sign\" "
           "--";
  }
  std::string image;
};

TEST_F(StagingRun, T3StageAndUpdateReachesTheController) {
  Image(100000);
  // As the engine runs it: the program in the working folder, package.xml beside it.
  fs::copy_file(kDrive, folder / "state" / "work" / "stage_drive");
  const std::string out = Drive(
      "generation = T3\n", "update - \"$PWD/payload/diag.img\" \"$PWD/payload/diag.img.sign\" --",
      "0.005", "./stage_drive");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=2"), std::string::npos) << out;
  const std::string events = State("events.log");
  // One round: the drop box held exactly the payload and the command document.
  EXPECT_NE(events.find("snapshot SECUPD files=4"), std::string::npos) << events;
  EXPECT_NE(events.find("staging handover ok entries=3"), std::string::npos) << events;
  EXPECT_NE(events.find("staged-and-updated /payload/diag.img size=100000"), std::string::npos)
      << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_TRUE(slurp(folder / "state" / "staged" / "payload" / "diag.img") == image);
  EXPECT_EQ(slurp(folder / "state" / "staged" / "payload" / "package.xml"), kPackageXml);
  const fs::path box = folder / "state" / "disks" / "SECUPD.deleted.1";
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(box); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) files.push_back(fs::relative(it->path(), box).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"input_secupd.xml", "payload/diag.img",
                                             "payload/diag.img.sign", "payload/package.xml"}));
  // The document's SHA-256 in seven parts, a status poll, the stage-and-update request.
  const std::string requests = State("requests.log");
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 26 01 01 10 01 ")), 7u);
  EXPECT_GE(count(requests, std::regex("bytes=30 a2 26 01 01 08 ")), 1u);
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 26 01 01 04 00 00")), 1u);
  EXPECT_TRUE(fs::exists(folder / "state" / "work" / "rollback_attempt.txt"));
}

TEST_F(StagingRun, ACorruptedFileIsAMismatchAndNothingIsStaged) {
  Image(5000);
  const std::string out =
      Drive("generation = T3\ncorrupt_at_detach = payload/diag.img\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=24 error="), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("staging digest mismatch payload/diag.img"), std::string::npos) << events;
  EXPECT_EQ(events.find("staged"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_FALSE(fs::exists(folder / "state" / "staged"));
}

TEST_F(StagingRun, AFileLargerThanTheDropBoxIsSplitAndReassembled) {
  Image(30 * 1024 * 1024);
  // Generation code 14 is older than T2 for the storage client: the copy
  // limit is 29 MiB, and the controller still offers the single request.
  const std::string out = Drive("generation = 14\nsingle_ipmi = yes\n", UpdateSteps(), "0.02");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=2"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_EQ(count(events, std::regex("staging handover ok")), 4u) << events;
  EXPECT_TRUE(slurp(folder / "state" / "staged" / "payload" / "diag.img") == image);
  EXPECT_NE(events.find("create SECUPD units=928"), std::string::npos)
      << events;  // 0x1D00000 bytes
}

// With signature checking nothing is handed over between rounds: a payload
// that fits one drop box is staged as the controller finds it there; one that
// does not is refused before anything is copied (59), and so is a fill-only
// drop box that would need more than one round.
TEST_F(StagingRun, SignatureCheckingStagesOneRoundAndRefusesMore) {
  Image(5000);
  std::ofstream(folder / "state" / "work" / "package.xml.sign") << "package signature";
  std::string out = Drive("generation = T3\ndigest_methods = 2\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=2"), std::string::npos) << out;
  std::string events = State("events.log");
  EXPECT_NE(events.find("staging signatures ok files=4"), std::string::npos) << events;
  EXPECT_NE(events.find("staged-and-updated /payload/diag.img size=5000"), std::string::npos)
      << events;
  EXPECT_EQ(events.find("staging handover"), std::string::npos) << events;
  EXPECT_TRUE(slurp(folder / "state" / "staged" / "payload" / "diag.img") == image);
  std::string requests = State("requests.log");
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 26 01 01 04 00 01")), 1u) << requests;
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 26 01 01 10 ")), 0u) << requests;

  // 30 MiB against the copy limit of 29 MiB (generation code 14, older than T2).
  Image(30 * 1024 * 1024);
  const struct {
    const char* name;
    std::string steps;
    const char* result;
  } refusals[] = {
      {"signature checking", UpdateSteps(), "update result=59 error=59 method=2"},
      {"filling only", "fill \"$PWD/package.xml\" \"$PWD/payload/diag.img\" --",
       "fill result=-1 error=59 text=ZARN populateDynamicPartition failed"},
  };
  for (const auto& k : refusals) {
    SCOPED_TRACE(k.name);
    fs::remove(folder / "state" / "events.log");
    out = Drive("generation = 14\nsingle_ipmi = yes\ndigest_methods = 2\n", k.steps, "0.02");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(k.result), std::string::npos) << out;
    events = State("events.log");
    EXPECT_EQ(events.find("create SECUPD"), std::string::npos) << events;
    EXPECT_NE(events.find("session end"), std::string::npos) << events;
  }
}

TEST_F(StagingRun, T2RotatesTheComponentFoldersAndVerifiesTheCopy) {
  Image(4000);
  fs::create_directories(folder / "scenario" / "images" / "25227" / "current");
  fs::create_directories(folder / "scenario" / "images" / "25227" / "previous");
  std::ofstream(folder / "scenario" / "images" / "25227" / "current" / "package.xml")
      << "<SoftwareComponent vendorVersion=\"1.00\"/>";
  std::ofstream(folder / "scenario" / "images" / "25227" / "current" / "old.img") << "old image";
  std::ofstream(folder / "scenario" / "images" / "25227" / "previous" / "older.img")
      << "older image";
  const std::string out =
      Drive("generation = T2\nstatic_partition = 2 GRL022 images\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=1"), std::string::npos) << out;
  const fs::path tree = folder / "state" / "disks" / "GRL022" / "25227";
  EXPECT_EQ(slurp(tree / "previous" / "old.img"), "old image");
  EXPECT_FALSE(fs::exists(tree / "previous" / "older.img"));
  EXPECT_TRUE(slurp(tree / "current" / "diag.img") == image);
  EXPECT_EQ(slurp(tree / "current" / "package.xml"), kPackageXml);
  EXPECT_NE(State("events.log").find("t2 update applied"), std::string::npos);
}

// The copy check is the only check of a T2 copy: a file the controller
// stored with a digest other than the payload's fails the update with 47.
TEST_F(StagingRun, T2CopyWhoseStoredFileDiffersFailsTheCheck) {
  Image(4000);
  fs::create_directories(folder / "scenario" / "images");
  const std::string out = Drive(
      "generation = T2\nstatic_partition = 2 GRL022 images\n"
      "corrupt_in_storage = 25227/current/diag.img\n",
      UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=47 error=47 method=1"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("stored corrupted 25227/current/diag.img"), std::string::npos) << events;
}

// A storage type the client does not know fails the start with a byte of its
// own, never 0.
TEST_F(StagingRun, AnUnknownStorageTypeFailsTheStartWithNoStorage) {
  Image(10);
  const std::string out = Drive("generation = T3\nstorage_type = 3\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update thrown=20"), std::string::npos) << out;
  EXPECT_EQ(count(State("requests.log"), std::regex("bytes=30 a2 12 ")), 0u);
}

TEST_F(StagingRun, T2FreshInstallFillsCurrentAndPrevious) {
  Image(3000);
  fs::create_directories(folder / "scenario" / "images");
  const std::string out =
      Drive("generation = T2\nstatic_partition = 2 GRL022 images\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=1"), std::string::npos) << out;
  const fs::path tree = folder / "state" / "disks" / "GRL022" / "25227";
  for (const char* sub : {"current", "previous"}) {
    SCOPED_TRACE(sub);
    EXPECT_TRUE(slurp(tree / sub / "diag.img") == image);
    EXPECT_EQ(slurp(tree / sub / "package.xml"), kPackageXml);
    EXPECT_EQ(slurp(tree / sub / "diag.img.sign"), "signature");
  }
}

TEST_F(StagingRun, T2SameVersionReplacesCurrentAndKeepsPrevious) {
  Image(3500);
  const fs::path images = folder / "scenario" / "images" / "25227";
  fs::create_directories(images / "current");
  fs::create_directories(images / "previous");
  std::ofstream(images / "current" / "package.xml")
      << "<SoftwareComponent vendorVersion=\"2.10\"/>";
  std::ofstream(images / "current" / "stale.img") << "stale";
  std::ofstream(images / "previous" / "older.img") << "older image";
  const std::string out =
      Drive("generation = T2\nstatic_partition = 2 GRL022 images\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=0 error=0 method=1"), std::string::npos) << out;
  const fs::path tree = folder / "state" / "disks" / "GRL022" / "25227";
  EXPECT_FALSE(fs::exists(tree / "current" / "stale.img"));
  EXPECT_TRUE(slurp(tree / "current" / "diag.img") == image);
  EXPECT_EQ(slurp(tree / "previous" / "older.img"), "older image");
  EXPECT_FALSE(fs::exists(tree / "previous" / "diag.img"));
}

TEST_F(StagingRun, StageOnlyAsksForStagingAlone) {
  Image(2000);
  const std::string out = Drive("generation = T5\nstage_status = 3\n",
                                "stage \"$PWD/package.xml\" \"$PWD/payload/diag.img\" --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("stage result=0 error=0 method=2"), std::string::npos) << out;
  EXPECT_NE(State("events.log").find("staged /payload/diag.img size=2000"), std::string::npos);
  EXPECT_EQ(count(State("requests.log"), std::regex("bytes=30 a2 26 01 01 02 00 00")), 1u);
}

// The controller carries out a request whose answer was lost, came late or
// was malformed: the client asks its staging status instead of sending a
// request that changes it again (the controller would refuse the repeat), and
// reports what the controller says. A stage request that never reached the
// controller (the driver refused the send) leaves it reporting nothing going
// on: only then is the request sent again.
TEST_F(StagingRun, AnAnswerThatCannotBeTrustedIsSettledByTheControllersState) {
  Image(3000);
  const struct {
    const char* name;
    const char* fault;
    size_t stageRequests;
  } cases[] = {
      {"stage answer lost", "fault 30 a2 26 01 01 04 = drop times 1", 1},
      {"stage answer late", "fault 30 a2 26 01 01 04 = late times 1", 1},
      {"stage answer malformed", "fault 30 a2 26 01 01 04 = oversize times 1", 1},
      {"hand-over answer lost", "fault 30 a2 26 01 01 10 = drop times 1", 1},
      {"hand-over part answer lost", "fault 30 a2 26 01 01 10 01 = drop times 1", 1},
      {"status poll answer lost", "fault 30 a2 26 01 01 08 = drop times 1", 1},
      {"stage request never sent", "fault 30 a2 26 01 01 04 = refuse times 1", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove(folder / "state" / "events.log");
    fs::remove(folder / "state" / "requests.log");
    const std::string out = Drive("generation = T3\n" + std::string(k.fault) + "\n", UpdateSteps());
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("update result=0 error=0 method=2"), std::string::npos) << out;
    const std::string events = State("events.log");
    EXPECT_NE(events.find("staged-and-updated /payload/diag.img size=3000"), std::string::npos)
        << events;
    EXPECT_NE(events.find("installed 25227 2.10"), std::string::npos) << events;
    EXPECT_EQ(events.find("stage refused"), std::string::npos) << events;
    EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
    EXPECT_EQ(count(State("requests.log"), std::regex("bytes=30 a2 26 01 01 04 00 00")),
              k.stageRequests);
  }
}

// A controller that stages the image with "reboot required" says so in the
// stage request's answer or in its status poll: the wrapper passes it on to
// its caller, whose records then ask for the reboot.
TEST_F(StagingRun, AStagingThatNeedsARebootSaysSo) {
  Image(2000);
  const struct {
    const char* scenario;
    const char* reboot;
  } cases[] = {
      {"stage_status = 3\n", "reboot=1"},
      {"stage_status = 3\nstage_polls = 0\n", "reboot=1"},
      {"stage_status = 4\n", "reboot=0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scenario);
    fs::remove(folder / "state" / "events.log");
    const std::string out = Drive("generation = T3\n" + std::string(k.scenario), UpdateSteps());
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("update result=0 error=0 method=2 " + std::string(k.reboot)),
              std::string::npos)
        << out;
    EXPECT_NE(State("events.log").find("staged-and-updated /payload/diag.img size=2000"),
              std::string::npos);
  }
}

TEST_F(StagingRun, KvlQueryAnswersTheInstalledVersions) {
  const std::string out =
      Drive("generation = T3\ninstalled = 25227 2.05 Diagnostics\ninstalled = 159 7.1 Controller\n",
            "kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("kvl result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(
      out.find("componentID=\"25227\" display=\"Diagnostics\" ><Application componentType=\"FRMW\" "
               "version=\"2.05\""),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("version=\"7.1\""), std::string::npos) << out;
  EXPECT_NE(State("events.log").find("delete SECUPD"), std::string::npos);
}

// A stop (the deadline, a signal) before the controller took the stage request ends staging
// through its failure path. Once it took the request the controller's status is read on within
// the hand-over's grace and is the outcome; the clean-up follows either way.
TEST_F(StagingRun, TheDeadlineOrAStopEndsStagingThroughItsFailurePath) {
  Image(3000);
  // The stage request is in progress for 200 polls (8 s at this time scale): the deadline and
  // the signal come while it is.
  const std::string stagePollsLong = "stage_polls = 200\n";
  // Every status poll, the hand-over's first, answers "in progress" (8 bytes, as every
  // answer of the family).
  const std::string handOverPollsForever = "answer 30 A2 26 01 01 08 = 00 01 01 02 00 00\n";
  const std::string signalled =
      quote(kDrive) + " " + UpdateSteps() +
      " & pid=$!; for i in $(seq 100000); do grep -q staged-and-updated "
      "\"$HERMETIC_STATE/events.log\" && break; sleep 0.1; done; kill -TERM $pid; wait $pid";
  const struct {
    const char* name;
    std::string scenario;
    std::string steps;
    bool stageSent;
    std::string result;
  } cases[] = {
      // The deadline starts at the request whose poll it is to end (the shim publishes it two
      // seconds after that request), so the steps before it take what time they need.
      {"deadline in the stage request's poll", stagePollsLong,
       "KQT_EMU_DEADLINE_AT='2 30 a2 26 01 01 04' " + quote(kDrive) + " " + UpdateSteps(), true,
       "update result=0 error=0 method=2"},
      {"deadline in the hand-over's poll", handOverPollsForever,
       "KQT_EMU_DEADLINE_AT='2 30 a2 26 01 01 08' " + quote(kDrive) + " " + UpdateSteps(), false,
       "update result=71 error=71 method=2"},
      {"signal in the stage request's poll", stagePollsLong, signalled, true,
       "update result=0 error=0 method=2"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove(folder / "state" / "events.log");
    const std::string out = RunInRunner("generation = T3\n" + k.scenario,
                                        "cd \"$HERMETIC_STATE/work\" && " + k.steps, "0.02");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(k.result), std::string::npos) << out;
    const std::string events = State("events.log");
    EXPECT_EQ(events.find("staged-and-updated") != std::string::npos, k.stageSent) << events;
    EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
    EXPECT_NE(events.find("session end"), std::string::npos) << events;
  }
}

TEST_F(StagingRun, T7RefusesWithoutStorageRequests) {
  Image(10);
  const std::string out = Drive("generation = T7\n", UpdateSteps());
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("update result=20"), std::string::npos) << out;
  const std::string requests = State("requests.log");
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 ")), 0u) << requests;
  EXPECT_EQ(count(requests, std::regex("bytes=30 a9 1e")), 0u) << requests;
}

}  // namespace
