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

TEST_F(DriverManagerTest, OneMissingModuleWhoseLoadFailsStillCountsAsReady) {
  shell.statuses = {{"grep ipmi_si", 1}, {"modprobe ipmi_si", 1}};
  DriverManager manager;
  EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
  shell.commands.clear();
  EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
  EXPECT_THAT(shell.commands, ElementsAre("rmmod ipmi_si > /dev/null 2>&1 "));
  EXPECT_THAT(sleeper.pauses, ElementsAre(3000));
  shell.commands.clear();
  EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
  EXPECT_TRUE(shell.commands.empty()) << "a second release does nothing";
}

TEST_F(DriverManagerTest, AllMissingAndUnloadableFailsAndReleasesInReverseOrder) {
  shell.statuses = {{"lsmod", 1}, {"modprobe", 256}};
  DriverManager manager;
  EXPECT_EQ(manager.IsIPMIDriverAvailable(), 1u);
  EXPECT_THAT(shell.commands, ElementsAre(kListMsgHandler, kListDevIntf, kListSI,
                                          "modprobe ipmi_msghandler > /dev/null 2>&1 ",
                                          "modprobe ipmi_devintf > /dev/null 2>&1 ",
                                          "modprobe ipmi_si > /dev/null 2>&1 "));
  shell.commands.clear();
  manager.ReleaseIPMIDriver();
  EXPECT_THAT(shell.commands,
              ElementsAre("rmmod ipmi_si > /dev/null 2>&1 ", "rmmod ipmi_devintf > /dev/null 2>&1 ",
                          "rmmod ipmi_msghandler > /dev/null 2>&1 "));
  EXPECT_THAT(sleeper.pauses, ElementsAre(3000, 3000, 3000));
}

// A module command that hangs must not hold the run: every command goes through the shared
// host-command seam with a time-out, and one killed at its time-out (status -1) counts as failed.
TEST_F(DriverManagerTest, ModuleCommandsRunWithATimeOutAndOneThatExpiresHasFailed) {
  shell.statuses = {{"grep ipmi_si", -1}, {"modprobe ipmi_si", -1}};
  DriverManager manager;
  EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
  manager.ReleaseIPMIDriver();
  ASSERT_EQ(shell.commands.size(), 5u);
  EXPECT_EQ(shell.commands[3], "modprobe ipmi_si > /dev/null 2>&1 ") << "listing timed out";
  for (const auto& timeout : shell.timeouts) EXPECT_EQ(timeout, std::chrono::seconds(60));
}

TEST_F(DriverManagerTest, EsxHostsRunNoCommand) {
  for (int osName : {GTWOSESX, GTWOSESXi}) {
    host.osName = osName;
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0);
  }
  EXPECT_TRUE(shell.commands.empty());
}

}  // namespace
