/*
 * Drives a whole run: it reserves room for the result document, takes inventory, optionally
 * updates the devices, writes the document and may then stage a rollback. The record vector
 * m_vDevicesInfo passes through these stages in turn; the controller owns its records and deletes
 * them in finalize. m_pCurrentExecutor points at the executor of the latest action, and that one
 * writes the document. Package and configuration data decide which records are updated and whether
 * placeholder records are added for components that were not found. Stop requests are checked
 * before the update and again before rollback staging.
 */
#include "CIEController.h"

#include <algorithm>
#include <iomanip>
#include <new>
#include <sstream>

#include "CContextEvaluator.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "CStringUtils.h"
#include "DocumentReserve.h"
#include "HalvexLog.h"
#include "StopRequest.h"
#include "XPathResult.h"

namespace {

// Both names are relative, so they are looked up in the current working directory of the process.
const char* const kPackageFile = "package.xml";
const char* const kConfigFile = "config.xml";

// Right-aligned in four characters filled with '0'; longer texts stay whole.
std::string padded(const std::string& text) {
  // setw gives a minimum width and never cuts: "5b" becomes "005b", while "12345" comes back
  // unchanged.
  std::ostringstream out;
  out << std::setw(4) << std::setfill('0') << text;
  return out.str();
}

void logDeviceNames(const std::vector<CDeviceInfo*>& devices) {
  for (const CDeviceInfo* device : devices) {
    HVX_LOG("CIEController::FilterSupportedCmps - Device Name: " + device->getDeviceName());
  }
}

// Executors handed over at the end of a run. They are never destroyed, so the
// libraries they loaded stay loaded until the process ends: a plug-in's own
// objects (the update plug-in keeps its storage session open) end with the
// process, not with the run.
std::vector<CDeviceActionExecutor*>& keptExecutors() {
  // The vector is allocated and never deleted, so no static destructor touches it at process exit.
  static auto* kept = new std::vector<CDeviceActionExecutor*>();
  return *kept;
}

}  // namespace

CIEController::CIEController() {
  HVX_LOG("CIEController::CIEController() - Begin");
  initialize();
  HVX_LOG("CIEController::CIEController() - End");
}

CIEController::~CIEController() {
  HVX_LOG("CIEController::~CIEController() - Begin");
  finalize();
  HVX_LOG("CIEController::~CIEController() - End");
}

void CIEController::initialize() {
  HVX_LOG("CIEController::initialize() - Begin");
  try {
    // Either allocation may leave a null pointer without an exception, so Execute tests
    // m_pDeviceInfoManager before using it. The executors stay null until InitDeviceAction creates
    // them.
    m_pSpareDevice = new (std::nothrow) CDeviceInfo();
    m_pDeviceInfoManager = new (std::nothrow) CDeviceInfoManager();
    m_pCurrentExecutor = nullptr;
    m_pInventoryExecutor = nullptr;
    m_pUpdateExecutor = nullptr;
    m_pUpdRollbackWrapper = nullptr;
  } catch (...) {
    HVX_LOG("CIEController::initialize() - Unknown Exception caught");
  }
  HVX_LOG("CIEController::initialize() - End");
}

// Records are deleted here, but executors are only moved to the kept list, because destroying them
// would unload their libraries. The pointers handled here are reset to null.
void CIEController::finalize() {
  HVX_LOG("CIEController::finalize() - Begin");
  for (CDeviceInfo*& device : m_vDevicesInfo) {
    delete device;
    device = nullptr;
  }
  m_vDevicesInfo.clear();
  releaseRollbackWrapper();
  // The casts give both list elements one common type. m_pCurrentExecutor is left out because it
  // is an alias of one of these two and would be kept twice.
  for (CDeviceActionExecutor* executor : {static_cast<CDeviceActionExecutor*>(m_pInventoryExecutor),
                                          static_cast<CDeviceActionExecutor*>(m_pUpdateExecutor)}) {
    if (executor != nullptr) {
      keptExecutors().push_back(executor);
    }
  }
  m_pInventoryExecutor = nullptr;
  m_pUpdateExecutor = nullptr;
  m_pCurrentExecutor = nullptr;
  delete m_pDeviceInfoManager;
  m_pDeviceInfoManager = nullptr;
  delete m_pSpareDevice;
  m_pSpareDevice = nullptr;
  HVX_LOG("CIEController::finalize() - End");
}

