/*
 * Queries a management controller over Redfish and turns its JSON replies into status objects, a
 * generation code or a ready/not-ready answer. The GET queries for attributes, firmware and BMC
 * readiness share runQuery, which converts the HTTP status, hands the body to a parser and
 * releases the response; the TW service query posts and does these steps itself. The three waits
 * repeat such queries through readinessWait until the service is ready, the time is used up or the
 * token is refused. Objects handed out through an info pointer belong to the caller.
 */
#include "KQTImplRedfishSystemInfo.h"

#include <functional>
#include <memory>
#include <new>

#include <cJSON.h>

#include "CPlatformLayer.h"
#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishWait.h"

using API_KQT_REDFISH::extractJSONStrValue;
using KQTCurlCommon::HttpResponse;

namespace {

const char* const kTWAttrPath = "/redfish/v1/Systems/System.Embedded.1";
const char* const kTWServicePath =
    "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornTWService/Actions/"
    "VornTWService.GetRemoteServicesAPIStatus";
const char* const kMireloPath = "/redfish/v1/Managers/Mirelo.Embedded.1";
const char* const kZPHPath = "/redfish/v1/Managers/bmc";
const char* const kGenerationPath =
    "/redfish/v1/Systems/System.Embedded.1/Oem/Vorn/VornSystem/System.Embedded.1";

// cJSON_Delete frees the whole tree, so pointers obtained through member() are valid only while
// the Json they came from is alive.
struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// The length is passed so that parsing stops at the end of the body. Text that is not JSON gives
// an empty Json, which callers must test before reading members.
Json parse(const std::string& body) {
  return Json(cJSON_ParseWithLength(body.c_str(), body.size()));
}

// Gives an empty string for null or a failed print. The buffer comes from cJSON's own allocator,
// so it is copied and then handed back through cJSON_free.
std::string printed(const cJSON* json) {
  if (json == nullptr) return {};
  char* text = cJSON_Print(json);
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

// Passes null through so that lookups can be nested: when Oem is missing, the lookups of Vorn and
// VornSystem inside it give null too. cJSON_GetObjectItem compares names without regard to case.
const cJSON* member(const cJSON* json, const char* name) {
  return json ? cJSON_GetObjectItem(json, name) : nullptr;
}

// Steps shared by the queries: request, status conversion, closing log lines.
template <typename Send, typename OnBody>
uint32_t runQuery(Send send, OnBody onBody) {
  HttpResponse response;
  const uint32_t sent = send(response);
  uint32_t code = sent;
  // A non-zero send code skips status conversion and parsing and is returned as it is. Otherwise
  // the converted status must be 0 before onBody sees the body, and onBody's result becomes the
  // final code.
  if (sent == 0) {
    code = KQTCurlCommon::ConvertHTTPStatus(response.httpStatus);
    if (code == 0) code = onBody(response.Body());
  }
  if (sent == 0) LOG("HTTP Status: %d", static_cast<int>(response.httpStatus));
  LOG("Ret code = %d", static_cast<int>(code));
  // Released only after onBody has run, because the body it parses comes from this response.
  response.Release();
  return code;
}

}  // namespace

KQTImplRedfishSystemInfo::KQTImplRedfishSystemInfo(const KQTRedfishConnection& connection)
    : m_socketInfo(connection.socketInfo),
      m_auth(connection.auth),
      m_waitSettings(connection.waitSettings) {}

IKQTRedfishTWAttributeInfo* KQTImplRedfishSystemInfo::parseTWAttrServiceQueryResponse(
    const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  LOG("Redfish Tw Attr Resp = %s", printed(json.get()).c_str());
  // A reply without this branch still counts as a success: the object is made with an empty id.
  // Only unparsable text or a failed allocation gives null.
  const cJSON* system = member(member(member(json.get(), "Oem"), "Vorn"), "VornSystem");
  const std::string id =
      system ? API_KQT_REDFISH::convertDecToHexa(extractJSONStrValue(system, "SystemID")) : "";
  return new (std::nothrow) KQTImplRedfishTWAttribute(id, "", "");
}

IKQTRedfishTWAttributeInfo* KQTImplRedfishSystemInfo::parseTWServiceQueryResponse(
    const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  const std::string status = extractJSONStrValue(json.get(), "Status");
  LOG(" Status = %s, Tw Status JSON = %s", status.c_str(), printed(json.get()).c_str());
  // Both states come from the same reply, so one object can answer the TW wait and the Mirelo
  // wait. The id stays empty because only the attribute query fills it.
  return new (std::nothrow)
      KQTImplRedfishTWAttribute("", extractJSONStrValue(json.get(), "TWStatus"), status);
}

IKQTRedfishMireloInfo* KQTImplRedfishSystemInfo::parseMireloServiceQueryResponse(
    const std::string& body) {
  Json json = parse(body);
  if (!json) return nullptr;
  LOG(" MireloServiceQueryResponse = %s", printed(json.get()).c_str());
  return new (std::nothrow)
      KQTImplRedfishMireloInfo(extractJSONStrValue(json.get(), "FirmwareVersion"));
}

uint32_t KQTImplRedfishSystemInfo::parseAndCheckBMCReadyServiceResponse(const std::string& body) {
  Json json = parse(body);
  if (!json) return KQT_REDFISH_BAD_JSON;
  const cJSON* vorn = member(member(json.get(), "Oem"), "Vorn");
  LOG("BMC Oem Attr Resp = %s", printed(vorn).c_str());
  // Without the Oem/Vorn object there is nothing to judge readiness by, so this is a plain
  // failure, kept apart from the bad-JSON code above.
  if (vorn == nullptr) return KQT_REDFISH_FAILURE;
  const std::string ready = extractJSONStrValue(vorn, "BMCReady");
  // The comparison is exact and case-sensitive: "Ready" or "true" gives 0, while "ready" or an
  // empty value ends in KQT_REDFISH_FAILURE.
  if (ready == "Ready" || ready == "true") {
    LOG("BMCReady is %s", ready.c_str());
    return 0;
  }
  return KQT_REDFISH_FAILURE;
}

// Runs one query whose body becomes a heap object. *info is written only when the request
// succeeded and its status converted to 0, so callers should preset their pointer to null.
template <typename Holder, typename Parse>
static uint32_t holderQuery(const std::string& host, Holder** info, Parse parseBody,
                            const std::function<uint32_t(HttpResponse&)>& send) {
  if (host.empty()) return KQT_REDFISH_FAILURE;
  return runQuery(send, [&](const std::string& body) -> uint32_t {
    Holder* holder = parseBody(body);
    // Ownership passes to the caller through info. With nowhere to put the object it is deleted
    // here, so a null info still works as a plain check of the reply.
    if (info != nullptr) {
      *info = holder;
    } else {
      delete holder;
    }
    return holder == nullptr ? KQT_REDFISH_BAD_JSON : 0;
  });
}

uint32_t KQTImplRedfishSystemInfo::sendQuerytoRedfishTWAttrService(
    IKQTRedfishTWAttributeInfo** info) {
  return holderQuery<IKQTRedfishTWAttributeInfo>(
      m_socketInfo.host, info, parseTWAttrServiceQueryResponse, [this](HttpResponse& r) {
        return KQTCurlCommon::GetURL(m_socketInfo, kTWAttrPath, m_auth, &r, true);
      });
}

// Posts an empty JSON object to the service action and parses the status reply. GetTWServiceInfo
// and GetMireloServiceInfo both end here; they differ only in which status their callers read from
// the object.
uint32_t KQTImplRedfishSystemInfo::sendQuerytoRedfishTWService(IKQTRedfishTWAttributeInfo** info) {
  LOG("sendQuerytoRedfishTWService start");
  if (m_socketInfo.host.empty()) return KQT_REDFISH_FAILURE;
  HttpResponse response;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(m_auth);
  headers["Content-Type"] = "application/json";
  const auto connection = KQTCurlCommon::CreateConnectionInfo(m_socketInfo, kTWServicePath,
                                                              m_socketInfo.interfaceName, m_auth);
  cJSON* empty = cJSON_CreateObject();
  const std::string body = printed(empty);
  cJSON_Delete(empty);
  LOG("PostData: %s", body.c_str());
  uint32_t code = KQTCurlCommon::PostURL(connection, body, headers, &response);
  // The header values were built from m_auth, so they are wiped once the request is done, whether
  // it succeeded or not. The loop binds by reference, since clearing copies would leave the map
  // unchanged.
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  if (code == 0) {
    IKQTRedfishTWAttributeInfo* holder = parseTWServiceQueryResponse(response.Body());
    if (holder == nullptr) code = KQT_REDFISH_BAD_JSON;
    if (info != nullptr)
      *info = holder;
    else
      delete holder;
  }
  LOG("sendQuerytoRedfishTWService HTTP_Status = %d , Ret code = %d",
      static_cast<int>(response.httpStatus), static_cast<int>(code));
  response.Release();
  return code;
}

uint32_t KQTImplRedfishSystemInfo::sendQuerytoRedfishMireloService(IKQTRedfishMireloInfo** info) {
  return holderQuery<IKQTRedfishMireloInfo>(
      m_socketInfo.host, info, parseMireloServiceQueryResponse, [this](HttpResponse& r) {
        return KQTCurlCommon::GetURL(m_socketInfo, kMireloPath, m_auth, &r, true);
      });
}

uint32_t KQTImplRedfishSystemInfo::getRedfishZPHServiceStatus() {
  if (m_socketInfo.host.empty()) return KQT_REDFISH_FAILURE;
  return runQuery(
      [this](HttpResponse& r) {
        return KQTCurlCommon::GetURL(m_socketInfo, kZPHPath, m_auth, &r, true);
      },
      [](const std::string& body) { return parseAndCheckBMCReadyServiceResponse(body); });
}

uint32_t KQTImplRedfishSystemInfo::GetTWAttributeInfo(IKQTRedfishTWAttributeInfo** info) {
  return sendQuerytoRedfishTWAttrService(info);
}

uint32_t KQTImplRedfishSystemInfo::GetTWServiceInfo(IKQTRedfishTWAttributeInfo** info) {
  return sendQuerytoRedfishTWService(info);
}

uint32_t KQTImplRedfishSystemInfo::GetMireloServiceInfo(IKQTRedfishTWAttributeInfo** info) {
  return sendQuerytoRedfishTWService(info);
}

uint32_t KQTImplRedfishSystemInfo::GetMireloInfo(IKQTRedfishMireloInfo** info) {
  return sendQuerytoRedfishMireloService(info);
}

// Maps the SystemGeneration text to a code and remembers it. An empty body gives 0 and leaves the
// stored value alone; text that is not JSON, or JSON without a generation, returns the value
// stored earlier.
int32_t KQTImplRedfishSystemInfo::parseServiceQueryResponseForRemoteSystemGeneration(
    const std::string& body) {
  if (body.empty()) return 0;
  Json json = parse(body);
  if (!json) return m_remoteGeneration;
  const std::string generation = extractJSONStrValue(json.get(), "SystemGeneration");
  if (!generation.empty()) {
    static const struct {
      const char* label;
      int32_t code;
    } kLabels[] = {{"T3", 2}, {"T4", 3}, {"T5", 4}, {"T6", 5}, {"T7", 6}};
    // Reset first, so that a text with no known label gives 0 and not an older code. Matching is
    // by substring and the first label in table order wins: a text containing "T6" gives 5.
    m_remoteGeneration = 0;
    for (const auto& label : kLabels)
      if (generation.find(label.label) != std::string::npos) {
        m_remoteGeneration = label.code;
        break;
      }
  }
  LOG("parseServiceQueryResponseForRemoteSystemGeneration response = %s",
      printed(json.get()).c_str());
  return m_remoteGeneration;
}

uint32_t KQTImplRedfishSystemInfo::GetRemoteSystemGeneration() {
  if (m_socketInfo.host.empty()) {
    LOG("IP Address Invalid");
    return KQT_REDFISH_FAILURE;
  }
  HttpResponse response;
  int retryCount = 3;
  uint32_t code = 0;
  // Only 500 and 503 are tried again. The counter is tested after the pause, passing at 3, 2 and 1
  // and stopping at 0, so at most four requests are sent; a pause that returns false ends the loop
  // sooner.
  for (;;) {
    code = KQTCurlCommon::GetURL(m_socketInfo, kGenerationPath, m_auth, &response, true);
    const int status = static_cast<int>(response.httpStatus);
    // A refused token is final: asking again only repeats the refusal.
    if (status != 500 && status != 503) {
      LOG(" QuerytoRedfishServiceSystemGeneration HTTP Status: %d, RetryCount=%d, retcode=%d",
          status, retryCount, static_cast<int>(code));
      break;
    }
    LOG(" QuerytoRedfishServiceSystemGeneration HTTP Status: %d, RetryCount = %d, sleepSec = %d, "
        "retCode=%d",
        status, retryCount, 10, static_cast<int>(code));
    LOG("Response : %s", KQTCurlCommon::LogExcerpt(response.Body()).c_str());
    if (!KQTRedfishWait::Pause(10)) break;
    if (retryCount-- == 0) break;
  }
  const int32_t generation = parseServiceQueryResponseForRemoteSystemGeneration(response.Body());
  response.Release();
  return static_cast<uint32_t>(generation);
}

namespace {

// The loop the three readiness waits share.
template <typename Query>
uint32_t readinessWait(const KQTRedfishWaitSettings* settings, bool checkEnabled,
                       const char* startLine, const char* nullLine, const char* offLine,
                       const char* notReadyLine, Query query, bool returnLastCode) {
  LOG("%s", startLine);
  // Missing settings or a disabled check count as ready, so the caller goes on without a request
  // being sent.
  if (settings == nullptr) {
    LOG("%s", nullLine);
    return 0;
  }
  if (!checkEnabled) {
    LOG("%s", offLine);
    return 0;
  }
  // Adds up the poll intervals, not the time the queries take. With an interval of 30 and a
  // maximum of 60 it runs 30, 60, 90 and the wait ends after the third query, because the maximum
  // must be exceeded.
  int32_t waited = 0;
  for (;;) {
    uint32_t lastCode = 0;
    if (query(lastCode)) return 0;
    // A status query can return 0 while the service is still not ready. Returning that code would
    // read as success, so those waits pass false and get KQT_REDFISH_FAILURE.
    const uint32_t notReady = returnLastCode ? lastCode : KQT_REDFISH_FAILURE;
    // A refused token is final: the controller will not get ready for it.
    if (lastCode == (KQT_REDFISH_HTTP_STATUS_BASE | 401)) {
      LOG("Readiness query refused (401): not waiting on");
      return notReady;
    }
    const bool paused = KQTRedfishWait::Pause(settings->pollInterval);
    waited += settings->pollInterval;
    // notReadyLine is used as the format, so each caller's text must take exactly two integers:
    // the time waited, then the maximum.
    LOG(notReadyLine, waited, settings->maxWait);
    if (waited > settings->maxWait || !paused) return notReady;
  }
}

}  // namespace

uint32_t KQTImplRedfishSystemInfo::waitTillMireloReadyToPerformJob() {
  const bool enabled = m_waitSettings != nullptr && m_waitSettings->mireloCheckEnabled;
  return readinessWait(
      m_waitSettings, enabled, "waitTillMireloReady start", "TW Ready object is NULL",
      "TW Ready check is false.",
      "waitTillMirelo is not ready. Waiting for %d havingwith max wait time %d",
      [this](uint32_t& code) {
        // Starts as null on each poll, since a failed request leaves it unwritten. The delete
        // below comes after the log line, which still reads the object.
        IKQTRedfishTWAttributeInfo* info = nullptr;
        code = GetMireloServiceInfo(&info);
        const bool ready =
            code == 0 && info != nullptr && info->GetMireloServiceStatus() == "Ready";
        if (ready) LOG("waitTillMirelo is : %s", info->GetMireloServiceStatus().c_str());
        delete info;
        return ready;
      },
      false);
}

// Sends the same request as the Mirelo wait and obeys the same mireloCheckEnabled setting, but
// judges GetTWServiceStatus.
uint32_t KQTImplRedfishSystemInfo::waitTillTWReadyToPerformJob() {
  const bool enabled = m_waitSettings != nullptr && m_waitSettings->mireloCheckEnabled;
  return readinessWait(
      m_waitSettings, enabled, "waitTillTWReady start", "TW Ready object is NULL",
      "TW Ready check is false.",
      "waitTillTWReady TW is not ready. Waiting for %d havingwith max wait time %d",
      [this](uint32_t& code) {
        IKQTRedfishTWAttributeInfo* info = nullptr;
        code = GetTWServiceInfo(&info);
        const bool ready = code == 0 && info != nullptr && info->GetTWServiceStatus() == "Ready";
        if (ready) LOG("waitTillTWReady TW is ready to : %s", info->GetTWServiceStatus().c_str());
        delete info;
        return ready;
      },
      false);
}

uint32_t KQTImplRedfishSystemInfo::waitTillZPHReadyToPerformJob() {
  const bool enabled = m_waitSettings != nullptr && m_waitSettings->bmcCheckEnabled;
  return readinessWait(
      m_waitSettings, enabled, "waitTillZPHReady start", "BMC Ready object is NULL",
      "BMC Ready check is false.",
      "waitTillBMC is not ready. Waiting for %d havingwith max wait time %d",
      [this](uint32_t& code) {
        code = getRedfishZPHServiceStatus();
        // Ready and code 0 are the same thing here, so a not-ready code is never 0 and this wait
        // can return the last code to its caller.
        return code == 0;
      },
      true);
}
