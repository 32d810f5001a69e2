// HTTP layer of the Redfish client: the HTTP library (libcurl) is loaded at
// run time by name, never linked, and every transfer of the process runs
// under one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "KQTRedfishTypes.h"

namespace KQTCurlCommon {

// Caller-owned reply record of every request.
struct HttpResponse {
  std::ostringstream* headerStream = nullptr;
  std::ostringstream* bodyStream = nullptr;
  int64_t httpStatus = -1;
  // Some of the last transfer's request (its head or body) left the host, whether or not an
  // answer came: a request that may have reached the controller.
  bool requestSent = false;

  // Deletes both streams, sets the status back to -1 and clears requestSent.
  void Release();
  std::string Body() const { return bodyStream ? bodyStream->str() : std::string(); }
  std::string Header() const { return headerStream ? headerStream->str() : std::string(); }
};

// One request's target.
struct ConnectionInfo {
  std::string url;
  int64_t port = 0;
  std::string interfaceName;
  bool basic = false;
  std::string userName;
  std::string password;
  ~ConnectionInfo();  // clears the password
};

using HeaderMap = std::map<std::string, std::string>;

// Ids of the nine functions of the function table.
enum CurlFunctionId : int32_t {
  CURL_EASY_INIT = 0,
  CURL_EASY_PERFORM = 1,
  CURL_EASY_CLEANUP = 2,
  CURL_EASY_SETOPT = 3,
  CURL_SLIST_FREE_ALL = 4,
  CURL_SLIST_APPEND = 5,
  CURL_EASY_GETINFO = 6,
  CURL_FORMADD = 7,
  CURL_FORMFREE = 8,
  CURL_FUNCTION_COUNT = 9,
};

// One transfer.
struct CurlHandle {
  void* curl = nullptr;
  void* headerList = nullptr;
  void* form = nullptr;
  int32_t result = 0;
  std::ostringstream* bodyStream = nullptr;
  std::ostringstream* headerStream = nullptr;
};

uint32_t LoadLibraryAPI();
std::string getCurlLibName();
std::string executeCommand(const std::string& command);
void populateCurlFuncPointers(int32_t id, void* address);
// Whether the named function of the table is bound (after LoadLibraryAPI).
bool isCurlFunctionLoaded(int32_t id);

// The one rule for a reference to one of the controller's resources as a reply gives it (a push
// or inventory path of the update service, an inventory member's, a task's or a job's
// "@odata.id", a Location): a path starting with "/", or an absolute "https" URI naming the
// controller's own address and port, whose path is taken. The address counts as the
// controller's once both are written the same way: IPv6 in its short or long form and any letter
// case (the link-local zone may be left out: it is the host's side of the link), a name without
// regard to case, the port 443 given or left out. False, with a log line saying why, for anything
// else (user information, another host, port, scheme or zone, "https://host" without a path,
// blanks or control characters), which would send the request, its credentials or an image to
// another host, or break the URL the path is appended to.
bool ControllerPath(const std::string& reference, const KQTRedfishSocketInfo& controller,
                    std::string& path);

// The request's URL is "https://host:port" + `path`; a path that ControllerPath would not give
// (one that does not start with "/" or holds blanks or control characters) leaves the URL empty,
// so nothing is sent.
ConnectionInfo CreateConnectionInfo(const KQTRedfishSocketInfo& socketInfo, const std::string& path,
                                    const std::string& interfaceName,
                                    const KQTRedfishAuthentication& auth);
HeaderMap CreateHttpHeader(const KQTRedfishAuthentication& auth);
void* addHttpHeader(void* curl, const HeaderMap& headers);
CurlHandle createCurlHandle(const ConnectionInfo& info);
void releaseCurlHandle(CurlHandle& handle, HttpResponse* response);

size_t CallbackData(char* data, size_t size, size_t count, void* stream);
size_t CallbackHeader(char* data, size_t size, size_t count, void* stream);

uint32_t ConvertHTTPStatus(int64_t status);
uint32_t ConvertCURLErrorCode(int32_t code);

uint32_t GetURL(const KQTRedfishSocketInfo& socketInfo, const std::string& path,
                const KQTRedfishAuthentication& auth, HttpResponse* response, bool retry);
uint32_t PostURL(const ConnectionInfo& info, const std::string& data, const HeaderMap& headers,
                 HttpResponse* response);
uint32_t PatchURL(const ConnectionInfo& info, const std::string& data, const HeaderMap& headers,
                  HttpResponse* response);
uint32_t DeleteURL(const ConnectionInfo& info, const HeaderMap& headers, HttpResponse* response);
uint32_t FileUpload(const ConnectionInfo& info, const std::string& filePath,
                    const HeaderMap& headers, HttpResponse* response);
uint32_t FileUploadForPostData(const ConnectionInfo& info, const std::string& filePath,
                               KQT_BMC_TYPES bmcType, const HeaderMap& headers,
                               HttpResponse* response);
uint32_t FileUploadWithPostData(const ConnectionInfo& info, const std::string& filePath,
                                const std::string& data, const HeaderMap& headers,
                                HttpResponse* response);
uint32_t FileUploadForRollback(const ConnectionInfo& info, const std::string& filePath,
                               const std::string& data, const HeaderMap& headers,
                               HttpResponse* response);

// Set by the service information query: the update service offers a
// multipart push path.
extern bool g_multipartUpload;

// Header text with the values of credential-bearing lines (Authorization,
// X-Auth-Token, Set-Cookie) replaced, for the log.
std::string RedactHeaderText(const std::string& headerText);

// The start of a reply text for the log: at most kLogExcerptBytes bytes, and
// when the text is longer a note of its whole length.
constexpr std::size_t kLogExcerptBytes = 2048;
std::string LogExcerpt(const std::string& text);

// Limits of every transfer. A reply larger than the Redfish resources the
// client reads, or a peer that keeps a transfer going (a few bytes a second
// pass the low-speed check), is a transfer failure, so neither the memory nor
// the transport's lock is held without end.
struct TransferBounds {
  std::size_t maxBodyBytes = 16u << 20;
  std::size_t maxHeaderBytes = 256u << 10;
  long requestSeconds = 300;  // a request without a file
  long uploadSeconds = 1800;  // an image or rollback upload
};
const TransferBounds& Bounds();
// Replaces the bounds (tests shorten them); returns the bounds in force before.
TransferBounds SetBounds(const TransferBounds& bounds);

}  // namespace KQTCurlCommon