// Reads the "value" attribute of the first node that matches. No match and a missing attribute
// both give an empty string, so callers cannot tell them apart from an empty value.
std::string CIEController::configValue(CSoftwareComponentInfo& config, const char* xpath) {
  std::string value;
  const XPathResult selected(config.ParseXmlUsingXpath(xpath));
  // libxml2 can return a result object whose node set is null, so both levels are tested before
  // the first node is read.
  if (selected && selected->nodesetval != nullptr && selected->nodesetval->nodeNr > 0) {
    const xmlChar* text = config.GetAttributeValue(selected->nodesetval->nodeTab[0], "value");
    if (text != nullptr) {
      value = reinterpret_cast<const char*>(text);
    }
  }
  return value;
}

// Creates a fresh executor and makes it current. An executor of the same kind from an earlier call
// is kept rather than deleted, so its library stays loaded. An unknown action type clears the
// current executor and returns false, but leaves the existing inventory and update executors in
// place.
bool CIEController::InitDeviceAction(int actionType, const std::string& outputFileName) {
  HVX_LOG("CIEController::InitDeviceAction() - Begin");
  if (actionType == INVENTORY_ACTION) {
    if (m_pInventoryExecutor != nullptr) {
      keptExecutors().push_back(m_pInventoryExecutor);
    }
    m_pInventoryExecutor = new CDeviceInventoryExecutor(outputFileName);
    m_pCurrentExecutor = m_pInventoryExecutor;
    HVX_LOG("CIEController::InitDeviceAction() - INVENTORY action set");
  } else if (actionType == EXECUTION_ACTION) {
    if (m_pUpdateExecutor != nullptr) {
      keptExecutors().push_back(m_pUpdateExecutor);
    }
    m_pUpdateExecutor = new CDeviceUpdateExecutor(outputFileName);
    m_pCurrentExecutor = m_pUpdateExecutor;
    HVX_LOG("CIEController::InitDeviceAction() - EXECUTION action set");
  } else {
    m_pCurrentExecutor = nullptr;
    HVX_LOG("CIEController::InitDeviceAction() - Invalid context");
  }
  HVX_LOG("CIEController::InitDeviceAction() - End");
  return m_pCurrentExecutor != nullptr;
}

