// Host-side helpers of the client: VMware clean-up commands, disk model check,
// mount folder names, mount folder and device link steps, the host's folder
// and link operations, the debug log, shell output and the controller queries.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ChildNamespace.h"
#include "LinuxEnumerateDevices.h"
#include "QueryKVL.h"
#include "ZarnTestSupport.h"

namespace {

class HostSideTest : public ZarnClientTest {};

TEST_F(HostSideTest, EsxEntryRemovalTakesOnlyPlainScsiNumbers) {
  struct Case {
    const char* name;
    const char* listing;
    const char* removal;  // empty: no removal command
  };
  const Case cases[] = {
      {"an ordinary entry", "Host: scsi2 Channel: 00 Id: 01 Lun: 03\n",
       "echo \"scsi remove-single-entry 2 00 01 03\" > /proc/scsi/scsi"},
      {"two-digit host", "Host: scsi12 Channel: 0 Id: 7 Lun: 0\n",
       "echo \"scsi remove-single-entry 12 0 7 0\" > /proc/scsi/scsi"},
      {"shell text in a field", "Host: scsi2 Channel: $( Id: 01 Lun: 03\n", ""},
      {"a missing field", "Host: scsi2 Channel: 00 Lun: 03\n", ""},
  };
  secureGrael& client = ClientWithSession();
  client.osKind = ESX;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.commands.clear();
    host.outputs = {{"/proc/scsi/scsi | /bin/sed", c.listing}};
    client.ESX_RemoveEntries(0x0200, 0, 2);
    ASSERT_FALSE(host.commands.empty());
    EXPECT_EQ(host.commands[0], "/bin/cat /proc/scsi/scsi | /bin/sed -n '/GRL002/{g;1!p;};h'");
    if (*c.removal != '\0') {
      ASSERT_EQ(host.commands.size(), 2u);
      EXPECT_EQ(host.commands[1], c.removal);
    } else {
      EXPECT_EQ(host.commands.size(), 1u);
    }
  }
  host.commands.clear();
  client.osKind = REDHAT;
  client.ESX_RemoveEntries(0x0200, 0, 2);
  client.CleanMountedPartition();
  EXPECT_TRUE(host.commands.empty()) << "nothing runs on Linux hosts";
}

TEST_F(HostSideTest, CleanUpOnEsxiRescansUntilTheDropBoxIsGone) {
  secureGrael& client = ClientWithSession();
  client.osKind = ESXi;
  host.statuses = {{"ls /vmfs/volumes/", 0}};
  client.CleanMountedPartition();
  EXPECT_EQ(host.commands.size(), 10u) << "five rescans, each with the listing test";
  EXPECT_EQ(host.Total(), std::chrono::seconds(10));
  host.commands.clear();
  host.statuses = {{"ls /vmfs/volumes/", 1}};
  client.CleanMountedPartition();
  EXPECT_EQ(host.commands,
            (std::vector<std::string>{"esxcli storage filesystem rescan",
                                      "ls /vmfs/volumes/ | grep SECUPD > /dev/null 2>&1"}));
}

TEST_F(HostSideTest, DiskModelMustNameTheLabelWhereSysfsShowsOne) {
  const auto sysBlock = workDirectory / "block";
  std::filesystem::create_directories(sysBlock / "sdb" / "device");
  std::filesystem::create_directories(sysBlock / "sdc" / "device");
  std::ofstream(sysBlock / "sdb" / "device" / "model") << "SECUPD          \n";
  std::ofstream(sysBlock / "sdc" / "device" / "model") << "USB Flash Disk  \n";
  const struct {
    const char* path;
    const char* label;
    bool matches;
  } cases[] = {
      {"/dev/sdb", "SECUPD     ", true},  {"/dev/sdb1", "SECUPD", true},
      {"/dev/sdc", "SECUPD     ", false}, {"/dev/sdc1", "SECUPD", false},
      {"/dev/sdd", "SECUPD", true},  // no model to compare
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diskModelMatches(c.path, c.label, sysBlock.string()), c.matches) << c.path;
  }
}

