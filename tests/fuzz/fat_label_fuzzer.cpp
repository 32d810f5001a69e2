// The FAT volume label reader of the controller's disks (getLabel): the boot sector's geometry,
// the FAT12/16 root directory and the FAT32 root cluster chain, over any image. The input is
// written to a file in the scratch folder and read as the disk it stands for; the reader is also
// asked at a volume offset the image's first byte names, as a partitioned disk would be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "LinuxUtils.h"
#include "fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string image = kqt_fuzz::ScratchFolder::instance().write("disk.img", data, size);
  getLabel(image);
  if (size > 0) {
    if (device* disk = open_dev(image.c_str())) {
      unsigned char* label = nullptr;
      getLabel(disk, static_cast<unsigned long long>(data[0]) * 512, &label);
      close_dev(disk);
    }
  }
  return 0;
}