int CIEController::Execute(const CCommandLineParser& parser) {
  HVX_LOG("CIEController::Execute() - Begin");
  CContextEvaluator evaluator;
  ContextMap contexts;
  std::string outputFileName;
  int result = ENGINE_SUCCESS;

  if (!parser.getOutputFileName().empty()) {
    outputFileName = parser.getOutputFileName();
    HVX_LOG("CIEController::Execute() - Output File Name set:" + outputFileName);
  }
  // The document's room is taken before anything reaches the controller: a file system that
  // fills while the run goes on must not keep its outcome from being written.
  std::string reserveError;
  // An empty file name skips the reservation. If reserving fails, the run ends before any context
  // is walked, so no device has been touched.
  if (!outputFileName.empty() &&
      !kq_reserve_document(outputFileName, kDocumentReserveBytes, reserveError)) {
    HVX_LOG("CIEController::Execute() - No room for the result document " + outputFileName + ": " +
            reserveError);
    kq_drop_reserved_document(outputFileName);
    HVX_LOG("CIEController::Execute() - End");
    return ENGINE_FAILURE;
  }
  // If this fails, the run goes on with an empty context map instead of stopping.
  if (evaluator.InitContextPrioritySet()) {
    contexts = evaluator.contextMap();
    HVX_LOG("CIEController::Execute() - Context List Initialized");
  }

  if (InitDeviceAction(INVENTORY_ACTION, outputFileName) && m_pCurrentExecutor != nullptr) {
    m_pInventoryExecutor->SetContextList(contexts);
    HVX_LOG("CIEController::Execute() - Inventory Action Execution Begin");
    m_pInventoryExecutor->ExecuteAction(m_vDevicesInfo);
    // The walk's return value is not used; an early stop is what marks the inventory as failed. An
    // inventory run carries on from here and still writes its document.
    if (m_pInventoryExecutor->stoppedEarly()) {
      result = ENGINE_FAILURE;
    }
    // Must come before the update, so that placeholder records for missing components are in the
    // list that runUpdate filters and updates.
    checkAndUpdateCompForSDKPlugin(m_vDevicesInfo);

    if (parser.isUpdate() && kq_stop::Requested()) {
      // Nothing that reaches the controller starts after a stop request; an
      // execution document for devices never updated would read as success.
      HVX_LOG("CIEController::Execute() - Stop requested: the update is not started");
      // This path returns before OutputResult, so nothing would ever fill the reserved document.
      kq_drop_reserved_document(outputFileName);
      HVX_LOG("CIEController::Execute() - End");
      return ENGINE_FAILURE;
    }
    if (parser.isUpdate()) {
      runUpdate(contexts, outputFileName, result);
    }
    // The component type is set before OutputResult so that the records handed to the XML writer
    // already carry it.
    if (CPlatformLayer::IsFileExits(kPackageFile) && m_pDeviceInfoManager != nullptr) {
      m_pDeviceInfoManager->SetBasicDeviceInfo(m_vDevicesInfo);
    }
    HVX_LOG("CIEController::Execute() - BasicDeviceInfo is set");
    // A document the front end cannot read would be taken for an outcome
    // that never happened (an empty inventory, an update of nothing).
    if (!m_pCurrentExecutor->OutputResult(m_vDevicesInfo)) {
      result = ENGINE_FAILURE;
    }
    HVX_LOG("CIEController::Execute() - Resultss populated");
  }
  HVX_LOG("CIEController::Execute() - End");

  // Asked again because a stop request may have arrived during the update. The result of the
  // update is still returned.
  if (parser.isUpdate() && kq_stop::Requested()) {
    HVX_LOG("CIEController::Execute() - Stop requested: no rollback staging");
  } else if (parser.isUpdate()) {
    // Staging runs after the document is written, and its exceptions end here, so a failed staging
    // changes neither the document nor the returned result.
    try {
      if (isCmpRollbackSupported() && m_bRollback) {
        stageCmpRollBack();
      }
    } catch (...) {
      HVX_LOG("Exception Caught in Rollback Staging. Take No Action");
    }
  }
  return result;
}

void CIEController::runUpdate(const ContextMap& contexts, const std::string& outputFileName,
                              int& result) {
  // The switch of executor comes before the empty-list return below, so a run with nothing to
  // update still writes an update document rather than an inventory one.
  InitDeviceAction(EXECUTION_ACTION, outputFileName);
  m_pUpdateExecutor->SetContextList(contexts);
  if (CPlatformLayer::IsFileExits(kPackageFile)) {
    HVX_LOG(
        "CIEController::Execute() - Package.xml exists, calling Filter and retain Supported Cmps");
    // Filtering only takes pointers out of the vector. The copy lets deleteRemoved free what was
    // taken out: with {A, B, C} before and {B} after, A and C are deleted.
    const std::vector<CDeviceInfo*> before = m_vDevicesInfo;
    FilterSupportedCmps(m_vDevicesInfo);
    deleteRemoved(before, m_vDevicesInfo);
  }
  if (m_vDevicesInfo.empty()) {
    HVX_LOG("CIEController::Execute() - Update Action DeviceInfo is empty!!!");
    result = ENGINE_SUCCESS;
    return;
  }
  HVX_LOG("CIEController::Execute() - Update Action DeviceInfo is not  empty");
  HVX_LOG("CIEController::Execute() - Update Action Execution Begin");
  m_pUpdateExecutor->ExecuteAction(m_vDevicesInfo);
  result = setExecutionStatus(m_vDevicesInfo);
  // This check has to follow setExecutionStatus, whose result would otherwise overwrite the
  // failure: records not reached before the stop may show no failed status.
  if (m_pUpdateExecutor->stoppedEarly()) {
    result = ENGINE_FAILURE;
  }
  setCmpRollback(m_vDevicesInfo);
}

