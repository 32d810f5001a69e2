/*
 * Finds the block device that carries a given volume label, using /dev, sysfs and SCSI ioctls. By
 * default GetDeviceWithLabel collects the sg nodes, keeps those on emulated hosts in sgDeviceMap,
 * and then pairs them with sd nodes by SCSI address; with sdOnly the map is filled straight from
 * the sd nodes. Each step works on what the one before left in sgDeviceNames and sgDeviceMap, so
 * their order matters. Finally the label, the disk model and the disksBefore set decide which
 * block device is taken.
 */
#include "LinuxEnumerateDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "GraelLog.h"
#include "LinuxUtils.h"

namespace {

// Requests of the SCSI generic and SCSI disk drivers.
constexpr unsigned long kSgEmulatedHost = 0x2203;
constexpr unsigned long kSgGetScsiId = 0x2276;
constexpr unsigned long kScsiGetIdLun = 0x5382;
constexpr unsigned long kScsiGetBusNumber = 0x5386;

constexpr int kMostSgNames = 4096;
// 26 one-letter, 676 two-letter and 17576 three-letter suffixes, "a" to "zzz". MakeDeviceName uses
// the same bound, with 18277 as its last valid number.
constexpr int kMostSdNames = 18278;
const char kSysfsSgDir[] = "/sys/class/scsi_generic";

std::string deviceName(const char* prefix, int n, int numeric) {
  // MakeDeviceName does not check the room in its target; 64 bytes hold the short prefixes used
  // here and a suffix of at most four letters.
  char name[64];
  CLinuxEnumerateDevices::MakeDeviceName(name, prefix, n, numeric);
  return name;
}

// The candidate names prefix + suffix(n), n below `count`, in the order of n,
// that have an entry in /dev. /dev is listed once: probing every possible
// name costs thousands of failed opens per search. When /dev cannot be
// listed, every candidate is returned and the opens decide.
std::vector<std::string> candidateNames(const char* prefix, int count) {
  std::unordered_set<std::string> present;
  bool listed = false;
  if (DIR* dev = opendir("/dev")) {
    listed = true;
    while (const dirent* entry = readdir(dev)) {
      present.insert(std::string("/dev/") + entry->d_name);
    }
    closedir(dev);
  }
  std::vector<std::string> names;
  for (int n = 0; n < count; ++n) {
    std::string name = deviceName(prefix, n, 0);
    if (!listed || present.count(name) != 0) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

// Strips only the end of the text. Both FAT labels and SCSI model strings are padded there with
// spaces, which would otherwise spoil the comparison.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Compares the label with the model that sysfs reports for the whole disk: "/dev/sdb1" is cut to
// "sdb", and the file read is sdb/device/model below sysBlock. A model that cannot be read counts
// as a match, so this check can only reject a disk whose model is known.
bool diskModelMatches(const std::string& devicePath, const std::string& label,
                      const std::string& sysBlock) {
  std::string disk = devicePath.substr(devicePath.rfind('/') + 1);
  while (!disk.empty() && disk.back() >= '0' && disk.back() <= '9') {
    disk.pop_back();
  }
  std::ifstream in(sysBlock + "/" + disk + "/device/model");
  std::string model;
  if (!in || !std::getline(in, model)) {
    return true;  // no model to compare on this host
  }
  return trimmed(model) == trimmed(label);
}

CLinuxEnumerateDevices::CLinuxEnumerateDevices() : sdOnly(false) {}

CLinuxEnumerateDevices::CLinuxEnumerateDevices(bool sdOnlyFlag) : sdOnly(sdOnlyFlag) {
  ZARN_LOG("CEnumerateDevices::CLinuxEnumerateDevices");
}

CLinuxEnumerateDevices::~CLinuxEnumerateDevices() {
  ZARN_LOG("CEnumerateDevices::~CLinuxEnumerateDevices");
}

// Writes prefix plus a number or a letter suffix into dst, which the caller must make large
// enough. The letters follow the kernel's disk naming: 0 gives "a", 25 "z", 26 "aa", 701 "zz" and
// 702 "aaa". Numbers outside 0 to 18277 give "xxxx".
void CLinuxEnumerateDevices::MakeDeviceName(char* dst, const char* prefix, int n, int numeric) {
  const char* head = prefix != nullptr ? prefix : "/dev/sg";
  if (numeric != 0) {
    std::sprintf(dst, "%s%d", head, n);
    return;
  }
  char suffix[5] = {};
  if (n < 0 || n > 18277) {
    std::strcpy(suffix, "xxxx");
  } else if (n < 26) {
    suffix[0] = static_cast<char>('a' + n);
  } else if (n < 702) {
    // For n = 27 the first letter is (27 - 26) / 26 = 0, "a", and the second is 27 % 26 = 1, "b",
    // giving "ab".
    suffix[0] = static_cast<char>('a' + ((n - 26) / 26) % 26);
    suffix[1] = static_cast<char>('a' + n % 26);
  } else {
    // The 702 shorter names come first, and each first letter then covers 676 names.
    suffix[0] = static_cast<char>('a' + (n - 702) / 676);
    suffix[1] = static_cast<char>('a' + ((n - 26) / 26) % 26);
    suffix[2] = static_cast<char>('a' + n % 26);
  }
  std::sprintf(dst, "%s%s", head, suffix);
}

// Appends to nodes without clearing it. False means that the folder could not be opened; an empty
// folder still gives true.
bool CLinuxEnumerateDevices::ClassFolderDeviceNodes(const char* folder,
                                                    std::vector<std::string>& nodes) {
  DIR* listing = opendir(folder);
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) {
    // "/dev/." and "/dev/.." are no devices.
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    nodes.push_back(std::string("/dev/") + entry->d_name);
  }
  closedir(listing);
  return true;
}

bool CLinuxEnumerateDevices::GetAllSGDevices() {
  ZARN_LOG("CEnumerateDevices::GetAllSGDevices Start");
  struct stat info {};
  // With the sysfs class folder present, its entries name the nodes and none has to be opened
  // here. Otherwise the candidate names in /dev are tried, and those that open are kept.
  if (stat(kSysfsSgDir, &info) == 0 && S_ISDIR(info.st_mode)) {
    ZARN_LOG("CEnumerateDevices::GetAllSGDevices sysfs_sg_dir exists");
    if (!ClassFolderDeviceNodes(kSysfsSgDir, sgDeviceNames)) {
      return false;
    }
  } else {
    for (const auto& name : candidateNames("/dev/sg", kMostSgNames)) {
      const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        sgDeviceNames.push_back(name);
        close(fd);
      }
    }
  }
  ZARN_LOG("CEnumerateDevices::GetAllSGDevices Start");
  return true;
}

// True once at least one node was stored. Nodes that cannot be opened or do not answer the ioctls
// are passed over.
bool CLinuxEnumerateDevices::GetEumlatedSGDevices() {
  if (sgDeviceNames.empty()) {
    return false;
  }
  bool stored = false;
  for (const auto& path : sgDeviceNames) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    int emulated = 0;
    if (ioctl(fd, kSgEmulatedHost, &emulated) == 0 && emulated != 0) {
      sg_device_info info{};
      if (ioctl(fd, kSgGetScsiId, &info.scsiId) == 0) {
        sgDeviceMap[path] = info;
        stored = true;
      }
    }
    close(fd);
  }
  return stored;
}

