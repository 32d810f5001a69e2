// The engine's update action: takes the inventory, calls the update contexts of config.xml and
// writes the RXVExecution document.
#ifndef HALVEX_CDEVICEUPDATEEXECUTOR_H
#define HALVEX_CDEVICEUPDATEEXECUTOR_H

#include "CDeviceActionExecutor.h"

// Update action: the first context that leaves no failed record wins.
class CDeviceUpdateExecutor : public CDeviceActionExecutor {
 public:
  explicit CDeviceUpdateExecutor(std::string outputFileName);
  ~CDeviceUpdateExecutor() override;

  int ExecuteLIB(std::vector<CDeviceInfo*>& devices, const std::string& module,
                 const std::string& interfaceText) override;
  void SetContextList(ContextMap contexts) override;
  // Writes the RXVExecution document into the output file.
  bool OutputResult(std::vector<CDeviceInfo*> devices) override;
  int ExecuteAction(std::vector<CDeviceInfo*>& devices) override;

  // Failed when a record's update status is a failure: anything but 0
  // (staged), 2 (reboot required) and 88 (virtual power cycle required).
  // A record that the update reached needs no second context.
  bool getExecutionStatus(std::vector<CDeviceInfo*> devices) override;
  int ExecuteModule(std::vector<CDeviceInfo*>& devices, const std::string& module,
                    const std::string& interfaceText) override;

  static bool isFailedUpdateStatus(int updateStatus);

  // A record whose update was handed to the controller and whose outcome was not read (the
  // plug-ins' not-read mark): the controller may be installing it, so no other road is tried.
  bool endsTheWalk(const std::vector<CDeviceInfo*>& devices) const override;

 private:
  ContextMap m_updateContextMap;
  std::string m_strOutputFileName;
  void* m_pLibraryHandle = nullptr;
};

#endif
