// libmorvaine: the USB-network context's inventory plug-in. Reads the
// controller's firmware inventory over Redfish into complete records; on a
// controller it cannot reach this way it appends nothing, so the engine goes
// on to the next context.
#include <memory>
#include <string>
#include <vector>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishOutcome.h"
#include "MorvaineInventoryLink.h"
#include "RedfishRecords.h"
#include "RedfishSession.h"
#include "StopRequest.h"

#define MLOG(text) redfishPluginLog("Morvaine", __LINE__, (text))

namespace {

// The inventory over a Redfish session: the session (and the USB NIC it switched on) lives as
// long as the link.
class SessionLink : public MorvaineInventoryLink {
 public:
  SessionLink() : m_session("RedfishInventoryLog.txt") {
    const uint32_t opened = m_session.Open();
    if (opened != 0) {
      MLOG("No Redfish inventory: " + std::to_string(opened));
      m_failure = m_session.failure();
      return;
    }
    // From here on the controller's Redfish service serves its inventory: one that cannot be
    // read is a failure naming its cause, never an empty inventory.
    const uint32_t created =
        API_KQT_REDFISH::CreateRedfishInventoryIF(m_session.connection(), &m_inventory);
    if (created != 0) {
      MLOG("CreateRedfishInventoryIF failed: " + std::to_string(created));
      m_failure = created == KQT_REDFISH_NO_SERVICE_PATH
                      ? "the update service named no firmware inventory"
                      : KQTRedfishOutcome::CauseOf(created) + " for the update service";
      m_inventory = nullptr;
    }
  }
  ~SessionLink() override { delete m_inventory; }
  IKQTRedfishSoftwareInventory* inventory() override { return m_inventory; }
  std::string failure() const override { return m_failure; }

 private:
  RedfishSession m_session;
  IKQTRedfishSoftwareInventory* m_inventory = nullptr;
  std::string m_failure;
};

std::unique_ptr<MorvaineInventoryLink> openSessionLink() { return std::make_unique<SessionLink>(); }

MorvaineLinkOpener gLinkOpener = openSessionLink;

void appendFailure(std::vector<CDeviceInfo*>& found, const std::string& cause) {
  found.push_back(inventoryFailureRecord(cause));
  MLOG(found.back()->getErrorMsg());
}

void collectInventory(std::vector<CDeviceInfo*>& found) {
  const std::unique_ptr<MorvaineInventoryLink> link = gLinkOpener();
  IKQTRedfishSoftwareInventory* inventory = link != nullptr ? link->inventory() : nullptr;
  if (inventory == nullptr) {
    // A controller this context does not serve gets no record: the next context reads it.
    const std::string failure = link != nullptr ? link->failure() : std::string();
    if (!failure.empty()) appendFailure(found, failure);
    return;
  }
  IKQTRedfishInventoryResult* result = nullptr;
  const uint32_t rc = inventory->Inventory(&result);
  MLOG("Inventory: " + std::to_string(rc));
  if (rc == 0 && result != nullptr) {
    for (const IKQTDeviceInfo* device : result->GetDeviceList())
      if (device != nullptr) found.push_back(recordFromRedfishDevice(*device));
  } else {
    const std::string cause = inventory->GetFailureCause();
    appendFailure(found, cause.empty()
                             ? KQTRedfishOutcome::CauseOf(rc == 0 ? KQT_REDFISH_FAILURE : rc)
                             : cause);
  }
  delete result;
}

}  // namespace

MorvaineLinkOpener UseMorvaineLinkOpener(MorvaineLinkOpener opener) {
  const MorvaineLinkOpener previous = gLinkOpener;
  gLinkOpener = opener;
  return previous;
}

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
