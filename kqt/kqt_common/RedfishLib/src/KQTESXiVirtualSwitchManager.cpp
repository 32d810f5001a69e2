/*
 * Prepares the host side of the USB NIC on ESXi in one of two ways.
 * WaitForvSwitchConfigureByDaemon writes the controller and host addresses to a request file and
 * polls for the daemon's completion file, whose first word is the status. Setup does the work
 * directly with esxcli and esxcfg commands, building the switch, its policies and the static
 * address in that order, and calls Cleanup when a step fails. VerifyVMNicReSetup looks for the
 * finished switch and rebuilds it if a part is absent. Both ways derive the host address from
 * m_address.
 */
#include "KQTESXiVirtualSwitchManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CPlatformLayer.h"
#include "HostProcess.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishSettings.h"
#include "KQTRedfishWait.h"
#include "SafeOpen.h"

namespace {

// The double quotes are part of the value: the name holds a space and has to reach the command as
// a single argument.
const char* const kPortGroup = "\"Mirelo Network\"";
// What a virtual-switch command may print that is kept (for its error line).
constexpr std::size_t COMMAND_OUTPUT_LIMIT = 64 * 1024;

// The format needs exactly one %s, which receives the command's output. Callers add 2>&1 so that
// the tool's error text is in that output.
bool runLogged(const std::string& command, const char* errorFormat) {
  std::string output;
  if (RunCommand(command, output)) return true;
  LOG(errorFormat, output.c_str());
  return false;
}

bool writeAll(int fd, const std::string& text) {
  // A write may take only part of the text, so the loop goes on from the bytes already accepted;
  // an interrupted call is repeated and any other failure ends it.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The first word of the daemon's answer, read without following a link.
std::string firstWord(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO without a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[64] = {};
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  std::istringstream text(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
  std::string word;
  text >> word;
  return word;
}

// A bare file name has the current folder as its parent, so \"results.txt\" gives \".\" and
// \"/tmp/a/b\" gives \"/tmp/a\".
std::string parentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// Appends to output instead of replacing it, so a caller that passes the same string to several
// commands collects the text of them all. Output is kept even when the command fails or runs out
// of time.
bool RunCommand(const std::string& command, std::string& output) {
  const HostCommandResult result = HostProcess::Commands().Read(
      command, COMMAND_OUTPUT_LIMIT, std::chrono::seconds(USBNIC_COMMAND_TIMEOUT_SECONDS));
  output += result.output;
  if (result.timedOut)
    LOG("Command did not end within %d s: %s", USBNIC_COMMAND_TIMEOUT_SECONDS, command.c_str());
  return hostCommandSucceeded(result);
}

KQTESXiVirtualSwitchManager::KQTESXiVirtualSwitchManager(const std::string& controllerAddress,
                                                         const std::string& requestFile,
                                                         const std::string& completionFile)
    : m_address(controllerAddress), m_requestFile(requestFile), m_completionFile(completionFile) {}

std::string KQTESXiVirtualSwitchManager::DaemonHostAddress() const {
  // The same rule as on Linux: never .255 and never a fifth-octet overflow.
  return GetHostIPv4Address(m_address);
}

bool KQTESXiVirtualSwitchManager::completionFileTrusted() const {
  // Only the daemon (root) may have written the answer: the folder must be
  // root's and closed to others, the file root's and no link.
  struct stat folder {};
  if (stat(parentFolder(m_completionFile).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_uid != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return false;
  struct stat file {};
  // lstat examines the name itself, so a symbolic link fails the S_ISREG test even if its target
  // is a regular file owned by root.
  return lstat(m_completionFile.c_str(), &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == 0;
}

bool KQTESXiVirtualSwitchManager::WaitForvSwitchConfigureByDaemon() {
  const std::string host = DaemonHostAddress();
  if (host.empty()) {
    LOG("Error opening the config file");
    return false;
  }
  // An answer left from an earlier request must not be taken for this one.
  unlink(m_completionFile.c_str());
  // Written as root: never through a link planted at its name (SafeOpen.h).
  const int request = kq_open_log(m_requestFile, false);
  if (request < 0) {
    LOG("Error opening the config file");
    return false;
  }
  const bool written = writeAll(request, "Mirelo_OS_PASSTHROUGH_IP=" + m_address + "\n" +
                                             "OS_MAPPED_STATIC_IP=" + host + "\n");
  // close comes first in the condition so that the descriptor is released even after a failed
  // write; an error reported only at close also counts as a failed request.
  if (close(request) != 0 || !written) {
    LOG("Error opening the config file");
    return false;
  }
  int waited = 0;
  for (;;) {
    if (!KQTRedfishWait::Pause(KQTESXiFiles::DAEMON_POLL_SECONDS)) return false;
    waited += KQTESXiFiles::DAEMON_POLL_SECONDS;
    // Checked before the time limit, so an answer that arrives during the last pause is still
    // accepted. The limit adds up poll intervals and does not read a clock.
    if (CPlatformLayer::IsFileExistsAbs(m_completionFile)) break;
    if (waited >= KQTESXiFiles::DAEMON_WAIT_SECONDS) {
      LOG("No answer from the USB NIC daemon within %d seconds", KQTESXiFiles::DAEMON_WAIT_SECONDS);
      return false;
    }
  }
  if (!completionFileTrusted()) {
    LOG("Completion file %s ignored: not a root-owned file in a root-only folder",
        m_completionFile.c_str());
    return false;
  }
  // Stays -1, and so a failure, when the answer is empty or does not start with a number.
  int status = -1;
  // Only two characters are parsed: \"0\" gives 0 and success, \"12\" gives 12, and \"100\" is cut
  // to \"10\" and gives 10.
  const std::string word = firstWord(m_completionFile).substr(0, 2);
  char* end = nullptr;
  const long value = std::strtol(word.c_str(), &end, 10);
  if (end != word.c_str()) status = static_cast<int>(value);
  LOG("Satus of action performed by daemon %d", status);
  unlink(m_completionFile.c_str());
  return status == 0;
}

// Undoes the set-up from the inside out: the VMkernel interface, then its port group, then the
// switch that holds both. Results are ignored because after a partial set-up some of these do not
// exist.
bool KQTESXiVirtualSwitchManager::Cleanup() {
  std::string output;
  RunCommand(std::string("esxcfg-vmknic -d -p ") + kPortGroup + " 2>&1", output);
  RunCommand(std::string("esxcli network vswitch standard portgroup remove --portgroup-name=") +
                 kPortGroup + " --vswitch-name=vSwitchMirelovusb 2>&1",
             output);
  RunCommand("esxcli network vswitch standard remove --vswitch-name=vSwitchMirelovusb 2>&1",
             output);
  return true;
}

// The switch has to exist before the uplink and the port group can be attached to it. The || chain
// stops at the first failure and leaves what was already made for Setup to clean up.
bool KQTESXiVirtualSwitchManager::ConfigureVirtualSwitch() {
  if (!runLogged("esxcli network vswitch standard add --vswitch-name=vSwitchMirelovusb 2>&1",
                 "Error to create vSwitch (%s)") ||
      !runLogged("esxcli network vswitch standard uplink add --uplink-name=vusb0 "
                 "--vswitch-name=vSwitchMirelovusb 2>&1",
                 "Error to add uplink (%s)") ||
      !runLogged(std::string("esxcli network vswitch standard portgroup add --portgroup-name=") +
                     kPortGroup + " --vswitch-name=vSwitchMirelovusb 2>&1",
                 "Error to create port group (%s)"))
    return false;
  LOG("Successfully created vSwitch, uplink added and created port group.");
  return true;
}

// The port group is told to inherit its security policy from the switch; the switch then refuses
// forged transmits and MAC changes, and vusb0 becomes its active uplink.
bool KQTESXiVirtualSwitchManager::AddPolicyMireloNetwork() {
  if (!runLogged(
          std::string("esxcli network vswitch standard portgroup policy security set -u -p ") +
              kPortGroup + " 2>&1 ",
          "Error to add portgroup policy (%s)") ||
      !runLogged("esxcli network vswitch standard policy security set -v vSwitchMirelovusb -f "
                 "false -m false 2>&1",
                 "Error to add policy (%s)") ||
      !runLogged(
          "esxcli network vswitch standard policy failover set -a=vusb0 -v vSwitchMirelovusb 2>&1",
          "Error to add failover policy (%s)"))
    return false;
  LOG("Successfully added standard policy to vSwitch.");
  return true;
}

bool KQTESXiVirtualSwitchManager::CreateVMNicStatic() {
  const std::string host = DaemonHostAddress();
  if (host.empty()) return false;
  if (!runLogged(std::string("esxcfg-vmknic -a  -p ") + kPortGroup + " -i " + host +
                     " -n 255.255.255.0 2>&1",
                 "Error to add IP vSwitch (%s)"))
    return false;
  LOG("Successfully added static IP to vSwitch");
  return true;
}

bool KQTESXiVirtualSwitchManager::Setup() {
  LOG("Setting up the environment for usbnic channel.");
  if (ConfigureVirtualSwitch() && AddPolicyMireloNetwork() && CreateVMNicStatic()) {
    LOG("Successfully created environment.");
    return true;
  }
  LOG("Error while setting up environment.");
  Cleanup();
  return false;
}

bool KQTESXiVirtualSwitchManager::VerifyVMNicReSetup() {
  std::string output;
  // The last two pipes end in egrep, which exits with a failure status when no line matches, so a
  // missing uplink or port group counts like a missing switch.
  const bool listed =
      RunCommand("esxcli network vswitch standard list --vswitch-name=vSwitchMirelovusb 2>&1",
                 output) &&
      RunCommand("esxcli network vswitch standard list | egrep 'vusb0' 2>&1", output) &&
      RunCommand("esxcli network vswitch standard list | egrep 'Mirelo Network' 2>&1", output);
  if (listed) {
    LOG("Successfully vSwitch validated.");
    return true;
  }
  LOG("Re-configure vSwitch configuration to create communication env.");
  Cleanup();
  const bool result = Setup();
  // Pause stands first so that it runs whatever Setup returned; swapping the operands would skip
  // it after a failure.
  return KQTRedfishWait::Pause(2) && result;
}

bool KQTESXiVirtualSwitchManager::WaitUSBNICMappedToOS() {
  // The USB network device as lsusb prints it (vendor:product), a setting;
  // only hex digits and one colon go into the command line.
  const std::string usbId = KQTRedfishSettings::Load().usbDeviceId;
  if (usbId.empty() || usbId.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos) {
    LOG("Time out for usbnic ip mapping to host os; %s", "no usbnic_usb_id setting");
    return false;
  }
  std::string output;
  // Six tries with a two-second pause before each give the device about 12 seconds to appear, plus
  // the time lsusb takes.
  for (int attempt = 0; attempt < 6; ++attempt) {
    if (!KQTRedfishWait::Pause(2)) return false;
    if (RunCommand("lsusb | grep " + usbId + " 2>&1", output)) {
      LOG("USB-NIC IP Address mapped to host OS");
      return true;
    }
  }
  LOG("Time out for usbnic ip mapping to host os; %s", output.c_str());
  return false;
}
