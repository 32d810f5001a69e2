// The named fields of the SMBIOS table: BIOS, system and OEM strings, the maker's system
// identifier and its OEM structures.
#include <cstdio>
#include <cstring>

#include "CLogger.h"
#include "CSMBIOSInventory.h"

#define SMBIOS_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

namespace {

constexpr uint32_t kBiosInformation = 0;
constexpr uint32_t kSystemInformation = 1;
// Upper bound on the token structures FindTokenEntry visits, so its search ends even if the lookup
// keeps succeeding.
constexpr uint32_t kMaxTokenInstances = 16;
constexpr uint16_t kCmosEfiToken = 0x5C;
constexpr uint64_t kMemorySystemIdByte = 0xFE845;
constexpr uint64_t kMemorySystemIdWord = 0xFE840;
const char kMakerSystem[] = "Vorn System";

// The format must take exactly one unsigned value. Longer results are cut to 15 characters; the
// hex formats used here need at most 8.
std::string Format(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// Shared path of the text getters: a failed read is logged with the given message and becomes an
// empty string, so callers cannot tell a missing field from an empty one.
std::string CSMBIOSInventory::ReadTextField(const char* reader, uint32_t type, uint32_t offset,
                                            const char* missing) {
  SMBIOS_LOG(std::string("Entered ") + reader);
  std::string value;
  if (getDataFromTable(type, offset, 0, value, 0)) {
    SMBIOS_LOG(std::string("Exiting ") + reader);
    return value;
  }
  SMBIOS_LOG(missing);
  return std::string();
}

std::string CSMBIOSInventory::GetBiosVersion() {
  return ReadTextField("GetBiosVersion", kBiosInformation, 0x05, "Unable to fetch BIOS Version");
}

std::string CSMBIOSInventory::GetVendorName() {
  return ReadTextField("GetVendorName", kBiosInformation, 0x04, "Unable to fetch Vendor Name");
}

std::string CSMBIOSInventory::GetProductName() {
  return ReadTextField("GetProductName", kSystemInformation, 0x05, "Unable to fetch Product Name");
}

std::string CSMBIOSInventory::GetManufacturerName() {
  return ReadTextField("GetManufacturerName", kSystemInformation, 0x04,
                       "Unable to fetch Manufacturer Name");
}

std::string CSMBIOSInventory::GetSerialNumber() {
  return ReadTextField("GetSerialNumber", kSystemInformation, 0x07,
                       "Unable to fetch Serial Number");
}

std::string CSMBIOSInventory::GetOEMName() {
  return ReadTextField("GetOEMName", SMBIOS_OEM_STRINGS, 1, "Unable to fetch OEM Name");
}

// The match is exact, including case. An empty name from a failed GetOEMName therefore counts as
// another maker's system.
bool CSMBIOSInventory::IsVornSystem(const std::string& oemName) {
  SMBIOS_LOG("Entered IsVornSystem");
  return oemName == kMakerSystem;
}

// Tries the one-byte field of the maker's revision structure, then the two-byte field if the first
// holds 0xFE. Memory is consulted when the one-byte read fails, but not when the two-byte read
// does; that returns an empty string.
std::string CSMBIOSInventory::GetSystemID() {
  SMBIOS_LOG("Entered GetSystemID");
  if (!IsVornSystem(GetOEMName())) {
    SMBIOS_LOG("Skipping SystemID on Non-Vorn System");
    return std::string();
  }
  std::string single;
  if (!getDataFromTable(SMBIOS_MAKER_REVISION, 0x06, 1, single, 0)) {
    SMBIOS_LOG("Unable to fetch Data");
    return GetSystemIdFromMemory();
  }
  const uint8_t byte = static_cast<uint8_t>(single[0]);
  // 0xFE is a marker that the identifier is in the two-byte field, so it is not returned as an
  // identifier. Any other value is: 0x5A gives "0x5A".
  if (byte != 0xFE) {
    SMBIOS_LOG("Single Byte System ID on the system");
    return "0x" + Format("%02X", byte);
  }
  std::string twoBytes;
  if (!getDataFromTable(SMBIOS_MAKER_REVISION, 0x08, 2, twoBytes, 0)) {
    SMBIOS_LOG("Unable to fetch Single Byte System ID");
    return std::string();
  }
  // Low byte first: 0x34 followed by 0x12 gives "0x1234". The casts to uint8_t keep a char of 0x80
  // or more from being sign-extended into the upper bits.
  const unsigned value =
      static_cast<uint8_t>(twoBytes[0]) | (static_cast<uint8_t>(twoBytes[1]) << 8);
  SMBIOS_LOG("Exiting GetSystemID");
  return "0x" + Format("%04X", value);
}

// Reached from GetSystemID when the table has no one-byte field to read. An empty string means
// neither memory location gave a usable value.
std::string CSMBIOSInventory::GetSystemIdFromMemory() {
  uint8_t byte = 0;
  if (!GetValueByOffset(kMemorySystemIdByte, 1, &byte)) {
    SMBIOS_LOG("GetSystemIdFromMemory(): GetValueByOffset Failed");
    return std::string();
  }
  // Zero counts as no identifier here, so both 0 and the 0xFE marker lead on to the two-byte
  // location.
  if (byte != 0 && byte != 0xFE) {
    const std::string id = "0x" + Format("%02x", byte);
    SMBIOS_LOG("GetSystemIdFromMemory(): Found Single Byte system ID on the system: " + id);
    return id;
  }
  SMBIOS_LOG("Single byte System ID value is 0xFE. Checking two byte system ID on the system");
  uint8_t word[2] = {};
  if (GetValueByOffset(kMemorySystemIdWord, 2, word)) {
    const unsigned value = word[0] | (word[1] << 8);
    if (value != 0) {
      const std::string id = "0x" + Format("%04x", value);
      SMBIOS_LOG("GetSystemIdFromMemory(): Found Two Byte system ID on the system: " + id);
      return id;
    }
  }
  SMBIOS_LOG("GetSystemIdFromMemory(): Unable to get system ID from memory");
  return std::string();
}

// Appends to strings without clearing it, so earlier contents stay in front. True means the
// structure was found, even if it yielded no strings.
bool CSMBIOSInventory::getOEMStringsFromTable(std::vector<std::string>& strings,
                                              uint32_t instance) {
  SMBIOS_LOG("Entered getOEMStringsFromTable");
  uint32_t formattedLength = 0;
  const uint8_t* structure = nullptr;
  // The count is read from byte 4, so a formatted part shorter than 5 bytes is refused.
  if (!getSMBIOSStruct(formattedLength, structure, SMBIOS_OEM_STRINGS, instance) ||
      formattedLength < 5) {
    SMBIOS_LOG("Failed to get OEM Structure");
    return false;
  }
  SMBIOS_LOG("OEM Structure Found");
  const unsigned count = structure[4];
  SMBIOS_LOG("Total number of OEM strings = " + std::to_string(count));
  // Strings are numbered from 1 and looked up just past the formatted part. If the count promises
  // more than can be found, the loop stops at the first failure and keeps what it has.
  for (unsigned number = 1; number <= count; ++number) {
    std::string text;
    if (!LookupString(structure + formattedLength, number, text)) break;
    strings.push_back(text);
  }
  SMBIOS_LOG("Exiting getOEMStringsFromTable");
  return true;
}

bool CSMBIOSInventory::getNVMERAIDMode() {
  SMBIOS_LOG("Entering CSMBIOSInventory::getNVMERAIDMode()");
  // Loads the table on first use, unlike findToken, which requires it to be loaded already. A
  // failed load is only logged here.
  if (m_pTable == nullptr) {
    const bool fetched = FetchRawBIOSTable();
    SMBIOS_LOG(std::string("getNVMERAIDMode:: SMBIOSInventory init status = ") +
               (fetched ? "success" : "failure"));
  }
  std::vector<std::string> strings;
  // The result can be ignored: when no structure is found, the list stays empty and the answer is
  // false.
  getOEMStringsFromTable(strings, 0);
  for (const std::string& text : strings) {
    if (text.find("26[1]") != std::string::npos) {
      SMBIOS_LOG("getNVMERAIDMode:: Found NVME RAID mode from SMBIOS " + text);
      return true;
    }
  }
  SMBIOS_LOG("Leaving CSMBIOSInventory::getNVMERAIDMode()");
  return false;
}

// Returns a pointer into the structure, not a copy, or null when the token is absent. A whole
// 5-byte entry is known to lie within the formatted part, so callers may read entry[0] to
// entry[4].
const uint8_t* CSMBIOSInventory::FindTokenEntry(uint16_t tokenId) {
  for (uint32_t instance = 0; instance < kMaxTokenInstances; ++instance) {
    uint32_t formattedLength = 0;
    const uint8_t* structure = nullptr;
    if (!getSMBIOSStruct(formattedLength, structure, SMBIOS_MAKER_TOKENS, instance)) break;
    SMBIOS_LOG("findToken:getSMBIOSStruct returned successfully.");
    // Entries are 5 bytes each, starting at 0x0C, and a partial one at the end is skipped: a
    // formatted length of 22 gives entries at 12 and 17.
    for (uint32_t at = 0x0C; at + 5 <= formattedLength; at += 5) {
      const uint16_t id = static_cast<uint16_t>(structure[at] | (structure[at + 1] << 8));
      // The end mark closes this structure's list only; the search goes on with the next instance.
      // Being tested first, it also means 0xFFFF can never be found as a token.
      if (id == 0xFFFF) break;
      if (id == tokenId) return structure + at;
    }
  }
  return nullptr;
}

bool CSMBIOSInventory::findToken(uint16_t tokenId) {
  SMBIOS_LOG("findToken:Entered findToken");
  SMBIOS_LOG("Searching for Token value: " + Format("%x", tokenId));
  if (m_pTable == nullptr) {
    SMBIOS_LOG("findToken:BIOS Tables not initialized.");
    return false;
  }
  if (FindTokenEntry(tokenId) != nullptr) {
    SMBIOS_LOG("findToken:Successfully got the token.");
    return true;
  }
  SMBIOS_LOG("Exiting findToken");
  return false;
}

// Applies the token's two data bytes to m_flagValue. When the table is not loaded or the token is
// absent, it returns false and leaves the flag as it was.
bool CSMBIOSInventory::GetCMOSEqEFIVarData() {
  SMBIOS_LOG("Entering CSMBIOSInventory::GetCMOSEqEFIVarData()");
  SMBIOS_LOG("Searching for Token value: " + Format("%x", kCmosEfiToken));
  if (m_pTable == nullptr) {
    SMBIOS_LOG("findToken:BIOS Tables not initialized.");
    return false;
  }
  const uint8_t* entry = FindTokenEntry(kCmosEfiToken);
  if (entry == nullptr) {
    SMBIOS_LOG("CSMBIOSInventory::GetCMOSEqEFIVarData()");
    return false;
  }
  SMBIOS_LOG("*((u16 *)pTokenAddr) value is - " + Format("%x", kCmosEfiToken) + " ");
  // Byte 3 selects the bits to keep and byte 4 the bits to set. A flag of 0xFF with bytes 0xF0 and
  // 0x01 becomes 0xF1.
  m_flagValue = static_cast<uint8_t>((m_flagValue & entry[3]) | entry[4]);
  SMBIOS_LOG("Flag value to set : " + Format("%x", m_flagValue));
  SMBIOS_LOG("findToken:Successfully got the D4_54_04h offset value.");
  return true;
}

// Takes the first structure of query.type whose bus and device/function bytes both match. True
// reports the match alone: the identifier and text are filled in only where the structure is long
// enough to hold their fields.
bool CSMBIOSInventory::GetDataWithMatchingBDF(const BDFMatch& match, BDFQuery& query) {
  SMBIOS_LOG("Entered GetDataWithMatchingBDF");
  if (m_pTable == nullptr) {
    SMBIOS_LOG("BIOS Tables not initialized.");
    return false;
  }
  bool found = false;
  for (uint32_t instance = 0; !found; ++instance) {
    uint32_t formattedLength = 0;
    const uint8_t* structure = nullptr;
    if (!getSMBIOSStruct(formattedLength, structure, query.type, instance)) break;
    SMBIOS_LOG("Systems Slots structure Found\n");
    // Structures of one type can differ in length, so one too short for the compared bytes is
    // passed over instead of ending the search.
    if (match.busOffset >= formattedLength || match.deviceFunctionOffset >= formattedLength)
      continue;
    if (structure[match.busOffset] != match.bus ||
        structure[match.deviceFunctionOffset] != match.deviceFunction) {
      continue;
    }
    // Both bytes must fit: offset 9 needs a formatted length of at least 11. Otherwise
    // query.identifier keeps the caller's value.
    if (query.identifierOffset + 2 <= formattedLength) {
      query.identifier = static_cast<uint16_t>(structure[query.identifierOffset] |
                                               (structure[query.identifierOffset + 1] << 8));
    }
    SMBIOS_LOG("bus device function matched.");
    // The byte at stringOffset is a string number, not text; the string itself is looked up after
    // the formatted part.
    if (query.stringOffset < formattedLength) {
      LookupString(structure + formattedLength, structure[query.stringOffset], query.text);
    }
    found = true;
  }
  SMBIOS_LOG("Exiting GetDataWithMatchingBDF");
  return found;
}
