// The platform interface the native modules call: libraries, host commands, files and the
// hardware-access layer.
#pragma once

#include <string>
#include <vector>

// Operating-system services of the native code. One implementation per
// deliverable is created by CPlatformLayer; tests put their own in its place.
// The object is never deleted through this interface.
class IPlatformImpl {
 public:
  virtual bool isFELKOInstalled() = 0;
  virtual bool InstallFelko() = 0;
  virtual bool UninstallFelko() = 0;
  virtual void* LoadLibrary(const std::string& strLibrary) = 0;
  virtual void FreeLibrary(void* pHandle) = 0;
  virtual void* GetProcAddress(void* pHandle, const std::string& strSymbol) = 0;
  // Runs the line through the shell and returns the raw wait status (-1 when no shell started
  // or the command was killed at its time-out). nTimeout: milliseconds; 0 or less means the
  // default of ten minutes. bFlag has no effect.
  virtual int ExecuteCmd(const std::string& strCommand, bool bFlag, const long& nTimeout) = 0;
  virtual int ExecuteCmdNoWait(const std::string& strCommand, bool bFlag, const long& nTimeout) = 0;
  virtual void Sleep(int nSeconds) = 0;
  virtual std::string getCurrentDirectory() = 0;
  virtual std::string getCurrentProcessDirectory() = 0;
  virtual bool setCurrentDirectory(const std::string& strDirectory) = 0;
  virtual std::vector<std::string> GetFileList(std::string& strDirectory) = 0;
  virtual std::vector<std::string> GetFileListName(std::string& strDirectory) = 0;
  virtual bool IsFileExits(const std::string& strFileName) = 0;
  virtual bool IsFileExistsAbs(const std::string& strPath) = 0;
  virtual void* LoadFelkoLibrary(const std::string& strLibrary) = 0;
  virtual bool isUSBblocklisted() = 0;
  virtual void unloadUSB() = 0;
  virtual void* LoadLibrarywithoutCustomization(const std::string& strLibrary) = 0;

 protected:
  ~IPlatformImpl() = default;
};
