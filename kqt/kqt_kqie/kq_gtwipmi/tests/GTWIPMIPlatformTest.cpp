// The host's own implementations behind GTWIPMIPlatform, on ordinary files,
// pipes and shells (the driver protocol itself runs against the emulator).
#include <fcntl.h>
#include <linux/ipmi.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include <gtest/gtest.h>

#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMIPlatform.h"

namespace {

TEST(GTWIPMIPlatformTest, DeviceIoReportsErrorNumbersAndWaitsOnDescriptors) {
  IGTWIPMIDeviceIo& device = GTWIPMIPlatform::DeviceIo();
  // The start value 123 shows that Open itself writes -1 on failure, rather than leaving the
  // caller's variable alone.
  int fd = 123;
  EXPECT_EQ(device.Open("/nonexistent-folder/ipmi0", &fd), ENOENT);
  EXPECT_EQ(fd, -1);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The timeout is 1,000,000 ns, or 1 ms. An empty pipe gives 0 when it runs out, and a pipe
  // holding one byte gives 1.
  EXPECT_EQ(device.WaitReadable(ends[0], timespec{0, 1000000}), 0);
  ASSERT_EQ(write(ends[1], "x", 1), 1);
  EXPECT_EQ(device.WaitReadable(ends[0], timespec{0, 1000000}), 1);

  ipmi_req request{};
  // A pipe does not know the IPMI ioctls, so the kernel answers ENOTTY, and the error number comes
  // back as the result instead of -1 with errno.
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
  // F_GETFD reads the flags of the descriptor itself; FD_CLOEXEC is kept there and not among the
  // file status flags of F_GETFL.
  const int flags = fcntl(fd, F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0) << "a child program would keep the device open";
  EXPECT_EQ(device.Close(fd), 0);
}

TEST(GTWIPMIPlatformTest, InterfaceObjectsCannotBeCopied) {
  // A copy would escape the count of live objects that guards the driver modules' removal.
  static_assert(!std::is_copy_constructible_v<GTWIPMIInterfaceImpl>);
  static_assert(!std::is_copy_assignable_v<GTWIPMIInterfaceImpl>);
}

TEST(GTWIPMIPlatformTest, ReplacementsAreInstalledAndRemoved) {
  struct NoDevice : IGTWIPMIDeviceIo {
    int Open(const char*, int* fd) override {
      *fd = -1;
      return ENOENT;
    }
    int SendCommand(int, ipmi_req*) override { return EIO; }
    int ReceiveMessageTruncated(int, ipmi_recv*) override { return EIO; }
    int WaitReadable(int, const timespec&) override { return -1; }
    int Close(int) override { return 0; }
  } replacement;
  // SetDeviceIo hands back the replacement that was installed before, and null when there was
  // none.
  EXPECT_EQ(GTWIPMIPlatform::SetDeviceIo(&replacement), nullptr);
  EXPECT_EQ(&GTWIPMIPlatform::DeviceIo(), &replacement);
  // Null brings the built-in implementation back. This has to happen before the test ends, because
  // the replacement lives on this stack frame and the platform keeps only its address.
  EXPECT_EQ(GTWIPMIPlatform::SetDeviceIo(nullptr), &replacement);
  EXPECT_NE(&GTWIPMIPlatform::DeviceIo(), &replacement);
}

}  // namespace
