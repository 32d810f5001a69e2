// End-to-end tests of the storage client against the controller emulator: the
// drive program runs one client step by step in the hermetic runner, whose
// state folder (requests.log, events.log, the /etc overlay, the disks) the
// tests inspect afterwards.
#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

// The storage requests (net function 0x30) of requests.log, as "30 a2 12 02 b0 04 00 00".
std::vector<std::string> storageRequests(const std::string& log) {
  std::vector<std::string> out;
  const std::regex line("request dev=\\d+ msgid=\\d+ bytes=(30 [0-9a-f ]+?)(?: fault=.*)?\\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

std::vector<std::string> hostLinks() {
  glob_t found{};
  std::vector<std::string> out;
  if (glob("/dev/secgrlupd-*", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) out.push_back(found.gl_pathv[i]);
  }
  globfree(&found);
  return out;
}

class StorageRun : public DriveRun {
 protected:
  void SetUp() override {
    DriveRun::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(folder / "scenario" / "grl002");
    std::ofstream(folder / "scenario" / "grl002" / "hello.txt") << "diagnostics image";
  }
  // The private mount folders the runs left in the run's /tmp.
  std::vector<std::string> PrivateFoldersLeft() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "state" / "tmp")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("grael-", 0) == 0) left.push_back(name);
    }
    return left;
  }
  // A fresh state folder whose working folder holds the rule files and the debug marker.
  void FreshState() {
    fs::remove_all(folder / "state");
    PrepareWork();
  }
  // Runs the drive program with the steps in the runner on the scenario text; its output.
  // Waits run 200 times faster: the IPMI driver's 20-second receive wait still leaves
  // 100 ms for an answer on a busy machine.
  // A prelude, when given, is a shell command run inside the run first.
  std::string Drive(const std::string& scenario, const std::string& steps,
                    const std::string& prelude = "") {
    FreshState();
    return RunInRunner(scenario,
                       (prelude.empty() ? "" : prelude + " && ") +
                           "cd \"$HERMETIC_STATE/work\" && " + quote(kDrive) + " " + steps,
                       "0.01");
  }
};

