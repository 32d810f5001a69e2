// The platform layer on Linux: dynamic loading, host commands, files, the USB storage module and
// the hardware-access layer's probe, each behind a replaceable seam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IPlatformImpl.h"

// The system name as uname reports it ("VMkernel" on ESXi).
class ISystemName {
 public:
  virtual bool GetSystemName(std::string& strName) = 0;

 protected:
  ~ISystemName() = default;
};

// The dynamic loader (dlopen, dlsym, dlclose).
class IDynamicLoader {
 public:
  virtual void* Open(const std::string& strLibrary) = 0;
  virtual void* Symbol(void* pHandle, const std::string& strSymbol) = 0;
  virtual void Close(void* pHandle) = 0;

 protected:
  ~IDynamicLoader() = default;
};

// Platform object for Linux and VMware ESX/ESXi hosts. Where one operation
// needs another it calls it virtually, so a replacement of one operation
// (for instance the command runner) applies to all its users.
class CLinuxImpl : public IPlatformImpl {
 public:
  CLinuxImpl();
  // Replaces the system name source, the loader and the ESX release file;
  // the objects must outlive this one.
  CLinuxImpl(ISystemName& systemName, IDynamicLoader& loader,
             std::string strVmwareReleaseFile = "/etc/vmware-release");
  ~CLinuxImpl() {}

  bool isFELKOInstalled() override;
  bool InstallFelko() override;
  bool UninstallFelko() override;
  void* LoadLibrary(const std::string& strLibrary) override;
  void FreeLibrary(void* pHandle) override;
  void* GetProcAddress(void* pHandle, const std::string& strSymbol) override;
  int ExecuteCmd(const std::string& strCommand, bool bFlag, const long& nTimeout) override;
  int ExecuteCmdNoWait(const std::string& strCommand, bool bFlag, const long& nTimeout) override;
  void Sleep(int nSeconds) override;
  std::string getCurrentDirectory() override;
  std::string getCurrentProcessDirectory() override;
  bool setCurrentDirectory(const std::string& strDirectory) override;
  std::vector<std::string> GetFileList(std::string& strDirectory) override;
  std::vector<std::string> GetFileListName(std::string& strDirectory) override;
  bool IsFileExits(const std::string& strFileName) override;
  bool IsFileExistsAbs(const std::string& strPath) override;
  void* LoadFelkoLibrary(const std::string& strLibrary) override;
  bool isUSBblocklisted() override;
  void unloadUSB() override;
  void* LoadLibrarywithoutCustomization(const std::string& strLibrary) override;

  bool isESXiSystem();
  bool isESXSystem();
  bool isUSBStorageStaticallyLinked();
  bool isKANZOFELKOInstalled();

  // USB storage module state, one set per deliverable.
  static bool bUSBBlocklistCheckDone;
  static bool bUSBDriverLoadedByRUK;
  static bool bUSBDriverNotLoaded;
  // Hardware-access layer install bookkeeping.
  static int32_t nFELKOInstallRefCount;
  static bool bFELKOAlreadyInstalled;

 private:
  std::string felkoLibraryFolder();

  ISystemName* m_pSystemName;
  IDynamicLoader* m_pLoader;
  std::string m_strVmwareReleaseFile;
};
