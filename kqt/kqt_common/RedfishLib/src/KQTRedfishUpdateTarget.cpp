/*
 * Holds the connection to the controller and carries out the requests, waits and inventory reads
 * that following an update needs. Requests use m_connection, and EnableUsbNicReboot and
 * refreshConnection rewrite its address, so later calls reach the controller where it came back.
 * In band, WaitForReset creates the IPMI helper that settleAfterReset and EnableUsbNicReboot then
 * look up, so it goes first.
 */
#include "KQTRedfishUpdateTarget.h"

#include <new>

#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"

using KQTCurlCommon::HttpResponse;

namespace {

constexpr int kInventoryRetries = 10;
constexpr int kRetrySleepSeconds = 10;
constexpr int kResetSettleSeconds = 40;
// 18 rounds of 20 seconds are 360 seconds of pauses for one wait.
constexpr int kResetRounds = 18;
constexpr int kResetRoundSeconds = 20;
constexpr int kUsbnicRebootPause = 5;

}  // namespace

KQTRedfishUpdateTarget::KQTRedfishUpdateTarget(const KQTRedfishConnection& connection,
                                               std::string inventoryPath)
    : m_connection(connection),
      m_creationConnection(connection),
      m_inventoryPath(std::move(inventoryPath)) {}

KQTCurlCommon::ConnectionInfo KQTRedfishUpdateTarget::connectionTo(const std::string& path) const {
  return KQTCurlCommon::CreateConnectionInfo(
      m_connection.socketInfo, path, m_connection.socketInfo.interfaceName, m_connection.auth);
}

uint32_t KQTRedfishUpdateTarget::get(const std::string& path, HttpResponse* response, bool retry) {
  return KQTCurlCommon::GetURL(m_connection.socketInfo, path, m_connection.auth, response, retry);
}

// Applies only to the given kind of controller, with wait settings present and the chosen flag
// set. Otherwise the callers return 0, so a check that is switched off looks the same as a
// controller that is ready.
bool KQTRedfishUpdateTarget::readinessApplies(KQT_BMC_TYPES kind,
                                              bool KQTRedfishWaitSettings::*check,
                                              const char* setting) const {
  const KQTRedfishWaitSettings* wait = m_connection.waitSettings;
  if (m_kind != kind || wait == nullptr || !(wait->*check)) return false;
  LOG("Setting the %s to = %d", setting, 1);
  return true;
}

uint32_t KQTRedfishUpdateTarget::waitTillMireloReady() {
  if (!readinessApplies(KQT_BMC_MIRELO, &KQTRedfishWaitSettings::mireloCheckEnabled,
                        "jobwaitstatusinfo"))
    return 0;
  return KQTImplRedfishSystemInfo(m_connection).waitTillMireloReadyToPerformJob();
}

uint32_t KQTRedfishUpdateTarget::waitTillTWReady() {
  if (!readinessApplies(KQT_BMC_MIRELO, &KQTRedfishWaitSettings::mireloCheckEnabled,
                        "jobwaitstatusinfo"))
    return 0;
  return KQTImplRedfishSystemInfo(m_connection).waitTillTWReadyToPerformJob();
}

uint32_t KQTRedfishUpdateTarget::waitTillZPHReady() {
  if (!readinessApplies(KQT_BMC_OPENBMC, &KQTRedfishWaitSettings::bmcCheckEnabled,
                        "ZPH job waitstatus info"))
    return 0;
  return KQTImplRedfishSystemInfo(m_connection).waitTillZPHReadyToPerformJob();
}

// Pauses before each question. Without a helper the rounds still run to their end and give
// notBack, so the controller has had its time.
KQTRedfishUpdateTarget::ResetRounds KQTRedfishUpdateTarget::roundsUntilIpmiAnswers() {
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  for (int round = 0; round < kResetRounds; ++round) {
    if (!KQTRedfishWait::Pause(kResetRoundSeconds)) return ResetRounds::stopped;
    if (helper != nullptr && helper->MireloAvailable()) return ResetRounds::back;
  }
  return ResetRounds::notBack;
}

// A stop and a controller that stays silent give the same code here; settleAfterReset tells them
// apart.
uint32_t KQTRedfishUpdateTarget::monitorHostMirelo() {
  return roundsUntilIpmiAnswers() == ResetRounds::back ? 0 : KQT_REDFISH_NO_ANSWER;
}

// False only when the run is stopping. A controller that has not answered after 40 + 360 seconds
// still gives true, and resetHandling goes on to ask it.
bool KQTRedfishUpdateTarget::settleAfterReset() {
  if (!KQTRedfishWait::Pause(kResetSettleSeconds)) return false;
  const ResetRounds rounds = roundsUntilIpmiAnswers();
  if (rounds == ResetRounds::back) LOG("mirelo IPMI status %d", 0);
  return rounds != ResetRounds::stopped;
}

