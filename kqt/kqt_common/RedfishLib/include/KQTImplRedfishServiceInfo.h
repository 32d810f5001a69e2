// The controller's update service: where the firmware inventory lives, where
// an image is uploaded and installed, and whether the service is enabled.
#pragma once

#include <cstdint>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishInterfaces.h"

class KQTUsbnicIPMIHelper;

class KQTImplRedfishServiceInfo : public IKQTRedfishServiceInfo {
 public:
  // The controller's kind and generation come over IPMI through `helper` (the
  // process's own helper unless one is given) when the token travels in-band.
  KQTImplRedfishServiceInfo(const std::string& servicePath, const KQTRedfishConnection& connection);
  KQTImplRedfishServiceInfo(const std::string& servicePath, const KQTRedfishConnection& connection,
                            KQTUsbnicIPMIHelper* helper);

  bool IsServiceEnabled() override;
  std::string GetInventoryURL() override;
  std::string GetUploadURL() override;
  std::string GetInstallURL() override;
  std::string GetRollbackMireloT7URL() override;
  uint32_t refreshUSBNIConnection(std::string& host, long& port,
                                  std::string& interfaceName) override;

  void sendQuerytoRedfishService();
  // The result of the last query of the update service: 0 when it was read, else why not (its
  // GET's failure, KQT_REDFISH_FAILURE without a controller address); -1 before any query.
  int64_t lastQueryResult() const { return m_queryResult; }
  uint32_t retryQuerytoRedfishService(int retryCount, int unused,
                                      KQTCurlCommon::HttpResponse& response);
  void parseServiceQueryResponse(const std::string& body);
  void parseServiceQueryResponseZPH(const std::string& body);

  static const std::string EMPTY_URL;

 private:
  std::string pathOrQuery(std::string& path);
  // A path the update service's reply names, as ControllerPath takes it: empty (logged as a
  // malformed answer) when it names no path of the controller.
  std::string replyPath(const std::string& reference) const;

  std::string m_servicePath;
  bool m_serviceEnabled = false;
  KQTRedfishConnection m_connection;
  std::string m_inventoryPath;
  std::string m_uploadPath;
  std::string m_installPath;
  std::string m_rollbackPath;
  KQT_BMC_TYPES m_connectedType = KQT_BMC_MIRELO;
  int32_t m_generation = 0;
  int64_t m_queryResult = -1;
};