TEST_F(HostSideTest, MountFolderNames) {
  secureGrael& client = Client();
  EXPECT_EQ(zarnFiles.calls.front(), "mkdtemp /tmp/grael-XXXXXX") << "made with the client";
  std::string folder;
  char buffer[1024];
  EXPECT_TRUE(client.getPartDrive("GRL022", &folder));
  EXPECT_EQ(folder, kPrivateFolder + "/GRL022/");
  EXPECT_TRUE(client.getDynPartDrive(dynDriveName, buffer));
  EXPECT_EQ(std::string(buffer), kPrivateFolder + "/SECUPD/");
  client.osKind = ESXi;
  client.getPartDrive("GRL022", &folder);
  EXPECT_EQ(folder, "/vmfs/volumes/GRL022/");
  client.getDynPartDrive(dynDriveName, buffer);
  EXPECT_STREQ(buffer, "/vmfs/volumes/SECUPD/");
  std::string empty;
  host.commands.clear();
  EXPECT_EQ(client.getDevicePath(empty), "");
  EXPECT_TRUE(host.commands.empty() || !host.Ran("lsmod")) << "an empty label runs nothing";

  // Without a private folder there is no folder to mount in, and no fixed one instead.
  this->client.reset();
  zarnFiles.privateFolder.clear();
  secureGrael& without = Client();
  EXPECT_FALSE(without.getPartDrive("GRL022", &folder));
  EXPECT_EQ(folder, "");
  EXPECT_FALSE(without.getDynPartDrive(dynDriveName, buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(without.mountDynPartition());
}

// A static partition mounted on a VMware host (its disk found by a scripted
// listing): the mount folder, the device link and their removal go through the
// file operations.
TEST_F(HostSideTest, MountFolderAndDeviceLinkSteps) {
  const std::string label = "GRL022";
  const std::string folder = kPrivateFolder + "/" + label;
  const std::string makeFolder = "mkdir -p " + folder;
  const std::string removeFolder = "rmdir " + folder;
  const std::string link = "/dev/secgrlupd-" + label;
  const std::string makeLink = "ln -sf /vmfs/volumes/SECUPD/ " + link;
  const std::string removeLink = "rm -f " + link;
  struct Case {
    const char* name;
    bool foldersMade, rootOnly, linkMade, mountWorks;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"folder refused", false, true, true, true, {makeFolder}},
      {"folder open to others", true, false, true, true, {makeFolder}},
      {"link refused", true, true, false, true, {makeFolder, makeLink, removeFolder}},
      {"no mount", true, true, true, false, {makeFolder, makeLink, removeFolder, removeLink}},
      {"mounted", true, true, true, true, {makeFolder, makeLink}},
  };
  secureGrael& client = ClientWithSession();
  client.osKind = ESXi;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarnFiles.calls.clear();
    zarnFiles.foldersMade = c.foldersMade;
    zarnFiles.folderRootOnly = c.rootOnly;
    zarnFiles.linkMade = c.linkMade;
    host.commands.clear();
    host.statuses = {{"mount -t vfat", c.mountWorks ? 0 : 1}};
    client.currentPartition.clear();
    const bool ready = c.foldersMade && c.rootOnly && c.linkMade;
    EXPECT_EQ(client.mountStatPartition(label), ready && c.mountWorks);
    EXPECT_EQ(zarnFiles.calls, c.calls);
    EXPECT_EQ(host.Ran("mount -t vfat"), ready);
    EXPECT_EQ(client.currentPartition, ready && c.mountWorks ? link : "");
  }

  // Unmounting removes the empty folder and every partition's device link, whichever was
  // mounted; only a mount in the private folder is undone, never through a command.
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "mounted" : "not mounted");
    zarnFiles.calls.clear();
    host.commands.clear();
    zarnFiles.mounts.clear();
    if (mounted) zarnFiles.mounts.push_back(folder);
    EXPECT_TRUE(client.unmountStatPartition(label));
    EXPECT_TRUE(host.commands.empty());
    std::vector<std::string> expected = {removeFolder, "rm -f /dev/secgrlupd-*"};
    if (mounted) expected.insert(expected.begin(), "umount " + folder);
    EXPECT_EQ(zarnFiles.calls, expected);
    EXPECT_EQ(client.currentPartition, "");
  }
}