TEST_F(StorageRun, PartitionAndDropBoxRoundTripOnT3) {
  const auto linksBefore = hostLinks();
  const std::string out = Drive(
      "generation = T3\nstorage_type = 0\nstatic_partition = 1 GRL002 grl002\ndynamic_partition = "
      "0 SECUPD\n",
      "construct exists /etc/udev/rules.d/98-secupdusb.rules exists "
      "/etc/udev/rules.d/00-secupd-vorn.rules init "
      "attach GRL002 mounted @GRL002 read @GRL002/hello.txt write @GRL002/x.txt nope "
      "detach GRL002 exists @GRL002 "
      "control 'dynamic_partition = 3 SECUPD' attach-dropbox mounted @SECUPD exists "
      "/dev/secgrlupd-SECUPD "
      "write @SECUPD/staged.txt payload detach-dropbox exists @SECUPD exists "
      "/dev/secgrlupd-SECUPD "
      "delete-dropbox restart destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("construct error=0 init=1 type=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exists /etc/udev/rules.d/98-secupdusb.rules=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exists /etc/udev/rules.d/00-secupd-vorn.rules=1"), std::string::npos) << out;
  EXPECT_NE(out.find("init result=1 error=0 init=1 generation=2"), std::string::npos) << out;
  EXPECT_NE(out.find("attach GRL002 result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("mounted @GRL002=1"), std::string::npos) << out;
  EXPECT_NE(out.find("read @GRL002/hello.txt=diagnostics image"), std::string::npos) << out;
  EXPECT_NE(out.find("write @GRL002/x.txt ok=0"), std::string::npos)
      << "mounted read-only: " << out;
  EXPECT_NE(out.find("detach GRL002 result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("exists @GRL002=0"), std::string::npos) << out;
  EXPECT_NE(out.find("attach-dropbox result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("mounted @SECUPD=1"), std::string::npos) << out;
  EXPECT_NE(out.find("exists /dev/secgrlupd-SECUPD=1"), std::string::npos) << out;
  EXPECT_NE(out.find("write @SECUPD/staged.txt ok=1"), std::string::npos) << out;
  EXPECT_NE(out.find("detach-dropbox result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("exists @SECUPD=0"), std::string::npos) << out;
  EXPECT_NE(out.find("exists /dev/secgrlupd-SECUPD=0"), std::string::npos) << out;
  EXPECT_NE(out.find("delete-dropbox result=1 error=0"), std::string::npos) << out;

  // Construction asks the storage type; initialisation follows with the
  // generation, type, access state, the extended begin with watchdog 1200,
  // the partition discovery, the detach of everything and the removal of the
  // leftover drop box.
  const auto requests = storageRequests(State("requests.log"));
  const std::vector<std::string> startUp = {
      "30 ad 00 00",
      "30 bd",
      "30 ad 00 00",
      "30 ae 00 00",
      "30 a2 12 02 b0 04 00 00",
      "30 a2 03 01 01 00 00",
      "30 a2 04 01 01 00 01 00 00",
      "30 a2 06 01 01 00 ff 00 00 00 ff 00 00",
      "30 a2 03 01 01 00 00",
      "30 a2 04 01 01 80 00 00 00",
      "30 a2 08 01 01 00 01 00 00 00 00",
  };
  ASSERT_GE(requests.size(), startUp.size());
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + startUp.size()), startUp);
  EXPECT_NE(State("requests.log").find("bytes=30 a2 05 01 01 00 02 00 00 00 00 00 00\n"),
            std::string::npos);
  EXPECT_NE(State("requests.log").find("bytes=30 a2 05 01 01 00 00 00 00 00 08 00 00\n"),
            std::string::npos);

  // The drop box's files reached the controller's side; it was deleted afterwards.
  EXPECT_EQ(slurp(folder / "state" / "disks" / "SECUPD.deleted.1" / "staged.txt"), "payload");
  // The destructor ended the session, reset the controller and waited for it.
  const std::string events = State("events.log");
  const auto end = events.find("session end 0101");
  const auto reset = events.find("reset cold");
  ASSERT_NE(end, std::string::npos) << events;
  ASSERT_NE(reset, std::string::npos) << events;
  EXPECT_LT(end, reset);
  EXPECT_NE(events.find("session begin 0102 watchdog 60", reset), std::string::npos) << events;
  // The rules are gone again from the run's /etc, and the host's /dev saw nothing.
  EXPECT_FALSE(
      fs::exists(folder / "state" / "etc_upper" / "udev" / "rules.d" / "98-secupdusb.rules"));
  EXPECT_FALSE(
      fs::exists(folder / "state" / "etc_upper" / "udev" / "rules.d" / "00-secupd-vorn.rules"));
  EXPECT_EQ(hostLinks(), linksBefore);
  EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(folder / "state" / "dev")) << "the run had a /dev of its own";
}

TEST_F(StorageRun, InitialisationFailures) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* construct;
    const char* init;
    std::regex begins;
    size_t beginCount;
  };
  const std::regex extendedOrPlainBegin("bytes=30 a2 (12|00) ");
  const Case cases[] = {
      {"T7 opens no session", "generation = T7\n", "construct error=0 init=1",
       "init result=1 error=0 init=1 generation=6", extendedOrPlainBegin, 0},
      {"refused begins", "fault 30 a2 12 = cc 01\nfault 30 a2 00 = cc 01\n",
       "construct error=0 init=1", "init result=0 error=63 init=0", extendedOrPlainBegin, 72},
      {"disabled storage", "access_state = 1\n", "construct error=0 init=1",
       "init result=0 error=55 init=0", extendedOrPlainBegin, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Drive(c.scenario, "construct init destroy");
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.construct), std::string::npos) << out;
    EXPECT_NE(out.find(c.init), std::string::npos) << out;
    EXPECT_EQ(count(State("requests.log"), c.begins), c.beginCount);
  }
  const std::string out = Drive("device_nodes =\n", "construct destroy");
  EXPECT_NE(out.find("construct error=46 init=0"), std::string::npos) << out;
}

TEST_F(StorageRun, AMountThatNeverShowsTheDiskGivesUpAfterFiveAttaches) {
  const std::string out =
      Drive("generation = T3\nstatic_partition = 1 GRL002 grl002\nshow_disks = no\n",
            "construct init attach-mask GRL002 attach GRL002 destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("attach-mask GRL002 result=0 error=27"), std::string::npos) << out;
  EXPECT_NE(out.find("attach GRL002 result=0 error=37"), std::string::npos) << out;
  const std::string requests = State("requests.log");
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 05 ")), 10u) << "five attaches for each call";
  // Start-up's detach of everything; for each call one detach after each failed
  // mount and one more when the attach gives up.
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 06 ")), 1u + 2u * (5u + 1u));
  EXPECT_EQ(count(requests, std::regex("bytes=30 a2 (08 |04 01 01 80)")), 0u)
      << "no dynamic partition to remove";
  EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
}

TEST_F(StorageRun, ABusyDropBoxKeepsItsFolderAndFiles) {
  const std::string out =
      Drive("generation = T3\n",
            "construct init control 'dynamic_partition = 3 SECUPD' attach-dropbox "
            "write @SECUPD/kept.txt data hold @SECUPD/kept.txt detach-dropbox "
            "mounted @SECUPD read @SECUPD/kept.txt release destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("attach-dropbox result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("mounted @SECUPD=1"), std::string::npos) << "still mounted: " << out;
  EXPECT_NE(out.find("read @SECUPD/kept.txt=data"), std::string::npos) << out;
  const std::string log = slurp(folder / "state" / "work" / "ZARN_DBG.log");
  EXPECT_EQ(count(log, std::regex("Umount Error Num = 16\n")), 9u)
      << "eight busy answers, then the folder is kept";
  EXPECT_EQ(slurp(folder / "state" / "disks" / "SECUPD" / "kept.txt"), "data");
}

// The controller's disks are mounted only in the client's own private folder:
// what another user planted at the fixed names of earlier versions (a folder,
// a link to a mounted file system) is neither used, unmounted nor removed.
TEST_F(StorageRun, WhatIsPlantedAtTheOldFixedMountFoldersIsNeverTouched) {
  const std::string victim =
      "mkdir -p /tmp/victim /tmp/files && touch /tmp/files/keep && "
      "\"$HERMETIC_STATE/.emulator/kqt-bindmount\" bind /tmp/files /tmp/victim";
  const std::pair<const char*, std::string> cases[] = {
      {"links to a mounted file system",
       victim + " && ln -s /tmp/victim /tmp/GRL002 && ln -s /tmp/victim /tmp/SECUPD"},
      {"folders open to others", victim + " && mkdir -m 777 /tmp/GRL002 /tmp/SECUPD"},
  };
  for (const auto& [name, prelude] : cases) {
    SCOPED_TRACE(name);
    const std::string out = Drive(
        "generation = T3\nstatic_partition = 1 GRL002 grl002\ndynamic_partition = 0 SECUPD\n",
        "construct init attach GRL002 mounted @GRL002 read @GRL002/hello.txt detach GRL002 "
        "create-dropbox write @SECUPD/staged.txt payload detach-dropbox delete-dropbox destroy "
        "mounted /tmp/victim exists /tmp/victim/keep exists /tmp/GRL002 exists /tmp/SECUPD",
        prelude);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("attach GRL002 result=1 error=0"), std::string::npos) << out;
    EXPECT_NE(out.find("mounted @GRL002=1"), std::string::npos) << out;
    EXPECT_NE(out.find("read @GRL002/hello.txt=diagnostics image"), std::string::npos) << out;
    EXPECT_NE(out.find("write @SECUPD/staged.txt ok=1"), std::string::npos) << out;
    EXPECT_NE(out.find("mounted /tmp/victim=1"), std::string::npos) << out;
    EXPECT_NE(out.find("exists /tmp/victim/keep=1"), std::string::npos) << out;
    EXPECT_NE(out.find("exists /tmp/GRL002=1"), std::string::npos) << out;
    EXPECT_NE(out.find("exists /tmp/SECUPD=1"), std::string::npos) << out;
    EXPECT_EQ(count(State("standins.log"), std::regex("umount")), 0u) << "no umount command";
    EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
  }
}

TEST_F(StorageRun, HostKindsDecideWhereTheRulesGoAndTheHalDaemon) {
  const std::string hal =
      "mkdir -p /etc/init.d && printf '#!/bin/sh\\necho \"$1\" >>/var/log/.hermetic/hal.log\\n"
      "[ \"$1\" = status ] && echo \"haldaemon is %s\"\\nexit 0\\n' '%s' >/etc/init.d/haldaemon && "
      "chmod 755 /etc/init.d/haldaemon";
  auto halSaying = [&](const std::string& text) {
    std::string command = hal;
    command.replace(command.find("'%s'"), 4, "'" + text + "'");
    return command;
  };
  const std::string rules =
      "exists /etc/udev/rules.d/98-secupdusb.rules exists /lib/udev/rules.d/98-secupdusb.rules "
      "exists /run/udev/rules.d/00-secupd-vorn.rules";
  struct Case {
    const char* name;
    std::string prelude;
    const char* host;
    const char* copies;  // the three rule folders, in the order of `rules`
    const char* halLog;
    size_t reloads;  // udev reloads at installation and removal together
  };
  const Case cases[] = {
      {"SUSE with the HAL daemon running",
       "echo SLES >/etc/SuSE-release && " + halSaying("running"), "host kind=1 hal=1", "=1 =0 =0",
       "status\nstop\nstart\n", 2},
      {"a daemon that says it is not running",
       "echo SLES >/etc/SuSE-release && " + halSaying("not running"), "host kind=1 hal=0",
       "=1 =0 =0", "status\n", 2},
      {"CentOS", "echo 'CentOS Linux release 7' >/etc/redhat-release", "host kind=12 hal=0",
       "=1 =1 =1", "", 4},
      {"Red Hat", "echo 'Red Hat Enterprise Linux release 8' >/etc/redhat-release",
       "host kind=0 hal=0", "=1 =0 =0", "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out =
        Drive("generation = T3\n", "construct host " + rules + " destroy " + rules, c.prelude);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(c.host), std::string::npos) << out;
    const std::regex exists("exists [^=]+(=[01])");
    std::string seen;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), exists);
         it != std::sregex_iterator(); ++it) {
      if (!seen.empty()) seen += ' ';
      seen += (*it)[1].str();
    }
    EXPECT_EQ(seen, std::string(c.copies) + " =0 =0 =0")
        << "installed while the client lives, gone afterwards";
    EXPECT_EQ(State("hal.log"), c.halLog);
    EXPECT_EQ(count(State("standins.log"), std::regex("udevadm control --reload-rules\n")),
              c.reloads);
  }
  EXPECT_FALSE(fs::exists("/lib/udev/rules.d/98-secupdusb.rules"))
      << "the host's folders are untouched";
}