bool CLinuxEnumerateDevices::SearchSGDevice(std::string path, scsi_idlun& address, int host) {
  // The driver packs the address into one integer: 0x00020103 means id 3, lun 1 and channel 2.
  const int id = address.four_in_one & 0xFF;
  const int lun = (address.four_in_one >> 8) & 0xFF;
  const int channel = (address.four_in_one >> 16) & 0xFF;
  bool matched = false;
  // Bound by reference, so that the block device is stored in the map entry itself and not in a
  // copy.
  for (auto& [node, info] : sgDeviceMap) {
    if (info.scsiId.host_no == host && info.scsiId.scsi_id == id && info.scsiId.lun == lun &&
        info.scsiId.channel == channel) {
      info.blockDevice = path;
      matched = true;
    }
  }
  return matched;
}

// True means that some sd node answered both address requests, even if SearchSGDevice found no sg
// partner for it.
bool CLinuxEnumerateDevices::GetSDDevices() {
  bool answered = false;
  for (const auto& path : candidateNames("/dev/sd", kMostSdNames)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    scsi_idlun address{};
    int host = 0;
    if (ioctl(fd, kScsiGetIdLun, &address) != 0 || ioctl(fd, kScsiGetBusNumber, &host) != 0) {
      close(fd);
      continue;
    }
    if (sdOnly) {
      sg_device_info info{};
      info.blockDevice = path;
      // Without sg nodes the disk is its own key, and GetDeviceWithLabel can walk the map the same
      // way in both modes.
      sgDeviceMap[path] = info;
    } else {
      SearchSGDevice(path, address, host);
    }
    close(fd);
    answered = true;
  }
  return answered;
}

