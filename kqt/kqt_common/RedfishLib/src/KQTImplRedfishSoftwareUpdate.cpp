#include "KQTImplRedfishSoftwareUpdate.h"

#include <new>

#include "ControllerGeneration.h"
#include "CPlatformLayer.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"

#define LOG(...) API_KQT_REDFISH::dbgLog("KQTImplRedfishSoftwareUpdate", __LINE__, __VA_ARGS__)

using kq_generation::FromCode;
using kq_generation::IsT7OrLater;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

KQTRedfishUpdateJobMessage kqtredfishupdatejobmessage;
const std::string KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET = "OnReset";
const std::string KQT_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE = "Immediate";

namespace {

constexpr int kInstallTries = 3;
constexpr int kInventoryRetries = 10;
constexpr int kRetrySleepSeconds = 10;
constexpr int kPushTransportSleepSeconds = 5;
constexpr int kResetRounds = 18;
constexpr int kResetRoundSeconds = 20;
constexpr int kUsbnicRebootPause = 5;

bool isTransportCode(uint32_t code, uint32_t lowest) { return code >= lowest && code <= 0xDFFF; }

}  // namespace

KQTImplRedfishSoftwareUpdate::KQTImplRedfishSoftwareUpdate(const KQTRedfishConnection& connection,
                                                           const std::string& inventoryPath,
                                                           const std::string& installPath,
                                                           const std::string& uploadPath,
                                                           const std::string& rollbackPath)
    : m_inventoryPath(inventoryPath),
      m_installPath(installPath),
      m_uploadPath(uploadPath),
      m_rollbackPath(rollbackPath),
      m_connection(connection),
      m_creationConnection(connection) {}

KQTCurlCommon::ConnectionInfo KQTImplRedfishSoftwareUpdate::connectionTo(
    const std::string& path) const {
  return KQTCurlCommon::CreateConnectionInfo(
      m_connection.socketInfo, path, m_connection.socketInfo.interfaceName, m_connection.auth);
}

void KQTImplRedfishSoftwareUpdate::PrintMemberVariable() {
  LOG("Rollback member URL : %s, \n m_eConnectedBMCType: %d \n m_genType: %d",
      m_rollbackPath.c_str(), static_cast<int>(m_eConnectedBMCType), m_genType);
}

uint32_t KQTImplRedfishSoftwareUpdate::setBMCType() {
  if (m_connection.auth.kind == KQT_REDFISH_AUTH_TOKEN) {
    KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
    if (helper == nullptr || helper->GetConnectedBMC(m_eConnectedBMCType) != 0)
      return KQT_REDFISH_FAILURE;
    if (helper->GetSystemGeneration() == -1) {
      LOG("Failed to retreive system generation type.");
      return KQT_REDFISH_FAILURE;
    }
    m_genType = helper->generation();
  } else if (m_connection.auth.kind == KQT_REDFISH_AUTH_BASIC) {
    KQTImplRedfishSystemInfo systemInfo(m_connection);
    m_genType = static_cast<int32_t>(systemInfo.GetRemoteSystemGeneration());
    if (kq_generation::IsRecognised(FromCode(m_genType)))
      LOG(" RemoteSystemGeneration: %d ", m_genType);
    else
      LOG("Failed to retreive Remote system generation type.");
  }
  return 0;
}

int32_t KQTImplRedfishSoftwareUpdate::GetSystemGeneration(bool inBand) {
  if (!inBand) return static_cast<int32_t>(KQT_REDFISH_FAILURE);
  if (!KQTUsbnicIPMIHelper::Create()) return static_cast<int32_t>(KQT_REDFISH_IPMI_HELPER_FAILED);
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  if (helper == nullptr) return static_cast<int32_t>(KQT_REDFISH_FAILURE);
  const int32_t generation = helper->GetSystemGeneration();
  LOG("System Generation: 0x%x", static_cast<unsigned>(generation));
  return generation;
}

