#include "DriverManager.h"

#include <chrono>
#include <string>

#include "GTWEnvironmentInfo.h"
#include "GTWIPMILog.h"
#include "GTWIPMIPlatform.h"
#include "HostProcess.h"

namespace {

// Plain constants: nothing here needs constructing before main, so a plug-in
// bound to the engine's copy of this library has no initialiser to run.
constexpr char strLsmod[] = "lsmod ";
constexpr char strModprobe[] = "modprobe ";
constexpr char strRmmod[] = "rmmod ";
constexpr char strGrep[] = "grep ";
constexpr char strPipe[] = " | ";
constexpr char strDevNull[] = " > /dev/null 2>&1 ";
constexpr char strMsgHndlr[] = "ipmi_msghandler";
constexpr char strDevIntf[] = "ipmi_devintf";
constexpr char strSI[] = "ipmi_si";
constexpr uint64_t kReleasePauseMs = 3000;
// A module command that hangs (a driver stuck in its probe) must not hold the run: its process
// group is killed and the command counts as failed.
constexpr std::chrono::seconds kModuleCommandTimeout{60};

GTWString Utf8(const char* text) { return GTWString(text, GTWString::GTWEncodingUTF8); }

// The raw status of a module command, as system() gives it; -1 when it could not start or was
// killed at its time-out.
int RunModuleCommand(const std::string& command) {
  return HostProcess::Commands().Run(command, kModuleCommandTimeout).status;
}

}  // namespace

DriverManager::DriverManager()
    : mIsDevIntfLoaded(false),
      mIsMsgHandlerLoaded(false),
      mIsSILoaded(false),
      mIsDriverAvailable(false),
      mIsLoadAttempted(false),
      mLoadedDevIntf(false),
      mLoadedMsgHandler(false),
      mLoadedSI(false) {
  GTWIPMI_INFO("Entering DriverManager::DriverManager()");
  GTWIPMI_INFO("Leaving DriverManager::DriverManager()");
}

DriverManager::~DriverManager() {
  GTWIPMI_INFO("Entering DriverManager::~DriverManager()");
  ReleaseIPMIDriver();
  GTWIPMI_INFO("Leaving DriverManager::~DriverManager()");
}

bool DriverManager::IsEsxHost() {
  const int osName = GTWIPMIPlatform::HostInfo().GetOSName();
  return osName == GTWOSESX || osName == GTWOSESXi;
}

unsigned DriverManager::IsIPMIDriverAvailable() {
  GTWIPMI_INFO("Entering DriverManager::IsIPMIDriverAvailable()");
  if (mIsDriverAvailable) return 0;
  if (IsEsxHost()) {
    GTWIPMI_INFO(
        "Detected the system as ESX and hence blacklisting the checks for loading the driver on "
        "Linux Operating System");
    return 0;
  }
  struct {
    const char* name;
    bool* listed;
  } const modules[] = {
      {strMsgHndlr, &mIsMsgHandlerLoaded}, {strDevIntf, &mIsDevIntfLoaded}, {strSI, &mIsSILoaded}};
  for (const auto& module : modules) {
    if (IsDriverAvailable(Utf8(module.name)) == 0) {
      *module.listed = true;
      GTWIPMI_INFO("Driver %s is loaded", module.name);
    }
  }
  unsigned result = 0;
  if (mIsMsgHandlerLoaded && mIsDevIntfLoaded && mIsSILoaded) {
    mIsDriverAvailable = true;
  } else {
    result = static_cast<unsigned>(LoadIPMIDriver());
    if (result == 0) mIsDriverAvailable = true;
  }
  GTWIPMI_INFO("Leaving DriverManager::IsIPMIDriverAvailable()");
  return result;
}

int DriverManager::IsDriverAvailable(const GTWString& module) {
  const std::string name = module.GetUTF8String();
  GTWIPMI_INFO("Entering DriverManager::IsDriverAvailable() %s", name.c_str());
  const std::string command = std::string(strLsmod) + strPipe + strGrep + name + strDevNull;
  const int status = RunModuleCommand(command);
  GTWIPMI_INFO("Command %s, Exit code : %d", command.c_str(), status);
  return status;
}

int DriverManager::LoadIPMIDriver() {
  GTWIPMI_INFO("Entering DriverManager::LoadIPMIDriver()");
  mIsLoadAttempted = true;
  struct {
    const char* name;
    bool listed;
    bool* loaded;
    int status;
  } modules[] = {{strMsgHndlr, mIsMsgHandlerLoaded, &mLoadedMsgHandler, 0},
                 {strDevIntf, mIsDevIntfLoaded, &mLoadedDevIntf, 0},
                 {strSI, mIsSILoaded, &mLoadedSI, 0}};
  for (auto& module : modules) {
    if (module.listed) continue;  // a listed module counts as status 0
    module.status = LoadDriver(Utf8(module.name));
    *module.loaded = module.status == 0;
  }
  GTWIPMI_INFO("Leaving DriverManager::LoadIPMIDriver()");
  const bool allFailed = modules[0].status != 0 && modules[1].status != 0 && modules[2].status != 0;
  return allFailed ? 1 : 0;
}

int DriverManager::LoadDriver(const GTWString& module) {
  const std::string name = module.GetUTF8String();
  GTWIPMI_INFO("Entering DriverManager::LoadDriver() %s ", name.c_str());
  const std::string command = std::string(strModprobe) + name + strDevNull;
  const int status = RunModuleCommand(command);
  GTWIPMI_INFO("Command : %s, exit code : %d", command.c_str(), status);
  return status;
}

int DriverManager::ReleaseIPMIDriver() {
  GTWIPMI_INFO("DriverManager::ReleaseIPMIDriver() Entering");
  if (!mIsLoadAttempted) return 0;
  if (IsEsxHost()) return 0;
  struct {
    const char* name;
    bool loaded;
  } const modules[] = {
      {strSI, mLoadedSI}, {strDevIntf, mLoadedDevIntf}, {strMsgHndlr, mLoadedMsgHandler}};
  for (const auto& module : modules) {
    // Only what this manager brought in goes: a module present before the check is someone
    // else's, and one whose load failed is not there to remove (nor worth a pause).
    if (!module.loaded) continue;
    ReleaseDriver(Utf8(module.name));
    GTWIPMI_INFO("Unloaded IPMI driver %s since it is already loaded", module.name);
  }
  mIsDevIntfLoaded = mIsMsgHandlerLoaded = mIsSILoaded = mIsDriverAvailable = mIsLoadAttempted =
      false;
  mLoadedDevIntf = mLoadedMsgHandler = mLoadedSI = false;
  GTWIPMI_INFO("DriverManager::ReleaseIPMIDriver() Leaving");
  return 0;
}

int DriverManager::ReleaseDriver(const GTWString& module) {
  const std::string name = module.GetUTF8String();
  GTWIPMI_INFO("Entering DriverManager::ReleaseDriver() %s ", name.c_str());
  sleep_in_ms(kReleasePauseMs);
  const std::string command = std::string(strRmmod) + name + strDevNull;
  const int status = RunModuleCommand(command);
  GTWIPMI_INFO("Releasing driver, command : %s, Exit code : %d\n", command.c_str(), status);
  GTWIPMI_INFO("Leaving DriverManager::ReleaseDriver()");
  return status;
}
