// The USB-network plug-ins' way to the controller's Redfish service: starts
// the Redfish client, switches the USB NIC on, reads the token and builds the
// connection; the destructor takes everything down again (the NIC goes off
// only when this session switched it on). The session's Redfish work ends
// within the run's deadline, leaving a reserve for taking everything down and
// for the engine's next context.
#pragma once

#include <cstdint>
#include <string>

#include "KQTRedfishInterfaces.h"
#include "KQTRedfishTypes.h"
#include "KQTRedfishWait.h"

class RedfishSession {
 public:
  explicit RedfishSession(const std::string& logFileName);
  ~RedfishSession();
  RedfishSession(const RedfishSession&) = delete;
  RedfishSession& operator=(const RedfishSession&) = delete;

  // 0 when the connection is ready; otherwise what stopped it. With
  // `newestOnly`, controllers that are neither T7 main controllers nor the
  // open-firmware flavour are refused after one IPMI query: the IPMI
  // context serves them.
  uint32_t Open(bool newestOnly = true);
  // Why Open failed on a controller this context serves (a T7 main controller or the
  // open-firmware flavour, or one whose kind or generation could not be read): the cause in
  // words. Empty when it succeeded, or when this context does not serve the controller (no IPMI,
  // an older controller): the engine's next context does.
  const std::string& failure() const { return m_failure; }

  const KQTRedfishConnection& connection() const { return m_connection; }

 private:
  // The USB network switched on, the token source and the connection on them.
  uint32_t connect(KQT_BMC_TYPES type);

  KQTRedfishWait::Budget m_budget;
  bool m_initialized = false;
  IKQTUsbnicInterface* m_usbnic = nullptr;
  IKQTRedfishOAuthMethod* m_token = nullptr;
  KQTRedfishWaitSettings m_waitSettings;
  KQTRedfishConnection m_connection;
  std::string m_logFileName;
  std::string m_failure;
};

// Writes one line to the plug-in's log.
void redfishPluginLog(const char* unit, int line, const std::string& text);
