// The operating-system services that the IPMI access library uses, each behind
// one small interface object. The library uses the host's own implementations
// unless a replacement is installed (tests script the driver this way). Host
// commands (the kernel-module commands) and pauses go through the base
// utilities' shared seam, HostProcess.h, as every native module's do.
#pragma once

#include <cstdint>
#include <ctime>

struct ipmi_req;
struct ipmi_recv;

// The Linux IPMI driver's device node: open, the two requests, waiting, close.
// Every operation returns 0 or the error number (errno) of the failure.
class IGTWIPMIDeviceIo {
 public:
  virtual ~IGTWIPMIDeviceIo() = default;
  virtual int Open(const char* path, int* fileDescriptor) = 0;
  virtual int SendCommand(int fileDescriptor, ipmi_req* request) = 0;  // IPMICTL_SEND_COMMAND
  virtual int ReceiveMessageTruncated(int fileDescriptor,
                                      ipmi_recv* answer) = 0;  // IPMICTL_RECEIVE_MSG_TRUNC
  // 1 when readable, 0 when the time ran out, -1 when the wait failed.
  virtual int WaitReadable(int fileDescriptor, const timespec& timeout) = 0;
  virtual int Close(int fileDescriptor) = 0;
};

// The host's operating-system name code (0 Linux, 18 ESX, 19 ESXi).
class IGTWIPMIHostInfo {
 public:
  virtual ~IGTWIPMIHostInfo() = default;
  virtual int GetOSName() = 0;
};

// Process-wide choice of the implementations. A setter returns the previous
// replacement (none for the host's own); passing none restores the host's own.
// The objects stay owned by whoever installed them.
class GTWIPMIPlatform {
 public:
  static IGTWIPMIDeviceIo& DeviceIo();
  static IGTWIPMIHostInfo& HostInfo();

  static IGTWIPMIDeviceIo* SetDeviceIo(IGTWIPMIDeviceIo* replacement);
  static IGTWIPMIHostInfo* SetHostInfo(IGTWIPMIHostInfo* replacement);
};

// Pauses the given milliseconds through the shared sleeper (HostProcess.h): a stop
// request of the run cuts the pause short.
void sleep_in_ms(uint64_t milliseconds);
