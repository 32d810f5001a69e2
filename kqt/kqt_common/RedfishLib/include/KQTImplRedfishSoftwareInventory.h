// The controller's firmware inventory over Redfish, in its three dialects:
// the main controller before T7 (one resource per installed firmware), the
// main controller on T7 (one resource of the maker's own inventory) and the
// flavour built on open-source BMC firmware.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "KQTRedfishInterfaces.h"

class KQTImplDeviceInfo : public IKQTDeviceInfo {
 public:
  KQTImplDeviceInfo() = default;
  KQTImplDeviceInfo(std::string displayName, std::string deviceName, std::string version,
                    std::string componentId, std::string componentType, int32_t deviceType,
                    PCIDeviceInfo pci)
      : m_displayName(std::move(displayName)),
        m_deviceName(std::move(deviceName)),
        m_version(std::move(version)),
        m_componentId(std::move(componentId)),
        m_componentType(std::move(componentType)),
        m_deviceType(deviceType),
        m_pci(std::move(pci)) {}

  std::string GetDisplayName() const override { return m_displayName; }
  std::string GetDeviceName() const override { return m_deviceName; }
  std::string GetSoftwareVersion() const override { return m_version; }
  std::string GetComponentId() const override { return m_componentId; }
  std::string GetComponentType() const override { return m_componentType; }
  int32_t GetDeviceType() const override { return m_deviceType; }
  PCIDeviceInfo GetPCIDeviceInfo() const override { return m_pci; }

 private:
  std::string m_displayName;
  std::string m_deviceName;
  std::string m_version;
  std::string m_componentId;
  std::string m_componentType;
  int32_t m_deviceType = DEVICE_NONE;
  PCIDeviceInfo m_pci;
};

class KQTImplRedfishInventoryResult : public IKQTRedfishInventoryResult {
 public:
  KQTImplRedfishInventoryResult() = default;
  ~KQTImplRedfishInventoryResult() override;
  KQTImplRedfishInventoryResult(const KQTImplRedfishInventoryResult&) = delete;
  KQTImplRedfishInventoryResult& operator=(const KQTImplRedfishInventoryResult&) = delete;

  std::list<IKQTDeviceInfo*> GetDeviceList() const override { return m_devices; }
  void AddDevices(const std::list<IKQTDeviceInfo*>& devices);
  void AddDeviceToList(const IKQTDeviceInfo& device);
  void SetETag(const std::string& tag) { m_etag = tag; }
  std::string GetETag() const { return m_etag; }

 private:
  std::string m_etag;
  std::list<IKQTDeviceInfo*> m_devices;
};

class KQTImplRedfishSoftwareInventory : public IKQTRedfishSoftwareInventory {
 public:
  KQTImplRedfishSoftwareInventory(const KQTRedfishConnection& connection,
                                  const std::string& collectionPath);

  // An inventory that cannot be read whole is no inventory: a member or resource that cannot be
  // read (but a member gone, 404), a collection or T7 resource without a member list, fails it
  // with the first such cause (GetFailureCause), and no result is made.
  uint32_t Inventory(IKQTRedfishInventoryResult** result) override;
  uint32_t Inventory(const IKQTDeviceInfo& device, IKQTRedfishInventoryResult** result) override;
  std::string GetFailureCause() const override { return m_failureCause; }

  // A collection whose answer holds no member list is KQT_REDFISH_BAD_JSON.
  uint32_t getDeviceInventoryURLList(std::list<std::string>** paths);
  // The devices of the member paths; a member that cannot be read is noted as the inventory's
  // failure (a member the controller no longer has, 404, is left out).
  std::list<IKQTDeviceInfo*> getDeviceList(const std::list<std::string>& paths);
  // The devices of the T7 inventory resources; one that cannot be read (its GET's failure, a
  // reply without a member list, a path that names none of the controller's) is noted as the
  // inventory's failure: on T7 that one resource is the whole inventory.
  std::list<IKQTDeviceInfo*> getDeviceListT7(const std::list<std::string>& paths);
  // 0 and the member's device (none for a member that is not an installed firmware); a reply that
  // is not JSON is KQT_REDFISH_BAD_JSON.
  uint32_t getDeviceFirmwareInfo(const std::string& path, IKQTDeviceInfo** device);
  uint32_t getDeviceInventoryURLListForDevice();

  static IKQTDeviceInfo* parseDeviceInventoryJSON(const std::string& body);
  static IKQTDeviceInfo* parseDeviceInventoryJSONT7(const std::string& body);
  static IKQTDeviceInfo* parseDeviceInventoryJSONZPH(const std::string& body);
  static std::list<std::string>* parseInventoryJSON(const std::string& body);
  static std::list<std::string>* parseInventoryJSONZPH(const std::string& body);

  // Component identifier to component type, shared by every inventory.
  static std::map<std::string, std::string> m_listCompIDCompType;

 private:
  uint32_t readController();
  // Notes the inventory's first failure, `code` with its cause; returns `code`.
  uint32_t noteFailure(uint32_t code, const std::string& cause);
  // A member path the controller's reply names, as ControllerPath takes it; false (logged as a
  // malformed answer) when it names none of the controller's.
  bool memberPathOf(const std::string& reference, std::string& path) const;

  std::string m_collectionPath;
  KQTRedfishConnection m_connection;
  KQT_BMC_TYPES m_connectedType = KQT_BMC_MIRELO;
  int32_t m_generation = 0;
  uint32_t m_failure = 0;
  std::string m_failureCause;
};
