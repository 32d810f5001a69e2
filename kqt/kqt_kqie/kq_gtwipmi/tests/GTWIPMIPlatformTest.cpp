// The host's own implementations behind GTWIPMIPlatform, on ordinary files,
// pipes and shells (the driver protocol itself runs against the emulator).
#include <gtest/gtest.h>
#include <linux/ipmi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <type_traits>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMIPlatform.h"

namespace {

TEST(GTWIPMIPlatformTest, DeviceIoReportsErrorNumbersAndWaitsOnDescriptors) {
  IGTWIPMIDeviceIo& device = GTWIPMIPlatform::DeviceIo();
  int fd = 123;
  EXPECT_EQ(device.Open("/nonexistent-folder/ipmi0", &fd), ENOENT);
  EXPECT_EQ(fd, -1);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EXPECT_EQ(device.WaitReadable(ends[0], timespec{0, 1000000}), 0);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(device.WaitReadable(ends[0], timespec{0, 1000000}), 1);

  ipmi_req request{};
  EXPECT_EQ(device.SendCommand(ends[1], &request), ENOTTY) << "not a driver node";
  ipmi_recv answer{};
  EXPECT_EQ(device.ReceiveMessageTruncated(ends[0], &answer), ENOTTY);
  EXPECT_EQ(device.Close(ends[0]), 0);
  EXPECT_EQ(device.Close(ends[1]), 0);
  EXPECT_EQ(device.WaitReadable(ends[0], timespec{0, 1000000}), -1) << "a closed descriptor";
}

TEST(GTWIPMIPlatformTest, DeviceNodesAreOpenedCloseOnExec) {
  IGTWIPMIDeviceIo& device = GTWIPMIPlatform::DeviceIo();
  int fd = -1;
  ASSERT_EQ(device.Open("/dev/null", &fd), 0);
  const int flags = fcntl(fd, F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0) << "a child program would keep the device open";
  EXPECT_EQ(device.Close(fd), 0);
}

TEST(GTWIPMIPlatformTest, InterfaceObjectsCannotBeCopied) {
  // A copy would escape the count of live objects that guards the driver modules' removal.
  static_assert(!std::is_copy_constructible_v<GTWIPMIInterfaceImpl>);
  static_assert(!std::is_copy_assignable_v<GTWIPMIInterfaceImpl>);
}

TEST(GTWIPMIPlatformTest, ShellGivesTheRawStatusAndSleeperSleeps) {
  EXPECT_EQ(GTWIPMIPlatform::Shell().Run("exit 0"), 0);
  EXPECT_EQ(GTWIPMIPlatform::Shell().Run("exit 3"), 3 * 256);

  const auto start = std::chrono::steady_clock::now();
  GTWIPMIPlatform::Sleeper().SleepMs(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(GTWIPMIPlatformTest, ReplacementsAreInstalledAndRemoved) {
  struct NoSleep : IGTWIPMISleeper {
    void SleepMs(uint64_t) override { ++calls; }
    int calls = 0;
  } replacement;
  EXPECT_EQ(GTWIPMIPlatform::SetSleeper(&replacement), nullptr);
  GTWIPMIPlatform::Sleeper().SleepMs(60000);
  EXPECT_EQ(replacement.calls, 1);
  EXPECT_EQ(GTWIPMIPlatform::SetSleeper(nullptr), &replacement);
  EXPECT_NE(&GTWIPMIPlatform::Sleeper(), &replacement);
}

}  // namespace
