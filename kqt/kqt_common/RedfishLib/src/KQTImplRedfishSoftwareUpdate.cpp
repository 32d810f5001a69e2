/*
 * Hands a firmware image to a server's management controller over Redfish and reduces what happens
 * to a return code and an m_outcome. The two-argument InstallPackage picks one of two routes by
 * controller kind and generation: an upload into the inventory followed by a separate install
 * request, or a single push that itself starts the install. Either route ends in settle, when the
 * controller may have taken the update, or in notHandedOver, when it did not. handOverBegins
 * guards the requests that can start an install. m_target carries the connection and kind, and
 * m_jobs, built on it, must record tasks and firmware before such a request goes out.
 */
#include "KQTImplRedfishSoftwareUpdate.h"

#include <new>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishOutcome.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"
#include "OutcomeRules.h"
#include "StopRequest.h"

using kq_generation::FromCode;
using kq_generation::IsT7OrLater;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

// createHttpPushApplyTime writes this as the ApplyTime, so a pushed image takes effect at a reset
// and not on arrival.
const std::string KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET = "OnReset";
const std::string KQT_OPENBMC_HPUO_APPLY_TIME_IMMEDIATE = "Immediate";

namespace {

// Counts the first attempt too, for both the inventory upload and the push.
constexpr int kInstallTries = 3;
constexpr int kRetrySleepSeconds = 10;

// Transfer failures are coded as 0xC000|error and HTTP failures as 0xE000|error, so a 503 becomes
// 0xE1F7, above this range, while 0xC007 falls inside it. The lower bound varies because the two
// upload routes treat 0xC000 itself differently.
bool isTransportCode(uint32_t code, uint32_t lowest) { return code >= lowest && code <= 0xDFFF; }

// Both routes log through here once retryUpload answers decided; a stopped or unsettled try is not
// logged this way.
void logInstallFailure(uint32_t code) {
  LOG("KQTImplRedfishSoftwareUpdate::InstallPackageZPH failed with HTTP error code "
      "(0xE000|error) : %d",
      static_cast<int>(code));
}

}  // namespace

// Closes a run whose request may have reached the controller. m_outcome is set in both cases, but
// the returned code is the followed one only if the controller told it; otherwise it is derived
// from m_outcome, so code and outcome agree.
uint32_t KQTImplRedfishSoftwareUpdate::settle(uint32_t followed, bool withPackage) {
  if (kq_stop::FollowingHandOver() && !KQTRedfishOutcome::Told(followed))
    LOG("The controller accepted the update and the run had to stop before its outcome was read "
        "(%d)",
        static_cast<int>(followed));
  m_outcome = m_jobs.decide(followed, withPackage);
  // What the controller told stands as it was told; the evidence rule's outcome by its code.
  return KQTRedfishOutcome::Told(followed) ? followed : KQTRedfishOutcome::CodeOf(m_outcome);
}

// Closes a run in which the controller did not take the update. The code passes through unchanged,
// so callers can set the outcome and return in one statement.
uint32_t KQTImplRedfishSoftwareUpdate::notHandedOver(uint32_t code) {
  m_outcome = {kqt::Outcome::NotApplied, KQTRedfishOutcome::CauseOf(code)};
  LOG("%s", m_outcome.text().c_str());
  return code;
}

// Must be called right before a request that can start an install. On false nothing may be sent,
// and hold is left as it was. The caller owns hold so that it outlasts this call and covers the
// reading of the outcome as well.
bool KQTImplRedfishSoftwareUpdate::handOverBegins(std::optional<kq_stop::HandOverHold>& hold) {
  // No request that can start an install goes out after a stop, nor again after one.
  if (KQTRedfishWait::MustStop() || kq_stop::FollowingHandOver()) {
    LOG("The request that hands the update over is not sent: the run is stopping or out of time");
    return false;
  }
  // A repeated push finds the hold already in place and keeps it. Emplacing again would destroy
  // the first hold before making the next, leaving a moment without one.
  if (!hold) hold.emplace();
  return true;
}

// m_jobs is given m_target during construction, and members are initialised in the order the class
// declares them, so m_target has to stay declared before m_jobs.
KQTImplRedfishSoftwareUpdate::KQTImplRedfishSoftwareUpdate(const KQTRedfishConnection& connection,
                                                           const std::string& inventoryPath,
                                                           const std::string& installPath,
                                                           const std::string& uploadPath,
                                                           const std::string& rollbackPath)
    : m_installPath(installPath),
      m_uploadPath(uploadPath),
      m_rollbackPath(rollbackPath),
      m_target(connection, inventoryPath),
      m_jobs(m_target) {}

