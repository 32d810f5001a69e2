// The host-to-controller USB network: switching over IPMI, the Linux and ESXi
// bring-up of the host side, and the host's addressing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQTRedfishInterfaces.h"

class KQTUsbnicIPMIHelper;

class KQTImplUsbnicInterface : public IKQTUsbnicInterface {
 public:
  explicit KQTImplUsbnicInterface(KQTUsbnicIPMIHelper* helper);
  ~KQTImplUsbnicInterface() override = default;

  uint32_t Enable(std::string* address, int* port, std::string* interfaceName) override;
  uint32_t Disable() override;
  uint32_t IsEnabled(bool* enabled) override;
  uint32_t ForceEnable(std::string* address, int* port, std::string* interfaceName) override;
  uint32_t ForceDisable() override;

  int isEnabled(bool* enabled);
  int getIPAddr(std::string* address);
  int getPort(int* port);
  int setUsbnicState(bool on);
  int localEnable(bool* enabled);

  // Linux bring-up.
  uint32_t enableUsbnic(bool* enabled);
  uint32_t enableAndSetupUsbnicInterface(bool* enabled);
  // The host's links as they are now: none of them is ever taken for the NIC.
  void rememberLinksBeforeSwitchOn();
  // One batch of link announcements from the socket: the NIC's link index
  // (a link new since the switch-on), or a failure when none is among them.
  uint32_t getMireloNicIndex(int socketFd, int* index);
  // Waits (bounded) for the link of the switched-on NIC; announcements of
  // links that existed before the switch-on are passed over.
  uint32_t awaitUsbnicLink(int socketFd, int* index);
  uint32_t GetInterfaceIndexByName();
  uint32_t GetInterfaceNameByIndex();
  uint32_t bringInterfaceUP();

  // Linux host addressing.
  uint32_t setupHostUsbnicInterface();
  void buildLinkLocal(const char* controllerAddress, char* hostAddress);
  // Sets the host address with the netmask of the narrowest subnet that
  // holds both ends of the link.
  uint32_t setIPtoUsbnic(const std::string& interfaceName, const std::string& address,
                         const std::string& controllerAddress);
  uint32_t setIPtoUsbnicT7(const std::string& interfaceName, const std::string& address);

  // ESXi bring-up.
  uint32_t enableUsbnicESXi(bool* enabled);
  uint32_t enableAndSetupUsbnicInterfaceESXi(bool* enabled);
  uint32_t setupHostUsbnicInterfaceESXi();

  // A NIC found on whose mark an earlier run left (killed while the NIC was on) becomes this
  // object's, so Disable switches it off; true when it did.
  bool takeNicLeftOnByAKilledRun();

  bool enabledByThisObject() const { return m_enabledByThis; }
  KQT_BMC_TYPES connectedType() const { return m_connectedType; }
  int32_t interfaceIndex() const { return m_interfaceIndex; }
  const std::string& interfaceName() const { return m_interfaceName; }

  // Most set-up runs after address changes before the set-up gives up.
  static constexpr int MAX_SETUP_RESTARTS = 3;

 private:
  uint32_t enableCommon(std::string* address, int* port, std::string* interfaceName, bool force);
  uint32_t setupHostUsbnicInterface(int restartsLeft);
  uint32_t setupIPv6(int restartsLeft);
  uint32_t setupIPv4(int restartsLeft);
  bool t7Mode() const;
  // Reads one batch of link messages into `announced` (link indexes).
  enum class LinkBatch { Read, Overflow, Failed };
  LinkBatch readLinkBatch(int socketFd, std::vector<int>& announced);

  KQTUsbnicIPMIHelper* m_helper;
  bool m_enabledByThis = false;
  KQT_BMC_TYPES m_connectedType = KQT_BMC_UNKNOWN;
  int32_t m_interfaceIndex = 0;
  std::string m_interfaceName;
  // Links of the host before the switch-on: never taken for the USB NIC.
  std::vector<int> m_linksBeforeSwitchOn;
};

// The mark of a NIC that a run of the package switched on and has not switched off yet: written
// as root before the switch-on request, removed once the NIC is off again. A run that is killed
// leaves it, so the next run that finds the NIC on and the mark present knows the NIC is no
// administrator's: it takes it as its own and switches it off at its end. Only a regular file of
// the process's own user, in a folder of its own, counts; never written through a link.
namespace KQTUsbnicMark {
constexpr const char* MARK_FILE = "/var/log/vorn/updatepackage/usbnic-on";
// MARK_FILE's folder: the host's MARK_ROOT, then MARK_CHAIN, each folder of which must be root's
// own and is never reached through a link.
constexpr const char* MARK_ROOT = "/var/log";
constexpr const char* MARK_CHAIN = "vorn/updatepackage";
// The file the mark lives in: MARK_FILE unless an embedder named another.
void UseFile(const std::string& path);
const std::string& CurrentFile();
bool Write();
bool Present();
void Remove();
}  // namespace KQTUsbnicMark

// Longest wait for a host command of the bring-up (lsmod, esxcli, lsusb).
constexpr int USBNIC_COMMAND_TIMEOUT_SECONDS = 60;

// Plain functions of the Linux bring-up and host addressing.
struct KQTHostLink {
  int index;
  std::string name;
};
std::vector<KQTHostLink> ListHostLinks();
// The USB NIC's link index among `links` for the announced link indexes, 0
// for none: the entry with an announced index or a name beginning with
// "mirelo" (the last announcement that finds one wins), never a link that
// existed before the switch-on (`before`).
int PickUsbnicLink(const std::vector<int>& announced, const std::vector<KQTHostLink>& links,
                   const std::vector<int>& before);
int is_interface_up(const std::string& name);
int set_interface_up(const std::string& name);
bool IsUsbnetLoaded();
// Whether `lsmod` output lists the usbnet module as its own first word.
bool LsmodListsUsbnet(const std::string& lsmodOutput);

enum KQTAddressKind : int { KQT_IPV4 = 0, KQT_IPV6 = 1 };
bool checkIPConflict(const std::string& address, int kind);
bool checkIPConflict(const std::string& address, int kind,
                     const std::vector<std::string>& hostAddresses);
std::string GetSubnetPrefix(const std::string& text, int kind);
std::vector<std::string> GetHostIPAddresses();
std::vector<std::string> GetAlternateIPList(int kind);
bool IsIPv6Available();
// Prefix length of the narrowest IPv4 subnet holding both addresses; -1 when
// either is not an IPv4 address or they are the same.
int UsbnicLinkPrefix(const std::string& hostAddress, const std::string& controllerAddress);
// Host address beside the controller's on Linux: never .255 or past it.
std::string GetHostIPv4Address(const std::string& controllerAddress);

// Supplies the name of the host interface that leads to the controller.
class KQTInterfaceNameFactory {
 public:
  KQTInterfaceNameFactory();
  int GetInterfaceName(std::string& out) const;

 private:
  std::string m_name;
};
