/*
 * Tests how CLinuxImpl checks for, loads and unloads the usb_storage module, and how it finds,
 * installs and releases the FELKO library layer. Most tests script command results in a
 * RecordingLinuxImpl, call one operation, and compare the commands issued, the log lines and the
 * flags left behind. The flags and the install count are static members of CLinuxImpl and outlive
 * any object, so the fixture resets them around each test, and loops over cases reset them where a
 * case would disturb the next. The log file is emptied before a step whose exact lines are
 * compared.
 */
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "CLinuxImpl.h"
#include "PlatformFakes.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// The command texts are the keys for scripted statuses and are also compared with the recorded
// commands, so they must match the implementation to the blank, including the two before the
// redirection.
const std::string kLsmod = "lsmod | grep usb_storage  > /dev/null 2>&1";
const std::string kModprobe = "modprobe usb_storage  > /dev/null 2>&1";
const std::string kRmmod = "rmmod usb_storage  > /dev/null 2>&1";
// The bracket accepts both spellings of the module name, with a hyphen or an underscore.
const std::string kBuiltin =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";

const std::string kStart = " CLinuxImpl::isUSBblocklisted Start";
const std::string kEnd = " CLinuxImpl::isUSBblocklisted End";
const std::string kFirstTime =
    " CLinuxImpl::isUSBblocklisted check is being done for the first time.";
const std::string kAlreadyDone =
    " CLinuxImpl::isUSBblocklisted check has already been performed earlier.";
const std::string kNotLoaded =
    "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was "
    "unsuccessful.";
const std::string kSkipEsx = " CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX";
const std::string kBuiltinStart = " CLinuxImpl::isUSBStorageStaticallyLinked Start";
const std::string kBuiltinEnd = " CLinuxImpl::isUSBStorageStaticallyLinked End";

class UsbModuleTest : public LoggedTempDirTest {
 protected:
  void SetUp() override {
    // The base class goes first because the release file path is built from its directory. The
    // file itself is not created here; a test that needs one writes it.
    LoggedTempDirTest::SetUp();
    resetModuleState();
    m_releaseFile = (m_dir / "vmware-release").string();
  }

  void TearDown() override {
    // Reset again so that nothing leaks into tests of other fixtures in the same program.
    resetModuleState();
    LoggedTempDirTest::TearDown();
  }

  static void resetModuleState() {
    CLinuxImpl::bUSBBlocklistCheckDone = false;
    CLinuxImpl::bUSBDriverLoadedByRUK = false;
    CLinuxImpl::bUSBDriverNotLoaded = false;
    CLinuxImpl::nFELKOInstallRefCount = 0;
    CLinuxImpl::bFELKOAlreadyInstalled = false;
  }

  struct Flags {
    // The order matters, since the expected values below are written as bare triples: check done,
    // loaded by this process, not loaded.
    bool done, loadedByUs, notLoaded;
    bool operator==(const Flags&) const = default;
  };
  static Flags flags() {
    return {CLinuxImpl::bUSBBlocklistCheckDone, CLinuxImpl::bUSBDriverLoadedByRUK,
            CLinuxImpl::bUSBDriverNotLoaded};
  }

  RecordingLinuxImpl& impl() {
    // Built on first use, so a test can set up the fakes beforehand; after that the same object
    // serves the whole test and its recorded commands add up until cleared.
    if (!m_impl) m_impl.emplace(m_systemName, m_loader, m_releaseFile);
    return *m_impl;
  }

  FakeSystemName m_systemName;
  FakeLoader m_loader;
  std::string m_releaseFile;
  std::optional<RecordingLinuxImpl> m_impl;
};

