/*
 * Carries out one Redfish call from set-up to clean-up. ExecuteRedfishCall first runs
 * InitializeRedfishInterface, which starts the library, enables the USB NIC, gets a token source,
 * fills m_connection and waits for the controller. It then picks the request object for the
 * operation, runs it and keeps status, body and header in members. FinalizeRedfishInterface
 * follows whatever the outcome was, so NIC, token source and library live for a single call, while
 * the request objects last as long as this object.
 */
#include "KQTRedfishCRUDWrapper.h"

#include <arpa/inet.h>

#include <exception>
#include <new>
#include <sstream>

#include "CLogger.h"
#include "KQTCurlCommon.h"
#include "KQTImplRedfishCRUDInterface.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTUsbnicIPMIHelper.h"

namespace {

// A missing logger drops the line, so logging cannot stop a call.
void wlog(uint32_t line, const std::string& text) {
  if (CLogger* logger = CLogger::GetInstance()) logger->log("KQTRedfishCRUDWrapper", line, text);
}

// A macro, because __LINE__ must expand at the place of the call; inside wlog it would give the
// same number each time.
#define WLOG(text) wlog(__LINE__, (text))

const std::string kRule(91, '-');

// inet_pton returns 1 only for a well-formed address. One already in brackets does not parse, so
// USBNicInterfaceEnable cannot add a second pair.
bool isIPv6(const std::string& address) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace

KQTRedfishCRUDOperation::KQTRedfishCRUDOperation() {
  // Fills m_bmcType through the reference. The type found here later decides which readiness wait
  // InitializeRedfishInterface runs.
  SetBMCType(m_bmcType);
  m_operations[KQT_REDFISH_GET] = new KQTRedfishGETURI();
  m_operations[KQT_REDFISH_POST] = new KQTRedfishPOSTURI();
  m_operations[KQT_REDFISH_FILE_UPLOAD] = new KQTRedfishFileUpload();
  m_operations[KQT_REDFISH_FILE_UPLOAD_POST_DATA] = new KQTRedfishFileUploadForPostData();
}

KQTRedfishCRUDOperation::~KQTRedfishCRUDOperation() {
  // The map owns the request objects, and this is where they are freed.
  for (auto& [id, operation] : m_operations) delete operation;
}

uint32_t KQTRedfishCRUDOperation::SetBMCType(KQT_BMC_TYPES& type) {
  if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
  if (KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf()) {
    if (helper->GetConnectedBMC(type) != 0) WLOG("SetBMCType::Failed to Get Connected BMC");
  }
  return KQT_REDFISH_FAILURE;
}

// Returns a pointer to an object the map keeps, not a new one, so callers must not delete it. An
// unknown operation gives null.
IKQTRedfishCRUDInterface* KQTRedfishCRUDOperation::CreateRedfishCRUDInterfaceObj(
    int32_t operation) {
  const auto it = m_operations.find(operation);
  return it == m_operations.end() ? nullptr : it->second;
}

void KQTRedfishCRUDOperation::AddSocketInfo(KQTRedfishConnection& connection,
                                            const std::string& host, int port,
                                            const std::string& interfaceName) {
  WLOG("KQTRedfishCRUDOperation::AddSocketInfo start");
  connection.socketInfo.host = host;
  connection.socketInfo.port = port;
  connection.socketInfo.interfaceName = interfaceName;
  WLOG("KQTRedfishCRUDOperation::AddSocketInfo end");
}

// Only the pointer is stored. The token source belongs to m_tokenSource, so it must outlive the
// use of this connection; FinalizeRedfishInterface deletes it and clears the pointer together.
void KQTRedfishCRUDOperation::AddAuthInfo(IKQTRedfishOAuthMethod* tokenSource,
                                          KQTRedfishConnection& connection) {
  WLOG("KQTRedfishCRUDOperation::AddAuthInfo start");
  connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
  connection.auth.method = tokenSource;
  WLOG("KQTRedfishCRUDOperation::AddAuthInfo End");
}

int32_t KQTRedfishCRUDOperation::USBNicInterfaceEnable(IKQTUsbnicInterface* usbnic,
                                                       std::string& address, int& port,
                                                       std::string& interfaceName) {
  WLOG("KQTRedfishCRUDOperation::USBNicInterfaceEnable start");
  // -4 stands for a missing interface or an exception and is kept apart from the codes Enable
  // returns.
  int32_t result = -4;
  if (usbnic != nullptr) {
    try {
      result = static_cast<int32_t>(usbnic->Enable(&address, &port, &interfaceName));
      // Only an IPv6 address goes between brackets in a URL.
      if (isIPv6(address)) address = "[" + address + "]";
      WLOG("KQTRedfishCRUDOperation::USBNicInterfaceEnable :: " + address);
    } catch (...) {
      WLOG("KQTRedfishCRUDOperation::USBNicInterfaceEnable Unexpected Exception caught");
      result = -4;
    }
  }
  WLOG("USB NIC enable:return:" + std::to_string(result));
  WLOG("KQTRedfishCRUDOperation::USBNicInterfaceEnable  End");
  return result;
}

int32_t KQTRedfishCRUDOperation::USBNicInterfaceDisable(IKQTUsbnicInterface* usbnic) {
  WLOG("KQTRedfishCRUDOperation::USBNicInterfaceDisable start");
  // Same convention as for enabling: -4 for a missing interface or an exception, otherwise the
  // code from Disable.
  int32_t result = -4;
  if (usbnic != nullptr) {
    try {
      result = static_cast<int32_t>(usbnic->Disable());
    } catch (...) {
      WLOG("KQTRedfishCRUDOperation::USBNicInterfaceDisable Unexpected Exception caught");
      result = -4;
    }
    WLOG("USB NIC disable:return:" + std::to_string(result));
  }
  WLOG("KQTRedfishCRUDOperation::USBNicInterfaceDisable End");
  return result;
}

// Returns 0 when the call may go ahead, -1 when a set-up step failed and -2 when the controller
// did not get ready. It does not undo earlier steps on failure, so FinalizeRedfishInterface has to
// follow in each case.
int32_t KQTRedfishCRUDOperation::InitializeRedfishInterface() {
  m_logFileName = "debug_status.log";
  try {
    KQTRedfishLibInitParam param{m_logFileName};
    m_initStatus = static_cast<int32_t>(API_KQT_REDFISH::Initialize(param));
  } catch (...) {
    m_initStatus = -1;
    WLOG(
        "KQTRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while "
        "calling "
        "API_KQT_REDFISH::Initialize");
  }
  WLOG(kRule);
  WLOG("RedfishLib Initiaze  error code " + std::to_string(m_initStatus));
  // The stored status also tells FinalizeRedfishInterface whether there is a started library to
  // shut down.
  if (m_initStatus != 0) return -1;
  WLOG("RedfishLib Intialize successful");

  try {
    if (API_KQT_REDFISH::CreateUsbnicInterface(&m_usbnic) != 0) m_usbnic = nullptr;
  } catch (...) {
    WLOG(
        "KQTRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while "
        "calling "
        "API_KQT_REDFISH::CreateUsbnicInterface");
  }
  if (m_usbnic == nullptr) return -1;

  std::string address;
  std::string interfaceName;
  int port = 0;
  m_usbnicEnableResult = USBNicInterfaceEnable(m_usbnic, address, port, interfaceName);
  WLOG("Nic Address: " + address);
  // Without the NIC there is no address to send to. The interface object is kept for
  // FinalizeRedfishInterface, which disables and deletes it.
  if (m_usbnicEnableResult != 0) return -1;

  try {
    IKQTRedfishOAuthMethod* tokenSource = nullptr;
    m_tokenSourceResult =
        static_cast<int32_t>(API_KQT_REDFISH::CreateRedfishOAuthAuthIF(&tokenSource));
    m_tokenSource = m_tokenSourceResult == 0 ? tokenSource : nullptr;
  } catch (...) {
    WLOG(
        "KQTRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while "
        "calling "
        "API_KQT_REDFISH::CreateRedfishOAuthAuthIF");
  }
  if (m_tokenSourceResult == static_cast<int32_t>(KQT_REDFISH_NO_MEMORY)) return -1;
  WLOG("CreateRedfishOAuth succeeded");

  // m_waitSettings owns the object and the connection only borrows it. If the allocation fails the
  // pointer is null, which the readiness waits take as nothing to wait for.
  m_waitSettings.reset(new (std::nothrow) KQTRedfishWaitSettings());
  m_connection.waitSettings = m_waitSettings.get();
  AddSocketInfo(m_connection, address, port, interfaceName);
  AddAuthInfo(m_tokenSource, m_connection);

  // Built only after socket, auth and wait settings are in place, because its constructor takes
  // all three from the connection.
  KQTImplRedfishSystemInfo systemInfo(m_connection);
  // Stays 0 for a controller type that is neither Mirelo nor OpenBMC, so the call then goes ahead
  // without a wait.
  uint32_t wait = 0;
  if (m_bmcType == KQT_BMC_MIRELO) {
    WLOG("waitTillMireloReadyToPerformJob");
    wait = systemInfo.waitTillMireloReadyToPerformJob();
  } else if (m_bmcType == KQT_BMC_OPENBMC) {
    WLOG("waitTillZPHReadyToPerformJob");
    wait = systemInfo.waitTillZPHReadyToPerformJob();
  }
  return wait == KQT_REDFISH_FAILURE ? -2 : 0;
}

void KQTRedfishCRUDOperation::FinalizeRedfishInterface() {
  WLOG("KQTRedfishCRUDOperation::FinalizeRedfishInterface()");
  // When the library did not start, InitializeRedfishInterface returned before it made an
  // interface or a token source, so there is nothing from that call to undo.
  if (m_initStatus != 0) return;
  WLOG("KQTRedfishCRUDOperation::m_initStatus");
  if (m_usbnic != nullptr) {
    WLOG("KQTRedfishCRUDOperation::m_UsbnicIF");
    // Disable is a no-op unless this call's Enable switched the NIC on,
    // so it runs whatever the enable result was: a NIC switched on by a
    // bring-up that failed later is switched off again.
    WLOG("KQTRedfishCRUDOperation::USBNicInterfaceDisable");
    USBNicInterfaceDisable(m_usbnic);
    delete m_usbnic;
    // Cleared after the delete, so that a second finalize does not touch the freed object.
    m_usbnic = nullptr;
  }
  delete m_tokenSource;
  m_tokenSource = nullptr;
  // The connection held the same pointer as m_tokenSource; clearing it keeps m_connection from
  // pointing at a deleted object between calls.
  m_connection.auth.method = nullptr;
  try {
    API_KQT_REDFISH::Finalize();
  } catch (...) {
    WLOG(
        "KQTRedfishCRUDOperation::FinalizeRedfishInterface() Unexpected Exception caught during "
        "API_KQT_REDFISH::Finalize");
  }
}

// Returns the HTTP status of the request, or -1 when the set-up failed. body is assigned only when
// a request was run, so after a failed set-up it still holds what the caller passed in.
int32_t KQTRedfishCRUDOperation::ExecuteRedfishCall(KQT_REDFISH_URL_CALL_TYPE operation,
                                                    const std::string& path, std::string& body,
                                                    const std::string& data,
                                                    const std::string& filePath) {
  const int32_t init = InitializeRedfishInterface();
  if (init == 0) {
    IKQTRedfishCRUDInterface* request = CreateRedfishCRUDInterfaceObj(operation);
    if (request == nullptr) {
      WLOG("KQTRedfishCRUDOperation::ExecuteRedfishCall() CreateRedfishInterfaceObj Failed");
    } else {
      WLOG("KQTRedfishCRUDOperation::ExecuteRedfishCall() CreateRedfishInterfaceObj Success");
      WLOG(data);
      request->SetParams(path, data, filePath);
      KQTCurlCommon::HttpResponse response;
      request->Execute(m_connection, &response);
      m_httpStatus = static_cast<int32_t>(response.httpStatus);
      // Body and header are copied into members before Release, so they stay readable after the
      // response has been given up.
      m_responseBody = response.Body();
      m_responseHeader = response.Header();
      body = m_responseBody;
      WLOG("RESPONSE :" + KQTCurlCommon::LogExcerpt(m_responseBody));
      // Header text goes through RedactHeaderText before it is shortened for the log; the full
      // header stays in m_responseHeader.
      WLOG("RESPONSE HEADER :" +
           KQTCurlCommon::LogExcerpt(KQTCurlCommon::RedactHeaderText(m_responseHeader)));
      response.Release();
    }
  } else if (init == -2) {
    WLOG(
        "KQTRedfishCRUDOperation::ExecuteRedfishCall() InitializeRedfishInterface failed, device "
        "not ready");
    m_httpStatus = -1;
  } else {
    // Every set-up failure is reported as -1, never as the status of an
    // earlier call on this object.
    m_httpStatus = -1;
  }
  // Reached on all three outcomes of the set-up, so a NIC switched on by a bring-up that failed
  // later is also handed back.
  FinalizeRedfishInterface();
  WLOG(kRule);
  return m_httpStatus;
}
