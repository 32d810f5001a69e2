// The hermetic runner: private folders, recording stand-ins, the emulator.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace emu_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// lstat does not follow links, so a symlink whose target is gone still counts as present. A
// failure for some other reason, such as a denied folder, reads as absent.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

class HermeticRunner : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so the tests of this fixture need no
  // root check of their own.
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the hermetic runner needs root for its mount namespace";
    }
  }

  // Runs the script with /bin/sh inside the runner. The options must be the runner's own, since
  // they go before the "--" that ends them; the script follows as one argument, so its quoting
  // survives unchanged. Calls in one test that use the same state_name share a state folder, which
  // is how a test preloads files or lets a second run meet the traces of the first.
  ProcessResult hermetic(const std::vector<std::string>& options, const std::string& script,
                         const std::vector<std::string>& env = {},
                         const std::string& state_name = "state") {
    std::vector<std::string> argv{"/bin/bash", KQT_HERMETIC_RUN, "--state", dir.file(state_name)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "/bin/sh", "-c", script});
    return run(argv, dir.path(), env);
  }

  // Looks only in the default "state" folder; a run given another state_name has to be read
  // through dir.file.
  std::string state(const std::string& name) const { return dir.file("state/" + name); }

  // googletest builds a new fixture object for each test, so no state folder carries over from one
  // test to the next.
  ScratchDir dir;
};

}  // namespace

TEST_F(HermeticRunner, WritesLandInTheStateFolderNotOnTheHost) {
  // The process id keeps the probe's name apart from those of test programs running at the same
  // time, which the checks on the host's folders would otherwise trip over.
  const std::string tag = "hermetic-probe-" + std::to_string(::getpid());
  // A host may well have this folder already, so the test compares before and after instead of
  // demanding that it is absent.
  const bool opt_vorn_before = exists("/opt/vorn");
  // With set -e the first write that fails ends the script and shows in the status. Only the log
  // folder is made by the script: /opt/vorn must already be there and writable inside the run.
  auto r = hermetic({}, "set -e; echo t >/tmp/" + tag +
                            "; mkdir -p /var/log/vorn/updatepackage/log;"
                            " echo l >/var/log/vorn/updatepackage/log/" +
                            tag + "; echo o >/opt/vorn/" + tag + "; echo e >/etc/" + tag +
                            "; echo v >/var/log/" + tag + "; ls -A /tmp");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tag + "\n");  // the run starts with an empty /tmp
  EXPECT_EQ(read_file(state("tmp/" + tag)), "t\n");
  // /var/log/vorn has a folder of its own in the state folder and does not appear below var_log,
  // although its path lies under /var/log.
  EXPECT_EQ(read_file(state("var_log_vorn/updatepackage/log/" + tag)), "l\n");
  EXPECT_EQ(read_file(state("opt_vorn/" + tag)), "o\n");
  EXPECT_EQ(read_file(state("etc_upper/" + tag)), "e\n");
  EXPECT_EQ(read_file(state("var_log/" + tag)), "v\n");
  for (const auto& host : {"/tmp/", "/var/log/", "/etc/", "/opt/vorn/"}) {
    EXPECT_FALSE(exists(host + tag)) << host;
  }
  EXPECT_EQ(exists("/opt/vorn"), opt_vorn_before);
}

TEST_F(HermeticRunner, StandInsRecordAndNeverActForReal) {
  // The && chain gets to modprobe only if ipmi_si was listed and rmmod succeeded. The 3 in the
  // output is the count of ipmi lines once the module is back; the status 3 is the script's own
  // exit code, passed through by the runner.
  auto r = hermetic({},
                    "lsmod | grep -q ipmi_si && rmmod ipmi_si && modprobe ipmi_si; "
                    "lsmod | grep -c ipmi; sudo shutdown -r now; reboot; udevadm control --reload; "
                    "printf 'notes\\n' | less -R; exit 3");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "3\nnotes\n");
  EXPECT_THAT(lines_of(read_file(state("standins.log"))),
              ElementsAre("lsmod", "rmmod ipmi_si", "modprobe ipmi_si", "lsmod",
                          "sudo shutdown -r now", "reboot", "udevadm control --reload", "less -R"));
}

