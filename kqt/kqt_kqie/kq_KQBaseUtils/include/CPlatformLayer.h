// The process's platform object and the static calls the native modules make through it.
#pragma once

#include <string>
#include <vector>

#include "IPlatformImpl.h"

// Static door to the process-wide platform object. Every operation creates a
// CLinuxImpl on first use and forwards to it.
class CPlatformLayer {
 public:
  CPlatformLayer() {}
  ~CPlatformLayer() {}

  static IPlatformImpl* GetPlatform();
  // Deletes the platform object that GetPlatform created, if any; for a
  // plug-in being unloaded, whose copy of this layer goes with it.
  static void ReleaseOwnPlatform();

  static bool isFELKOInstalled();
  static bool InstallFelko();
  static bool UninstallFelko();
  static void* Load_Library(const std::string& strLibrary);
  static void* Load_Library_without_Customization(const std::string& strLibrary);
  static void FreeLibrary(void* pHandle);
  static void* GetProcAddress(void* pHandle, const std::string& strSymbol);
  static int ExecuteCmd(const std::string& strCommand, bool bFlag, const long& nTimeout);
  static int ExecuteCmdNoWait(const std::string& strCommand, bool bFlag, const long& nTimeout);
  static void Sleep(int nSeconds);
  static std::string getCurrentDirectory();
  static std::string getCurrentProcessDirectory();
  static bool setCurrentDirectory(const std::string& strDirectory);
  static std::vector<std::string> GetFileList(std::string& strDirectory);
  static std::vector<std::string> GetFileListName(std::string& strDirectory);
  static bool IsFileExits(const std::string& strFileName);
  static bool IsFileExistsAbs(const std::string& strPath);
  static void* LoadFelkoLibrary(const std::string& strLibrary);
  static bool isUSBblocklisted();
  static void unloadUSB();

  // Creates (or empties) the debug marker in the working directory.
  static bool CreateEmptyRUKDebuLogFile();

  // The process-wide platform object; null until first use. Tests may put
  // their own implementation here.
  static IPlatformImpl* m_pPlatformImpl;
};
