#include "CPlatformLayer.h"

#include "CLinuxImpl.h"

IPlatformImpl* CPlatformLayer::m_pPlatformImpl = nullptr;

namespace {
// The object GetPlatform made itself (never one a test put in place).
CLinuxImpl* g_pOwnPlatform = nullptr;
}  // namespace

IPlatformImpl* CPlatformLayer::GetPlatform() {
  // Created on first use and kept until the process ends (or a plug-in that
  // carries its own copy is unloaded).
  if (m_pPlatformImpl == nullptr) {
    g_pOwnPlatform = new CLinuxImpl();
    m_pPlatformImpl = g_pOwnPlatform;
  }
  return m_pPlatformImpl;
}

void CPlatformLayer::ReleaseOwnPlatform() {
  if (g_pOwnPlatform == nullptr) return;
  if (m_pPlatformImpl == g_pOwnPlatform) m_pPlatformImpl = nullptr;
    // The object was made here as exactly a CLinuxImpl, so deleting it through that type is sound
    // although the interface (whose slot layout the plug-ins share) has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
  delete g_pOwnPlatform;
#pragma GCC diagnostic pop
  g_pOwnPlatform = nullptr;
}

bool CPlatformLayer::isFELKOInstalled() { return GetPlatform()->isFELKOInstalled(); }
bool CPlatformLayer::InstallFelko() { return GetPlatform()->InstallFelko(); }
bool CPlatformLayer::UninstallFelko() { return GetPlatform()->UninstallFelko(); }

void* CPlatformLayer::Load_Library(const std::string& strLibrary) {
  return GetPlatform()->LoadLibrary(strLibrary);
}

void* CPlatformLayer::Load_Library_without_Customization(const std::string& strLibrary) {
  return GetPlatform()->LoadLibrarywithoutCustomization(strLibrary);
}

void CPlatformLayer::FreeLibrary(void* pHandle) { GetPlatform()->FreeLibrary(pHandle); }

void* CPlatformLayer::GetProcAddress(void* pHandle, const std::string& strSymbol) {
  return GetPlatform()->GetProcAddress(pHandle, strSymbol);
}

int CPlatformLayer::ExecuteCmd(const std::string& strCommand, bool bFlag, const long& nTimeout) {
  return GetPlatform()->ExecuteCmd(strCommand, bFlag, nTimeout);
}

int CPlatformLayer::ExecuteCmdNoWait(const std::string& strCommand, bool bFlag,
                                     const long& nTimeout) {
  return GetPlatform()->ExecuteCmdNoWait(strCommand, bFlag, nTimeout);
}

void CPlatformLayer::Sleep(int nSeconds) { GetPlatform()->Sleep(nSeconds); }
std::string CPlatformLayer::getCurrentDirectory() { return GetPlatform()->getCurrentDirectory(); }

std::string CPlatformLayer::getCurrentProcessDirectory() {
  return GetPlatform()->getCurrentProcessDirectory();
}

bool CPlatformLayer::setCurrentDirectory(const std::string& strDirectory) {
  return GetPlatform()->setCurrentDirectory(strDirectory);
}

std::vector<std::string> CPlatformLayer::GetFileList(std::string& strDirectory) {
  return GetPlatform()->GetFileList(strDirectory);
}

std::vector<std::string> CPlatformLayer::GetFileListName(std::string& strDirectory) {
  return GetPlatform()->GetFileListName(strDirectory);
}

bool CPlatformLayer::IsFileExits(const std::string& strFileName) {
  return GetPlatform()->IsFileExits(strFileName);
}

bool CPlatformLayer::IsFileExistsAbs(const std::string& strPath) {
  return GetPlatform()->IsFileExistsAbs(strPath);
}

void* CPlatformLayer::LoadFelkoLibrary(const std::string& strLibrary) {
  return GetPlatform()->LoadFelkoLibrary(strLibrary);
}

bool CPlatformLayer::isUSBblocklisted() { return GetPlatform()->isUSBblocklisted(); }
void CPlatformLayer::unloadUSB() { GetPlatform()->unloadUSB(); }
