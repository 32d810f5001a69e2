// Entry of the IPMI access library: one raw request at a time, one session per
// calling thread, one handler per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CGTWIPMICommandData.h"
#include "DriverManager.h"
#include "GTWIPMITypes.h"
#include "GTWString.h"

class GTWLock;
class GTWIPMIXMLConfig;
class IIPMICommandProcessor;

class GTWIPMIInterfaceImpl {
 public:
  GTWIPMIInterfaceImpl();
  // Ends the IPMI sessions of the whole process; the last interface object
  // of the process also removes the kernel modules that the library loaded.
  // Then stops the library's logging.
  virtual ~GTWIPMIInterfaceImpl();
  // Every object is counted when it is made: a copy would not be, and its destructor would
  // remove the driver modules while the original still uses them.
  GTWIPMIInterfaceImpl(const GTWIPMIInterfaceImpl&) = delete;
  GTWIPMIInterfaceImpl& operator=(const GTWIPMIInterfaceImpl&) = delete;

  // 0 ready; 1 the IPMI kernel modules are missing and could not be loaded;
  // 257 the calling thread's session could not be set up.
  int Initialize(const _GTWIPMIConfiguration* configuration);
  int Initialize(const GTWString& fileName);
  // 0 an answer is in the record; 257 no record or no session; 320 transport failure; 321 the
  // driver refused the send.
  int IPMIRequest(_GTWIPMICommandData* request);
  // Releases the calling thread's session; always true.
  static bool Release();
  void InitializeGTWLogger();

 private:
  // Driver managers that loaded kernel modules, kept until the library is
  // torn down so that no module goes while a session may hold the device.
  static void KeepDriverManager(std::unique_ptr<IGTWIPMIDriverManager> manager);
};

class GTWIPMISession {
 public:
  GTWIPMISession();
  virtual ~GTWIPMISession();
  GTWIPMISession(const GTWIPMISession&) = delete;
  GTWIPMISession& operator=(const GTWIPMISession&) = delete;

  bool Initialize(const _GTWIPMIConfiguration* configuration);
  bool InitializeFromFile();
  unsigned ProcessCommand(CGTWIPMICommandData& command);
  bool Release();
  static void SetConfigurationFileName(const GTWString& fileName);

  bool IsInitialized() const { return mIsInitialized; }
  bool IsConfigFromFile() const { return mIsConfigFromFile; }
  const _GTWIPMIConfiguration* GetConfiguration() const { return mConfiguration; }

  // The process-wide reader of "GTWIPMIConfig.xml", made on first use.
  static GTWIPMIXMLConfig& GetXMLConfig();

 private:
  IIPMICommandProcessor* mProcessor;
  bool mIsInitialized;
  bool mIsConfigFromFile;
  _GTWIPMIConfiguration* mConfiguration;
};

class GTWIPMISessionHandler {
 public:
  static GTWIPMISessionHandler* GetInstance();
  static void DestroyInstance();
  static GTWLock* GetLockObject();

  GTWIPMISession* GetSession();
  bool ReleaseSession();
  bool Cleanup();
  uint64_t GetSessionID();
  void SetApplicationDefaultConfiguration(const _GTWIPMIConfiguration* configuration);
  const _GTWIPMIConfiguration* GetApplicationDefaultConfiguration();
  size_t GetSessionCount();

 private:
  GTWIPMISessionHandler();
  ~GTWIPMISessionHandler();
  static std::atomic<GTWIPMISessionHandler*>& InstanceSlot();

  std::map<uint64_t, GTWIPMISession*> mSessions;
  _GTWIPMIConfiguration mApplicationDefaultConfiguration;
};
