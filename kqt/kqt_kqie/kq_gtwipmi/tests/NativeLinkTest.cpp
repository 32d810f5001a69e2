// The test program is linked like the engine and loads two plug-ins linked
// like the stage plug-ins: their IPMI calls must reach this program's library
// (one handler, one session per thread, one message counter), while each keeps
// its own base utilities.
#include <dlfcn.h>

#include <regex>

#include <gtest/gtest.h>

#include "CLogger.h"
#include "IpmiTestPlatform.h"
#include "plugin/TestPluginProbe.h"

namespace {

class NativeLinkTest : public IpmiPlatformTest {
 protected:
  TestPluginReport Probe(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    TestPluginReport report{};
    if (library == nullptr) return report;
    libraries.push_back(library);
    auto probe = reinterpret_cast<TestPluginProbeFunction>(dlsym(library, "TestPluginProbe"));
    EXPECT_NE(probe, nullptr);
    if (probe != nullptr) probe(&report);
    return report;
  }
  void TearDown() override {
    IpmiPlatformTest::TearDown();
    for (void* library : libraries) dlclose(library);
  }
  std::vector<void*> libraries;
};

TEST_F(NativeLinkTest, PluginsShareTheProgramsSessionTableAndKeepTheirOwnBaseUtilities) {
  GTWIPMIInterfaceImpl ipmi;
  ASSERT_EQ(ipmi.Initialize(nullptr), 0);
  GTWIPMISessionHandler* handler = GTWIPMISessionHandler::GetInstance();
  const void* session = handler->GetSession();

  const TestPluginReport first = Probe(KQT_TEST_PLUGIN_A);
  const TestPluginReport second = Probe(KQT_TEST_PLUGIN_B);

  for (const auto& report : {first, second}) {
    EXPECT_EQ(report.requestResult, 0);
    EXPECT_EQ(report.sessionHandler, handler);
    EXPECT_EQ(report.session, session) << "the same thread keeps one session across plug-ins";
    EXPECT_EQ(report.sessionCount, 1u);
    EXPECT_NE(report.privateLogger, nullptr);
    EXPECT_NE(report.privateLogger, &CLogger::m_ptrInstance);
  }
  EXPECT_NE(first.privateLogger, second.privateLogger);
  EXPECT_EQ(driver.opened.size(), 1u) << "one device open for the thread, whoever sends";

  // One message counter: the ids of the plug-ins' sends follow each other.
  ASSERT_EQ(driver.sends.size(), 2u);
  EXPECT_EQ(driver.sends[1].msgid, driver.sends[0].msgid + 1);
}

// One foundation logger in the process: the plug-ins' own log calls land in
// the program's internal log, under the options the program's library gave it.
TEST_F(NativeLinkTest, PluginLinesReachTheProgramsLoggerWithItsOptions) {
  WriteFile("rukdebuglog", "");
  {
    GTWIPMIInterfaceImpl ipmi;
    ASSERT_EQ(ipmi.Initialize(nullptr), 0);
    Probe(KQT_TEST_PLUGIN_A);
    Probe(KQT_TEST_PLUGIN_B);
  }
  const std::string internal = ReadFile("gtwipmi_internal.log");
  for (const char* name : {"a", "b"}) {
    const std::string line = std::string("test plug-in ") + name + " reporting\n";
    EXPECT_TRUE(std::regex_search(
        internal,
        std::regex("(^|\n)GTWIPMILibrary INFO  : [^\n]* TestPluginProbe *\\(\\) [^\n]*" + line)))
        << internal.substr(0, 400);
  }
  EXPECT_EQ(ReadFile("gtwipmi.log"), "");
}

}  // namespace
