/*
 * Reads the volume label of a FAT file system directly from a device, without mounting it. The
 * path version of getLabel opens the device, lets the other version recognise FAT and work out its
 * layout from the boot sector, and copies the label found in the root directory. All reads go
 * through get_buffer, which keeps a head buffer and a movable window in the device. Pointers it
 * returns point into these buffers: a later read can overwrite the window, and close_dev frees
 * both.
 */
#include "LinuxUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The boot sector and directory last probed; the reader serves one thread at a time.
const unsigned char* vs = nullptr;
const unsigned char* dir = nullptr;

constexpr unsigned kEntryBytes = 32;
constexpr unsigned char kLabelAttribute = 0x08;
constexpr int kMostRootClusters = 99;

// FAT stores numbers with the low byte first; building them from bytes works on any host order and
// alignment. The bytes 00 02 give 512.
uint16_t u16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t u32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

bool textAt(const unsigned char* boot, unsigned offset, const char* text) {
  return std::memcmp(boot + offset, text, std::strlen(text)) == 0;
}

// Reads exactly length bytes at offset; false on a short read.
bool readAt(int fd, uint64_t offset, unsigned char* into, uint32_t length, uint32_t& got) {
  got = 0;
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    return false;
  }
  while (got < length) {
    const ssize_t n = read(fd, into + got, length - got);
    // End of file and errors both end the loop; got then tells the caller how many bytes are
    // valid.
    if (n <= 0) {
      break;
    }
    got += static_cast<uint32_t>(n);
  }
  return got >= length;
}

}  // namespace

// Returns a pointer to the bytes at offset, or null when memory runs out or the read falls short.
// Requests that end within the head area use the head buffer, others the window.
const unsigned char* get_buffer(device* dev, unsigned long long offset, unsigned int length) {
  if (offset + length <= LABEL_HEAD_BYTES) {
    if (dev->headBuffer == nullptr) {
      dev->headBuffer = static_cast<unsigned char*>(std::malloc(LABEL_HEAD_BYTES));
      if (dev->headBuffer == nullptr) {
        return nullptr;
      }
    }
    // The head is filled from byte 0, so headLength alone describes what is valid. A request
    // reaching further reads again from 0 into the same buffer, which keeps earlier pointers into
    // it, such as the boot sector, in place.
    if (dev->headLength >= offset + length) {
      return dev->headBuffer + offset;
    }
    uint32_t got = 0;
    const bool full =
        readAt(dev->fd, 0, dev->headBuffer, static_cast<uint32_t>(offset + length), got);
    dev->headLength = got;
    return full ? dev->headBuffer + offset : nullptr;
  }
  if (dev->windowBuffer == nullptr) {
    dev->windowBuffer = static_cast<unsigned char*>(std::malloc(LABEL_WINDOW_BYTES));
    if (dev->windowBuffer == nullptr) {
      return nullptr;
    }
  }
  // A larger request is cut to one window without telling the caller. usableBytes repeats this
  // rule for the directory scans, so the two must change together.
  if (length > LABEL_WINDOW_BYTES) {
    length = LABEL_WINDOW_BYTES;
  }
  if (offset >= dev->windowOffset && offset + length <= dev->windowOffset + dev->windowLength) {
    return dev->windowBuffer + (offset - dev->windowOffset);
  }
  uint32_t got = 0;
  const bool full = readAt(dev->fd, offset, dev->windowBuffer, length, got);
  // Recorded after a short read too, so that later requests are served only from bytes that really
  // arrived.
  dev->windowOffset = offset;
  dev->windowLength = got;
  return full ? dev->windowBuffer : nullptr;
}

