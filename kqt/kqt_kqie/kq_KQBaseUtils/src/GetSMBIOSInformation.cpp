// smbios_inv.xml and the short manufacturer name: the firmware's identity as the front end reads
// it.
#include <cstdio>
#include <memory>
#include <new>

#include "CLogger.h"
#include "CSMBIOSInventory.h"
#include "CStringUtils.h"
#include "SafeOpen.h"

#define SMBIOS_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, std::string(message))

namespace {

const char kDocumentName[] = "smbios_inv.xml";
const char kMakerFullName[] = "Vorn Inc.";
const char kMakerShortName[] = "Vorn ";

void AddAttribute(std::string& document, const char* name, const std::string& value) {
  if (!value.empty())
    document += std::string(" ") + name + "= \"" + CStringUtils::xmlEscape(value) + "\"";
}

}  // namespace

void WriteSMBIOSInventoryDocument() {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory";
  std::unique_ptr<CSMBIOSInventory> reader;
  try {
    reader = std::make_unique<CSMBIOSInventory>();
    const bool fetched = reader->FetchRawBIOSTable();
    SMBIOS_LOG(" ------- Entered getsmbiosinventory ------------------");
    if (fetched) {
      AddAttribute(document, "BiosVersion", reader->GetBiosVersion());
      AddAttribute(document, "SystemId", reader->GetSystemID());
      AddAttribute(document, "ServiceTag", reader->GetSerialNumber());
      AddAttribute(document, "ProductName", reader->GetProductName());
      AddAttribute(document, "VendorName", reader->GetVendorName());
      AddAttribute(document, "OEMName", reader->GetOEMName());
    }
    reader->Terminate();
  } catch (const std::bad_alloc&) {
    SMBIOS_LOG(" bad alloc exception happend ");
  }
  reader.reset();
  document += " ></SMBIOSInventory>";
  // Written as root into the current folder: never through a link planted under the name.
  document += "\n";
  if (FILE* file = kq_fopen_log(kDocumentName, false)) {
    std::fwrite(document.data(), 1, document.size(), file);
    std::fclose(file);
  }
}

std::string GetShortManufacturerName() {
  CSMBIOSInventory reader;
  if (!reader.FetchRawBIOSTable()) return std::string();
  std::string name = reader.GetManufacturerName();
  if (name.empty()) {
    SMBIOS_LOG("Failed to retrieve Manufacturer Name");
    return name;
  }
  if (name == kMakerFullName) name = kMakerShortName;
  SMBIOS_LOG("Manufacturer Name is " + name);
  return name;
}
