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

uint16_t u16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
uint32_t u32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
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
        if (n <= 0) {
            break;
        }
        got += static_cast<uint32_t>(n);
    }
    return got >= length;
}

} // namespace

const unsigned char* get_buffer(device* dev, unsigned long long offset, unsigned int length) {
    if (offset + length <= LABEL_HEAD_BYTES) {
        if (dev->headBuffer == nullptr) {
            dev->headBuffer = static_cast<unsigned char*>(std::malloc(LABEL_HEAD_BYTES));
            if (dev->headBuffer == nullptr) {
                return nullptr;
            }
        }
        if (dev->headLength >= offset + length) {
            return dev->headBuffer + offset;
        }
        uint32_t got = 0;
        const bool full = readAt(dev->fd, 0, dev->headBuffer, static_cast<uint32_t>(offset + length), got);
        dev->headLength = got;
        return full ? dev->headBuffer + offset : nullptr;
    }
    if (dev->windowBuffer == nullptr) {
        dev->windowBuffer = static_cast<unsigned char*>(std::malloc(LABEL_WINDOW_BYTES));
        if (dev->windowBuffer == nullptr) {
            return nullptr;
        }
    }
    if (length > LABEL_WINDOW_BYTES) {
        length = LABEL_WINDOW_BYTES;
    }
    if (offset >= dev->windowOffset && offset + length <= dev->windowOffset + dev->windowLength) {
        return dev->windowBuffer + (offset - dev->windowOffset);
    }
    uint32_t got = 0;
    const bool full = readAt(dev->fd, offset, dev->windowBuffer, length, got);
    dev->windowOffset = offset;
    dev->windowLength = got;
    return full ? dev->windowBuffer : nullptr;
}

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
    const uint32_t sectorBytes = u16(boot + 11);
    const uint32_t clusterSectors = boot[13];
    if ((sectorBytes != 512 && sectorBytes != 1024 && sectorBytes != 2048 && sectorBytes != 4096) ||
        clusterSectors == 0) {
        return -1;
    }
    const uint32_t reserved = u16(boot + 14);
    const uint32_t fatCount = boot[16];
    const uint32_t rootEntries = u16(boot + 17);
    uint32_t total = u16(boot + 19);
    if (total == 0) {
        total = u32(boot + 32);
    }
    uint32_t fatSize = u16(boot + 22);
    if (fatSize == 0) {
        fatSize = u32(boot + 36);
    }
    const uint32_t rootCluster32 = u32(boot + 44);
    const uint32_t fatArea = reserved + fatCount * fatSize;
    const uint32_t rootDirSectors = (rootEntries * kEntryBytes + sectorBytes - 1) / sectorBytes;
    const uint32_t clusters = (total - rootDirSectors - fatArea) / clusterSectors;
    const char* version = clusters < 4085 ? "FAT12" : (clusters <= 0xFFF4 ? "FAT16" : "FAT32");
    dev->fsType = "vfat";
    std::strncpy(dev->fsVersion, version, sizeof dev->fsVersion - 1);

    if (clusters <= 0xFFF4) {
        const uint32_t rootBytes = rootEntries * kEntryBytes;
        const uint64_t rootOffset = offset + static_cast<uint64_t>(fatArea) * sectorBytes;
        const unsigned char* entries = get_buffer(dev, rootOffset, rootBytes);
        if (entries == nullptr) {
            return 0;
        }
        dir = entries;
        // Beyond the head buffer only one window of bytes comes back.
        const uint32_t available = rootOffset + rootBytes <= LABEL_HEAD_BYTES
                                       ? rootBytes
                                       : (rootBytes < LABEL_WINDOW_BYTES ? rootBytes : LABEL_WINDOW_BYTES);
        const unsigned char* found = nullptr;
        for (uint32_t i = 0; i < rootEntries && (i + 1) * kEntryBytes <= available; ++i) {
            const unsigned char* entry = entries + i * kEntryBytes;
            if (entry[11] == 0) {
                break;
            }
            if (entry[11] == kLabelAttribute) {
                found = entry;
            }
        }
        if (found != nullptr) {
            *label = const_cast<unsigned char*>(found);
        }
        return 0;
    }

    const uint32_t clusterBytes = clusterSectors * sectorBytes;
    uint32_t cluster = rootCluster32;
    for (int n = 0; n < kMostRootClusters && cluster >= 2; ++n) {
        const uint64_t at = offset + (static_cast<uint64_t>(fatArea) + static_cast<uint64_t>(cluster - 2) * clusterSectors) *
                                         sectorBytes;
        const unsigned char* entries = get_buffer(dev, at, clusterBytes);
        if (entries == nullptr) {
            return 0;
        }
        dir = entries;
        const uint32_t available = at + clusterBytes <= LABEL_HEAD_BYTES
                                       ? clusterBytes
                                       : (clusterBytes < LABEL_WINDOW_BYTES ? clusterBytes : LABEL_WINDOW_BYTES);
        for (uint32_t i = 0; (i + 1) * kEntryBytes <= available; ++i) {
            const unsigned char* entry = entries + i * kEntryBytes;
            if (entry[11] == 0) {
                return 0;
            }
            if (entry[11] == kLabelAttribute) {
                *label = const_cast<unsigned char*>(entry);
                return 0;
            }
        }
        const unsigned char* next =
            get_buffer(dev, offset + static_cast<uint64_t>(reserved) * sectorBytes + static_cast<uint64_t>(cluster) * 4,
                       clusterBytes);
        if (next == nullptr) {
            return 0;
        }
        cluster = u32(next) & 0x0FFFFFFF;
        if (cluster == 0 || cluster >= 0x0FFFFFF8) {
            return 0;
        }
    }
    return 0;
}

device* open_dev(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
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

std::string getLabel(std::string path) {
    device* dev = open_dev(path.c_str());
    if (dev == nullptr) {
        return "";
    }
    unsigned char* label = nullptr;
    getLabel(dev, 0, &label);
    std::string text;
    if (label != nullptr) {
        text.assign(reinterpret_cast<const char*>(label), 11);
    }
    close_dev(dev);
    return text;
}
