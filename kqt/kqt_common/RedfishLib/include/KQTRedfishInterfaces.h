// Abstract objects of the Redfish client. Every object is made by a factory of
// API_KQT_REDFISH, owned by the caller and deleted through its virtual
// destructor.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishTypes.h"
#include "RunOutcome.h"

// Source of the bearer token (read again for every request).
class IKQTRedfishOAuthMethod {
 public:
  virtual ~IKQTRedfishOAuthMethod() = default;
  virtual std::string GetOAuthToken() = 0;
};

// Source of a user name and password.
class IKQTRedfishBasicAuthMethod {
 public:
  virtual ~IKQTRedfishBasicAuthMethod() = default;
  virtual std::string GetUsername() const = 0;
  virtual std::string GetPassword() const = 0;
};

// One kind of Redfish request; the parameters stay set until the next SetParams.
class IKQTRedfishCRUDInterface {
 public:
  virtual ~IKQTRedfishCRUDInterface() = default;
  virtual uint32_t Execute(const KQTRedfishConnection& connection,
                           KQTCurlCommon::HttpResponse* response) = 0;
  virtual void SetParams(const std::string& path, const std::string& data,
                         const std::string& filePath) = 0;
};

// The host-to-controller USB network.
class IKQTUsbnicInterface {
 public:
  virtual ~IKQTUsbnicInterface() = default;
  virtual uint32_t Enable(std::string* address, int* port, std::string* interfaceName) = 0;
  virtual uint32_t Disable() = 0;
  virtual uint32_t IsEnabled(bool* enabled) = 0;
  virtual uint32_t ForceEnable(std::string* address, int* port, std::string* interfaceName) = 0;
  virtual uint32_t ForceDisable() = 0;
};

class IKQTRedfishTWAttributeInfo {
 public:
  virtual ~IKQTRedfishTWAttributeInfo() = default;
  virtual std::string GetSystemID() const = 0;
  virtual std::string GetTWServiceStatus() const = 0;
  virtual std::string GetMireloServiceStatus() const = 0;
};

class IKQTRedfishMireloInfo {
 public:
  virtual ~IKQTRedfishMireloInfo() = default;
  virtual std::string GetFirmwareVersion() const = 0;
};

class IKQTRedfishSystemInfo {
 public:
  virtual ~IKQTRedfishSystemInfo() = default;
  virtual uint32_t GetTWAttributeInfo(IKQTRedfishTWAttributeInfo** info) = 0;
  virtual uint32_t GetTWServiceInfo(IKQTRedfishTWAttributeInfo** info) = 0;
  virtual uint32_t GetMireloServiceInfo(IKQTRedfishTWAttributeInfo** info) = 0;
  virtual uint32_t GetMireloInfo(IKQTRedfishMireloInfo** info) = 0;
};

// The update service's resource paths and state.
class IKQTRedfishServiceInfo {
 public:
  virtual ~IKQTRedfishServiceInfo() = default;
  virtual bool IsServiceEnabled() = 0;
  virtual std::string GetInventoryURL() = 0;
  virtual std::string GetUploadURL() = 0;
  virtual std::string GetInstallURL() = 0;
  virtual std::string GetRollbackMireloT7URL() = 0;
  virtual uint32_t refreshUSBNIConnection(std::string& host, long& port,
                                          std::string& interfaceName) = 0;
};

// One installed firmware component as the controller reports it.
class IKQTDeviceInfo {
 public:
  struct PCIDeviceInfo {
    std::string deviceId;
    std::string subDeviceId;
    std::string vendorId;
    std::string subVendorId;
  };
  enum DeviceType : int32_t { DEVICE_NONE = 0, DEVICE_PCI = 1, DEVICE_COMPONENT = 2 };

  virtual ~IKQTDeviceInfo() = default;
  virtual std::string GetDisplayName() const = 0;
  virtual std::string GetDeviceName() const = 0;
  virtual std::string GetSoftwareVersion() const = 0;
  virtual std::string GetComponentId() const = 0;
  virtual std::string GetComponentType() const = 0;
  virtual int32_t GetDeviceType() const = 0;
  virtual PCIDeviceInfo GetPCIDeviceInfo() const = 0;
};

// Owns its devices; the list handed out is a copy of the pointers.
class IKQTRedfishInventoryResult {
 public:
  virtual ~IKQTRedfishInventoryResult() = default;
  virtual std::list<IKQTDeviceInfo*> GetDeviceList() const = 0;
};

class IKQTRedfishSoftwareInventory {
 public:
  virtual ~IKQTRedfishSoftwareInventory() = default;
  virtual uint32_t Inventory(IKQTRedfishInventoryResult** result) = 0;
  virtual uint32_t Inventory(const IKQTDeviceInfo& device, IKQTRedfishInventoryResult** result) = 0;
  // Why the last Inventory failed, naming what could not be read ("the controller answered HTTP
  // status 500 for the inventory member ..."); empty after one that succeeded.
  virtual std::string GetFailureCause() const = 0;
};

// The last message a job or task reported.
class IKQTRedfishUpdateJobMessage {
 public:
  virtual ~IKQTRedfishUpdateJobMessage() = default;
  virtual std::string GetJobMessage() const = 0;
  virtual std::string GetJobMessageID() const = 0;
};

// The package whose images an update pushes, as the evidence rule needs it after the controller
// told no outcome: the package's version, and which inventory entries are its own component.
struct KQTRedfishPackage {
  std::string version;
  std::function<bool(const IKQTDeviceInfo&)> isOwnDevice;
};

class IKQTRedfishSoftwareUpdate {
 public:
  virtual ~IKQTRedfishSoftwareUpdate() = default;
  virtual uint32_t InstallPackage(const char* imagePath) = 0;
  virtual uint32_t InstallPackage(const char* imagePath,
                                  IKQTRedfishUpdateJobMessage** jobMessage) = 0;
  virtual uint32_t WaitForMireloReset(bool inBand, int unused) = 0;
  virtual uint32_t GetLockDownStatus(bool inBand, bool* locked) = 0;
  virtual uint32_t PopulateRollback(const char* imagePath,
                                    IKQTRedfishUpdateJobMessage** jobMessage) = 0;
  virtual int32_t GetSystemGeneration(bool inBand) = 0;
  virtual void PrintMemberVariable() = 0;
  // Names the package of the installs that follow. Without one, an update whose controller told
  // no outcome is not read: no version in the inventory can be judged.
  virtual void SetPackage(const KQTRedfishPackage& package) = 0;
  // The outcome of the last InstallPackage or PopulateRollback, with its cause: the one the
  // result code stands for.
  virtual kqt::RunOutcome GetUpdateOutcome() const = 0;
};

class IKQTRedfishSystemAction {
 public:
  virtual ~IKQTRedfishSystemAction() = default;
  virtual uint32_t Reboot() = 0;
  virtual uint32_t ClearMireloJobQueue() = 0;
};