TEST_F(UsbModuleTest, FirstCheckRunsTheModuleCommandsInOrder) {
  struct Case {
    const char* name;
    // Statuses are handed out per command in order: {256, 0} makes the first call fail and the
    // next succeed. 256 is the wait status of a process that exited with 1.
    std::map<std::string, std::deque<int>> statuses;
    std::vector<std::string> commands;
    bool blocklisted;
    Flags flags;
    std::string outcomeLine;
  };
  // In the second case the built-in test has no scripted status and fails, lsmod fails, modprobe
  // succeeds and the second lsmod finds the module, so the flags say done and loaded by us. The
  // last case shows that a successful modprobe is not enough: lsmod must confirm it.
  const Case cases[] = {
      {"already present",
       {{kLsmod, {0}}},
       {kBuiltin, kLsmod},
       false,
       {true, false, false},
       "CLinuxImpl::isUSBblocklisted usb_storage module is already present."},
      {"loaded by the check",
       {{kLsmod, {256, 0}}, {kModprobe, {0}}},
       {kBuiltin, kLsmod, kModprobe, kLsmod},
       false,
       {true, true, false},
       "CLinuxImpl::isUSBblocklisted loading usb_storage module is successful."},
      {"modprobe fails",
       {{kModprobe, {256}}},
       {kBuiltin, kLsmod, kModprobe},
       true,
       {true, false, true},
       kNotLoaded},
      {"loaded but still absent",
       {{kModprobe, {0}}},
       {kBuiltin, kLsmod, kModprobe, kLsmod},
       true,
       {true, false, true},
       kNotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the second case would be answered from the flags the first one left.
    resetModuleState();
    RecordingLinuxImpl usb(m_systemName, m_loader, m_releaseFile);
    usb.statuses = c.statuses;
    // Emptied after the object is built, so that only the lines of this check are compared.
    std::ofstream(m_logPath, std::ios::trunc).close();

    EXPECT_EQ(usb.isUSBblocklisted(), c.blocklisted);
    EXPECT_EQ(usb.commands, c.commands);
    EXPECT_TRUE(flags() == c.flags);
    EXPECT_THAT(logMessages(),
                ElementsAre(kStart, kBuiltinStart, kBuiltinEnd, kFirstTime, c.outcomeLine, kEnd));
  }
}

// The module commands run with a time-out of a minute: one that hangs (a driver stuck in its
// probe) is killed and counts as failed, so the module counts as not loadable.
TEST_F(UsbModuleTest, ModuleCommandsRunWithATimeOut) {
  RecordedHost host;
  // The same result answers each command, so the built-in test, lsmod and modprobe all fail and
  // the confirming lsmod is not reached.
  host.result = HostCommandResult{-1, true, ""};
  FakeSystemName systemName;
  FakeLoader loader;
  CLinuxImpl impl(systemName, loader, m_releaseFile);
  EXPECT_TRUE(impl.isUSBblocklisted());
  EXPECT_THAT(host.commands, ElementsAre(kBuiltin, kLsmod, kModprobe));
  for (const auto& timeout : host.timeouts) EXPECT_EQ(timeout, std::chrono::minutes(1));
}

TEST_F(UsbModuleTest, LaterChecksAnswerFromTheFlagsUntilUnload) {
  // With lsmod unscripted and modprobe failing, the first check ends as not loaded.
  impl().statuses = {{kModprobe, {256}}};
  EXPECT_TRUE(impl().isUSBblocklisted());
  impl().commands.clear();

  std::ofstream(m_logPath, std::ios::trunc).close();
  // The answer is still true, now taken from the flag without asking lsmod or modprobe again.
  EXPECT_TRUE(impl().isUSBblocklisted());
  EXPECT_THAT(impl().commands, ElementsAre(kBuiltin));  // the cheap test repeats
  EXPECT_THAT(logMessages(), ElementsAre(kStart, kBuiltinStart, kBuiltinEnd, kAlreadyDone, kEnd));

  impl().unloadUSB();  // not loaded by us: nothing to remove
  // The list was not cleared since the second check, so an unchanged list means that the unload
  // ran no command.
  EXPECT_THAT(impl().commands, ElementsAre(kBuiltin));
  EXPECT_TRUE(flags() == (Flags{false, false, false}));

  impl().commands.clear();
  // The module is now present. The unload cleared the flags, so the check looks again and its
  // answer changes.
  impl().statuses = {{kLsmod, {0}}};
  EXPECT_FALSE(impl().isUSBblocklisted());
  EXPECT_THAT(impl().commands, ElementsAre(kBuiltin, kLsmod));
}

TEST_F(UsbModuleTest, UnloadRemovesOnlyAModuleThisProcessLoaded) {
  impl().statuses = {{kLsmod, {256, 0}}, {kModprobe, {0}}, {kRmmod, {0}}};
  EXPECT_FALSE(impl().isUSBblocklisted());
  // A repeated check must not forget that this process loaded the module, or the unload below
  // would skip rmmod.
  EXPECT_FALSE(impl().isUSBblocklisted());
  impl().commands.clear();
  std::ofstream(m_logPath, std::ios::trunc).close();

  impl().unloadUSB();
  EXPECT_THAT(impl().commands, ElementsAre(kRmmod));
  // The first rmmod succeeds, so there is no wait for another attempt.
  EXPECT_THAT(impl().sleeps, IsEmpty());
  EXPECT_THAT(logMessages(),
              ElementsAre(" CLinuxImpl::unloadUSB Start",
                          " CLinuxImpl::unloadUSB usb module need be unloaded",
                          "CLinuxImpl::unloadUSB unloading usb module is successful.",
                          " CLinuxImpl::unloadUSB End"));
  EXPECT_TRUE(flags() == (Flags{false, false, false}));
}

TEST_F(UsbModuleTest, UnloadOfAModuleLoadedBySomeoneElseRunsNothing) {
  // The first lsmod already finds the module, so it is never marked as loaded by this process.
  impl().statuses = {{kLsmod, {0}}};
  EXPECT_FALSE(impl().isUSBblocklisted());
  impl().commands.clear();
  std::ofstream(m_logPath, std::ios::trunc).close();

  impl().unloadUSB();
  EXPECT_THAT(impl().commands, IsEmpty());
  EXPECT_THAT(logMessages(),
              ElementsAre(" CLinuxImpl::unloadUSB Start", " CLinuxImpl::unloadUSB is not required.",
                          " CLinuxImpl::unloadUSB End"));
}

TEST_F(UsbModuleTest, UnloadGivesUpAfterFiftyNineAttemptsOneSecondApart) {
  impl().statuses = {{kLsmod, {256, 0}}, {kModprobe, {0}}};  // rmmod keeps failing
  EXPECT_FALSE(impl().isUSBblocklisted());
  impl().commands.clear();

  impl().unloadUSB();
  // Fifty-nine attempts and as many one-second sleeps: each failure is followed by a wait,
  // including the last.
  EXPECT_EQ(impl().commands, std::vector<std::string>(59, kRmmod));
  EXPECT_EQ(impl().sleeps, std::vector<int>(59, 1));
  const auto messages = logMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "CLinuxImpl::unloadUSB unloading usb module is not successful."),
            59);
  EXPECT_EQ(messages.back(), " CLinuxImpl::unloadUSB End");
  // The flags are cleared even though the module could not be removed, so a later check starts
  // afresh.
  EXPECT_TRUE(flags() == (Flags{false, false, false}));
}

