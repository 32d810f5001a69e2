/*
 * Runs the update from the payload folder to the outcome in the device records. Staging lists the
 * files, opens the storage session through a short-lived helper, hands the files over and maps the
 * return code to an execution status. If that status says the outcome was not read, the caller can
 * have it settled from the controller's installed versions, which may turn it into staged. The
 * final status then goes to the filter step, which writes it into the records of supported
 * devices. The settling and filter steps each read the package description anew, so neither
 * depends on state left by the other.
 */
#include "Sevrik.h"

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "CLogger.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "ControllerSettle.h"
#include "DERURodaveHelper.h"
#include "secureGrael.h"

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

}  // namespace

Sevrik::Sevrik() = default;

Sevrik::~Sevrik() = default;

void Sevrik::setPayloadList() {
  logLine(__LINE__, "Sevrik::SetPayloadList() start");
  // The folder name is appended without a separator, so the directory has to end with one.
  std::string path = CPlatformLayer::getCurrentProcessDirectory() + "payload";
  logLine(__LINE__, " Getting filelist from path:" + path);
  // Replaces the earlier list, so a repeated run does not stage files twice.
  m_vecPayloadList = CPlatformLayer::GetFileList(path);
  logLine(__LINE__, "Sevrik::SetPayloadList() end");
}

eExecutionStatus Sevrik::executeDeviceUpdate() {
  logLine(__LINE__, "Sevrik::executeDeviceUpdate() start");
  std::string errorText;
  // Failure is the starting value, and only a return code that was understood changes it. A failed
  // initialization or an exception therefore cannot read as staged.
  eExecutionStatus status = EXEC_STATUS_STAGING_FAILED;
  setPayloadList();
  if (m_vecPayloadList.empty()) {
    logLine(__LINE__, " Sevrik:: ExecuteDeviceUpdate : Payload list is zero");
    logLine(__LINE__, "Sevrik::executeDeviceUpdate() end");
    return EXEC_STATUS_PAYLOAD_EMPTY;
  }

  // The helper lives for this call only: its destruction ends the storage
  // session and removes the drop box and udev rules before the engine goes on.
  std::unique_ptr<DERURodaveHelper> helper(new (std::nothrow) DERURodaveHelper());
  if (!helper) {
    logLine(__LINE__, "CIPMIStagedUpdate::Update  IntializeZARNWrapper failed");
    logLine(__LINE__, "Sevrik::executeDeviceUpdate() end");
    return EXEC_STATUS_STAGING_FAILED;
  }

  // Starts non-zero so that an exception during initialization takes the failure branch and
  // staging is not tried.
  int rc = -1;
  try {
    rc = helper->IntializeZARNWrapper();
  } catch (...) {
    logLine(__LINE__,
            "CIPMIStagedUpdate::Update  Unknown Exception caught during IntializeZARNWrapper");
  }
  if (rc != 0) {
    logLine(__LINE__, "CIPMIStagedUpdate::Update  IntializeZARNWrapper failed");
  } else {
    logLine(__LINE__, "CIPMIStagedUpdate::Update  IntializeZARNWrapper succeeded");
    try {
      rc = helper->PopulateRollBackAndStageCmd(m_vecPayloadList, true, errorText);
      // Tested before the general non-zero case, which would report a plain failure although the
      // controller may have installed the image.
      if (rc == ZARN_OUTCOME_NOT_READ) {
        logLine(__LINE__, "CIPMIStagedUpdate::Update  Handed to the controller, outcome not read");
        status = EXEC_STATUS_OUTCOME_NOT_READ;
      } else if (rc != 0) {
        logLine(__LINE__, "CIPMIStagedUpdate::Update  PopulateRollBackAndStageCmd Failed");
      } else if (helper->StagedRebootRequired()) {
        // Asked only after a return code of 0, since the reboot answer has a meaning only for a
        // successful staging.
        logLine(__LINE__, "CIPMIStagedUpdate::Update  Staged, the controller requires a reboot");
        status = EXEC_STATUS_STAGED_REBOOT_REQUIRED;
      } else {
        status = EXEC_STATUS_STAGED;
      }
    } catch (...) {
      logLine(
          __LINE__,
          "CIPMIStagedUpdate::Update  Unknown Exception caught during PopulateRollBackAndStageCmd");
    }
  }
  // Released here and not at the end of the scope, so the clean-up is finished before the closing
  // log line. A later settling query then opens its session with this one already ended.
  helper.reset();
  logLine(__LINE__, "Sevrik::executeDeviceUpdate() end");
  return status;
}

eExecutionStatus Sevrik::settleFromController(const std::vector<CDeviceInfo*>& devices) {
  logLine(__LINE__,
          "The controller took the update and its status could no longer be read: asking its "
          "installed versions once it answers again");
  std::vector<SettleSubject> subjects;
  std::string packageVersion;
  try {
    CSoftwareComponentInfo package;
    const std::vector<SPCIInfo> supported = package.GetAllSupportedDevices();
    packageVersion = package.GetComponentVersion();
    for (const CDeviceInfo* device : devices) {
      // The controller's answer is looked up by component identifier, so a device without one
      // cannot be judged, even if the filter would match it by its PCI identity.
      if (device == nullptr || device->getComponentID().empty()) continue;
      if (findSupportedDevice(*device, supported) < 0) continue;
      // The version must be the one the inventory read before the update; it is what lets the
      // judge tell a change from a version that was already there.
      subjects.push_back({device->getComponentID(), device->getVersion()});
    }
  } catch (...) {
    logLine(__LINE__, "Sevrik::settleFromController Unexpected exception caught");
    // A half-filled list must not be judged: if only the first of two devices had been added, its
    // new version alone would pass as proof for both. An empty list cannot give Applied.
    subjects.clear();
  }
  switch (settleInstalledVersions(subjects, packageVersion, queryInstalledRecords)) {
    case SettledVersion::Applied:
      logLine(__LINE__, "The controller reports version " + packageVersion +
                            " installed after it took the update: the update was applied");
      // This path gives plain staged and not the reboot variant, because the controller already
      // reports the new version as installed.
      return EXEC_STATUS_STAGED;
    case SettledVersion::NoEvidence:
      logLine(__LINE__,
              "The controller's installed versions show no change this run made: the outcome of "
              "the update was not read");
      return EXEC_STATUS_OUTCOME_NOT_READ;
    case SettledVersion::Unread:
      // Leaves the switch for the shared ending below, which keeps the outcome as not read.
      break;
  }
  logLine(__LINE__,
          "The controller's installed versions could not be read: the outcome of the "
          "update was not read");
  return EXEC_STATUS_OUTCOME_NOT_READ;
}

void Sevrik::PopulateFilterInv(std::vector<CDeviceInfo*>& devices,
                               std::vector<CDeviceInfo*>& selection, eExecutionStatus status) {
  logLine(__LINE__, "Sevrik::PopulateFilterInv start");
  std::vector<SPCIInfo> supported;
  try {
    CSoftwareComponentInfo package;
    supported = package.GetAllSupportedDevices();
  } catch (...) {
    logLine(__LINE__, "Sevrik::PopulateFilterInv Unexpected exception caught");
    // With no supported devices nothing matches, so no record is changed and nothing is added to
    // `selection`.
    supported.clear();
  }
  // Matches are appended to `selection` and `devices` keeps its entries, but the outcome is
  // written into the records both vectors point to.
  filterSupportedDevices(devices, supported, status, selection);
  logLine(__LINE__, "FilterInventory size: " + std::to_string(selection.size()));
  logLine(__LINE__, "Sevrik::PopulateFilterInv end");
}
