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

// An SMBIOS text as XML can carry it: the text is read as UTF-8; a byte that is not part of a
// well-formed UTF-8 sequence, and a character that XML forbids (a control character other than
// tab, line feed and carriage return, U+FFFE, U+FFFF), becomes the replacement character U+FFFD.
std::string CarriableText(const std::string& value) {
  std::string text;
  for (size_t at = 0; at < value.size();) {
    char32_t c = 0;
    if (!CStringUtils::decodeUtf8(value, at, c)) {
      ++at;
      c = 0xFFFD;
    }
    const bool allowed = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    CStringUtils::appendUtf8(text, allowed && c != 0xFFFE && c != 0xFFFF ? c : 0xFFFD);
  }
  return text;
}

// The attribute value of a text: the carriable text, escaped (tab, line feed and carriage return
// as character references, so a reader gives them back as they are).
std::string AttributeValue(const std::string& value) {
  return CStringUtils::xmlEscape(CarriableText(value));
}

void AddAttribute(std::string& document, const char* name, const std::string& value) {
  if (!value.empty()) document += std::string(" ") + name + "= \"" + AttributeValue(value) + "\"";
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