TEST_F(UsbModuleTest, BuiltInDriverNeedsNoModuleAndSetsNoFlag) {
  // The single scripted 0 has to answer both checks below.
  impl().statuses = {{kBuiltin, {0}}};
  EXPECT_FALSE(impl().isUSBblocklisted());
  EXPECT_FALSE(impl().isUSBblocklisted());
  // The done flag stays unset on this path, so each check repeats the built-in test and goes no
  // further.
  EXPECT_THAT(impl().commands, ElementsAre(kBuiltin, kBuiltin));
  EXPECT_TRUE(flags() == (Flags{false, false, false}));
  EXPECT_THAT(
      logMessages(),
      Contains("CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel"));
}

TEST_F(UsbModuleTest, EsxiInAnyCaseSkipsTheModuleCheck) {
  for (const char* name : {"VMkernel", "vmkernel", "VMKERNEL"}) {
    SCOPED_TRACE(name);
    m_systemName.name = name;
    std::ofstream(m_logPath, std::ios::trunc).close();
    EXPECT_FALSE(impl().isUSBblocklisted());
    // The ESXi test comes before any command, even the built-in one.
    EXPECT_THAT(impl().commands, IsEmpty());
    EXPECT_THAT(logMessages(), ElementsAre(kStart, kSkipEsx));
    EXPECT_TRUE(impl().isESXiSystem());
  }
  // The name is still VMKERNEL, but when the system name cannot be obtained the answer is no.
  m_systemName.available = false;
  EXPECT_FALSE(impl().isESXiSystem());
}