TEST_F(StorageRun, AStrayDiskWithTheDropBoxLabelIsNeverMounted) {
  // The stick is sdb and comes first in the search; only the model tells it apart.
  const std::string out =
      Drive("generation = T3\nstray_disk = SECUPD USBSTICK\n",
            "construct init control 'dynamic_partition = 3 SECUPD' attach-dropbox "
            "write @SECUPD/staged.txt payload detach-dropbox destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("attach-dropbox result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("write @SECUPD/staged.txt ok=1"), std::string::npos) << out;
  EXPECT_EQ(slurp(folder / "state" / "disks" / "SECUPD" / "staged.txt"), "payload");
  EXPECT_TRUE(fs::is_empty(folder / "state" / "disks" / "stray-sdb"));
  EXPECT_NE(
      slurp(folder / "state" / "work" / "ZARN_DBG.log").find("model of /dev/sdb does not match"),
      std::string::npos);
}

TEST_F(StorageRun, APendingAttachIsPolledToItsEnd) {
  const std::string out =
      Drive("generation = T4\nstatic_partition = 1 GRL002 grl002\npending = 05 3\n",
            "construct init attach GRL002 read @GRL002/hello.txt detach GRL002 destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("init result=1 error=0 init=1 generation=3"), std::string::npos) << out;
  EXPECT_NE(out.find("attach GRL002 result=1 error=0"), std::string::npos) << out;
  EXPECT_NE(out.find("read @GRL002/hello.txt=diagnostics image"), std::string::npos) << out;
  EXPECT_EQ(count(State("requests.log"), std::regex("bytes=30 a2 0a 01 01 05 00 00\n")), 4u)
      << "three polls that say pending, then the one that says done";
}

TEST_F(StorageRun, EveryWayOutEndsTheSessionAndDeletesTheDropBoxItMade) {
  struct Case {
    const char* name;
    const char* scenario;
    const char* steps;
    bool dropBoxDeleted;
  };
  const Case cases[] = {
      // The answer's bytes 3..4 are no handle: the session still ends with the begin's.
      {"an oversize partition index answer", "fault 30 a2 03 = oversize 20 times 1\n",
       "construct init destroy", false},
      {"a refused session end", "fault 30 a2 01 = cc 01 times 1\n", "construct init destroy",
       false},
      {"a refused read of an earlier run's drop box",
       "dynamic_partition = 0 SECUPD\nfault 30 a2 03 = cc 01 times 2\n", "construct init destroy",
       true},
      {"a refused delete of an earlier run's drop box",
       "dynamic_partition = 0 SECUPD\nfault 30 a2 08 = cc 01 times 1\n", "construct init destroy",
       true},
      {"the run's drop box whose delete was refused", "fault 30 a2 08 = cc 01 times 1\n",
       "construct init create-dropbox write @SECUPD/staged.txt payload delete-dropbox destroy",
       true},
      {"the run's drop box left mounted", "",
       "construct init create-dropbox write @SECUPD/staged.txt payload destroy", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Drive(std::string("generation = T3\n") + c.scenario, c.steps);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("init result=1 "), std::string::npos) << out;
    const std::string events = State("events.log");
    EXPECT_NE(events.find("session end 0101"), std::string::npos) << events;
    EXPECT_EQ(events.find("session begin 0102"), std::string::npos) << events;
    EXPECT_EQ(events.find("delete SECUPD") != std::string::npos, c.dropBoxDeleted) << events;
    EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{}) << "nothing mounted, no folder";
    EXPECT_FALSE(fs::exists(folder / "state" / "disks" / "SECUPD")) << "no drop box left";
  }
}