void KQTImplRedfishSoftwareUpdate::PrintMemberVariable() {
  LOG("Rollback member URL : %s, \n m_eConnectedBMCType: %d \n m_genType: %d",
      m_rollbackPath.c_str(), static_cast<int>(m_target.kind()), m_genType);
}

// Fills in what the choice of route depends on. With token authentication both kind and generation
// come from the IPMI helper, and failing to read either is an error. With basic authentication
// only the generation is asked for, over the connection, and the kind stays as m_target had it.
// Other kinds of authentication change nothing and return 0.
uint32_t KQTImplRedfishSoftwareUpdate::setBMCType() {
  const KQTRedfishConnection& connection = m_target.connection();
  if (connection.auth.kind == KQT_REDFISH_AUTH_TOKEN) {
    KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
    KQT_BMC_TYPES kind = m_target.kind();
    // The kind is read into a local variable, so m_target keeps its old one if the read fails.
    if (helper == nullptr || helper->GetConnectedBMC(kind) != 0) return KQT_REDFISH_FAILURE;
    m_target.setKind(kind);
    // This call is made for its -1 failure result; the value that is kept comes from generation()
    // afterwards.
    if (helper->GetSystemGeneration() == -1) {
      LOG("Failed to retreive system generation type.");
      return KQT_REDFISH_FAILURE;
    }
    m_genType = helper->generation();
  } else if (connection.auth.kind == KQT_REDFISH_AUTH_BASIC) {
    KQTImplRedfishSystemInfo systemInfo(connection);
    m_genType = static_cast<int32_t>(systemInfo.GetRemoteSystemGeneration());
    // An unrecognised generation is only logged. It is still stored, and InstallPackage chooses
    // its route with it.
    if (kq_generation::IsRecognised(FromCode(m_genType)))
      LOG(" RemoteSystemGeneration: %d ", m_genType);
    else
      LOG("Failed to retreive Remote system generation type.");
  }
  return 0;
}

// Errors share the return value with the generation, cast to a signed number, so a caller has to
// compare against the KQT_REDFISH codes before using the result.
int32_t KQTImplRedfishSoftwareUpdate::GetSystemGeneration(bool inBand) {
  if (!inBand) return static_cast<int32_t>(KQT_REDFISH_FAILURE);
  if (!KQTUsbnicIPMIHelper::Create()) return static_cast<int32_t>(KQT_REDFISH_IPMI_HELPER_FAILED);
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  if (helper == nullptr) return static_cast<int32_t>(KQT_REDFISH_FAILURE);
  const int32_t generation = helper->GetSystemGeneration();
  LOG("System Generation: 0x%x", static_cast<unsigned>(generation));
  return generation;
}

// *locked is written only once the helper has been asked: false when the read fails, the real flag
// when it succeeds. The earlier returns leave it untouched, so the code must be checked first.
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

// The int is accepted but ignored; WaitForZPHReset ends up in this same wait.
uint32_t KQTImplRedfishSoftwareUpdate::WaitForMireloReset(bool inBand, int) {
  return m_target.WaitForReset(inBand);
}

uint32_t KQTImplRedfishSoftwareUpdate::WaitForZPHReset(bool inBand, int unused) {
  return WaitForMireloReset(inBand, unused);
}

void KQTImplRedfishSoftwareUpdate::localsleep(int seconds) { KQTRedfishWait::Pause(seconds); }

// The map is filled only when the inventory was read; on failure it stays as the caller passed it.
uint32_t KQTImplRedfishSoftwareUpdate::getInventoryHeader(
    std::map<std::string, std::string>& headers) {
  LOG("getInventoryHeader start");
  HttpResponse response;
  const uint32_t code = m_target.getInventory(response);
  if (code == 0) API_KQT_REDFISH::parseHttpHeader(response.Header(), headers);
  LOG("getInventoryHeader retCode = %d, HttpStatus : %d , response=%s", static_cast<int>(code),
      static_cast<int>(response.httpStatus), response.Body().c_str());
  response.Release();
  return code;
}

// The key has to match exactly as "ETag"; an empty string means it was not found.
std::string KQTImplRedfishSoftwareUpdate::getEtagFromInvHeader(
    const std::map<std::string, std::string>& headers) {
  const auto found = headers.find("ETag");
  return found == headers.end() ? std::string() : found->second;
}

