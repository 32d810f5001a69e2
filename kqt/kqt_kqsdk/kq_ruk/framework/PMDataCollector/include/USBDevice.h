// The front end's access to the controller's virtual USB disk "SECUPD": host detection, the USB
// arbitrator check, the udev rules that keep automounters away, finding the disk by its FAT label
// and SCSI model, the read-only mount and its removal. Diagnostics go to standard error.
#pragma once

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
  std::string mountFolder = "/tmp/SECUPD";
  std::string esxiMountFolder = "/vmfs/volumes/SECUPD/";
  std::string root;  // prefix of the release files and of /etc/init.d/haldaemon, /sbin/udevadm
  // The controller's virtual disk as lsusb names it on ESXi (vendor:product in hexadecimal), the
  // build setting KQT_VIRTUAL_DISK_USB_ID; empty: the disk cannot be recognised there.
  std::string esxiDiskUsbId = KQT_VIRTUAL_DISK_USB_ID;

  static USBDevicePaths& Current();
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
  bool RestartUdevRules();
  bool GetDeviceWithLabel(std::string& path);
  bool getDevicePath();
  std::string GetMountFolder();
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

 private:
  bool CopyRuleFile(const std::string& folder, const std::string& file);
  bool PrepareMountFolder();
  std::string m_ruleDir;  // private folder the rule files are written in (mkdtemp)
};

// Writes "FILE:LINE TEXT" to standard error.
void usbLog(const char* file, int line, const std::string& text);
#define USB_LOG(text) usbLog(__FILE__, __LINE__, (text))

// True when `path` is a directory (not a link) owned by the effective user, with no access for
// group or others.
bool IsPrivateDirectory(const std::string& path);
// Creates `path` with mode 0700 when missing (closes an existing one of ours to others); true
// when it is then a private directory. A link or another user's folder is refused.
bool MakePrivateDirectory(const std::string& path);
