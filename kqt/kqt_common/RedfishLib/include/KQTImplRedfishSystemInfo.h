// System information and readiness of the controller over Redfish.
#pragma once

#include <cstdint>
#include <string>

#include "KQTRedfishInterfaces.h"

// Queries the controller for service states and its firmware version, and hands the answers out
// through pointer arguments as small objects that cannot be changed once built. Turning a reply
// into such an object is left to static parsers that need only the reply's text, so they work
// without a connection. The queries and the readiness waits share the object's socket data,
// credentials and wait settings.
class KQTImplRedfishTWAttribute : public IKQTRedfishTWAttributeInfo {
 public:
  // All three arguments are strings, so swapped ones still compile: the order is system id, TW
  // status, Mirelo status.
  KQTImplRedfishTWAttribute(std::string systemId, std::string twStatus, std::string mireloStatus)
      : m_systemId(std::move(systemId)),
        m_twStatus(std::move(twStatus)),
        m_mireloStatus(std::move(mireloStatus)) {}
  std::string GetSystemID() const override { return m_systemId; }
  std::string GetTWServiceStatus() const override { return m_twStatus; }
  std::string GetMireloServiceStatus() const override { return m_mireloStatus; }

 private:
  std::string m_systemId;
  std::string m_twStatus;
  std::string m_mireloStatus;
};

class KQTImplRedfishMireloInfo : public IKQTRedfishMireloInfo {
 public:
  explicit KQTImplRedfishMireloInfo(std::string version) : m_version(std::move(version)) {}
  std::string GetFirmwareVersion() const override { return m_version; }

 private:
  std::string m_version;
};

class KQTImplRedfishSystemInfo : public IKQTRedfishSystemInfo {
 public:
  explicit KQTImplRedfishSystemInfo(const KQTRedfishConnection& connection);

  uint32_t GetTWAttributeInfo(IKQTRedfishTWAttributeInfo** info) override;
  uint32_t GetTWServiceInfo(IKQTRedfishTWAttributeInfo** info) override;
  uint32_t GetMireloServiceInfo(IKQTRedfishTWAttributeInfo** info) override;
  uint32_t GetMireloInfo(IKQTRedfishMireloInfo** info) override;

  uint32_t sendQuerytoRedfishTWAttrService(IKQTRedfishTWAttributeInfo** info);
  uint32_t sendQuerytoRedfishTWService(IKQTRedfishTWAttributeInfo** info);
  uint32_t sendQuerytoRedfishMireloService(IKQTRedfishMireloInfo** info);
  uint32_t getRedfishZPHServiceStatus();
  uint32_t GetRemoteSystemGeneration();

  static IKQTRedfishTWAttributeInfo* parseTWAttrServiceQueryResponse(const std::string& body);
  static IKQTRedfishTWAttributeInfo* parseTWServiceQueryResponse(const std::string& body);
  static IKQTRedfishMireloInfo* parseMireloServiceQueryResponse(const std::string& body);
  static uint32_t parseAndCheckBMCReadyServiceResponse(const std::string& body);
  // Unlike the other parsers this one is not static, so it can reach the object's own state, such
  // as m_remoteGeneration.
  int32_t parseServiceQueryResponseForRemoteSystemGeneration(const std::string& body);

  uint32_t waitTillMireloReadyToPerformJob();
  uint32_t waitTillTWReadyToPerformJob();
  uint32_t waitTillZPHReadyToPerformJob();

  // Reads 0 as long as no generation has been stored.
  int32_t remoteGeneration() const { return m_remoteGeneration; }

 private:
  KQTRedfishSocketInfo m_socketInfo;
  KQTRedfishAuthentication m_auth;
  int32_t m_remoteGeneration = 0;
  // Has no initializer, so the constructor must set it before anything reads it. A copied object
  // would point to the same settings.
  KQTRedfishWaitSettings* m_waitSettings;
};