TEST_F(StorageRun, APartitionLabelNamingARowPastTheTableIsSkippedAndTheRunEndsClean) {
  const std::string out =
      Drive("generation = T3\nstatic_partition = 0 GRL999\nstatic_partition = 1 GRL002 grl002\n",
            "construct init attach GRL002 read @GRL002/hello.txt detach GRL002 destroy");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("init result=1 error=0 init=1"), std::string::npos) << out;
  EXPECT_NE(out.find("read @GRL002/hello.txt=diagnostics image"), std::string::npos) << out;
  EXPECT_NE(State("events.log").find("session end 0101"), std::string::npos);
  EXPECT_NE(slurp(folder / "state" / "work" / "ZARN_DBG.log")
                .find("[GRL999] names row 999, outside the partition table; skipped"),
            std::string::npos);
  for (const char* rules : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
    EXPECT_FALSE(fs::exists(folder / "state" / "etc_upper" / "udev" / "rules.d" / rules)) << rules;
  }
}

// An engine killed in the middle of its storage step leaves the drop box
// mounted in its private folder and its session held. The next run clears the
// folder at once and says why it cannot begin a session; once the session's
// watchdog has passed, a run deletes the stale drop box and ends clean.
TEST_F(StorageRun, WhatAKilledRunLeftIsPutRightAndAHeldSessionIsNamed) {
  FreshState();
  // The watchdog (1200 s) 30 s long: room for the second run on a busy machine. The last run
  // starts once the controller no longer holds the killed run's session.
  timeout_scale = "0.025";
  const std::string heldSession =
      "\"$HERMETIC_STATE/.emulator/kqt-emulatord\" --socket "
      "\"$KQT_EMU_SOCKET\" --held | grep -q '^session '";
  const std::string drive = "cd \"$HERMETIC_STATE/work\" && " + quote(kDrive);
  const std::string out = RunInRunner(
      "generation = T3\n",
      "(" + drive + " construct init create-dropbox write @SECUPD/staged.txt payload die); " +
          drive + " construct init destroy; echo second-run-ends; ls /tmp; " +
          "(grep grael- /proc/self/mountinfo || echo no-mounts); while " + heldSession +
          "; do sleep 50; done; " + drive + " construct init destroy",
      "0.01");
  ASSERT_EQ(status, 0) << out;
  const size_t killed = out.find("die\n");
  ASSERT_NE(killed, std::string::npos) << out;
  const size_t secondEnded = out.find("second-run-ends", killed);
  ASSERT_NE(secondEnded, std::string::npos) << out;
  const std::string secondRun = out.substr(killed, secondEnded - killed);
  const std::string afterwards = out.substr(secondEnded);
  // 72: the storage is held by another session.
  EXPECT_NE(secondRun.find("init result=0 error=72"), std::string::npos) << out;
  EXPECT_EQ(afterwards.find("grael-"), std::string::npos) << "folder and mount cleared: " << out;
  EXPECT_NE(afterwards.find("no-mounts"), std::string::npos) << out;
  EXPECT_NE(afterwards.find("init result=1 error=0"), std::string::npos) << out;
  const std::string log = slurp(folder / "state" / "work" / "ZARN_DBG.log");
  EXPECT_NE(log.find("that an earlier run left"), std::string::npos) << log;
  EXPECT_NE(log.find("controller storage busy: another session holds the controller's storage; "
                     "it expires at the latest 1200 s (20 min) after its last request"),
            std::string::npos)
      << log;
  const std::string events = State("events.log");
  EXPECT_NE(events.find("session expired 0101"), std::string::npos) << events;
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_NE(events.find("session end 0102"), std::string::npos) << events;
  EXPECT_FALSE(fs::exists(folder / "state" / "disks" / "SECUPD")) << "no drop box left";
  EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
  for (const char* rules : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
    EXPECT_FALSE(fs::exists(folder / "state" / "etc_upper" / "udev" / "rules.d" / rules)) << rules;
  }
}

