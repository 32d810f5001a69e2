/*
 * Switches the USB NIC on and off through the IPMI helper and reports its address, port and
 * interface name. Two records tell who switched it on: m_enabledByThis in the object and a mark
 * file that outlives the process. setUsbnicState sets the flag and writes the mark before the
 * first switch-on request and clears both after a successful switch-off. Disable therefore undoes
 * only what this object switched on or took over from an earlier run, while the force variants
 * leave the flag as they found it.
 */
#include "KQTImplUsbnicInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ControllerGeneration.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"
#include "SafeOpen.h"

namespace {
constexpr int DEFAULT_HTTPS_PORT = 443;
constexpr int DISABLE_PAUSE_SECONDS = 10;

// A missing host object counts as not ESXi, so callers then take the ordinary path.
bool onESXi() {
  KQTSingletonQueryHostOS* host = KQTSingletonQueryHostOS::GetInstance();
  return host != nullptr && host->IsESXiKernel();
}
}  // namespace

namespace KQTUsbnicMark {
namespace {
// A function-local static is built on first use, so the path is ready whenever it is asked for.
// UseFile replaces it for all later mark operations.
std::string& markFile() {
  static std::string path = MARK_FILE;
  return path;
}

// The mark's folder, reached only through folders of the process's own (never through a link):
// the log folders below the host's /var/log for the mark's own place, the named file's folder
// by itself otherwise. -1 when refused or missing.
int openMarkFolder(std::string& name) {
  const std::string& path = markFile();
  const std::string::size_type slash = path.rfind('/');
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name and
  // the folder is ".". For "/a/b/mark" the name is "mark" and the folder "/a/b".
  name = path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  if (path == MARK_FILE) return kq_open_own_folder_chain(MARK_ROOT, MARK_CHAIN, 0);
  return kq_open_own_folder_chain(folder, "", 0);
}
}  // namespace

void UseFile(const std::string& path) { markFile() = path; }
const std::string& CurrentFile() { return markFile(); }

// Leaves the mark in place by opening the file and closing it again; nothing is written into it
// here, because its presence is the whole message.
bool Write() {
  std::string name;
  const int folder = openMarkFolder(name);
  const int fd = folder < 0 ? -1 : kq_open_log_at(folder, name, false);
  // Saved before close, which may overwrite errno, so that the log line below gives the reason for
  // the refused open.
  const int error = errno;
  if (folder >= 0) close(folder);
  if (fd < 0) {
    LOG("The USB NIC's mark %s could not be written (%s)", markFile().c_str(),
        kq_refusal_text(error).c_str());
    return false;
  }
  close(fd);
  return true;
}

bool Present() {
  std::string name;
  const int folder = openMarkFolder(name);
  if (folder < 0) return false;
  struct stat st {};
  // Only a regular file owned by the effective user counts. AT_SYMLINK_NOFOLLOW makes a link at
  // that name be judged as a link, so it does not pass.
  const bool present = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(st.st_mode) && st.st_uid == geteuid();
  close(folder);
  return present;
}

void Remove() {
  std::string name;
  const int folder = openMarkFolder(name);
  if (folder < 0) return;
  struct stat st {};
  // The same test as in Present, so a link or another user's file under this name is left where it
  // is.
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid()) {
    unlinkat(folder, name.c_str(), 0);
  }
  close(folder);
}
}  // namespace KQTUsbnicMark

KQTInterfaceNameFactory::KQTInterfaceNameFactory() : m_name("mirelo") {
  if (onESXi()) {
    LOG("Found ESXi Kernel");
    m_name = "vmk1";
  }
  LOG("Interface name assigned as %s", m_name.c_str());
}

int KQTInterfaceNameFactory::GetInterfaceName(std::string& out) const {
  out = m_name;
  return 0;
}

KQTImplUsbnicInterface::KQTImplUsbnicInterface(KQTUsbnicIPMIHelper* helper) : m_helper(helper) {
  if (m_helper == nullptr) return;
  KQT_BMC_TYPES probed = KQT_BMC_UNKNOWN;
  // Until the Linux bring-up probes again, the interface takes the pre-T7
  // requests: a successful probe records the OpenBMC flavour.
  if (m_helper->GetConnectedBMC(probed) == 0) m_connectedType = KQT_BMC_OPENBMC;
  m_helper->GetSystemGeneration();
}

// Both conditions are needed for the T7 requests: a controller recorded as Mirelo and a generation
// of T7 or later. With any other recorded type the helper's generation is not read.
bool KQTImplUsbnicInterface::t7Mode() const {
  return m_connectedType == KQT_BMC_MIRELO &&
         kq_generation::IsT7OrLater(kq_generation::FromCode(m_helper->generation()));
}

