// FAT volume label reader: the boot sector and root directory of a device or image file.
#pragma once

#include <cstdint>
#include <string>

// One opened device and the bytes read from it.
struct device {
  int fd;
  const char* fsType;         // "vfat" once a FAT file system was recognised
  char fsVersion[8];          // "FAT12", "FAT16" or "FAT32"
  unsigned char* headBuffer;  // the device's first bytes
  uint32_t headLength;
  unsigned char* windowBuffer;  // one stretch further in
  uint64_t windowOffset;
  uint32_t windowLength;
};

constexpr uint32_t LABEL_HEAD_BYTES = 0x11000;
constexpr uint32_t LABEL_WINDOW_BYTES = 4096;

// The 11 label bytes (blanks kept) of the device or image file; empty when there is none.
std::string getLabel(std::string path);
// Probes the FAT volume at the offset; sets *label to the label entry when one is found.
// -1 when the boot sector cannot be read or its geometry is refused, else 0.
int getLabel(device* dev, unsigned long long offset, unsigned char** label);
// The device's bytes from offset on; null when they cannot be read.
const unsigned char* get_buffer(device* dev, unsigned long long offset, unsigned int length);
// Opens the path read-only and non-blocking; null on failure.
device* open_dev(const char* path);
// Closes the device and frees its buffers and the record.
void close_dev(device* dev);
