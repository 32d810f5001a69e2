// Entry points of the Redfish client library, the host-kind test and the
// library's text functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "KQTRedfishInterfaces.h"
#include "KQTRedfishTypes.h"

struct cJSON;

struct KQTRedfishLibInitParam {
  std::string logFileName;
};

namespace API_KQT_REDFISH {

extern bool libInitStatus;

uint32_t Initialize(const KQTRedfishLibInitParam& param);
uint32_t Finalize();

uint32_t CreateRedfishBasicAuthIF(const std::string& userName, const std::string& password,
                                  IKQTRedfishBasicAuthMethod** method);
uint32_t CreateRedfishOAuthAuthIF(IKQTRedfishOAuthMethod** method);
uint32_t CreateUsbnicInterface(IKQTUsbnicInterface** usbnic);
uint32_t CreateRedfishSystemInfoIF(const KQTRedfishConnection& connection,
                                   IKQTRedfishSystemInfo** systemInfo);
uint32_t CreateRedfishInventoryIF(const KQTRedfishConnection& connection,
                                  IKQTRedfishSoftwareInventory** inventory);
uint32_t CreateRedfishUpdateIF(const KQTRedfishConnection& connection,
                               IKQTRedfishSoftwareUpdate** update);
uint32_t CreateRedfishSystemActionIF(const KQTRedfishConnection& connection,
                                     IKQTRedfishSystemAction** action);
int32_t GetSystemGeneration();

// The update service's information on "/redfish/v1/UpdateService"; none when
// it cannot be made. Called only by the factories, under their lock.
IKQTRedfishServiceInfo* createRedfishServiceInfoIF(const KQTRedfishConnection& connection);

// The connection check of the factories that take a connection: fills the
// copy's family; false for an empty or unresolvable host or no method.
bool IsValidConnection(KQTRedfishConnection& connection);

// One line of the library's debug log, named by `sourceFile`'s name without its folder and
// extension (the library's LOG passes __FILE__).
void dbgLog(const char* sourceFile, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "KQTRedfishWait" for ".../src/KQTRedfishWait.cpp".
std::string sourceName(const char* sourceFile);
std::string stripJSONStringEndQuotes(const std::string& text);
std::string extractJSONStrValue(const cJSON* object, const std::string& name);
std::string stripWhitespace(const std::string& text);
std::string convertDecToHexa(const std::string& text);
void parseHttpHeader(const std::string& headerText, std::map<std::string, std::string>& headers);

// Overwrites the text's characters before it is dropped (tokens, passwords).
void SecureClear(std::string& text);

}  // namespace API_KQT_REDFISH

// Is the host an ESXi kernel (asked once per process).
class KQTSingletonQueryHostOS {
 public:
  static KQTSingletonQueryHostOS* GetInstance();
  bool IsESXiKernel();

  static KQTSingletonQueryHostOS* m_pSingletonQueryHostOS;
  static int32_t m_iHostOSFuncCall;

 private:
  bool m_isESXi = false;
};
