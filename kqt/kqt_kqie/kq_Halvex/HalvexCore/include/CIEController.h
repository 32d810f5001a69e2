// Drives one engine run: contexts, inventory, the package's supported
// devices, update, exit code, result document and rollback staging.
#ifndef HALVEX_CIECONTROLLER_H
#define HALVEX_CIECONTROLLER_H

#include <string>
#include <vector>

#include "CCommandLineParser.h"
#include "CDeviceActionExecutor.h"
#include "CDeviceInfo.h"
#include "CDeviceInfoManager.h"
#include "CDeviceInventoryExecutor.h"
#include "CDeviceUpdateExecutor.h"

class UpdRollbackWrapper;

// Exit codes of an update run.
enum eEngineExitCode : int {
  ENGINE_SUCCESS = 0,
  ENGINE_FAILURE = 1,
  ENGINE_REBOOT_REQUIRED = 2,
  ENGINE_VIRTUAL_POWER_CYCLE = 88,
};

class CIEController {
 public:
  CIEController();
  virtual ~CIEController();

  CIEController(const CIEController&) = delete;
  CIEController& operator=(const CIEController&) = delete;

  // The whole run; returns the exit code.
  int Execute(const CCommandLineParser& parser);

  bool InitDeviceAction(int actionType, const std::string& outputFileName);
  // Exit code of an update run from the records' update statuses.
  static int setExecutionStatus(const std::vector<CDeviceInfo*>& devices);

  // Keeps the records of devices that package.xml supports; the removed
  // ones are not deleted here.
  static void FilterSupportedCmps(std::vector<CDeviceInfo*>& devices);
  static bool matchesSupportedDevice(const CDeviceInfo& device, const SPCIInfo& supported);
  std::string getSDKPluginTagValue();
  void checkAndUpdateCompForSDKPlugin(std::vector<CDeviceInfo*>& devices);
  std::vector<CDeviceInfo*> populateDeviceVecForSDK();

  void setCmpRollback(const std::vector<CDeviceInfo*>& devices);
  bool isCmpRollbackSupported();
  std::string GetRollbackTagValue(CSoftwareComponentInfo& config);
  int IntializeZARNWrapper();
  int stageCmpRollBack();

  bool rollbackFlag() const { return m_bRollback; }
  std::vector<CDeviceInfo*>& devices() { return m_vDevicesInfo; }

 private:
  // The first element's value attribute of config.xml for the expression; ""
  // when the file, the element or the attribute is missing.
  static std::string configValue(CSoftwareComponentInfo& config, const char* xpath);
  void initialize();
  void finalize();
  // Deletes the records of `before` that `after` no longer holds.
  static void deleteRemoved(const std::vector<CDeviceInfo*>& before,
                            const std::vector<CDeviceInfo*>& after);
  void runUpdate(const ContextMap& contexts, const std::string& outputFileName, int& result);
  // Ends the rollback wrapper's storage session, if one was opened.
  void releaseRollbackWrapper();

  std::vector<CDeviceInfo*> m_vDevicesInfo;
  CDeviceInfo* m_pSpareDevice = nullptr;
  CDeviceActionExecutor* m_pCurrentExecutor = nullptr;
  CDeviceInfoManager* m_pDeviceInfoManager = nullptr;
  CDeviceInventoryExecutor* m_pInventoryExecutor = nullptr;
  CDeviceUpdateExecutor* m_pUpdateExecutor = nullptr;
  UpdRollbackWrapper* m_pUpdRollbackWrapper = nullptr;
  bool m_bRollback = false;
};

#endif
