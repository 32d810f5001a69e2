// Abstract objects of the Redfish client. Every object is made by a factory of
// API_KQT_REDFISH, owned by the caller and deleted through its virtual
// destructor.
#pragma once

#include <cstdint>
#include <string>

#include "KQTCurlCommon.h"
#include "KQTRedfishTypes.h"

// Source of the bearer token (read again for every request).
class IKQTRedfishOAuthMethod {
public:
    virtual ~IKQTRedfishOAuthMethod() = default;
    virtual std::string GetOAuthToken() = 0;
};

// Source of a user name and password.
class IKQTRedfishBasicAuthMethod {
public:
    virtual ~IKQTRedfishBasicAuthMethod() = default;
    virtual std::string GetUsername() const = 0;
    virtual std::string GetPassword() const = 0;
};

// One kind of Redfish request; the parameters stay set until the next SetParams.
class IKQTRedfishCRUDInterface {
public:
    virtual ~IKQTRedfishCRUDInterface() = default;
    virtual uint32_t Execute(const KQTRedfishConnection& connection, KQTCurlCommon::HttpResponse* response) = 0;
    virtual void SetParams(const std::string& path, const std::string& data, const std::string& filePath) = 0;
};

// The host-to-controller USB network.
class IKQTUsbnicInterface {
public:
    virtual ~IKQTUsbnicInterface() = default;
    virtual uint32_t Enable(std::string* address, int* port, std::string* interfaceName) = 0;
    virtual uint32_t Disable() = 0;
    virtual uint32_t IsEnabled(bool* enabled) = 0;
    virtual uint32_t ForceEnable(std::string* address, int* port, std::string* interfaceName) = 0;
    virtual uint32_t ForceDisable() = 0;
};

class IKQTRedfishTWAttributeInfo {
public:
    virtual ~IKQTRedfishTWAttributeInfo() = default;
    virtual std::string GetSystemID() const = 0;
    virtual std::string GetTWServiceStatus() const = 0;
    virtual std::string GetMireloServiceStatus() const = 0;
};

class IKQTRedfishMireloInfo {
public:
    virtual ~IKQTRedfishMireloInfo() = default;
    virtual std::string GetFirmwareVersion() const = 0;
};

class IKQTRedfishSystemInfo {
public:
    virtual ~IKQTRedfishSystemInfo() = default;
    virtual uint32_t GetTWAttributeInfo(IKQTRedfishTWAttributeInfo** info) = 0;
    virtual uint32_t GetTWServiceInfo(IKQTRedfishTWAttributeInfo** info) = 0;
    virtual uint32_t GetMireloServiceInfo(IKQTRedfishTWAttributeInfo** info) = 0;
    virtual uint32_t GetMireloInfo(IKQTRedfishMireloInfo** info) = 0;
};
