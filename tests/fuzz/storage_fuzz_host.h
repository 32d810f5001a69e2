// The isolated host of the storage client's fuzz targets: the controller's answers come from the
// input, the IPMI library opens no device node (its driver is a stand-in that never answers, and
// every request of the client goes through the client's own IPMI seam, IZarnIpmi), no host command
// runs, no pause is taken, no folder or link is made, and the client's process-wide state (the
// generation, the request records, both partition tables) starts afresh for every input.
//
// The input is the controller's answers as fuzz_answers.h reads them.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CLinuxImpl.h"
#include "CPlatformLayer.h"
#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMIPlatform.h"
#include "GTWIPMITypes.h"
#include "GTWIPMIXMLConfig.h"
#include "GraelPartTable.h"
#include "HostProcess.h"
#include "ZarnPlatform.h"
#include "ZarnProcessState.h"
#include "fuzz_answers.h"
#include "secureGrael.h"

namespace kqt_fuzz {

class StreamController : public IZarnIpmi {
 public:
  int Request(_GTWIPMICommandData* record) override { return AnswerStatus(*record); }
};

// The IPMI library's driver: a device that opens and never answers, so no node of the host is
// touched when the client starts the library.
class SilentIpmiDevice : public IGTWIPMIDeviceIo {
 public:
  int Open(const char*, int* fileDescriptor) override {
    *fileDescriptor = 1000;
    return 0;
  }
  int SendCommand(int, ipmi_req*) override { return 0; }
  int ReceiveMessageTruncated(int, ipmi_recv*) override { return EAGAIN; }
  int WaitReadable(int, const timespec&) override { return 0; }
  int Close(int) override { return 0; }
};

class LinuxHost : public IGTWIPMIHostInfo {
 public:
  int GetOSName() override { return 0; }
};

// No folders, links or mounts: the client has no private folder to mount in.
class NoFiles : public IZarnFiles {
 public:
  bool MakeFolders(const std::string&) override { return false; }
  bool IsRootOnlyFolder(const std::string&) override { return false; }
  bool ReplaceLink(const std::string&, const std::string&) override { return false; }
  void RemoveLinksStartingWith(const std::string&) override {}
  void RemoveFile(const std::string&) override {}
  bool RemoveFolder(const std::string&) override { return false; }
  bool IsMountPoint(const std::string&) override { return false; }
  int Unmount(const std::string&) override { return 22; }
  std::string MakePrivateFolder(const std::string&) override { return ""; }
  std::vector<std::string> MountPointsUnder(const std::string&) override { return {}; }
  std::vector<std::string> ListFolder(const std::string&) override { return {}; }
  bool LockFolder(const std::string&) override { return false; }
  void UnlockFolder(const std::string&) override {}
};

// The USB storage module is neither probed nor unloaded.
class NoUsbModule : public CLinuxImpl {
 public:
  bool isUSBblocklisted() override { return false; }
  void unloadUSB() override {}
};

// Installs the stand-ins once (they live as long as the process).
inline void InstallStorageHost() {
  static StreamController controller;
  static SilentIpmiDevice device;
  static LinuxHost host;
  static NoFiles files;
  static NoUsbModule usb;
  InstallQuietHost();
  static const bool installed = [] {
    GTWIPMIPlatform::SetDeviceIo(&device);
    GTWIPMIPlatform::SetHostInfo(&host);
    ZarnPlatform::SetIpmi(&controller);
    ZarnPlatform::SetFiles(&files);
    CPlatformLayer::m_pPlatformImpl = &usb;
    return true;
  }();
  (void)installed;
}

// One input's start: the stand-ins in place, the process-wide state fresh, the answers set.
inline void StartStorageInput(const std::uint8_t* data, std::size_t size) {
  InstallStorageHost();
  ResetZarnProcessState();
  Answers().Reset(data, size);
}

// One input's end: the IPMI library's process-wide session table and tuning go with it.
inline void EndStorageInput() {
  GTWIPMISessionHandler::DestroyInstance();
  GTWIPMISession::GetXMLConfig().Release();
}

}  // namespace kqt_fuzz