// Puts the image into the controller's inventory without starting an install. The inventory is
// read first for its ETag, which goes out as If-Match, making the upload conditional on the
// inventory not having changed since. Each retry comes through here again and so uses a freshly
// read tag.
uint32_t KQTImplRedfishSoftwareUpdate::uploadFileToServer(const char* imagePath,
                                                          HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  LOG("uploadFileToServer start");
  std::map<std::string, std::string> inventoryHeaders;
  const uint32_t inventory = getInventoryHeader(inventoryHeaders);
  if (inventory != 0) return inventory;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  const auto tag = inventoryHeaders.find("ETag");
  headers["If-Match"] = getEtagFromInvHeader(inventoryHeaders);
  LOG("Etag Data Found: %s", tag != inventoryHeaders.end() ? "True" : "False");
  const uint32_t code =
      KQTCurlCommon::FileUpload(m_target.connectionTo(m_uploadPath), imagePath, headers, response);
  // The headers were built from the connection's authentication, so their values are wiped as soon
  // as the request is over.
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(code),
      static_cast<int>(response->httpStatus));
  return code;
}

// Names the uploaded image for the install request by the Location header of the upload's reply. A
// Location of /a/b gives {"SoftwareIdentityURIs":["/a/b"],"InstallUpon":"NextReboot"}. Without
// that header the body stays empty.
std::string KQTImplRedfishSoftwareUpdate::createPostFieldsForUpdate(
    const HttpResponse& uploadReply) {
  std::map<std::string, std::string> headers;
  API_KQT_REDFISH::parseHttpHeader(uploadReply.Header(), headers);
  std::string body;
  const auto location = headers.find("Location");
  if (location != headers.end()) {
    Json json(cJSON_CreateObject());
    cJSON* uris = cJSON_AddArrayToObject(json.get(), "SoftwareIdentityURIs");
    // The array takes ownership of the new string, which is then freed along with the root object.
    cJSON_AddItemToArray(uris, cJSON_CreateString(location->second.c_str()));
    cJSON_AddStringToObject(json.get(), "InstallUpon", "NextReboot");
    body = printed(json.get());
  }
  LOG("PostData: %s", body.c_str());
  return body;
}

