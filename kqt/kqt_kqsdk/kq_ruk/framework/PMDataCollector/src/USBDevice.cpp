#include "USBDevice.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "HostProcess.h"
#include "LinuxEnumerateDevices.h"
#include "ZarnPlatform.h"
#include "secureGrael.h"

namespace {

namespace fs = std::filesystem;

const char kVornRules[] = "00-secupd-vorn.rules";
const char kUsbRules[] = "98-secupdusb.rules";
// Both streams of every command go to the null device, so no tool's output reaches the console.
const char kRescan[] = "esxcli storage filesystem rescan > /dev/null 2>&1";
const char kAutomount[] = "esxcli storage filesystem automount > /dev/null 2>&1";

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  if (line.size() > 1023) line.resize(1023);
  return line;
}

bool AnyLineHolds(const std::string& path, const char* text) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// No host command of the disk access may hold the run: one that has not ended within this time is
// killed with its process group and counts as failed (status -1).
constexpr std::chrono::seconds kCommandTimeout{60};

int Run(const std::string& command) {
  const HostCommandResult result = HostProcess::Commands().Run(command, kCommandTimeout);
  if (result.timedOut) USB_LOG("command timed out: " + command);
  return result.status;
}

// False when a stop request cut the pause short: the caller's loop gives up.
bool Pause(unsigned seconds) { return HostProcess::Sleeper().Sleep(std::chrono::seconds(seconds)); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The lsusb test for the controller's virtual disk; only hexadecimal digits and one colon reach
// the command line.
bool VirtualDiskOnUsbBus(const std::string& usbId) {
  if (usbId.empty() || usbId.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos) {
    USB_LOG("getDevicePath: no USB identifier of the virtual disk");
    return false;
  }
  return Run("lsusb -d " + usbId + " > /dev/null 2>&1") == 0;
}

// The storage client's enumeration: the label and, where sysfs shows one, the SCSI model must
// both name the disk, so a stray stick with the label is never taken.
class EnumeratingLocator : public IUsbDiskLocator {
 public:
  bool FindByLabel(const std::string& label, bool sgDriverAbsent,
                   const std::set<std::string>& disksBefore, std::string& path) override {
    CLinuxEnumerateDevices devices(sgDriverAbsent);
    devices.disksBefore = disksBefore;
    return devices.GetDeviceWithLabel(label, path);
  }
  std::set<std::string> PresentDisks() override { return CLinuxEnumerateDevices::PresentDisks(); }
};

IUsbDiskLocator* gLocatorReplacement = nullptr;

IUsbDiskLocator& Locator() {
  static EnumeratingLocator enumerating;
  return gLocatorReplacement != nullptr ? *gLocatorReplacement : enumerating;
}

// Reloads the udev rules (udevadm, else udevcontrol, else nothing to do); false when the command
// could not be run or did not end in time.
bool ReloadUdevRules() {
  USB_LOG("secureGrael::RestartUdevRules()");
  const std::string& root = USBDevicePaths::Current().root;
  std::string command;
  if (Exists(root + "/sbin/udevadm"))
    command = "/sbin/udevadm control --reload-rules > /dev/null 2>&1";
  else if (Exists(root + "/sbin/udevcontrol"))
    command = "/sbin/udevcontrol reload_rules > /dev/null 2>&1";
  USB_LOG(command);
  if (command.empty()) return true;
  if (Run(command) == -1) {
    USB_LOG("failed RestartUdevRules");
    return false;
  }
  USB_LOG("RestartUdevRules restarted ");
  return true;
}

// The ESXi volume test: a volume whose name holds the label is listed.
bool VolumeListed(const std::string& label) {
  return Run("ls /vmfs/volumes/ | grep " + Quoted(label) + " > /dev/null 2>&1") == 0;
}

}  // namespace

IUsbDiskLocator* SetUsbDiskLocator(IUsbDiskLocator* replacement) {
  IUsbDiskLocator* previous = gLocatorReplacement;
  gLocatorReplacement = replacement;
  return previous;
}

