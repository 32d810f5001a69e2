/*
 * Finds out where a controller's update service takes inventory, upload, install and rollback
 * requests. The constructor settles the controller's generation, through the IPMI helper for token
 * login and through a system query for basic login; together with the controller's kind it later
 * decides how the service's reply is read. The path getters send a query only while their path is
 * empty, and one reply can fill several paths. When a query brings no HTTP status, the USB network
 * may be switched off and on, and the address stored for later requests can change.
 */
#include "KQTImplRedfishServiceInfo.h"

#include <new>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishJson.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"

using API_KQT_REDFISH::extractJSONStrValue;
using kq_generation::FromCode;
using KQTCurlCommon::HttpResponse;
using namespace KQTRedfishJson;

const std::string KQTImplRedfishServiceInfo::EMPTY_URL;

namespace {

constexpr int kQueryRetries = 10;
constexpr int kRefreshBudget = 3;
constexpr int kRetrySleepSeconds = 10;

}  // namespace

KQTImplRedfishServiceInfo::KQTImplRedfishServiceInfo(const std::string& servicePath,
                                                     const KQTRedfishConnection& connection)
    : KQTImplRedfishServiceInfo(servicePath, connection, KQTUsbnicIPMIHelper::GetIf()) {}

KQTImplRedfishServiceInfo::KQTImplRedfishServiceInfo(const std::string& servicePath,
                                                     const KQTRedfishConnection& connection,
                                                     KQTUsbnicIPMIHelper* helper)
    : m_servicePath(servicePath), m_connection(connection) {
  if (m_connection.auth.kind == KQT_REDFISH_AUTH_TOKEN) {
    if (helper == nullptr) {
      LOG("Failed to retreive system generation type.");
      return;
    }
    // The kind first: a failed generation query must not make a T7 or an
    // open-firmware controller's reply read as an older one's. The helper keeps
    // the generation of its last successful query.
    helper->GetConnectedBMC(m_connectedType);
    // A result of -1 is only logged: m_generation then takes whatever generation the helper still
    // holds.
    if (helper->GetSystemGeneration() == -1) LOG("Failed to retreive system generation type.");
    m_generation = helper->generation();
  } else if (m_connection.auth.kind == KQT_REDFISH_AUTH_BASIC) {
    KQTImplRedfishSystemInfo systemInfo(m_connection);
    m_generation = static_cast<int32_t>(systemInfo.GetRemoteSystemGeneration());
    if (kq_generation::IsRecognised(FromCode(m_generation)))
      LOG(" RemoteSystemGeneration: %d ", m_generation);
    else
      LOG("Failed to retreive Remote system generation type.");
  }
}

// Asks the service on every call, unlike the path getters. If the query fails or its body is not
// JSON, the value from the last readable reply is returned.
bool KQTImplRedfishServiceInfo::IsServiceEnabled() {
  sendQuerytoRedfishService();
  return m_serviceEnabled;
}

// The parameter must be a reference to the member itself: the query fills that member through the
// parsers, and the second test then sees the new value. A path that stays empty is queried again
// on the next call.
std::string KQTImplRedfishServiceInfo::pathOrQuery(std::string& path) {
  if (path.empty()) sendQuerytoRedfishService();
  return path.empty() ? EMPTY_URL : path;
}

std::string KQTImplRedfishServiceInfo::GetInventoryURL() { return pathOrQuery(m_inventoryPath); }
std::string KQTImplRedfishServiceInfo::GetUploadURL() { return pathOrQuery(m_uploadPath); }
std::string KQTImplRedfishServiceInfo::GetInstallURL() { return pathOrQuery(m_installPath); }
std::string KQTImplRedfishServiceInfo::GetRollbackMireloT7URL() {
  return pathOrQuery(m_rollbackPath);
}

