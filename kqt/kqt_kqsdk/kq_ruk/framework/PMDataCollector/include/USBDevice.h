// The front end's access to the controller's virtual USB disk "SECUPD": host detection, the USB
// arbitrator check, the udev rules that keep automounters away, finding the disk by its FAT label
// and SCSI model, the read-only mount in a private folder and its removal. Diagnostics go to
// standard error.
#pragma once

#include <set>
#include <string>
#include <vector>

// Host operating-system kinds.
enum USBHostKind {
  USB_HOST_UNKNOWN = -1,
  USB_HOST_REDHAT = 0,
  USB_HOST_SUSE = 1,
  USB_HOST_XENSERVER = 4,
  USB_HOST_UKA = 5,
  USB_HOST_ESX = 6,
  USB_HOST_UKA_NEW = 9,
  USB_HOST_CENTOS = 12,
  USB_HOST_ESXI = 14,
};

// The fixed places the class works with; tests point them into a private folder.
struct USBDevicePaths {
  std::vector<std::string> ruleFolders = {"/etc/udev/rules.d/", "/lib/udev/rules.d/",
                                          "/run/udev/rules.d/"};
  // Where the private mount folder ("SECUPD." and six random characters) is made.
  std::string mountParent = "/tmp";
  // Where the private folder of the udev rule files ("secupd-rules." and six random characters)
  // is made.
  std::string rulesParent = "/tmp";
  std::string esxiMountFolder = "/vmfs/volumes/SECUPD/";
  std::string root;  // prefix of the release files and of /etc/init.d/haldaemon, /sbin/udevadm
  // The controller's virtual disk as lsusb names it on ESXi (vendor:product in hexadecimal), the
  // build setting KQT_VIRTUAL_DISK_USB_ID; empty: the disk cannot be recognised there.
  std::string esxiDiskUsbId = KQT_VIRTUAL_DISK_USB_ID;

  static USBDevicePaths& Current();
};

// Finds the controller's disk by its FAT volume label: the storage client's enumeration unless
// tests replace it.
class IUsbDiskLocator {
 public:
  virtual ~IUsbDiskLocator() = default;
  // False when the enumeration failed; otherwise `path` is the disk's node, empty when no disk
  // but those of `disksBefore` carries the label.
  virtual bool FindByLabel(const std::string& label, bool sgDriverAbsent,
                           const std::set<std::string>& disksBefore, std::string& path) = 0;
  // The SCSI disks ("/dev/sdX") the host shows now.
  virtual std::set<std::string> PresentDisks() = 0;
};
// Installs a replacement (null: the storage client's enumeration); returns the previous one.
IUsbDiskLocator* SetUsbDiskLocator(IUsbDiskLocator* replacement);

// A folder of this process's own, made with mkdtemp from a pattern ending in "XXXXXX": mode 0700
// and a name nobody could know beforehand, so no other user can make, swap or read it; locked
// (flock) while the object holds it, so a later run's clean-up leaves it alone. The object
// removes it when it goes: with everything in it, or, for a folder that something is mounted on,
// only while it is empty.
class PrivateFolder {
 public:
  enum Removal { REMOVE_TREE, REMOVE_EMPTY };
  PrivateFolder() = default;
  PrivateFolder(const std::string& pattern, Removal removal);
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool Made() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }
  // Why the folder could not be made (empty when it was).
  const std::string& Failure() const { return m_failure; }
  void Remove();

 private:
  std::string m_path;
  std::string m_failure;
  Removal m_removal = REMOVE_TREE;
};

class USBDevice {
 public:
  USBDevice();
  // Sets the sg-driver-absent flag; `arbitratorFree` tells whether the arbitrator check passed.
  USBDevice(int sgDriverAbsent, bool& arbitratorFree);
  ~USBDevice();
  USBDevice(const USBDevice&) = delete;
  USBDevice& operator=(const USBDevice&) = delete;

  bool getLinuxOSVer();
  bool isSGDriverLoaded();
  bool udevhalInstall();
  bool udevhalUninstall();
  // Removes the rule files that a run which never reached its uninstall (killed, crashed) left in
  // the rule folders, and reloads udev when there were any; true when it found some.
  static bool RemoveRulesLeftBehind();
  bool RestartUdevRules();
  bool GetDeviceWithLabel(std::string& path);
  // Records the disks the host shows now, before the controller is asked to expose its disk:
  // none of them is ever taken for it.
  void RecordDisksBeforeAttach();
  // Makes the private mount folder once per object (not on ESXi); false, with the reason logged,
  // when this host cannot give one.
  bool PrepareMountFolder();
  bool getDevicePath();
  std::string GetMountFolder();
  // Unmounts what is mounted in this object's mount folder (its own mount, or one the mount
  // table shows there).
  bool Unmount();
  bool CleanMountedPartition();
  std::string executeCmd(const std::string& command);
  bool CheckUsbArbitrator();
  bool IsHalDaemonRunning();
  bool StartHalDaemon();
  bool StopHalDaemon();

  int sgDriverAbsent = 0;
  std::string label;
  int osKind = USB_HOST_UNKNOWN;
  bool usbArbitratorFree = true;
  bool halDaemonStopped = false;
  // Why the last udevhalInstall failed.
  std::string installFailure;
  // The disks that were there before the controller exposed its disk.
  std::set<std::string> disksBefore;

 private:
  bool CopyRuleFile(const std::string& folder, const std::string& file);
  bool MountedHere();
  PrivateFolder m_ruleDir;      // the rule files are written here
  PrivateFolder m_mountFolder;  // the disk is mounted here
  bool m_mounted = false;
};

// Clears the folders of `parent` whose names start with `prefix` that a run which never ended
// (killed, crashed) left: root's own, closed to others and not locked by a run at work. What is
// mounted in them is unmounted first; a folder that still holds a mount stays.
void ClearFoldersLeftBehind(const std::string& parent, const std::string& prefix);

// Writes "FILE:LINE TEXT" to standard error.
void usbLog(const char* file, int line, const std::string& text);
#define USB_LOG(text) usbLog(__FILE__, __LINE__, (text))

// True when `path` is a directory (not a link) owned by the effective user, with no access for
// group or others.
bool IsPrivateDirectory(const std::string& path);
// Creates `path` with mode 0700 when missing (closes an existing one of ours to others); true
// when it is then a private directory. A link or another user's folder is refused.
bool MakePrivateDirectory(const std::string& path);