// Out of band an inventory that can be read is the sign of life. getInventory retries on its own,
// so a round can last far longer than its 20 seconds.
uint32_t KQTRedfishUpdateTarget::monitorRemoteMirelo() {
  for (int round = 0; round < kResetRounds; ++round) {
    if (!KQTRedfishWait::Pause(kResetRoundSeconds)) break;
    HttpResponse response;
    const uint32_t code = getInventory(response);
    response.Release();
    if (code == 0) return 0;
  }
  return KQT_REDFISH_NO_ANSWER;
}

uint32_t KQTRedfishUpdateTarget::WaitForReset(bool inBand) {
  if (!inBand) return monitorRemoteMirelo();
  // Has to precede the rounds, which take the helper from GetIf.
  if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
  return monitorHostMirelo();
}

// Returns 0 on every path, so a caller sees a new address only in m_connection.
uint32_t KQTRedfishUpdateTarget::EnableUsbNicReboot() {
  LOG("Refreshing the usbnic channel connection.");
  if (KQTUsbnicIPMIHelper::GetIf() == nullptr) return 0;
  auto* usbnic = new (std::nothrow) KQTImplUsbnicInterface(KQTUsbnicIPMIHelper::GetIf());
  if (usbnic == nullptr) return 0;
  usbnic->Disable();
  LOG("EnableUsbNicReboot usbnic disabled");
  if (!KQTRedfishWait::Pause(kUsbnicRebootPause)) {
    // Stopping: the USB network is not brought back.
    delete usbnic;
    return 0;
  }
  std::string address;
  int port = 0;
  std::string name = m_connection.socketInfo.interfaceName;
  // Address and interface name are taken over only on success; a failed Enable leaves the
  // connection as it was.
  if (usbnic->Enable(&address, &port, &name) == 0 && !address.empty()) {
    LOG("EnableUsbNicReboot usbnic enabled");
    m_connection.socketInfo.host = address;
    m_connection.socketInfo.interfaceName = name;
  }
  delete usbnic;
  return 0;
}

// Hands the current host, port and interface name over to be refreshed, through a service object
// made from m_creationConnection. Non-zero means only that this object could not be allocated.
uint32_t KQTRedfishUpdateTarget::refreshConnection() {
  auto* serviceInfo = new (std::nothrow) KQTImplRedfishServiceInfo("", m_creationConnection);
  if (serviceInfo == nullptr) return KQT_REDFISH_NO_MEMORY;
  long port = m_connection.socketInfo.port;
  serviceInfo->refreshUSBNIConnection(m_connection.socketInfo.host, port,
                                      m_connection.socketInfo.interfaceName);
  m_connection.socketInfo.port = port;
  delete serviceInfo;
  return 0;
}

// Counting from 10 down to 0 makes up to 11 requests. The HTTP status decides on a retry, while
// the code of the last request is returned. The caller releases the response.
uint32_t KQTRedfishUpdateTarget::getInventory(HttpResponse& response) {
  uint32_t code = KQT_REDFISH_FAILURE;
  for (int count = kInventoryRetries; count >= 0; --count) {
    code = get(m_inventoryPath, &response);
    const int status = static_cast<int>(response.httpStatus);
    if (!KQTRedfishJson::isRetryableStatus(status)) {
      LOG(" getInventory HTTP Status: %d", status);
      break;
    }
    LOG(" getInventory HTTP Status: %d, sleepSec = %d, retCount = %d", status, kRetrySleepSeconds,
        count);
    if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
  }
  return code;
}

kqt::Read<std::vector<KQTImplDeviceInfo>> KQTRedfishUpdateTarget::installedFirmware() {
  KQTImplRedfishSoftwareInventory inventory(m_connection, m_inventoryPath);
  IKQTRedfishInventoryResult* result = nullptr;
  const uint32_t code = inventory.Inventory(&result);
  if (code != 0 || result == nullptr) {
    delete result;
    const std::string cause = inventory.GetFailureCause();
    return kqt::readFailed(cause.empty() ? KQTRedfishOutcome::CauseOf(code) : cause);
  }
  // The entries are copied because the result that lists them is deleted before the return.
  std::vector<KQTImplDeviceInfo> installed;
  for (const IKQTDeviceInfo* device : result->GetDeviceList())
    installed.emplace_back(device->GetDisplayName(), device->GetDeviceName(),
                           device->GetSoftwareVersion(), device->GetComponentId(),
                           device->GetComponentType(), device->GetDeviceType(),
                           device->GetPCIDeviceInfo());
  delete result;
  return installed;
}
