// The IPMI update plug-in: stages the package's image into the controller's
// storage, asks the controller to apply it, and leaves in the engine's vector
// only the devices that the package supports, each carrying the outcome.
#ifndef KQ_SEVRIK_SEVRIK_H
#define KQ_SEVRIK_SEVRIK_H

#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "DeviceFilter.h"

class Sevrik {
 public:
  Sevrik();
  virtual ~Sevrik();

  Sevrik(const Sevrik&) = delete;
  Sevrik& operator=(const Sevrik&) = delete;

  // Lists the "payload" folder beside the running program (full paths).
  void setPayloadList();
  // Stages the payload and asks the controller to apply it. The helper and
  // its storage session are released before this returns.
  eExecutionStatus executeDeviceUpdate();
  eExecutionStatus StageSingleDERURodave() { return executeDeviceUpdate(); }
  // Reads the supported devices of package.xml (working folder) and filters.
  void PopulateFilterInv(std::vector<CDeviceInfo*>& devices, std::vector<CDeviceInfo*>& selection,
                         eExecutionStatus status);

  const std::vector<std::string>& payloadList() const { return m_vecPayloadList; }

 private:
  std::vector<std::string> m_vecPayloadList;
};

#endif
