// End-to-end tests of the staging layer's failure paths and of the drop-box
// operations that the main staging runs do not reach: the drive program runs
// a copy flow on a copy list of its own, the KVL exchanges, the component
// folders and the fill-only drop box against the controller emulator.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

const char kPackageXml[] =
    "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"2.10\"><SupportedDevices>"
    "<Device componentID=\"25227\"/></SupportedDevices></SoftwareComponent>";

// The secure-update requests answered in full by a script (begin, process,
// end): the controller presents its drop box as a host disk of its own.
const char kSecureUpdateAnswers[] =
    "answer 30 A2 20 = 00 01 01 00 00 00\nanswer 30 A2 22 = 00 01 01 00\n"
    "answer 30 A2 23 = 00 01 01 00\n";

class StagingFaultRun : public DriveRun {
 protected:
  void SetUp() override {
    DriveRun::SetUp();
    if (IsSkipped()) return;
    PrepareWork();
    fs::create_directories(work() / "payload");
    std::ofstream(work() / "package.xml") << kPackageXml;
    std::ofstream(work() / "payload" / "a.bin") << "small payload";
    std::ofstream(work() / "payload" / "a.bin.sign") << "signature";
  }
  fs::path work() const { return folder / "state" / "work"; }
  std::string Drive(const std::string& scenario, const std::string& steps) {
    return RunInRunner(scenario, "cd \"$HERMETIC_STATE/work\" && " + quote(kDrive) + " " + steps,
                       "0.005");
  }
};

