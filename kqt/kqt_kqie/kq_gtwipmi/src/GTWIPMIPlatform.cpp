#include "GTWIPMIPlatform.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "GTWEnvironmentInfo.h"
#include "HostProcess.h"

void sleep_in_ms(uint64_t milliseconds) {
  HostProcess::Sleeper().Sleep(std::chrono::milliseconds(milliseconds));
}

namespace {

class LinuxDeviceIo final : public IGTWIPMIDeviceIo {
 public:
  int Open(const char* path, int* fileDescriptor) override {
    // Close-on-exec: a child program (a shell command, a daemon) must not keep the device
    // open, or the driver modules cannot be removed while it runs.
    *fileDescriptor = open(path, O_RDWR | O_CLOEXEC);
    return *fileDescriptor < 0 ? errno : 0;
  }
  int SendCommand(int fileDescriptor, ipmi_req* request) override {
    return ioctl(fileDescriptor, IPMICTL_SEND_COMMAND, request) < 0 ? errno : 0;
  }
  int ReceiveMessageTruncated(int fileDescriptor, ipmi_recv* answer) override {
    return ioctl(fileDescriptor, IPMICTL_RECEIVE_MSG_TRUNC, answer) < 0 ? errno : 0;
  }
  int WaitReadable(int fileDescriptor, const timespec& timeout) override {
    // ppoll rather than select: descriptors above FD_SETSIZE stay safe.
    pollfd entry{fileDescriptor, POLLIN, 0};
    const int ready = ppoll(&entry, 1, &timeout, nullptr);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    return (entry.revents & POLLIN) ? 1 : -1;
  }
  int Close(int fileDescriptor) override { return close(fileDescriptor) < 0 ? errno : 0; }
};

class HostInfoSource final : public IGTWIPMIHostInfo {
 public:
  int GetOSName() override {
    GTWEnvironmentInfo info;
    info.Initialize();
    return info.GetOSName();
  }
};

// The replacements live in constant-initialised slots and the host's own
// objects are made on first use: a plug-in that carries this library and
// binds to the engine's copy must find no static constructor of ours to run.
std::atomic<IGTWIPMIDeviceIo*> gDeviceIo{nullptr};
std::atomic<IGTWIPMIHostInfo*> gHostInfo{nullptr};

template <typename Interface, typename Host>
Interface& Choose(std::atomic<Interface*>& slot) {
  if (Interface* replacement = slot.load()) return *replacement;
  static Host* host = new Host();  // never destroyed: threads may still use it at exit
  return *host;
}

}  // namespace

IGTWIPMIDeviceIo& GTWIPMIPlatform::DeviceIo() {
  return Choose<IGTWIPMIDeviceIo, LinuxDeviceIo>(gDeviceIo);
}
IGTWIPMIHostInfo& GTWIPMIPlatform::HostInfo() {
  return Choose<IGTWIPMIHostInfo, HostInfoSource>(gHostInfo);
}

IGTWIPMIDeviceIo* GTWIPMIPlatform::SetDeviceIo(IGTWIPMIDeviceIo* replacement) {
  return gDeviceIo.exchange(replacement);
}
IGTWIPMIHostInfo* GTWIPMIPlatform::SetHostInfo(IGTWIPMIHostInfo* replacement) {
  return gHostInfo.exchange(replacement);
}
