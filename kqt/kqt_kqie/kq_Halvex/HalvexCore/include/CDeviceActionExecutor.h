// Runs the modules that the contexts of config.xml name, for one action
// (inventory or update), over the engine's record vector.
#ifndef HALVEX_CDEVICEACTIONEXECUTOR_H
#define HALVEX_CDEVICEACTIONEXECUTOR_H

#include <string>
#include <vector>

#include <libxml/tree.h>

#include "CContextEvaluator.h"
#include "CDeviceInfo.h"
#include "CSoftwareComponentInfo.h"

// What a module text names.
enum eModuleType : int {
  MODULE_LIBRARY = 0,
  MODULE_PROGRAM = 1,
  MODULE_SHELL_SCRIPT = 2,
};

// The controller's action types.
enum eActionType : int {
  INVENTORY_ACTION = 0,
  EXECUTION_ACTION = 1,
};

// Entries of the plug-in libraries, resolved by the names config.xml gives.
using InventoryEntry = void (*)(std::vector<CDeviceInfo*>&, std::vector<std::string>&,
                                std::vector<SPCIInfo>&);
using UpdateEntry = void (*)(std::vector<CDeviceInfo*>&);

class CDeviceActionExecutor {
 public:
  CDeviceActionExecutor() = default;
  CDeviceActionExecutor(const CDeviceActionExecutor&) = delete;
  CDeviceActionExecutor& operator=(const CDeviceActionExecutor&) = delete;

  // Runs a library module through ExecuteLIB, a program module through
  // ExecuteBIN; a shell script is not run (1).
  virtual int IdentifyModuleTypeAndExecute(std::vector<CDeviceInfo*>& devices,
                                           const std::string& module,
                                           const std::string& interfaceText, int actionType);
  // 0 when the entry was called; 1 when the library or the entry is missing.
  virtual int ExecuteLIB(std::vector<CDeviceInfo*>& devices, const std::string& module,
                         const std::string& interfaceText) = 0;
  virtual ~CDeviceActionExecutor() = default;
  virtual void SetContextList(ContextMap contexts) = 0;
  // Writes the result document to the output file name (none for an empty
  // name); false when a named document could not be written whole.
  virtual bool OutputResult(std::vector<CDeviceInfo*> devices) = 0;
  // Walks the contexts in ascending priority until one passes; 0 then, else
  // 1. A stop request ends the walk after the module that runs.
  virtual int ExecuteAction(std::vector<CDeviceInfo*>& devices) = 0;

  // Runs "<engine folder>/<module> <interface>" (time-out 300 s, never past
  // the run's deadline) and reads the document it wrote back into records;
  // 0 when the program ended with status 0.
  int ExecuteBIN(std::vector<CDeviceInfo*>& devices, const std::string& module,
                 const std::string& interfaceText, int actionType);
  // The document named after "-o" (or "-O") in a program's argument text;
  // "inv.xml" when the text names none.
  static std::string GetXMLFileName(const std::string& argumentText);
  static int GetFileType(const std::string& module);
  // Appends one record per Device of an RXVInventory document.
  static int ReadInventoryXML(std::vector<CDeviceInfo*>& devices, const std::string& fileName);
  // Replaces the records (deleting them) by one per Device of an
  // RXVExecution document.
  static int ReadUpdateXML(std::vector<CDeviceInfo*>& devices, const std::string& fileName);
  // True when the Device lacks one of the four PCI identifiers.
  static bool IsPCIDevice(xmlNodePtr device, CSoftwareComponentInfo& reader);

  // The last walk ended because a stop was requested (a signal, or the
  // run's deadline) before a context succeeded.
  bool stoppedEarly() const { return m_bStoppedEarly; }

  // Which module and entry of a context the action runs.
  struct ContextStep {
    const std::string& module;
    const std::string& interfaceText;
  };

 protected:
  // The walk shared by both executors; `step` picks the context's module,
  // getExecutionStatus is the action's result test.
  int walkContexts(const ContextMap& contexts, std::vector<CDeviceInfo*>& devices,
                   ContextStep (*step)(const CContextList&));
  virtual bool getExecutionStatus(std::vector<CDeviceInfo*> devices) = 0;
  // A failed context whose records must reach the document as they are: no further context runs.
  virtual bool endsTheWalk(const std::vector<CDeviceInfo*>&) const { return false; }
  virtual int ExecuteModule(std::vector<CDeviceInfo*>& devices, const std::string& module,
                            const std::string& interfaceText) = 0;

  // Loads the library (keeping its handle in `handle`) and resolves the
  // entry; null when either is missing.
  static void* resolveEntry(void*& handle, const std::string& module,
                            const std::string& interfaceText, const char* missingEntryLine);
  // Records that an entry call dropped from the vector stay the engine's:
  // they are deleted here.
  static void releaseDropped(const std::vector<CDeviceInfo*>& before,
                             const std::vector<CDeviceInfo*>& after);
  // The log line of a result document that could not be written.
  static void logUnwrittenDocument(const std::string& fileName);

  ContextMap m_contextMap;
  bool m_bStoppedEarly = false;
};

#endif
