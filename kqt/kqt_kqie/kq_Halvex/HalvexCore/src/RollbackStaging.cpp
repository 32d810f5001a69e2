// Rollback staging: the payload beside the engine goes into the controller's
// storage through the staging layer's wrapper.
#include <new>
#include <sstream>

#include "CIEController.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "HalvexLog.h"
#include "UpdRollbackWrapper.h"

namespace {

// Full paths of the entries of the payload folder beside the engine program.
std::vector<std::string> payloadList() {
  // No separator is added here, so getCurrentProcessDirectory() has to return a path that ends in
  // a slash; otherwise "payload" would merge with the last folder name.
  std::string folder = CPlatformLayer::getCurrentProcessDirectory() + "payload";
  return CPlatformLayer::GetFileList(folder);
}

}  // namespace

// One device with update status 0 or 2 is enough: {5, 2} sets m_bRollback, while {88, 5} and an
// empty list leave it as it was. The flag is only raised here, never cleared, so a value set by an
// earlier call survives.
void CIEController::setCmpRollback(const std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CIEController::setCmpRollback - Begin");
  for (const CDeviceInfo* device : devices) {
    const int status = device->getUpdateStatus();
    if (status == 0 || status == 2) {
      m_bRollback = true;
      HVX_LOG("CIEController::setCmpRollback - Component to be staged for Rollback");
      break;
    }
  }
  HVX_LOG("CIEController::setCmpRollback - End");
}

std::string CIEController::GetRollbackTagValue(CSoftwareComponentInfo& config) {
  HVX_LOG("CIEController::GetRollbackTagValue - Begin");
  const std::string value = configValue(config, "//CONTEXT/ROLLBACK_REQUIRED_INBAND");
  HVX_LOG("CIEController::GetRollbackTagValue - End");
  return value;
}

bool CIEController::isCmpRollbackSupported() {
  HVX_LOG("Entering CIEController::isCmpRollbackSupported()");
  bool supported = false;
  try {
    CSoftwareComponentInfo config("config.xml");
    // The comparison is exact and case-sensitive: "TRUE" in config.xml counts as not supported.
    supported = GetRollbackTagValue(config) == "true";
    HVX_LOG(supported ? "isCmpRollbackSupported : TRUE" : "isCmpRollbackSupported : FALSE");
  } catch (...) {
    // A failure to read config.xml ends as "not supported" instead of passing an exception to the
    // caller.
    HVX_LOG("CIEController::isCmpRollbackSupported() : Unkown exception caught");
    supported = false;
  }
  HVX_LOG("Leaving CIEController::isCmpRollbackSupported()");
  return supported;
}

// Returns 0, the wrapper's own error, the byte of a StorageError, or -1 for another exception. A
// failed allocation also returns 0, so stageCmpRollBack tests the pointer before it uses the
// wrapper.
int CIEController::IntializeZARNWrapper() {
  HVX_LOG("Entering CIEController::IntializeZARNWrapper");
  int result = 0;
  try {
    // A constructor that throws releases the wrapper's storage itself.
    m_pUpdRollbackWrapper = new (std::nothrow) UpdRollbackWrapper();
    if (m_pUpdRollbackWrapper == nullptr) {
      HVX_LOG(
          "RUKWrapper::UpdateRollBackRepository: UpdRollbackWrapper creation failed without ZARN "
          "error.  "
          "pUpdRollbackWrapper == null");
    } else if (m_pUpdRollbackWrapper->initComplete == 0) {
      // The object exists although its set-up did not complete; it stays in m_pUpdRollbackWrapper
      // until releaseRollbackWrapper deletes it.
      result = m_pUpdRollbackWrapper->getZARNError();
      HVX_LOG("CBIOSUpdate::IntializeZARNWrapper UpdRollbackWrapper creation failed rc:" +
              std::to_string(result) + "\n");
    }
  } catch (const StorageError& error) {
    std::ostringstream line;
    // The cast makes the stream print a number even if byte() has a character type. The log shows
    // it in hex, so 26 appears as 1a.
    line << "Caught Exception and error code receivied from ZARN is " << std::hex
         << static_cast<unsigned>(error.byte());
    HVX_LOG(line.str());
    result = error.byte();
  } catch (...) {
    HVX_LOG(
        "Caught an unknown exception from ZARN Library during creation of Updaterollbackwrapper "
        "object");
    result = -1;
  }
  HVX_LOG("Leaving CIEController::IntializeZARNWrapper");
  return result;
}

int CIEController::stageCmpRollBack() {
  HVX_LOG("Entering CIEController::StageCmpRollBack");
  std::string error;
  if (IntializeZARNWrapper() != 0) {
    HVX_LOG(" CBIOSRBUUpdate::Update IntializeZARNWrapper failed  ");
  }
  const std::vector<std::string> files = payloadList();
  // An empty payload ends the staging with -1 before the wrapper is asked to do anything; the
  // wrapper created above still has to be released.
  if (files.empty()) {
    HVX_LOG("No files in Current Directory: Payload Not Found");
    return -1;
  }
  // Stays -1 when there is no wrapper, so that case is reported as a failure.
  int result = -1;
  if (m_pUpdRollbackWrapper != nullptr) {
    result = m_pUpdRollbackWrapper->doRollbackAndUpdate(files, nullptr, nullptr, true, error, false,
                                                        false, std::string());
    if (result != 0) {
      HVX_LOG("Return value for Update_Using_TW method is " + std::to_string(result) +
              " and error message is " + error);
    } else {
      HVX_LOG("Rollback done succesfully using Wrapper function Update_Using_TW");
    }
  }
  HVX_LOG("Leaving CIEController::populateRollBack");
  return result;
}

void CIEController::releaseRollbackWrapper() {
  delete m_pUpdRollbackWrapper;
  // Clearing the pointer makes a second call harmless, since deleting null does nothing.
  m_pUpdRollbackWrapper = nullptr;
}
