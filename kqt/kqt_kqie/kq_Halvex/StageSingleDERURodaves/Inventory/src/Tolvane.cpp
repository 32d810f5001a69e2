#include "Tolvane.h"

#include "CInvHelper.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "StopRequest.h"
#include "secureGrael.h"

#include <string>

std::string IPMIInventory::strOutputXMLString;
bool IPMIInventory::storageBusy = false;
int IPMIInventory::storageError = 0;

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

}  // namespace

CDeviceInfo* storageBusyRecord(int error) {
  auto* record = new CDeviceInfo();
  record->setStatus(1);
  record->setMessageID(error);
  record->setErrorMsg(storageHeldText(error) + ". Run the Update Package again then.");
  return record;
}

void IPMIInventory::GetInvXMLString() {
  logLine(__LINE__, "IPMIInventory::GetInvXMLString start");
  storageBusy = false;
  std::string errorText;
  int kind = 0;
  {
    CInvHelper helper;
    // Only the folder of this path is used: ErrorCodes.xml lies beside it.
    std::string program = CPlatformLayer::getCurrentDirectory() + "brissom.exe";
    char* paths[] = {program.data(), nullptr};
    logLine(__LINE__, "File path: " + program);
    logLine(__LINE__, helper.DoInventory(paths, kind, errorText) ? "DoInventory success"
                                                                 : "DoInventory failed");
    // The cause reaches the log that a failed run hands the administrator,
    // also where no storage counts as an empty inventory.
    if (!errorText.empty())
      logLine(__LINE__, "Controller storage failure (error " +
                            std::to_string(helper.storageError()) + "): " + errorText);
    strOutputXMLString = helper.GetKVLInv();
    storageBusy = helper.storageError() == ZARN_STORAGE_BUSY ||
                  helper.storageError() == ZARN_STORAGE_HELD_AFTER_LOST_BEGIN;
    storageError = helper.storageError();
    if (kind == 0) logLine(__LINE__, " No Grael");
    logLine(__LINE__, "IPMIInventory::GetInvXMLString end");
  }
}

extern "C" void GetInventory(std::vector<CDeviceInfo*>& devices) {
  // This library's own copy of the stop request sees the engine's signals
  // too, so the storage client's waits end and its clean-up runs.
  kq_stop::InstallHandlers();
  CLogger::GetInstance()->Initialize("IPMIInventoryLog.txt");
  logLine(__LINE__, "IPMIInventory::GetInventory start");
  try {
    IPMIInventory::GetInvXMLString();
    if (IPMIInventory::storageBusy) {
      CDeviceInfo* busy = storageBusyRecord(IPMIInventory::storageError);
      logLine(__LINE__, busy->getErrorMsg());
      devices.push_back(busy);
    } else if (IPMIInventory::strOutputXMLString.empty()) {
      logLine(__LINE__, "Empty inventory from GetInvXMLString");
    } else {
      appendInventoryDevices(IPMIInventory::strOutputXMLString, devices);
    }
  } catch (...) {
    logLine(__LINE__, "IPMIInventory::GetInventory Unexpected exception caught");
  }
  logLine(__LINE__,
          "vector<CDeviceInfo*> size after population: " + std::to_string(devices.size()));
  logLine(__LINE__, "IPMIInventory::GetInventory end");
}

extern "C" void GetSelectiveInventory(std::vector<CDeviceInfo*>& devices,
                                      std::vector<std::string>& componentIDs,
                                      std::vector<SPCIInfo>& pciIds) {
  kq_stop::InstallHandlers();
  logLine(__LINE__, "IPMIInventory::GetSelectiveInventory start");
  std::vector<CDeviceInfo*> found;
  GetInventory(found);
  try {
    selectInventoryRecords(found, componentIDs, pciIds, devices);
  } catch (...) {
    for (CDeviceInfo* record : found) delete record;
    logLine(__LINE__, "IPMIInventory::GetSelectiveInventory Unexpected exception caught");
  }
  logLine(__LINE__, "Size of vector before returning:" + std::to_string(devices.size()));
  logLine(__LINE__, "IPMIInventory::GetSelectiveInventory end");
}
