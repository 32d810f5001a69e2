// The SMBIOS reader over raw firmware bytes, served through its own firmware seam
// (FakeSMBIOSFirmware of tests/doubles/smbios): every field reader, the structure walk, the maker's
// token and revision structures, the slot match by bus and device function, and the
// smbios_inv.xml document written from them, which must be well-formed whatever the table says.
//
// The first input byte picks the source (its value modulo 3): the two sysfs files (the next byte
// is the entry point's length, those bytes the entry point, the rest the table), physical memory
// (the rest laid at the start of the scanned window, 0xF0000) or the ESXi device (the rest is its
// content).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "CSMBIOSInventory.h"
#include "SMBIOSFakes.h"
#include "XmlDocument.h"
#include "fuzz_scratch.h"

namespace {

constexpr std::size_t kWindowStart = 0xF0000;
constexpr std::size_t kMemorySize = 0x100000;

void layFirmware(FakeSMBIOSFirmware& firmware, const std::uint8_t* data, std::size_t size) {
  firmware.files.clear();
  firmware.opened.clear();  // the firmware's records would grow from input to input
  firmware.mapped.clear();
  const std::uint8_t source = data[0] % 3;
  ++data;
  --size;
  if (source == 0) {
    const std::size_t length = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
    const std::uint8_t* entryPoint = size == 0 ? data : data + 1;
    firmware.files["/sys/firmware/dmi/tables/smbios_entry_point"] =
        SmbiosBytes(entryPoint, entryPoint + length);
    firmware.files["/sys/firmware/dmi/tables/DMI"] = SmbiosBytes(entryPoint + length, data + size);
  } else if (source == 1) {
    SmbiosBytes& memory = firmware.Memory(kMemorySize);
    std::copy(data, data + std::min(size, kMemorySize - kWindowStart),
              memory.begin() + kWindowStart);
  } else {
    firmware.files["/dev/char/mem/smbios"] = SmbiosBytes(data, data + size);
  }
}

void readEveryField() {
  CSMBIOSInventory reader;
  if (!reader.FetchRawBIOSTable()) return;
  reader.GetBiosVersion();
  reader.GetVendorName();
  reader.GetProductName();
  reader.GetManufacturerName();
  reader.GetSerialNumber();
  reader.GetSystemID();
  std::vector<std::string> strings;
  reader.getOEMStringsFromTable(strings, 1);
  reader.getNVMERAIDMode();
  reader.findToken(0x5C);
  reader.GetCMOSEqEFIVarData();
  for (std::uint32_t type : {0u, 1u, 9u, 11u, 127u, 0xD0u, 0xD4u}) {
    reader.GetDeviceCountMatchingStructNumber(type);
    std::uint32_t length = 0;
    const std::uint8_t* structure = nullptr;
    reader.getSMBIOSStruct(length, structure, type, 0);
    std::string value;
    reader.getDataFromTable(type, 4, 2, value, 0);
  }
  CSMBIOSInventory::BDFQuery slot{9, 0x02, 0x04, "", 0};
  reader.GetDataWithMatchingBDF({1, 0, 0x0E, 0x0F}, slot);
}

// smbios_inv.xml, written in the scratch folder, read back.
void checkDocument() {
  const std::string folder = kqt_fuzz::ScratchFolder::instance().path();
  const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home < 0 || ::chdir(folder.c_str()) != 0) std::abort();
  ::unlink("smbios_inv.xml");
  WriteSMBIOSInventoryDocument();
  GetShortManufacturerName();
  if (::fchdir(home) != 0) std::abort();
  ::close(home);
  const XmlDocument doc(xmlReadFile((folder + "/smbios_inv.xml").c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static FakeSMBIOSFirmware firmware;
  static const bool installed = (CSMBIOSInventory::SetFirmware(&firmware), true);
  (void)installed;
  layFirmware(firmware, data, size);
  readEveryField();
  checkDocument();
  return 0;
}
