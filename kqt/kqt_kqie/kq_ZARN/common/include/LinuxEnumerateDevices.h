// Finds, among the host's SCSI disks, the block device whose FAT volume label
// begins with a wanted label.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class CLinuxEnumerateDevices {
 public:
  // The SCSI generic driver's identity record of a device.
  struct sg_scsi_id_record {
    int host_no;
    int channel;
    int scsi_id;
    int lun;
    int scsi_type;
    short h_cmd_per_lun;
    short d_queue_depth;
    int unused[2];
  };

  struct sg_device_info {
    sg_scsi_id_record scsiId;
    std::string blockDevice;  // sd device with the same SCSI address; empty until found
  };

  // Reply of the SCSI id-and-LUN request: byte 0 id, 1 LUN, 2 channel, 3 host.
  struct scsi_idlun {
    int four_in_one;
    int host_unique_id;
  };

  CLinuxEnumerateDevices();
  explicit CLinuxEnumerateDevices(bool sdOnly);
  ~CLinuxEnumerateDevices();

  // False when a listing step failed; true otherwise, path set only when a device was found.
  bool GetDeviceWithLabel(const std::string& label, std::string& path);
  bool GetAllSGDevices();
  bool GetEumlatedSGDevices();
  bool GetSDDevices();
  bool SearchSGDevice(std::string path, scsi_idlun& address, int host);
  // Appends "/dev/<name>" for each entry of a sysfs class folder in listing order, "." and ".."
  // left out; false when the folder cannot be listed.
  static bool ClassFolderDeviceNodes(const char* folder, std::vector<std::string>& nodes);
  // prefix ("/dev/sg" when null) + n in decimal (numeric) or as the sd letter suffix.
  static void MakeDeviceName(char* dst, const char* prefix, int n, int numeric);

  // The SCSI disks ("/dev/sd" and letters) the host shows now.
  static std::set<std::string> PresentDisks();

  std::map<std::string, sg_device_info> sgDeviceMap;
  // Disks that were there before the partition was attached: never the controller's, whatever
  // their label and model say.
  std::set<std::string> disksBefore;
  std::vector<std::string> sgDeviceNames;
  bool sdOnly;
};

// Whether the disk's SCSI model, where sysfs shows one, names the label
// (blanks at the end of either ignored).
bool diskModelMatches(const std::string& devicePath, const std::string& label,
                      const std::string& sysBlock = "/sys/block");
