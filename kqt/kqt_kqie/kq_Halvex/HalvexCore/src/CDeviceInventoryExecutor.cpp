/*
 * Runs the inventory action by letting plug-in libraries fill a shared vector of device records,
 * then writes those records out as XML. ExecuteAction hands the stored context map to
 * walkContexts, ExecuteModule passes a module on under the inventory action code, and ExecuteLIB
 * resolves the library's entry function and calls it. After that call the records from before it
 * are compared with the new vector, so that an earlier failure is not lost. SetContextList has to
 * come before ExecuteAction, which walks whatever map is stored at that moment.
 */
#include "CDeviceInventoryExecutor.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

#include "CInventoryXMLWriter.h"
#include "CPlatformLayer.h"
#include "HalvexLog.h"

namespace {

// Passed to walkContexts as a function, so the walk needs no knowledge of which module and
// interface pair of a context belongs to the inventory action.
CDeviceActionExecutor::ContextStep inventoryStep(const CContextList& context) {
  return {context.m_strInvModule, context.m_strInvInterface};
}

}  // namespace

CDeviceInventoryExecutor::CDeviceInventoryExecutor(std::string outputFileName)
    : m_strOutputFileName(std::move(outputFileName)) {
  HVX_LOG("CDeviceInventoryExecutor::CDeviceInventoryExecutor - Begin");
  HVX_LOG("CDeviceInventoryExecutor::CDeviceInventoryExecutor - End");
}

CDeviceInventoryExecutor::~CDeviceInventoryExecutor() {
  HVX_LOG("CDeviceInventoryExecutor::~CDeviceInventoryExecutor - Begin");
  // Once the library is unloaded, its entry function and any code behind its objects are gone, so
  // nothing obtained from it may be used after this point.
  CPlatformLayer::FreeLibrary(m_pLibraryHandle);
  m_pLibraryHandle = nullptr;
  HVX_LOG("CDeviceInventoryExecutor::~CDeviceInventoryExecutor - Begin");
}

void CDeviceInventoryExecutor::SetContextList(ContextMap contexts) {
  HVX_LOG("CDeviceInventoryExecutor::SetContextList - Begin");
  m_contextMap = std::move(contexts);
  HVX_LOG("CDeviceInventoryExecutor::SetContextList - End");
}

int CDeviceInventoryExecutor::ExecuteAction(std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CDeviceInventoryExecutor::ExecuteAction - Begin");
  const int result = walkContexts(m_contextMap, devices, inventoryStep);
  HVX_LOG("CDeviceInventoryExecutor::ExecuteAction - End");
  return result;
}

int CDeviceInventoryExecutor::ExecuteModule(std::vector<CDeviceInfo*>& devices,
                                            const std::string& module,
                                            const std::string& interfaceText) {
  HVX_LOG("CDeviceInventoryExecutor::ExecuteModule - Begin");
  const int result = IdentifyModuleTypeAndExecute(devices, module, interfaceText, INVENTORY_ACTION);
  HVX_LOG("CDeviceInventoryExecutor::ExecuteModule - End");
  return result;
}

// True means failure, not success. An empty list counts as failed too: statuses {0, 0} give false,
// {0, 5} give true and {} gives true.
bool CDeviceInventoryExecutor::getExecutionStatus(std::vector<CDeviceInfo*> devices) {
  HVX_LOG("CDeviceInventoryExecutor::getExecutionStatus - Begin");
  bool failed = devices.empty();
  for (const CDeviceInfo* device : devices) {
    if (device->getStatus() != 0) {
      failed = true;
    }
  }
  HVX_LOG("CDeviceInventoryExecutor::getExecutionStatus - End");
  return failed;
}

