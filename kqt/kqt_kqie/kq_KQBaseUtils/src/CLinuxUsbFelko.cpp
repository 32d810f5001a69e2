// USB storage module handling, ESX/ESXi recognition and the probes of the
// hardware-access layer.

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "CLinuxImpl.h"
#include "CLogger.h"
#include "CStringUtils.h"

// Answers whether USB storage can be used, whether the host is ESXi or ESX, and whether the
// hardware-access library is present, mostly by running shell commands and trying to load
// libraries. These statics are shared by every CLinuxImpl object in the process. isUSBblocklisted
// loads the module if needed and remembers the result until unloadUSB undoes the load and clears
// it. InstallFelko and UninstallFelko must be called in pairs, since a count lets only the first
// install and the last uninstall act.
bool CLinuxImpl::bUSBBlocklistCheckDone = false;
bool CLinuxImpl::bUSBDriverLoadedByRUK = false;
bool CLinuxImpl::bUSBDriverNotLoaded = false;
int32_t CLinuxImpl::nFELKOInstallRefCount = 0;
bool CLinuxImpl::bFELKOAlreadyInstalled = false;

namespace {

// A pipeline's exit status is that of its last command, so 0 means grep found the module listed.
const char* const kLsmodCmd = "lsmod | grep usb_storage  > /dev/null 2>&1";
const char* const kModprobeCmd = "modprobe usb_storage  > /dev/null 2>&1";
const char* const kRmmodCmd = "rmmod usb_storage  > /dev/null 2>&1";
// The shell fills in the running kernel's release. The bracket accepts both spellings, since
// module file names may use a hyphen where the module name has an underscore.
const char* const kBuiltinCmd =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";

const char* const kFelkoFolder = "/opt/vorn/ruk64/lib/";
const char* const kFelkoFolderEsxi = "/scratch/opt/vorn/ruk/lib/";
const char* const kFelkoLibrary = "libvexalm.so";
const char* const kFelkoLibrary64 = "libvexalm64.so";
const char* const kFelkoInstaller = "/ruktembrainstall.sh";

// With a one-second pause after each failure this is about a minute when rmmod fails at once. If
// each try hangs until its 60 s time-out, it is 59 × 61 s, close to an hour.
constexpr int kRmmodAttempts = 59;
// Milliseconds: a module command that hangs is killed and counts as failed; the hardware-access
// layer's installer may take longer.
const long kModuleCommandTimeoutMs = 60 * 1000;
const long kInstallerTimeoutMs = 10 * 60 * 1000;

void logLine(const char* pszFile, uint32_t nLine, const std::string& strMessage) {
  CLogger::GetInstance()->log(pszFile, nLine, strMessage);
}

}  // namespace

// A system name that cannot be read counts as not ESXi.
bool CLinuxImpl::isESXiSystem() {
  std::string strName;
  if (!m_pSystemName->GetSystemName(strName)) return false;
  return strcasecmp(strName.c_str(), "VMkernel") == 0;
}