PrivateFolder::PrivateFolder(const std::string& pattern, Removal removal) : m_removal(removal) {
  std::string name = pattern;
  if (::mkdtemp(name.data()) == nullptr) {
    m_failure = "cannot make a private folder " + pattern + ": " + std::strerror(errno);
    return;
  }
  // The lock tells a later run that the folder's owner is at work; until it is held the folder
  // looks like a killed run's to another run's clean-up, so one whose lock failed is not used.
  if (!ZarnPlatform::Files().LockFolder(name)) {
    m_failure = "cannot lock the private folder " + name;
    ::rmdir(name.c_str());
    return;
  }
  m_path = name;
}

PrivateFolder::~PrivateFolder() { Remove(); }

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_failure(std::move(other.m_failure)),
      m_removal(other.m_removal) {
  other.m_path.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    m_path = std::move(other.m_path);
    m_failure = std::move(other.m_failure);
    m_removal = other.m_removal;
    other.m_path.clear();
  }
  return *this;
}

void PrivateFolder::Remove() {
  if (m_path.empty()) return;
  // Nobody else can write into the folder, so the removal meets only what this process put there;
  // links in it are removed, never followed.
  if (m_removal == REMOVE_TREE) {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  } else {
    ::rmdir(m_path.c_str());
  }
  ZarnPlatform::Files().UnlockFolder(m_path);
  m_path.clear();
}

