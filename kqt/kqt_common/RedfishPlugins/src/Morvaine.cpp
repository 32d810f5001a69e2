// libmorvaine: the USB-network context's inventory plug-in. Reads the
// controller's firmware inventory over Redfish into complete records; on a
// controller it cannot reach this way it appends nothing, so the engine goes
// on to the next context.
#include <vector>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "KQTRedfishAPI.h"
#include "RedfishRecords.h"
#include "RedfishSession.h"
#include "StopRequest.h"

#define MLOG(text) redfishPluginLog("Morvaine", __LINE__, (text))

namespace {

void collectInventory(std::vector<CDeviceInfo*>& found) {
  RedfishSession session("RedfishInventoryLog.txt");
  const uint32_t opened = session.Open();
  if (opened != 0) {
    MLOG("No Redfish inventory: " + std::to_string(opened));
    return;
  }
  // From here on the controller's Redfish service serves its inventory: one that cannot be read
  // is a failure naming its cause, never an empty inventory.
  IKQTRedfishSoftwareInventory* inventory = nullptr;
  uint32_t rc = API_KQT_REDFISH::CreateRedfishInventoryIF(session.connection(), &inventory);
  if (rc != 0) {
    MLOG("CreateRedfishInventoryIF failed: " + std::to_string(rc));
    found.push_back(inventoryFailureRecord(rc));
    MLOG(found.back()->getErrorMsg());
    return;
  }
  IKQTRedfishInventoryResult* result = nullptr;
  rc = inventory->Inventory(&result);
  MLOG("Inventory: " + std::to_string(rc));
  if (rc == 0 && result != nullptr) {
    for (const IKQTDeviceInfo* device : result->GetDeviceList())
      if (device != nullptr) found.push_back(recordFromRedfishDevice(*device));
  } else {
    found.push_back(inventoryFailureRecord(rc == 0 ? KQT_REDFISH_FAILURE : rc));
    MLOG(found.back()->getErrorMsg());
  }
  delete result;
  delete inventory;
}

}  // namespace

extern "C" void GetInventory(std::vector<CDeviceInfo*>& devices) {
  // A stop request (SIGTERM, SIGHUP) reaches this copy of the base utilities too.
  kq_stop::InstallHandlers();
  CLogger::GetInstance()->Initialize("RedfishInventoryLog.txt");
  MLOG("GetInventory start");
  std::vector<CDeviceInfo*> found;
  try {
    collectInventory(found);
    devices.insert(devices.end(), found.begin(), found.end());
  } catch (...) {
    for (CDeviceInfo* record : found) delete record;
    MLOG("GetInventory Unexpected exception caught");
  }
  MLOG("GetInventory end, records: " + std::to_string(devices.size()));
}

extern "C" void GetSelectiveInventory(std::vector<CDeviceInfo*>& devices,
                                      std::vector<std::string>& componentIDs,
                                      std::vector<SPCIInfo>& pciIds) {
  std::vector<CDeviceInfo*> found;
  GetInventory(found);
  try {
    selectRedfishRecords(found, componentIDs, pciIds, devices);
  } catch (...) {
    for (CDeviceInfo* record : found) delete record;
    MLOG("GetSelectiveInventory Unexpected exception caught");
  }
  MLOG("GetSelectiveInventory end, records: " + std::to_string(devices.size()));
}
