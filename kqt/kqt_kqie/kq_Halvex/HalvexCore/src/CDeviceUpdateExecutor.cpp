/*
 * Runs the update action on device records found earlier, by calling the update entry of plug-in
 * libraries, and writes the outcome as XML. It follows the same path as the inventory executor:
 * the stored context map goes to walkContexts, and ExecuteLIB resolves the entry and calls it on
 * the shared vector. Success is judged from the update status of the records, where some nonzero
 * values are not failures. SetContextList must run before ExecuteAction.
 */
#include "CDeviceUpdateExecutor.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "CPlatformLayer.h"
#include "CUpdateXMLWriter.h"
#include "DeviceFilter.h"
#include "HalvexLog.h"

namespace {

CDeviceActionExecutor::ContextStep updateStep(const CContextList& context) {
  return {context.m_strUpdateModule, context.m_strUpdateInterface};
}

}  // namespace

CDeviceUpdateExecutor::CDeviceUpdateExecutor(std::string outputFileName)
    : m_strOutputFileName(std::move(outputFileName)) {
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Begin");
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - End");
}

CDeviceUpdateExecutor::~CDeviceUpdateExecutor() {
  HVX_LOG("Entering CDeviceUpdateExecutor::~CDeviceUpdateExecutor()");
  CPlatformLayer::FreeLibrary(m_pLibraryHandle);
  m_pLibraryHandle = nullptr;
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Begin");
}

void CDeviceUpdateExecutor::SetContextList(ContextMap contexts) {
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Begin");
  m_updateContextMap = std::move(contexts);
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - End");
}

int CDeviceUpdateExecutor::ExecuteAction(std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Begin");
  const int result = walkContexts(m_updateContextMap, devices, updateStep);
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Ends");
  return result;
}

int CDeviceUpdateExecutor::ExecuteModule(std::vector<CDeviceInfo*>& devices,
                                         const std::string& module,
                                         const std::string& interfaceText) {
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - Begin");
  const int result = IdentifyModuleTypeAndExecute(devices, module, interfaceText, EXECUTION_ACTION);
  HVX_LOG("CDeviceUpdateExecutor::CDeviceUpdateExecutor - END");
  return result;
}

// The values 0, 2 and 88 are not failures; any other value is, so 2 gives false and 3 gives true.
// Both status checks below rely on this one rule.
bool CDeviceUpdateExecutor::isFailedUpdateStatus(int updateStatus) {
  return updateStatus != 0 && updateStatus != 2 && updateStatus != 88;
}

// One record is enough, but it needs both a failed status and the outcome-not-read message. An
// ordinary failure therefore does not end the walk here, while an update that may already have
// been applied is not sent again through another context.
bool CDeviceUpdateExecutor::endsTheWalk(const std::vector<CDeviceInfo*>& devices) const {
  for (const CDeviceInfo* device : devices) {
    if (device != nullptr && isFailedUpdateStatus(device->getUpdateStatus()) &&
        device->getMessageID() == kOutcomeNotReadMessageId) {
      HVX_LOG(
          "CDeviceUpdateExecutor - The update was handed to the controller and its outcome "
          "was not read: no further context is tried");
      return true;
    }
  }
  return false;
}

// True means that at least one record failed. Unlike the inventory check, an empty list gives
// false, since there was nothing to fail.
bool CDeviceUpdateExecutor::getExecutionStatus(std::vector<CDeviceInfo*> devices) {
  HVX_LOG("CDeviceUpdateExecutor::getExecutionStatus - Begin");
  bool failed = false;
  for (const CDeviceInfo* device : devices) {
    if (isFailedUpdateStatus(device->getUpdateStatus())) {
      failed = true;
    }
  }
  HVX_LOG("CDeviceUpdateExecutor::getExecutionStatus - End");
  return failed;
}

int CDeviceUpdateExecutor::ExecuteLIB(std::vector<CDeviceInfo*>& devices, const std::string& module,
                                      const std::string& interfaceText) {
  auto entry = reinterpret_cast<UpdateEntry>(resolveEntry(
      m_pLibraryHandle, module, interfaceText, "Failed to locate UpdateInterface() function"));
  if (entry == nullptr) {
    return 1;
  }
  // Taken before the call because the plug-in may remove pointers from the vector. Comparing both
  // lists lets releaseDropped find the removed records; unlike in the inventory executor, they are
  // not put back.
  const std::vector<CDeviceInfo*> before = devices;
  entry(devices);
  releaseDropped(before, devices);
  return 0;
}

bool CDeviceUpdateExecutor::OutputResult(std::vector<CDeviceInfo*> devices) {
  IDeviceXMLWriter* writer = new (std::nothrow) CUpdateXMLWriter();
  if (writer == nullptr) {
    HVX_LOG("ERROR: Failed to create auto_ptr to CUpdateXMLWriter");
    // With no file name there is no document to miss, so the lack of a writer is reported as
    // success.
    if (m_strOutputFileName.empty()) return true;
    logUnwrittenDocument(m_strOutputFileName);
    return false;
  }
  HVX_LOG("Creating XML file instance for update");
  bool written = false;
  try {
    written = writer->GetXML(devices, m_strOutputFileName);
  } catch (const std::exception& e) {
    HVX_LOG("ERROR: pDeviceXmlWriter->GetXML() created an exception and it is caught !");
    HVX_LOG(std::string("Exception Is: ") + e.what());
    // The process ends here without unwinding, so a caller never sees a result for a writer that
    // threw.
    std::exit(1);
  } catch (...) {
    HVX_LOG("ERROR: pDeviceXmlWriter->GetXML() created an unkown exception");
    std::exit(1);
  }
  if (written) {
    HVX_LOG("INFO: Successfully created XML file for update.");
    // An empty list only adds a warning; the return value still says that the document was
    // written.
    if (devices.empty()) {
      HVX_LOG("WARNING: m_vDevicesInfo is empty. There seems to be no Marvell Controllers");
    }
  } else {
    HVX_LOG("ERROR: Failed to create XML file for update.");
    logUnwrittenDocument(m_strOutputFileName);
  }
  delete writer;
  return written;
}
