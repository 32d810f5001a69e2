// Stamps the package's component type on the run's records.
#ifndef HALVEX_CDEVICEINFOMANAGER_H
#define HALVEX_CDEVICEINFOMANAGER_H

#include <vector>

#include "CDeviceInfo.h"
#include "CSoftwareComponentInfo.h"

class CDeviceInfoManager {
 public:
  // Opens the reader of package.xml in the working folder.
  CDeviceInfoManager();
  ~CDeviceInfoManager();

  CDeviceInfoManager(const CDeviceInfoManager&) = delete;
  CDeviceInfoManager& operator=(const CDeviceInfoManager&) = delete;

  void SetBasicDeviceInfo(std::vector<CDeviceInfo*>& devices);

 private:
  CSoftwareComponentInfo* m_pSoftwareComponentInfo = nullptr;
};

#endif
