// The engine's inventory action: walks the inventory contexts of config.xml and writes the
// RXVInventory document.
#ifndef HALVEX_CDEVICEINVENTORYEXECUTOR_H
#define HALVEX_CDEVICEINVENTORYEXECUTOR_H

#include "CDeviceActionExecutor.h"

class IDeviceInventory {
 public:
  virtual ~IDeviceInventory() = default;
  virtual std::vector<CDeviceInfo*> GetInventory() = 0;
};

// Inventory action: the first context whose records are all complete wins.
class CDeviceInventoryExecutor : public CDeviceActionExecutor, public IDeviceInventory {
 public:
  explicit CDeviceInventoryExecutor(std::string outputFileName);
  ~CDeviceInventoryExecutor() override;

  int ExecuteLIB(std::vector<CDeviceInfo*>& devices, const std::string& module,
                 const std::string& interfaceText) override;
  void SetContextList(ContextMap contexts) override;
  // Writes the RXVInventory document into the output file.
  bool OutputResult(std::vector<CDeviceInfo*> devices) override;
  int ExecuteAction(std::vector<CDeviceInfo*>& devices) override;
  std::vector<CDeviceInfo*> GetInventory() override;

  // Failed when no record was found or one is incomplete (status not 0).
  bool getExecutionStatus(std::vector<CDeviceInfo*> devices) override;
  int ExecuteModule(std::vector<CDeviceInfo*>& devices, const std::string& module,
                    const std::string& interfaceText) override;

 private:
  // After a context's entry: the earlier records it dropped are released when it found a
  // complete inventory, else kept ahead of what it found.
  void keepDroppedUnlessComplete(const std::vector<CDeviceInfo*>& before,
                                 std::vector<CDeviceInfo*>& devices);

  void* m_pLibraryHandle = nullptr;
  std::string m_strOutputFileName;
};

#endif
