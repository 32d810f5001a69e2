// A stand-in for a stage plug-in: it carries the foundation and IPMI libraries
// and the base utilities like the real plug-ins do, sends one request and
// reports which library state its calls reached.
#include <cstring>

#include "CLogger.h"
#include "GTWIPMIInterfaceImpl.h"
#include "GTWLogger.h"
#include "TestPluginProbe.h"

extern "C" void TestPluginProbe(TestPluginReport* report) {
  // Like a real plug-in's object, its destruction (here when the plug-in is
  // unloaded) ends every session of the process.
  static GTWIPMIInterfaceImpl ipmi;

  _GTWIPMICommandData request;
  std::memset(&request, 0, sizeof request);
  request.nRequestLength = 2;
  request.nResponseLength = 3;
  request.RequestBuffer[0] = 0x06;  // Get Device ID
  request.RequestBuffer[1] = 0x01;
  report->requestResult = ipmi.IPMIRequest(&request);

  GTWIPMISessionHandler* handler = GTWIPMISessionHandler::GetInstance();
  report->sessionHandler = handler;
  report->session = handler->GetSession();
  report->sessionCount = handler->GetSessionCount();
  report->privateLogger = &CLogger::m_ptrInstance;

  // A line of the plug-in's own code: it must reach the program's logger.
  GTWLogger::Log(GTWString("TestPluginProbe", GTWString::GTWEncodingUTF8),
                 GTWString(__FILE__, GTWString::GTWEncodingUTF8), __LINE__, GTWLogInfo,
                 "test plug-in %s reporting", KQT_TEST_PLUGIN_NAME);
}
