#include "QueryKVL.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "GTWFileUtil.h"
#include "GraelHostFiles.h"
#include "LinuxEnumerateDevices.h"
#include "StopRequest.h"
#include "ZarnPlatform.h"
#include "secureGrael.h"

const char ESXi_DEVICE_PATH[] = "/vmfs/volumes/SECUPD/";
const char ESXi_LIST_MOUNTED_DEVICES[] = "ls /vmfs/volumes/ | grep ";
const char ESXi_RESCAN_COMMAND[] = "esxcli storage filesystem rescan";
const char ESXi_AUTOMOUNT_COMMAND[] = "esxcli storage filesystem automount";
const char ESXi_IS_SECUPD_ATTACHED_COMMAND[] = "lsusb | grep -i 0624:0250 > /dev/null";
const unsigned char UMOUNT_WAIT_TIME = 7;

char DynMountPoint[1024] = {};
std::list<cfgEntry> KvlRequest;

namespace {

constexpr int kSearchPasses = 60;
constexpr int kMountAttempts = 60;
constexpr size_t kCommandOutputBytes = 512;
constexpr char kStopped[] = "The run was told to stop or its time is up: no further attempt";

IZarnFiles& files() { return ZarnPlatform::Files(); }
std::string quote(const std::string& text) { return GTWFileUtil::QuoteForShell(text); }

// "lsmod | grep -w sg" printed a non-zero status: the SCSI generic driver is missing.
bool sgDriverMissing() {
  return std::strtol(executeCmd("lsmod | grep -w sg >/dev/null;echo $?").c_str(), nullptr, 10) != 0;
}

}  // namespace

namespace {

// The mount points of /proc/self/mountinfo in their order there (the octal
// escapes of blanks and backslashes decoded).
std::vector<std::string> mountPoints() {
  std::vector<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devices, root, field;
    if (!(fields >> id >> parent >> devices >> root >> field)) {
      continue;
    }
    std::string point;
    for (size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        const std::string digits = field.substr(i + 1, 3);
        if (digits.find_first_not_of("01234567") == std::string::npos) {
          point += static_cast<char>(std::stoi(digits, nullptr, 8));
          i += 3;
          continue;
        }
      }
      point += field[i];
    }
    points.push_back(point);
  }
  return points;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

