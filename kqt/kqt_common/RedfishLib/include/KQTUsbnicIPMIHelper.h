// The Redfish client's OEM IPMI channel: USB NIC state and addresses, the
// service port, the bearer token, lockdown, controller flavour and server
// generation. One helper per process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "GTWIPMITypes.h"
#include "KQTRedfishTypes.h"

class GTWIPMIInterfaceImpl;

// What the helper sends requests through; the library object in the program,
// a fake in the tests.
class IKQTIPMITransport {
 public:
  virtual ~IKQTIPMITransport() = default;
  virtual int IPMIRequest(_GTWIPMICommandData* request) = 0;
};

class KQTUsbnicIPMIHelper {
 public:
  explicit KQTUsbnicIPMIHelper(IKQTIPMITransport* transport);
  ~KQTUsbnicIPMIHelper();

  static bool Create();
  static KQTUsbnicIPMIHelper* GetIf();
  static void Delete();
  // Makes `helper` the process-wide helper that Create keeps and GetIf hands out (null: none, so
  // that Create makes one on the IPMI library); returns the one it replaces, the caller's then.
  static KQTUsbnicIPMIHelper* Replace(KQTUsbnicIPMIHelper* helper);

  int GetNICStatus(bool* enabled);
  int GetNICStatusT7(bool* enabled);
  int GetNICPort(int* port);
  int GetNICIpAddrLength(int* length);
  int GetNICIpAddr(std::string* address);
  int SetIPandPTMode(bool on);
  int SetIPandPTModeT7(bool on);
  int SetMireloIPAddr(const std::string& text);
  int SetMireloIPAddrT7(const std::string& text);
  int SetHostIPAddr(const std::string& text);
  int SetHostIPAddrT7(const std::string& text);
  int SetIPSubnetAddr();
  int SetIPSubnetAddrT7();
  int SetVLANId();
  int setDataForOAuth();
  int GetOAuthTokenLength(unsigned short* length);
  std::string getOAuthPart(unsigned short offset, unsigned short n);
  int GetLockDownStatus(bool* locked);
  int GetConnectedBMC(KQT_BMC_TYPES& type);
  int GetSystemGeneration();

  // The pass-through address as text: eight groups of four hex digits, or,
  // when the controller reported no IPv6 address, its link-local IPv4 fallback
  // in dotted form.
  int GetNICIpAddr_T7(std::string* out) const;
  // The last T7 status reported no IPv6 address (169.254.1.1 stands in).
  bool PassThroughIsIPv4() const { return m_passThroughIsIPv4; }
  void SetIPv6IP(const std::string& text);
  std::string GetOAuthToken();
  bool MireloAvailable();

  int32_t generation() const { return m_generation; }
  KQT_BMC_TYPES connectedType() const { return m_connectedType; }

  static constexpr unsigned short OAUTH_REQUEST_LEN = 64;
  // The maker's IANA enterprise number, least significant byte first.
  static constexpr uint8_t IANA_ENTERPRISE[3] = {0x4B, 0x51, 0x00};

 private:
  // Sends one request; 1 when the library call fails, else the completion code.
  int send(_GTWIPMICommandData& request);
  // A set request: sent, its completion code logged under `name` and returned.
  int sendLogged(const char* name, _GTWIPMICommandData& request);

  int32_t m_generation = -1;
  uint8_t m_passThroughAddress[16] = {};
  uint8_t m_subnet[4] = {};
  bool m_passThroughIsIPv4 = false;
  KQT_BMC_TYPES m_connectedType = KQT_BMC_UNKNOWN;
  IKQTIPMITransport* m_transport;

  static KQTUsbnicIPMIHelper* m_pself;
};