// True only for ESX 3 and 4, told by the release file's first line: "VMware ESX 4.1" matches once
// lowered, while "VMware ESXi 5" does not, because of the "i" before the space.
bool CLinuxImpl::isESXSystem() {
  struct stat st {};
  if (stat(m_strVmwareReleaseFile.c_str(), &st) != 0) return false;

  // Only the first line counts, and only its first 1023 characters.
  char szLine[1024] = {};
  std::ifstream ifs(m_strVmwareReleaseFile);
  if (ifs.is_open()) ifs.getline(szLine, sizeof(szLine));
  std::string strLine = szLine;
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  std::transform(strLine.begin(), strLine.end(), strLine.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  if (strLine.find("vmware esx server 3") != std::string::npos) {
    logLine(__FILE__, __LINE__, "getLinuxOSVer: ESX 3 Found");
    return true;
  }
  if (strLine.find("vmware esx 4") != std::string::npos) {
    logLine(__FILE__, __LINE__, "getLinuxOSVer: ESX 4 Found");
    return true;
  }
  logLine(__FILE__, __LINE__, "getLinuxOSVer: Unrecognized VMWare Found");
  return false;
}

// Any status other than 0 counts as not built in, including a missing list file and the -1 of a
// time-out.
bool CLinuxImpl::isUSBStorageStaticallyLinked() {
  logLine(__FILE__, __LINE__, " CLinuxImpl::isUSBStorageStaticallyLinked Start");
  if (ExecuteCmd(kBuiltinCmd, false, kModuleCommandTimeoutMs) == 0) {
    logLine(__FILE__, __LINE__,
            "CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel");
    return true;
  }
  logLine(__FILE__, __LINE__, " CLinuxImpl::isUSBStorageStaticallyLinked End");
  return false;
}

// True means the module was absent and could not be loaded. The host and built-in checks run on
// each call; only the outcome of the lsmod and modprobe steps is remembered.
bool CLinuxImpl::isUSBblocklisted() {
  logLine(__FILE__, __LINE__, " CLinuxImpl::isUSBblocklisted Start");

  if (isESXiSystem() || isESXSystem()) {
    logLine(__FILE__, __LINE__, " CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX");
    return false;
  }
  // This must come before the probe: lsmod does not list built-in drivers, so a working one would
  // end up reported as not loaded.
  if (isUSBStorageStaticallyLinked()) return false;

  if (bUSBBlocklistCheckDone) {
    logLine(__FILE__, __LINE__,
            " CLinuxImpl::isUSBblocklisted check has already been performed earlier.");
    logLine(__FILE__, __LINE__, " CLinuxImpl::isUSBblocklisted End");
    return bUSBDriverNotLoaded;
  }

  logLine(__FILE__, __LINE__,
          " CLinuxImpl::isUSBblocklisted check is being done for the first time.");
  static const char* const kNotLoaded =
      "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was "
      "unsuccessful.";

  if (ExecuteCmd(kLsmodCmd, false, kModuleCommandTimeoutMs) == 0) {
    // Someone else's module: it stays when this process finishes.
    logLine(__FILE__, __LINE__,
            "CLinuxImpl::isUSBblocklisted usb_storage module is already present.");
  } else if (ExecuteCmd(kModprobeCmd, false, kModuleCommandTimeoutMs) != 0) {
    logLine(__FILE__, __LINE__, kNotLoaded);
    bUSBDriverNotLoaded = true;
  } else if (ExecuteCmd(kLsmodCmd, false, kModuleCommandTimeoutMs) == 0) {
    logLine(__FILE__, __LINE__,
            "CLinuxImpl::isUSBblocklisted loading usb_storage module is successful.");
    // Only this flag makes unloadUSB remove the module.
    bUSBDriverLoadedByRUK = true;
  } else {
    // modprobe can exit with 0 and load nothing, for instance when its configuration replaces the
    // load with a harmless command, so the second lsmod decides.
    logLine(__FILE__, __LINE__, kNotLoaded);
    bUSBDriverNotLoaded = true;
  }

  logLine(__FILE__, __LINE__, " CLinuxImpl::isUSBblocklisted End");
  bUSBBlocklistCheckDone = true;
  return bUSBDriverNotLoaded;
}

void CLinuxImpl::unloadUSB() {
  logLine(__FILE__, __LINE__, " CLinuxImpl::unloadUSB Start");
  if (bUSBDriverLoadedByRUK) {
    logLine(__FILE__, __LINE__, " CLinuxImpl::unloadUSB usb module need be unloaded");
    // rmmod fails while the module is in use, hence the retries.
    for (int nAttempt = 0; nAttempt < kRmmodAttempts; ++nAttempt) {
      if (ExecuteCmd(kRmmodCmd, false, kModuleCommandTimeoutMs) == 0) {
        logLine(__FILE__, __LINE__, "CLinuxImpl::unloadUSB unloading usb module is successful.");
        break;
      }
      Sleep(1);
      logLine(__FILE__, __LINE__, "CLinuxImpl::unloadUSB unloading usb module is not successful.");
    }
  } else {
    logLine(__FILE__, __LINE__, " CLinuxImpl::unloadUSB is not required.");
  }
  logLine(__FILE__, __LINE__, " CLinuxImpl::unloadUSB End");

  // With the flags cleared, the next isUSBblocklisted probes again.
  bUSBBlocklistCheckDone = false;
  bUSBDriverLoadedByRUK = false;
  bUSBDriverNotLoaded = false;
}

std::string CLinuxImpl::felkoLibraryFolder() {
  return isESXiSystem() ? kFelkoFolderEsxi : kFelkoFolder;
}

// Installed means loadable: a file that exists but fails to load counts as absent. The handle is
// released at once, as only the answer is needed.
bool CLinuxImpl::isFELKOInstalled() {
  const std::string strFolder = felkoLibraryFolder();
  void* pHandle = LoadLibrary(strFolder + kFelkoLibrary);
  logLine(__FILE__, __LINE__, "Load library using " + strFolder + kFelkoLibrary);
  if (pHandle == nullptr) pHandle = LoadLibrary(strFolder + kFelkoLibrary64);
  if (pHandle == nullptr) return false;
  logLine(__FILE__, __LINE__, "FELKO is installed in the system");
  FreeLibrary(pHandle);
  return true;
}

// Bare names carry no slash, so LoadLibrary skips its file check and the loader's search path
// decides.
bool CLinuxImpl::isKANZOFELKOInstalled() {
  void* pHandle = LoadLibrary(kFelkoLibrary);
  if (pHandle == nullptr) pHandle = LoadLibrary(kFelkoLibrary64);
  if (pHandle == nullptr) return false;
  FreeLibrary(pHandle);
  return true;
}

// Tries the product folder first, then the loader's search path. The caller releases the handle;
// null means both failed.
void* CLinuxImpl::LoadFelkoLibrary(const std::string& strLibrary) {
  void* pHandle = LoadLibrary(felkoLibraryFolder() + strLibrary);
  if (pHandle != nullptr) return pHandle;
  logLine(__FILE__, __LINE__,
          "LoadFelkoLibrary: Unable to Load " + strLibrary + " from " + kFelkoFolder);
  pHandle = LoadLibrary(strLibrary);
  if (pHandle == nullptr)
    logLine(__FILE__, __LINE__,
            "LoadFelkoLibrary: Unable to Load " + strLibrary + " from " + "KANZO");
  return pHandle;
}

// True means failure: neither the installer nor the search path provided the library.
bool CLinuxImpl::InstallFelko() {
  // The count rises even when the call returns early or fails, so each call needs its own
  // UninstallFelko.
  if (nFELKOInstallRefCount++ != 0) return false;

  // Kept for the last UninstallFelko, which must leave a library found here in place.
  bFELKOAlreadyInstalled = isFELKOInstalled();
  if (bFELKOAlreadyInstalled) return false;

  logLine(__FILE__, __LINE__, "InstallFelko: Custom Felko Not Already Present");
  // The program's folder goes into the command line as one quoted word.
  const std::string strCommand =
      CStringUtils::shellQuote(getCurrentProcessDirectory()) + kFelkoInstaller + " install";
  logLine(__FILE__, __LINE__, "Executimg command: " + strCommand);
  if (ExecuteCmd(strCommand, false, kInstallerTimeoutMs) == 0) {
    logLine(__FILE__, __LINE__, "InstallFelko: Custome Felko Installed Successfully");
    return false;
  }

  logLine(__FILE__, __LINE__, "InstallFelko: Felko Installation Failed");
  if (isKANZOFELKOInstalled()) {
    logLine(__FILE__, __LINE__, "InstallFelko: Found KANZO Felko");
    return false;
  }
  logLine(__FILE__, __LINE__, "InstallFelko: KANZO Felko Not Present");
  return true;
}

// True means the uninstaller failed or timed out. After two installs, the first call takes the
// count from 2 to 1 and does nothing; the second reaches 0 and acts. An unpaired call would make
// it -1, and the next InstallFelko would then skip installing.
bool CLinuxImpl::UninstallFelko() {
  bool bFailed = false;
  if (--nFELKOInstallRefCount == 0) {
    if (bFELKOAlreadyInstalled) {
      // Present before this process came: it is not ours to remove.
      logLine(__FILE__, __LINE__, "UninstallFelko: Felko Uninstalled Successfully");
      return false;
    }
    const std::string strCommand =
        CStringUtils::shellQuote(getCurrentProcessDirectory()) + kFelkoInstaller + " uninstall";
    bFailed = ExecuteCmd(strCommand, false, kInstallerTimeoutMs) != 0;
  }
  logLine(__FILE__, __LINE__, "UninstallFelko: Felko Uninstalled Successfully");
  return bFailed;
}