// The drop box is unmounted until nothing is left on its folder, waiting out a
// busy mount for a few seconds; a folder still mounted is kept.
TEST_F(HostSideTest, DropBoxUnmountWaitsOutBusyMountsAndKeepsAMountedFolder) {
  const std::string folder = kPrivateFolder + "/SECUPD";
  struct Case {
    const char* name;
    int mounts;
    std::deque<int> errors;
    int unmounts;
    unsigned pauses;
    bool folderRemoved;
  };
  const Case cases[] = {
      {"nothing mounted", 0, {}, 0, 0, true},
      {"two mounts stacked", 2, {}, 2, 0, true},
      {"busy for two seconds", 1, {EBUSY, EBUSY}, 3, 2, true},
      {"busy throughout", 1, std::deque<int>(8, EBUSY), 8, 7, false},
      {"refused", 1, {EPERM}, 1, 0, false},
  };
  secureGrael& client = ClientWithSession();
  client.osKind = REDHAT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zarnFiles.calls.clear();
    zarnFiles.mounts.assign(c.mounts, folder);
    zarnFiles.unmountErrors = c.errors;
    host.pauses.clear();
    client.currentPartition = "/dev/secgrlupd-SECUPD";
    EXPECT_TRUE(client.unmountDynPartition());
    std::vector<std::string> expected(c.unmounts, "umount " + folder);
    if (c.folderRemoved) expected.push_back("rmdir " + folder);
    expected.push_back("rm -f /dev/secgrlupd-*");
    EXPECT_EQ(zarnFiles.calls, expected);
    EXPECT_EQ(host.Total(), std::chrono::seconds(c.pauses));
    EXPECT_EQ(client.currentPartition, "");
  }
  zarnFiles.calls.clear();
  client.osKind = ESXi;
  EXPECT_TRUE(client.unmountDynPartition());
  EXPECT_TRUE(zarnFiles.calls.empty()) << "the VMware host unmounts the drop box itself";
}

// The client's end removes the udev rules from every rule folder; on SUSE hosts only the
// rules folder they were installed in is used.
TEST_F(HostSideTest, ClientEndRemovesTheUdevRules) {
  const std::vector<std::string> everyFolder = {
      "rm -f /etc/udev/rules.d/98-secupdusb.rules", "rm -f /etc/udev/rules.d/00-secupd-vorn.rules",
      "rm -f /lib/udev/rules.d/98-secupdusb.rules", "rm -f /lib/udev/rules.d/00-secupd-vorn.rules",
      "rm -f /run/udev/rules.d/98-secupdusb.rules", "rm -f /run/udev/rules.d/00-secupd-vorn.rules"};
  for (const int kind : {REDHAT, SUSE}) {
    SCOPED_TRACE(kind);
    Client().osKind = kind;
    zarnFiles.calls.clear();
    client.reset();
    std::vector<std::string> expected = everyFolder;
    if (kind == SUSE) expected.resize(2);
    expected.push_back("rmdir " + kPrivateFolder);
    EXPECT_EQ(zarnFiles.calls, expected);
  }
}

// The client's end undoes what is still mounted in its private folder, removes
// the folders left in it and the folder itself; a folder still holding
// anything stays.
TEST_F(HostSideTest, ClientEndRemovesItsPrivateFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> mounts;
    std::deque<int> unmountErrors;
    std::vector<std::string> calls;
  };
  const std::string secupd = kPrivateFolder + "/SECUPD";
  const std::string grl002 = kPrivateFolder + "/GRL002";
  const Case cases[] = {
      {"nothing left", {}, {}, {"rmdir " + secupd, "rmdir " + grl002, "rmdir " + kPrivateFolder}},
      {"a drop box still mounted",
       {grl002, secupd},
       {},
       {"umount " + secupd, "umount " + grl002, "rmdir " + secupd, "rmdir " + grl002,
        "rmdir " + kPrivateFolder}},
      {"a busy drop box",
       {secupd},
       {EBUSY},
       {"umount " + secupd, "rmdir " + secupd, "rmdir " + grl002, "rmdir " + kPrivateFolder}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client().osKind = SUSE;
    zarnFiles.entries = {"SECUPD", "GRL002"};
    zarnFiles.mounts = c.mounts;
    zarnFiles.unmountErrors = c.unmountErrors;
    zarnFiles.calls.clear();
    client.reset();
    std::vector<std::string> calls;
    for (const auto& call : zarnFiles.calls) {
      if (call.rfind("rm -f", 0) != 0) calls.push_back(call);
    }
    EXPECT_EQ(calls, c.calls);
  }
}

