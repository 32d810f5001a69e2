/*
 * Opens and tears down the Redfish connection that both plug-ins work through. Open starts the
 * client library, asks over IPMI which controller is present, then connect enables the USB NIC and
 * fills in the connection. Each step leaves its result in a member, so the destructor can undo a
 * partly finished Open.
 */
#include "RedfishSession.h"

#include "CLogger.h"
#include "ControllerGeneration.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishOutcome.h"
#include "KQTUsbnicIPMIHelper.h"
#include "StopRequest.h"

#define SLOG(text) redfishPluginLog("RedfishSession", __LINE__, (text))

void redfishPluginLog(const char* unit, int line, const std::string& text) {
  if (CLogger* logger = CLogger::GetInstance())
    logger->log(unit, static_cast<uint32_t>(line), text);
}

// The time budget is taken at construction, so time spent in Open already counts against it.
RedfishSession::RedfishSession(const std::string& logFileName)
    : m_budget(KQTRedfishWait::WorkBudgetWithin(kq_stop::Remaining())),
      m_logFileName(logFileName) {}

// Returns 0 or an error code. A failure text is set only in some cases: the inventory plug-in
// reports a failure record when there is one, and with an empty text leaves the controller to the
// next context.
uint32_t RedfishSession::Open(bool newestOnly) {
  const uint32_t init = API_KQT_REDFISH::Initialize(KQTRedfishLibInitParam{m_logFileName});
  if (init != 0) {
    SLOG("Redfish client not started: " + std::to_string(init));
    return init;
  }
  m_initialized = true;
  if (!KQTUsbnicIPMIHelper::Create() || KQTUsbnicIPMIHelper::GetIf() == nullptr)
    return KQT_REDFISH_IPMI_HELPER_FAILED;
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  KQT_BMC_TYPES type = KQT_BMC_UNKNOWN;
  const int generation = helper->GetSystemGeneration();
  if (helper->GetConnectedBMC(type) != 0 ||
      kq_generation::FromCode(generation) == kq_generation::ControllerGeneration::Unknown) {
    SLOG("Controller kind or generation unknown");
    m_failure = "the controller's kind or generation could not be read over IPMI";
    return KQT_REDFISH_FAILURE;
  }
  // An OpenBMC controller passes whatever its generation; other kinds must be T7.
  if (newestOnly && type != KQT_BMC_OPENBMC &&
      kq_generation::FromCode(generation) != kq_generation::ControllerGeneration::T7) {
    SLOG("No USB network for this controller (generation code " + std::to_string(generation) + ")");
    return KQT_REDFISH_USBNET_MISSING_PRE_T7;
  }
  const uint32_t rc = connect(type);
  // This context serves the controller: whatever stops it now is the run's failure.
  if (rc != 0) m_failure = KQTRedfishOutcome::CauseOf(rc);
  return rc;
}

// An early return leaves what was already created in the members for the destructor.
uint32_t RedfishSession::connect(KQT_BMC_TYPES type) {
  uint32_t rc = API_KQT_REDFISH::CreateUsbnicInterface(&m_usbnic);
  if (rc != 0) return rc;
  std::string address;
  std::string interfaceName;
  int port = 0;
  rc = m_usbnic->Enable(&address, &port, &interfaceName);
  SLOG("USB NIC enable: " + std::to_string(rc) + " address " + address);
  if (rc != 0) return rc;
  rc = API_KQT_REDFISH::CreateRedfishOAuthAuthIF(&m_token);
  if (rc != 0) return rc;
  m_connection.socketInfo.host = address;
  m_connection.socketInfo.port = port;
  m_connection.socketInfo.interfaceName = interfaceName;
  m_connection.auth.kind = KQT_REDFISH_AUTH_TOKEN;
  m_connection.auth.method = m_token;
  // The connection points into this session, so it must not be used after the session is gone.
  m_connection.waitSettings = &m_waitSettings;
  m_waitSettings.mireloCheckEnabled = type == KQT_BMC_MIRELO;
  return 0;
}

RedfishSession::~RedfishSession() {
  if (kq_stop::Requested())
    SLOG("Redfish work ended early: the run is stopping or out of time");
  else if (KQTRedfishWait::MustStop())
    SLOG(
        "Redfish work ended at its time limit: the rest of the run's time is left for the next "
        "context");
  // Also reached when Enable failed, since the interface object exists by then.
  if (m_usbnic != nullptr) {
    m_usbnic->Disable();
    delete m_usbnic;
  }
  delete m_token;
  // Comes last, after the interface and token objects are deleted, and is skipped if Initialize
  // failed.
  if (m_initialized) API_KQT_REDFISH::Finalize();
}
