// An in-memory firmware for the SMBIOS reader: sysfs-like files, a physical-memory image served
// as /dev/mem and the ESXi device, and builders for SMBIOS structures and entry points.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CSMBIOSInventory.h"

using SmbiosBytes = std::vector<uint8_t>;

class FakeSMBIOSFirmware : public ISMBIOSFirmware {
 public:
  std::map<std::string, SmbiosBytes> files;  // "/dev/mem" here is the physical memory image
  std::vector<std::string> opened;           // every path asked for, in order
  int mappings = 0;
  int unmappings = 0;
  std::vector<std::pair<off_t, size_t>> mapped;  // offset and length of every mapping made
  long page = 4096;

  int Open(const char* path) override {
    opened.push_back(path);
    if (files.count(path) == 0) return -1;
    m_open[m_next] = path;
    return m_next++;
  }
  void Close(int fd) override { m_open.erase(fd); }
  long long Size(int fd) override { return static_cast<long long>(files[m_open[fd]].size()); }
  ssize_t ReadAt(int fd, void* buffer, size_t length, off_t offset) override {
    const SmbiosBytes& bytes = files[m_open[fd]];
    if (static_cast<size_t>(offset) >= bytes.size()) return 0;
    const size_t count = std::min(length, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, count);
    return static_cast<ssize_t>(count);
  }
  const uint8_t* Map(int fd, size_t length, off_t offset, bool) override {
    const SmbiosBytes& bytes = files[m_open[fd]];
    if (static_cast<size_t>(offset) + length > bytes.size()) return nullptr;
    ++mappings;
    mapped.emplace_back(offset, length);
    return bytes.data() + offset;
  }
  void Unmap(const uint8_t*, size_t) override { ++unmappings; }
  long PageSize() override { return page; }

  // Physical memory of `size` bytes, zero-filled.
  SmbiosBytes& Memory(size_t size = 0x100000) {
    SmbiosBytes& memory = files["/dev/mem"];
    if (memory.size() < size) memory.resize(size, 0);
    return memory;
  }

 private:
  std::map<int, std::string> m_open;
  int m_next = 3;
};

// One structure: type, formatted bytes after the 4-byte header, strings.
inline SmbiosBytes SmbiosStructure(uint8_t type, const SmbiosBytes& formatted,
                                   const std::vector<std::string>& strings) {
  SmbiosBytes bytes;
  bytes.reserve(4 + formatted.size() + 64);
  for (uint8_t b : {type, static_cast<uint8_t>(4 + formatted.size()), uint8_t{0x00}, uint8_t{0x01}})
    bytes.push_back(b);
  for (uint8_t b : formatted) bytes.push_back(b);
  for (const std::string& s : strings) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
  }
  if (strings.empty()) bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline SmbiosBytes SmbiosTable(const std::vector<SmbiosBytes>& structures) {
  SmbiosBytes table;
  for (const SmbiosBytes& s : structures) table.insert(table.end(), s.begin(), s.end());
  const SmbiosBytes end = SmbiosStructure(127, {}, {});
  table.insert(table.end(), end.begin(), end.end());
  return table;
}

inline void FixChecksum(SmbiosBytes& bytes, size_t from, size_t count, size_t checksumAt) {
  bytes[checksumAt] = 0;
  uint8_t sum = 0;
  for (size_t i = from; i < from + count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[checksumAt] = static_cast<uint8_t>(-sum);
}

// A 32-bit entry point ("_SM_", 31 bytes) for a table of `length` bytes at `address`.
inline SmbiosBytes SmbiosEntryPoint32(uint16_t length, uint32_t address) {
  SmbiosBytes ep(0x1F, 0);
  std::memcpy(ep.data(), "_SM_", 4);
  ep[5] = 0x1F;
  ep[6] = 2;
  ep[7] = 8;
  std::memcpy(ep.data() + 0x10, "_DMI_", 5);
  ep[0x16] = static_cast<uint8_t>(length);
  ep[0x17] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) ep[0x18 + i] = static_cast<uint8_t>(address >> (8 * i));
  FixChecksum(ep, 0x10, 0x0F, 0x15);
  FixChecksum(ep, 0, 0x1F, 4);
  return ep;
}

// A dump in the "dmidecode --dump-bin" layout split into the two sysfs files.
inline bool SplitSmbiosDump(const SmbiosBytes& dump, SmbiosBytes& entryPoint, SmbiosBytes& table) {
  if (dump.size() < 0x20) return false;
  size_t epLength = 0;
  size_t tableLength = 0;
  if (std::memcmp(dump.data(), "_SM3_", 5) == 0) {
    epLength = dump[6];
    tableLength = dump[0x0C] | (dump[0x0D] << 8) | (dump[0x0E] << 16) |
                  (static_cast<size_t>(dump[0x0F]) << 24);
  } else if (std::memcmp(dump.data(), "_SM_", 4) == 0) {
    epLength = dump[5];
    tableLength = dump[0x16] | (dump[0x17] << 8);
  } else {
    return false;
  }
  entryPoint.assign(dump.begin(),
                    dump.begin() + static_cast<long>(std::min(epLength, dump.size())));
  tableLength = std::min(tableLength, dump.size() - 0x20);
  table.assign(dump.begin() + 0x20, dump.begin() + 0x20 + static_cast<long>(tableLength));
  return true;
}