// Only sends the request. Whether a failure means that the controller may still have acted is
// judged by requestInstall, from the code and the response.
uint32_t KQTImplRedfishSoftwareUpdate::installFirmware(const std::string& body,
                                                       HttpResponse* response) {
  if (response == nullptr) return KQT_REDFISH_FAILURE;
  LOG("installFirmware start");
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  headers["Content-Type"] = "application/json";
  const uint32_t code =
      KQTCurlCommon::PostURL(m_target.connectionTo(m_installPath), body, headers, response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("PostData : %s", body.c_str());
  LOG("installFirmware retCode = %d, HttpStatus : %d, response = %s", static_cast<int>(code),
      static_cast<int>(response->httpStatus), response->Body().c_str());
  return code;
}

// HTTP header names are case-insensitive but the map lookup is not, so both spellings are tried.
// An empty result means no job was named.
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

// For the inventory upload: 0xC000 itself is not treated as a transfer failure, and the final
// false tells retryUpload that sending again cannot start a second install.
const KQTImplRedfishSoftwareUpdate::UploadRetry KQTImplRedfishSoftwareUpdate::kInstallRetry = {
    0xC001, kRetrySleepSeconds, "Curl Error: (0xC000|error)",
    "Sleep for 10 seconds and retry upload", false};
// For the push: transfer failures start at 0xC000 and pause 5 seconds, and the final true forbids
// another try whenever the fate of the last one is unknown.
const KQTImplRedfishSoftwareUpdate::UploadRetry KQTImplRedfishSoftwareUpdate::kPushRetry = {
    0xC000, 5,
    "KQTImplRedfishSoftwareUpdate::InstallPackageZPH failed with CURL error code (0xC000|error)",
    "sleep for 5 seconds and retry upload", true};

// Judges a failed upload and does the waiting before a new try. retry means the pause is over and
// the caller may send again; stop means the pause was cut short or the connection could not be
// refreshed; decided means the failure is final; unsettled means the controller may have the
// update. A 503 on the inventory upload, for example, pauses 10 seconds and gives retry.
KQTImplRedfishSoftwareUpdate::AfterUpload KQTImplRedfishSoftwareUpdate::retryUpload(
    uint32_t& code, const HttpResponse& upload, const UploadRetry& retry) {
  const bool transport = isTransportCode(code, retry.lowestTransportCode);
  // No status of this try was read after a transfer failure (the response may hold an earlier
  // try's).
  const kqt::RequestFate fate = kqt::httpRequestFate(
      upload.requestSent, transport ? -1 : static_cast<long>(upload.httpStatus));
  bool again = kqt::mayResend(fate);
  if (!retry.startsInstall) {
    // The upload before T7 only puts the image into the controller's inventory; the install
    // request starts the install. Sent again, it replaces the image it brought, so a busy answer
    // (500 to 504) and any transfer failure are tried again.
    again = transport || isRetryableStatus(upload.httpStatus);
  } else if (fate == kqt::RequestFate::Unknown) {
    // Sent again, the update could be given to the controller twice.
    if (transport)
      LOG("%s : %d after the request left the host", retry.transportFailure,
          static_cast<int>(code));
    else
      LOG("http Error: %d: no answer tells what the controller did with the request",
          static_cast<int>(upload.httpStatus));
    // pushUntilAnswered turns this into unanswered, so the run looks for evidence at the
    // controller instead of pushing again.
    return AfterUpload::unsettled;
  }
  if (!again) return AfterUpload::decided;
  if (!transport) {
    LOG("http Error: %d", static_cast<int>(upload.httpStatus));
    LOG("Sleep for 10 seconds and retry upload");
    LOG("response %s", KQTCurlCommon::LogExcerpt(upload.Body()).c_str());
    // An HTTP answer shows that the connection works, so this branch does not refresh it. Pause
    // returning false ends the tries.
    return KQTRedfishWait::Pause(kRetrySleepSeconds) ? AfterUpload::retry : AfterUpload::stop;
  }
  LOG("%s : %d", retry.transportFailure, static_cast<int>(code));
  LOG("%s", retry.transportPause);
  if (!KQTRedfishWait::Pause(retry.transportPauseSeconds)) return AfterUpload::stop;
  if (m_target.refreshConnection() != 0) {
    // Replaces the transfer error, so the caller reports the failed refresh instead.
    code = KQT_REDFISH_NO_MEMORY;
    return AfterUpload::stop;
  }
  return AfterUpload::retry;
}

// The two-step route for a Mirelo controller before T7. Readiness is checked before each try, and
// the loop ends at the first accepted upload, at a failure that allows no retry, or after three
// tries.
uint32_t KQTImplRedfishSoftwareUpdate::InstallPackage(const char* imagePath) {
  LOG("InstallPackage start");
  uint32_t code = KQT_REDFISH_FAILURE;
  HttpResponse upload;
  bool uploaded = false;
  for (int attempt = 0; attempt < kInstallTries && !uploaded; ++attempt) {
    if (m_target.waitTillMireloReady() == KQT_REDFISH_FAILURE) {
      LOG("Mirelo not Ready Status: %d", static_cast<int>(KQT_REDFISH_FAILURE));
      code = KQT_REDFISH_FAILURE;
      break;
    }
    code = uploadFileToServer(imagePath, &upload);
    if (code == 0) {
      uploaded = true;
      continue;
    }
    const AfterUpload next = retryUpload(code, upload, kInstallRetry);
    if (next == AfterUpload::retry) continue;
    if (next == AfterUpload::decided) logInstallFailure(code);
    break;
  }
  // A failed upload counts as not handed over even if its bytes arrived, because the image is not
  // installed without the install request.
  code = uploaded ? requestInstall(upload) : notHandedOver(code);
  upload.Release();
  LOG("InstallPackage RetCode: %d", static_cast<int>(code));
  return code;
}

// Unlike the upload, the install request is sent once and not repeated.
uint32_t KQTImplRedfishSoftwareUpdate::requestInstall(const HttpResponse& upload) {
  const std::string body = createPostFieldsForUpdate(upload);
  // Has to precede the request: a record taken later could already include the job that the
  // request starts.
  m_jobs.rememberTasks();
  // The install request starts the install: held from before it goes out, so that a stop cuts
  // neither it nor its answer short and the outcome is read.
  std::optional<kq_stop::HandOverHold> hold;
  if (!handOverBegins(hold)) return notHandedOver(KQT_REDFISH_FAILURE);
  HttpResponse install;
  uint32_t code = installFirmware(body, &install);
  const bool transport = isTransportCode(code, 0xC000);
  // Three ends follow from this. Code 0 follows the job named in the reply, an unknown fate is
  // settled from what the controller shows, and any other failure is reported as not handed over.
  const kqt::RequestFate fate = kqt::httpRequestFate(
      install.requestSent, transport ? -1 : static_cast<long>(install.httpStatus));
  if (code == 0)
    code = settle(m_jobs.getJobStatus(getJobIDLocationURI(install)), true);
  else if (fate == kqt::RequestFate::Unknown)
    code = settle(m_jobs.settleUnanswered(false), true);
  else
    code = notHandedOver(code);
  LOG("HTTP Status: %d", static_cast<int>(install.httpStatus));
  install.Release();
  return code;
}

// Entry point that chooses the route. Mirelo before T7 takes the two steps; OpenBMC, or any kind
// at T7 or later, takes the push; anything else is refused without sending. *jobMessage is written
// only on the two-step route, so callers of the others must not read it unless they set it
// beforehand.
uint32_t KQTImplRedfishSoftwareUpdate::InstallPackage(const char* imagePath,
                                                      IKQTRedfishUpdateJobMessage** jobMessage) {
  if (setBMCType() != 0) {
    LOG("Failed to retreive BMC type");
    m_outcome = {kqt::Outcome::NotRead, "the controller's kind could not be read over IPMI"};
    return KQT_REDFISH_FAILURE;
  }
  const KQT_BMC_TYPES kind = m_target.kind();
  LOG("m_eConnectedBMCType = [%d] m_genType = [%d]", static_cast<int>(kind), m_genType);
  // Stands until the chosen route replaces it through settle or notHandedOver.
  m_outcome = {kqt::Outcome::NotApplied, "nothing was handed to the controller"};
  // Runs before either route sends anything, while the controller still reports the firmware from
  // before the update.
  m_jobs.rememberInstalledFirmware();
  if (kind == KQT_BMC_MIRELO && !IsT7OrLater(FromCode(m_genType))) {
    const uint32_t code = InstallPackage(imagePath);
    if (jobMessage != nullptr) {
      *jobMessage = handOutJobMessage();
    }
    return code;
  }
  if (kind == KQT_BMC_OPENBMC || IsT7OrLater(FromCode(m_genType)))
    return InstallPackageZPH(imagePath);
  return notHandedOver(KQT_REDFISH_FAILURE);
}

// Copies the text out of the shared kqtredfishupdatejobmessage into a new object. No pointer to it
// is kept here, so it is the caller's to free, and it is null when memory runs out.
IKQTRedfishUpdateJobMessage* KQTImplRedfishSoftwareUpdate::handOutJobMessage() {
  auto* message = new (std::nothrow) KQTRedfishUpdateJobMessage(
      kqtredfishupdatejobmessage.GetJobMessage(), kqtredfishupdatejobmessage.GetJobMessageID());
  LOG("Job Message: %s", kqtredfishupdatejobmessage.GetJobMessage().c_str());
  LOG("Job MessageId: %s", kqtredfishupdatejobmessage.GetJobMessageID().c_str());
  return message;
}

// Produces {"HttpPushUriOptions":{"HttpPushUriApplyTime":{"ApplyTime":"OnReset"}}}. The nested
// objects belong to the root and are freed with it.
std::string KQTImplRedfishSoftwareUpdate::createHttpPushApplyTime() {
  Json json(cJSON_CreateObject());
  cJSON* options = cJSON_AddObjectToObject(json.get(), "HttpPushUriOptions");
  cJSON* applyTime = cJSON_AddObjectToObject(options, "HttpPushUriApplyTime");
  cJSON_AddStringToObject(applyTime, "ApplyTime", KQT_OPENBMC_HPUO_APPLY_TIME_ONRESET.c_str());
  const std::string body = printed(json.get());
  LOG("User input option for HTTPS URI: %s", body.c_str());
  return body;
}

// With withBody false an empty JSON object is patched, which names no apply time.
uint32_t KQTImplRedfishSoftwareUpdate::SetHttpPushApplyTime(bool withBody) {
  const std::string body = withBody ? createHttpPushApplyTime() : "{}";
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  headers["Content-Type"] = "application/json";
  HttpResponse response;
  const uint32_t code = KQTCurlCommon::PatchURL(m_target.connectionTo("/redfish/v1/UpdateService"),
                                                body, headers, &response);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  LOG("HTTP Status of URI option: %d", static_cast<int>(response.httpStatus));
  LOG("patchField: %s", body.c_str());
  response.Release();
  return code;
}

// Sends the image to m_installPath, not to m_uploadPath: on this route the upload and the install
// request are one and the same.
uint32_t KQTImplRedfishSoftwareUpdate::uploadFileToServerZPH(const char* imagePath,
                                                             HttpResponse* response) {
  if (imagePath == nullptr || response == nullptr) return KQT_REDFISH_FAILURE;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_target.connection().auth);
  const uint32_t code = KQTCurlCommon::FileUploadForPostData(
      m_target.connectionTo(m_installPath), imagePath, m_target.kind(), headers, response);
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

// Repeats the push only while that cannot hand the update over twice. answered means code is 0 and
// upload holds the reply to follow; unanswered means the controller may have the image; failed
// means it does not, with the reason in code.
KQTImplRedfishSoftwareUpdate::PushEnd KQTImplRedfishSoftwareUpdate::pushUntilAnswered(
    const char* imagePath, HttpResponse& upload, std::optional<kq_stop::HandOverHold>& hold,
    uint32_t& code) {
  for (int attempt = 0; attempt < kInstallTries; ++attempt) {
    // Starts as a failure so that a kind which is neither OpenBMC nor Mirelo ends here, before
    // anything is sent.
    uint32_t ready = KQT_REDFISH_FAILURE;
    if (m_target.kind() == KQT_BMC_OPENBMC)
      ready = m_target.waitTillZPHReady();
    else if (m_target.kind() == KQT_BMC_MIRELO)
      ready = m_target.waitTillMireloReady();
    if (ready != 0) {
      LOG("BMC is not ready");
      code = ready;
      return PushEnd::failed;
    }
    // The push starts the install, so the apply time has to be in place before it. A failed patch
    // ends the run without another try.
    if (m_target.kind() == KQT_BMC_OPENBMC && (code = SetHttpPushApplyTime(true)) != 0)
      return PushEnd::failed;
    // Repeated for each try, so the record dates from just before the push it belongs to.
    m_jobs.rememberTasks();
    // The push itself starts the install: held from before it goes out.
    if (!handOverBegins(hold)) {
      code = KQT_REDFISH_FAILURE;
      return PushEnd::failed;
    }
    code = uploadFileToServerZPH(imagePath, &upload);
    if (code == 0) return PushEnd::answered;
    const AfterUpload next = retryUpload(code, upload, kPushRetry);
    if (next == AfterUpload::retry) continue;
    if (next == AfterUpload::unsettled) return PushEnd::unanswered;
    if (next == AfterUpload::decided) logInstallFailure(code);
    return PushEnd::failed;
  }
  // Reached when the third try also allowed a retry; code still holds that try's failure.
  return PushEnd::failed;
}

// The result goes to settle, which also deals with a reply that names no job. OpenBMC's location
// is followed as it came; otherwise the monitor address is turned into that of the task, so
// /x/TaskMonitors/7 is read as /x/Tasks/7.
uint32_t KQTImplRedfishSoftwareUpdate::followPush(const HttpResponse& upload) {
  std::string location = getJobIDLocationURI(upload);
  if (location.empty()) return KQT_REDFISH_FAILURE;
  if (m_target.kind() == KQT_BMC_OPENBMC) return m_jobs.getTaskMonitorStatusZPH(location);
  const std::size_t at = location.find("TaskMonitors");
  if (at != std::string::npos) location.replace(at, std::string("TaskMonitors").size(), "Tasks");
  LOG("locationURI == %s", location.c_str());
  return m_jobs.getJobStatus(location);
}

// The one-step route. Each way the push can end leads to exactly one call of settle or
// notHandedOver, which sets m_outcome.
uint32_t KQTImplRedfishSoftwareUpdate::InstallPackageZPH(const char* imagePath) {
  uint32_t code = KQT_REDFISH_FAILURE;
  HttpResponse upload;
  // Declared here and not in pushUntilAnswered, so that it lasts across all tries and until settle
  // has read the outcome.
  std::optional<kq_stop::HandOverHold> hold;
  const PushEnd end = pushUntilAnswered(imagePath, upload, hold, code);
  if (end == PushEnd::answered)
    code = settle(followPush(upload), true);
  else if (end == PushEnd::unanswered)
    code = settle(m_jobs.settleUnanswered(m_target.kind() == KQT_BMC_OPENBMC), true);
  else
    code = notHandedOver(code);
  upload.Release();
  LOG("Ended InstallPackageZPH() with error code as %d", static_cast<int>(code));
  return code;
}