int KQTImplUsbnicInterface::isEnabled(bool* enabled) {
  return t7Mode() ? m_helper->GetNICStatusT7(enabled) : m_helper->GetNICStatus(enabled);
}

int KQTImplUsbnicInterface::getIPAddr(std::string* address) {
  std::string text;
  int rc;
  if (kq_generation::FromCode(m_helper->generation()) == kq_generation::ControllerGeneration::T7 &&
      m_connectedType == KQT_BMC_MIRELO && IsIPv6Available())
    rc = m_helper->GetNICIpAddr_T7(&text);
  else
    rc = m_helper->GetNICIpAddr(&text);
  if (rc != 0) return rc;
  // The helper's text can carry more after a '#'; only the part before it is the address.
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
  LOG("USB-NIC IP Addr = %s", text.c_str());
  if (address != nullptr) *address = text;
  return 0;
}

int KQTImplUsbnicInterface::getPort(int* port) {
  const int rc = m_helper->GetNICPort(port);
  LOG("NIC Port num = %d", port ? *port : 0);
  return rc;
}

int KQTImplUsbnicInterface::setUsbnicState(bool on) {
  // The NIC was off (localEnable asks first): from the switch-on request on,
  // this object counts as having switched it on, even when an answer is lost
  // or a later request of the sequence fails, so Disable hands it back.
  if (on) {
    m_enabledByThis = true;
    // The mark is on disk before the first request goes out, so a process killed halfway still
    // leaves a trace for takeNicLeftOnByAKilledRun. A mark that cannot be written does not stop
    // the switch-on.
    KQTUsbnicMark::Write();
  }
  if (t7Mode()) {
    if (on) {
      if (m_helper->SetIPandPTModeT7(true) != 0) return 1;
      bool enabled = false;
      std::string address;
      int port = 0;
      int rc = isEnabled(&enabled);
      if (rc == 0) rc = getIPAddr(&address);
      if (rc == 0) {
        rc = m_helper->GetNICPort(&port);
        LOG("NIC Port num = %d", port);
      }
      if (rc != 0 || (enabled && !address.empty())) LOG("Enabled USBNIC successfully");
      return rc;
    }
    // On failure the flag and the mark stay, so a later Disable, or a later run that finds the
    // mark, can try again.
    if (m_helper->SetIPandPTModeT7(false) != 0) return 1;
    LOG("Disbled USBNIC successfully");
    m_enabledByThis = false;
    KQTUsbnicMark::Remove();
    return 0;
  }
  if (on) {
    // The requests run in this order and the first failure ends the sequence with 1.
    if (m_helper->SetIPandPTMode(true) != 0 || m_helper->SetMireloIPAddr("") != 0 ||
        m_helper->SetHostIPAddr("") != 0 || m_helper->SetIPSubnetAddr() != 0)
      return 1;
    // When switching on, a failed VLAN request is not yet a failure: the state, address and port
    // are read back, and the result is 0 if all three can be read.
    if (m_helper->SetVLANId() == 0) {
      LOG("Enabled USBNIC successfully");
      return 0;
    }
    bool enabled = false;
    std::string address;
    int port = 0;
    int rc = isEnabled(&enabled);
    if (rc == 0) rc = getIPAddr(&address);
    if (rc == 0) rc = getPort(&port);
    if (rc != 0) return rc;
    if (enabled && !address.empty()) LOG("Enabled USBNIC successfully");
    return 0;
  }
  // Switching off is stricter than switching on: here a failed VLAN request also gives 1 and keeps
  // the flag and the mark.
  if (m_helper->SetIPandPTMode(false) != 0 || m_helper->SetMireloIPAddr("") != 0 ||
      m_helper->SetHostIPAddr("") != 0 || m_helper->SetIPSubnetAddr() != 0 ||
      m_helper->SetVLANId() != 0)
    return 1;
  LOG("Disbled USBNIC successfully");
  m_enabledByThis = false;
  KQTUsbnicMark::Remove();
  return 0;
}

int KQTImplUsbnicInterface::localEnable(bool* enabled) {
  bool state = false;
  int rc = isEnabled(&state);
  // A NIC that is already on gets no request, so the flag stays as it was and Disable will not
  // switch off what someone else switched on. After a switch-on the state is read again, so that
  // the caller sees the real one.
  if (rc == 0 && !state) {
    rc = setUsbnicState(true);
    if (rc == 0) rc = isEnabled(&state);
  }
  if (enabled != nullptr) *enabled = state;
  LOG("USBNIC Enable status = %d, ret = %d", state ? 1 : 0, rc);
  return rc;
}

