// Check and loading of the Linux IPMI driver's kernel modules.
#pragma once

#include "GTWString.h"

class IGTWIPMIDriverManager {
 public:
  virtual unsigned IsIPMIDriverAvailable() = 0;
  virtual int ReleaseIPMIDriver() = 0;
  virtual ~IGTWIPMIDriverManager() = default;
};

class DriverManager : public IGTWIPMIDriverManager {
 public:
  DriverManager();
  ~DriverManager() override;
  DriverManager(const DriverManager&) = delete;
  DriverManager& operator=(const DriverManager&) = delete;

  // 0 when the modules are ready (or the host is ESX/ESXi); 1 when all three
  // were missing and none could be loaded.
  unsigned IsIPMIDriverAvailable() override;
  // Removes the modules that this manager loaded (found missing and loaded successfully),
  // each after a pause; a module whose load failed is neither waited for nor removed.
  int ReleaseIPMIDriver() override;

  int IsDriverAvailable(const GTWString& module);
  int LoadIPMIDriver();
  int LoadDriver(const GTWString& module);
  int ReleaseDriver(const GTWString& module);

  // True once this manager ran its loading step (its release step then has work).
  bool HasLoadAttempted() const { return mIsLoadAttempted; }

 private:
  bool IsEsxHost();

  bool mIsDevIntfLoaded;
  bool mIsMsgHandlerLoaded;
  bool mIsSILoaded;
  bool mIsDriverAvailable;
  bool mIsLoadAttempted;
  // The modules that this manager's load commands brought in: the only ones it removes.
  bool mLoadedDevIntf;
  bool mLoadedMsgHandler;
  bool mLoadedSI;
};