// Repeats the GET until a final status arrives, the attempts run out or a stop is requested. A
// retryable status leads to a pause, a missing status (-1) to a USB network refresh, and any other
// status ends the loop. The unnamed int is ignored; the pause is kRetrySleepSeconds.
uint32_t KQTImplRedfishServiceInfo::retryQuerytoRedfishService(int retryCount, int,
                                                               HttpResponse& response) {
  int refreshes = kRefreshBudget;
  uint32_t code = KQT_REDFISH_FAILURE;
  for (;;) {
    // Reset before each attempt, so that a status left by the previous one cannot be taken for an
    // answer to this one.
    response.httpStatus = -1;
    code = KQTCurlCommon::GetURL(m_connection.socketInfo, m_servicePath, m_connection.auth,
                                 &response, true);
    const int status = static_cast<int>(response.httpStatus);
    if (isRetryableStatus(status)) {
      LOG(" retryQuerytoRedfishService HTTP Status: %d, RetryCount = %d, sleepSec = %d, retCode=%d",
          status, retryCount, kRetrySleepSeconds, static_cast<int>(code));
      LOG("Response : %s", KQTCurlCommon::LogExcerpt(response.Body()).c_str());
      if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) break;
    } else if (status == -1) {
      if (KQTRedfishWait::MustStop()) break;
      // After three refreshes, further attempts without a status only use up retryCount.
      if (refreshes > 0) {
        // The host and interface name are passed by reference and may change in place; the port
        // travels through a local long and is written back, so the next GET uses the new address.
        long port = m_connection.socketInfo.port;
        refreshUSBNIConnection(m_connection.socketInfo.host, port,
                               m_connection.socketInfo.interfaceName);
        m_connection.socketInfo.port = port;
        --refreshes;
      }
    } else {
      LOG(" retryQuerytoRedfishService HTTP Status: %d, RetryCount=%d, retcode=%d", status,
          retryCount, static_cast<int>(code));
      break;
    }
    // Tested after the attempt, so a retryCount of 10 allows 11 requests: the first and ten
    // repeats.
    if (retryCount-- <= 0) break;
  }
  return code;
}

void KQTImplRedfishServiceInfo::sendQuerytoRedfishService() {
  if (m_connection.socketInfo.host.empty()) {
    LOG("IP Address Invalid");
    m_queryResult = KQT_REDFISH_FAILURE;
    return;
  }
  HttpResponse response;
  const uint32_t code = retryQuerytoRedfishService(kQueryRetries, 0, response);
  m_queryResult = code;
  if (code == 0) {
    // Only a Mirelo controller before T7 uses the older reply layout; T7 and later, and every
    // other kind, are read by the ZPH parser.
    if (m_connectedType == KQT_BMC_MIRELO && !kq_generation::IsT7OrLater(FromCode(m_generation)))
      parseServiceQueryResponse(response.Body());
    else
      parseServiceQueryResponseZPH(response.Body());
  }
  LOG("sendQuerytoRedfishService Ret code = %d", static_cast<int>(code));
  response.Release();
}

// An absent reference gives an empty path without a log line. The parsers test for empty before
// they replace a known path, so a reply lacking an entry does not erase it.
std::string KQTImplRedfishServiceInfo::replyPath(const std::string& reference) const {
  std::string path;
  if (!reference.empty() &&
      !KQTCurlCommon::ControllerPath(reference, m_connection.socketInfo, path))
    LOG("Malformed answer: the update service's path [%s] names no path of the controller",
        KQTCurlCommon::LogExcerpt(reference).c_str());
  return path;
}

namespace {

// "ServiceEnabled" as a JSON true or the text "true".
bool serviceEnabled(const cJSON* json) {
  return extractJSONStrValue(json, "ServiceEnabled") == "true";
}

}  // namespace

