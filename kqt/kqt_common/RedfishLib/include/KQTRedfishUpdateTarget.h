// The controller an update goes to, as the install and the job tracking both
// use it: the one connection they send on (a reset or a USB network refresh
// moves it to the controller's new address), the controller's kind, the
// readiness and reset waits, and the firmware inventory read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KQTCurlCommon.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTRedfishTypes.h"
#include "ReadResult.h"

class KQTRedfishUpdateTarget {
 public:
  KQTRedfishUpdateTarget(const KQTRedfishConnection& connection, std::string inventoryPath);

  KQTRedfishConnection& connection() { return m_connection; }
  KQTCurlCommon::ConnectionInfo connectionTo(const std::string& path) const;
  // Requests carry the controller's token, over the USB network.
  bool inBand() const { return m_connection.auth.kind == KQT_REDFISH_AUTH_TOKEN; }
  KQT_BMC_TYPES kind() const { return m_kind; }
  void setKind(KQT_BMC_TYPES kind) { m_kind = kind; }

  // One GET on the connection (KQTCurlCommon::GetURL, its retries when `retry`).
  uint32_t get(const std::string& path, KQTCurlCommon::HttpResponse* response, bool retry = true);

  // Readiness before a job: each gated by the controller's kind and the wait
  // settings (0 when the wait does not apply).
  uint32_t waitTillMireloReady();
  uint32_t waitTillTWReady();
  uint32_t waitTillZPHReady();

  // The controller's reset: in band through IPMI, else through the firmware
  // inventory answering again; KQT_REDFISH_NO_ANSWER when it does not come back.
  uint32_t WaitForReset(bool inBand);
  uint32_t monitorHostMirelo();
  uint32_t monitorRemoteMirelo();
  // After the reset of an update of the controller's own firmware: a settling
  // pause, then rounds until IPMI answers (going on without it after the last
  // round); false when the run must stop meanwhile.
  bool settleAfterReset();

  // The USB network after the controller's reset: switched off and on again,
  // the connection moved to the address it comes back with. Always 0.
  uint32_t EnableUsbNicReboot();
  // The USB network after a failed transfer, from the connection this target
  // was made with; KQT_REDFISH_NO_MEMORY when no service object can be made.
  uint32_t refreshConnection();

  // The firmware inventory, with retries while the controller is busy.
  uint32_t getInventory(KQTCurlCommon::HttpResponse& response);
  // The installed firmware as the firmware inventory lists it, or why it could not be read.
  kqt::Read<std::vector<KQTImplDeviceInfo>> installedFirmware();

 private:
  // The readiness wait applies: the controller is of `kind` and the wait
  // settings switch the `check` on.
  bool readinessApplies(KQT_BMC_TYPES kind, bool KQTRedfishWaitSettings::*check,
                        const char* setting) const;
  enum class ResetRounds { back, notBack, stopped };
  // Rounds of pauses until the controller answers over IPMI again.
  static ResetRounds roundsUntilIpmiAnswers();

  KQTRedfishConnection m_connection;
  const KQTRedfishConnection m_creationConnection;
  const std::string m_inventoryPath;
  KQT_BMC_TYPES m_kind = KQT_BMC_MIRELO;
};
