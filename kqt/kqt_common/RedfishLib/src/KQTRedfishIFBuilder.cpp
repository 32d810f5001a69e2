/*
 * Builds the library's Redfish and USB network objects, and holds the text, JSON, header and log
 * helpers its sources share. The factories that return a code run inside one frame that takes a
 * global lock and checks the initialised flag and the out-pointer before their own body runs.
 * Bodies that take a connection work on a copy, resolve its host and record the address family in
 * it, and some then read the update service's paths, before the object is constructed. Initialize
 * has to succeed before these factories work, and Finalize makes them refuse again.
 */
#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>

#include <cJSON.h>

#include "CLogger.h"
#include "KQTCurlCommon.h"
#include "KQTImplRedfishCRUDInterface.h"
#include "KQTImplRedfishServiceInfo.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KQTImplRedfishSoftwareUpdate.h"
#include "KQTImplRedfishSystemAction.h"
#include "KQTImplRedfishSystemInfo.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTUsbnicIPMIHelper.h"

namespace {
// Held for the whole of a factory's body, name lookup and service query included, so creations run
// one after another. It is not recursive: a body that called Initialize, Finalize,
// GetSystemGeneration or another factory would lock it twice on one thread.
std::mutex KQT_redfish_api_pthread_mutex;
}

namespace API_KQT_REDFISH {

bool libInitStatus = false;

uint32_t Initialize(const KQTRedfishLibInitParam& param) {
  std::lock_guard<std::mutex> lock(KQT_redfish_api_pthread_mutex);
  // Calls are not counted: a second Initialize fails, and a single Finalize undoes the first.
  if (libInitStatus) return KQT_REDFISH_FAILURE;
  if (CLogger* logger = CLogger::GetInstance()) logger->Initialize(param.logFileName);
  const uint32_t rc = KQTCurlCommon::LoadLibraryAPI();
  // A failed load leaves the flag false, so Initialize can be tried again.
  if (rc == 0) libInitStatus = true;
  return rc;
}

// Returns 0 even when the library was not initialised. Afterwards the factories answer
// KQT_REDFISH_NOT_INITIALIZED until the next successful Initialize.
uint32_t Finalize() {
  std::lock_guard<std::mutex> lock(KQT_redfish_api_pthread_mutex);
  KQTUsbnicIPMIHelper::Delete();
  libInitStatus = false;
  return 0;
}

namespace {

// The frame every factory shares: lock, initialised, out-parameter, log line.
template <typename Out, typename Body>
uint32_t factory(const char* name, Out** out, Body body) {
  std::lock_guard<std::mutex> lock(KQT_redfish_api_pthread_mutex);
  uint32_t rc;
  // The flag is tested before the pointer, so a null out-pointer on an uninitialised library
  // reports KQT_REDFISH_NOT_INITIALIZED. The body runs only with a non-null pointer and may write
  // through it without a check.
  if (!libInitStatus)
    rc = KQT_REDFISH_NOT_INITIALIZED;
  else if (out == nullptr)
    rc = KQT_REDFISH_INVALID_PARAMETER;
  else
    rc = body();
  LOG("%s Ret Code = %d", name, static_cast<int>(rc));
  return rc;
}

}  // namespace

uint32_t CreateRedfishBasicAuthIF(const std::string& userName, const std::string& password,
                                  IKQTRedfishBasicAuthMethod** method) {
  return factory("CreateRedfishBasicAuthIF", method, [&]() -> uint32_t {
    // nothrow turns a failed allocation into a return code, but an exception from the constructor
    // itself would still leave the factory. The caller's pointer is written only after the null
    // check.
    auto* created = new (std::nothrow) KQTImplRedfishBasicAuthMethod(userName, password);
    if (created == nullptr) return KQT_REDFISH_NO_MEMORY;
    *method = created;
    return 0;
  });
}

uint32_t CreateRedfishOAuthAuthIF(IKQTRedfishOAuthMethod** method) {
  return factory("CreateRedfishOAuthAuthIF", method, [&]() -> uint32_t {
    if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
    KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
    KQTSingletonQueryHostOS* host = KQTSingletonQueryHostOS::GetInstance();
    const bool esxi = host != nullptr && host->IsESXiKernel();
    // On ESXi the token probe is skipped and the object is created without asking the controller.
    if (!esxi) {
      unsigned short length = 0;
      // The length is discarded; the call only probes. Only 0xC1 refuses the object, and another
      // failing code still lets it be created.
      if (helper->GetOAuthTokenLength(&length) == 0xC1) return KQT_REDFISH_TOKEN_UNSUPPORTED;
    }
    auto* created = new (std::nothrow) KQTImplRedfishOAuthMethod(helper);
    if (created == nullptr) return KQT_REDFISH_NO_MEMORY;
    *method = created;
    return 0;
  });
}

uint32_t CreateUsbnicInterface(IKQTUsbnicInterface** usbnic) {
  return factory("CreateUsbnicInterface", usbnic, [&]() -> uint32_t {
    if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
    auto* created = new (std::nothrow) KQTImplUsbnicInterface(KQTUsbnicIPMIHelper::GetIf());
    if (created == nullptr) return KQT_REDFISH_NO_MEMORY;
    *usbnic = created;
    return 0;
  });
}

// Checks a connection and completes it: socketInfo.family is overwritten with the family of the
// resolved address, hence the non-const reference. The lookup may block. The family is already
// stored when a missing auth method makes the result false.
bool IsValidConnection(KQTRedfishConnection& connection) {
  KQTRedfishSocketInfo& socketInfo = connection.socketInfo;
  if (socketInfo.host.empty()) return false;
  // The zeroed family means AF_UNSPEC, so both IPv4 and IPv6 addresses can come back.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  if (getaddrinfo(socketInfo.host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
    return false;
  // The first address alone decides the family. It is copied out before freeaddrinfo releases the
  // list.
  const int family = result->ai_family;
  freeaddrinfo(result);
  if (family != AF_INET && family != AF_INET6) return false;
  socketInfo.family = family;
  return connection.auth.method != nullptr;
}

uint32_t CreateRedfishSystemInfoIF(const KQTRedfishConnection& connection,
                                   IKQTRedfishSystemInfo** systemInfo) {
  return factory("CreateRedfishSystemInfoIF", systemInfo, [&]() -> uint32_t {
    // The caller's connection is const and IsValidConnection writes the family, so the check runs
    // on a copy, and that completed copy is what the object receives.
    KQTRedfishConnection copy = connection;
    if (!IsValidConnection(copy)) return KQT_REDFISH_INVALID_PARAMETER;
    *systemInfo = new (std::nothrow) KQTImplRedfishSystemInfo(copy);
    // The out-pointer has been written by now, so the caller gets null together with
    // KQT_REDFISH_NO_MEMORY.
    return *systemInfo == nullptr ? KQT_REDFISH_NO_MEMORY : 0;
  });
}

// Works outside the factory frame: it takes no lock, does not look at libInitStatus and does not
// check the host. A failed allocation is logged and gives null.
IKQTRedfishServiceInfo* createRedfishServiceInfoIF(const KQTRedfishConnection& connection) {
  auto* info =
      new (std::nothrow) KQTImplRedfishServiceInfo("/redfish/v1/UpdateService", connection);
  if (info == nullptr) LOG("createRedfishServiceInfoIF Failed");
  return info;
}

namespace {

// The update service's paths for a factory, read once; 0, the query's failure when the service
// could not be read (a refused certificate, an error answer), or KQT_REDFISH_NO_SERVICE_PATH when
// it was read and names none of the paths the object needs.
struct ServicePaths {
  std::string inventory, install, upload, rollback;
};

uint32_t readServicePaths(const KQTRedfishConnection& connection, ServicePaths& paths,
                          bool forUpdate) {
  KQTImplRedfishServiceInfo info("/redfish/v1/UpdateService", connection);
  paths.inventory = info.GetInventoryURL();
  // Tested after the first getter and before any path is judged, so a failed query is reported as
  // itself and not as a missing path.
  if (info.lastQueryResult() != 0) return static_cast<uint32_t>(info.lastQueryResult());
  if (forUpdate) {
    paths.install = info.GetInstallURL();
    paths.upload = info.GetUploadURL();
    paths.rollback = info.GetRollbackMireloT7URL();
  }
  // The inventory path is needed in both cases, install and upload only for an update. With
  // forUpdate set, an inventory and install path but an empty upload path gives
  // KQT_REDFISH_NO_SERVICE_PATH. An empty rollback path is accepted.
  const bool named =
      !paths.inventory.empty() && (!forUpdate || (!paths.install.empty() && !paths.upload.empty()));
  return named ? 0 : KQT_REDFISH_NO_SERVICE_PATH;
}

}  // namespace

uint32_t CreateRedfishInventoryIF(const KQTRedfishConnection& connection,
                                  IKQTRedfishSoftwareInventory** inventory) {
  return factory("CreateRedfishInventoryIF", inventory, [&]() -> uint32_t {
    KQTRedfishConnection copy = connection;
    if (!IsValidConnection(copy)) return KQT_REDFISH_INVALID_PARAMETER;
    ServicePaths paths;
    const uint32_t read = readServicePaths(copy, paths, false);
    if (read != 0) return read;
    *inventory = new (std::nothrow) KQTImplRedfishSoftwareInventory(copy, paths.inventory);
    return *inventory == nullptr ? KQT_REDFISH_NO_MEMORY : 0;
  });
}

uint32_t CreateRedfishUpdateIF(const KQTRedfishConnection& connection,
                               IKQTRedfishSoftwareUpdate** update) {
  // Logged before the factory takes the lock, so this line can appear while another creation is
  // still running.
  LOG("localCreateRedfishUpdateIF start");
  return factory("CreateRedfishUpdateIF", update, [&]() -> uint32_t {
    KQTRedfishConnection copy = connection;
    if (!IsValidConnection(copy)) return KQT_REDFISH_INVALID_PARAMETER;
    ServicePaths paths;
    const uint32_t read = readServicePaths(copy, paths, true);
    if (read != 0) return read;
    auto* created = new (std::nothrow) KQTImplRedfishSoftwareUpdate(
        copy, paths.inventory, paths.install, paths.upload, paths.rollback);
    if (created == nullptr) return KQT_REDFISH_NO_MEMORY;
    created->PrintMemberVariable();
    *update = created;
    LOG("localCreateRedfishUpdateIF  \n inventoryURL= %s \n installURL=%s \n uploadURL=%s",
        paths.inventory.c_str(), paths.install.c_str(), paths.upload.c_str());
    if (!paths.rollback.empty())
      LOG("localCreateRedfishUpdateIF  \n RollbackURL= %s \n ", paths.rollback.c_str());
    return 0;
  });
}

uint32_t CreateRedfishSystemActionIF(const KQTRedfishConnection& connection,
                                     IKQTRedfishSystemAction** action) {
  return factory("CreateRedfishSystemActionIF", action, [&]() -> uint32_t {
    KQTRedfishConnection copy = connection;
    if (!IsValidConnection(copy)) return KQT_REDFISH_INVALID_PARAMETER;
    *action = new (std::nothrow) KQTImplRedfishSystemAction(copy);
    return *action == nullptr ? KQT_REDFISH_NO_MEMORY : 0;
  });
}

// The generation and the errors share one return value: KQT_REDFISH_IPMI_HELPER_FAILED when the
// helper cannot be created, -1 when there is none to use. libInitStatus is not consulted.
int32_t GetSystemGeneration() {
  if (!KQTUsbnicIPMIHelper::Create()) return KQT_REDFISH_IPMI_HELPER_FAILED;
  std::lock_guard<std::mutex> lock(KQT_redfish_api_pthread_mutex);
  KQTUsbnicIPMIHelper* helper = KQTUsbnicIPMIHelper::GetIf();
  if (helper == nullptr) return -1;
  const int32_t generation = helper->GetSystemGeneration();
  LOG("Get Host SystemGeneration Ret Code = %d", generation);
  return generation;
}

// Cuts at the first dot after the last slash, so "src/a.test.cpp" gives "a". Without a dot the
// whole name is kept.
std::string sourceName(const char* sourceFile) {
  std::string_view name(sourceFile);
  name.remove_prefix(name.find_last_of('/') + 1);  // npos + 1: no folder, nothing removed
  return std::string(name.substr(0, name.find('.')));
}

// Formats like printf, so the arguments must match the format, and a std::string has to be passed
// as c_str().
void dbgLog(const char* sourceFile, uint32_t line, const char* format, ...) {
  CLogger* logger = CLogger::GetInstance();
  if (logger == nullptr) return;
  char buffer[4096];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the full length even when it cuts. A message of 5000 characters keeps its
  // first 4095 and gets the note with 5000 appended.
  const int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text(buffer);
  // A line cut at the buffer says so, with the length it would have had.
  if (wanted >= static_cast<int>(sizeof buffer))
    text += " ... (cut, " + std::to_string(wanted) + " characters in all)";
  logger->log(sourceName(sourceFile).c_str(), line, text);
}

std::string stripJSONStringEndQuotes(const std::string& text) {
  // The size test keeps a lone quote, which is both front and back, from being stripped to
  // nothing. Only one outer pair is removed.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

// Gives a member as text whatever its type, by printing it: the number 200 becomes 200 and the
// string "OK" becomes OK. Escapes inside a string stay as cJSON prints them. A missing member and
// a JSON null both come back empty, while the string "null" survives because it is still quoted
// when compared. cJSON_GetObjectItem ignores the case of the name.
std::string extractJSONStrValue(const cJSON* object, const std::string& name) {
  if (object == nullptr) return {};
  const cJSON* member = cJSON_GetObjectItem(object, name.c_str());
  if (member == nullptr) return {};
  char* printed = cJSON_Print(member);
  if (printed == nullptr) return {};
  std::string text(printed);
  cJSON_free(printed);
  if (text.empty() || text == "null") return {};
  return stripJSONStringEndQuotes(text);
}

// Removes spaces, line feeds and carriage returns anywhere in the text, not only at its ends: "a
// b\r" becomes "ab". Tabs stay.
std::string stripWhitespace(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Reads leading decimal digits and prints at least four hex digits: "255" builds up 2, 25, 255 and
// gives "00ff", and "65536" gives "10000". Text without leading digits gives "0000". The value
// wraps modulo 2^32.
std::string convertDecToHexa(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  uint32_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04x", value);
  return buffer;
}

void parseHttpHeader(const std::string& headerText, std::map<std::string, std::string>& headers) {
  std::map<std::string, std::string> collected;
  std::istringstream lines(headerText);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    // Skips the status line and the blank line that ends the headers, as neither has a colon.
    if (line.empty() || colon == std::string::npos) continue;
    // Splitting at the first colon keeps later ones in the value, so "Host: a:443" gives "a:443".
    // emplace keeps the first of two equal names, and names are compared with their case.
    collected.emplace(stripWhitespace(line.substr(0, colon)),
                      stripWhitespace(line.substr(colon + 1)));
  }
  // The caller's map is replaced as a whole, so entries from an earlier reply do not remain.
  headers = std::move(collected);
}

void SecureClear(std::string& text) {
  // explicit_bzero is not optimised away, as a plain memset before clear() could be. It covers
  // this string's current characters; copies have to be cleared on their own.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace API_KQT_REDFISH

KQTSingletonQueryHostOS* KQTSingletonQueryHostOS::m_pSingletonQueryHostOS = nullptr;
// Counts GetInstance calls, not probes; IsESXiKernel uses it to decide whether to ask the system.
int32_t KQTSingletonQueryHostOS::m_iHostOSFuncCall = 0;

// Creates the object on first use and takes no lock itself. It can return null when memory runs
// out, and the call is counted even then.
KQTSingletonQueryHostOS* KQTSingletonQueryHostOS::GetInstance() {
  if (m_pSingletonQueryHostOS == nullptr)
    m_pSingletonQueryHostOS = new (std::nothrow) KQTSingletonQueryHostOS();
  ++m_iHostOSFuncCall;
  return m_pSingletonQueryHostOS;
}

bool KQTSingletonQueryHostOS::IsESXiKernel() {
  // From the second GetInstance call on, the stored answer is returned without calling uname.
  if (m_iHostOSFuncCall > 1) return m_isESXi;
  utsname name{};
  if (uname(&name) != 0 || strcasecmp(name.sysname, "VMkernel") != 0) return m_isESXi;
  m_isESXi = true;
  return true;
}