void ClearFoldersLeftBehind(const std::string& parent, const std::string& prefix) {
  IZarnFiles& files = ZarnPlatform::Files();
  for (const std::string& name : files.ListFolder(parent)) {
    const std::string folder = parent + "/" + name;
    if (name.rfind(prefix, 0) != 0) continue;
    // A disk still mounted on the folder hides it (owner, mode and lock are the disk's root's):
    // only root mounts, only the collection mounts on a folder of this name, and only one run of
    // the package collects at a time, so the mount is a killed collection's and goes first.
    if (files.IsMountPoint(folder)) files.Unmount(folder);
    // Ours as every run makes them (root's, closed to others) and nobody at work holds the lock.
    if (!files.IsRootOnlyFolder(folder) || !files.LockFolder(folder)) continue;
    USB_LOG("clearing the folder " + folder + " that an earlier run left");
    std::vector<std::string> mounts = files.MountPointsUnder(folder);
    if (files.IsMountPoint(folder)) mounts.push_back(folder);
    for (const std::string& mount : mounts) files.Unmount(mount);
    // Never a removal through a disk that is still mounted.
    if (!files.IsMountPoint(folder) && files.MountPointsUnder(folder).empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
    files.UnlockFolder(folder);
  }
}

USBDevicePaths& USBDevicePaths::Current() {
  static USBDevicePaths paths;
  return paths;
}

void usbLog(const char* file, int line, const std::string& text) {
  std::fprintf(stderr, "%s:%d %s\n", file, line, text.c_str());
}

bool IsPrivateDirectory(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool MakePrivateDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return false;
  // Ours and not a link: closing it to others is safe (its parent keeps others from swapping it).
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return IsPrivateDirectory(path);
}

USBDevice::USBDevice() {
  getLinuxOSVer();
  CheckUsbArbitrator();
}

USBDevice::USBDevice(int absent, bool& arbitratorFree) : sgDriverAbsent(absent) {
  USB_LOG("USBDevice::USBDevice");
  getLinuxOSVer();
  arbitratorFree = CheckUsbArbitrator();
}

USBDevice::~USBDevice() {
  USB_LOG("USBDevice::~USBDevice");
  // A disk mounted in this object's folder goes with it, also one whose mount command was
  // stopped or timed out after the mount was made, so its private mount folder can go too.
  Unmount();
}

bool USBDevice::getLinuxOSVer() {
  if (osKind != USB_HOST_UNKNOWN) {
    USB_LOG("getLinuxOSVer OS Version previously set");
    return true;
  }
  if (::setuid(0) != 0) {
    USB_LOG("getLinuxOSVer:user is not root");
    return false;
  }
  const std::string& root = USBDevicePaths::Current().root;
  struct utsname name;
  if (::uname(&name) == 0 && strcasecmp(name.sysname, "VMkernel") == 0) {
    osKind = USB_HOST_ESXI;
    USB_LOG("getLinuxOSVer: ESXi");
    return true;
  }
  if (Exists(root + "/etc/vmware-release") &&
      FirstLine(root + "/etc/vmware-release").find("VMware ESX ") != std::string::npos) {
    osKind = USB_HOST_ESX;
    USB_LOG("getLinuxOSVer: ESX");
    return true;
  }
  if (Exists(root + "/etc/redhat-release")) {
    const std::string line = FirstLine(root + "/etc/redhat-release");
    const bool zew = Exists(root + "/zew-version");
    int kind = USB_HOST_UNKNOWN;
    if (line.find("Red Hat") != std::string::npos)
      kind = USB_HOST_REDHAT;
    else if (line.find("XenServer") != std::string::npos)
      kind = USB_HOST_XENSERVER;
    else if (!zew && line.find("Cent") != std::string::npos)
      kind = USB_HOST_CENTOS;
    else if (zew && AnyLineHolds(root + "/zew-version", "ZEW_MAJOR_VERSION"))
      kind = USB_HOST_UKA_NEW;
    if (kind != USB_HOST_UNKNOWN) {
      osKind = kind;
      USB_LOG("getLinuxOSVer: kind " + std::to_string(kind));
      return true;
    }
  }
  if (Exists(root + "/etc/SuSE-release")) {
    osKind = USB_HOST_SUSE;
    USB_LOG("getLinuxOSVer: SUSE");
    return true;
  }
  if ((Exists(root + "/VERSION") && AnyLineHolds(root + "/VERSION", "ZEW_MAJOR_VERSION")) ||
      (Exists(root + "/VER_INFO") && AnyLineHolds(root + "/VER_INFO", "ZOF_MAJOR_VERSION"))) {
    osKind = USB_HOST_UKA;
    USB_LOG("getLinuxOSVer: UKA");
    return true;
  }
  osKind = USB_HOST_REDHAT;
  return true;
}

bool USBDevice::CheckUsbArbitrator() {
  int status = 1;
  if (osKind == USB_HOST_ESX)
    status = Run("ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null 2>&1");
  else if (osKind == USB_HOST_ESXI)
    status = Run("ps | grep -i -q vmware-usbarbitrator > /dev/null 2>&1");
  usbArbitratorFree = status != 0;
  if (!usbArbitratorFree) USB_LOG("usbarbitrator serice is running.. please stop it");
  return usbArbitratorFree;
}

bool USBDevice::isSGDriverLoaded() {
  if (osKind == USB_HOST_ESX || osKind == USB_HOST_ESXI) {
    USB_LOG("isSGDriverLoaded():ESX or ESXi Found");
    return false;
  }
  const std::string output = executeCmd("lsmod | grep -w sg >/dev/null;echo $?");
  return !output.empty() && std::strtol(output.c_str(), nullptr, 10) == 0;
}

std::string USBDevice::executeCmd(const std::string& command) {
  USB_LOG(command);
  const HostCommandResult result = HostProcess::Commands().Read(command, 512, kCommandTimeout);
  if (result.status == -1) {
    USB_LOG(result.timedOut ? "executeCmd : command timed out" : "executeCmd : popen failed");
    return std::string();
  }
  std::string output = result.output.c_str();  // up to the first zero byte
  USB_LOG(output);
  return output;
}

bool USBDevice::CopyRuleFile(const std::string& folder, const std::string& file) {
  if (!Exists(folder)) {
    USB_LOG(folder + " Path does not exists to copy udev file");
    return false;
  }
  if (Run("cp -fH " + Quoted(m_ruleDir.Path() + "/" + file) + " " + Quoted(folder) +
          " > /dev/null 2>&1") == -1) {
    USB_LOG("CopyFile fdi file failed");
    return false;
  }
  if (Run("chmod 755 " + Quoted(folder + file) + " > /dev/null 2>&1") == -1) {
    USB_LOG("Change file permission to 755");
    return false;
  }
  ::sync();
  return true;
}

bool USBDevice::udevhalInstall() {
  // The rule files are written in a private folder of our own, never under a name in /tmp
  // that another user could have prepared.
  if (!m_ruleDir.Made()) {
    m_ruleDir = PrivateFolder(USBDevicePaths::Current().rulesParent + "/secupd-rules.XXXXXX",
                              PrivateFolder::REMOVE_TREE);
    if (!m_ruleDir.Made()) {
      installFailure = m_ruleDir.Failure();
      USB_LOG(installFailure);
      return false;
    }
  }
  bool written = false;
  {
    std::ofstream vorn(m_ruleDir.Path() + "/" + kVornRules, std::ios::trunc);
    for (const char* model :
         {"SECUPD", "GRL001", "GRL002", "GRL021", "GRL022", "GRL101", "GRL102"}) {
      vorn << "KERNEL==\"sd*\", ATTRS{model}==\"" << model << "\", OPTIONS+=\"last_rule\"\n";
    }
    written = static_cast<bool>(vorn);
  }
  if (written) {
    std::ofstream usb(m_ruleDir.Path() + "/" + kUsbRules, std::ios::trunc);
    usb << "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
        << "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
        << "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n\n";
  }
  getLinuxOSVer();
  for (const std::string& folder : USBDevicePaths::Current().ruleFolders) {
    CopyRuleFile(folder, kUsbRules);
    CopyRuleFile(folder, kVornRules);
  }
  const bool reloaded = RestartUdevRules();
  if (osKind == USB_HOST_SUSE && IsHalDaemonRunning()) {
    halDaemonStopped = true;
    if (!StopHalDaemon()) {
      installFailure = "the HAL daemon could not be stopped";
      USB_LOG("failed to stop the haldaemon");
      USB_LOG("Udev rule not successfully Installed");
      return false;
    }
    USB_LOG("stopped haldaemon");
    USB_LOG("Udev rule successfully Installed");
    return true;
  }
  if (!reloaded) installFailure = "the udev rules could not be reloaded";
  USB_LOG(reloaded ? "Udev rule successfully Installed" : "Udev rule not successfully Installed");
  return reloaded;
}

bool USBDevice::udevhalUninstall() {
  getLinuxOSVer();
  for (const std::string& folder : USBDevicePaths::Current().ruleFolders) {
    ::unlink((folder + kUsbRules).c_str());
    ::unlink((folder + kVornRules).c_str());
  }
  RestartUdevRules();
  if (osKind == USB_HOST_SUSE && halDaemonStopped) {
    USB_LOG(StartHalDaemon() ? "started haldaemon" : "failed to start the haldaemon");
  }
  USB_LOG("Udev  successfully Uninstalled");
  return true;
}

bool USBDevice::RemoveRulesLeftBehind() {
  bool found = false;
  for (const std::string& folder : USBDevicePaths::Current().ruleFolders) {
    for (const char* file : {kUsbRules, kVornRules}) {
      struct stat info;
      const std::string path = folder + file;
      if (::lstat(path.c_str(), &info) != 0) continue;
      found = true;
      USB_LOG("removing a udev rule file an earlier run left: " + path);
      ::unlink(path.c_str());
    }
  }
  if (found) ReloadUdevRules();
  return found;
}

bool USBDevice::RestartUdevRules() { return ReloadUdevRules(); }

bool USBDevice::IsHalDaemonRunning() {
  USB_LOG("Inside secureGrael::IsHalDaemonRunning");
  const std::string daemon = USBDevicePaths::Current().root + "/etc/init.d/haldaemon";
  if (::access(daemon.c_str(), X_OK) != 0) return false;
  const HostCommandResult status =
      HostProcess::Commands().Read("/etc/init.d/haldaemon status", 1024, kCommandTimeout);
  if (status.status == -1) return false;
  const bool running = halStatusSaysRunning(status.output);
  if (running) USB_LOG("haldaemon is running");
  return running;
}

bool USBDevice::StopHalDaemon() { return Run("/etc/init.d/haldaemon stop > /dev/null 2>&1") != -1; }

bool USBDevice::StartHalDaemon() {
  return Run("/etc/init.d/haldaemon start > /dev/null 2>&1") != -1;
}

bool USBDevice::GetDeviceWithLabel(std::string& path) {
  USB_LOG("USBDevice::GetDeviceWithLabel Start");
  path.clear();
  const bool listed = Locator().FindByLabel(label, sgDriverAbsent != 0, disksBefore, path);
  if (!listed)
    USB_LOG("USBDevice::GetSDDevices failed");
  else if (!path.empty())
    USB_LOG("USBDevice::GetDeviceWithLabel -> found a device " + path);
  USB_LOG("USBDevice::GetDeviceWithLabel :End");
  return listed;
}

void USBDevice::RecordDisksBeforeAttach() { disksBefore = Locator().PresentDisks(); }

std::string USBDevice::GetMountFolder() {
  return osKind == USB_HOST_ESXI ? USBDevicePaths::Current().esxiMountFolder : m_mountFolder.Path();
}

bool USBDevice::PrepareMountFolder() {
  getLinuxOSVer();
  if (osKind == USB_HOST_ESXI || m_mountFolder.Made()) return true;
  // A folder of a fixed name in /tmp could be another user's (or a link) before the run: the disk
  // goes into a folder nobody else can know or make.
  m_mountFolder = PrivateFolder(USBDevicePaths::Current().mountParent + "/SECUPD.XXXXXX",
                                PrivateFolder::REMOVE_EMPTY);
  if (m_mountFolder.Made()) return true;
  USB_LOG("mkdir Mount directory Failed.");
  USB_LOG(m_mountFolder.Failure());
  return false;
}

bool USBDevice::getDevicePath() {
  getLinuxOSVer();
  const USBDevicePaths& paths = USBDevicePaths::Current();
  if (osKind == USB_HOST_ESXI) {
    for (int attempt = 0; attempt < 60; ++attempt) {
      Run(kRescan);
      if (!VirtualDiskOnUsbBus(paths.esxiDiskUsbId)) continue;
      Run(kAutomount);
      Run(kRescan);
      if (!Pause(2)) return false;
      if (VolumeListed(label)) return true;
      USB_LOG("getDevicePath: Device Not Found and Trying to Find again");
    }
    return false;
  }
  if (!PrepareMountFolder()) return false;
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::string device;
    GetDeviceWithLabel(device);
    if (device.empty()) {
      USB_LOG("GetDevice Failed. Re-trying");
      if (!Pause(1)) return false;
      continue;
    }
    // Read-only: the controller's data is only looked at, never changed from the host.
    const std::string command = "mount -t vfat -oshortname=mixed,ro " + Quoted(device) + " " +
                                Quoted(m_mountFolder.Path()) + " > /dev/null 2>&1";
    USB_LOG(command);
    const HostCommandResult mounted = HostProcess::Commands().Run(command, kCommandTimeout);
    if (hostCommandSucceeded(mounted)) {
      m_mounted = true;
      return true;
    }
    // A mount that hung on the disk would hang again: the attempts end with it.
    if (mounted.timedOut) {
      USB_LOG("Mount timed out.");
      return false;
    }
    USB_LOG("Mount Failed. Re-trying");
    if (!Pause(1)) return false;
  }
  return false;
}