uint32_t KQTImplUsbnicInterface::enableCommon(std::string* address, int* port,
                                              std::string* interfaceName, bool force) {
  if (address == nullptr) {
    LOG("NULL ! Invalid Input");
    return KQT_REDFISH_FAILURE;
  }
  const bool flagBefore = m_enabledByThis;
  bool enabled = false;
  uint32_t rc = 0;
  bool usbnetMissing = false;
  if (force) {
    if (onESXi()) {
      LOG("Found ESXi Kernel");
      enableUsbnicESXi(&enabled);
    }
    rc = enableUsbnic(&enabled);
    // enableUsbnic may have raised the flag; putting the earlier value back keeps Disable from
    // undoing a forced switch-on.
    m_enabledByThis = flagBefore;
    // A NIC switched on by force stays on on purpose: no later run switches it off.
    if (!m_enabledByThis) KQTUsbnicMark::Remove();
  } else if (onESXi()) {
    LOG("Found ESXi Kernel");
    rc = enableUsbnicESXi(&enabled);
    // Checked after the attempt, and it outranks rc: if usbnet is not loaded, the caller gets the
    // usbnet code even when enabling failed for another reason.
    usbnetMissing = !IsUsbnetLoaded();
  } else if (IsUsbnetLoaded()) {
    rc = enableUsbnic(&enabled);
  } else {
    usbnetMissing = true;
  }
  if (usbnetMissing) {
    LOG("USBNet is not enabled. Please enable USBNet");
    return !kq_generation::IsT7OrLater(kq_generation::FromCode(m_helper->GetSystemGeneration()))
               ? KQT_REDFISH_USBNET_MISSING_PRE_T7
               : KQT_REDFISH_USBNET_MISSING;
  }
  if (rc != 0) {
    LOG("Error encountered while enabling interface!! Error Code = 0x%02x", rc);
    return rc;
  }
  if (force) LOG("Force Enabled USBNIC");
  LOG("Interface Enabled successfully!!");
  const int addressRc = getIPAddr(address);
  // An address failure is returned while the NIC may already be on. The flag is left alone, so
  // Disable can still switch it off.
  if (addressRc != 0) return static_cast<uint32_t>(addressRc);
  int nicPort = 0;
  const int portRc = m_helper->GetNICPort(&nicPort);
  LOG("NIC Port num = %d", nicPort);
  // A port that cannot be read is not an error for the caller: a failed query and a port of 0 both
  // become 443.
  if (portRc != 0) {
    LOG("Error encountered while getPort Num, switching to default HTTPS Port: 443");
    nicPort = DEFAULT_HTTPS_PORT;
  } else if (nicPort == 0) {
    nicPort = DEFAULT_HTTPS_PORT;
  }
  if (port != nullptr) *port = nicPort;
  // When not forced, an empty name leaves the caller's string untouched.
  if (interfaceName != nullptr && (force || !m_interfaceName.empty())) {
    *interfaceName = m_interfaceName;
    LOG("Interface name = %s", m_interfaceName.c_str());
  }
  return 0;
}

uint32_t KQTImplUsbnicInterface::Enable(std::string* address, int* port,
                                        std::string* interfaceName) {
  return enableCommon(address, port, interfaceName, false);
}

uint32_t KQTImplUsbnicInterface::ForceEnable(std::string* address, int* port,
                                             std::string* interfaceName) {
  return enableCommon(address, port, interfaceName, true);
}

// Adopts a NIC that an earlier run left on, by raising the flag so that this run's Disable
// switches it off. Returns true only when it takes over now, not when this object already holds
// the flag.
bool KQTImplUsbnicInterface::takeNicLeftOnByAKilledRun() {
  if (m_enabledByThis || !KQTUsbnicMark::Present()) return false;
  LOG("USB-NIC was left on by an earlier run of the package; it is switched off at the end of this "
      "run.");
  m_enabledByThis = true;
  return true;
}

// Does nothing and returns 0 unless the flag is set. The pause follows only a successful
// switch-off.
uint32_t KQTImplUsbnicInterface::Disable() {
  if (!m_enabledByThis) return 0;
  if (setUsbnicState(false) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  KQTRedfishWait::Pause(DISABLE_PAUSE_SECONDS);
  return 0;
}

// Sends the switch-off whatever the flag says. A success clears the flag inside setUsbnicState, so
// the earlier value is restored afterwards.
uint32_t KQTImplUsbnicInterface::ForceDisable() {
  const bool flagBefore = m_enabledByThis;
  const int rc = setUsbnicState(false);
  LOG("Force Disabled USBNIC");
  m_enabledByThis = flagBefore;
  if (rc != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  KQTRedfishWait::Pause(DISABLE_PAUSE_SECONDS);
  return 0;
}

uint32_t KQTImplUsbnicInterface::IsEnabled(bool* enabled) {
  if (enabled == nullptr) return KQT_REDFISH_INVALID_PARAMETER;
  return isEnabled(enabled) != 0 ? KQT_REDFISH_USBNIC_SWITCH_FAILED : 0;
}