// Reduces the record statuses to one exit code. Of the power cycle and reboot codes the later one
// in the list wins, so a power cycle followed by a reboot gives the reboot code. An empty list
// gives success.
int CIEController::setExecutionStatus(const std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CIEController::setExecutionStatus() - Begin");
  int result = ENGINE_SUCCESS;
  for (const CDeviceInfo* device : devices) {
    const int status = device->getUpdateStatus();
    if (status == ENGINE_VIRTUAL_POWER_CYCLE) {
      HVX_LOG("CIEController::setExecutionStatus() - Virtual AC Required");
      result = ENGINE_VIRTUAL_POWER_CYCLE;
    } else if (status == ENGINE_REBOOT_REQUIRED) {
      HVX_LOG("CIEController::setExecutionStatus() - Reboot Required");
      result = ENGINE_REBOOT_REQUIRED;
    } else if (status != 0) {
      HVX_LOG("CIEController::setExecutionStatus() - Partial Success");
      result = ENGINE_FAILURE;
      // Without the break, a later record with a reboot or power cycle code would replace the
      // failure.
      break;
    }
  }
  HVX_LOG("CIEController::setExecutionStatus() - End");
  return result;
}

// Compares addresses, so records in the first list must be distinct and nobody may use the removed
// ones afterwards.
void CIEController::deleteRemoved(const std::vector<CDeviceInfo*>& before,
                                  const std::vector<CDeviceInfo*>& after) {
  for (CDeviceInfo* record : before) {
    if (std::find(after.begin(), after.end(), record) == after.end()) {
      delete record;
    }
  }
}

// A component ID on the device decides alone; there is no fallback to the PCI identifiers when it
// differs. Otherwise the four identifiers must all match. Only the device side is padded: a device
// ID "5B" becomes "005b" and matches a supported "005B", but not a supported "5b".
bool CIEController::matchesSupportedDevice(const CDeviceInfo& device, const SPCIInfo& supported) {
  const std::string componentId = device.getComponentID();
  if (!componentId.empty()) {
    return componentId == supported.componentID;
  }
  // Hexadecimal identifiers may arrive in either case from either side.
  const SPCIInfo pci = device.getPCIInfo();
  return CStringUtils::toLowerCase(padded(pci.deviceID)) ==
             CStringUtils::toLowerCase(supported.deviceID) &&
         CStringUtils::toLowerCase(padded(pci.subDeviceID)) ==
             CStringUtils::toLowerCase(supported.subDeviceID) &&
         CStringUtils::toLowerCase(padded(pci.vendorID)) ==
             CStringUtils::toLowerCase(supported.vendorID) &&
         CStringUtils::toLowerCase(padded(pci.subVendorID)) ==
             CStringUtils::toLowerCase(supported.subVendorID);
}