bool USBDevice::MountedHere() {
  return m_mounted ||
         (m_mountFolder.Made() && ZarnPlatform::Files().IsMountPoint(m_mountFolder.Path()));
}

bool USBDevice::Unmount() {
  // What is mounted there counts, not whether this object's own mount command said so.
  if (osKind == USB_HOST_ESXI || !MountedHere()) return false;
  const std::string command = "umount " + Quoted(m_mountFolder.Path()) + " > /dev/null 2>&1";
  USB_LOG(command);
  if (Run(command) != 0) {
    USB_LOG("UnMount Failed.");
    return false;
  }
  m_mounted = false;
  m_mountFolder.Remove();
  return true;
}

bool USBDevice::CleanMountedPartition() {
  getLinuxOSVer();
  bool removed = false;
  if (osKind == USB_HOST_ESXI) {
    for (int attempt = 0; attempt < 5 && !removed; ++attempt) {
      USB_LOG("Trying to rescan to remove stale SECUPD link");
      if (Run(kRescan) != 0) {
        USB_LOG("Rescan Failed.");
      } else {
        USB_LOG("Trying to find device after rescan");
        if (!VolumeListed(label)) {
          USB_LOG("Device Removed, Quitting");
          removed = true;
          break;
        }
      }
      if (!Pause(2)) break;
    }
  }
  USB_LOG("Leaving CleanMountedPartition");
  return removed;
}