// The run's deadline passes while the controller keeps the drop box's attach
// pending: the attach ends with the time-out error instead of polling for up
// to 3,000 s, and the client's end still hands everything back. The deadline
// starts at the attach request (the shim publishes it three seconds later, in
// place of the far one the `deadline` step sets with the stop handlers).
TEST_F(StorageRun, TheDeadlineEndsAPendingAnswerAndTheRunStillEndsClean) {
  const std::string out = Drive("generation = T3\npending = 05 100000\n",
                                "construct init deadline 86400 create-dropbox destroy",
                                "export KQT_EMU_DEADLINE_AT='3 30 a2 05'");
  ASSERT_EQ(status, 0) << out;
  // 71: the wait was cut short by a stop request or the deadline.
  EXPECT_NE(out.find("create-dropbox result=0 error=71"), std::string::npos) << out;
  EXPECT_LT(count(State("requests.log"), std::regex("bytes=30 a2 0a [0-9a-f ]+\n")), 3000u);
  const std::string events = State("events.log");
  EXPECT_NE(events.find("delete SECUPD"), std::string::npos) << events;
  EXPECT_NE(events.find("session end 0101"), std::string::npos) << events;
  EXPECT_FALSE(fs::exists(folder / "state" / "disks" / "SECUPD")) << "no drop box left";
  EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
  for (const char* rules : {"98-secupdusb.rules", "00-secupd-vorn.rules"}) {
    EXPECT_FALSE(fs::exists(folder / "state" / "etc_upper" / "udev" / "rules.d" / rules)) << rules;
  }
}

// Started as root from a folder another user owns, holding the debug marker
// and a link named like the storage client's log: the link's target is never
// written, and no log is made in that folder.
TEST_F(StorageRun, TheDebugLogIsNeverWrittenThroughALinkInAUsersStartFolder) {
  FreshState();
  const std::string out = RunInRunner(
      "generation = T3\n",
      "echo kept > /etc/zarn-target && mkdir -p /tmp/start && touch /tmp/start/rukdebuglog && "
      "ln -s /etc/zarn-target /tmp/start/ZARN_DBG.log && chown -R 1:1 /tmp/start && "
      "cd /tmp/start && " +
          quote(kDrive) + " construct init destroy && cat /etc/zarn-target && ls /tmp/start",
      "0.01");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("init result=1"), std::string::npos) << out;
  EXPECT_NE(out.find("kept\n"), std::string::npos) << out;
  EXPECT_EQ(slurp(folder / "state" / "etc_upper" / "zarn-target"), "kept\n");
}

}  // namespace
