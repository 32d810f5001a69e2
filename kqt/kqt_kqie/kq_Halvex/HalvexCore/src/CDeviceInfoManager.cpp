/*
 * Stamps one component type, read from an owned CSoftwareComponentInfo, onto device records that
 * the caller keeps owning.
 */
#include "CDeviceInfoManager.h"

#include <new>

#include "HalvexLog.h"

CDeviceInfoManager::CDeviceInfoManager() {
  HVX_LOG("CDeviceInfoManager::CDeviceInfoManager() - Begin");
  // A failed allocation leaves this pointer null instead of throwing; SetBasicDeviceInfo then
  // leaves the records as they are, and the destructor's delete accepts null.
  m_pSoftwareComponentInfo = new (std::nothrow) CSoftwareComponentInfo();
  HVX_LOG("CDeviceInfoManager::CDeviceInfoManager() - End");
}

CDeviceInfoManager::~CDeviceInfoManager() {
  HVX_LOG("CDeviceInfoManager::~CDeviceInfoManager() - Begin");
  delete m_pSoftwareComponentInfo;
  HVX_LOG("CDeviceInfoManager::~CDeviceInfoManager() - End");
}

void CDeviceInfoManager::SetBasicDeviceInfo(std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CDeviceInfoManager::SetBasicDeviceInfo() - Begin");
  if (m_pSoftwareComponentInfo != nullptr) {
    const std::string componentType = m_pSoftwareComponentInfo->GetComponentType();
    for (CDeviceInfo* device : devices) {
      device->setComponentType(componentType);
    }
  }
  HVX_LOG("CDeviceInfoManager::SetBasicDeviceInfo() - End");
}