int CDeviceInventoryExecutor::ExecuteLIB(std::vector<CDeviceInfo*>& devices,
                                         const std::string& module,
                                         const std::string& interfaceText) {
  // The cast is unchecked, so InventoryEntry must match the signature the plug-in exports. A null
  // entry returns 1 with the device list untouched.
  auto entry = reinterpret_cast<InventoryEntry>(resolveEntry(
      m_pLibraryHandle, module, interfaceText, "Failed to locate InvInterface() function"));
  if (entry == nullptr) {
    return 1;
  }
  // The plug-in may drop pointers from the vector, so this copy is what still reaches the earlier
  // records afterwards.
  const std::vector<CDeviceInfo*> before = devices;
  std::vector<std::string> componentIds;
  std::vector<SPCIInfo> pciIds;
  entry(devices, componentIds, pciIds);
  keepDroppedUnlessComplete(before, devices);
  return 0;
}

// Example: with A before the call, a complete result {B} sends A to releaseDropped. An empty
// result gives {A}, and a failed B gives {A, B}.
void CDeviceInventoryExecutor::keepDroppedUnlessComplete(const std::vector<CDeviceInfo*>& before,
                                                         std::vector<CDeviceInfo*>& devices) {
  // Records reach a later context only when the earlier ones failed: a failure record names why
  // the controller could not be read. A context that replaces them with nothing (or with an
  // incomplete inventory of its own) must not turn that failure into an empty inventory; only a
  // complete inventory replaces them.
  if (!getExecutionStatus(devices)) {
    releaseDropped(before, devices);
    return;
  }
  std::vector<CDeviceInfo*> kept;
  for (CDeviceInfo* record : before) {
    // Records are compared by address, not by content. One the plug-in left in the list is skipped
    // here, because a second copy of its pointer would later be deleted twice.
    if (record != nullptr && std::find(devices.begin(), devices.end(), record) == devices.end()) {
      kept.push_back(record);
    }
  }
  if (!kept.empty()) {
    HVX_LOG("CDeviceInventoryExecutor - " + std::to_string(kept.size()) +
            " record(s) of an earlier context kept: this context found no complete inventory");
  }
  // Inserting at the front keeps the earlier records in their own order, ahead of what this
  // context added.
  devices.insert(devices.begin(), kept.begin(), kept.end());
}

bool CDeviceInventoryExecutor::OutputResult(std::vector<CDeviceInfo*> devices) {
  HVX_LOG("CDeviceInventoryExecutor::OutputResult - Begin");
  bool written = true;
  IDeviceXMLWriter* writer = new (std::nothrow) CInventoryXMLWriter();
  if (writer == nullptr) {
    HVX_LOG("ERROR: Creating an instance of CInventoryXMLWriter using auto_ptr failed!");
    // Without an output file name no document was asked for, so a missing writer counts as a
    // failure only when a name is set.
    written = m_strOutputFileName.empty();
  } else {
    HVX_LOG("Creating XML file for inventory information");
    try {
      written = writer->GetXML(devices, m_strOutputFileName);
    } catch (const std::exception& e) {
      HVX_LOG("ERROR: pDeviceXmlWriter->GetXML() created an exception and it is caught !");
      if (e.what() != nullptr && *e.what() != '\0') {
        HVX_LOG("Exception Is");
      }
      // std::exit ends the process without unwinding the stack, so neither the delete below nor
      // the callers' cleanup runs.
      std::exit(1);
    } catch (...) {
      HVX_LOG("ERROR: pDeviceXmlWriter->GetXML() created an unkown exception");
      std::exit(1);
    }
    if (devices.empty()) {
      HVX_LOG(
          "WARNING: vDeviceInfo is empty, No Marvell Controller devices found. Possibility for an "
          "ERROR.");
    }
  }
  if (!written) logUnwrittenDocument(m_strOutputFileName);
  HVX_LOG("CDeviceInventoryExecutor::OutputResult - End");
  delete writer;
  return written;
}

std::vector<CDeviceInfo*> CDeviceInventoryExecutor::GetInventory() {
  HVX_LOG("CDeviceInventoryExecutor::GetInventory - Begin");
  return {};
}
