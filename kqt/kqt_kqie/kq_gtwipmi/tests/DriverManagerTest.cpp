#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DriverManager.h"
#include "GTWEnvironmentInfo.h"
#include "IpmiTestPlatform.h"

using ::testing::ElementsAre;

namespace {

class DriverManagerTest : public IpmiPlatformTest {};

const char* const kListMsgHandler = "lsmod  | grep ipmi_msghandler > /dev/null 2>&1 ";
const char* const kListDevIntf = "lsmod  | grep ipmi_devintf > /dev/null 2>&1 ";
const char* const kListSI = "lsmod  | grep ipmi_si > /dev/null 2>&1 ";

TEST_F(DriverManagerTest, AllModulesListedNeedNoLoadAndNoRelease) {
  {
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u) << "a later check returns at once";
    EXPECT_FALSE(manager.HasLoadAttempted());
  }
  EXPECT_THAT(shell.commands, ElementsAre(kListMsgHandler, kListDevIntf, kListSI));
  EXPECT_TRUE(sleeper.pauses.empty());
}

// The check's result and what the release step removes, each removal after a pause of three
// seconds: only the modules this manager loaded, in the reverse order of loading. A module whose
// load failed is neither waited for nor removed, so a host whose drivers cannot be loaded pays no
// pause at all.
TEST_F(DriverManagerTest, ReleaseRemovesAndWaitsForOnlyTheModulesThisManagerLoaded) {
  const std::string rmSI = "rmmod ipmi_si > /dev/null 2>&1 ";
  const std::string rmDevIntf = "rmmod ipmi_devintf > /dev/null 2>&1 ";
  const std::string rmMsgHandler = "rmmod ipmi_msghandler > /dev/null 2>&1 ";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> statuses;
    unsigned result;
    std::vector<std::string> removed;
  } cases[] = {
      {"only ipmi_si missing, loaded", {{"grep ipmi_si", 1}}, 0, {rmSI}},
      {"only ipmi_si missing, its load fails",
       {{"grep ipmi_si", 1}, {"modprobe ipmi_si", 1}},
       0,
       {}},
      {"all missing, all loaded", {{"lsmod", 1}}, 0, {rmSI, rmDevIntf, rmMsgHandler}},
      {"all missing, ipmi_devintf fails",
       {{"lsmod", 1}, {"modprobe ipmi_devintf", 256}},
       0,
       {rmSI, rmMsgHandler}},
      {"all missing, every load fails", {{"lsmod", 1}, {"modprobe", 256}}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.statuses = c.statuses;
    shell.commands.clear();
    sleeper.pauses.clear();
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), c.result);
    EXPECT_TRUE(manager.HasLoadAttempted());
    EXPECT_TRUE(sleeper.pauses.empty());
    shell.commands.clear();
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
    EXPECT_EQ(shell.commands, c.removed);
    EXPECT_EQ(sleeper.pauses, std::vector<uint64_t>(c.removed.size(), 3000));
    shell.commands.clear();
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
    EXPECT_TRUE(shell.commands.empty()) << "a second release does nothing";
  }
}

TEST_F(DriverManagerTest, AllMissingAndUnloadableFailsAfterTryingEachLoad) {
  shell.statuses = {{"lsmod", 1}, {"modprobe", 256}};
  DriverManager manager;
  EXPECT_EQ(manager.IsIPMIDriverAvailable(), 1u);
  EXPECT_THAT(shell.commands, ElementsAre(kListMsgHandler, kListDevIntf, kListSI,
                                          "modprobe ipmi_msghandler > /dev/null 2>&1 ",
                                          "modprobe ipmi_devintf > /dev/null 2>&1 ",
                                          "modprobe ipmi_si > /dev/null 2>&1 "));
}

// A module command that hangs must not hold the run: every command goes through the shared
// host-command seam with a time-out, and one killed at its time-out (status -1) counts as failed.
TEST_F(DriverManagerTest, ModuleCommandsRunWithATimeOutAndOneThatExpiresHasFailed) {
  shell.statuses = {{"grep ipmi_si", -1}, {"modprobe ipmi_si", -1}};
  DriverManager manager;
  EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
  manager.ReleaseIPMIDriver();
  ASSERT_EQ(shell.commands.size(), 4u) << "the failed load leaves nothing to remove";
  EXPECT_EQ(shell.commands[3], "modprobe ipmi_si > /dev/null 2>&1 ") << "listing timed out";
  for (const auto& timeout : shell.timeouts) EXPECT_EQ(timeout, std::chrono::seconds(60));
}

TEST_F(DriverManagerTest, EsxHostsRunNoCommand) {
  for (int osName : {GTWOSESX, GTWOSESXi}) {
    hostInfo.osName = osName;
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
  }
  EXPECT_TRUE(shell.commands.empty());
}

}  // namespace