uint32_t KQTImplRedfishSoftwareUpdate::GetLockDownStatus(bool inBand, bool* locked) {
  if (!inBand || locked == nullptr) return KQT_REDFISH_FAILURE;
  if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
  bool flag = false;
  if (KQTUsbnicIPMIHelper::GetIf()->GetLockDownStatus(&flag) != 0) {
    *locked = false;
    return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  }
  *locked = flag;
  return 0;
}

uint32_t KQTImplRedfishSoftwareUpdate::waitTillMireloReady() {
  KQTRedfishWaitSettings* wait = m_connection.waitSettings;
  if (m_eConnectedBMCType != KQT_BMC_MIRELO || wait == nullptr || !wait->mireloCheckEnabled)
    return 0;
  LOG("Setting the jobwaitstatusinfo to = %d", wait->mireloCheckEnabled ? 1 : 0);
  KQTImplRedfishSystemInfo systemInfo(m_connection);
  return systemInfo.waitTillMireloReadyToPerformJob();
}

uint32_t KQTImplRedfishSoftwareUpdate::waitTillTWReady() {
  KQTRedfishWaitSettings* wait = m_connection.waitSettings;
  if (m_eConnectedBMCType != KQT_BMC_MIRELO || wait == nullptr || !wait->mireloCheckEnabled)
    return 0;
  LOG("Setting the jobwaitstatusinfo to = %d", wait->mireloCheckEnabled ? 1 : 0);
  KQTImplRedfishSystemInfo systemInfo(m_connection);
  return systemInfo.waitTillTWReadyToPerformJob();
}

uint32_t KQTImplRedfishSoftwareUpdate::waitTillZPHReady() {
  KQTRedfishWaitSettings* wait = m_connection.waitSettings;
  if (m_eConnectedBMCType != KQT_BMC_OPENBMC || wait == nullptr || !wait->bmcCheckEnabled) return 0;
  LOG("Setting the ZPH job waitstatus info to = %d", wait->bmcCheckEnabled ? 1 : 0);
  KQTImplRedfishSystemInfo systemInfo(m_connection);
  return systemInfo.waitTillZPHReadyToPerformJob();
}

uint32_t KQTImplRedfishSoftwareUpdate::monitorHostMirelo() {
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  for (int round = 0; round < kResetRounds; ++round) {
    if (!KQTRedfishWait::Pause(kResetRoundSeconds)) break;
    if (helper != nullptr && helper->MireloAvailable()) return 0;
  }
  return KQT_REDFISH_NO_ANSWER;
}

uint32_t KQTImplRedfishSoftwareUpdate::monitorRemoteMirelo() {
  for (int round = 0; round < kResetRounds; ++round) {
    if (!KQTRedfishWait::Pause(kResetRoundSeconds)) break;
    HttpResponse response;
    const uint32_t code = getInventory(response);
    response.Release();
    if (code == 0) return 0;
  }
  return KQT_REDFISH_NO_ANSWER;
}

uint32_t KQTImplRedfishSoftwareUpdate::WaitForMireloReset(bool inBand, int) {
  if (!inBand) return monitorRemoteMirelo();
  if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
  return monitorHostMirelo();
}

uint32_t KQTImplRedfishSoftwareUpdate::WaitForZPHReset(bool inBand, int unused) {
  return WaitForMireloReset(inBand, unused);
}

void KQTImplRedfishSoftwareUpdate::localsleep(int seconds) { KQTRedfishWait::Pause(seconds); }

