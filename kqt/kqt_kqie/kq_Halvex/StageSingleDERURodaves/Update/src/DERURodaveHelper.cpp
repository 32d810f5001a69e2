/*
 * Owns the wrapper around the storage client and turns its results and exceptions into return
 * codes, log lines and an error text. The wrapper is created by the initialization call, not by
 * the constructor, so that call has to come before staging, the reboot question or the record
 * update. Without a wrapper those calls do nothing and report failure or false. Destroying the
 * helper destroys the wrapper, and the storage session ends with it.
 */
#include "DERURodaveHelper.h"

#include <cstdio>
#include <new>
#include <sstream>

#include "CDeviceInfo.h"
#include "CLogger.h"
#include "CPlatformLayer.h"
#include "UpdRollbackWrapper.h"

// Shared by all helpers of the process: a constructor that finds the layer sets it to 1, and one
// that does not leaves the value as it was.
int DERURodaveHelper::m_nFELKOInstallStatus = 0;

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

}  // namespace

DERURodaveHelper::DERURodaveHelper() {
  logLine(__LINE__, "Entering DERURodaveHelper::DERURodaveHelper()");
  // Only logged: staging goes on whether the hardware-access layer is there or not.
  if (CPlatformLayer::isFELKOInstalled()) {
    m_nFELKOInstallStatus = 1;
    logLine(__LINE__, "FELKO is already installed in the system");
  } else {
    logLine(__LINE__, "FELKO is not installed in the system");
  }
  logLine(__LINE__, "Leaving DERURodaveHelper::DERURodaveHelper()");
}

DERURodaveHelper::~DERURodaveHelper() {
  logLine(__LINE__, "Entering DERURodaveHelper::~DERURodaveHelper()");
  if (m_pUpdRollbackWrapper) {
    logLine(__LINE__, "Deleting the object for m_pUpdRollbackWrapper");
    // Reset by hand rather than left to the member's own destruction, so the wrapper's clean-up
    // falls between the two log lines.
    m_pUpdRollbackWrapper.reset();
  }
  logLine(__LINE__, "Leaving DERURodaveHelper::~DERURodaveHelper()");
}

int DERURodaveHelper::IntializeZARNWrapper() {
  logLine(__LINE__, "Entering DERURodaveHelper::IntializeZARNWrapper");
  // Stays 0 when the allocation gives null. Such a run is still caught later, because staging
  // returns -1 without a wrapper.
  int rc = 0;
  try {
    logLine(__LINE__,
            "DERURodaveHelper::IntializeZARNWrapper Before Creating the UpdRollbackWrapper object");
    // The nothrow form covers only the allocation. An exception from the wrapper's constructor
    // still gets out and lands in the handlers below; the reset is then not reached and the
    // pointer keeps its earlier value.
    m_pUpdRollbackWrapper.reset(new (std::nothrow) UpdRollbackWrapper());
    logLine(__LINE__,
            "DERURodaveHelper::IntializeZARNWrapper After Creating the UpdRollbackWrapper object");
    if (m_pUpdRollbackWrapper) {
      // A wrapper can exist without being ready. Its own error code becomes the result and the
      // object is kept, so callers must go by the return code and not by the wrapper's presence.
      if (!m_pUpdRollbackWrapper->initComplete) {
        rc = m_pUpdRollbackWrapper->getZARNError();
        logLine(__LINE__,
                "DERURodaveHelper::IntializeZARNWrapper UpdRollbackWrapper creation failed rc:" +
                    std::to_string(rc) + "\n");
      }
    } else {
      logLine(__LINE__,
              "RUKWrapper::UpdateRollBackRepository: UpdRollbackWrapper creation failed without "
              "ZARN error.  pUpdRollbackWrapper == null");
    }
  } catch (const StorageError& error) {
    std::ostringstream text;
    // The cast makes the stream print a number and not a character. The log shows it in
    // hexadecimal while the result is the plain value: an error byte of 26 is logged as 1a and
    // returned as 26.
    text << "Caught Exception and error code receivied from ZARN is " << std::hex
         << static_cast<int>(error.byte());
    logLine(__LINE__, text.str());
    rc = error.byte();
  } catch (...) {
    logLine(
        __LINE__,
        "Caught an unknown exception from ZARN Library during creation of Updaterollbackwrapper "
        "object");
    // Lies outside the 1 to 255 range of the storage client's error bytes, so the two kinds of
    // failure stay distinguishable.
    rc = -1;
  }
  logLine(__LINE__, "Leaving DERURodaveHelper::IntializeZARNWrapper");
  return rc;
}

int DERURodaveHelper::PopulateRollBackAndStageCmd(std::vector<std::string> files,
                                                  bool stageAndApply, std::string& errorText) {
  logLine(__LINE__, "Entering DERURodaveHelper::populateRollBack");
  int result = -1;
  if (m_pUpdRollbackWrapper) {
    // `files` is this method's own copy, so moving from it leaves the caller's list intact. The
    // error text is filled by the wrapper through the reference.
    result = m_pUpdRollbackWrapper->doRollbackAndUpdate(
        std::move(files), nullptr, nullptr, true, errorText, stageAndApply, false, std::string());
    if (result != 0)
      logLine(__LINE__, "Return value for Update_Using_TW method is " + std::to_string(result) +
                            " and error message is " + errorText);
    else
      logLine(__LINE__, "Rollback done succesfully using Wrapper function Update_Using_TW");
  }
  logLine(__LINE__, "Leaving DERURodaveHelper::populateRollBack");
  return result;
}

// The null test comes first, so asking without a wrapper gives false instead of dereferencing
// null.
bool DERURodaveHelper::StagedRebootRequired() const {
  return m_pUpdRollbackWrapper && m_pUpdRollbackWrapper->StagedRebootRequired();
}

bool DERURodaveHelper::WriteKVLRecords(CDeviceInfo* device) {
  logLine(__LINE__, "Entering CBIOSUpdate::WriteKVLRecords");
  bool written = false;
  // Both conditions are needed: the wrapper does the write and the device supplies the component
  // identifier. If either is missing, `written` stays false.
  if (m_pUpdRollbackWrapper && device != nullptr) {
    logLine(__LINE__,
            "DERURodaveHelper::WriteKVLRecords Compinent ID: " + device->getComponentID());
    written = m_pUpdRollbackWrapper->UpdateKVL(device->getComponentID(), kvl_update_records, "");
    logLine(__LINE__, written
                          ? "DERURodaveHelper::WriteKVLRecords KVL Records update successful"
                          : "DERURodaveHelper::WriteKVLRecords Failed to update the KVL Records");
  }
  logLine(__LINE__, "Leaving DERURodaveHelper::WriteKVLRecords");
  return written;
}
