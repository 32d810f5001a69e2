/*
 * Builds the XML document that reports the outcome of an update run, one entry per device. GetXML
 * drives everything: it opens the output, appends the declaration, the root element, the device
 * entries and the reboot mark to the m_ossDocument stream, and finally has print hand that stream
 * and m_output to the devicexml helpers. The add methods only append to the shared stream, so the
 * order in which they are called is the order of the elements in the document.
 */
#include "CLogger.h"
#include "CStringUtils.h"
#include "CUpdateXMLWriter.h"
#include "DeviceXMLText.h"

namespace {

const devicexml::WriterIdentity kIdentity = {__FILE__, "CUpdateXMLWriter", "Update"};

// Device element with its Application, SPStatus and Message; the execution
// document's attributes are separated by single blanks.
std::string deviceEntry(const CDeviceInfo& device, bool isPCI, bool succeeded) {
  // Text taken from the device is escaped as it is added, while the results of enumAttribute and
  // message go in as they come and so must already be valid XML.
  std::string entry = "<Device  ";
  // A PCI device is identified by its four IDs, any other by its component ID alone.
  if (isPCI) {
    const SPCIInfo pci = device.getPCIInfo();
    entry += "vendorID=\"" + CStringUtils::xmlEscape(pci.vendorID) + "\" " + "deviceID=\"" +
             CStringUtils::xmlEscape(pci.deviceID) + "\" " + "subVendorID=\"" +
             CStringUtils::xmlEscape(pci.subVendorID) + "\" " + "subDeviceID=\"" +
             CStringUtils::xmlEscape(pci.subDeviceID) + "\" ";
  } else {
    entry += "componentID=\"" + CStringUtils::xmlEscape(device.getComponentID()) + "\" ";
  }
  entry += "display=\"" + CStringUtils::xmlEscape(device.getDisplay()) + "\" " +
           devicexml::enumAttribute(device) + ">";
  entry += "<Application componentType=\"" + CStringUtils::xmlEscape(device.getComponentType()) +
           "\" " + "version=\"" + CStringUtils::xmlEscape(device.getVersion()) + "\" " +
           "display=\"" + CStringUtils::xmlEscape(device.getDeviceName()) + "\" >";
  entry += succeeded ? "<SPStatus result = \"true\" >" : "<SPStatus result = \"false\" >";
  // The end tag is written here, so devicexml::message has to supply the matching Message start
  // tag along with the text.
  entry += devicexml::message(device) + "</Message></SPStatus></Application></Device>";
  return entry;
}

}  // namespace

CUpdateXMLWriter::CUpdateXMLWriter() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CUpdateXMLWriter::CUpdateXMLWriter() In Constructor Method");
}

CUpdateXMLWriter::~CUpdateXMLWriter() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CUpdateXMLWriter::~CUpdateXMLWriter() In Destructor Method");
  m_output.reset();
}

void CUpdateXMLWriter::addXMLHeader() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CUpdateXMLWriter::addXMLHeader() In addXMLHeader Method");
  m_ossDocument << devicexml::kDeclaration;
}

void CUpdateXMLWriter::addUpdateHeader() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CUpdateXMLWriter::addUpdateHeader() In addUpdateHeader Method");
  m_ossDocument << "<RXVExecution lang=\"en\">";
}

void CUpdateXMLWriter::addUpdateFooter() {
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CUpdateXMLWriter::addUpdateFooter() In addUpdateFooter Method");
  m_ossDocument << "</RXVExecution>";
}

void CUpdateXMLWriter::addRebootRequiredStatus(bool rebootRequired) {
  CLogger* logger = CLogger::GetInstance();
  logger->log(__FILE__, __LINE__,
              "CUpdateXMLWriter::addRebootRequiredStatus() In addRebootRequiredStatus Method");
  // The element appears only when a reboot is needed; a reader must take its absence as no.
  if (rebootRequired) {
    m_ossDocument << "<RebootRequired>"
                  << "1"
                  << "</RebootRequired>";
    logger->log(__FILE__, __LINE__,
                "CUpdateXMLWriter::addRebootRequiredStatus() Device need reboot");
  }
}

bool CUpdateXMLWriter::GetXML(const std::vector<CDeviceInfo*>& devices, std::string fileName) {
  CLogger* logger = CLogger::GetInstance();
  logger->log(__FILE__, __LINE__, "CUpdateXMLWriter::GetXML() Entering");

  // Kept apart from the return value of openOutput: if that call succeeds but leaves this false,
  // the document is still built and printed, and GetXML then returns false.
  bool fileUsable = true;
  // Returns before anything has been appended to the document.
  if (!devicexml::openOutput(m_output, fileName, kIdentity, fileUsable)) {
    return false;
  }

  addXMLHeader();
  addUpdateHeader();
  bool rebootRequired = false;
  for (const CDeviceInfo* device : devices) {
    const bool succeeded = device->getStatus() == 0;
    const CDeviceInfo::eDeviceType type = device->getDeviceType();
    // A PCI device gets a full entry whether it succeeded or not. A non-PCI device gets one only
    // on success; its failure, like that of a record of any other type, is written by
    // devicexml::failure.
    if (type == CDeviceInfo::PCI_DEVICE) {
      m_ossDocument << deviceEntry(*device, true, succeeded);
    } else if (type == CDeviceInfo::NON_PCI_DEVICE && succeeded) {
      m_ossDocument << deviceEntry(*device, false, true);
    } else if (!succeeded) {
      m_ossDocument << devicexml::failure(*device);
    } else {
      continue;  // a complete record of no known kind has no entry
    }

    if (!succeeded) {
      logger->log(__FILE__, __LINE__, "CUpdateXMLWriter::GetXML() Update failed for one Device");
    } else if (type == CDeviceInfo::PCI_DEVICE) {
      logger->log(__FILE__, __LINE__, "CUpdateXMLWriter::GetXML() Found one PCI Device");
    } else {
      logger->log(__FILE__, __LINE__, "CUpdateXMLWriter::GetXML() Found one Non PCI Device");
    }
    // A failed device does not ask for a reboot, and several successful ones that do still lead to
    // a single RebootRequired element.
    if (succeeded && device->getRebootRequired()) {
      rebootRequired = true;
    }
  }
  // An empty list is reported inside the document as a failed status, without changing the return
  // value. A list whose records were all skipped above is not empty and gets no such status.
  if (devices.empty()) {
    m_ossDocument << "<SPStatus result = \"false\" >"
                  << "<Message id=\""
                  << "1"
                  << "\" >"
                  << "Device not found"
                  << "</Message></SPStatus>";
  }
  // Must come after the loop, which settles the flag, and before the footer, so that the element
  // stays inside the root.
  addRebootRequiredStatus(rebootRequired);
  addUpdateFooter();
  const bool written = print();

  logger->log(__FILE__, __LINE__, "CUpdateXMLWriter::GetXML() Exiting");
  return fileUsable && written;
}

bool CUpdateXMLWriter::print() {
  return devicexml::printDocument(m_ossDocument, m_output, kIdentity);
}
