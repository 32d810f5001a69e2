// Request objects (one class per operation) and the two authentication methods.
#pragma once

#include <string>

#include "KQTRedfishInterfaces.h"

// A Redfish operation takes two calls: SetParams hands over the path, data and file path, then
// Execute runs with a connection and the caller's reply record. Execute has no parameter for those
// three values, so SetParams has to come first. The two authentication classes stand apart from
// this and answer when asked, one by way of the IPMI helper, the other from strings it was built
// with.
class KQTUsbnicIPMIHelper;

class KQTRedfishRequestBase : public IKQTRedfishCRUDInterface {
 public:
  void SetParams(const std::string& path, const std::string& data,
                 const std::string& filePath) override;

 protected:
  // Empty until set, and protected so that the Execute of a derived class can reach them.
  std::string m_path;
  std::string m_data;
  std::string m_filePath;
};

class KQTRedfishGETURI : public KQTRedfishRequestBase {
 public:
  uint32_t Execute(const KQTRedfishConnection& connection,
                   KQTCurlCommon::HttpResponse* response) override;
};

class KQTRedfishPOSTURI : public KQTRedfishRequestBase {
 public:
  uint32_t Execute(const KQTRedfishConnection& connection,
                   KQTCurlCommon::HttpResponse* response) override;
};

class KQTRedfishFileUpload : public KQTRedfishRequestBase {
 public:
  uint32_t Execute(const KQTRedfishConnection& connection,
                   KQTCurlCommon::HttpResponse* response) override;
};

class KQTRedfishFileUploadForPostData : public KQTRedfishRequestBase {
 public:
  uint32_t Execute(const KQTRedfishConnection& connection,
                   KQTCurlCommon::HttpResponse* response) override;
};

// Reads the controller's token over IPMI each time it is asked.
class KQTImplRedfishOAuthMethod : public IKQTRedfishOAuthMethod {
 public:
  explicit KQTImplRedfishOAuthMethod(KQTUsbnicIPMIHelper* helper) : m_helper(helper) {}
  std::string GetOAuthToken() override;

 private:
  // Held as a plain pointer with no destructor here to delete it, so the helper must outlive this
  // object.
  KQTUsbnicIPMIHelper* m_helper;
};

class KQTImplRedfishBasicAuthMethod : public IKQTRedfishBasicAuthMethod {
 public:
  KQTImplRedfishBasicAuthMethod(const std::string& userName, const std::string& password)
      : m_userName(userName), m_password(password) {}
  ~KQTImplRedfishBasicAuthMethod() override;
  std::string GetUsername() const override { return m_userName; }
  // Returns a copy, which this object's destructor cannot reach.
  std::string GetPassword() const override { return m_password; }

 private:
  std::string m_userName;
  std::string m_password;
};
