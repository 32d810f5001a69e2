// Host folders, files and device names that the storage client uses.
#pragma once

extern const char RHatUdevLibDir[];  // "/etc/udev/rules.d/"
extern const char AltUdevLibDir1[];  // "/lib/udev/rules.d/"
extern const char AltUdevLibDir2[];  // "/run/udev/rules.d/"
extern const char RedHatRel[];
extern const char SuseRel[];
extern const char ESXRel[];
extern const char ZEWRel[];
extern const char ZOFRel[];
extern const char NewZOFRel[];
extern const char ESXiKernel[];
extern const char RHatPartDir[];    // "/tmp/": parent of the mount folders
extern const char StatSecGrlDev[];  // "/dev/secgrlupd-": prefix of the device links

extern const char ESXi_DEVICE_PATH[];
extern const char ESXi_LIST_MOUNTED_DEVICES[];
extern const char ESXi_RESCAN_COMMAND[];
extern const char ESXi_AUTOMOUNT_COMMAND[];
extern const char ESXi_IS_SECUPD_ATTACHED_COMMAND[];
extern const unsigned char UMOUNT_WAIT_TIME;

// Generation code (0 to 6) of response byte 8 of the generation request.
int decodeGeneration(unsigned char code);
// Sends the generation request in the shared record; 0 when it failed.
int queryGeneration();
