// The controller-query entries over the real IPMI library with a scripted driver: the set-up and
// release of the process-wide handle and the answers that reach the front end.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "IpmiTestPlatform.h"
#include "kq_bridge/native_bridge.h"

namespace {

// Runs the entries against a scripted driver whose replies the tests change through the two fields
// below. Replies begin with the completion code, 0x00 for success.
class BridgeIpmi : public IpmiPlatformTest {
 protected:
  void SetUp() override {
    IpmiPlatformTest::SetUp();
    driver.responder = [this](const ScriptedDriver::Sent& sent, ScriptedDriver& d) {
      // The default reply is the bare completion code 0xC1, so a request that no branch matches is
      // refused. GetDefaultProductName meets this case.
      std::vector<unsigned char> data = {0xC1};
      if (sent.netfn == 0x30 && sent.cmd == 0xA9 && !sent.data.empty() && sent.data[0] == 0x12) {
        data = {0x00, 0x12, 0x00, brandStatus};
      } else if (sent.netfn == 0x30 && sent.cmd == 0xA9 && !sent.data.empty() &&
                 sent.data[0] == 0x14) {
        data = {0x00, 0x14, 0x00, 'A', 'c', 'm', 'e', 0x00};
      } else if (sent.netfn == 0x30 && sent.cmd == 0xBD) {
        data = {0x00, 0, 0, 0, 0, 0, 0x61};
      } else if (sent.netfn == 0x06 && sent.cmd == 0x59) {
        // The last two bytes come low byte first: 6B 0A is read back as "0A6B".
        data = {0x00, 0x11, 0x6B, 0x0A};
      } else if (sent.netfn == 0x30 && sent.cmd == 0xD0) {
        data = lockdownAnswer;
      } else if (sent.netfn == 0x06 && sent.cmd == 0x02) {
        data = {0x00};
      }
      // A reply carries the request's message id and command, and its network function is the
      // request's plus one.
      d.Queue(sent.fd, {sent.msgid, static_cast<unsigned char>(sent.netfn + 1), sent.cmd, data});
    };
  }
  void TearDown() override {
    // The handle belongs to the process, so it is released before the base class takes its
    // platform down.
    ReleaseIPMILibrary();
    IpmiPlatformTest::TearDown();
  }
  // Copies and frees a returned string; free accepts null, so a refused query needs no special
  // case.
  static std::string Take(char* text) {
    const std::string value = text != nullptr ? text : "<null>";
    std::free(text);
    return value;
  }

  unsigned char brandStatus = 3;
  // A good reply; its last byte, the only one set, goes with lockdown_flag 1.
  std::vector<unsigned char> lockdownAnswer = {0x00, 0, 0, 0, 0, 0, 0, 0, 0x01};
};

TEST_F(BridgeIpmi, GroupOfQueriesBetweenSetUpAndRelease) {
  ASSERT_TRUE(InitIPMILibrary());
  EXPECT_EQ(GetPMStatus(), 3);
  EXPECT_EQ(Take(GetProductName()), "Acme");
  EXPECT_EQ(Take(GetDefaultProductName()), "<null>");  // refused
  EXPECT_EQ(Take(GetDefaultSystemID()), "0A6B");
  EXPECT_TRUE(check_is_system_T7());
  EXPECT_TRUE(send_mirelo_reset_cmd());
  const LockdownStatusResult locked = getlockdownstatus();
  EXPECT_EQ(locked.lockdown_flag, 1u);
  EXPECT_EQ(locked.ipmi_error_code, 0u);
  EXPECT_EQ(ReleaseIPMILibrary(), 1);
  // Without a handle the queries get no answer and send nothing.
  const size_t sent = driver.SendCount();
  EXPECT_EQ(GetPMStatus(), 0);
  EXPECT_FALSE(send_mirelo_reset_cmd());
  EXPECT_EQ(driver.SendCount(), sent);
  // The lockdown answer is kept from the last usable reply.
  EXPECT_EQ(getlockdownstatus().lockdown_flag, 1u);
}

// A failed set-up must not block a later one: once the device node is back, a second call succeeds
// without a release in between.
TEST_F(BridgeIpmi, SetUpFailsWithoutADeviceAndKeepsTheHandle) {
  driver.nodes.clear();
  EXPECT_FALSE(InitIPMILibrary());
  driver.nodes.insert("/dev/ipmi0");
  EXPECT_TRUE(InitIPMILibrary());
  // A refusal counts as an answer: its completion code comes back as the error and the flag is 0.
  lockdownAnswer = {0xC1};
  EXPECT_EQ(getlockdownstatus().ipmi_error_code, 0xC1u);
  EXPECT_EQ(getlockdownstatus().lockdown_flag, 0u);
}

}  // namespace