TEST_F(UsbModuleTest, EsxReleaseFileDecidesByItsFirstLine) {
  struct Case {
    const char* firstLine;
    bool esx;
    const char* logged;
  };
  // The first two lines differ in form, with and without the word Server, and both must be
  // recognised. The third names VMware but not ESX.
  const Case cases[] = {
      {"VMware ESX 4.1 (Kandinsky)", true, "getLinuxOSVer: ESX 4 Found"},
      {"VMware ESX Server 3 (Dali)", true, "getLinuxOSVer: ESX 3 Found"},
      {"VMware Workstation 9", false, "getLinuxOSVer: Unrecognized VMWare Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    // The second line would pass for ESX 4, so the Workstation case fails if more than the first
    // line is considered.
    std::ofstream(m_releaseFile, std::ios::trunc) << c.firstLine << "\nVMware ESX 4 on line two\n";
    std::ofstream(m_logPath, std::ios::trunc).close();
    impl().commands.clear();

    EXPECT_EQ(impl().isESXSystem(), c.esx);
    EXPECT_THAT(logMessages(), ElementsAre(c.logged));
    std::ofstream(m_logPath, std::ios::trunc).close();
    // On ESX the check is skipped and answers false; otherwise the module cannot be loaded and it
    // answers true, hence the negation.
    EXPECT_EQ(impl().isUSBblocklisted(), !c.esx);  // modprobe fails by default
    if (c.esx)
      EXPECT_THAT(impl().commands, IsEmpty());
    else
      EXPECT_THAT(impl().commands, ElementsAre(kBuiltin, kLsmod, kModprobe));
    // The Workstation case leaves the done and not-loaded flags set, which would answer for any
    // case added after it.
    resetModuleState();
  }
}

TEST_F(UsbModuleTest, MissingReleaseFileMeansNotEsxAndLogsNothing) {
  // Nothing has written the release file in this test, so its path leads nowhere.
  EXPECT_FALSE(impl().isESXSystem());
  EXPECT_THAT(logMessages(), IsEmpty());
}

class FelkoTest : public UsbModuleTest {
 protected:
  const std::string kFolder = "/opt/vorn/ruk64/lib/";
};

TEST_F(FelkoTest, InstalledWhenEitherLibraryLoadsFromThePackageFolder) {
  // Only the 64-bit name exists and can be loaded, so the search must go past the first name to
  // succeed.
  impl().existing = std::set<std::string>{kFolder + "libvexalm64.so"};
  m_loader.loadable = {kFolder + "libvexalm64.so"};
  EXPECT_TRUE(impl().isFELKOInstalled());
  EXPECT_THAT(impl().existenceChecks,
              ElementsAre(kFolder + "libvexalm.so", kFolder + "libvexalm64.so"));
  // The loader is tried only on a path that exists, and the handle from this probe is closed
  // again.
  EXPECT_THAT(m_loader.opened, ElementsAre(kFolder + "libvexalm64.so"));
  EXPECT_EQ(m_loader.closes, 1);
  EXPECT_THAT(logMessages(), ElementsAre("Load library using " + kFolder + "libvexalm.so",
                                         "FELKO is installed in the system"));
}

TEST_F(FelkoTest, EsxiUsesItsOwnFolderAndAbsentLayerIsNotInstalled) {
  m_systemName.name = "VMkernel";
  // With no existing path both names are looked for in the ESXi folder and the loader is never
  // called.
  impl().existing = std::set<std::string>{};
  EXPECT_FALSE(impl().isFELKOInstalled());
  EXPECT_THAT(impl().existenceChecks, ElementsAre("/scratch/opt/vorn/ruk/lib/libvexalm.so",
                                                  "/scratch/opt/vorn/ruk/lib/libvexalm64.so"));
  EXPECT_THAT(m_loader.opened, IsEmpty());
}

TEST_F(FelkoTest, LoadFelkoLibraryFallsBackToTheSearchPath) {
  // Nothing exists in the package folder, so the bare name goes to the loader, which then uses its
  // own search path. The first library loads there and logs one failure; the second fails in both
  // places and logs two.
  impl().existing = std::set<std::string>{};
  m_loader.loadable = {"libvexalm.so"};
  EXPECT_NE(impl().LoadFelkoLibrary("libvexalm.so"), nullptr);
  EXPECT_EQ(impl().LoadFelkoLibrary("libother.so"), nullptr);
  EXPECT_THAT(m_loader.opened, ElementsAre("libvexalm.so", "libother.so"));
  EXPECT_THAT(logMessages(),
              ElementsAre("LoadFelkoLibrary: Unable to Load libvexalm.so from /opt/vorn/ruk64/lib/",
                          "LoadFelkoLibrary: Unable to Load libother.so from /opt/vorn/ruk64/lib/",
                          "LoadFelkoLibrary: Unable to Load libother.so from KANZO"));
}

TEST_F(FelkoTest, InstallRunsTheScriptOnceAndUninstallOnTheLastRelease) {
  impl().existing = std::set<std::string>{};
  impl().processDirectory = "/opt/prog/";
  // The folder is quoted as one shell word and the script name follows it, hence the quotes inside
  // the key.
  impl().statuses = {{"'/opt/prog/'/ruktembrainstall.sh install", {0}},
                     {"'/opt/prog/'/ruktembrainstall.sh uninstall", {0}}};

  // False is the good answer here: it means the layer is not unavailable.
  EXPECT_FALSE(impl().InstallFelko());
  EXPECT_FALSE(impl().InstallFelko());  // counted only
  EXPECT_THAT(impl().commands, ElementsAre("'/opt/prog/'/ruktembrainstall.sh install"));
  EXPECT_THAT(logMessages(),
              Contains("Executimg command: '/opt/prog/'/ruktembrainstall.sh install"));

  // The count goes from 2 to 1, so nothing is run; the next call brings it to 0 and runs the
  // uninstall.
  EXPECT_FALSE(impl().UninstallFelko());
  EXPECT_EQ(impl().commands.size(), 1u);
  EXPECT_FALSE(impl().UninstallFelko());
  EXPECT_THAT(impl().commands, ElementsAre("'/opt/prog/'/ruktembrainstall.sh install",
                                           "'/opt/prog/'/ruktembrainstall.sh uninstall"));
  EXPECT_EQ(CLinuxImpl::nFELKOInstallRefCount, 0);
}

TEST_F(FelkoTest, FailedInstallAnswersByTheSearchPathLayer) {
  // With the install script failing, the answer depends on whether the layer can be loaded from
  // the search path: if it can, InstallFelko still returns false, the good answer.
  struct Case {
    bool searchPathLayer;
    bool unavailable;
    const char* lastLine;
  };
  for (const Case& c : {Case{true, false, "InstallFelko: Found KANZO Felko"},
                        Case{false, true, "InstallFelko: KANZO Felko Not Present"}}) {
    SCOPED_TRACE(c.lastLine);
    resetModuleState();
    // The loader belongs to the fixture and is shared by both cases, so the library offered in the
    // first must be taken out for the second.
    m_loader.loadable.clear();
    if (c.searchPathLayer) m_loader.loadable.insert("libvexalm64.so");
    // No statuses are scripted for this object, so the install and uninstall commands both fail.
    RecordingLinuxImpl felko(m_systemName, m_loader, m_releaseFile);
    felko.existing = std::set<std::string>{};
    felko.processDirectory = "/opt/prog/";
    std::ofstream(m_logPath, std::ios::trunc).close();

    EXPECT_EQ(felko.InstallFelko(), c.unavailable);
    const auto messages = logMessages();
    EXPECT_THAT(messages, Contains("InstallFelko: Felko Installation Failed"));
    EXPECT_EQ(messages.back(), c.lastLine);

    EXPECT_EQ(felko.UninstallFelko(), true);  // the uninstall command fails too
    EXPECT_EQ(logMessages().back(), "UninstallFelko: Felko Uninstalled Successfully");
  }
}

TEST_F(FelkoTest, LayerPresentBeforeInstallIsNeverRemoved) {
  // The layer is in the package folder before the install, which is then only noted in a flag;
  // neither the install nor the uninstall script is run.
  impl().existing = std::set<std::string>{kFolder + "libvexalm.so"};
  m_loader.loadable = {kFolder + "libvexalm.so"};
  EXPECT_FALSE(impl().InstallFelko());
  EXPECT_TRUE(CLinuxImpl::bFELKOAlreadyInstalled);
  EXPECT_FALSE(impl().UninstallFelko());
  EXPECT_THAT(impl().commands, IsEmpty());
  EXPECT_EQ(logMessages().back(), "UninstallFelko: Felko Uninstalled Successfully");
}

TEST_F(FelkoTest, ProgramFolderReachesTheShellAsOneWord) {
  // A folder with blanks, a quote and shell syntax must name the script
  // and nothing else.
  const fs::path folder = m_dir / "it's a $(dir); `x`";
  fs::create_directories(folder);
  {
    std::ofstream script(folder / "ruktembrainstall.sh");
    // The script appends its first argument to calls.txt in its own folder. It quotes its own
    // path, since that holds blanks and shell syntax too.
    script << "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/calls.txt\"\n";
  }
  // The script is started by its path, so it needs execute permission.
  fs::permissions(folder / "ruktembrainstall.sh", fs::perms::owner_all);

  impl().existing = std::set<std::string>{};
  impl().processDirectory = folder.string() + "/";
  // The commands now go to a real shell, which is what puts the quoting to the test.
  impl().runForReal = true;
  EXPECT_FALSE(impl().InstallFelko());
  EXPECT_FALSE(impl().UninstallFelko());
  // One line per call, in order, shows that the script was found and received the right argument
  // each time.
  EXPECT_EQ(readFile(folder / "calls.txt"), "install\nuninstall\n");
  EXPECT_THAT(logMessages(), Contains("InstallFelko: Custome Felko Installed Successfully"));
}

}  // namespace
