/*
 * Finds the SMBIOS structure table on a Linux or ESXi host, holds it in the object, and answers
 * queries for strings, raw fields and structure counts from it. A fetch tries the sysfs files
 * first, then /dev/mem, and the ESXi device only when /dev/mem cannot be opened. The queries walk
 * m_pTable up to m_tableLength, so a fetch must have succeeded before they can find something.
 * m_tableOnHeap records whether the table is heap memory or a mapping and thereby how it is
 * released. Device access goes through the object that Firmware() returns, which SetFirmware can
 * replace.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "CLogger.h"
#include "CPlatformLayer.h"
#include "CSMBIOSInventory.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that logs.
#define SMBIOS_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

namespace {

const char kEntryPointFile[] = "/sys/firmware/dmi/tables/smbios_entry_point";
const char kTableFile[] = "/sys/firmware/dmi/tables/DMI";
const char kPhysicalMemory[] = "/dev/mem";
const char kEsxiDevice[] = "/dev/char/mem/smbios";
// With the length below, the window runs from 0xF0000 up to and including 0xFFFFE.
constexpr uint64_t kWindowStart = 0xF0000;
constexpr size_t kWindowLength = 0xFFFF;

class HostFirmware : public ISMBIOSFirmware {
 public:
  int Open(const char* path) override { return ::open(path, O_RDONLY | O_CLOEXEC); }
  void Close(int fd) override { ::close(fd); }
  // Moves the file position to the end. That does not disturb ReadAt, which seeks to its own
  // offset first.
  long long Size(int fd) override { return ::lseek(fd, 0, SEEK_END); }
  // Repeats short reads until the length is reached or the file ends, so a result below `length`
  // means end of file or an error after some bytes. Callers that need everything must compare the
  // count: 31 bytes asked of a 20-byte file give 20.
  ssize_t ReadAt(int fd, void* buffer, size_t length, off_t offset) override {
    if (::lseek(fd, offset, SEEK_SET) < 0) return -1;
    size_t done = 0;
    while (done < length) {
      const ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, length - done);
      if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
  }
  // The offset must be a multiple of the page size, as mmap demands; callers round it down.
  // MAP_FAILED is not a null pointer, so it is turned into one here for the callers' null tests.
  const uint8_t* Map(int fd, size_t length, off_t offset, bool shared) override {
    void* base = ::mmap(nullptr, length, PROT_READ, shared ? MAP_SHARED : MAP_PRIVATE, fd, offset);
    return base == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(base);
  }
  void Unmap(const uint8_t* base, size_t length) override {
    ::munmap(const_cast<uint8_t*>(base), length);
  }
  long PageSize() override { return ::sysconf(_SC_PAGESIZE); }
};

// Returns a reference to the static pointer so that SetFirmware can assign through it. Null
// selects the host's own system calls.
ISMBIOSFirmware*& Replacement() {
  static ISMBIOSFirmware* replacement = nullptr;
  return replacement;
}

// Looked up anew at each call. Swap the firmware only while no table mapping or descriptor is
// held, because Unmap and Close go to whichever object is installed at that moment.
ISMBIOSFirmware& Firmware() {
  static HostFirmware host;
  return Replacement() != nullptr ? *Replacement() : host;
}

// Closes a descriptor of the firmware access on every path.
class FirmwareDescriptor {
 public:
  explicit FirmwareDescriptor(int fd) : m_fd(fd) {}
  ~FirmwareDescriptor() {
    if (m_fd >= 0) Firmware().Close(m_fd);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been
  // reused.
  FirmwareDescriptor(const FirmwareDescriptor&) = delete;
  FirmwareDescriptor& operator=(const FirmwareDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Sum modulo 256. A block with a correct checksum byte gives 0: 0xF0 + 0x10 = 0x100, which is cut
// to 0x00.
uint8_t ByteSum(const uint8_t* bytes, size_t count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

// Little-endian whatever the host's byte order, and without an aligned access: bytes 34 12 give
// 0x1234.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Physical memory from `address` for `length` bytes, mapped read-only (shared) from the start of
// the page that holds `address`.
struct PhysicalRange {
  const uint8_t* base;   // what to unmap; null when the mapping failed
  size_t length;         // how much to unmap
  const uint8_t* bytes;  // the byte at `address`
};

// Rounds the address down to a page and lengthens the mapping by the same amount. With 4096-byte
// pages, address 0xE8A10 and length 0x500 give a slack of 0xA10, a mapping of 0xF10 bytes from
// 0xE8000, and `bytes` at base + 0xA10. Unmapping needs `base` and the longer length, not `bytes`.
PhysicalRange MapPhysicalRange(ISMBIOSFirmware& firmware, int fd, uint64_t address, size_t length) {
  const uint64_t slack = address % static_cast<uint64_t>(firmware.PageSize());
  const size_t mapped = slack + length;
  const uint8_t* base = firmware.Map(fd, mapped, static_cast<off_t>(address - slack), true);
  return {base, mapped, base == nullptr ? nullptr : base + slack};
}

// An entry point whose anchor matched: its bytes, as many as its length byte says (at most
// `available`), must sum to zero.
bool EntryPointChecksumHolds(const uint8_t* entryPoint, size_t available) {
  SMBIOS_LOG("Anchor String matched");
  // Byte 5 is the entry point's own length. A length of 0 skips the sum and is accepted.
  const uint8_t length = entryPoint[5];
  if (length != 0 && ByteSum(entryPoint, length < available ? length : available) != 0) {
    SMBIOS_LOG("Checksum Failure");
    return false;
  }
  return true;
}

std::string Hex(uint32_t value, const char* format) {
  // Room for the eight hex digits of a 32-bit value and the terminator; snprintf cuts anything
  // longer.
  char text[16];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// Returns the former replacement so that a caller can put it back; null restores the host. Just
// the pointer is kept and nothing here deletes it, so the object must outlive its use.
ISMBIOSFirmware* CSMBIOSInventory::SetFirmware(ISMBIOSFirmware* replacement) {
  ISMBIOSFirmware* previous = Replacement();
  Replacement() = replacement;
  return previous;
}

// Fetches nothing: the table stays null until FetchRawBIOSTable succeeds. Logging is set up only
// when the enabling file exists.
CSMBIOSInventory::CSMBIOSInventory()
    : m_flagValue(0),
      m_pTable(nullptr),
      m_tableLength(0),
      m_tableOnHeap(false),
      m_pMapBase(nullptr),
      m_mapLength(0) {
  if (CPlatformLayer::IsFileExits(strEnableLogFileName)) {
    CLogger::GetInstance()->Initialize(strBaseUtilsLogFileName);
  }
}

CSMBIOSInventory::~CSMBIOSInventory() {
  // Comes before the log is closed, because releasing the table still writes log lines.
  FreeRawBIOSTable();
  CLogger::GetInstance()->CloseHandle();
}

// Closes the log and nothing else; the table remains held and can still be queried.
void CSMBIOSInventory::Terminate() {
  SMBIOS_LOG("CSMBIOSInventory::Terminate() - close baseutils.log");
  CLogger::GetInstance()->CloseHandle();
}

bool CSMBIOSInventory::FetchRawBIOSTable() {
  SMBIOS_LOG("Entered FetchRawBIOSTable");
  const bool fetched = FetchRawBIOSTableLinux();
  SMBIOS_LOG("Exiting FetchRawBIOSTable");
  return fetched;
}

bool CSMBIOSInventory::FetchRawBIOSTableLinux() {
  SMBIOS_LOG("Entered FetchRawBIOSTableLinux");
  if (FetchRawBIOSTableLinuxFromDMI()) return true;
  // A failing memory source ends the fetch; the ESXi device is tried only without /dev/mem.
  FirmwareDescriptor memory(Firmware().Open(kPhysicalMemory));
  if (memory.get() >= 0) return FetchFromMemory(memory.get());
  FirmwareDescriptor device(Firmware().Open(kEsxiDevice));
  if (device.get() < 0) return false;
  return FetchFromEsxiDevice(device.get());
}

// Needs both files: the entry point serves for validation alone, the table is what is kept. An
// empty table file counts as fetched with length 0, so the memory sources are not tried after it.
bool CSMBIOSInventory::FetchRawBIOSTableLinuxFromDMI() {
  SMBIOS_LOG("Entered FetchRawBIOSTableLinuxFromDMI");
  bool fetched = false;
  std::vector<uint8_t> entryPoint;
  if (ReadFileIntoBuffer(kEntryPointFile, entryPoint) &&
      ValidateEntryPoint(entryPoint.data(), entryPoint.size())) {
    std::vector<uint8_t> table;
    if (ReadFileIntoBuffer(kTableFile, table)) {
      // Runs after the read has succeeded, so a failed fetch keeps the earlier table, and before
      // the fields below change, because it needs the old m_tableOnHeap to release correctly.
      FreeRawBIOSTable();
      // An empty file's buffer may have no storage at all: nothing to copy then.
      uint8_t* copy = new uint8_t[table.size() == 0 ? 1 : table.size()];
      if (!table.empty()) std::memcpy(copy, table.data(), table.size());
      m_pTable = copy;
      m_tableLength = static_cast<uint32_t>(table.size());
      m_tableOnHeap = true;
      fetched = true;
    }
  }
  SMBIOS_LOG("Exiting FetchRawBIOSTableLinuxFromDMI");
  return fetched;
}

// Gives the whole file or fails: a read shorter than the reported size clears the buffer and
// returns false. An empty file is a success with an empty buffer.
bool CSMBIOSInventory::ReadFileIntoBuffer(const std::string& path, std::vector<uint8_t>& bytes) {
  FirmwareDescriptor file(Firmware().Open(path.c_str()));
  if (file.get() < 0) return false;
  const long long size = Firmware().Size(file.get());
  if (size < 0) return false;
  bytes.assign(static_cast<size_t>(size), 0);
  if (size == 0) return true;
  if (Firmware().ReadAt(file.get(), bytes.data(), bytes.size(), 0) != size) {
    bytes.clear();
    return false;
  }
  return true;
}

// Tests both the anchor and the 16-byte sum even when the first has failed, so the log shows each
// mismatch.
bool CSMBIOSInventory::CheckIntermediateAnchor(const uint8_t* intermediate, size_t available) {
  // Bytes beyond the end of the entry point count as 0.
  uint8_t area[16] = {};
  std::memcpy(area, intermediate, available < sizeof(area) ? available : sizeof(area));
  bool valid = true;
  if (std::memcmp(area, "_DMI_", 5) != 0) {
    SMBIOS_LOG("Failed to find intermediate anchor string as _DMI_");
    valid = false;
  }
  if (ByteSum(area, sizeof(area)) != 0) {
    SMBIOS_LOG("Entry point buffer checksum validation failed.");
    valid = false;
  }
  return valid;
}

bool CSMBIOSInventory::ValidateEntryPoint(const uint8_t* bytes, size_t size) {
  if (size != 0 && ByteSum(bytes, size) != 0) {
    SMBIOS_LOG("Entry point buffer checksum validation failed.");
    return false;
  }
  // The 64-bit entry point and the legacy "_DMI_" one pass on the whole-file sum alone.
  if (size < 4 || std::memcmp(bytes, "_SM_", 4) != 0) return true;
  // The intermediate part starts at 0x10. A 31-byte entry point leaves 15 bytes for it, and the
  // sixteenth then counts as 0.
  const size_t available = size > 0x10 ? size - 0x10 : 0;
  // Gives memcpy a valid address to go with a length of 0.
  uint8_t none = 0;
  return CheckIntermediateAnchor(available > 0 ? bytes + 0x10 : &none, available);
}

// Uses two mappings in turn: the window that is searched for the entry point, then the table whose
// address and length the entry point names.
bool CSMBIOSInventory::FetchFromMemory(int fd) {
  SMBIOS_LOG("Found Linux System");
  ISMBIOSFirmware& firmware = Firmware();
  const PhysicalRange window = MapPhysicalRange(firmware, fd, kWindowStart, kWindowLength);
  if (window.base == nullptr) {
    SMBIOS_LOG("Unable to map requested Address range for EPS");
    return false;
  }
  const uint8_t* scan = window.bytes;
  const uint8_t* found = nullptr;
  for (size_t at = 0; at + 4 <= kWindowLength; at += 8) {
    // Requires 0x1C bytes so that the length at 0x16 and the address at 0x18 can be read. The last
    // offset that qualifies is 0xFFE0, since 0xFFE0 + 0x1C = 0xFFFC; from 0xFFE8 the end would be
    // 0x10004.
    if (std::memcmp(scan + at, "_SM_", 4) != 0 || at + 0x1C > kWindowLength) continue;
    // The entry point must lie inside the window as far as its length byte says.
    if (at + 5 < kWindowLength && at + scan[at + 5] > kWindowLength) continue;
    found = scan + at;
    break;
  }
  if (found == nullptr) {
    SMBIOS_LOG("No Entry Point Structure Found");
    firmware.Unmap(window.base, window.length);
    return false;
  }
  // The search has stopped at the first anchor that fits, so a bad sum here ends the fetch.
  if (!EntryPointChecksumHolds(found, kWindowLength - static_cast<size_t>(found - scan))) {
    firmware.Unmap(window.base, window.length);
    return false;
  }
  // Both fields are copied out before the unmap, because `found` points into the window.
  const uint16_t tableLength = Read16(found + 0x16);
  const uint32_t tableAddress = Read32(found + 0x18);
  firmware.Unmap(window.base, window.length);

  const PhysicalRange table = MapPhysicalRange(firmware, fd, tableAddress, tableLength);
  if (table.base == nullptr) {
    SMBIOS_LOG("Unable to map requested Address range for SMBIOS Tables");
    return false;
  }
  FreeRawBIOSTable();
  // m_pMapBase and m_mapLength describe the page-aligned mapping for munmap, while m_pTable points
  // at the table inside it. The mapping stays readable after the caller closes the descriptor.
  m_pMapBase = table.base;
  m_mapLength = static_cast<uint32_t>(table.length);
  m_pTable = table.bytes;
  m_tableLength = tableLength;
  m_tableOnHeap = false;
  return true;
}

bool CSMBIOSInventory::FetchFromEsxiDevice(int fd) {
  SMBIOS_LOG("Found ESXi System");
  // Zero-filled, so bytes that a short read does not deliver add nothing to the checksum.
  uint8_t entryPoint[31] = {};
  const ssize_t got = Firmware().ReadAt(fd, entryPoint, sizeof(entryPoint), 0);
  if (got <= 0) {
    SMBIOS_LOG("Unable to read from table");
    return false;
  }
  if (std::memcmp(entryPoint, "_SM_", 4) != 0) {
    SMBIOS_LOG("Anchor String didn't match");
    return false;
  }
  if (!EntryPointChecksumHolds(entryPoint, sizeof(entryPoint))) return false;
  const uint8_t length = entryPoint[5];
  const uint16_t tableLength = Read16(entryPoint + 0x16);
  std::unique_ptr<uint8_t[]> table(new uint8_t[tableLength == 0 ? 1 : tableLength]());
  // The table follows the entry point in the same device, so its offset is the entry point's
  // length: 0x1F puts it at byte 31. A table length of 0 reads nothing and fails below.
  const ssize_t read = Firmware().ReadAt(fd, table.get(), tableLength, length);
  if (read <= 0) {
    SMBIOS_LOG("Unable to read from table");
    return false;
  }
  FreeRawBIOSTable();
  m_pTable = table.release();
  // The count actually read, not the announced length, so walks stay within delivered bytes.
  m_tableLength = static_cast<uint32_t>(read);
  m_tableOnHeap = true;
  return true;
}

// Can be called repeatedly: without a table it does nothing. Pointers that getSMBIOSStruct gave
// out are invalid afterwards.
bool CSMBIOSInventory::FreeRawBIOSTable() {
  SMBIOS_LOG("Entered FreeRawBIOSTable");
  if (m_pTable == nullptr) return true;
  if (m_tableOnHeap) {
    delete[] m_pTable;
  } else if (m_pMapBase != nullptr) {
    SMBIOS_LOG("Cleaning up memory of Virtual Map Address by munmap.");
    Firmware().Unmap(m_pMapBase, m_mapLength);
    m_pMapBase = nullptr;
  }
  m_pTable = nullptr;
  m_tableLength = 0;
  SMBIOS_LOG("Exiting FreeRawBIOSTable");
  return true;
}

// Reads physical memory directly and does not need a fetched table. The range must lie within one
// page and `destination` must hold `length` bytes.
bool CSMBIOSInventory::GetValueByOffset(uint64_t address, uint32_t length, uint8_t* destination) {
  SMBIOS_LOG("GetValueByOffset(): Inside GetValueByOffset");
  ISMBIOSFirmware& firmware = Firmware();
  FirmwareDescriptor memory(firmware.Open(kPhysicalMemory));
  if (memory.get() < 0) return false;
  const uint64_t page = static_cast<uint64_t>(firmware.PageSize());
  const uint64_t slack = address % page;
  const uint8_t* mapping =
      firmware.Map(memory.get(), page, static_cast<off_t>(address - slack), false);
  if (mapping == nullptr) {
    SMBIOS_LOG("GetValueByOffset(): Unable to map requested Address range");
    return false;
  }
  bool copied = false;
  // With 4096-byte pages, address 0x1FF0 has a slack of 4080: 16 bytes just fit, 17 are refused.
  if (slack + length > page) {
    SMBIOS_LOG("GetValueByOffset(): Invalid offset requested");
  } else {
    std::memcpy(destination, mapping + slack, length);
    SMBIOS_LOG("GetValueByOffset(): Exiting GetValueByOffset()");
    copied = true;
  }
  firmware.Unmap(mapping, page);
  return copied;
}

// Skips the formatted part and looks for the two zero bytes that close the string set. For a
// structure at 0 with length 4 and the string "A", the zeros are at 5 and 6 and the result is 7. A
// next offset is at least 2, so 0 can mean "none" and the walks still advance when a length byte
// is 0.
size_t CSMBIOSInventory::NextStructure(size_t offset, uint32_t formattedLength) {
  size_t at = offset + formattedLength;
  while (at + 1 < m_tableLength) {
    if (m_pTable[at] == 0 && m_pTable[at + 1] == 0) return at + 2;
    ++at;
  }
  return 0;
}

// `instance` counts from 0 among structures of the type. On success `structure` points into the
// held table, not to a copy; on failure both outputs are left alone.
bool CSMBIOSInventory::getSMBIOSStruct(uint32_t& formattedLength, const uint8_t*& structure,
                                       uint32_t type, uint32_t instance) {
  SMBIOS_LOG("getSMBIOSStruct:Entered getSMBIOSStruct");
  SMBIOS_LOG("Searching for SMBIOS structure: " + Hex(type, "%x"));
  if (m_pTable == nullptr) {
    SMBIOS_LOG("getSMBIOSStruct: BIOS Tables not initialized.");
    return false;
  }
  uint32_t matches = 0;
  bool found = false;
  size_t offset = 0;
  while (offset + 1 < m_tableLength) {
    const uint8_t structType = m_pTable[offset];
    const uint8_t length = m_pTable[offset + 1];
    // The end marker is tested before the type, so asking for SMBIOS_END_OF_TABLE finds nothing. A
    // structure whose formatted part overruns the table also ends the walk.
    if (structType == SMBIOS_END_OF_TABLE || offset + length > m_tableLength) break;
    if (structType == type) {
      SMBIOS_LOG("getSMBIOSStruct:Requested structure found");
      if (matches == instance) {
        SMBIOS_LOG("getSMBIOSStruct:Requested Instance number of the structure found");
        formattedLength = length;
        structure = m_pTable + offset;
        found = true;
        break;
      }
      ++matches;
    }
    offset = NextStructure(offset, length);
    if (offset == 0) break;
  }
  SMBIOS_LOG("getSMBIOSStruct:Exiting getSMBIOSStruct");
  return found;
}

// String numbers start at 1, and 0 stands for "no string". In "AB\0X1\0\0" number 2 gives "X1" and
// number 3 meets the empty string and fails. `value` changes only on success.
bool CSMBIOSInventory::LookupString(const uint8_t* strings, uint32_t number, std::string& value) {
  if (number == 0) return false;
  const uint8_t* end = m_pTable + m_tableLength;
  const uint8_t* at = strings;
  for (uint32_t current = 1;; ++current) {
    // An empty string closes the set: the number is beyond the count of strings.
    if (at >= end || *at == 0) return false;
    // The search is bounded by the table's end, so an unterminated last string is refused instead
    // of read past.
    const void* nul = std::memchr(at, 0, static_cast<size_t>(end - at));
    if (nul == nullptr) return false;
    if (current == number) {
      value.assign(reinterpret_cast<const char*>(at), static_cast<const uint8_t*>(nul) - at);
      return true;
    }
    at = static_cast<const uint8_t*>(nul) + 1;
  }
}

// The meaning of `offset` depends on the type: for OEM strings it is the string number, for
// SMBIOS_MAKER_REVISION the start of `length` raw bytes, and otherwise the position of the byte
// that holds the string number. `length` matters in the raw case alone.
bool CSMBIOSInventory::getDataFromTable(uint32_t type, uint32_t offset, uint32_t length,
                                        std::string& value, uint32_t instance) {
  SMBIOS_LOG("Entered getDataFromTable");
  uint32_t formattedLength = 0;
  const uint8_t* structure = nullptr;
  if (!getSMBIOSStruct(formattedLength, structure, type, instance)) {
    SMBIOS_LOG("Exiting getDataFromTable");
    return false;
  }
  uint32_t number = 0;
  if (type == SMBIOS_OEM_STRINGS) {
    SMBIOS_LOG("OEM Structure Found");
    // Only the low byte counts: 0x102 asks for string 2.
    number = offset & 0xFF;
  } else if (type == SMBIOS_MAKER_REVISION) {
    SMBIOS_LOG("Vorn Revision Structure Found");
    // Added in 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass the test.
    if (static_cast<uint64_t>(offset) + length > formattedLength) return false;
    value.assign(reinterpret_cast<const char*>(structure + offset), length);
    SMBIOS_LOG("Requested Information found" + value);
    return true;
  } else {
    if (offset >= formattedLength) return false;
    number = structure[offset];
  }
  // The string set begins directly after the formatted part.
  if (!LookupString(structure + formattedLength, number, value)) return false;
  SMBIOS_LOG("Requested Data Found: " + value);
  return true;
}

// Walks the table by the same stopping rules as getSMBIOSStruct, so a count of n means that
// instances 0 to n - 1 can be fetched. Keep the two loops in step.
uint32_t CSMBIOSInventory::GetDeviceCountMatchingStructNumber(uint32_t type) {
  SMBIOS_LOG("Started GetDeviceCountMatchingStructNumber() with structNumber : " + Hex(type, "%x"));
  if (m_pTable == nullptr) {
    SMBIOS_LOG("GetDeviceCountMatchingStructNumber(): BIOS Tables not initialized.");
    return 0;
  }
  uint32_t count = 0;
  size_t offset = 0;
  while (offset + 1 < m_tableLength) {
    const uint8_t structType = m_pTable[offset];
    const uint8_t length = m_pTable[offset + 1];
    if (structType == SMBIOS_END_OF_TABLE || offset + length > m_tableLength) break;
    if (structType == type) {
      SMBIOS_LOG("GetDeviceCountMatchingStructNumber(): Requested structure found");
      ++count;
    }
    offset = NextStructure(offset, length);
    if (offset == 0) break;
  }
  SMBIOS_LOG("GetDeviceCountMatchingStructNumber(): Exiting getSMBIOSStruct");
  return count;
}
