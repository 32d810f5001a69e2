// One-call entry into the Redfish client: each ExecuteRedfishCall starts the
// library, enables the USB network, waits for the controller, sends one
// request and takes everything down again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "KQTRedfishInterfaces.h"
#include "KQTRedfishTypes.h"

enum KQT_REDFISH_URL_CALL_TYPE : int32_t {
  KQT_REDFISH_GET = 1,
  KQT_REDFISH_POST = 2,
  KQT_REDFISH_FILE_UPLOAD = 3,
  KQT_REDFISH_FILE_UPLOAD_POST_DATA = 4,
};

class KQTRedfishCRUDOperation {
 public:
  KQTRedfishCRUDOperation();
  ~KQTRedfishCRUDOperation();
  KQTRedfishCRUDOperation(const KQTRedfishCRUDOperation&) = delete;
  KQTRedfishCRUDOperation& operator=(const KQTRedfishCRUDOperation&) = delete;

  // The reply's HTTP status, or -1 when the controller was not ready or no
  // reply arrived; the previous status when the set-up failed otherwise.
  int32_t ExecuteRedfishCall(KQT_REDFISH_URL_CALL_TYPE operation, const std::string& path,
                             std::string& body, const std::string& data,
                             const std::string& filePath);

  // 0 ready, -1 set-up failed, -2 controller not ready.
  int32_t InitializeRedfishInterface();
  void FinalizeRedfishInterface();

  int32_t USBNicInterfaceEnable(IKQTUsbnicInterface* usbnic, std::string& address, int& port,
                                std::string& interfaceName);
  int32_t USBNicInterfaceDisable(IKQTUsbnicInterface* usbnic);
  void AddSocketInfo(KQTRedfishConnection& connection, const std::string& host, int port,
                     const std::string& interfaceName);
  void AddAuthInfo(IKQTRedfishOAuthMethod* tokenSource, KQTRedfishConnection& connection);
  uint32_t SetBMCType(KQT_BMC_TYPES& type);
  KQT_BMC_TYPES GetConnectedBMCType() const { return m_bmcType; }
  IKQTRedfishCRUDInterface* CreateRedfishCRUDInterfaceObj(int32_t operation);

  int32_t getHttpStatus() const { return m_httpStatus; }
  std::string getResponseBody() const { return m_responseBody; }
  std::string getResponseHeader() const { return m_responseHeader; }

 private:
  std::map<int32_t, IKQTRedfishCRUDInterface*> m_operations;
  int32_t m_usbnicEnableResult = -4;
  int32_t m_initStatus = -4;
  int32_t m_tokenSourceResult = -4;
  std::string m_logFileName;
  IKQTRedfishOAuthMethod* m_tokenSource = nullptr;
  IKQTUsbnicInterface* m_usbnic = nullptr;
  KQTRedfishConnection m_connection;
  KQT_BMC_TYPES m_bmcType = KQT_BMC_UNKNOWN;
  std::string m_responseBody;
  std::string m_responseHeader;
  int32_t m_httpStatus = 0;
  std::unique_ptr<KQTRedfishWaitSettings> m_waitSettings;
};
