/*
 * Builds an XML inventory of devices and hands it to an output opened beforehand. GetXML drives
 * the run: it opens the output, appends the declaration and the root element to m_ossDocument,
 * adds text for the devices in list order, closes the root and calls print. The add methods and
 * print share m_ossDocument, so their call order is the order of the text in the document.
 * Opening, failure text and final printing are delegated to the devicexml helpers, which receive
 * kIdentity.
 */
#include "CInventoryXMLWriter.h"
#include "CLogger.h"
#include "CStringUtils.h"
#include "DeviceXMLText.h"

namespace {

const devicexml::WriterIdentity kIdentity = {__FILE__, "CInventoryXMLWriter", "Inventory"};

}  // namespace

CInventoryXMLWriter::CInventoryXMLWriter() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CInventoryXMLWriter::CInventoryXMLWriter() In Constructor Method");
}

CInventoryXMLWriter::~CInventoryXMLWriter() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CInventoryXMLWriter::~CInventoryXMLWriter() In Destructor Method");
  m_output.reset();
}

void CInventoryXMLWriter::addXMLHeader() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CInventoryXMLWriter::addXMLHeader() In addXMLHeader Method");
  m_ossDocument << devicexml::kDeclaration;
}

// The root element opened here stays open while devices are appended; addInventoryFooter must
// follow with the matching end tag or the document is not well formed.
void CInventoryXMLWriter::addInventoryHeader() {
  CLogger::GetInstance()->log(
      __FILE__, __LINE__, "CInventoryXMLWriter::addInventoryHeader() In addInventoryHeader Method");
  m_ossDocument << "<RXVInventory lang=\"en\">";
}

void CInventoryXMLWriter::addInventoryFooter() {
  CLogger::GetInstance()->log(
      __FILE__, __LINE__, "CInventoryXMLWriter::addInventoryFooter() In addInventoryFooter Method");
  m_ossDocument << "</RXVInventory>";
}

// False from openOutput ends the run before anything is added to the document. The list's pointers
// are dereferenced unchecked, so none may be null.
bool CInventoryXMLWriter::GetXML(const std::vector<CDeviceInfo*>& devices, std::string fileName) {
  CLogger* logger = CLogger::GetInstance();
  logger->log(__FILE__, __LINE__, "CInventoryXMLWriter::GetXML() Entering");

  // A separate result from openOutput's return value: the run can go on with this flag false, in
  // which case the document is still built and printed but GetXML returns false.
  bool fileUsable = true;
  if (!devicexml::openOutput(m_output, fileName, kIdentity, fileUsable)) {
    return false;
  }

  addXMLHeader();
  addInventoryHeader();
  for (const CDeviceInfo* device : devices) {
    // Status is tested before type, so a device with a nonzero status gets the failure text
    // whatever its type. A device with status 0 and neither of the two types below adds nothing.
    if (device->getStatus() != 0) {
      m_ossDocument << devicexml::failure(*device);
      logger->log(__FILE__, __LINE__, "CInventoryXMLWriter::GetXML() Update failed for one Device");
    } else if (device->getDeviceType() == CDeviceInfo::NON_PCI_DEVICE) {
      // Device values land inside double-quoted attributes, so each is escaped first; a raw quote
      // or ampersand would break the XML. The enumAttribute text is inserted as it comes.
      m_ossDocument << "<Device  componentID=\""
                    << CStringUtils::xmlEscape(device->getComponentID()) << "\""
                    << " display=\"" << CStringUtils::xmlEscape(device->getDisplay()) << "\" "
                    << devicexml::enumAttribute(*device) << ">"
                    << "<Application componentType=\""
                    << CStringUtils::xmlEscape(device->getComponentType()) << "\""
                    << " version=\"" << CStringUtils::xmlEscape(device->getVersion()) << "\""
                    << " display=\"" << CStringUtils::xmlEscape(device->getDeviceName()) << "\"/>"
                    << "</Device>";
      logger->log(__FILE__, __LINE__, "CInventoryXMLWriter::GetXML() Found one Non PCI Device");
    } else if (device->getDeviceType() == CDeviceInfo::PCI_DEVICE) {
      const SPCIInfo pci = device->getPCIInfo();
      m_ossDocument << "<Device  vendorID=\"" << CStringUtils::xmlEscape(pci.vendorID) << "\" "
                    << "deviceID=\"" << CStringUtils::xmlEscape(pci.deviceID) << "\" "
                    << "subVendorID=\"" << CStringUtils::xmlEscape(pci.subVendorID) << "\" "
                    << "subDeviceID=\"" << CStringUtils::xmlEscape(pci.subDeviceID) << "\" "
                    << " display=\"" << CStringUtils::xmlEscape(device->getDisplay()) << "\" "
                    << devicexml::enumAttribute(*device) << ">"
                    << "<Application componentType=\""
                    << CStringUtils::xmlEscape(device->getComponentType()) << "\" "
                    << " version=\"" << CStringUtils::xmlEscape(device->getVersion()) << "\" "
                    << " display=\"" << CStringUtils::xmlEscape(device->getDeviceName()) << "\"/>"
                    << "</Device>";
      logger->log(__FILE__, __LINE__, "CInventoryXMLWriter::GetXML() Found one PCI Device");
    }
  }
  addInventoryFooter();
  // Printing comes after the footer, since the stream holds a complete document only then.
  const bool written = print();

  logger->log(__FILE__, __LINE__, "CInventoryXMLWriter::GetXML() Exiting");
  return fileUsable && written;
}

bool CInventoryXMLWriter::print() {
  return devicexml::printDocument(m_ossDocument, m_output, kIdentity);
}
