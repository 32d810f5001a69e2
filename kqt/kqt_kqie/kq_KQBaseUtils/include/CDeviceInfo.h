// Device record shared by the engine and its plug-ins.
//
// The engine and every plug-in compile these types from this one header and
// hand records to each other by pointer inside a std::vector<CDeviceInfo*>,
// with no version check: any change here must reach all of them at once.
#ifndef KQ_BASEUTILS_CDEVICEINFO_H
#define KQ_BASEUTILS_CDEVICEINFO_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "CStringUtils.h"

// Base address put before a dependency's download path by getFilePath.
// A build setting: override it with -DKQT_DOWNLOAD_BASE_URL="\"https://...\"".
#ifndef KQT_DOWNLOAD_BASE_URL
#define KQT_DOWNLOAD_BASE_URL "https://downloads.vorn.example/"
#endif

// PCI identity. Identifiers are kept as the text they arrived in; compare
// them after CStringUtils::toLowerCase.
struct SPCIInfo {
  std::string componentID;
  std::string deviceID;
  std::string subDeviceID;
  std::string vendorID;
  std::string subVendorID;
  std::string display;
};

// Operating system that a dependency applies to.
struct SOSInfo {
  std::string majorVersion;
  std::string minorVersion;
  std::string spMajorVersion;
  std::string spMinorVersion;
  std::string osVendor;
  std::string osArch;
  std::string osName;     // not filled by any reader
  std::string osEdition;  // not filled by any reader
  std::string buildNumber;
};

// Application entry of a device; owned by the CDeviceInfo that holds it.
class CDeviceApplicationInfo {
 public:
  std::string m_strComponentType;
  std::string m_strVersion;
  std::string m_strDisplay;
  std::string m_strDetail;
};

// System entry of a device.
class KQTCSystemInfo {
 public:
  std::string m_strSystemID;
  std::string m_strManufacturer;
  std::string m_strModel;
  std::string m_strName;
};

// PCI location.
struct _BDFInfo {
  uint16_t segment = 0;
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
};

class CDeviceInfo {
 public:
  enum eDeviceType : int32_t {
    DEVICE_TYPE_NOT_SET = 0,
    PCI_DEVICE = 1,
    NON_PCI_DEVICE = 2,
  };

  enum eDependencyType : int32_t {
    HARD_DEPENDENCY = 1,
    SOFT_DEPENDENCY = 2,
  };

  CDeviceInfo();
  // Copies give the new record its own application entries, so each record
  // deletes only what it owns.
  CDeviceInfo(const CDeviceInfo& other);
  CDeviceInfo& operator=(const CDeviceInfo& other);
  ~CDeviceInfo();

  void setReleaseID(std::string value) { m_strReleaseID = std::move(value); }
  std::string getReleaseID() const { return m_strReleaseID; }
  void setComponentID(std::string value) { m_strComponentID = std::move(value); }
  std::string getComponentID() const { return m_strComponentID; }
  void setParentComponentID(std::string value) { m_strParentComponentID = std::move(value); }
  std::string getParentComponentID() const { return m_strParentComponentID; }
  void setParentDeviceType(eDeviceType value) { m_eParentDeviceType = value; }
  eDeviceType getParentDeviceType() const { return m_eParentDeviceType; }
  void setComponentType(std::string value) { m_strComponentType = std::move(value); }
  std::string getComponentType() const { return m_strComponentType; }
  void setDeviceName(std::string value) { m_strDeviceName = std::move(value); }
  std::string getDeviceName() const { return m_strDeviceName; }
  void setVersion(std::string value) { m_strVersion = std::move(value); }
  std::string getVersion() const { return m_strVersion; }

  void setPCIInfo(SPCIInfo value) { m_sPCIInfo = std::move(value); }
  // Numeric identifiers are written as lower-case hex without padding; the
  // identity's component identifier and display text are cleared.
  void setPCIInfo(uint32_t deviceID, uint32_t subDeviceID, uint32_t vendorID, uint32_t subVendorID);
  SPCIInfo getPCIInfo() const { return m_sPCIInfo; }

  void setDeviceType(eDeviceType value) { m_eDeviceType = value; }
  eDeviceType getDeviceType() const { return m_eDeviceType; }
  void setDependencyType(eDependencyType value) { m_eDependencyType = value; }
  eDependencyType getDependencyType() const { return m_eDependencyType; }
  void setDependencyContext(std::string value) { m_strDependencyContext = std::move(value); }
  std::string getDependencyContext() const { return m_strDependencyContext; }

  void setDependencyPlatforms(const std::vector<std::string>& value) {
    m_vecDependencyPlatforms = value;
  }
  std::vector<std::string> getDepenendencyPlatforms() const { return m_vecDependencyPlatforms; }
  void setParentPCIInfo(const std::vector<SPCIInfo>& value) { m_vecParentPCIInfo = value; }
  std::vector<SPCIInfo> getParentPCIInfo() const { return m_vecParentPCIInfo; }
  void setDependencyOS(std::vector<SOSInfo> value) { m_vecDependencyOS = std::move(value); }
  std::vector<SOSInfo> getDependencyOS() const { return m_vecDependencyOS; }

  // Takes ownership of the entry; a null pointer is ignored.
  void setApplicationInfo(CDeviceApplicationInfo* info);
  std::vector<CDeviceApplicationInfo*>& getApplicationInfo() { return m_vecApplicationInfo; }

