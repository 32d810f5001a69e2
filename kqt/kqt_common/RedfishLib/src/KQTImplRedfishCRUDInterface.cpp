/*
 * Sends single HTTP requests to a Redfish controller, one class per kind of request. The caller
 * stores path, body and file with SetParams and then runs Execute, which adds the connection and
 * its credentials, hands the work to KQTCurlCommon and returns that call's code. The HTTP status
 * and text come back through the caller's HttpResponse. The POST and upload variants build their
 * own header map and wipe its values once the call is over.
 */
#include "KQTImplRedfishCRUDInterface.h"

#include "KQTCurlCommon.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTUsbnicIPMIHelper.h"

using KQTCurlCommon::HttpResponse;

// Each Execute reads only what it needs: GET takes the path, POST the path and data, the uploads
// the path and file path. Of the uploads, only the post-data one also looks at the data.
void KQTRedfishRequestBase::SetParams(const std::string& path, const std::string& data,
                                      const std::string& filePath) {
  m_path = path;
  m_data = data;
  m_filePath = filePath;
}

uint32_t KQTRedfishGETURI::Execute(const KQTRedfishConnection& connection, HttpResponse* response) {
  const uint32_t code =
      KQTCurlCommon::GetURL(connection.socketInfo, m_path, connection.auth, response, true);
  // The status only chooses the log line, and a null response counts as -1; the caller gets code,
  // whatever was logged.
  const int status = response ? static_cast<int>(response->httpStatus) : -1;
  if (status >= 200 && status <= 299)
    LOG(" GET URI Success HTTP Status: %d", status);
  else
    LOG(" GET URI Failed Status: %d", status);
  return code;
}

namespace {

KQTCurlCommon::ConnectionInfo connectionInfo(const KQTRedfishConnection& connection,
                                             const std::string& path) {
  return KQTCurlCommon::CreateConnectionInfo(connection.socketInfo, path,
                                             connection.socketInfo.interfaceName, connection.auth);
}

}  // namespace

uint32_t KQTRedfishPOSTURI::Execute(const KQTRedfishConnection& connection,
                                    HttpResponse* response) {
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(connection.auth);
  headers["Content-Type"] = "application/json";
  const auto info = connectionInfo(connection, m_path);
  const uint32_t code = KQTCurlCommon::PostURL(info, m_data, headers, response);
  LOG("PostData : %s", m_data.c_str());
  LOG("installFirmware retCode = %d, HttpStatus : %d, response = %s", static_cast<int>(code),
      response ? static_cast<int>(response->httpStatus) : -1,
      response ? response->Body().c_str() : "");
  // The headers were made from the connection's credentials, so their values are wiped, by
  // reference, after the last use.
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  return code;
}

uint32_t KQTRedfishFileUpload::Execute(const KQTRedfishConnection& connection,
                                       HttpResponse* response) {
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(connection.auth);
  const auto info = connectionInfo(connection, m_path);
  const uint32_t code = KQTCurlCommon::FileUpload(info, m_filePath, headers, response);
  LOG("uploadFileToServer retCode = %d, HttpStatus : %d", static_cast<int>(code),
      response ? static_cast<int>(response->httpStatus) : -1);
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  return code;
}

uint32_t KQTRedfishFileUploadForPostData::Execute(const KQTRedfishConnection& connection,
                                                  HttpResponse* response) {
  // The body and header text are logged below without a further check, so a null response is
  // turned away before anything is sent.
  if (response == nullptr) return KQT_REDFISH_FAILURE;
  KQTCurlCommon::HeaderMap headers = KQTCurlCommon::CreateHttpHeader(connection.auth);
  // The Authorization value must stay out of the log.
  for (const auto& [name, value] : headers)
    if (name != "Authorization")
      LOG("KQTRedfishFileUploadForPost header : %s = %s", name.c_str(), value.c_str());
  const auto info = connectionInfo(connection, m_path);
  // Empty data selects the upload that takes a controller kind, here fixed to KQT_BMC_MIRELO;
  // otherwise the caller's data goes along with the file.
  const uint32_t code = m_data.empty() ? KQTCurlCommon::FileUploadForPostData(
                                             info, m_filePath, KQT_BMC_MIRELO, headers, response)
                                       : KQTCurlCommon::FileUploadWithPostData(
                                             info, m_filePath, m_data, headers, response);
  LOG("KQTRedfishFileUploadForPost Response : %s", response->Body().c_str());
  LOG("KQTRedfishFileUploadForPost Header Response : %s",
      KQTCurlCommon::RedactHeaderText(response->Header()).c_str());
  for (auto& [name, value] : headers) API_KQT_REDFISH::SecureClear(value);
  return code;
}

std::string KQTImplRedfishOAuthMethod::GetOAuthToken() {
  return m_helper != nullptr ? m_helper->GetOAuthToken() : std::string();
}

KQTImplRedfishBasicAuthMethod::~KQTImplRedfishBasicAuthMethod() {
  API_KQT_REDFISH::SecureClear(m_password);
}
