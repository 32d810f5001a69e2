// Records shared by every object of the Redfish client and the client's table
// of result codes.
#pragma once

#include <cstdint>
#include <string>

// Kind of the management controller on the other end of the USB network.
enum KQT_BMC_TYPES : int32_t {
  KQT_BMC_UNKNOWN = 0,
  KQT_BMC_MIRELO = 1,   // the maker's main controller
  KQT_BMC_OPENBMC = 2,  // the flavour built on OpenBMC firmware
};

class IKQTRedfishOAuthMethod;
class IKQTRedfishBasicAuthMethod;

// Where the controller's Redfish service is.
struct KQTRedfishSocketInfo {
  int32_t family = 0;         // 2 IPv4, 10 IPv6, 0 not set
  int64_t port = 0;           // TCP port of the service
  std::string host;           // controller address as it goes into the URL
  std::string interfaceName;  // host-side interface the requests are bound to
};

enum KQTRedfishAuthKind : int32_t {
  KQT_REDFISH_AUTH_TOKEN = 0,
  KQT_REDFISH_AUTH_BASIC = 1,
};

// How requests are authenticated. The method is not owned.
struct KQTRedfishAuthentication {
  int32_t kind = KQT_REDFISH_AUTH_TOKEN;
  void* method =
      nullptr;  // IKQTRedfishOAuthMethod* (kind 0) or IKQTRedfishBasicAuthMethod* (kind 1)
};

// Limits of the readiness and job waits, in seconds.
struct KQTRedfishWaitSettings {
  bool mireloCheckEnabled = true;
  int32_t maxWait = 720;
  int32_t pollInterval = 30;
  int32_t jobWait = 1800;
  int32_t jobPollInterval = 10;
  int32_t jobWord = 1;
  bool bmcCheckEnabled = true;
};

// Copied by every Redfish object at construction; the method and the wait
// settings stay owned by whoever built the connection.
struct KQTRedfishConnection {
  KQTRedfishSocketInfo socketInfo;
  KQTRedfishAuthentication auth;
  KQTRedfishWaitSettings* waitSettings = nullptr;
};

// Result codes of the library (0 success).
constexpr uint32_t KQT_REDFISH_SUCCESS = 0;
constexpr uint32_t KQT_REDFISH_FAILURE = 0xE000;
constexpr uint32_t KQT_REDFISH_HTTP_LIBRARY_MISSING = 0xE001;
constexpr uint32_t KQT_REDFISH_USBNIC_SWITCH_FAILED = 0xE002;
constexpr uint32_t KQT_REDFISH_HOST_NETWORK_FAILED = 0xE003;
constexpr uint32_t KQT_REDFISH_NO_MEMORY = 0xE004;
constexpr uint32_t KQT_REDFISH_NO_SERVICE_PATH = 0xE005;
constexpr uint32_t KQT_REDFISH_BAD_JSON = 0xE006;
constexpr uint32_t KQT_REDFISH_JOB_STATUS_FAILED = 0xE007;
constexpr uint32_t KQT_REDFISH_JOB_INCOMPLETE = 0xE008;
constexpr uint32_t KQT_REDFISH_JOB_FAILED = 0xE009;
constexpr uint32_t KQT_REDFISH_NOT_INITIALIZED = 0xE00A;
constexpr uint32_t KQT_REDFISH_INVALID_PARAMETER = 0xE00B;
constexpr uint32_t KQT_REDFISH_JOB_SCHEDULED = 0xE00D;
constexpr uint32_t KQT_REDFISH_NO_ANSWER = 0xE00E;
constexpr uint32_t KQT_REDFISH_IPMI_HELPER_FAILED = 0xE00F;
constexpr uint32_t KQT_REDFISH_TOKEN_UNSUPPORTED = 0xE010;
constexpr uint32_t KQT_REDFISH_JOB_DELETE_FAILED = 0xE011;
constexpr uint32_t KQT_REDFISH_USBNET_MISSING = 0xE012;
constexpr uint32_t KQT_REDFISH_USBNET_MISSING_PRE_T7 = 0xE013;
// The controller took (or may have taken) the update and its outcome was not read: neither its
// task nor its firmware inventory told it. The controller may have installed it.
constexpr uint32_t KQT_REDFISH_OUTCOME_NOT_READ = 0xE014;
// A job or task completed with a warning: it tells no outcome by itself, the installed version
// does.
constexpr uint32_t KQT_REDFISH_JOB_WARNING = 0xE015;
constexpr uint32_t KQT_REDFISH_HTTP_STATUS_BASE = 0xE000;  // OR the HTTP status
constexpr uint32_t KQT_REDFISH_CURL_ERROR_BASE = 0xC000;   // OR the HTTP library's code