// Removes unsupported records from the vector without deleting them, so the caller must still hold
// the pointers elsewhere. runUpdate keeps a copy and frees the difference; the SDK check passes a
// copy in the first place.
void CIEController::FilterSupportedCmps(std::vector<CDeviceInfo*>& devices) {
  HVX_LOG(" CIEController::FilterSupportedCmps - Begin");
  HVX_LOG(" CIEController::FilterSupportedCmps - Size before filtering=" +
          std::to_string(devices.size()));
  logDeviceNames(devices);
  CSoftwareComponentInfo package;
  const std::vector<SPCIInfo> supported = package.GetAllSupportedDevices();
  // none_of is true for an empty range, so a package that lists no supported devices empties the
  // vector.
  std::erase_if(devices, [&supported](const CDeviceInfo* device) {
    return std::none_of(supported.begin(), supported.end(), [device](const SPCIInfo& entry) {
      return matchesSupportedDevice(*device, entry);
    });
  });
  HVX_LOG("CIEController::FilterSupportedCmps - Size after filtering=" +
          std::to_string(devices.size()));
  logDeviceNames(devices);
  HVX_LOG(" CIEController::FilterSupportedCmps - End");
}

// Returns the configured text unchanged, or "false" when the value is absent, empty or reading it
// throws. The caller compares it with exactly "true", so "True" leaves the SDK handling off.
std::string CIEController::getSDKPluginTagValue() {
  HVX_LOG("CIEController::getSDKPluginTagValue() - Begin");
  std::string value = "false";
  try {
    CSoftwareComponentInfo config(kConfigFile);
    const std::string found = configValue(config, "//CONTEXT/SDK_PLUGIN");
    if (!found.empty()) {
      value = found;
    }
  } catch (...) {
    HVX_LOG("CIEController::getSDKPluginTagValue() : Unkown exception caught");
    value = "false";
  }
  HVX_LOG("CIEController::getSDKPluginTagValue() - End");
  return value;
}

// Builds one record for each device the package supports. The caller takes ownership; once
// appended to m_vDevicesInfo, the records are deleted with the rest.
std::vector<CDeviceInfo*> CIEController::populateDeviceVecForSDK() {
  std::vector<CDeviceInfo*> records;
  CSoftwareComponentInfo package;
  const std::string componentType = package.GetComponentType();
  for (const SPCIInfo& entry : package.GetAllSupportedDevices()) {
    auto* record = new CDeviceInfo();
    record->setStatus(0);
    record->setComponentType(componentType);
    // These records stand for components the inventory did not find, so there is no installed
    // version to report.
    record->setVersion("0.0.0");
    record->setComponentID(entry.componentID);
    // One blank identifier out of the four is enough to treat the entry as a non-PCI device, whose
    // name is then looked up by component ID.
    if (!entry.deviceID.empty() && !entry.subDeviceID.empty() && !entry.subVendorID.empty() &&
        !entry.vendorID.empty()) {
      record->setPCIInfo(entry);
      record->setDisplay(entry.display);
      record->setDeviceName(entry.display);
      record->setDeviceType(CDeviceInfo::PCI_DEVICE);
    } else {
      const std::string name = package.getMarketingNameForNonPCIDevice(entry.componentID);
      record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
      record->setDisplay(name);
      record->setDeviceName(name);
    }
    records.push_back(record);
  }
  return records;
}

void CIEController::checkAndUpdateCompForSDKPlugin(std::vector<CDeviceInfo*>& devices) {
  HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - Begin");
  if (getSDKPluginTagValue() != "true") {
    HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - SDK Plugin tag value is false.");
  } else {
    HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - SDK Plugin tag value is true");
    // Filtering a copy leaves the inventory intact; here only the question whether a supported
    // record remains matters.
    std::vector<CDeviceInfo*> supported = devices;
    FilterSupportedCmps(supported);
    if (!supported.empty()) {
      HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - SDK is already installed.");
    } else {
      HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - SDK is not installed.");
      // Reached only when no inventory record matched the package. With X in the inventory and S1
      // and S2 supported, the list becomes {X, S1, S2}, so existing records keep their places.
      const std::vector<CDeviceInfo*> added = populateDeviceVecForSDK();
      devices.insert(devices.end(), added.begin(), added.end());
    }
  }
  HVX_LOG("CIEController::checkAndUpdateCompForSDKPlugin - End");
}