  void setMessageID(int32_t value) { m_nMessageID = value; }
  int32_t getMessageID() const { return m_nMessageID; }
  void setStatus(int32_t value) { m_nStatus = value; }
  int32_t getStatus() const { return m_nStatus; }
  void setErrorMsg(std::string value) { m_strErrorMsg = std::move(value); }
  std::string getErrorMsg() const { return m_strErrorMsg; }
  void setUpdateStatus(int32_t value) { m_nUpdateStatus = value; }
  int32_t getUpdateStatus() const { return m_nUpdateStatus; }
  void setDisplay(std::string value) { m_strDisplay = std::move(value); }
  std::string getDisplay() const { return m_strDisplay; }
  void setDetail(std::string value) { m_strDetail = std::move(value); }
  std::string getDetail() const { return m_strDetail; }
  void setFilePath(std::string value) { m_strFilePath = std::move(value); }
  // Turns the stored path's backslashes into slashes (in place) and returns
  // it behind the download base address.
  std::string getFilePath();
  void setCurrentVersion(std::string value) { m_strCurrentVersion = std::move(value); }
  std::string getCurrentVersion() const { return m_strCurrentVersion; }
  void setEnumId(std::string value) { m_strEnumId = std::move(value); }
  std::string getEnumId() const { return m_strEnumId; }
  void setRebootRequired(bool value) { m_bRebootRequired = value; }
  bool getRebootRequired() const { return m_bRebootRequired; }
  void setColdPowerCycleRequired(bool value) { m_bColdPowerCycleRequired = value; }
  bool getColdPowerCycleRequired() const { return m_bColdPowerCycleRequired; }

  void setBDFInfo(_BDFInfo value) { m_sBDFInfo = value; }
  void setBDFInfo(uint8_t bus, uint8_t device, uint8_t function, uint16_t segment);
  _BDFInfo getBDFInfo() const { return m_sBDFInfo; }

  void setDeviceIdentifier(std::string value) { m_strDeviceIdentifier = std::move(value); }
  std::string getDeviceIdentifier() const { return m_strDeviceIdentifier; }
  void setDeviceUdpateID(uint32_t value) { m_nDeviceUdpateID = value; }
  uint32_t getDeviceUdpateID() const { return m_nDeviceUdpateID; }
  void setDeviceSpecificID(uint16_t value) { m_nDeviceSpecificID = value; }
  uint16_t getDeviceSpecificID() const { return m_nDeviceSpecificID; }
  void setBus(int32_t value) { m_nBus = value; }
  int32_t getBus() const { return m_nBus; }
  void setDeviceBus(int32_t value) { m_nDeviceBus = value; }
  int32_t get_DeviceBus() const { return m_nDeviceBus; }
  void setDeviceBusFunction(int32_t value) { m_nDeviceBusFunction = value; }
  int32_t get_DeviceBusFunction() const { return m_nDeviceBusFunction; }
  void setDeviceHandle(void* value) { m_pDeviceHandle = value; }
  void* getDeviceHandle() const { return m_pDeviceHandle; }
  void setKORXInfo(std::string value) { m_strKORXInfo = std::move(value); }
  std::string getKORXInfo() const { return m_strKORXInfo; }

  // Copies the four texts of the given entry (must not be null).
  void setSystemInfo(KQTCSystemInfo* info);
  KQTCSystemInfo& getSystemInfo() { return m_sSystemInfo; }

  // Equality of dependency entries: type, identifiers, version, display,
  // detail, file path and the PCI identifiers.
  bool operator==(CDeviceInfo other) const;
  bool checkForEquality(const CDeviceInfo* other) const;
  bool checkForEqualityMIC(const CDeviceInfo* other) const;

 private:
  // Every field except the application entries.
  void copyFields(const CDeviceInfo& other);
  void deleteApplicationInfo();
  static std::vector<CDeviceApplicationInfo*> cloneApplicationInfo(
      const std::vector<CDeviceApplicationInfo*>& source);

  std::string m_strReleaseID;
  std::string m_strComponentID;
  std::string m_strParentComponentID;
  eDeviceType m_eParentDeviceType = DEVICE_TYPE_NOT_SET;
  std::string m_strComponentType;
  std::string m_strDeviceName;
  std::string m_strVersion;
  SPCIInfo m_sPCIInfo;
  eDeviceType m_eDeviceType = DEVICE_TYPE_NOT_SET;
  eDependencyType m_eDependencyType = HARD_DEPENDENCY;
  std::string m_strDependencyContext;
  std::vector<std::string> m_vecDependencyPlatforms;
  std::vector<SPCIInfo> m_vecParentPCIInfo;
  std::vector<SOSInfo> m_vecDependencyOS;
  std::vector<CDeviceApplicationInfo*> m_vecApplicationInfo;
  int32_t m_nMessageID = 0;
  int32_t m_nStatus = -1;
  std::string m_strErrorMsg;
  int32_t m_nUpdateStatus = 0;
  std::string m_strDisplay;
  std::string m_strDetail;
  std::string m_strFilePath;
  std::string m_strCurrentVersion;
  std::string m_strEnumId;
  bool m_bRebootRequired = false;
  bool m_bColdPowerCycleRequired = false;
  _BDFInfo m_sBDFInfo;
  std::string m_strDeviceIdentifier;
  uint32_t m_nDeviceUdpateID = 0;
  uint16_t m_nDeviceSpecificID = 0;
  int32_t m_nBus = 0;
  int32_t m_nDeviceBus = 0;
  int32_t m_nDeviceBusFunction = 0;
  void* m_pDeviceHandle = nullptr;
  std::string m_strKORXInfo;
  KQTCSystemInfo m_sSystemInfo;
};

#endif
