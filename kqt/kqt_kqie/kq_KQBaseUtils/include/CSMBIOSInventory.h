// The SMBIOS reader: the raw tables from sysfs or physical memory (through a firmware seam) and
// the system's identity written to smbios_inv.xml.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where the firmware's SMBIOS data is read: files (sysfs), physical memory (/dev/mem) and the
// ESXi SMBIOS device. The host's own implementation unless a replacement is installed.
class ISMBIOSFirmware {
 public:
  virtual ~ISMBIOSFirmware() = default;
  // A read-only descriptor, or -1.
  virtual int Open(const char* path) = 0;
  virtual void Close(int fd) = 0;
  // Size of the open file (its end position), -1 when unknown.
  virtual long long Size(int fd) = 0;
  // Reads up to `length` bytes at `offset`; the count read, -1 on failure.
  virtual ssize_t ReadAt(int fd, void* buffer, size_t length, off_t offset) = 0;
  // A read-only mapping of `length` bytes at `offset`, or null.
  virtual const uint8_t* Map(int fd, size_t length, off_t offset, bool shared) = 0;
  virtual void Unmap(const uint8_t* base, size_t length) = 0;
  virtual long PageSize() = 0;
};

// SMBIOS structure types the reader treats by name.
enum SMBIOSStructureType : uint32_t {
  SMBIOS_OEM_STRINGS = 11,
  SMBIOS_END_OF_TABLE = 127,
  SMBIOS_MAKER_REVISION = 0xD0,  // the maker's OEM revision structure (system identifier)
  SMBIOS_MAKER_TOKENS = 0xD4,    // the maker's token structure
};

// The firmware's SMBIOS structure table, read once per object, and its fields.
class CSMBIOSInventory {
 public:
  CSMBIOSInventory();
  virtual ~CSMBIOSInventory();
  CSMBIOSInventory(const CSMBIOSInventory&) = delete;
  CSMBIOSInventory& operator=(const CSMBIOSInventory&) = delete;

  // Installs a replacement for the firmware access; returns the previous one (null: the host's).
  static ISMBIOSFirmware* SetFirmware(ISMBIOSFirmware* replacement);

  void Terminate();
  bool FetchRawBIOSTable();
  bool FetchRawBIOSTableLinux();
  bool FetchRawBIOSTableLinuxFromDMI();
  bool ReadFileIntoBuffer(const std::string& path, std::vector<uint8_t>& bytes);
  bool ValidateEntryPoint(const uint8_t* bytes, size_t size);
  bool CheckIntermediateAnchor(const uint8_t* intermediate, size_t available);
  bool FreeRawBIOSTable();
  bool GetValueByOffset(uint64_t address, uint32_t length, uint8_t* destination);
  // The instance-th structure (from 0) of a type, with its formatted length.
  bool getSMBIOSStruct(uint32_t& formattedLength, const uint8_t*& structure, uint32_t type,
                       uint32_t instance);
  // One field: a string (by the number at `offset`, for type 11 the number is `offset`) or, for
  // type 0xD0, `length` raw bytes at `offset`.
  bool getDataFromTable(uint32_t type, uint32_t offset, uint32_t length, std::string& value,
                        uint32_t instance);
  uint32_t GetDeviceCountMatchingStructNumber(uint32_t type);

  // Field readers; an empty text when the value is not available.
  std::string GetBiosVersion();
  std::string GetVendorName();
  std::string GetProductName();
  std::string GetManufacturerName();
  std::string GetSerialNumber();
  std::string GetOEMName();
  std::string GetSystemID();
  std::string GetSystemIdFromMemory();
  bool IsVornSystem(const std::string& oemName);
  bool getOEMStringsFromTable(std::vector<std::string>& strings, uint32_t instance);
  bool getNVMERAIDMode();
  bool findToken(uint16_t tokenId);
  bool GetCMOSEqEFIVarData();

  struct BDFMatch {
    uint32_t bus;
    uint32_t deviceFunction;
    uint32_t busOffset;
    uint32_t deviceFunctionOffset;
  };
  struct BDFQuery {
    uint32_t type;
    uint32_t identifierOffset;
    uint32_t stringOffset;
    std::string text;
    uint16_t identifier;
  };
  bool GetDataWithMatchingBDF(const BDFMatch& match, BDFQuery& query);

  uint8_t m_flagValue;

 private:
  bool FetchFromMemory(int fd);
  bool FetchFromEsxiDevice(int fd);
  std::string ReadTextField(const char* reader, uint32_t type, uint32_t offset,
                            const char* missing);
  // The `number`-th string (from 1) of the string set that starts at `strings`.
  bool LookupString(const uint8_t* strings, uint32_t number, std::string& value);
  // Offset just past the string set of the structure at `offset`, 0 when it leaves the table.
  size_t NextStructure(size_t offset, uint32_t formattedLength);
  // Walks the 0xD4 token structures; the entry of `tokenId` or null.
  const uint8_t* FindTokenEntry(uint16_t tokenId);

  const uint8_t* m_pTable;
  uint32_t m_tableLength;
  bool m_tableOnHeap;
  const uint8_t* m_pMapBase;
  uint32_t m_mapLength;
};

// The document smbios_inv.xml of the firmware's identity, written into the current directory.
void WriteSMBIOSInventoryDocument();
// The SMBIOS system manufacturer with the maker's full company name shortened; empty when none.
std::string GetShortManufacturerName();
