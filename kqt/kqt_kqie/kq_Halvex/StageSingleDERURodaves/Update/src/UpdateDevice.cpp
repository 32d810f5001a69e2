// The plug-in's entry, resolved by name by the engine. Every outcome travels
// in the records; no exception leaves it.
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "Sevrik.h"
#include "StopRequest.h"

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices) {
  // This library's own copy of the stop request sees the engine's signals
  // too, so the storage client's waits end and its clean-up runs.
  kq_stop::InstallHandlers();
  CLogger* logger = CLogger::GetInstance();
  logger->Initialize("DERURodaveLog.txt");
  logger->log(__FILE__, __LINE__, "IPMI_UPDATE_API : UpdateDevice Begin");
  try {
    Sevrik plugin;
    eExecutionStatus status = plugin.executeDeviceUpdate();
    // Handed over, status unread: the controller itself may still tell what it did.
    if (status == EXEC_STATUS_OUTCOME_NOT_READ) status = plugin.settleFromController(devices);
    logger->log(__FILE__, __LINE__,
                "completeInventory size: " + std::to_string(devices.size()) +
                    "StageStatus: " + std::to_string(static_cast<int>(status)));
    std::vector<CDeviceInfo*> selection;
    plugin.PopulateFilterInv(devices, selection, status);
    // The dropped records stay the engine's; swapping cannot fail halfway.
    devices.swap(selection);
  } catch (...) {
    // Out of memory part-way: nothing may read as staged.
    logger->log(__FILE__, __LINE__, "IPMI_UPDATE_API : UpdateDevice Unexpected exception caught");
    for (CDeviceInfo* device : devices) {
      if (device == nullptr) continue;
      device->setUpdateStatus(recordStatusFor(EXEC_STATUS_STAGING_FAILED));
      device->setErrorMsg(recordMessageFor(EXEC_STATUS_STAGING_FAILED));
    }
  }
  logger->log(__FILE__, __LINE__,
              "Size of vector before returning:" + std::to_string(devices.size()));
  logger->log(__FILE__, __LINE__, "Leaving UpdateDevice");
}
