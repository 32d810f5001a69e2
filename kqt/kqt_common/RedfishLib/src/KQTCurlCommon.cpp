// Sends the Redfish client's HTTPS requests through a libcurl that is loaded at run time.
// LoadLibraryAPI has to succeed first, because each library call goes through the function table
// it fills. A caller builds a ConnectionInfo and headers, or lets GetURL do so. The request
// functions then take one shared mutex and go through runTransfer, which creates a handle, applies
// the request's own options, performs the transfer and releases everything. On success the reply's
// streams and status move into the caller's HttpResponse. Time bounds shrink to the work time
// left, and a stop request ends a transfer under way.
#define CURL_DISABLE_DEPRECATION 1
#include "KQTCurlCommon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include <cJSON.h>
#include <curl/curl.h>

#include "CPlatformLayer.h"
#include "HostProcess.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishInterfaces.h"
#include "KQTRedfishSettings.h"
#include "KQTRedfishWait.h"

// The library's types and option numbers come from its header; the library
// itself is only ever reached through the function table below.

#include "KQTRedfishLog.h"

namespace KQTCurlCommon {

// Chooses the form of FileUploadForPostData: true sends a multipart form with update parameters,
// false streams the bare file as the body of a PUT.
bool g_multipartUpload = false;

namespace {

using fn_easy_init = CURL* (*)();
using fn_easy_perform = CURLcode (*)(CURL*);
using fn_easy_cleanup = void (*)(CURL*);
using fn_easy_setopt = CURLcode (*)(CURL*, CURLoption, ...);
using fn_slist_free_all = void (*)(curl_slist*);
using fn_slist_append = curl_slist* (*)(curl_slist*, const char*);
using fn_easy_getinfo = CURLcode (*)(CURL*, CURLINFO, ...);
using fn_formadd = CURLFORMcode (*)(curl_httppost**, curl_httppost**, ...);
using fn_formfree = void (*)(curl_httppost*);

// Nothing here closes this handle: the addresses in g_functions point into the library and would
// dangle if it were unloaded.
void* kqt_curl_dll_handle = nullptr;
// Indexed by CurlFunctionId; an entry is null until LoadLibraryAPI has found that function.
std::array<void*, CURL_FUNCTION_COUNT> g_functions{};
// Held for the whole of a transfer, so requests from several threads go out one after another. The
// request functions must not call each other while holding it, since the mutex is not recursive.
std::mutex KQT_curl_api_pthread_mutex;
// Read when a handle is set up and again by the receive callbacks on each delivery, so a change
// also affects the size limits of a transfer under way.
TransferBounds g_bounds;

constexpr int GET_SLEEP_SECONDS = 10;
constexpr int GET_RETRY_LIMIT = 10;
// Counts transfers that bring no HTTP answer; GET_RETRY_LIMIT counts the repeats after an answer
// whose status is worth retrying. The two limits nest in GetURL.
constexpr int GET_TRANSFERS_PER_ATTEMPT = 3;
// Bounds for a transfer that the library would otherwise leave open.
constexpr long CONNECT_TIMEOUT_SECONDS = 60;
// Works with the limit of 1 byte per second set in createCurlHandle: a transfer that stays below
// that rate for 120 seconds is ended, even if its overall time bound is not yet used up.
constexpr long LOW_SPEED_TIME_SECONDS = 120;
// The library probe's listing is a few lines; a probe that hangs is given up.
constexpr std::size_t kCommandOutputBytes = 64 * 1024;
constexpr std::chrono::seconds kCommandTimeout{30};

template <typename F>
F fn(CurlFunctionId id) {
  // F must be the exact pointer type of the function stored under id, because the table holds
  // untyped addresses and the compiler cannot notice a mismatch. The entry is not checked for null
  // here.
  return reinterpret_cast<F>(g_functions[id]);
}

struct NamedFunction {
  int32_t id;
  const char* name;
};

// LoadLibraryAPI looks the functions up in this order and stops at the first that is missing. A
// new function needs an id, a pointer type above and a row here, or its table entry stays null.
constexpr NamedFunction kFunctionOrder[] = {
    {CURL_EASY_INIT, "curl_easy_init"},       {CURL_EASY_SETOPT, "curl_easy_setopt"},
    {CURL_EASY_PERFORM, "curl_easy_perform"}, {CURL_EASY_CLEANUP, "curl_easy_cleanup"},
    {CURL_SLIST_APPEND, "curl_slist_append"}, {CURL_SLIST_FREE_ALL, "curl_slist_free_all"},
    {CURL_EASY_GETINFO, "curl_easy_getinfo"}, {CURL_FORMADD, "curl_formadd"},
    {CURL_FORMFREE, "curl_formfree"},
};

// A transfer's time bound, never past the time the work has left (at least a
// second: the library reads 0 as no bound at all).
long withinRemaining(long boundSeconds) {
  const std::chrono::milliseconds left = KQTRedfishWait::Remaining();
  // The maximum means that no deadline is set. It has to be caught before the rounding below,
  // where adding 999 to it would overflow.
  if (left == std::chrono::milliseconds::max()) return boundSeconds;
  // Rounds up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2, and 0 ms gives 0,
  // which the clamp raises to 1. The clamp needs boundSeconds to be at least 1, since its lower
  // limit may not exceed its upper one.
  const long leftSeconds = static_cast<long>((left.count() + 999) / 1000);
  return std::clamp(leftSeconds, 1L, boundSeconds);
}

// The library calls this during a transfer, and a non-zero result makes it give up with
// CURLE_ABORTED_BY_CALLBACK, the same code that runTransfer returns when the work has to stop
// before it starts.
int stopWhenTold(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return KQTRedfishWait::MustStop() ? 1 : 0;
}

// The transfer's socket never reaches a command that the process runs.
int markCloseOnExec(void*, curl_socket_t fd, curlsocktype) {
  // The flags are read first so that only the close-on-exec bit is added. A failure here does not
  // stop the connection: the callback reports success in either case.
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Certificate errors that mean the controller's identity was not proven.
bool isVerificationFailure(int32_t code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
         code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

void logTransferFailure(const ConnectionInfo& info, int32_t result) {
  if (isVerificationFailure(result))
    LOG("TLS verification of the controller's certificate failed for %s (error %d)",
        info.url.c_str(), result);
}

bool ciEquals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Runs one transfer: set-up, header list, request options, perform, completion.
template <typename Options>
int32_t runTransfer(const char* name, const ConnectionInfo& info, const HeaderMap& headers,
                    HttpResponse* response, Options options) {
  // Checked before a handle exists, so a request that comes too late costs no connection. The
  // response is left as it was.
  if (KQTRedfishWait::MustStop()) {
    LOG("%s not sent: the run is stopping or out of time", name);
    return CURLE_ABORTED_BY_CALLBACK;
  }
  CurlHandle handle = createCurlHandle(info);
  if (handle.curl == nullptr) {
    LOG("%s Ret Value = %d", name, static_cast<int>(KQT_REDFISH_FAILURE));
    return KQT_REDFISH_FAILURE;
  }
  handle.headerList = addHttpHeader(handle.curl, headers);
  // The options callback sets what is particular to one request and returns false when the library
  // refused something it depends on. The transfer is then not performed, so a request never goes
  // out half set up, but the handle still passes through the release below.
  if (!options(handle)) {
    handle.result = CURLE_FAILED_INIT;
  } else {
    handle.result = fn<fn_easy_perform>(CURL_EASY_PERFORM)(static_cast<CURL*>(handle.curl));
  }
  // The result is copied before the release, and both success and failure pass through that one
  // release, which frees the handle, header list and form and decides who owns the streams.
  const int32_t result = handle.result;
  logTransferFailure(info, result);
  releaseCurlHandle(handle, response);
  LOG("%s Ret Value = %d", name, result);
  return result;
}

template <typename Transfer>
uint32_t publicRequest(const char* logFormat, const ConnectionInfo& info, HttpResponse* response,
                       Transfer transfer) {
  // Checked before the lock and the transfer, since the status is read from the response
  // afterwards.
  if (response == nullptr) {
    LOG("HTTPResponse handle is NULL");
    return KQT_REDFISH_FAILURE;
  }
  // The format must hold exactly one %s, which takes the URL.
  LOG(logFormat, info.url.c_str());
  int32_t result;
  {
    // The lock covers the transfer alone; the result is converted after it is given back.
    std::lock_guard<std::mutex> lock(KQT_curl_api_pthread_mutex);
    result = transfer();
  }
  // A non-zero result means that no complete answer came, so the status in the response was not
  // set by this transfer and must not be converted.
  if (result != 0) return ConvertCURLErrorCode(result);
  return ConvertHTTPStatus(response->httpStatus);
}

// The host's library may be older than this code: an option it refuses is
// logged, never passed over in silence.
CURLcode checked(CURLoption option, CURLcode code) {
  if (code != CURLE_OK)
    LOG("The HTTP library refused option %d (error %d)", static_cast<int>(option),
        static_cast<int>(code));
  return code;
}

template <typename Value>
CURLcode setoptOf(void* curl, CURLoption option, Value value) {
  // The library's function is variadic and reads its argument by the option's kind, so Value must
  // have exactly the right type: long for numbers, curl_off_t for the _LARGE options, a pointer
  // otherwise. The setopt overloads below fix the type for the common kinds.
  return checked(option,
                 fn<fn_easy_setopt>(CURL_EASY_SETOPT)(static_cast<CURL*>(curl), option, value));
}

CURLcode setopt(CurlHandle& h, CURLoption option, long value) {
  return setoptOf(h.curl, option, value);
}
CURLcode setopt(CurlHandle& h, CURLoption option, const char* value) {
  return setoptOf(h.curl, option, value);
}
CURLcode setopt(CurlHandle& h, CURLoption option, void* value) {
  return setoptOf(h.curl, option, value);
}

// The bit-mask form of the protocol limit, which a library older than 7.85
// takes instead of the text form (named by number: newer headers mark it
// deprecated).
constexpr CURLoption kProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);

// Limits a transfer (or where it may be redirected) to the named protocols:
// the text form, else the older bit mask. False when the library takes neither.
bool limitProtocols(CurlHandle& h, CURLoption names, const char* list, CURLoption mask, long bits) {
  // On a library that knows only the bit mask, the first call is refused and logged by checked,
  // and the second one decides the result.
  if (setopt(h, names, list) == CURLE_OK) return true;
  LOG("Limiting the protocols by their bit mask instead");
  return setopt(h, mask, bits) == CURLE_OK;
}

// Builds the JSON for the UpdateParameters part of a multipart upload. Both known controller types
// ask for the image to be applied on reset; OpenBMC also gets a target and an Oem operation, while
// Mirelo gets an empty Targets list. Another type gives an empty string, as does a failed
// allocation of the root object.
std::string updateParameters(KQT_BMC_TYPES type) {
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return {};
  if (type == KQT_BMC_OPENBMC) {
    cJSON* targets = cJSON_AddArrayToObject(root, "Targets");
    cJSON_AddItemToArray(targets, cJSON_CreateString("/redfish/v1/Managers/bmc"));
    cJSON* oem = cJSON_AddObjectToObject(root, "Oem");
    cJSON* vorn = cJSON_AddObjectToObject(oem, "Vorn");
    cJSON_AddStringToObject(vorn, "OperationType", "update");
    cJSON_AddStringToObject(root, "@Redfish.OperationApplyTime", "OnReset");
  } else if (type == KQT_BMC_MIRELO) {
    cJSON_AddArrayToObject(root, "Targets");
    cJSON_AddStringToObject(root, "@Redfish.OperationApplyTime", "OnReset");
  } else {
    cJSON_Delete(root);
    return {};
  }
  char* printed = cJSON_Print(root);
  std::string text = printed ? printed : "";
  // The printed text is a separate allocation from the tree, so it is freed on its own once
  // copied; deleting the root then frees the nested objects and arrays with it.
  cJSON_free(printed);
  cJSON_Delete(root);
  return text;
}

// Adds a form of parts; each part is a name with either a file or a text.
struct FormPart {
  // Exactly one of file and text is meant to be set: file wins if both are, and text is
  // dereferenced when file is null. A null type leaves the content type to the library. The
  // strings are only pointed to and must outlive the call to buildForm.
  const char* name;
  const std::string* file;
  const std::string* text;
  const char* type;
};

bool buildForm(CurlHandle& h, std::initializer_list<FormPart> parts) {
  curl_httppost* first = nullptr;
  curl_httppost* last = nullptr;
  auto formadd = fn<fn_formadd>(CURL_FORMADD);
  for (const FormPart& part : parts) {
    // The four calls differ only in their argument lists, because a variadic list cannot leave out
    // an option: a file or a text, each with or without a content type, and each closed by
    // CURLFORM_END.
    CURLFORMcode rc;
    if (part.file != nullptr && part.type != nullptr)
      rc = formadd(&first, &last, CURLFORM_COPYNAME, part.name, CURLFORM_FILE, part.file->c_str(),
                   CURLFORM_CONTENTTYPE, part.type, CURLFORM_END);
    else if (part.file != nullptr)
      rc = formadd(&first, &last, CURLFORM_COPYNAME, part.name, CURLFORM_FILE, part.file->c_str(),
                   CURLFORM_END);
    else if (part.type != nullptr)
      rc = formadd(&first, &last, CURLFORM_COPYNAME, part.name, CURLFORM_COPYCONTENTS,
                   part.text->c_str(), CURLFORM_CONTENTTYPE, part.type, CURLFORM_END);
    else
      rc = formadd(&first, &last, CURLFORM_COPYNAME, part.name, CURLFORM_COPYCONTENTS,
                   part.text->c_str(), CURLFORM_END);
    if (rc != CURL_FORMADD_OK) {
      // The parts added so far are handed to the handle even on failure, so that releaseCurlHandle
      // frees them.
      h.form = first;
      return false;
    }
  }
  // The handle must own the form until the transfer is over, because the library reads it, and the
  // files it names, only while performing.
  h.form = first;
  return setopt(h, CURLOPT_HTTPPOST, static_cast<void*>(first)) == CURLE_OK;
}

// An image takes longer to send than a request: the upload's own time bound.
bool boundAsUpload(CurlHandle& h) {
  // createCurlHandle has already set the shorter-lived request bound on the same option; this
  // later call replaces it, so it must run from the options callback, after the handle is made.
  return setopt(h, CURLOPT_TIMEOUT, withinRemaining(Bounds().uploadSeconds)) == CURLE_OK;
}

}  // namespace

// Frees the reply and returns to the state of no answer, with status -1. The pointers are nulled,
// so releasing twice or reusing the object for another request does no harm.
void HttpResponse::Release() {
  delete headerStream;
  delete bodyStream;
  headerStream = nullptr;
  bodyStream = nullptr;
  httpStatus = -1;
  requestSent = false;
}

// The password is wiped before the string's memory is given back; the copy that createCurlHandle
// makes for the library is wiped there.
ConnectionInfo::~ConnectionInfo() { API_KQT_REDFISH::SecureClear(password); }

// Returns the command's output, bounded in size and time. A command that failed and one that
// printed nothing both give an empty string; only the log tells them apart.
std::string executeCommand(const std::string& command) {
  const HostCommandResult result =
      HostProcess::Commands().Read(command, kCommandOutputBytes, kCommandTimeout);
  if (!hostCommandSucceeded(result)) {
    LOG("%s :Failed(%d)", command.c_str(), result.status);
    return {};
  }
  return result.output;
}

std::string getCurlLibName() {
  const std::string listing = executeCommand("ldconfig -p | grep libcurl.so");
  std::string first = listing;
  // The listing starts with a tab and the file name; take the first word.
  std::size_t begin = first.find_first_not_of(" \t\r\n");
  // An empty or blank listing means no library was found; LoadLibraryAPI sees the empty name and
  // does not try to load it.
  if (begin == std::string::npos) return {};
  std::size_t end = first.find_first_of(" \t\r\n", begin);
  // For a listing that starts with a tab and "libcurl.so.4 (libc6", begin is 1 and end is 13, so
  // the 12 characters "libcurl.so.4" are returned. When several libraries are listed, the first
  // one is taken.
  return first.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void populateCurlFuncPointers(int32_t id, void* address) {
  // The id is an index into the table, so one outside 0 to CURL_FUNCTION_COUNT - 1 would write
  // past it.
  if (id < 0 || id >= CURL_FUNCTION_COUNT) {
    LOG("Cannnot find function ID = %d", id);
    return;
  }
  g_functions[static_cast<std::size_t>(id)] = address;
}

bool isCurlFunctionLoaded(int32_t id) {
  return id >= 0 && id < CURL_FUNCTION_COUNT &&
         g_functions[static_cast<std::size_t>(id)] != nullptr;
}

// Finds the library, loads it once and fills the function table; 0 means that every function in
// kFunctionOrder was found. On ESXi the fixed path is used, elsewhere the name comes from the
// ldconfig listing. A later call keeps the library already loaded and looks the functions up
// again.
uint32_t LoadLibraryAPI() {
  std::string name = "/lib64/libcurl.so.4";
  KQTSingletonQueryHostOS* host = KQTSingletonQueryHostOS::GetInstance();
  if (host == nullptr || !host->IsESXiKernel()) name = getCurlLibName();
  if (kqt_curl_dll_handle == nullptr && !name.empty())
    kqt_curl_dll_handle = CPlatformLayer::Load_Library_without_Customization(name);
  LOG("CURL_LIB_NAME = %s", name.c_str());
  if (kqt_curl_dll_handle == nullptr) {
    LOG("Unable to load library = %s", name.c_str());
    return KQT_REDFISH_HTTP_LIBRARY_MISSING;
  }
  for (const NamedFunction& f : kFunctionOrder) {
    void* address = CPlatformLayer::GetProcAddress(kqt_curl_dll_handle, f.name);
    if (address == nullptr) {
      LOG("Unable to Get Address of function = %s", f.name);
      // Entries found before the missing one stay in the table, so the return value, not a single
      // loaded function, tells whether requests can be made.
      return KQT_REDFISH_HTTP_LIBRARY_MISSING;
    }
    populateCurlFuncPointers(f.id, address);
  }
  return 0;
}

namespace {

// A path goes after "https://host:port" as it stands: it must start the path
// part of that URL, and blanks or control characters would break the request.
bool isPlainPath(const std::string& path) {
  // The byte is taken as unsigned: with a signed char, bytes from 0x80 up would be negative and be
  // refused as if they were control characters.
  return !path.empty() && path[0] == '/' &&
         std::none_of(path.begin(), path.end(),
                      [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

// "https://" + the controller's address (in brackets for IPv6) + ":" + port,
// as every request's URL starts.
std::string controllerOrigin(const KQTRedfishSocketInfo& controller) {
  const std::string host =
      controller.family == AF_INET6 ? "[" + controller.host + "]" : controller.host;
  return "https://" + host + ":" + std::to_string(controller.port);
}

constexpr long kDefaultHttpsPort = 443;

// An address with its link-local zone apart ("fe80::1%usb0"); a zone in a URL is written "%25".
struct ZonedAddress {
  std::string address;
  std::string zone;
};

ZonedAddress splitZone(const std::string& host, bool inUrl) {
  const std::size_t percent = host.find('%');
  if (percent == std::string::npos) return {host, ""};
  std::string zone = host.substr(percent + 1);
  // In a URL "fe80::1%25usb0" has the zone text "25usb0", which becomes "usb0". The size test
  // keeps a zone that is just "25", since nothing would be left of it. The controller's own
  // address is not written for a URL, so its zone is left as it is.
  if (inUrl && zone.size() > 2 && zone.compare(0, 2, "25") == 0) zone.erase(0, 2);
  return {host.substr(0, percent), zone};
}

// Whether `host` (of a URL, brackets removed when `bracketed`) names the controller's address
// once both are written the same way: IPv6 by its bytes and zone (a URL may leave the zone out,
// the host's own side of the link), IPv4 by its bytes, a name without regard to letter case.
bool sameHost(const std::string& host, bool bracketed, const std::string& controllerHost) {
  // The controller's address decides which comparison applies, and the URL's host must then be of
  // the same kind. Comparing bytes makes different spellings equal, such as "FE80:0::1" and
  // "fe80::1".
  const ZonedAddress controller = splitZone(controllerHost, false);
  // Sixteen bytes hold either kind of address; for IPv4 only the first four are written and
  // compared.
  unsigned char mine[16];
  unsigned char theirs[16];
  if (inet_pton(AF_INET6, controller.address.c_str(), mine) == 1) {
    const ZonedAddress named = splitZone(host, true);
    // An unbracketed host is refused here, as an IPv6 address in a URL needs brackets. A zone that
    // the URL does give has to match the controller's exactly, letter case included.
    return bracketed && inet_pton(AF_INET6, named.address.c_str(), theirs) == 1 &&
           std::memcmp(mine, theirs, sizeof mine) == 0 &&
           (named.zone.empty() || named.zone == controller.zone);
  }
  if (bracketed) return false;
  if (inet_pton(AF_INET, controllerHost.c_str(), mine) == 1)
    return inet_pton(AF_INET, host.c_str(), theirs) == 1 && std::memcmp(mine, theirs, 4) == 0;
  return !host.empty() && ciEquals(host, controllerHost.c_str());
}

// The port of a URL's authority after its host ("" for none: the default port); -1 when it is
// not a port number.
long portOf(const std::string& text) {
  if (text.empty()) return kDefaultHttpsPort;
  // Six characters are the colon and five digits, which also keeps stol far from overflow. A lone
  // ":" is refused, and so is ":70000", by the range check below.
  if (text[0] != ':' || text.size() < 2 || text.size() > 6 ||
      !std::all_of(text.begin() + 1, text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return -1;
  const long port = std::stol(text.substr(1));
  return port <= 65535 ? port : -1;
}

// The path of an absolute URI that names the controller's own origin; empty with `why` set when
// it names another place.
std::string pathOfOwnOrigin(const std::string& uri, const KQTRedfishSocketInfo& controller,
                            const char*& why) {
  const std::size_t schemeEnd = uri.find("://");
  // The scheme is compared without regard to letter case. Plain http is refused even for the right
  // host, since the path is later requested over https.
  if (schemeEnd == std::string::npos || !ciEquals(uri.substr(0, schemeEnd), "https")) {
    why = "neither a path nor an https address";
    return {};
  }
  const std::size_t authorityStart = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(uri.find_first_of("/?#", authorityStart), uri.size());
  const std::string authority = uri.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.find('@') != std::string::npos) {
    why = "user information in the address";
    return {};
  }
  const bool bracketed = !authority.empty() && authority[0] == '[';
  // An IPv6 address has colons of its own, so its end is the closing bracket; otherwise the first
  // colon starts the port.
  const std::size_t hostEnd = bracketed ? authority.find(']') : authority.find(':');
  if (bracketed && hostEnd == std::string::npos) {
    why = "an address that does not end";
    return {};
  }
  // Without a port, hostEnd is npos and the minimum turns it into the authority's length, so the
  // host is the whole authority and the port text below is empty, which portOf reads as 443.
  const std::string host = bracketed ? authority.substr(1, hostEnd - 1)
                                     : authority.substr(0, std::min(hostEnd, authority.size()));
  const std::size_t portStart = bracketed ? hostEnd + 1 : std::min(hostEnd, authority.size());
  if (!sameHost(host, bracketed, controller.host)) {
    why = "another host";
    return {};
  }
  // Whatever follows the host is passed on whole, so stray text after a closing bracket is no port
  // number and is refused here too.
  if (portOf(authority.substr(portStart)) != controller.port) {
    why = "another port";
    return {};
  }
  // An address without a path gives an empty string, or one starting with "?" or "#"; why is left
  // alone, and ControllerPath refuses the result with the reason it set before the call.
  return uri.substr(authorityEnd);
}

}  // namespace

// Turns a reference from a reply into a path on the controller. A path is taken as it stands; an
// absolute address must name the controller's own host and port and is cut down to its path. On
// refusal the result is false and path is empty.
bool ControllerPath(const std::string& reference, const KQTRedfishSocketInfo& controller,
                    std::string& path) {
  std::string candidate = reference;  // `path` may be the reference itself
  path.clear();
  const char* why = "blanks or control characters in the path";
  if (candidate.empty() || candidate[0] != '/') {
    why = "no path";
    candidate = pathOfOwnOrigin(candidate, controller, why);
  }
  // Both kinds of reference pass this check, so the path cut out of an absolute address is held to
  // the same rules as a plain one.
  if (!isPlainPath(candidate)) {
    LOG("Refused as a place of the controller: [%s] (%s)", LogExcerpt(reference).c_str(), why);
    return false;
  }
  path = candidate;
  return true;
}

// Gathers what createCurlHandle needs. A refused path leaves the URL empty, so the transfer fails
// instead of reaching a wrong place; the refusal shows in the log and in the request's error code,
// not in a return value here.
ConnectionInfo CreateConnectionInfo(const KQTRedfishSocketInfo& socketInfo, const std::string& path,
                                    const std::string& interfaceName,
                                    const KQTRedfishAuthentication& auth) {
  ConnectionInfo info;
  if (isPlainPath(path)) {
    info.url = controllerOrigin(socketInfo) + path;
  } else {
    LOG("Request path refused: [%s] is no path of the controller", LogExcerpt(path).c_str());
  }
  info.port = socketInfo.port;
  info.interfaceName = interfaceName;
  if (auth.kind == KQT_REDFISH_AUTH_BASIC) {
    info.basic = true;
    // The cast relies on kind: a method stored with the basic kind must really be a basic method.
    // Without one, user name and password stay empty while the request still counts as basic.
    if (auto* method = static_cast<IKQTRedfishBasicAuthMethod*>(auth.method)) {
      info.userName = method->GetUsername();
      info.password = method->GetPassword();
    }
  }
  return info;
}

// Makes the headers for one request. Basic credentials are not among them: they travel in
// ConnectionInfo and are set on the handle. With an empty token no Authorization header is added
// and the request goes out without one.
HeaderMap CreateHttpHeader(const KQTRedfishAuthentication& auth) {
  HeaderMap headers;
  if (auth.kind == KQT_REDFISH_AUTH_BASIC) {
    LOG("Using Basic Authentication");
  } else if (auth.kind == KQT_REDFISH_AUTH_TOKEN && auth.method != nullptr) {
    std::string token = static_cast<IKQTRedfishOAuthMethod*>(auth.method)->GetOAuthToken();
    if (!token.empty()) {
      headers["Authorization"] = "bearer " + token;
      LOG("Using OAuth Authentication");
    }
    // The copy in the map remains, so whoever owns the headers has to wipe it after use, as GetURL
    // does.
    API_KQT_REDFISH::SecureClear(token);
  }
  return headers;
}

void* addHttpHeader(void* curl, const HeaderMap& headers) {
  curl_slist* list = nullptr;
  auto append = fn<fn_slist_append>(CURL_SLIST_APPEND);
  for (const auto& [name, value] : headers) {
    std::string line = name + ":" + value;
    // The library copies the line, so it can be wiped at once. When appending fails it returns
    // null but leaves the old list intact; keeping the old pointer is what lets it be sent and
    // freed.
    if (curl_slist* grown = append(list, line.c_str())) list = grown;
    API_KQT_REDFISH::SecureClear(line);
  }
  // The handle only refers to the list, so the list must live until the handle is cleaned up. It
  // is returned for that reason, and releaseCurlHandle frees it.
  if (list != nullptr) setoptOf(curl, CURLOPT_HTTPHEADER, static_cast<void*>(list));
  return list;
}

// Makes a handle with the settings common to every request; a null curl member means failure, with
// nothing left to free. The streams are on the heap because the library keeps their addresses
// while the CurlHandle itself is returned by value. Refused options are logged and the set-up goes
// on.
CurlHandle createCurlHandle(const ConnectionInfo& info) {
  CurlHandle h;
  h.headerStream = new (std::nothrow) std::ostringstream();
  h.bodyStream = new (std::nothrow) std::ostringstream();
  if (h.headerStream == nullptr || h.bodyStream == nullptr ||
      !isCurlFunctionLoaded(CURL_EASY_INIT)) {
    delete h.headerStream;
    delete h.bodyStream;
    return CurlHandle{};
  }
  h.curl = fn<fn_easy_init>(CURL_EASY_INIT)();
  if (h.curl == nullptr) {
    LOG("CURL Init Failed");
    delete h.headerStream;
    delete h.bodyStream;
    return CurlHandle{};
  }
  setopt(h, CURLOPT_VERBOSE, 0L);
  // Function pointers travel as void* through the setopt overload; the library casts them back, so
  // each callback's signature has to match its option.
  setopt(h, CURLOPT_SOCKOPTFUNCTION, reinterpret_cast<void*>(&markCloseOnExec));
  if (!info.basic) {
    LOG("Using Usbnic Interface %s", info.interfaceName.c_str());
    // "if!" makes the name an interface, never a host name to resolve.
    const std::string device = "if!" + info.interfaceName;
    // The library copies string options, so device and the settings below may go out of scope
    // before the transfer.
    if (!info.interfaceName.empty()) setopt(h, CURLOPT_INTERFACE, device.c_str());
  }
  // Both checks are needed: the first proves that a trusted authority issued the certificate, the
  // second that it was issued for the address being contacted.
  setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  const KQTRedfishSettings::Settings settings = KQTRedfishSettings::Load();
  // Without a configured file or folder the library's own default certificate store stays in
  // force.
  if (!settings.caFile.empty()) setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caPath.empty()) setopt(h, CURLOPT_CAPATH, settings.caPath.c_str());
  // A redirect's Location is a place taken from a reply that no check sees before the library
  // would follow it (with the request's body and credentials): none is followed, and a 3xx
  // answer is the request's failure.
  setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  setopt(h, CURLOPT_HEADERFUNCTION, reinterpret_cast<void*>(&CallbackHeader));
  setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(h.headerStream));
  setopt(h, CURLOPT_WRITEFUNCTION, reinterpret_cast<void*>(&CallbackData));
  setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(h.bodyStream));
  setopt(h, CURLOPT_URL, info.url.c_str());
  setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (info.port != 0) setopt(h, CURLOPT_PORT, static_cast<long>(info.port));
  setopt(h, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  setopt(h, CURLOPT_LOW_SPEED_TIME, LOW_SPEED_TIME_SECONDS);
  // The bound is worked out when the handle is made, from the time left at that moment;
  // stopWhenTold covers a stop that comes later.
  setopt(h, CURLOPT_TIMEOUT, withinRemaining(g_bounds.requestSeconds));
  // A stop request or the end of the work's time ends a transfer under way.
  setopt(h, CURLOPT_XFERINFOFUNCTION, reinterpret_cast<void*>(&stopWhenTold));
  // The library calls the progress function only when this is 0, so without this line stopWhenTold
  // would never run.
  setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (info.basic) {
    std::string credentials = info.userName + ":" + info.password;
    setopt(h, CURLOPT_USERPWD, credentials.c_str());  // the library keeps its own copy
    API_KQT_REDFISH::SecureClear(credentials);
  }
  return h;
}

namespace {

// Whether any of the transfer's request left the host: its head or some of its body.
bool requestLeftTheHost(void* curl) {
  long head = 0;
  curl_off_t body = 0;
  auto getinfo = fn<fn_easy_getinfo>(CURL_EASY_GETINFO);
  // The library is asked about the finished transfer, so the handle must still be open. A
  // connection that was never made has a head and a body of 0 bytes and counts as not sent.
  const bool headKnown =
      getinfo(static_cast<CURL*>(curl), CURLINFO_REQUEST_SIZE, &head) == CURLE_OK;
  const bool bodyKnown =
      getinfo(static_cast<CURL*>(curl), CURLINFO_SIZE_UPLOAD_T, &body) == CURLE_OK;
  // What cannot be told counts as sent: only a request known never to have gone out is resent.
  return !headKnown || !bodyKnown || head > 0 || body > 0;
}

}  // namespace

// Ends a transfer: on success the streams pass to the response, replacing the ones it held; on
// failure they are freed and the response keeps its earlier status and streams. Only requestSent
// is updated in both cases.
void releaseCurlHandle(CurlHandle& h, HttpResponse* response) {
  if (response != nullptr && h.curl != nullptr) response->requestSent = requestLeftTheHost(h.curl);
  if (h.result == 0 && response != nullptr) {
    long status = -1;
    fn<fn_easy_getinfo>(CURL_EASY_GETINFO)(static_cast<CURL*>(h.curl), CURLINFO_RESPONSE_CODE,
                                           &status);
    response->httpStatus = status;
    delete response->headerStream;
    delete response->bodyStream;
    response->headerStream = h.headerStream;
    response->bodyStream = h.bodyStream;
  } else {
    delete h.headerStream;
    delete h.bodyStream;
  }
  h.headerStream = nullptr;
  h.bodyStream = nullptr;
  // The handle goes first, since it still refers to the header list and the form; its status and
  // sizes have been read above, because it cannot be asked afterwards.
  if (h.curl != nullptr) fn<fn_easy_cleanup>(CURL_EASY_CLEANUP)(static_cast<CURL*>(h.curl));
  if (h.headerList != nullptr)
    fn<fn_slist_free_all>(CURL_SLIST_FREE_ALL)(static_cast<curl_slist*>(h.headerList));
  if (h.form != nullptr) fn<fn_formfree>(CURL_FORMFREE)(static_cast<curl_httppost*>(h.form));
  h.curl = h.headerList = h.form = nullptr;
}

namespace {

// Appends what the library delivers, up to `limit` bytes in all; a reply that
// would pass the limit makes the receiver refuse it, which ends the transfer.
size_t appendBounded(const char* data, size_t size, size_t count, void* stream, size_t limit,
                     const char* what) {
  if (stream == nullptr) return 0;
  auto* out = static_cast<std::ostringstream*>(stream);
  // The size of one delivery; the total so far comes from the stream's write position, which is
  // negative if the stream has failed.
  const size_t bytes = size * count;
  const std::streamoff held = out->tellp();
  // The limit is compared by subtraction so that no sum can overflow. With a limit of 100 and 90
  // bytes held, a delivery of 10 is taken and one of 11 is refused. Returning fewer bytes than
  // were delivered is what makes the library end the transfer with a write error.
  if (held < 0 || static_cast<size_t>(held) > limit || bytes > limit - static_cast<size_t>(held)) {
    LOG("Reply %s larger than %zu bytes refused", what, limit);
    return 0;
  }
  out->write(data, static_cast<std::streamsize>(bytes));
  return bytes;
}

}  // namespace

size_t CallbackData(char* data, size_t size, size_t count, void* stream) {
  return appendBounded(data, size, count, stream, g_bounds.maxBodyBytes, "body");
}

size_t CallbackHeader(char* data, size_t size, size_t count, void* stream) {
  return appendBounded(data, size, count, stream, g_bounds.maxHeaderBytes, "header");
}

const TransferBounds& Bounds() { return g_bounds; }

// Returns the old bounds so that a caller can put them back. It does not take the request mutex,
// so change them while no request is running. The time bounds must be at least one second for the
// clamp in withinRemaining.
TransferBounds SetBounds(const TransferBounds& bounds) {
  const TransferBounds previous = g_bounds;
  g_bounds = bounds;
  return previous;
}

// Keeps a large or hostile-length text from flooding the log: up to kLogExcerptBytes it is
// returned whole, beyond that it is cut and its full size is added.
std::string LogExcerpt(const std::string& text) {
  if (text.size() <= kLogExcerptBytes) return text;
  return text.substr(0, kLogExcerptBytes) + " ... (" + std::to_string(text.size()) +
         " bytes in all)";
}

// Gives 0 for 200 to 299 and otherwise the status combined with the HTTP base. A 302 is a failure
// as well, since redirects are not followed, and the -1 of a response without an answer becomes a
// value with every bit set.
uint32_t ConvertHTTPStatus(int64_t status) {
  LOG("http status code for conversion = %d", static_cast<int>(status));
  if (status >= 200 && status <= 299) return 0;
  return static_cast<uint32_t>(status) | KQT_REDFISH_HTTP_STATUS_BASE;
}

// Meant for non-zero codes only: the base is added in any case, so 0 would not come out as plain
// success. The KQT_REDFISH_FAILURE that runTransfer returns without a handle passes through here
// too.
uint32_t ConvertCURLErrorCode(int32_t code) {
  LOG("curl error code for conversion = %d", code);
  return static_cast<uint32_t>(code) | KQT_REDFISH_CURL_ERROR_BASE;
}

// Repeats a GET on two levels: up to three transfers while no HTTP answer comes, and, if retry is
// set, further attempts while the answer is a 404 or a 500 to 504. Each pause can be cut short by
// a stop, which ends the whole call with the last code.
uint32_t GetURL(const KQTRedfishSocketInfo& socketInfo, const std::string& path,
                const KQTRedfishAuthentication& auth, HttpResponse* response, bool retry) {
  if (response == nullptr) {
    LOG("HTTPResponse handle is NULL");
    return KQT_REDFISH_FAILURE;
  }
  const ConnectionInfo info =
      CreateConnectionInfo(socketInfo, path, socketInfo.interfaceName, auth);
  LOG("GET: %s", info.url.c_str());
  // Without retry the count starts at its limit, so the first retryable answer is also the last.
  int retryCount = retry ? 0 : GET_RETRY_LIMIT;
  uint32_t code = KQT_REDFISH_FAILURE;
  for (;;) {
    // The headers are built anew for each attempt, so the token is asked for again after a pause;
    // its copy in the map is wiped once the attempt is over.
    HeaderMap headers = CreateHttpHeader(auth);
    bool stopped = false;
    {
      // The lock is held over the three transfers and the pauses between them, so other requests
      // wait meanwhile. It is free during the longer-lived outer loop's pause.
      std::unique_lock<std::mutex> lock(KQT_curl_api_pthread_mutex);
      for (int transfer = 1; transfer <= GET_TRANSFERS_PER_ATTEMPT; ++transfer) {
        // No options are added, because a GET is what the library sends by default.
        const int32_t result =
            runTransfer("localGetURL", info, headers, response, [](CurlHandle&) { return true; });
        if (result == 0) {
          lock.unlock();
          code = ConvertHTTPStatus(response->httpStatus);
          break;
        }
        const bool paused = KQTRedfishWait::Pause(GET_SLEEP_SECONDS);
        if (transfer == GET_TRANSFERS_PER_ATTEMPT || !paused) {
          lock.unlock();
          code = ConvertCURLErrorCode(result);
          stopped = !paused;
          break;
        }
      }
    }
    for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
    if (stopped) break;
    // A refused token is final: asking again only repeats the refusal.
    const int64_t status = response->httpStatus;
    // For example, 404 and 503 are asked again, while 401 and 505 end the loop with their code.
    const bool retryable = status == 404 || (status >= 500 && status <= 504);
    if (!retryable) break;
    LOG("Get: %s, HttpStatus : %d, sleepSec = %d, RetCount = %d", info.url.c_str(),
        static_cast<int>(status), GET_SLEEP_SECONDS, retryCount);
    LOG("Response:%s", LogExcerpt(response->Body()).c_str());
    if (!KQTRedfishWait::Pause(GET_SLEEP_SECONDS)) break;
    // The old value is compared before the increment: starting from 0, the loop ends after the
    // eleventh retryable answer, the first attempt plus ten repeats.
    if (retryCount++ == GET_RETRY_LIMIT) break;
  }
  return code;
}

uint32_t PostURL(const ConnectionInfo& info, const std::string& data, const HeaderMap& headers,
                 HttpResponse* response) {
  return publicRequest("POST: %s", info, response, [&] {
    return runTransfer("localPostURL", info, headers, response, [&](CurlHandle& h) {
      // The size must be set before the data, because the library copies that many bytes at the
      // second call; without it the copy would stop at the first zero byte. The copy is the
      // library's own and does not depend on data.
      return setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size())) == CURLE_OK &&
             setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str()) == CURLE_OK &&
             setopt(h, CURLOPT_CUSTOMREQUEST, "POST") == CURLE_OK;
    });
  });
}

uint32_t PatchURL(const ConnectionInfo& info, const std::string& data, const HeaderMap& headers,
                  HttpResponse* response) {
  return publicRequest("PATCH: %s", info, response, [&] {
    return runTransfer("localPatchURL", info, headers, response, [&](CurlHandle& h) {
      // Uses the same body options as a POST and changes only the method's name; the size again
      // has to come before the data.
      return setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(data.size())) == CURLE_OK &&
             setopt(h, CURLOPT_COPYPOSTFIELDS, data.c_str()) == CURLE_OK &&
             setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH") == CURLE_OK;
    });
  });
}

uint32_t DeleteURL(const ConnectionInfo& info, const HeaderMap& headers, HttpResponse* response) {
  return publicRequest("DELETE: %s", info, response, [&] {
    return runTransfer("localDeleteURL", info, headers, response, [&](CurlHandle& h) {
      return setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
    });
  });
}

uint32_t FileUpload(const ConnectionInfo& info, const std::string& filePath,
                    const HeaderMap& headers, HttpResponse* response) {
  return publicRequest("FileUpload POST: %s", info, response, [&] {
    LOG("localFileUpload Path = %s", filePath.c_str());
    const std::string send = "send";
    return runTransfer("localFileUpload", info, headers, response, [&](CurlHandle& h) {
      // Sends the file itself, its path as a text field and a submit field. The strings are
      // captured by reference and outlive the transfer, as runTransfer returns only when it is
      // done.
      return boundAsUpload(h) && buildForm(h, {{"sendfile", &filePath, nullptr, nullptr},
                                               {"filename", nullptr, &filePath, nullptr},
                                               {"submit", nullptr, &send, nullptr}});
    });
  });
}

namespace {

int32_t localMultipartFileUpload(const ConnectionInfo& info, const std::string& filePath,
                                 KQT_BMC_TYPES type, const HeaderMap& headers,
                                 HttpResponse* response) {
  LOG("localMultipartFileUpload Path = %s", filePath.c_str());
  const std::string parameters = updateParameters(type);
  LOG("Update Parms For Multipart Update: %s", parameters.c_str());
  return runTransfer("localMultipartFileUpload", info, headers, response, [&](CurlHandle& h) {
    return boundAsUpload(h) &&
           buildForm(h, {{"UpdateParameters", nullptr, &parameters, "application/json"},
                         {"UpdateFile", &filePath, nullptr, "application/octet-stream"}});
  });
}

// Plain body upload: the file is streamed as the body of a PUT.
int32_t localFileUploadPostData(const ConnectionInfo& info, const std::string& filePath,
                                const HeaderMap& headers, HttpResponse* response) {
  LOG("localFileUploadPostData Path = %s", filePath.c_str());
  // Only a regular file is sent (opening a FIFO would block, reading a device
  // or a folder holds or breaks the transfer), and its descriptor never
  // reaches a command.
  const int fd = open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  FILE* file = nullptr;
  // The checks are made on the open descriptor, so they hold for the very file that is sent.
  // Non-blocking mode only served the opening and is switched off again before reading.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    file = fdopen(fd, "rb");
  if (file == nullptr) {
    // Nothing to send: the request never goes out without its body.
    LOG("localFileUploadPostData cannot read %s", filePath.c_str());
    // The descriptor still belongs to this function when no stream was made from it; once fdopen
    // succeeds, fclose closes both.
    if (fd >= 0) close(fd);
    return CURLE_READ_ERROR;
  }
  const int32_t result =
      runTransfer("localFileUploadPostData", info, headers, response, [&](CurlHandle& h) {
        // Upload mode makes the request a PUT, and the library's default reader takes the bytes
        // from the FILE passed as its data. The size goes through setoptOf as curl_off_t, which
        // the _LARGE option expects and which holds images beyond 2 GB. If any of these is
        // refused, nothing is sent.
        return boundAsUpload(h) && setopt(h, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
               setopt(h, CURLOPT_READDATA, static_cast<void*>(file)) == CURLE_OK &&
               setoptOf(h.curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size)) ==
                   CURLE_OK &&
               limitProtocols(h, CURLOPT_PROTOCOLS_STR, "http,https", kProtocolsMask,
                              CURLPROTO_HTTP | CURLPROTO_HTTPS);
      });
  // Closed only after the transfer, since the library reads from it while performing.
  std::fclose(file);
  return result;
}

// The shared body of the two public uploads below, which differ only in their log texts. publicLog
// is a format with one %s for the URL, while name is printed as plain text.
uint32_t uploadWithParameters(const char* publicLog, const char* name, const ConnectionInfo& info,
                              const std::string& filePath, const std::string& data,
                              const HeaderMap& headers, HttpResponse* response) {
  return publicRequest(publicLog, info, response, [&] {
    LOG("%s Path = %s", name, filePath.c_str());
    return runTransfer(name, info, headers, response, [&](CurlHandle& h) {
      return boundAsUpload(h) &&
             buildForm(h, {{"UpdateFile", &filePath, nullptr, "application/octet-stream"},
                           {"UpdateParameters", nullptr, &data, "application/json"}});
    });
  });
}

}  // namespace

uint32_t FileUploadForPostData(const ConnectionInfo& info, const std::string& filePath,
                               KQT_BMC_TYPES bmcType, const HeaderMap& headers,
                               HttpResponse* response) {
  return publicRequest("POST: %s", info, response, [&] {
    // The switch is read under the request mutex, once per upload. The controller type matters
    // only for the multipart form, which derives its parameters from it.
    return g_multipartUpload ? localMultipartFileUpload(info, filePath, bmcType, headers, response)
                             : localFileUploadPostData(info, filePath, headers, response);
  });
}

uint32_t FileUploadWithPostData(const ConnectionInfo& info, const std::string& filePath,
                                const std::string& data, const HeaderMap& headers,
                                HttpResponse* response) {
  return uploadWithParameters("FileUploadWithPostData POST: %s", "localFileUploadWithPostData",
                              info, filePath, data, headers, response);
}

uint32_t FileUploadForRollback(const ConnectionInfo& info, const std::string& filePath,
                               const std::string& data, const HeaderMap& headers,
                               HttpResponse* response) {
  return uploadWithParameters("FileUploadForRollback POST: %s", "localFileUploadForRollback", info,
                              filePath, data, headers, response);
}

// Makes header text fit for the log: the values of the headers that carry credentials are
// replaced, line by line, and the other lines are copied unchanged. A line without a colon, such
// as the status line, passes as it is.
std::string RedactHeaderText(const std::string& headerText) {
  std::string out;
  std::size_t start = 0;
  while (start < headerText.size()) {
    std::size_t end = headerText.find('\n', start);
    // One past the line feed, so each line keeps its ending; the last line may have none and then
    // runs to the end of the text.
    const std::size_t stop = end == std::string::npos ? headerText.size() : end + 1;
    std::string line = headerText.substr(start, stop - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = API_KQT_REDFISH::stripWhitespace(line.substr(0, colon));
      if (ciEquals(name, "Authorization") || ciEquals(name, "X-Auth-Token") ||
          ciEquals(name, "Set-Cookie")) {
        const bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
        // The name and colon stay and the original line ending is put back, so "Set-Cookie: a=b"
        // with CR LF becomes "Set-Cookie: [hidden]" with CR LF.
        line = line.substr(0, colon + 1) + " [hidden]" +
               (crlf ? "\r\n" : (end == std::string::npos ? "" : "\n"));
      }
    }
    out += line;
    start = stop;
  }
  return out;
}

}  // namespace KQTCurlCommon