// The drop box's name fails the document write: 27, detached and deleted, nothing handed over.
TEST_F(StagingFaultRun, ACommandDocumentThatCannotBeWrittenFailsAndCleansUp) {
  const std::string out =
      Drive("generation = T3\n",
            "copy t3 dirmake,,/input_secupd.xml filecopy,\"$PWD/payload/a.bin\",/payload/a.bin --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("copy result=0 listed=1 error=27"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("detach SECUPD"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_EQ(events.find("staging handover"), std::string::npos) << events;
}

// The round's detach of the drop box fails once (the initialisation's detach of
// everything passes): 23 is reported, nothing is handed over, and the flow itself
// detaches and deletes the drop box, leaving nothing for the client's end to put
// right. When that delete is refused too, 23 stays the error and the client's end
// deletes it.
TEST_F(StagingFaultRun, AFailedDetachOfTheDropBoxStillHandsItBack) {
  const struct {
    const char* flow;
    const char* deleteFault;
    bool leftForTheEnd;
  } cases[] = {
      {"t2", "", false}, {"t3", "", false}, {"t3", "fault 30 a2 08 = cc 01 times 1\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " " + c.deleteFault);
    const std::string out = Drive(
        std::string("generation = T3\nfault 30 a2 06 = cc 01 skip 1 times 1\n") + c.deleteFault,
        std::string("copy ") + c.flow + " filecopy,\"$PWD/payload/a.bin\",/payload/a.bin --");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("copy result=0 listed=1 error=23"), std::string::npos) << out;
    const std::string events = State("events.log");
    EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
    EXPECT_EQ(events.find("handover"), std::string::npos) << events;
    EXPECT_EQ(events.find("t2 update"), std::string::npos) << events;
    EXPECT_EQ(State("left.txt").find("controller"), std::string::npos) << State("left.txt");
    const std::string log = State("work/ZARN_DBG.log");
    EXPECT_EQ(log.find("Removing the drop box this run created") != std::string::npos,
              c.leftForTheEnd)
        << log;
    for (const char* name : {"events.log", "left.txt", "work/ZARN_DBG.log"})
      fs::remove(folder / "state" / name);
  }
}

// An entry of the first round whose place became a folder cannot be removed
// before the second: the round fails with 27 instead of staging over it.
TEST_F(StagingFaultRun, AnEarlierRoundsFileThatStaysFailsTheNextRound) {
  std::ofstream(work() / "append.bin", std::ios::binary) << std::string(2 << 20, 'x');
  const std::string out = Drive("generation = T3\n",
                                "copy t3 dirmake,,/p/q fileappend,\"$PWD/append.bin\",/p/q "
                                "filecopy,\"$PWD/payload/a.bin\",/payload/a.bin --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("copy result=0 listed=1 error=27"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_EQ(count(events, std::regex("staging handover ok")), 1u) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
}

// 32 GiB wraps to 0 in 32 bits; held, the drop box gets the copy limit, and
// a file of more than 1024 pieces of it is refused before anything is written.
TEST_F(StagingFaultRun, AHugeSizeGetsTheCopyLimitAndTooManyPiecesAreRefused) {
  const std::string out =
      Drive("generation = 14\nsingle_ipmi = yes\n",
            "copy t3 filecopy,\"$PWD/payload/a.bin\",/payload/a.bin,0x800000000 --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("copy result=0 listed=1 error=27"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("create SECUPD units=928"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_EQ(events.find("staging handover"), std::string::npos) << events;
  EXPECT_EQ(events.find("attach SECUPD"), std::string::npos) << events;
}

TEST_F(StagingFaultRun, AKvlAnswerLargerThanTheDropBoxIs33) {
  std::string scenario = "generation = T3\n";
  for (int id = 1; id <= 10000; ++id)  // about 2 MiB of answer for a drop box of 1 MiB
    scenario += "installed = " + std::to_string(id) + " 1.0 AComponentWithALongerDisplayName\n";
  const std::string out = Drive(scenario, "kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("kvl result=0 error=33 answer="), std::string::npos) << out.substr(0, 400);
  const std::string events = State("events.log");
  EXPECT_NE(events.find("kvl answered"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
}

// A failed hand-over after the drop box was made: that drop box goes, the
// partition that was there before stays, and the error is the hand-over's.
TEST_F(StagingFaultRun, AKvlFailureDeletesOnlyItsOwnDropBoxAndKeepsItsError) {
  const std::string out =
      Drive("generation = T3\ndynamic_partition = 0 KEEPME\nfault 30 a2 09 = cc 01\n", "kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("kvl result=0 error=24 answer="), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_EQ(events.find("delete KEEPME"), std::string::npos) << events;
}

TEST_F(StagingFaultRun, AKvlFailureWhoseCleanUpFailsToo) {
  const std::string out =
      Drive("generation = T3\nfault 30 a2 09 = cc 01\nfault 30 a2 08 = cc 01\n", "kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("kvl result=0 error=24 answer="), std::string::npos) << out;
}

TEST_F(StagingFaultRun, DependencyCheckExchange) {
  // Firmware 2.30 on a modular system offers the check.
  const std::string out = Drive("generation = T3\nanswer 30 BF 01 = 00 02 1E\n", "depcheck");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("depcheck result=1 error=0 answer=\n"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("kvl answered"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_EQ(slurp(folder / "state" / "staging" / "snapshot" / "package.xml"), kPackageXml);
}

TEST_F(StagingFaultRun, ComponentFoldersOfAFreshInstall) {
  fs::create_directories(folder / "scenario" / "images");
  const std::string out = Drive("generation = T2\nstatic_partition = 2 GRL022 images\n",
                                "nfile \"$PWD/payload/a.bin\" \"$PWD/payload/a.bin.sign\" --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("nfile result=1 listed=1 error=0"), std::string::npos) << out;
  const fs::path tree = folder / "state" / "disks" / "GRL022" / "25227";
  for (const char* sub : {"current", "previous"}) {
    SCOPED_TRACE(sub);
    EXPECT_EQ(slurp(tree / sub / "a.bin"), "small payload");
    EXPECT_EQ(slurp(tree / sub / "a.bin.sign"), "signature");
    EXPECT_EQ(slurp(tree / sub / "package.xml"), kPackageXml);
  }
  EXPECT_NE(State("events.log").find("delete SECUPD"), std::string::npos);
}

TEST_F(StagingFaultRun, ComponentFoldersOfAnOlderVersionRotate) {
  const fs::path images = folder / "scenario" / "images" / "25227";
  fs::create_directories(images / "current");
  fs::create_directories(images / "previous");
  std::ofstream(images / "current" / "package.xml")
      << "<SoftwareComponent vendorVersion=\"1.00\"/>";
  std::ofstream(images / "current" / "old.img") << "old image";
  std::ofstream(images / "previous" / "older.img") << "older image";
  const std::string out = Drive("generation = T2\nstatic_partition = 2 GRL022 images\n",
                                "nfile \"$PWD/payload/a.bin\" --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("nfile result=1 listed=1 error=0"), std::string::npos) << out;
  const fs::path tree = folder / "state" / "disks" / "GRL022" / "25227";
  EXPECT_EQ(slurp(tree / "previous" / "old.img"), "old image");
  EXPECT_FALSE(fs::exists(tree / "previous" / "older.img"));
  EXPECT_FALSE(fs::exists(tree / "current" / "old.img"));
  EXPECT_EQ(slurp(tree / "current" / "a.bin"), "small payload");
  EXPECT_EQ(slurp(tree / "current" / "package.xml"), kPackageXml);
}

TEST_F(StagingFaultRun, FillOnlyDropBoxAndItsDeletion) {
  const std::string out =
      Drive("generation = T3\n", "fill \"$PWD/package.xml\" \"$PWD/payload/a.bin\" --");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("fill result=0 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("delete result=1"), std::string::npos) << out;
  const std::string events = State("events.log");
  EXPECT_EQ(events.find("staging handover"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  const fs::path snapshot = folder / "state" / "staging" / "snapshot";
  EXPECT_TRUE(fs::exists(snapshot / "input_secupd.xml"));
  EXPECT_EQ(slurp(snapshot / "payload" / "a.bin"), "small payload");
}

TEST_F(StagingFaultRun, FillOnlyFailures) {
  const std::string out = Drive("generation = T3\nfault 30 a2 07 = cc 01\n",
                                "fill \"$PWD/package.xml\" \"$PWD/payload/a.bin\" -- "
                                "fill \"$PWD/package.xml\" \"$PWD/payload/none.bin\" -- delete");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("fill result=-1 error=64 text=ZARN populateDynamicPartition failed\n"
                     "delete result=0 error=44"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("fill result=86 "), std::string::npos) << out;
  EXPECT_NE(out.find("delete result=0 error=44\n"), std::string::npos) << out;
}

// The controller presents the drop box itself when the secure update
// begins; a host disk labelled and named as the drop box stands in for it.
TEST_F(StagingFaultRun, SignedZipStaging) {
  std::ofstream(work() / "fw.zip") << "zip";
  std::ofstream(work() / "fw.zip.sig") << "sig";
  const std::string out =
      Drive(std::string("generation = T3\nstray_disk = SECUPD SECUPD\n") + kSecureUpdateAnswers,
            "unzip \"$PWD/fw.zip\" GRL022/payload/fw.zip");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("unzip result=1 listed=1 error=0"), std::string::npos) << out;
  fs::path box;
  for (const auto& entry : fs::directory_iterator(folder / "state" / "disks"))
    if (entry.path().filename().string().rfind("stray-", 0) == 0) box = entry.path();
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(slurp(box / "payload" / "fw.zip"), "zip");
  EXPECT_EQ(slurp(box / "payload" / "fw.zip.sig"), "sig");
  EXPECT_EQ(slurp(box / "package.xml"), kPackageXml);
  EXPECT_NE(slurp(box / "update.xml").find("<Mode>signedunzip</Mode>"), std::string::npos);
  const std::string requests = State("requests.log");
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 20 ")), 1u) << requests;
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 22 ")), 1u) << requests;
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 23 ")), 1u) << requests;
}

// A refused hand-over of the signed zip is 61 and still ends the secure
// update; a refused end is 62 and is not sent again.
TEST_F(StagingFaultRun, SignedZipHandOverOrEndRefused) {
  std::ofstream(work() / "fw.zip") << "zip";
  std::ofstream(work() / "fw.zip.sig") << "sig";
  const struct {
    const char* process;
    const char* end;
    const char* result;
  } cases[] = {
      {"01", "00 01 01 00", "unzip result=0 listed=1 error=61"},
      {"00 01 01 00", "01", "unzip result=0 listed=1 error=62"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    fs::remove(folder / "state" / "requests.log");  // each run's requests alone
    const std::string out = Drive(std::string("generation = T3\nstray_disk = SECUPD SECUPD\n"
                                              "answer 30 A2 20 = 00 01 01 00 00 00\n"
                                              "answer 30 A2 22 = ") +
                                      c.process + "\nanswer 30 A2 23 = " + c.end + "\n",
                                  "unzip \"$PWD/fw.zip\" GRL022/payload/fw.zip");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.result), std::string::npos) << out;
    const std::string requests = State("requests.log");
    EXPECT_EQ(count(requests, std::regex("bytes=30 a2 22 ")), 1u) << requests;
    EXPECT_EQ(count(requests, std::regex("bytes=30 a2 23 ")), 1u) << requests;
  }
}

// A secure-update request whose answer is lost (the controller still acts on
// it) fails: the cleared record's zero status is no success. A begin that may
// have opened the drop box, and a failed hand-over, are still ended.
TEST_F(StagingFaultRun, SignedZipRequestsWithoutAnAnswerFail) {
  std::ofstream(work() / "fw.zip") << "zip";
  std::ofstream(work() / "fw.zip.sig") << "sig";
  const struct {
    const char* fault;
    const char* result;
    bool endSent;
  } cases[] = {
      {"fault 30 a2 20 = drop\n", "unzip result=0 listed=1 error=60", true},
      {"fault 30 a2 22 = drop\n", "unzip result=0 listed=1 error=61", true},
      {"fault 30 a2 23 = drop\n", "unzip result=0 listed=1 error=62", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fs::remove(folder / "state" / "requests.log");
    const std::string out = Drive(std::string("generation = T3\nstray_disk = SECUPD SECUPD\n") +
                                      c.fault + kSecureUpdateAnswers,
                                  "unzip \"$PWD/fw.zip\" GRL022/payload/fw.zip");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.result), std::string::npos) << out;
    EXPECT_EQ(count(State("requests.log"), std::regex("bytes=30 a2 23 ")) > 0, c.endSent);
  }
}

}  // namespace
