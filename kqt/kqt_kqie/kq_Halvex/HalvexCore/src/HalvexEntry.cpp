#include "HalvexEntry.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <vector>

#include "CCommandLineParser.h"
#include "CIEController.h"
#include "CIEException.h"
#include "CPlatformLayer.h"
#include "HalvexLog.h"
#include "SafeOpen.h"
#include "StopRequest.h"

void CIEException::LogException() const {
  HVX_LOG(std::string("IE Exception Caught :") + what() + detail() + "\n" +
          "Function: " + function() + "\n");
}

bool IsWinPE() { return false; }

std::string GetSupportLogsPath() { return std::string(); }

int CopyDebugLogs() {
  HVX_LOG("CIEController::CopyDebugLogs() - Begin");
  const std::vector<std::string> logs = {"RedfishInventoryLog.txt",
                                         "RedfishUpdateLog.txt",
                                         "debug_status.log",
                                         "DERURodaveLog.txt",
                                         "baseutils.log",
                                         "debug_inv.log",
                                         "ZARN_DBG.log",
                                         "gtwipmi_internal.log",
                                         "gtwipmi.log",
                                         "debug_update.log"};
  if (!IsWinPE()) {
    HVX_LOG("CIEController::CopyDebugLogs() - Os Type is not WinPE");
  } else {
    const std::string destination = GetSupportLogsPath();
    for (const std::string& log : logs) {
      ValidateAndCopy(log, destination);
    }
  }
  HVX_LOG("CIEController::CopyDebugLogs() - End");
  return 0;
}

bool ValidateAndCopy(const std::string& fileName, const std::string& destination) {
  if (!CPlatformLayer::IsFileExits(fileName)) {
    HVX_LOG("CIEController::ValidateAndCopy() - Copy of " + fileName + " doesn't exits");
    return false;
  }
  std::ifstream source(fileName);
  // The copy is written as root: never through a link or into another user's file.
  const std::unique_ptr<FILE, int (*)(FILE*)> target(
      kq_fopen_log(destination + "/" + fileName, false), &fclose);
  if (!source || target == nullptr) {
    HVX_LOG("CIEController::ValidateAndCopy() - Source or destination directory doesn't exits");
    return false;
  }
  std::string line;
  while (std::getline(source, line)) {
    line += '\n';
    fwrite(line.data(), 1, line.size(), target.get());
  }
  HVX_LOG("CIEController::ValidateAndCopy() -" + fileName + " success");
  return true;
}

namespace {

void logStop() {
  if (kq_stop::SignalReceived()) {
    HVX_LOG("Halvex: a termination signal stopped the run");
  } else if (kq_stop::Requested()) {
    HVX_LOG("Halvex: the run's deadline has passed");
  }
}

}  // namespace

int runEngine(int argc, char** argv) {
  // SIGTERM and SIGHUP (the front end's stop, its time-out, a closed
  // session) become a stop request that every wait of the run sees, so the
  // run ends through its failure path and hands back what it took.
  kq_stop::InstallHandlers();
  // A file-size limit inherited from the front end: a write past it fails with its error, and the
  // run still hands back what it took.
  kq_stop::CatchFileSizeSignal();
  CIEController* controller = nullptr;
  bool executing = false;
  try {
    CCommandLineParser parser;
    if (!parser.parseCLI(argc, argv)) {
      HVX_LOG("CIEController::Execute -> ParseCLI : Failed");
      return 1;
    }
    kq_stop::PublishDeadline(parser.isUpdate() ? kUpdateRunDeadline : kInventoryRunDeadline);
    if (parser.isDebug()) {
      CLogger::GetInstance()->Initialize(parser.getDebugFilename());
      HVX_LOG("CIEController::Execute Debug Logger -> initialized");
    }
    controller = new (std::nothrow) CIEController();
    if (controller == nullptr) {
      HVX_LOG("Controller Init Failure");
      return 1;
    }
    executing = true;
    const int result = controller->Execute(parser);
    delete controller;
    controller = nullptr;
    logStop();
    CopyDebugLogs();
    return result;
  } catch (const CIEException& e) {
    HVX_LOG("Caught Exception of type - CIEException");
    e.LogException();
    return 1;
  } catch (...) {
    HVX_LOG("Caught Exception of type - Unknown");
    CopyDebugLogs();
    if (executing) {
      delete controller;
    }
    return 1;
  }
}
