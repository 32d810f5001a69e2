/*
 * Holds the record of one device: identifiers, location, versions, messages and the application
 * entries that belong to it. The entries are raw pointers owned by the record, so copying and
 * assigning clone them, and destruction deletes them. The remaining fields go through one shared
 * copy routine. Setters store identifiers as text and log them, and three comparisons answer
 * differently strict questions about whether two records mean the same device.
 */
#include <sstream>

#include "CDeviceInfo.h"
#include "CLogger.h"

namespace {

// Lower-case digits without prefix or padding: 0x0A1F becomes "a1f". Identifiers are later
// compared as text, so a value from elsewhere must have the same form to match.
std::string toHexText(uint32_t value) {
  std::ostringstream out;
  out << std::hex << std::nouppercase << value;
  return out.str();
}

bool samePCIIdentifiers(const SPCIInfo& a, const SPCIInfo& b) {
  return a.componentID == b.componentID && a.deviceID == b.deviceID &&
         a.subDeviceID == b.subDeviceID && a.vendorID == b.vendorID &&
         a.subVendorID == b.subVendorID;
}

}  // namespace

CDeviceInfo::CDeviceInfo() = default;

// The entries are cloned last; if that throws, the new record holds none yet, and
// cloneApplicationInfo has freed its partial copies.
CDeviceInfo::CDeviceInfo(const CDeviceInfo& other) {
  copyFields(other);
  m_vecApplicationInfo = cloneApplicationInfo(other.m_vecApplicationInfo);
}

CDeviceInfo& CDeviceInfo::operator=(const CDeviceInfo& other) {
  // Assigning a record to itself would only clone its entries and delete the originals, so it is
  // skipped.
  if (this != &other) {
    // Clone first: if that fails, this record still owns its own entries.
    std::vector<CDeviceApplicationInfo*> entries = cloneApplicationInfo(other.m_vecApplicationInfo);
    copyFields(other);
    // The old entries must go before the vector is replaced, as the move drops the pointers
    // without deleting what they point to.
    deleteApplicationInfo();
    m_vecApplicationInfo = std::move(entries);
  }
  return *this;
}

CDeviceInfo::~CDeviceInfo() { deleteApplicationInfo(); }

// Null entries are harmless to delete. Clearing afterwards leaves no dangling pointer that a
// second call could delete again.
void CDeviceInfo::deleteApplicationInfo() {
  for (CDeviceApplicationInfo* entry : m_vecApplicationInfo) {
    delete entry;
  }
  m_vecApplicationInfo.clear();
}

std::vector<CDeviceApplicationInfo*> CDeviceInfo::cloneApplicationInfo(
    const std::vector<CDeviceApplicationInfo*>& source) {
  std::vector<CDeviceApplicationInfo*> copies;
  try {
    // With the room reserved, push_back cannot throw, so an entry just made by new is never lost
    // between its creation and its place in the vector.
    copies.reserve(source.size());
    for (const CDeviceApplicationInfo* entry : source) {
      // Null entries stay null, so the copy has the same length and order as the source.
      copies.push_back(entry ? new CDeviceApplicationInfo(*entry) : nullptr);
    }
  } catch (...) {
    for (CDeviceApplicationInfo* entry : copies) {
      delete entry;
    }
    // The caller still learns of the failure, but only after the copies made so far are freed.
    throw;
  }
  return copies;
}

// Fields are listed by hand: a new member must be added here, or copies silently miss it.
// m_vecApplicationInfo is left out on purpose, because copying its pointers would make two records
// delete the same entries.
void CDeviceInfo::copyFields(const CDeviceInfo& other) {
  m_strReleaseID = other.m_strReleaseID;
  m_strComponentID = other.m_strComponentID;
  m_strParentComponentID = other.m_strParentComponentID;
  m_eParentDeviceType = other.m_eParentDeviceType;
  m_strComponentType = other.m_strComponentType;
  m_strDeviceName = other.m_strDeviceName;
  m_strVersion = other.m_strVersion;
  m_sPCIInfo = other.m_sPCIInfo;
  m_eDeviceType = other.m_eDeviceType;
  m_eDependencyType = other.m_eDependencyType;
  m_strDependencyContext = other.m_strDependencyContext;
  m_vecDependencyPlatforms = other.m_vecDependencyPlatforms;
  m_vecParentPCIInfo = other.m_vecParentPCIInfo;
  m_vecDependencyOS = other.m_vecDependencyOS;
  m_nMessageID = other.m_nMessageID;
  m_nStatus = other.m_nStatus;
  m_strErrorMsg = other.m_strErrorMsg;
  m_nUpdateStatus = other.m_nUpdateStatus;
  m_strDisplay = other.m_strDisplay;
  m_strDetail = other.m_strDetail;
  m_strFilePath = other.m_strFilePath;
  m_strCurrentVersion = other.m_strCurrentVersion;
  m_strEnumId = other.m_strEnumId;
  m_bRebootRequired = other.m_bRebootRequired;
  m_bColdPowerCycleRequired = other.m_bColdPowerCycleRequired;
  m_sBDFInfo = other.m_sBDFInfo;
  m_strDeviceIdentifier = other.m_strDeviceIdentifier;
  m_nDeviceUdpateID = other.m_nDeviceUdpateID;
  m_nDeviceSpecificID = other.m_nDeviceSpecificID;
  m_nBus = other.m_nBus;
  m_nDeviceBus = other.m_nDeviceBus;
  m_nDeviceBusFunction = other.m_nDeviceBusFunction;
  // The handle is assigned as it is, unlike the application entries, which are cloned.
  m_pDeviceHandle = other.m_pDeviceHandle;
  m_strKORXInfo = other.m_strKORXInfo;
  m_sSystemInfo = other.m_sSystemInfo;
}

