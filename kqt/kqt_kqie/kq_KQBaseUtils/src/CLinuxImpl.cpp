#include "CLinuxImpl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "CLogger.h"
#include "HostProcess.h"

namespace {

class CUnameSystemName : public ISystemName {
 public:
  bool GetSystemName(std::string& strName) override {
    struct utsname info {};
    if (uname(&info) != 0) return false;
    strName = info.sysname;
    return true;
  }
};

class CDlLoader : public IDynamicLoader {
 public:
  // Immediate binding, local symbols: a plug-in's symbols never satisfy
  // another library's references.
  void* Open(const std::string& strLibrary) override {
    return dlopen(strLibrary.c_str(), RTLD_NOW);
  }
  void* Symbol(void* pHandle, const std::string& strSymbol) override {
    return dlsym(pHandle, strSymbol.c_str());
  }
  void Close(void* pHandle) override { dlclose(pHandle); }
};

CUnameSystemName g_unameSystemName;
CDlLoader g_dlLoader;

constexpr size_t kPathBufferSize = 2048;

// A command given no time-out of its own gets this one: nothing the platform layer runs may
// hold a run for ever.
constexpr std::chrono::minutes kDefaultCommandTimeout{10};

std::chrono::milliseconds commandTimeout(long nTimeoutMs) {
  if (nTimeoutMs <= 0) return kDefaultCommandTimeout;
  return std::chrono::milliseconds(nTimeoutMs);
}

// Working directory with "/" appended; "/" alone when it cannot be read or
// does not fit the buffer.
std::string workingDirectoryWithSlash() {
  char szBuffer[kPathBufferSize] = {};
  if (getcwd(szBuffer, sizeof(szBuffer)) == nullptr) return "/";
  return std::string(szBuffer) + "/";
}

std::vector<std::string> listDirectory(const std::string& strDirectory, bool bFullPaths) {
  std::vector<std::string> entries;
  const std::string strOpen = strDirectory.empty() ? std::string(".") : strDirectory;
  DIR* pDir = opendir(strOpen.c_str());
  if (pDir == nullptr) return entries;
  while (const struct dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    if (strName == "." || strName == "..") continue;
    entries.push_back(bFullPaths ? strOpen + "/" + strName : strName);
  }
  closedir(pDir);
  return entries;
}

}  // namespace

CLinuxImpl::CLinuxImpl()
    : m_pSystemName(&g_unameSystemName),
      m_pLoader(&g_dlLoader),
      m_strVmwareReleaseFile("/etc/vmware-release") {}

CLinuxImpl::CLinuxImpl(ISystemName& systemName, IDynamicLoader& loader,
                       std::string strVmwareReleaseFile)
    : m_pSystemName(&systemName),
      m_pLoader(&loader),
      m_strVmwareReleaseFile(std::move(strVmwareReleaseFile)) {}

void* CLinuxImpl::LoadLibrary(const std::string& strLibrary) {
  // A path is checked first so a missing file never reaches the loader;
  // a bare name is left to the loader's search path.
  if (strLibrary.find('/') != std::string::npos && !IsFileExistsAbs(strLibrary)) return nullptr;
  return m_pLoader->Open(strLibrary);
}

void* CLinuxImpl::LoadLibrarywithoutCustomization(const std::string& strLibrary) {
  return LoadLibrary(strLibrary);
}

void CLinuxImpl::FreeLibrary(void* pHandle) {
  if (pHandle != nullptr) m_pLoader->Close(pHandle);
}

void* CLinuxImpl::GetProcAddress(void* pHandle, const std::string& strSymbol) {
  if (pHandle == nullptr) return nullptr;
  return m_pLoader->Symbol(pHandle, strSymbol);
}

int CLinuxImpl::ExecuteCmd(const std::string& strCommand, bool /*bFlag*/, const long& nTimeout) {
  // Callers quote every path or value they insert; the line is run as given, in a process group
  // of its own that is killed when the time-out expires (status -1 then).
  return HostProcess::Commands().Run(strCommand, commandTimeout(nTimeout)).status;
}

int CLinuxImpl::ExecuteCmdNoWait(const std::string& strCommand, bool /*bFlag*/,
                                 const long& nTimeout) {
  const std::string strBackground = strCommand + " &";
  return HostProcess::Commands().Run(strBackground, commandTimeout(nTimeout)).status;
}

void CLinuxImpl::Sleep(int nSeconds) {
  // A stop request of the run cuts the pause short.
  if (nSeconds > 0) HostProcess::Sleeper().Sleep(std::chrono::seconds(nSeconds));
}

std::string CLinuxImpl::getCurrentDirectory() { return workingDirectoryWithSlash(); }

std::string CLinuxImpl::getCurrentProcessDirectory() {
  char szBuffer[kPathBufferSize] = {};
  // One byte stays free for the terminator; a target that fills the rest may
  // have been cut, so it is treated as unreadable.
  const ssize_t nRead = readlink("/proc/self/exe", szBuffer, sizeof(szBuffer) - 1);
  if (nRead <= 0 || static_cast<size_t>(nRead) >= sizeof(szBuffer) - 1) {
    CLogger::GetInstance()->log(__FILE__, __LINE__,
                                "CLinuxImpl::getCurrentProcessDirectory() failed via readlink");
    return workingDirectoryWithSlash();
  }
  std::string strTarget(szBuffer, static_cast<size_t>(nRead));
  const std::string::size_type nSlash = strTarget.rfind('/');
  if (nSlash == std::string::npos) return workingDirectoryWithSlash();
  return strTarget.substr(0, nSlash + 1);
}

bool CLinuxImpl::setCurrentDirectory(const std::string& strDirectory) {
  // The outcome is not reported: callers rely on the answer being true.
  const int nResult = chdir(strDirectory.c_str());
  (void)nResult;
  return true;
}

std::vector<std::string> CLinuxImpl::GetFileList(std::string& strDirectory) {
  return listDirectory(strDirectory, true);
}

std::vector<std::string> CLinuxImpl::GetFileListName(std::string& strDirectory) {
  return listDirectory(strDirectory, false);
}

bool CLinuxImpl::IsFileExistsAbs(const std::string& strPath) {
  std::ifstream ifs(strPath);
  const bool bExists = ifs.is_open();
  CLogger::GetInstance()->log(__FILE__, __LINE__,
                              "CLinuxImpl::IsFileExistsAbs() File name " + strPath +
                                  (bExists ? " exist" : " doesnt exist"));
  ifs.close();
  return bExists;
}

bool CLinuxImpl::IsFileExits(const std::string& strFileName) {
  // Always relative to the working directory, even with a leading "/".
  return IsFileExistsAbs(getCurrentDirectory() + strFileName);
}