// A killed run's private folder (its lock free) is cleared before the client
// makes its own: its mounts go, then its folders. A folder whose lock is held
// belongs to a client at work, and other entries of /tmp are not ours.
TEST_F(HostSideTest, AnEarlierRunsPrivateFolderIsClearedAtConstruction) {
  const std::string dead = "/tmp/grael-DEAD01";
  const std::string busy = "/tmp/grael-BUSY01";
  zarnFiles.listings["/tmp/"] = {"grael-DEAD01", "grael-BUSY01", "graelish", "SECUPD"};
  zarnFiles.listings[dead] = {"SECUPD"};
  zarnFiles.lockedElsewhere = {busy};
  zarnFiles.mounts = {dead + "/SECUPD", busy + "/SECUPD"};
  Client();
  const std::vector<std::string> expected = {
      "lock " + dead, "umount " + dead + "/SECUPD", "rmdir " + dead + "/SECUPD", "rmdir " + dead,
      "lock " + busy, "mkdtemp /tmp/grael-XXXXXX",  "lock " + kPrivateFolder};
  std::vector<std::string> calls;
  for (const auto& call : zarnFiles.calls) {
    if (call.rfind("lock", 0) == 0 || call.rfind("umount", 0) == 0 || call.rfind("rmdir", 0) == 0 ||
        call.rfind("mkdtemp", 0) == 0) {
      calls.push_back(call);
    }
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(zarnFiles.mounts, std::vector<std::string>{busy + "/SECUPD"});
}

// Every host command of the client runs through the shared seam with the
// client's time-out; one that hangs is killed then and fails its step.
TEST_F(HostSideTest, HostCommandsRunWithATimeOutAndAHungOneFails) {
  secureGrael& client = Client();
  client.osKind = ESX;
  host.outputs = {{"/proc/scsi/scsi | /bin/sed", "Host: scsi2 Channel: 00 Id: 00 Lun: 00\n"}};
  client.ESX_RemoveEntries(0x0200, 0, 2);
  EXPECT_TRUE(host.Ran("scsi remove-single-entry 2 00 00 00"));
  ASSERT_FALSE(host.commands.empty());
  EXPECT_EQ(host.timeouts.size(), host.commands.size()) << "none bypasses the seam";
  for (const auto timeout : host.timeouts) {
    EXPECT_EQ(timeout, ZARN_COMMAND_TIMEOUT);
  }

  host.commands.clear();
  host.hangs = {"/proc/scsi/scsi | /bin/sed"};
  client.ESX_RemoveEntries(0x0200, 0, 2);
  EXPECT_FALSE(host.Ran("scsi remove-single-entry")) << "no output from a killed listing";

  host.hangs = {"cp -fH"};
  WriteFile("98-secupdusb.rules", "rules");
  EXPECT_FALSE(client.CopyFile("98-secupdusb.rules", workDirectory.string()));
  host.hangs.clear();
}

// A new private folder is not the client's until it holds its lock: another
// client's clean-up may take (and remove) it first. A folder whose lock fails
// is never used; a fresh one is made, and without one nothing is mounted.
TEST_F(HostSideTest, APrivateFolderWhoseLockFailedIsNeverUsed) {
  const std::string taken = "/tmp/grael-TAKEN1";
  struct Case {
    const char* name;
    std::deque<std::string> made;
    std::set<std::string> lockedElsewhere;
    std::string used;
  };
  const Case cases[] = {
      {"first lock taken", {taken}, {taken}, kPrivateFolder},
      {"every lock taken", {taken, taken, taken}, {taken}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.reset();
    zarnFiles.calls.clear();
    zarnFiles.madeFirst = c.made;
    zarnFiles.lockedElsewhere = c.lockedElsewhere;
    secureGrael& made = Client();
    std::string folder;
    EXPECT_EQ(made.getPartDrive("GRL022", &folder), !c.used.empty());
    EXPECT_EQ(folder, c.used.empty() ? "" : c.used + "/GRL022/");
    for (const auto& call : zarnFiles.calls) {
      EXPECT_EQ(call.find(taken + "/"), std::string::npos) << call;
    }
  }
}

// The host's own file operations, inside the working folder.
TEST_F(HostSideTest, HostFileOperations) {
  ZarnPlatform::SetFiles(nullptr);
  IZarnFiles& files = ZarnPlatform::Files();
  const std::string base = workDirectory.string() + "/";
  namespace fs = std::filesystem;

  EXPECT_TRUE(files.MakeFolders(base + "a/b/c"));
  EXPECT_TRUE(fs::is_directory(base + "a/b/c"));
  EXPECT_TRUE(files.MakeFolders(base + "a/b/c/")) << "folders that exist count as made";
  WriteFile("plain", "x");
  EXPECT_FALSE(files.MakeFolders(base + "plain/d")) << "a file in the way";

  // The link takes the place of nothing, an old link or a file; a folder is refused.
  WriteFile("dev-file", "x");
  fs::create_symlink("/nowhere", base + "dev-old");
  fs::create_directory(base + "dev-folder");
  for (const char* name : {"dev-new", "dev-old", "dev-file"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(files.ReplaceLink("/dev/null", base + name));
    EXPECT_TRUE(fs::is_symlink(base + name));
    EXPECT_EQ(fs::read_symlink(base + name), "/dev/null");
  }
  EXPECT_FALSE(files.ReplaceLink("/dev/null", base + "dev-folder"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(base + "dev-folder")));

  files.RemoveFile(base + "dev-new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(base + "dev-new")));
  files.RemoveFile(base + "dev-new");  // already gone: nothing to do

  // Only the entries starting with the prefix go; their targets stay.
  files.RemoveLinksStartingWith(base + "dev-");
  EXPECT_FALSE(fs::exists(fs::symlink_status(base + "dev-old")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base + "dev-file")));
  EXPECT_TRUE(fs::is_directory(base + "dev-folder")) << "folders are not removed";
  EXPECT_TRUE(fs::exists(base + "plain"));
  EXPECT_TRUE(fs::exists("/dev/null"));
  files.RemoveLinksStartingWith(base + "missing/dev-");  // no such folder: nothing to do

  // Only an empty folder is removed.
  EXPECT_FALSE(files.RemoveFolder(base + "a/b"));
  EXPECT_TRUE(fs::is_directory(base + "a/b/c"));
  EXPECT_TRUE(files.RemoveFolder(base + "a/b/c"));
  EXPECT_FALSE(fs::exists(base + "a/b/c"));

  // The working folder (mode 0700) is root-only exactly when the tests run as root; a link to
  // it or a group-writable folder never is.
  EXPECT_EQ(files.IsRootOnlyFolder(workDirectory.string()), geteuid() == 0);
  fs::create_directory_symlink(workDirectory, base + "folder-link");
  EXPECT_FALSE(files.IsRootOnlyFolder(base + "folder-link"));
  fs::permissions(base + "dev-folder", fs::perms::owner_all | fs::perms::group_all);
  EXPECT_FALSE(files.IsRootOnlyFolder(base + "dev-folder"));
  EXPECT_FALSE(files.IsRootOnlyFolder(base + "missing"));

  // A folder's lock is seen by every other holder until it is let go; never taken through a link.
  auto othersCanLock = [](const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return locked;
  };
  EXPECT_TRUE(files.LockFolder(base + "a"));
  EXPECT_FALSE(othersCanLock(base + "a"));
  EXPECT_FALSE(files.LockFolder(base + "a")) << "held";
  files.UnlockFolder(base + "a");
  EXPECT_TRUE(othersCanLock(base + "a"));
  EXPECT_FALSE(files.LockFolder(base + "folder-link"));
  EXPECT_FALSE(files.LockFolder(base + "missing"));

  EXPECT_TRUE(files.IsMountPoint("/"));
  EXPECT_FALSE(files.IsMountPoint(base + "a"));
  EXPECT_NE(files.Unmount(base + "a"), 0) << "nothing is mounted there";

  ZarnPlatform::SetFiles(&zarnFiles);
}

// A folder is made or locked only as a real directory at its own name: a link
// standing at a part of the path is never followed, and a folder others can
// write (not one any client makes) is never locked as its own.
TEST_F(HostSideTest, HostFoldersAreNeverTakenThroughALink) {
  ZarnPlatform::SetFiles(nullptr);
  IZarnFiles& files = ZarnPlatform::Files();
  namespace fs = std::filesystem;
  const std::string base = workDirectory.string() + "/";
  fs::create_directory(base + "elsewhere");
  fs::create_directory_symlink(base + "elsewhere", base + "grael-LINK01");
  EXPECT_FALSE(files.MakeFolders(base + "grael-LINK01/SECUPD"));
  EXPECT_FALSE(fs::exists(base + "elsewhere/SECUPD")) << "nothing made behind the link";
  EXPECT_TRUE(files.MakeFolders(base + "real/SECUPD"));
  EXPECT_FALSE(files.MakeFolders(base + "real/../elsewhere/x"));
  fs::create_directory(base + "open");
  fs::permissions(base + "open", fs::perms::all);
  EXPECT_FALSE(files.LockFolder(base + "open"));
  EXPECT_TRUE(files.LockFolder(base + "real"));
  files.UnlockFolder(base + "real");
  ZarnPlatform::SetFiles(&zarnFiles);
}

// The client unmounts its own mount folders by name: a link planted at such a name must not take
// the unmount to the folder it points to. Run in a child with a mount namespace of its own, so
// the host's mounts never change.
TEST_F(HostSideTest, UnmountNeverGoesThroughALinkAtTheFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  namespace fs = std::filesystem;
  const std::string base = fs::canonical(workDirectory).string() + "/";
  const std::string mounted = base + "mounted";
  const std::string link = base + "link";
  fs::create_directory(mounted);
  fs::create_directory_symlink(mounted, link);
  ZarnPlatform::SetFiles(nullptr);
  IZarnFiles& files = ZarnPlatform::Files();
  enum Fault {
    kNoNamespace = 1,
    kNoMount = 2,
    kUnmountedThroughLink = 4,
    kOwnUnmountFailed = 8,
    kStillMounted = 16,
  };
  const auto inChild = [&]() -> int {
    if (mount("kqt-test", mounted.c_str(), "tmpfs", 0, nullptr) != 0) return kNoMount;
    int faults = 0;
    if (files.Unmount(link) == 0 || !files.IsMountPoint(mounted)) faults |= kUnmountedThroughLink;
    if (files.Unmount(mounted) != 0) faults |= kOwnUnmountFailed;
    if (files.IsMountPoint(mounted)) faults |= kStillMounted;
    return faults;
  };
  int faults = 0;
  RunInChildNamespace(ChildNamespace::kMount, kNoNamespace, inChild, faults);
  ZarnPlatform::SetFiles(&zarnFiles);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(faults & (kNoNamespace | kNoMount), 0) << "no private mount namespace here: " << faults;
  EXPECT_EQ(faults & kUnmountedThroughLink, 0) << "the link's target was unmounted";
  EXPECT_EQ(faults & (kOwnUnmountFailed | kStillMounted), 0) << "the folder itself stays mounted";
}

TEST_F(HostSideTest, ShellOutputIsCutAt512Bytes) {
  HostProcess::SetCommands(nullptr);
  EXPECT_EQ(executeCmd("head -c 600 /dev/zero | tr '\\0' x"), std::string(512, 'x'));
  EXPECT_EQ(executeCmd("true"), "");
  EXPECT_EQ(executeCmd("printf 'ab\\000cd'"), "ab");
  HostProcess::SetCommands(&host);
}

TEST_F(HostSideTest, DebugLogLinesAndOpening) {
  EXPECT_EQ(getFileName("a/b/c.cpp"), "c.cpp");
  EXPECT_EQ(getFileName("plain"), "plain");
  EXPECT_EQ(getFileName("dir/"), "");
  Client();
  EXPECT_FALSE(bGraelDebugLog) << "no marker in the working folder";
  client.reset();
  WriteFile("rukdebuglog", "");
  Client();
  ASSERT_TRUE(bGraelDebugLog);
  logGraelMsg("/src/x/File.cpp", 42, "two\nlines");
  client.reset();
  EXPECT_FALSE(bGraelDebugLog) << "the destructor closes the log";
  const std::string log = ReadFile("ZARN_DBG.log");
  EXPECT_NE(log.find("] : secureGrael.cpp:"), std::string::npos);
  EXPECT_NE(log.find(": Debug message logging started.\n"), std::string::npos);
  EXPECT_NE(log.find("] : File.cpp:42: two\nlines\n"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("[", 0), 0u);
  Client();
  client.reset();
  const std::string again = ReadFile("ZARN_DBG.log");
  EXPECT_GT(again.size(), log.size()) << "a later client appends";
}

// The log is written as root "in the current folder": never through a link
// planted under its name, never in a folder another user can change, and its
// descriptor never reaches the commands the client runs.
TEST_F(HostSideTest, DebugLogOpensOnlyAsARegularFileOfTheRunsOwnFolder) {
  namespace fs = std::filesystem;
  WriteFile("rukdebuglog", "");
  const fs::path target = workDirectory / "elsewhere.txt";
  WriteFile("elsewhere.txt", "untouched");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool logged;
  };
  const Case cases[] = {
      {"a plain working folder", [] {}, true},
      {"a link under the log's name",
       [&] { fs::create_symlink(target, workDirectory / "ZARN_DBG.log"); }, false},
      {"a folder others may write", [&] { fs::permissions(workDirectory, fs::perms::all); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(workDirectory / "ZARN_DBG.log");
    fs::permissions(workDirectory, fs::perms::owner_all);
    c.prepare();
    Client();
    if (c.logged) {
      ASSERT_NE(LogFile, nullptr);
      EXPECT_NE(fcntl(fileno(LogFile), F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
    } else {
      EXPECT_EQ(LogFile, nullptr);
    }
    client.reset();
    fs::permissions(workDirectory, fs::perms::owner_all);
    EXPECT_EQ(ReadFile("elsewhere.txt"), "untouched");
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(workDirectory / "ZARN_DBG.log")), c.logged);
  }
}

TEST_F(HostSideTest, DependencyCheckSupportAndControllerKind) {
  secureGrael& client = ClientWithSession();
  struct Case {
    Reply info;
    Reply kind;
    int supported;
  };
  const Case cases[] = {
      {Status(0, {2, 20}), Status(0), 1},    {Status(0, {1, 20}), Status(0), 0},
      {Status(0, {1, 29}), Status(0xC1), 0}, {Status(0, {1, 30}), Status(0xC1), 1},
      {Status(0xC1), Status(0), 0},          {TransportFailure(), Status(0), -1},
  };
  for (const auto& c : cases) {
    controller.requests.clear();
    if (c.info.rc != 0) {
      controller.queued.assign(10, c.info);
    } else {
      controller.queued = {c.info, c.kind};
    }
    EXPECT_EQ(client.isDepCheckSupported(), c.supported);
    if (c.supported >= 0 && c.info.bytes[0] == 0) {
      ASSERT_EQ(controller.requests.size(), 2u);
      EXPECT_EQ(controller.requests[0], (Bytes{0x30, 0xBF, 0x01}));
      EXPECT_EQ(controller.requests[1], (Bytes{0x30, 0xBD}));
    }
  }
  controller.queued = {Status(0xC1)};
  EXPECT_EQ(client.isMonolithic(), 1);
  controller.queued = {Status(0)};
  EXPECT_EQ(client.isMonolithic(), 0);
}

TEST_F(HostSideTest, ControllerInformationAndPowerSupplyQueries) {
  secureGrael& client = ClientWithSession();
  controller.queued = {Status(0)};
  EXPECT_EQ(client.iST3Mirelo(), 0);
  EXPECT_EQ(controller.requests.back(), (Bytes{0x30, 0xBF, 0x04}));
  controller.queued = {Status(0xC1)};
  EXPECT_EQ(client.iST3Mirelo(), 1);

  Bytes countReply(10, 0);
  countReply[8] = 3;  // response byte 11
  controller.queued = {Status(0, countReply)};
  int count = -1;
  EXPECT_EQ(client.getPSCount(count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(controller.requests.back(), (Bytes{0x06, 0x59, 0x00, 0xEA, 0x00, 0x00}));

  Bytes versionReply(23, 0);
  versionReply[2] = 0x01;  // response byte 5
  versionReply[6] = 0x78;  // bytes 9..12: 0x12345678
  versionReply[7] = 0x56;
  versionReply[8] = 0x34;
  versionReply[9] = 0x12;
  const char text[] = "01.02.03";  // bytes 13..20
  std::copy(text, text + 8, versionReply.begin() + 10);
  versionReply[21] = 0x01;  // byte 24, bit 0
  controller.queued = {Status(0, versionReply)};
  uint32_t value = 0;
  uint32_t flag = 0;
  std::string version = "old";
  EXPECT_EQ(client.getPSUVersion(2, value, version, flag), 0);
  EXPECT_EQ(controller.requests.back(), (Bytes{0x30, 0xB0, 0x0A, 0x02}));
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(version, "01.02.03");
  EXPECT_EQ(flag, 1u);

  controller.fallback = [](const Bytes&) { return TransportFailure(); };
  count = -1;
  EXPECT_EQ(client.getPSCount(count), -1);
  EXPECT_EQ(count, -1) << "untouched after a failure";
}

}  // namespace