void CDeviceInfo::setPCIInfo(uint32_t deviceID, uint32_t subDeviceID, uint32_t vendorID,
                             uint32_t subVendorID) {
  // The whole structure is replaced, so a componentID set earlier is not kept.
  SPCIInfo info;
  info.deviceID = toHexText(deviceID);
  info.subDeviceID = toHexText(subDeviceID);
  info.vendorID = toHexText(vendorID);
  info.subVendorID = toHexText(subVendorID);
  m_sPCIInfo = info;

  CLogger* logger = CLogger::GetInstance();
  logger->log(__FILE__, __LINE__, "CDeviceInfo::setPCIInfo() Device id  " + m_sPCIInfo.deviceID);
  logger->log(__FILE__, __LINE__,
              "CDeviceInfo::setPCIInfo() SubDevice id  " + m_sPCIInfo.subDeviceID);
  logger->log(__FILE__, __LINE__, "CDeviceInfo::setPCIInfo() Vendor id  " + m_sPCIInfo.vendorID);
  logger->log(__FILE__, __LINE__,
              "CDeviceInfo::setPCIInfo() SubVendor id  " + m_sPCIInfo.subVendorID);
}

// The segment comes last in the parameter list although it leads a written PCI address, so take
// care with the argument order.
void CDeviceInfo::setBDFInfo(uint8_t bus, uint8_t device, uint8_t function, uint16_t segment) {
  m_sBDFInfo.segment = segment;
  m_sBDFInfo.bus = bus;
  m_sBDFInfo.device = device;
  m_sBDFInfo.function = function;

  CLogger* logger = CLogger::GetInstance();
  logger->log(__FILE__, __LINE__,
              "CDeviceInfo::setBDFInfo() Bus Number is  " + std::to_string(unsigned{bus}));
  logger->log(__FILE__, __LINE__,
              "CDeviceInfo::setBDFInfo() Device Number is  " + std::to_string(unsigned{device}));
  logger->log(
      __FILE__, __LINE__,
      "CDeviceInfo::setBDFInfo() Function Number is  " + std::to_string(unsigned{function}));
}

// Rewrites the stored path itself: "a\b.bin" becomes "a/b.bin" in the record, and operator== then
// compares that form. The base URL is added only to the result, with no slash put between, so
// repeated calls return the same text.
std::string CDeviceInfo::getFilePath() {
  for (char& c : m_strFilePath) {
    if (c == '\\') {
      c = '/';
    }
  }
  return std::string(KQT_DOWNLOAD_BASE_URL) + m_strFilePath;
}

// The record takes ownership: the entry must come from new, must not be deleted by the caller and
// must not be added twice or to another record. Null is ignored.
void CDeviceInfo::setApplicationInfo(CDeviceApplicationInfo* info) {
  if (info != nullptr) {
    m_vecApplicationInfo.push_back(info);
  }
}

// Copies four texts and leaves the caller's object with the caller; info must not be null.
void CDeviceInfo::setSystemInfo(KQTCSystemInfo* info) {
  m_sSystemInfo.m_strSystemID = info->m_strSystemID;
  m_sSystemInfo.m_strManufacturer = info->m_strManufacturer;
  m_sSystemInfo.m_strModel = info->m_strModel;
  m_sSystemInfo.m_strName = info->m_strName;
}

// Ignores the bus location and the enum identifier, so two identical cards in different slots
// compare equal. The argument is passed by value, which clones its application entries on each
// comparison.
bool CDeviceInfo::operator==(CDeviceInfo other) const {
  return m_strComponentType == other.m_strComponentType &&
         m_strComponentID == other.m_strComponentID &&
         m_eDependencyType == other.m_eDependencyType && m_strVersion == other.m_strVersion &&
         m_strDisplay == other.m_strDisplay && m_strDetail == other.m_strDetail &&
         m_strFilePath == other.m_strFilePath && samePCIIdentifiers(m_sPCIInfo, other.m_sPCIInfo);
}

// Adds the bus, device and function numbers, so identical cards in different slots differ here.
// Display, detail and file path do not count. The pointer must not be null.
bool CDeviceInfo::checkForEquality(const CDeviceInfo* other) const {
  return m_strComponentType == other->m_strComponentType &&
         m_strComponentID == other->m_strComponentID && m_strVersion == other->m_strVersion &&
         m_strEnumId == other->m_strEnumId && m_strKORXInfo == other->m_strKORXInfo &&
         samePCIIdentifiers(m_sPCIInfo, other->m_sPCIInfo) &&
         m_sBDFInfo.bus == other->m_sBDFInfo.bus && m_sBDFInfo.device == other->m_sBDFInfo.device &&
         m_sBDFInfo.function == other->m_sBDFInfo.function;
}

bool CDeviceInfo::checkForEqualityMIC(const CDeviceInfo* other) const {
  // An empty version on either side matches whatever the other holds: "1.2" matches "" but not
  // "1.3". Two records that each match a third may therefore still differ from each other.
  const bool versionsMatch =
      m_strVersion == other->m_strVersion || m_strVersion.empty() || other->m_strVersion.empty();
  return m_sPCIInfo.deviceID == other->m_sPCIInfo.deviceID &&
         m_sPCIInfo.subDeviceID == other->m_sPCIInfo.subDeviceID &&
         m_sPCIInfo.vendorID == other->m_sPCIInfo.vendorID &&
         m_sPCIInfo.subVendorID == other->m_sPCIInfo.subVendorID &&
         m_strComponentType == other->m_strComponentType &&
         m_strComponentID == other->m_strComponentID &&
         m_sPCIInfo.componentID == other->m_sPCIInfo.componentID && versionsMatch;
}