TEST_F(HermeticRunner, AbsolutePathsMeetTheStandInsToo) {
  std::vector<std::string> expected;
  std::string script;
  // Script and expectation grow together, one entry for each program the host has. With only
  // reboot and sudo installed, the log must read "reboot -r now", "sudo -r now".
  for (const char* path :
       {"/usr/sbin/shutdown", "/sbin/reboot", "/usr/bin/sudo", "/usr/bin/less"}) {
    if (exists(path)) {
      script += std::string(path) + " -r now </dev/null; ";
      expected.push_back(std::filesystem::path(path).filename().string() + " -r now");
    }
  }
  if (expected.empty()) {
    GTEST_SKIP() << "none of the covered programs is installed";
  }
  auto r = hermetic({}, script + "exit 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_of(read_file(state("standins.log"))), expected);
}

TEST_F(HermeticRunner, ModuleToolsShareOneModuleList) {
  // The folder is made before the run so that the module list and the names modprobe must refuse
  // are in place when the runner starts.
  std::filesystem::create_directories(dir.file("state"));
  dir.write("state/modules", "ipmi_msghandler\n");
  dir.write("state/modprobe_fail", "ipmi_si\n");
  // ipmi_devintf loads (0), ipmi_si is refused (1), and rmmod then fails (1) because ipmi_si never
  // entered the list. tail drops lsmod's heading, and the new module comes after the preloaded
  // one.
  auto r =
      hermetic({},
               "modprobe ipmi_devintf; echo $?; modprobe ipmi_si; echo $?; rmmod ipmi_si; echo $?; "
               "lsmod | tail -n +2 | cut -d' ' -f1");
  EXPECT_EQ(r.out, "0\n1\n1\nipmi_msghandler\nipmi_devintf\n");
}

TEST_F(HermeticRunner, NoexecTmpOnlyWhenAsked) {
  // The spaces around /tmp match the whole mount point field. grep -c exits with 1 when it counts
  // 0, so the tests look at the output and not at the status.
  const std::string check = "grep ' /tmp ' /proc/mounts | grep -c noexec";
  EXPECT_EQ(hermetic({}, check).out, "0\n");
  EXPECT_EQ(hermetic({"--noexec-tmp"}, check).out, "1\n");
}

TEST_F(HermeticRunner, ScenarioStartsTheEmulatorForTheRun) {
  dir.write("t7.txt", "generation = T7\n");
  auto r = hermetic({"--scenario", dir.file("t7.txt")},
                    std::string(KQT_EMU_PROBE) +
                        " open /dev/ipmi0 send 4 30,bd recv 253 20000 elapsed sleep 30000",
                    {"KQT_EMU_TIMESCALE=0.001"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 14 is the length of "elapsed sleep ", so the text begins at the number; stol stops at the
  // first character that is no digit.
  const auto elapsed = r.out.substr(r.out.rfind("elapsed sleep ") + 14);
  // 30 ms scaled, far below the unscaled 30 s on a busy machine too.
  EXPECT_LT(std::stol(elapsed), 15000) << "waits are scaled inside the run";
  // Request 30 bd comes back as 31 bd, and len=7 counts the bytes after those two. The last one,
  // 60, is the code of generation T7, which proves that the scenario reached the emulator.
  EXPECT_THAT(
      r.out,
      HasSubstr("answer msgid=4 type=1 addr=0c/0f len=7 bytes=31 bd 00 00 00 00 00 00 60\n"));
  EXPECT_THAT(read_file(state("requests.log")), HasSubstr("request dev=1 msgid=4 bytes=30 bd"));
  // When the runner returns, the emulator has already logged its stop and its socket is gone.
  EXPECT_THAT(read_file(state("events.log")), HasSubstr(" stop"));
  EXPECT_FALSE(exists(state("emulator.sock")));
}

TEST_F(HermeticRunner, BadScenarioFailsBeforeTheCommand) {
  dir.write("bad.txt", "generation = T1\n");
  auto r = hermetic({"--scenario", dir.file("bad.txt")}, "echo ran");
  // 125 is the runner's own failure status; the empty output shows that the command was never
  // started.
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("bad.txt:1: unknown generation 'T1'"));
}

TEST_F(HermeticRunner, AnEarlierRunsReadyFileDoesNotStartTheCommand) {
  // The first run leaves its emulator's ready file in the state folder; the second run's
  // emulator cannot start (a folder holds its socket's name), and its command must not run
  // against no controller.
  dir.write("t3.txt", "generation = T3\n");
  ASSERT_EQ(hermetic({"--scenario", dir.file("t3.txt")}, "true").status, 0);
  ASSERT_TRUE(exists(state("emulator.ready")));
  // The inner folder keeps emulator.sock from being empty, so neither unlink nor rmdir can free
  // the name for the second run.
  std::filesystem::create_directories(state("emulator.sock/taken"));
  auto r = hermetic({"--scenario", dir.file("t3.txt")}, "echo ran");
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
}

TEST_F(HermeticRunner, TemporaryStateFolderWorksToo) {
  // Without --state the test does not know the folder, so the log is checked from inside through
  // HERMETIC_STATE. The && chain makes status 0 stand for all the steps.
  auto r = run({"/bin/bash", KQT_HERMETIC_RUN, "--", "/bin/sh", "-c",
                "echo x >/tmp/y && cat /tmp/y && sudo shutdown -r now && test -s "
                "\"$HERMETIC_STATE/standins.log\""},
               dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x\n");
}

TEST_F(HermeticRunner, EachRunHasANetworkNamespaceOfItsOwnUnlessItJoinsOne) {
  // Only the loopback, and up; the namespace differs from the host's and from another run's.
  const std::string own =
      "readlink /proc/self/ns/net; ip -o link show | awk -F': ' '{print $2}';"
      " ip -o link show lo | grep -c 'LOOPBACK,UP'";
  // The two runs overlap until each has printed its namespace: a namespace that is gone
  // may hand its number to the next one.
  auto meeting = [&](const std::string& me, const std::string& other) {
    // The file is touched only after the namespace is printed. The wait is at most 3000 rounds of
    // 10 ms, about 30 seconds, so a run that fails early cannot hang the other for good.
    return own + "; touch " + dir.file(me) + "; i=0; while [ ! -e " + dir.file(other) +
           " ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done";
  };
  ProcessResult first;
  // The thread writes first, so it may be read only after the join. No ASSERT may stand in
  // between: its early return would destroy a joinable thread, which terminates the program.
  std::thread other_run(
      [&] { first = hermetic({}, meeting("a.ready", "b.ready"), {}, "state_a"); });
  auto second = hermetic({}, meeting("b.ready", "a.ready"), {}, "state_b");
  other_run.join();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string host = std::filesystem::read_symlink("/proc/self/ns/net").string();
  const std::string first_ns = first.out.substr(0, first.out.find('\n'));
  EXPECT_NE(first_ns, host);
  EXPECT_NE(first_ns, second.out.substr(0, second.out.find('\n')));
  // After the namespace line come the interface names and the count of loopbacks that are up: "lo"
  // alone, then 1.
  EXPECT_EQ(first.out.substr(first.out.find('\n') + 1), "lo\n1\n");

  // --netns joins a given namespace, here this test program's own.
  auto joined = hermetic({"--netns", "/proc/" + std::to_string(::getpid()) + "/ns/net"},
                         "readlink /proc/self/ns/net");
  ASSERT_EQ(joined.status, 0) << joined.err;
  // The path had to carry this program's process id, because /proc/self would mean whichever
  // process opens it.
  EXPECT_EQ(joined.out, host + "\n");

  auto missing = hermetic({"--netns", dir.file("no-such-namespace")}, "true");
  EXPECT_EQ(missing.status, 125);
  EXPECT_THAT(missing.err, HasSubstr("no network namespace at"));
}

TEST_F(HermeticRunner, DevIsTheRunsOwnWithTheUsualNodes) {
  // The prefix has to match the rm pattern in the script; that is why ls finds nothing afterwards
  // and "gone" is printed.
  const std::string tag = "secgrlupd-probe-" + std::to_string(::getpid());
  auto r = hermetic(
      {},
      "set -e; echo x >/dev/null; head -c 4 /dev/zero | wc -c; head -c 4 /dev/urandom | wc -c;"
      " ln -s /dev/null /dev/" +
          tag +
          "; rm -f /dev/secgrlupd-*; test -L /dev/stdout;"
          " test -d /dev/pts; ls /dev/" +
          tag + " 2>/dev/null || echo gone");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4\n4\ngone\n");
  EXPECT_FALSE(exists("/dev/" + tag));
  // The nodes of the run's /dev can be seen from outside, in the state folder.
  EXPECT_TRUE(exists(state("dev/null")));
}

TEST_F(HermeticRunner, MountStandInBindsOnlyEmulatedDisks) {
  // Without a scenario there are no disks: mount and umount only record and succeed.
  auto r =
      hermetic({},
               "mkdir /tmp/m; mount -t vfat -o ro /dev/sdb /tmp/m; echo $?; umount /tmp/m; echo $?;"
               " grep -c ' /tmp/m ' /proc/self/mountinfo || true");
  ASSERT_EQ(r.status, 0) << r.err;
  // The zeros are the status of mount, the status of umount, and the number of mounts at /tmp/m
  // after both.
  EXPECT_EQ(r.out, "0\n0\n0\n");
  EXPECT_THAT(read_file(state("standins.log")),
              HasSubstr("mount -t vfat -o ro /dev/sdb /tmp/m\numount /tmp/m\n"));
}

// what-is-left names what a command leaves in the run: its mounts, /tmp's entries, the udev rules
// of the controller's disks, the lock, and what the controller holds; nothing for a clean run.
TEST_F(HermeticRunner, WhatIsLeftNamesWhatTheCommandLeft) {
  dir.write("t3.txt", "generation = T3\n");
  auto clean = hermetic({"--scenario", dir.file("t3.txt")}, "mkdir /tmp/w && rmdir /tmp/w");
  ASSERT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(read_file(state("left.txt")), "");

  auto r = hermetic(
      {"--scenario", dir.file("t3.txt")},
      "set -e; mkdir -p /tmp/work /tmp/m /var/log/vorn/updatepackage; "
      "$HERMETIC_STATE/.emulator/kqt-bindmount bind /tmp/work /tmp/m; "
      ": >/etc/udev/rules.d/98-secupdusb.rules; : >/var/log/vorn/updatepackage/.lock; " +
          std::string(KQT_EMU_PROBE) +
          " open /dev/ipmi0 send 1 30,a2,12,02,b0,04,00,00 recv 253 2000 >/dev/null; "
          "what-is-left >$HERMETIC_STATE/during.txt; rm /var/log/vorn/updatepackage/.lock");
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is fixed by kind. /tmp/m shows up twice, once as a mount and once as an entry of
  // /tmp.
  const std::vector<std::string> left = {"mount /tmp/m",
                                         "tmp /tmp/m",
                                         "tmp /tmp/work",
                                         "udev /etc/udev/rules.d/98-secupdusb.rules",
                                         "lock /var/log/vorn/updatepackage/.lock",
                                         "controller session 0101"};
  EXPECT_EQ(lines_of(read_file(state("during.txt"))), left);
  // After the command the runner notes the same, less the lock the command removed.
  std::vector<std::string> after = left;
  // Index 4 is the lock line; a line added before it in the list moves this index.
  after.erase(after.begin() + 4);
  EXPECT_EQ(lines_of(read_file(state("left.txt"))), after);
}
