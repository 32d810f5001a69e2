/*
 * Answers the engine's two inventory calls. GetInventory queries the controller storage through
 * CInvHelper, keeps the outcome in the static members of IPMIInventory, and turns it into either
 * one failure record or the parsed device records. GetSelectiveInventory runs the same path into a
 * private vector and filters that. The static members are shared and rewritten by each query, so
 * two calls must not overlap. Records leave as raw pointers that the receiver has to delete.
 */
#include "Tolvane.h"

#include <string>

#include "CInvHelper.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "StopRequest.h"
#include "secureGrael.h"

std::string IPMIInventory::strOutputXMLString;
bool IPMIInventory::queryFailed = false;
int IPMIInventory::failedStorageError = 0;
std::string IPMIInventory::failureText;

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

}  // namespace

CDeviceInfo* storageBusyRecord(int error) {
  auto* record = new CDeviceInfo();
  // Status 1 marks a failure record, as opposed to the 0 that a device with an Application gets;
  // the storage error travels as the message ID.
  record->setStatus(1);
  record->setMessageID(error);
  record->setErrorMsg(storageHeldText(error) + ". Run the Update Package again then.");
  return record;
}

// With these four errors a failed query adds no failure record, and the run goes on with whatever
// text was gathered. Any other number, including one not known here, is reported to the engine.
bool storageFailureEndsInventory(int storageError) {
  switch (storageError) {
    case ZARN_NOGRAELPRESENT:
    case ZARN_GRAEL_DISABLED:
    case ZARN_GRAEL_IN_RECOVERY:
    case ZARN_NO_SESSION:
      return false;
    default:
      return true;
  }
}

CDeviceInfo* storageFailureRecord(int storageError, const std::string& text) {
  // These two errors are handled first because their message asks for another run later instead of
  // quoting the error file.
  if (storageError == ZARN_STORAGE_BUSY || storageError == ZARN_STORAGE_HELD_AFTER_LOST_BEGIN)
    return storageBusyRecord(storageError);
  auto* record = new CDeviceInfo();
  record->setStatus(1);
  record->setMessageID(storageError);
  record->setErrorMsg(
      "The installed versions could not be read from the controller (storage error " +
      std::to_string(storageError) +
      "): " + (text.empty() ? std::string("no text for this error") : text));
  return record;
}

void IPMIInventory::GetInvXMLString() {
  logLine(__LINE__, "IPMIInventory::GetInvXMLString start");
  // The static members outlive a call. Without this reset, a failure of an earlier query would be
  // reported again after a good one.
  queryFailed = false;
  failedStorageError = 0;
  failureText.clear();
  std::string errorText;
  // Starts at 0 because DoInventory reads it even after an exception, when the parser may not have
  // set it.
  int kind = 0;
  {
    CInvHelper helper;
    // Only the folder of this path is used: ErrorCodes.xml lies beside it.
    std::string program = CPlatformLayer::getCurrentDirectory() + "brissom.exe";
    // The array points into program's own buffer, so program must stay alive and unchanged until
    // the query is done.
    char* paths[] = {program.data(), nullptr};
    logLine(__LINE__, "File path: " + program);
    const bool queried = helper.DoInventory(paths, kind, errorText);
    logLine(__LINE__, queried ? "DoInventory success" : "DoInventory failed");
    // The cause reaches the log that a failed run hands the administrator,
    // also where no storage counts as an empty inventory.
    if (!errorText.empty())
      logLine(__LINE__, "Controller storage failure (error " +
                            std::to_string(helper.storageError()) + "): " + errorText);
    strOutputXMLString = helper.GetKVLInv();
    // With kind 0 DoInventory returns true, so this branch is reached only when some storage was
    // found and its query failed.
    if (!queried && storageFailureEndsInventory(helper.storageError())) {
      queryFailed = true;
      failedStorageError = helper.storageError();
      failureText = errorText;
    }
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
  // No exception may cross the C interface into the engine. Records appended before a throw stay
  // in devices and are still handed over.
  try {
    IPMIInventory::GetInvXMLString();
    if (IPMIInventory::queryFailed) {
      CDeviceInfo* failure =
          storageFailureRecord(IPMIInventory::failedStorageError, IPMIInventory::failureText);
      logLine(__LINE__, failure->getErrorMsg());
      devices.push_back(failure);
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
  // The records go into a local vector first, so the caller's vector is not touched until the
  // filter has run over them.
  GetInventory(found);
  try {
    selectInventoryRecords(found, componentIDs, pciIds, devices);
  } catch (...) {
    // Records already moved or deleted were set to null in found, so this frees only those not yet
    // settled.
    for (CDeviceInfo* record : found) delete record;
    logLine(__LINE__, "IPMIInventory::GetSelectiveInventory Unexpected exception caught");
  }
  logLine(__LINE__, "Size of vector before returning:" + std::to_string(devices.size()));
  logLine(__LINE__, "IPMIInventory::GetSelectiveInventory end");
}