uint32_t KQTImplRedfishSoftwareUpdate::getInventory(HttpResponse& response) {
  uint32_t code = KQT_REDFISH_FAILURE;
  for (int count = kInventoryRetries; count >= 0; --count) {
    code = KQTCurlCommon::GetURL(m_connection.socketInfo, m_inventoryPath, m_connection.auth,
                                 &response, true);
    const int status = static_cast<int>(response.httpStatus);
    if (!isRetryableStatus(status)) {
      LOG(" getInventory HTTP Status: %d", status);
      break;
    }
    LOG(" getInventory HTTP Status: %d, sleepSec = %d, retCount = %d", status, kRetrySleepSeconds,
        count);
    if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
  }
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::getInventoryHeader(
    std::map<std::string, std::string>& headers) {
  LOG("getInventoryHeader start");
  HttpResponse response;
  const uint32_t code = getInventory(response);
  if (code == 0) API_KQT_REDFISH::parseHttpHeader(response.Header(), headers);
  LOG("getInventoryHeader retCode = %d, HttpStatus : %d , response=%s", static_cast<int>(code),
      static_cast<int>(response.httpStatus), response.Body().c_str());
  response.Release();
  return code;
}

std::string KQTImplRedfishSoftwareUpdate::getEtagFromInvHeader(
    const std::map<std::string, std::string>& headers) {
  const auto found = headers.find("ETag");
  return found == headers.end() ? std::string() : found->second;
}

uint32_t KQTImplRedfishSoftwareUpdate::uploadFileToServer(const char* imagePath,
                                                          HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  LOG("uploadFileToServer start");
  std::map<std::string, std::string> inventoryHeaders;
  const uint32_t inventory = getInventoryHeader(inventoryHeaders);
  if (inventory != 0) return inventory;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
  const auto tag = inventoryHeaders.find("ETag");
  headers["If-Match"] = getEtagFromInvHeader(inventoryHeaders);
  LOG("Etag Data Found: %s", tag != inventoryHeaders.end() ? "True" : "False");
  const uint32_t code =
      KQTCurlCommon::FileUpload(connectionTo(m_uploadPath), imagePath, headers, response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(code),
      static_cast<int>(response->httpStatus));
  return code;
}

std::string KQTImplRedfishSoftwareUpdate::createPostFieldsForUpdate(
    const HttpResponse& uploadReply) {
  std::map<std::string, std::string> headers;
  API_KQT_REDFISH::parseHttpHeader(uploadReply.Header(), headers);
  std::string body;
  const auto location = headers.find("Location");
  if (location != headers.end()) {
    Json json(cJSON_CreateObject());
    cJSON* uris = cJSON_AddArrayToObject(json.get(), "SoftwareIdentityURIs");
    cJSON_AddItemToArray(uris, cJSON_CreateString(location->second.c_str()));
    cJSON_AddStringToObject(json.get(), "InstallUpon", "NextReboot");
    body = printed(json.get());
  }
  LOG("PostData: %s", body.c_str());
  return body;
}

uint32_t KQTImplRedfishSoftwareUpdate::installFirmware(const std::string& body,
                                                       HttpResponse* response) {
  if (response == nullptr) return KQT_REDFISH_FAILURE;
  LOG("installFirmware start");
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
  headers["Content-Type"] = "application/json";
  const uint32_t code =
      KQTCurlCommon::PostURL(connectionTo(m_installPath), body, headers, response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("PostData : %s", body.c_str());
  LOG("installFirmware retCode = %d, HttpStatus : %d, response = %s", static_cast<int>(code),
      static_cast<int>(response->httpStatus), response->Body().c_str());
  return code;
}

std::string KQTImplRedfishSoftwareUpdate::getJobIDLocationURI(const HttpResponse& response) {
  std::map<std::string, std::string> headers;
  API_KQT_REDFISH::parseHttpHeader(response.Header(), headers);
  auto found = headers.find("Location");
  if (found == headers.end()) found = headers.find("location");
  const std::string location = found == headers.end() ? std::string() : found->second;
  LOG("Job ID Location Data Found: %s, LocationURI = [%s]", location.empty() ? "False" : "True",
      location.c_str());
  return location;
}

uint32_t KQTImplRedfishSoftwareUpdate::refreshConnection() {
  auto* serviceInfo = new (std::nothrow) KQTImplRedfishServiceInfo("", m_creationConnection);
  if (serviceInfo == nullptr) return KQT_REDFISH_NO_MEMORY;
  long port = m_connection.socketInfo.port;
  serviceInfo->refreshUSBNIConnection(m_connection.socketInfo.host, port,
                                      m_connection.socketInfo.interfaceName);
  m_connection.socketInfo.port = port;
  delete serviceInfo;
  return 0;
}

uint32_t KQTImplRedfishSoftwareUpdate::InstallPackage(const char* imagePath) {
  LOG("InstallPackage start");
  uint32_t code = KQT_REDFISH_FAILURE;
  HttpResponse upload;
  bool uploaded = false;
  for (int attempt = 0; attempt < kInstallTries && !uploaded; ++attempt) {
    if (waitTillMireloReady() == KQT_REDFISH_FAILURE) {
      LOG("Mirelo not Ready Status: %d", static_cast<int>(KQT_REDFISH_FAILURE));
      code = KQT_REDFISH_FAILURE;
      break;
    }
    code = uploadFileToServer(imagePath, &upload);
    if (code == 0) {
      uploaded = true;
    } else if (isRetryableStatus(upload.httpStatus)) {
      LOG("http Error: %d", static_cast<int>(upload.httpStatus));
      LOG("Sleep for 10 seconds and retry upload");
      LOG("response %s", KQTCurlCommon::LogExcerpt(upload.Body()).c_str());
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
    } else if (isTransportCode(code, 0xC001)) {
      LOG("Curl Error: (0xC000|error) : %d", static_cast<int>(code));
      LOG("Sleep for 10 seconds and retry upload");
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
      if (refreshConnection() != 0) {
        code = KQT_REDFISH_NO_MEMORY;
        break;
      }
    } else {
      LOG("KQTImplRedfishSoftwareUpdate::InstallPackageZPH failed with HTTP error code "
          "(0xE000|error) : %d",
          static_cast<int>(code));
      break;
    }
  }
  if (uploaded) {
    HttpResponse install;
    code = installFirmware(createPostFieldsForUpdate(upload), &install);
    if (code == 0) code = getJobStatus(getJobIDLocationURI(install));
    LOG("HTTP Status: %d", static_cast<int>(install.httpStatus));
    install.Release();
  }
  upload.Release();
  LOG("InstallPackage RetCode: %d", static_cast<int>(code));
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::InstallPackage(const char* imagePath,
                                                      IKQTRedfishUpdateJobMessage** jobMessage) {
  if (setBMCType() != 0) {
    LOG("Failed to retreive BMC type");
    return KQT_REDFISH_FAILURE;
  }
  LOG("m_eConnectedBMCType = [%d] m_genType = [%d]", static_cast<int>(m_eConnectedBMCType),
      m_genType);
  // Kept in case the controller's answers about the update get lost.
  m_firmwareBefore = installedFirmware();
  LOG("Installed firmware before the update: %d entries",
      static_cast<int>(m_firmwareBefore.size()));
  if (m_eConnectedBMCType == KQT_BMC_MIRELO && !IsT7OrLater(FromCode(m_genType))) {
    const uint32_t code = InstallPackage(imagePath);
    if (jobMessage != nullptr) {
      *jobMessage = handOutJobMessage();
    }
    return code;
  }
  if (m_eConnectedBMCType == KQT_BMC_OPENBMC || IsT7OrLater(FromCode(m_genType)))
    return InstallPackageZPH(imagePath);
  return KQT_REDFISH_FAILURE;
}

IKQTRedfishUpdateJobMessage* KQTImplRedfishSoftwareUpdate::handOutJobMessage() {
  auto* message = new (std::nothrow) KQTRedfishUpdateJobMessage(
      kqtredfishupdatejobmessage.GetJobMessage(), kqtredfishupdatejobmessage.GetJobMessageID());
  LOG("Job Message: %s", kqtredfishupdatejobmessage.GetJobMessage().c_str());
  LOG("Job MessageId: %s", kqtredfishupdatejobmessage.GetJobMessageID().c_str());
  return message;
}

std::string KQTImplRedfishSoftwareUpdate::createHttpPushApplyTime() {
  Json json(cJSON_CreateObject());
  cJSON* options = cJSON_AddObjectToObject(json.get(), "HttpPushUriOptions");
  cJSON* applyTime = cJSON_AddObjectToObject(options, "HttpPushUriApplyTime");
  cJSON_AddStringToObject(applyTime, "ApplyTime", KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET.c_str());
  const std::string body = printed(json.get());
  LOG("User input option for HTTPS URI: %s", body.c_str());
  return body;
}

uint32_t KQTImplRedfishSoftwareUpdate::SetHttpPushApplyTime(bool withBody) {
  const std::string body = withBody ? createHttpPushApplyTime() : "{}";
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
  headers["Content-Type"] = "application/json";
  HttpResponse response;
  const uint32_t code =
      KQTCurlCommon::PatchURL(connectionTo("/redfish/v1/UpdateService"), body, headers, &response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("HTTP Status of URI option: %d", static_cast<int>(response.httpStatus));
  LOG("patchField: %s", body.c_str());
  response.Release();
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::uploadFileToServerZPH(const char* imagePath,
                                                             HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_connection.auth);
  const uint32_t code = KQTCurlCommon::FileUploadForPostData(
      connectionTo(m_installPath), imagePath, m_eConnectedBMCType, headers, response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  if (code != 0) {
    LOG("uploadFileToServerZPH Failed : %d", static_cast<int>(code));
  } else {
    LOG("uploadFileToServerZPH Response : %s", response->Body().c_str());
    LOG("uploadFileToServerZPH Header Response : %s",
        KQTCurlCommon::RedactHeaderText(response->Header()).c_str());
  }
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::InstallPackageZPH(const char* imagePath) {
  uint32_t code = KQT_REDFISH_FAILURE;
  HttpResponse upload;
  bool uploaded = false;
  for (int attempt = 0; attempt < kInstallTries && !uploaded; ++attempt) {
    uint32_t ready = KQT_REDFISH_FAILURE;
    if (m_eConnectedBMCType == KQT_BMC_OPENBMC)
      ready = waitTillZPHReady();
    else if (m_eConnectedBMCType == KQT_BMC_MIRELO)
      ready = waitTillMireloReady();
    if (ready != 0) {
      LOG("BMC is not ready");
      code = ready;
      break;
    }
    if (m_eConnectedBMCType == KQT_BMC_OPENBMC && (code = SetHttpPushApplyTime(true)) != 0) break;
    code = uploadFileToServerZPH(imagePath, &upload);
    if (code == 0) {
      uploaded = true;
    } else if (isRetryableStatus(upload.httpStatus)) {
      LOG("http Error: %d", static_cast<int>(upload.httpStatus));
      LOG("Sleep for 10 seconds and retry upload");
      LOG("response %s", KQTCurlCommon::LogExcerpt(upload.Body()).c_str());
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
    } else if (isTransportCode(code, 0xC000)) {
      LOG("KQTImplRedfishSoftwareUpdate::InstallPackageZPH failed with CURL error code "
          "(0xC000|error) : %d",
          static_cast<int>(code));
      LOG("sleep for 5 seconds and retry upload");
      if (!KQTRedfishWait::Pause(kPushTransportSleepSeconds)) break;
      if (refreshConnection() != 0) {
        code = KQT_REDFISH_NO_MEMORY;
        break;
      }
    } else {
      LOG("KQTImplRedfishSoftwareUpdate::InstallPackageZPH failed with HTTP error code "
          "(0xE000|error) : %d",
          static_cast<int>(code));
      break;
    }
  }
  if (uploaded) {
    std::string location = getJobIDLocationURI(upload);
    if (location.empty()) {
      code = KQT_REDFISH_FAILURE;
    } else if (m_eConnectedBMCType == KQT_BMC_OPENBMC) {
      code = getTaskMonitorStatusZPH(location);
    } else {
      const std::size_t at = location.find("TaskMonitors");
      if (at != std::string::npos)
        location.replace(at, std::string("TaskMonitors").size(), "Tasks");
      LOG("locationURI == %s", location.c_str());
      code = getJobStatus(location);
    }
  }
  upload.Release();
  LOG("Ended InstallPackageZPH() with error code as %d", static_cast<int>(code));
  return code;
}

uint32_t KQTImplRedfishSoftwareUpdate::EnableUsbNicReboot(int, std::string& host, int,
                                                          std::string& interfaceName) {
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
  std::string name = interfaceName;
  if (usbnic->Enable(&address, &port, &name) == 0 && !address.empty()) {
    LOG("EnableUsbNicReboot usbnic enabled");
    host = address;
    interfaceName = name;
  }
  delete usbnic;
  return 0;
}
