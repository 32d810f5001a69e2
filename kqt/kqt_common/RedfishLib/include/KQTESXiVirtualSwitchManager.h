// ESXi: the host daemon maps the USB NIC after a request file and reports in a
// completion file; the virtual switch can also be built with esxcli.
#pragma once

#include <string>

namespace KQTESXiFiles {
constexpr const char* DAEMON_FOLDER = "/scratch/opt/vorn/vorn_ruk";
constexpr const char* REQUEST_FILE = "/scratch/opt/vorn/vorn_ruk/.USBNIC_EnableConfigFile.txt";
constexpr const char* COMPLETION_FILE =
    "/scratch/opt/vorn/vorn_ruk/.USBNIC_EnableConfigFileCompleted.txt";
// Longest wait for the daemon's completion file, in seconds.
constexpr int DAEMON_WAIT_SECONDS = 120;
constexpr int DAEMON_POLL_SECONDS = 5;
}  // namespace KQTESXiFiles

// Runs a host command through the host-process seam with the bring-up's
// time-out, appending what it prints; true when it exited with 0.
bool RunCommand(const std::string& command, std::string& output);

class KQTESXiVirtualSwitchManager {
 public:
  explicit KQTESXiVirtualSwitchManager(
      const std::string& controllerAddress,
      const std::string& requestFile = KQTESXiFiles::REQUEST_FILE,
      const std::string& completionFile = KQTESXiFiles::COMPLETION_FILE);

  bool WaitForvSwitchConfigureByDaemon();
  bool Cleanup();
  bool ConfigureVirtualSwitch();
  bool AddPolicyMireloNetwork();
  bool CreateVMNicStatic();
  bool Setup();
  bool VerifyVMNicReSetup();
  bool WaitUSBNICMappedToOS();

  // Host address the daemon is asked to map: the controller's last part plus 1.
  std::string DaemonHostAddress() const;

 private:
  bool completionFileTrusted() const;

  std::string m_address;
  std::string m_requestFile;
  std::string m_completionFile;
};