namespace {

// Layout taken from the boot sector. The areas are counted in sectors from the start of the file
// system, rootEntries in directory entries of 32 bytes.
struct FatGeometry {
  uint32_t sectorBytes;
  uint32_t clusterSectors;
  uint32_t reserved;
  uint32_t rootEntries;
  uint32_t rootCluster;  // FAT32
  uint32_t fatArea;      // first sector after the FATs
  uint32_t clusters;
};

// The boot sector's geometry; false when its sector size or cluster size is refused.
bool readGeometry(const unsigned char* boot, FatGeometry& g) {
  g.sectorBytes = u16(boot + 11);
  g.clusterSectors = boot[13];
  if ((g.sectorBytes != 512 && g.sectorBytes != 1024 && g.sectorBytes != 2048 &&
       g.sectorBytes != 4096) ||
      g.clusterSectors == 0) {
    return false;
  }
  g.reserved = u16(boot + 14);
  const uint32_t fatCount = boot[16];
  g.rootEntries = u16(boot + 17);
  // A zero in the 16-bit field means that the value stands in the 32-bit one; the FAT size below
  // follows the same rule.
  const uint32_t total = u16(boot + 19) != 0 ? u16(boot + 19) : u32(boot + 32);
  const uint32_t fatSize = u16(boot + 22) != 0 ? u16(boot + 22) : u32(boot + 36);
  g.rootCluster = u32(boot + 44);
  g.fatArea = g.reserved + fatCount * fatSize;
  // Rounds up to whole sectors: 512 entries take 16384 bytes, and (16384 + 511) / 512 gives 32.
  const uint32_t rootDirSectors = (g.rootEntries * kEntryBytes + g.sectorBytes - 1) / g.sectorBytes;
  g.clusters = (total - rootDirSectors - g.fatArea) / g.clusterSectors;
  return true;
}

// Bytes that get_buffer hands back for a request: all of them from the head
// buffer, at most one window further in.
uint32_t usableBytes(uint64_t at, uint32_t length) {
  if (at + length <= LABEL_HEAD_BYTES) return length;
  return length < LABEL_WINDOW_BYTES ? length : LABEL_WINDOW_BYTES;
}

// FAT12/16: the fixed root directory; the last label entry before its end wins.
const unsigned char* scanFixedRoot(device* dev, unsigned long long offset, const FatGeometry& g) {
  const uint32_t rootBytes = g.rootEntries * kEntryBytes;
  const uint64_t at = offset + static_cast<uint64_t>(g.fatArea) * g.sectorBytes;
  const unsigned char* entries = get_buffer(dev, at, rootBytes);
  if (entries == nullptr) return nullptr;
  dir = entries;
  const uint32_t available = usableBytes(at, rootBytes);
  const unsigned char* found = nullptr;
  for (uint32_t i = 0; i < g.rootEntries && (i + 1) * kEntryBytes <= available; ++i) {
    const unsigned char* entry = entries + i * kEntryBytes;
    if (entry[11] == 0) break;
    // Tests for equality, not for the bit, because long-name entries have attribute 0x0F, which
    // includes 0x08.
    if (entry[11] == kLabelAttribute) found = entry;
  }
  return found;
}

// FAT32: the root directory's cluster chain, at most 99 clusters; the first label entry wins.
const unsigned char* scanRootChain(device* dev, unsigned long long offset, const FatGeometry& g) {
  const uint32_t clusterBytes = g.clusterSectors * g.sectorBytes;
  uint32_t cluster = g.rootCluster;
  // The limit also ends a chain that loops back on itself, and clusters below 2 would make the
  // subtraction below wrap.
  for (int n = 0; n < kMostRootClusters && cluster >= 2; ++n) {
    // Data clusters are numbered from 2: with 8 sectors per cluster, cluster 5 starts 24 sectors
    // after the FATs.
    const uint64_t at = offset + (static_cast<uint64_t>(g.fatArea) +
                                  static_cast<uint64_t>(cluster - 2) * g.clusterSectors) *
                                     g.sectorBytes;
    const unsigned char* entries = get_buffer(dev, at, clusterBytes);
    if (entries == nullptr) return nullptr;
    dir = entries;
    const uint32_t available = usableBytes(at, clusterBytes);
    for (uint32_t i = 0; (i + 1) * kEntryBytes <= available; ++i) {
      const unsigned char* entry = entries + i * kEntryBytes;
      if (entry[11] == 0) return nullptr;
      if (entry[11] == kLabelAttribute) return entry;
    }
    // Fetches the FAT entry of this cluster, 4 bytes per cluster number. The read may refill the
    // window that entries points into, so it has to follow the scan.
    const unsigned char* next =
        get_buffer(dev,
                   offset + static_cast<uint64_t>(g.reserved) * g.sectorBytes +
                       static_cast<uint64_t>(cluster) * 4,
                   clusterBytes);
    if (next == nullptr) return nullptr;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    cluster = u32(next) & 0x0FFFFFFF;
    if (cluster == 0 || cluster >= 0x0FFFFFF8) return nullptr;
  }
  return nullptr;
}

}  // namespace

// Returns -1 when the boot sector cannot be read or its geometry is refused, otherwise 0, also for
// a device that is not FAT or has no label. label is set only on a find, so the caller must preset
// it to null.
int getLabel(device* dev, unsigned long long offset, unsigned char** label) {
  const unsigned char* boot = get_buffer(dev, offset, 512);
  if (boot == nullptr) {
    return -1;
  }
  vs = boot;
  if (!(textAt(boot, 82, "MSWIN") || textAt(boot, 82, "FAT32   ") || textAt(boot, 54, "FAT16   ") ||
        textAt(boot, 54, "MSDOS") || textAt(boot, 54, "FAT12   "))) {
    return 0;
  }
  FatGeometry g{};
  if (!readGeometry(boot, g)) {
    return -1;
  }
  dev->fsType = "vfat";
  // The cluster count alone decides the type: 4084 is FAT12, 4085 is FAT16 and 65525 is FAT32.
  // strncpy leaves the last byte alone, which calloc in open_dev has zeroed.
  std::strncpy(dev->fsVersion,
               g.clusters < 4085 ? "FAT12" : (g.clusters <= 0xFFF4 ? "FAT16" : "FAT32"),
               sizeof dev->fsVersion - 1);
  const unsigned char* found =
      g.clusters <= 0xFFF4 ? scanFixedRoot(dev, offset, g) : scanRootChain(dev, offset, g);
  if (found != nullptr) {
    *label = const_cast<unsigned char*>(found);
  }
  return 0;
}

device* open_dev(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  // Zeroed memory means null buffers and zero lengths, the state that get_buffer reads as nothing
  // cached yet.
  auto* dev = static_cast<device*>(std::calloc(1, sizeof(device)));
  if (dev == nullptr) {
    close(fd);
    return nullptr;
  }
  dev->fd = fd;
  return dev;
}

void close_dev(device* dev) {
  if (dev == nullptr) {
    return;
  }
  close(dev->fd);
  std::free(dev->headBuffer);
  std::free(dev->windowBuffer);
  std::free(dev);
}

// An empty result covers a device that cannot be opened, one without FAT and one without a label.
std::string getLabel(std::string path) {
  device* dev = open_dev(path.c_str());
  if (dev == nullptr) {
    return "";
  }
  unsigned char* label = nullptr;
  getLabel(dev, 0, &label);
  std::string text;
  if (label != nullptr) {
    // The label field is 11 bytes without a terminator, and it must be copied before close_dev
    // frees the buffer.
    text.assign(reinterpret_cast<const char*>(label), 11);
  }
  close_dev(dev);
  return text;
}