std::set<std::string> CLinuxEnumerateDevices::PresentDisks() {
  std::set<std::string> disks;
  DIR* dev = opendir("/dev");
  if (dev == nullptr) return disks;
  while (const dirent* entry = readdir(dev)) {
    const std::string name = entry->d_name;
    // Takes whole disks only: "sda" and "sdab" pass, "sda1" and "sd" do not. The paths have the
    // same form as the blockDevice values checked against disksBefore.
    if (name.size() > 2 && name.compare(0, 2, "sd") == 0 &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz", 2) == std::string::npos) {
      disks.insert("/dev/" + name);
    }
  }
  closedir(dev);
  return disks;
}

// True says that the search ran, not that it found something: without a match, path keeps the
// value the caller gave it.
bool CLinuxEnumerateDevices::GetDeviceWithLabel(const std::string& label, std::string& path) {
  ZARN_LOG("CEnumerateDevices::GetDeviceWithLabel Start");
  if (!sdOnly) {
    if (!GetAllSGDevices()) {
      ZARN_LOG("CEnumerateDevices::GetAllSGDevices failed");
      return false;
    }
    if (!GetEumlatedSGDevices()) {
      ZARN_LOG("CEnumerateDevices::GetEumlatedSGDevices failed");
      return false;
    }
  }
  if (!GetSDDevices()) {
    ZARN_LOG("CEnumerateDevices::GetSDDevices failed");
    return false;
  }
  for (const auto& [node, info] : sgDeviceMap) {
    if (info.blockDevice.empty()) {
      continue;
    }
    std::string candidate = info.blockDevice;
    ZARN_LOG(candidate);
    std::string found = getLabel(candidate);
    if (found.empty()) {
      // A disk without a label of its own may hold it on the first partition, so "/dev/sdb" is
      // followed by "/dev/sdb1".
      candidate += "1";
      found = getLabel(candidate);
    }
    ZARN_LOG(found);
    // Only the start has to match, because getLabel returns 11 characters padded with spaces. A
    // longer label that begins with the wanted one matches too.
    if (found.empty() || found.compare(0, label.size(), label) != 0) {
      continue;
    }
    // A stray disk that only carries the label is not the controller's.
    if (!diskModelMatches(candidate, found)) {
      ZARN_LOG("CEnumerateDevices::GetDeviceWithLabel -> model of " + candidate +
               " does not match");
      continue;
    }
    // Looks up the whole disk rather than candidate, which may have gained a partition number.
    if (disksBefore.count(info.blockDevice) != 0) {
      ZARN_LOG("CEnumerateDevices::GetDeviceWithLabel -> " + candidate +
               " was there before the attach");
      continue;
    }
    path = candidate;
    ZARN_LOG("CEnumerateDevices::GetDeviceWithLabel -> found a device");
    ZARN_LOG(path);
    break;
  }
  ZARN_LOG("CEnumerateDevices::GetDeviceWithLabel :End");
  return true;
}