// Whether the path is the mount point of a mount of this process's namespace.
bool isMountPoint(const std::string& path) {
  const std::string wanted = withoutTrailingSlashes(path);
  for (const auto& point : mountPoints()) {
    if (point == wanted) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> mountPointsUnder(const std::string& folder) {
  const std::string prefix = withoutTrailingSlashes(folder) + "/";
  std::vector<std::string> inside;
  for (const auto& point : mountPoints()) {
    if (point.compare(0, prefix.size(), prefix) == 0) {
      inside.push_back(point);
    }
  }
  // Later mounts (stacked or nested) come later in the table: undo them first.
  std::reverse(inside.begin(), inside.end());
  return inside;
}

std::string executeCmd(const std::string& command) {
  ZARN_LOG(command);
  std::string output;
  if (!zarnRead(command, kCommandOutputBytes, output)) {
    ZARN_LOG("executeCmd : popen failed");
    output.clear();
  }
  ZARN_LOG(output);
  return output;
}

bool secureGrael::isSGDriverLoaded() { return !sgDriverMissing(); }

std::string secureGrael::getDevicePath(std::string& label) {
  ZARN_LOG("getDevicePath: Entering");
  if (label.empty()) {
    ZARN_LOG("getDevicePath: Volume name is empty ");
    return "";
  }
  if (osKind == ESXi) {
    for (int pass = 0; pass < kSearchPasses && !kq_stop::Requested(); ++pass) {
      ZARN_LOG("getDevicePath: going through ESXi way of mounting ");
      zarnRun(ESXi_RESCAN_COMMAND);
      if (zarnRun(ESXi_IS_SECUPD_ATTACHED_COMMAND) != 0) {
        continue;
      }
      ZARN_LOG("getDevicePAth: SECUPD attached on ESXi");
      zarnRun(ESXi_AUTOMOUNT_COMMAND);
      zarnRun(ESXi_RESCAN_COMMAND);
      if (!zarnSleep(2)) {
        break;
      }
      if (zarnRun(std::string(ESXi_LIST_MOUNTED_DEVICES) + quote(label) + " > /dev/null") == 0) {
        ZARN_LOG("getDevicePath: ESXi mount path found");
        return ESXi_DEVICE_PATH;
      }
      ZARN_LOG("getDevicePath: Device Not Found and Trying to Find again");
    }
  } else {
    bool blockDevicesOnly = false;
    if (sgDriverMissing()) {
      ZARN_LOG("getDevicePath: SG driver is not loaded ");
      blockDevicesOnly = true;
    }
    if (osKind == ESX || osKind == ESX4 || osKind == ESX4_1) {
      blockDevicesOnly = true;
    }
    for (int pass = 0; pass < kSearchPasses; ++pass) {
      zarnRun("/sbin/blockdev --report /dev/sd* > /dev/null 2>&1");
      CLinuxEnumerateDevices enumerator(blockDevicesOnly);
      enumerator.disksBefore = disksBeforeAttach;
      if (!zarnSleep(5)) {
        ZARN_LOG(kStopped);
        break;
      }
      std::string path;
      if (enumerator.GetDeviceWithLabel(label, path)) {
        ZARN_LOG("CEnumerateDevices found a device ");
        if (!path.empty()) {
          ZARN_LOG(path);
          return path;
        }
      }
      ZARN_LOG("Trying to find device ");
    }
  }
  ZARN_LOG("Could not find the device after all the retries ");
  return "";
}

// A mount folder is used only when it is a real directory of root's that
// nobody else may change: the controller's files are read from it and the
// drop box is written through it.
bool secureGrael::makeMountFolder(const std::string& folder) {
  ZARN_LOG("Creating directory mkdir -p " + quote(folder));
  if (!files().MakeFolders(folder)) {
    ZARN_LOG("mkdir failed");
    return false;
  }
  if (!files().IsRootOnlyFolder(folder)) {
    ZARN_LOG("Mount folder " + folder + " is not a directory owned by root and closed to others");
    return false;
  }
  ZARN_LOG("Directory Created");
  return true;
}

// Removes an empty mount folder; never one that is still a mount point, and
// never its contents.
bool secureGrael::removeMountFolder(const std::string& folder) {
  if (files().IsMountPoint(folder)) {
    ZARN_LOG("Umount Error Num = " + std::to_string(EBUSY));
    return false;
  }
  return files().RemoveFolder(folder);
}

// A partition's mount folder: a folder named by its label inside the client's
// private folder, which nobody else can make, replace or link.
std::string secureGrael::mountFolderOf(const std::string& label) const {
  return privateFolder.empty() ? std::string() : privateFolder + "/" + label;
}

bool secureGrael::mountPartition(const std::string& label, bool readWrite) {
  const std::string link = StatSecGrlDev + label;
  const std::string folder = mountFolderOf(label);
  ZARN_LOG(readWrite ? "mountDynPartition" : "mountStatPartition");
  std::string wanted = label;
  const std::string device = getDevicePath(wanted);
  if (device.empty()) {
    ZARN_LOG("Correct Volume Label not found.  Partition Not Mounted");
    return false;
  }
  if (readWrite && osKind == ESXi) {
    return true;  // the host mounted it under /vmfs/volumes itself
  }
  if (folder.empty()) {
    ZARN_LOG("No private folder to mount " + label + " in");
    return false;
  }
  if (!makeMountFolder(folder)) {
    return false;
  }
  const std::string linkCommand = "ln -sf " + quote(device) + " " + quote(link);
  ZARN_LOG("Creating Link " + linkCommand);
  if (!files().ReplaceLink(device, link)) {
    ZARN_LOG("Link creation failed");
    removeMountFolder(folder);
    return false;
  }
  ZARN_LOG("Link created");
  ZARN_LOG("Mounting partition " + link + " on " + folder);
  const std::string mountCommand =
      readWrite ? "mount -n -t vfat -oshortname=mixed,rw " + quote(link) + " " + quote(folder)
                : "mount -t vfat -oshortname=mixed,ro " + quote(link) + " " + quote(folder) +
                      " > /dev/null 2>&1";
  ZARN_LOG(mountCommand);
  for (int attempt = 0; attempt < kMountAttempts; ++attempt) {
    if (!zarnSleep(1)) {
      ZARN_LOG(kStopped);
      break;
    }
    if (zarnRun(mountCommand) == 0) {
      ZARN_LOG(readWrite ? "Dynamic Partition Mounted" : "Partition Mounted");
      currentPartition = link;
      return true;
    }
    ZARN_LOG("Mount Failed. Re-trying");
  }
  ZARN_LOG("mount failed");
  removeMountFolder(folder);
  files().RemoveFile(link);
  return false;
}

bool secureGrael::mountStatPartition(std::string label) { return mountPartition(label, false); }

bool secureGrael::mountDynPartition() { return mountPartition(dynDriveName, true); }

bool secureGrael::unmountStatPartition(std::string label) {
  ZARN_LOG("-- umountStatPartition Entry");
  if (!getLinuxOSVer()) {
    return false;
  }
  const std::string folder = mountFolderOf(label);
  if (!label.empty() && !folder.empty()) {
    // Only a mount this client made in its own folder, never through a link.
    if (files().IsMountPoint(folder)) {
      const int error = files().Unmount(folder);
      if (error != 0) {
        ZARN_LOG("Umount Error Num = " + std::to_string(error));
      }
    }
    ZARN_LOG("static partition umounted.");
    removeMountFolder(folder);
  }
  files().RemoveLinksStartingWith(StatSecGrlDev);  // every partition's device link
  currentPartition.clear();
  return true;
}

bool secureGrael::unmountDynPartition() {
  ZARN_LOG("-- umountDynPartition Entry");
  if (!getLinuxOSVer()) {
    ZARN_LOG("getLinuxOSVer failed");
    return false;
  }
  if (osKind == ESXi) {
    ZARN_LOG("Unmount not needed for ESXi");
    currentPartition.clear();
    return true;
  }
  const std::string folder = mountFolderOf(dynDriveName);
  unsigned busyWaits = 0;
  // Only mounts this client made in its own folder, never through a link: a
  // drop box mounted several times is freed one mount per pass.
  while (!folder.empty() && files().IsMountPoint(folder)) {
    ZARN_LOG("Unmounting dir -> " + folder);
    const int error = files().Unmount(folder);
    if (error == 0) {
      ZARN_LOG("Umount Successful");
      continue;
    }
    ZARN_LOG("Umount Error Num = " + std::to_string(error));
    if (error != EBUSY || busyWaits >= UMOUNT_WAIT_TIME) {
      break;
    }
    ++busyWaits;
    if (!zarnSleep(1)) {
      break;
    }
  }
  // A drop box still mounted keeps its folder: the controller's files stay untouched.
  if (!folder.empty()) {
    removeMountFolder(folder);
  }
  files().RemoveLinksStartingWith(StatSecGrlDev);  // every partition's device link
  currentPartition.clear();
  return true;
}

int secureGrael::isMonolithic() {
  _GTWIPMICommandData record;
  if (!ProcessRawIPMIRequest(record, {GRAEL_NETFN, 0xBD})) {
    return -1;
  }
  if (record.ResponseBuffer[2] != 0) {
    ZARN_LOG("Monolithic Mirelo System");
    return 1;
  }
  ZARN_LOG("Modular Mirelo System");
  return 0;
}

int secureGrael::isDepCheckSupported() {
  _GTWIPMICommandData record;
  if (!ProcessRawIPMIRequest(record, {GRAEL_NETFN, MIRELO_INFORMATION, 0x01})) {
    return -1;
  }
  if (record.ResponseBuffer[2] != 0) {
    return 0;
  }
  ZARN_LOG("Return Code 0");
  const unsigned major = record.ResponseBuffer[3];
  const unsigned minor = record.ResponseBuffer[4];
  if (isMonolithic() == 0) {
    return (major > 1 && minor >= 20) ? 1 : 0;
  }
  return (major >= 1 && minor >= 30) ? 1 : 0;
}