void KQTImplRedfishServiceInfo::parseServiceQueryResponse(const std::string& body) {
  Json json = parse(body);
  if (!json) return;
  m_serviceEnabled = serviceEnabled(json.get());
  const std::string inventory =
      replyPath(extractJSONStrValue(member(json.get(), "FirmwareInventory"), "@odata.id"));
  if (!inventory.empty()) {
    m_inventoryPath = inventory;
    // These controllers take the image at the inventory collection.
    m_uploadPath = inventory;
  }
  const cJSON* oem = member(member(json.get(), "Actions"), "Oem");
  // The install action is taken from the first child of Oem, whatever its key is called.
  if (oem != nullptr && oem->child != nullptr) {
    const std::string target = replyPath(extractJSONStrValue(oem->child, "target"));
    if (!target.empty()) m_installPath = target;
  }
  LOG("sendQueryredfish response = %s", printed(json.get()).c_str());
}

void KQTImplRedfishServiceInfo::parseServiceQueryResponseZPH(const std::string& body) {
  Json json = parse(body);
  if (!json) return;
  m_serviceEnabled = serviceEnabled(json.get());
  const std::string inventory =
      replyPath(extractJSONStrValue(member(json.get(), "FirmwareInventory"), "@odata.id"));
  if (!inventory.empty()) m_inventoryPath = inventory;
  const std::string push = replyPath(extractJSONStrValue(json.get(), "HttpPushUri"));
  const std::string multipart = replyPath(extractJSONStrValue(json.get(), "MultipartHttpPushUri"));
  if (push.empty() && multipart.empty()) {
    // A reply without push paths leaves the paths and the upload kind as they were.
    LOG("sendQueryredfish response ZPH = %s", printed(json.get()).c_str());
    return;
  }
  // Both paths end up the same, and multipart wins. With push "/a" and multipart "/b", install and
  // upload both become "/b"; with push "/a" alone, both become "/a".
  m_installPath = push;
  m_uploadPath = multipart;
  if (!m_uploadPath.empty()) {
    m_installPath = m_uploadPath;
    // This flag belongs to KQTCurlCommon, not to this object, so the last reply parsed by any
    // instance sets it for all users.
    KQTCurlCommon::g_multipartUpload = true;
    if (m_connectedType == KQT_BMC_MIRELO) m_rollbackPath = m_uploadPath;
  } else {
    m_uploadPath = m_installPath;
    KQTCurlCommon::g_multipartUpload = false;
  }
  LOG("sendQueryredfish response ZPH = %s", printed(json.get()).c_str());
}

// Returns 0 on every path; a caller learns of a new address only through host and port, which stay
// as they were unless enabling succeeds.
uint32_t KQTImplRedfishServiceInfo::refreshUSBNIConnection(std::string& host, long& port,
                                                           std::string& interfaceName) {
  LOG("Refreshing the usbnic channel connection.");
  IKQTUsbnicInterface* usbnic = nullptr;
  if (KQTUsbnicIPMIHelper::GetIf() != nullptr)
    usbnic = new (std::nothrow) KQTImplUsbnicInterface(KQTUsbnicIPMIHelper::GetIf());
  // Without a helper, or if the allocation fails, the library's own factory is tried. Either way
  // the object is deleted here, on each way out after this point.
  if (usbnic == nullptr && API_KQT_REDFISH::CreateUsbnicInterface(&usbnic) != 0) return 0;
  usbnic->ForceDisable();
  LOG("USBNIC Connection disabled");
  if (!KQTRedfishWait::Pause(kRetrySleepSeconds)) {
    // Stopping: the USB network stays off; nothing more is sent over it.
    delete usbnic;
    return 0;
  }
  std::string address;
  int newPort = 0;
  std::string name = interfaceName;
  // A success code with an empty address is not accepted, since it would overwrite a host that may
  // still be usable.
  if (usbnic->ForceEnable(&address, &newPort, &name) == 0 && !address.empty()) {
    LOG("USBNIC Connection enabled");
    host = address;
    port = newPort;
  }
  delete usbnic;
  return 0;
}
