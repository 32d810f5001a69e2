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
  // After executeDeviceUpdate gave EXEC_STATUS_OUTCOME_NOT_READ: the installed
  // versions the controller reports once it answers again (within the run's
  // time) settle it. EXEC_STATUS_STAGED when every device of the package that
  // `devices` holds now has the package's version, which it did not have
  // before; else the outcome stays not read (never "not applied": the
  // controller may still be installing).
  eExecutionStatus settleFromController(const std::vector<CDeviceInfo*>& devices);
  // Reads the supported devices of package.xml (working folder) and filters.
  void PopulateFilterInv(std::vector<CDeviceInfo*>& devices, std::vector<CDeviceInfo*>& selection,
                         eExecutionStatus status);

  const std::vector<std::string>& payloadList() const { return m_vecPayloadList; }

 private:
  std::vector<std::string> m_vecPayloadList;
};

#endif
