// Linux bring-up of the USB NIC and the host side's addressing.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ControllerGeneration.h"
#include "HostProcess.h"
#include "KQTImplUsbnicInterface.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"
#include "KQTRedfishWait.h"
#include "KQTUsbnicIPMIHelper.h"

namespace {

constexpr int LINK_WAIT_SECONDS = 45;
constexpr int ENABLE_ATTEMPTS = 3;
constexpr int NETLINK_ANSWER_WAIT_SECONDS = 10;
// lsmod lists a few hundred modules at most.
constexpr std::size_t LSMOD_OUTPUT_LIMIT = 256 * 1024;

// Closes a descriptor on every path.
struct Fd {
  // Negative when socket() failed: the destructor then closes nothing, and users test this before
  // going on.
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same number twice, and by the second time it could belong to another
  // descriptor.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Cuts names to 15 characters; the cleared last byte keeps the result terminated, which strncpy
// alone does not guarantee for long names.
void copyName(char (&dest)[IFNAMSIZ], const std::string& name) {
  std::memset(dest, 0, sizeof dest);
  std::strncpy(dest, name.c_str(), IFNAMSIZ - 1);
}

}  // namespace

// Returns an empty list when the system call fails, so callers cannot tell that from a host
// without links. The array ends at the entry whose index is 0.
std::vector<KQTHostLink> ListHostLinks() {
  std::vector<KQTHostLink> links;
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
      links.push_back({static_cast<int>(entry->if_index), entry->if_name});
    if_freenameindex(list);
  }
  return links;
}

// Picks the link that is both announced and new. With before {1, 2}, announced {2, 5} and links 1,
// 2 and 5, index 2 is skipped as old and 5 is returned. Links in before are never returned,
// whatever their name.
int PickUsbnicLink(const std::vector<int>& announced, const std::vector<KQTHostLink>& links,
                   const std::vector<int>& before) {
  const auto existedBefore = [&before](int index) {
    return std::find(before.begin(), before.end(), index) != before.end();
  };
  // Linux numbers interfaces from 1, so 0 is free to mean that none was found.
  int found = 0;
  for (int index : announced) {
    if (existedBefore(index)) continue;
    for (const KQTHostLink& link : links) {
      if (existedBefore(link.index)) continue;
      // A new link whose name starts with \"mirelo\" is accepted even if the announcement was for
      // another new index.
      if (link.index == index || link.name.compare(0, 6, "mirelo") == 0) {
        found = link.index;
        // Ends only the inner search. A later announced index can still replace the result: with 5
        // and 7 both new and listed under other names, 7 wins.
        break;
      }
    }
  }
  return found;
}

// Compares the whole first column, the module's own name. A line such as \"mii 16384 1 usbnet\"
// passes the grep in IsUsbnetLoaded because usbnet uses mii, but it does not show usbnet's own
// entry and is rejected here.
bool LsmodListsUsbnet(const std::string& lsmodOutput) {
  std::istringstream lines(lsmodOutput);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line.substr(0, 127));
    std::string first;
    if (words >> first && first == "usbnet") return true;
  }
  return false;
}

// Judges the output and not the command's status: grep without a match prints nothing, which gives
// false. After a timeout, whatever was read until then is still searched.
bool IsUsbnetLoaded() {
  const HostCommandResult listed =
      HostProcess::Commands().Read("lsmod | grep usbnet", LSMOD_OUTPUT_LIMIT,
                                   std::chrono::seconds(USBNIC_COMMAND_TIMEOUT_SECONDS));
  if (listed.timedOut) LOG("lsmod did not end within %d s", USBNIC_COMMAND_TIMEOUT_SECONDS);
  return LsmodListsUsbnet(listed.output);
}

// Returns 1 for up, 0 for down and -1 when the state cannot be read, so the result must be
// compared with 1 and not used as a truth value. IFF_UP is the administrative state and says
// nothing about a carrier.
int is_interface_up(const std::string& name) {
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("socket : %s", std::strerror(errno));
    return -1;
  }
  ifreq ifr{};
  copyName(ifr.ifr_name, name);
  if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
    LOG("ioctl : %s", std::strerror(errno));
    return -1;
  }
  const int up = (ifr.ifr_flags & IFF_UP) ? 1 : 0;
  LOG("is_interface_up result : [%d]", up);
  return up;
}

// Does over rtnetlink what bringInterfaceUP does with ioctls; setupHostUsbnicInterface uses it as
// a second try when the link does not show as up.
int set_interface_up(const std::string& name) {
  Fd s(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.fd < 0) {
    LOG("socket : %s", std::strerror(errno));
    return -1;
  }
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    LOG("bind : %s", std::strerror(errno));
    return -1;
  }
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) {
    LOG("if_nametoindex : %s", std::strerror(errno));
    return -1;
  }
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  // The message is the two fixed headers with no attributes, so the struct's size is the full
  // length: 16 + 16 = 32 bytes.
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_NEWLINK;
  // NLM_F_ACK makes the kernel answer on success too; without it the recv below would have nothing
  // to read after a successful change.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  request.header.nlmsg_pid = static_cast<uint32_t>(getpid());
  request.body.ifi_family = AF_UNSPEC;
  request.body.ifi_index = static_cast<int>(index);
  request.body.ifi_flags = IFF_UP;
  // The change mask limits the request to this one flag; the link's other flags stay as they are.
  request.body.ifi_change = IFF_UP;
  // A port id of 0, left by the zero initialisation, addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  iovec iov{&request, sizeof request};
  msghdr message{};
  message.msg_name = &kernel;
  message.msg_namelen = sizeof kernel;
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  if (sendmsg(s.fd, &message, 0) < 0) {
    LOG("sendmsg : %s", std::strerror(errno));
    return -1;
  }
  char answer[2048];
  const ssize_t n = recv(s.fd, answer, sizeof answer, 0);
  if (n < 0) {
    std::perror("recv");
    LOG("recv : %s", std::strerror(errno));
    return -1;
  }
  const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
  // An acknowledgement is also of type NLMSG_ERROR, with error 0. A refusal carries a negative
  // errno, hence the sign change for strerror.
  if (n >= static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(nlmsgerr)) &&
      reply->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
    if (error->error < 0) {
      LOG("error : %s", std::strerror(-error->error));
      return -1;
    }
  }
  LOG("set_interface_up is successful");
  return 0;
}

// The controller type has to be known first: it decides whether a NIC that is already on is reused
// or switched off and on again, and later how long the switch-on pause lasts.
uint32_t KQTImplUsbnicInterface::enableUsbnic(bool* enabled) {
  if (m_helper->GetConnectedBMC(m_connectedType) != 0) {
    LOG("Failed to retreive BMC type.");
    return 1;
  }
  bool on = false;
  const int rc = isEnabled(&on);
  if (rc != 0) {
    if (enabled != nullptr) *enabled = false;
    return static_cast<uint32_t>(rc);
  }
  // Here the link already exists, so it is found by name and then index. The switch-on path cannot
  // be used for it, because that path accepts only links that appear afterwards.
  if (on && m_connectedType != KQT_BMC_OPENBMC) {
    LOG("USB-NIC is already enabled. Checking for interface status.");
    takeNicLeftOnByAKilledRun();
    KQTInterfaceNameFactory().GetInterfaceName(m_interfaceName);
    uint32_t result = GetInterfaceIndexByName();
    if (result == 0) result = setupHostUsbnicInterface();
    if (result != 0) return result;
    // Set only after the host side is configured; a failed set-up returns above and leaves the
    // caller's value alone.
    if (enabled != nullptr) *enabled = true;
    return 0;
  }
  if (on) {
    LOG("USB-NIC is already enabled. Disabling usbnic for OpenBMC.");
    m_enabledByThis = true;
    Disable();
    m_enabledByThis = false;
  }
  LOG("Preparing to enable USB-NIC");
  return enableAndSetupUsbnicInterface(enabled);
}

// Switches the NIC on, waits for its link to be announced, turns the index into a name and
// configures the host side. The watching socket has to be open before the switch-on, and the Fd
// closes it on every return.
uint32_t KQTImplUsbnicInterface::enableAndSetupUsbnicInterface(bool* enabled) {
  Fd watch(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (watch.fd < 0) return KQT_REDFISH_HOST_NETWORK_FAILED;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // Joins the link group, so announcements sent during the switch-on and the pause below queue in
  // this socket until awaitUsbnicLink reads them.
  local.nl_groups = RTMGRP_LINK;
  if (bind(watch.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  // Taken after the socket listens, so every link that appears later is
  // announced: only such a link can be the NIC this run switches on.
  rememberLinksBeforeSwitchOn();

  bool on = false;
  // Starts as a failure so that the first attempt runs; the loop ends at the first success or
  // after ENABLE_ATTEMPTS.
  int rc = 1;
  for (int attempt = 0; attempt < ENABLE_ATTEMPTS && rc != 0; ++attempt) rc = localEnable(&on);
  const bool paused = KQTRedfishWait::Pause(m_connectedType == KQT_BMC_MIRELO ? 10 : 20);
  // Reported before the checks below, so the caller learns that the NIC is on even if the pause or
  // a later host step fails.
  if (enabled != nullptr) *enabled = on;
  // The call must succeed and the NIC must also report itself as on; either one alone is not
  // enough.
  if (rc != 0 || !on) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  if (!paused) return KQT_REDFISH_HOST_NETWORK_FAILED;

  LOG("waiting for interface information");
  int index = 0;
  uint32_t result = awaitUsbnicLink(watch.fd, &index);
  if (result != 0) return result;
  m_interfaceIndex = index;
  // Later steps need both values: bringInterfaceUP starts from the index, and the address calls
  // take the name.
  result = GetInterfaceNameByIndex();
  if (result != 0) return result;
  return setupHostUsbnicInterface();
}

void KQTImplUsbnicInterface::rememberLinksBeforeSwitchOn() {
  // Drops the list of an earlier run; a stale index in it would hide a new link that was given the
  // same number.
  m_linksBeforeSwitchOn.clear();
  for (const KQTHostLink& link : ListHostLinks()) m_linksBeforeSwitchOn.push_back(link.index);
}

uint32_t KQTImplUsbnicInterface::awaitUsbnicLink(int socketFd, int* index) {
  // Waited for in slices of a second, so a stop request ends the wait: the
  // wait ends after LINK_WAIT_SECONDS quiet slices or as long on the clock,
  // whichever comes first (other links' announcements wake it early).
  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the limit right when the system time is changed during the wait.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(LINK_WAIT_SECONDS);
  int quietSlices = 0;
  while (quietSlices < LINK_WAIT_SECONDS && Clock::now() < deadline) {
    if (KQTRedfishWait::MustStop()) {
      LOG("Wait for the USB NIC's link ended: the run is stopping or out of time");
      return KQT_REDFISH_HOST_NETWORK_FAILED;
    }
    pollfd pfd{socketFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, 1000);
    // A signal is neither an error nor a quiet slice; the loop condition checks the clock again
    // before the next poll.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      LOG("Error encountered with value = [%d] [%s]", ready, std::strerror(errno));
      return KQT_REDFISH_HOST_NETWORK_FAILED;
    }
    if (ready == 0) {
      ++quietSlices;
      continue;
    }
    // Any other result keeps the loop going, including a batch that could not be read; index is
    // written only on success.
    if (getMireloNicIndex(socketFd, index) == 0) return 0;
    // Other links' announcements (an MTU change, a container's link) say
    // nothing about the NIC: keep waiting for its own within the bound.
  }
  LOG("Error encountered with value = [%d] [%s]", 0, std::strerror(ETIMEDOUT));
  return KQT_REDFISH_HOST_NETWORK_FAILED;
}

// Reads one datagram, which may hold several netlink messages, and appends the index of each
// new-link message to announced. Overflow tells the caller that the indexes are incomplete; Read
// with nothing appended is a normal result.
KQTImplUsbnicInterface::LinkBatch KQTImplUsbnicInterface::readLinkBatch(
    int socketFd, std::vector<int>& announced) {
  alignas(nlmsghdr) char buffer[4096];
  // Does not block even if the data is gone after poll reported it; the EAGAIN is then treated as
  // an empty batch.
  const ssize_t received = recv(socketFd, buffer, sizeof buffer, MSG_DONTWAIT);
  LOG("Netlink message length = %d", static_cast<int>(received));
  // The kernel reports ENOBUFS when it had to drop messages because the socket's receive buffer
  // was full.
  if (received < 0 && errno == ENOBUFS) return LinkBatch::Overflow;
  if (received < 0 && (errno == EAGAIN || errno == EINTR)) return LinkBatch::Read;
  if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return LinkBatch::Failed;
  const auto* first = reinterpret_cast<const nlmsghdr*>(buffer);
  // A first message that is shorter than its header or longer than the data fails the whole batch.
  // A bad later message only ends the loop below, and the indexes found before it are kept.
  if (first->nlmsg_len < sizeof(nlmsghdr) || first->nlmsg_len > static_cast<uint32_t>(received))
    return LinkBatch::Failed;
  std::size_t offset = 0;
  std::size_t remaining = static_cast<std::size_t>(received);
  while (remaining >= sizeof(nlmsghdr)) {
    const auto* message = reinterpret_cast<const nlmsghdr*>(buffer + offset);
    if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > remaining) break;
    LOG("Netlink message Type = %d", message->nlmsg_type);
    // The kernel sends this type for changes to existing links too, so an index here is not yet a
    // new link; PickUsbnicLink sorts those out. The length test ensures that the body is present
    // before it is read.
    if (message->nlmsg_type == RTM_NEWLINK &&
        message->nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
      const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
      LOG("Interface Index: %d", info->ifi_index);
      announced.push_back(info->ifi_index);
    }
    // Messages start on 4-byte boundaries, so a length of 45 advances by 48.
    const std::size_t step = NLMSG_ALIGN(message->nlmsg_len);
    // The last message may come without its padding. With 45 bytes left and a step of 48, the
    // unsigned subtraction below would wrap to a huge count.
    if (step >= remaining) break;
    offset += step;
    remaining -= step;
  }
  return LinkBatch::Read;
}

// Turns one batch of announcements into the NIC's index. The links are listed after the read, so
// they show the host as it is at that point. A non-zero result only means that this batch did not
// settle it.
uint32_t KQTImplUsbnicInterface::getMireloNicIndex(int socketFd, int* index) {
  std::vector<int> announced;
  const LinkBatch batch = readLinkBatch(socketFd, announced);
  if (batch == LinkBatch::Failed) return KQT_REDFISH_HOST_NETWORK_FAILED;
  const std::vector<KQTHostLink> links = ListHostLinks();
  if (batch == LinkBatch::Overflow) {
    // Announcements were lost: every link that is new since the switch-on
    // counts as announced.
    LOG("Netlink announcements lost (receive buffer full); looking at the new links");
    // Old links are added as well, but PickUsbnicLink drops those in m_linksBeforeSwitchOn, so
    // only new ones can be chosen.
    for (const KQTHostLink& link : links) announced.push_back(link.index);
  }
  const int found = PickUsbnicLink(announced, links, m_linksBeforeSwitchOn);
  if (found == 0) {
    LOG("No new interface among the announced links");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  for (const KQTHostLink& link : links) {
    LOG("Interface Index: %d, interface name: %s", link.index, link.name.c_str());
    if (link.index == found) break;
  }
  *index = found;
  return 0;
}

// Used for a NIC that was on before this run, where only the name is known. The datagram socket is
// just a handle for the ioctl and sends nothing; m_interfaceIndex changes only on success.
uint32_t KQTImplUsbnicInterface::GetInterfaceIndexByName() {
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("Failed to create scoket to get interface name %s", m_interfaceName.c_str());
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  ifreq ifr{};
  copyName(ifr.ifr_name, m_interfaceName);
  if (ioctl(s.fd, SIOCGIFINDEX, &ifr) < 0) {
    LOG("Error occurred while fetching interface index for name : %s", m_interfaceName.c_str());
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  m_interfaceIndex = ifr.ifr_ifindex;
  LOG("Fetched interface index %d for name %s", m_interfaceIndex, m_interfaceName.c_str());
  return 0;
}

// The reverse of GetInterfaceIndexByName, for a link that was found through its announcement.
uint32_t KQTImplUsbnicInterface::GetInterfaceNameByIndex() {
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("Failed to create scoket to get interface index %d", m_interfaceIndex);
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  ifreq ifr{};
  ifr.ifr_ifindex = m_interfaceIndex;
  if (ioctl(s.fd, SIOCGIFNAME, &ifr) < 0) {
    LOG("Error occurred while fetching interface name for index : %d", m_interfaceIndex);
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  // strnlen keeps the read inside the array even if the name fills it without a terminator.
  m_interfaceName = std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
  LOG("Fetched interface name %s for index %d", m_interfaceName.c_str(), m_interfaceIndex);
  return 0;
}

// Treats the index as the link's identity, since a link can be renamed while its index stays the
// same. It therefore asks the kernel for the current name, updates m_interfaceName for the address
// steps and sets the link up if it is down.
uint32_t KQTImplUsbnicInterface::bringInterfaceUP() {
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("Error for creating scoket for interface Name: %s", m_interfaceName.c_str());
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  ifreq ifr{};
  ifr.ifr_ifindex = m_interfaceIndex;
  std::string kernelName;
  // If the index no longer exists the name stays empty, and the flags request below then fails and
  // ends the function.
  if (ioctl(s.fd, SIOCGIFNAME, &ifr) == 0)
    kernelName = std::string(ifr.ifr_name, strnlen(ifr.ifr_name, IFNAMSIZ));
  if (!kernelName.empty() && kernelName != m_interfaceName) {
    LOG("Interface Name: %s, alternate interface name %s", kernelName.c_str(),
        m_interfaceName.c_str());
    m_interfaceName = kernelName;
  }
  std::memset(&ifr, 0, sizeof ifr);
  copyName(ifr.ifr_name, kernelName);
  if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
    LOG("Error (%d) for getting the interface status : %d (index), %s", errno, m_interfaceIndex,
        kernelName.c_str());
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  LOG("Interface %s status flags: %d", kernelName.c_str(), ifr.ifr_flags);
  // A link that is already up is left untouched.
  if (ifr.ifr_flags & IFF_UP) {
    LOG("Interface name %s status is UP", kernelName.c_str());
    return 0;
  }
  LOG("Interface name %s status is DOWN. Bring interface is UP.", kernelName.c_str());
  // Adds to the flags just read, because the ioctl writes the whole set and would otherwise clear
  // the others.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0) {
    LOG("Error for setting the status as running for interface %s", kernelName.c_str());
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  LOG("Set the status for %s as 'UP'", kernelName.c_str());
  return 0;
}

// ---------------------------------------------------------------------------
// Host addressing
// ---------------------------------------------------------------------------

std::vector<std::string> GetAlternateIPList(int kind) {
  // Candidates are tried in this order, and the first one without a conflict is used. The four
  // IPv4 entries differ in their first three octets, so a conflict with one does not rule out the
  // next.
  if (kind == KQT_IPV6) return {"fde1:53ba:e9a0:de11:0000:0000:0000:0001"};
  return {"169.254.0.1", "169.254.1.1", "128.221.252.1", "128.221.253.1"};
}

std::string GetSubnetPrefix(const std::string& text, int kind) {
  const char separator = kind == KQT_IPV6 ? ':' : '.';
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last part has no separator after it, so the loop has not stored it yet.
  parts.push_back(current);
  // Empty for anything without four dotted parts. This is how IPv6 addresses drop out of an IPv4
  // comparison.
  if (kind != KQT_IPV6 && parts.size() != 4) return {};
  std::string prefix;
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    if (i > 0) prefix.push_back(separator);
    prefix += parts[i];
  }
  return prefix;
}

std::vector<std::string> GetHostIPAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LOG("failed to getifaddrs");
    return addresses;
  }
  LOG("Available network interfaces and their IP addresses:\n");
  // Compared by index below, so that the NIC is also left out when it is listed under a different
  // name from the one that resolves here.
  const unsigned mireloIndex = if_nametoindex("mirelo");
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs also returns links that have no address, with a null pointer here.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    if (std::strstr(entry->ifa_name, "mirelo") != nullptr) continue;
    if (mireloIndex != 0 && if_nametoindex(entry->ifa_name) == mireloIndex) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                sizeof text);
      addresses.emplace_back(text);
      LOG("%s (IPv4): %s ", entry->ifa_name, text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                sizeof text);
      addresses.emplace_back(text);
      LOG("%s (IPv6): %s ", entry->ifa_name, text);
    }
  }
  freeifaddrs(list);
  return addresses;
}

bool checkIPConflict(const std::string& address, int kind,
                     const std::vector<std::string>& hostAddresses) {
  const std::string prefix = GetSubnetPrefix(address, kind);
  LOG("ip subnet: %s", prefix.c_str());
  // An address without a readable prefix says nothing about a subnet.
  if (prefix.empty()) {
    LOG("No conflict detected for IP: %s", address.c_str());
    return false;
  }
  for (const std::string& host : hostAddresses) {
    const std::string hostPrefix = GetSubnetPrefix(host, kind);
    LOG("ip subnet: %s interface ip subnet: %s", prefix.c_str(), hostPrefix.c_str());
    if (hostPrefix == prefix) {
      LOG("Conflict detected: %s conflicts with %s in subnet %s .0/24", address.c_str(),
          host.c_str(), prefix.c_str());
      return true;
    }
  }
  LOG("No conflict detected for IP: %s", address.c_str());
  return false;
}

// Reads the host's addresses anew on each call, so every alternate is tested against the current
// state.
bool checkIPConflict(const std::string& address, int kind) {
  LOG("checkIPConflict");
  return checkIPConflict(address, kind, GetHostIPAddresses());
}

// Binds as well as opening a socket, since the socket can be created while IPv6 addresses are
// disabled. Port 0 lets the kernel choose a free port, so no running service can make the test
// fail.
bool IsIPv6Available() {
  Fd s(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("Failed to create IPv6 socket.\n");
    return false;
  }
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  if (bind(s.fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0) {
    LOG("Successfully bound to ::1. IPv6 is available on loopback.");
    return true;
  }
  LOG("Failed to bind to ::1. IPv6 may be disabled.");
  return false;
}

std::string GetHostIPv4Address(const std::string& controllerAddress) {
  in_addr address{};
  if (inet_pton(AF_INET, controllerAddress.c_str(), &address) != 1) return {};
  // Host byte order is needed for the arithmetic. 254 and 255 count down and 253 reaches only 254,
  // so no carry gets into the third octet.
  uint32_t value = ntohl(address.s_addr);
  const uint32_t last = value & 0xFF;
  if (last == 254 || last == 255)
    value -= 1;
  else if (last == 2)
    value += 3;
  else
    value += 1;
  address.s_addr = htonl(value);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  LOG("Read USBNIC host IP address: %s", text);
  return text;
}

// The host takes the controller's address with the last byte raised by one, so
// \"fde1:53ba:e9a0:de11::1\" gives \"fde1:53ba:e9a0:de11::2\". The buffer must hold
// INET6_ADDRSTRLEN bytes. Bad input leaves it empty, and setIPtoUsbnicT7 then refuses it.
void KQTImplUsbnicInterface::buildLinkLocal(const char* controllerAddress, char* hostAddress) {
  in6_addr address{};
  hostAddress[0] = '\0';
  if (controllerAddress == nullptr || inet_pton(AF_INET6, controllerAddress, &address) != 1) return;
  address.s6_addr[15] = static_cast<uint8_t>(address.s6_addr[15] + 1);
  inet_ntop(AF_INET6, &address, hostAddress, INET6_ADDRSTRLEN);
  LOG("assigning host IP6 address as [%s]", hostAddress);
}

// Finds the longest prefix the two addresses share, which is the smallest subnet holding both.
// Last octets 1 and 2 differ in the bits 011, leaving 30 equal leading bits and a /30; 2 and 5
// differ in 111 and give a /29.
int UsbnicLinkPrefix(const std::string& hostAddress, const std::string& controllerAddress) {
  in_addr host{}, controller{};
  if (inet_pton(AF_INET, hostAddress.c_str(), &host) != 1 ||
      inet_pton(AF_INET, controllerAddress.c_str(), &controller) != 1)
    return -1;
  const uint32_t differing = ntohl(host.s_addr) ^ ntohl(controller.s_addr);
  // Equal addresses would yield 32, and a link needs two different ends. Valid results therefore
  // stop at 31.
  if (differing == 0) return -1;
  return std::countl_zero(differing);
}

// Sets the address, mask, broadcast address and flags in that order. The mask must follow the
// address because setting the address resets it. A failure returns at once, and the steps before
// it stay in effect.
uint32_t KQTImplUsbnicInterface::setIPtoUsbnic(const std::string& interfaceName,
                                               const std::string& address,
                                               const std::string& controllerAddress) {
  // The address ioctl gives the classful mask (a /16 for 169.254 and for the
  // public 128.221 alternates): only the link's own subnet may lead there.
  const int prefix = UsbnicLinkPrefix(address, controllerAddress);
  if (prefix < 0) {
    LOG("Unable to set IP addr to Mirelo usbnic interface");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) {
    LOG("Socket open to fail");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  ifreq ifr{};
  copyName(ifr.ifr_name, interfaceName);
  // The address, netmask, broadcast address and flags share one union in ifreq, so this pointer
  // serves the first three requests in turn.
  auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
  sin->sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sin->sin_addr) != 1 ||
      ioctl(s.fd, SIOCSIFADDR, &ifr) < 0) {
    LOG("Unable to set IP addr to Mirelo usbnic interface");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  // Builds the mask from the prefix: /30 shifts by 2 and gives 255.255.255.252.
  sin->sin_addr.s_addr = htonl(~uint32_t{0} << (32 - prefix));
  char mask[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sin->sin_addr, mask, sizeof mask);
  if (ioctl(s.fd, SIOCSIFNETMASK, &ifr) < 0) {
    LOG("Unable to set netmask %s to Mirelo usbnic interface", mask);
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  // A /31 has no broadcast address (both addresses are hosts); the classful
  // one the address ioctl set would stay otherwise.
  if (prefix == 31) {
    sin->sin_addr.s_addr = 0;
    if (ioctl(s.fd, SIOCSIFBRDADDR, &ifr) < 0) {
      LOG("Unable to clear the broadcast address of Mirelo usbnic interface");
      return KQT_REDFISH_HOST_NETWORK_FAILED;
    }
  }
  LOG("Set usbnic netmask %s (/%d) beside controller %s", mask, prefix, controllerAddress.c_str());
  // Must be read here: the union still holds the last address written, and its bytes would
  // otherwise be taken for flags.
  if (ioctl(s.fd, SIOCGIFFLAGS, &ifr) < 0) {
    LOG("Unable to get IF flags of Mirelo usbnic interface");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  ifr.ifr_flags =
      static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST);
  if (ioctl(s.fd, SIOCSIFFLAGS, &ifr) < 0) {
    LOG("Unable to set IF flags of Mirelo usbnic interface");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  LOG("Set usbnic host address and IF flags to interface name %s", interfaceName.c_str());
  return 0;
}

// Assigns the IPv6 address as a /64 through rtnetlink and checks the kernel's answer. An address
// that cannot be parsed, including the empty one from buildLinkLocal, fails before anything is
// sent.
uint32_t KQTImplUsbnicInterface::setIPtoUsbnicT7(const std::string& interfaceName,
                                                 const std::string& address) {
  LOG("setIPtoUsbnicT7");
  Fd s(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (s.fd < 0) {
    LOG("socket : %s", std::strerror(errno));
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  struct {
    nlmsghdr header;
    ifaddrmsg body;
    rtattr attribute;
    in6_addr address;
  } request{};
  // The kernel reads these bytes as a packed message: 16 + 8 + 4 + 16 = 44. Padding before the
  // address would shift the attribute's data.
  static_assert(sizeof request == 44);
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_NEWADDR;
  // Create together with replace lets the same address be set again on a later run, where create
  // alone with an exclusive flag would be refused as a duplicate.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_REPLACE | NLM_F_CREATE;
  request.body.ifa_family = AF_INET6;
  request.body.ifa_prefixlen = 64;
  request.body.ifa_flags = IFA_F_PERMANENT;
  request.body.ifa_scope = 0;
  request.body.ifa_index = if_nametoindex(interfaceName.c_str());
  // The attribute's length includes its own 4-byte header, so 4 + 16 = 20.
  request.attribute.rta_len = RTA_LENGTH(sizeof(in6_addr));
  request.attribute.rta_type = IFA_ADDRESS;
  if (inet_pton(AF_INET6, address.c_str(), &request.address) != 1) {
    LOG("inet_pton : %s", std::strerror(errno));
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(s.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    LOG("sendmsg : %s", std::strerror(errno));
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  pollfd pfd{s.fd, POLLIN, 0};
  // Bounded so that a missing answer cannot hold up the run; poll takes milliseconds.
  if (poll(&pfd, 1, NETLINK_ANSWER_WAIT_SECONDS * 1000) <= 0) {
    LOG("no data available to receive, timed out");
  } else {
    alignas(nlmsghdr) char answer[2048];
    const ssize_t n = recv(s.fd, answer, sizeof answer, 0);
    if (n < 0) {
      LOG("recvmsg: ");
      return KQT_REDFISH_HOST_NETWORK_FAILED;
    }
    LOG("Received ACK");
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr) + sizeof(nlmsgerr)) &&
        reply->nlmsg_type == NLMSG_ERROR &&
        static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error < 0) {
      LOG("netlink error: ");
      return KQT_REDFISH_HOST_NETWORK_FAILED;
    }
  }
  LOG("IPv6 address %s set on interface %s ", address.c_str(), interfaceName.c_str());
  return 0;
}

uint32_t KQTImplUsbnicInterface::setupHostUsbnicInterface() {
  return setupHostUsbnicInterface(MAX_SETUP_RESTARTS);
}

// Brings the link up and then chooses the address family. setupIPv6 and setupIPv4 call back into
// this function after changing the controller's address, each time with one restart fewer.
uint32_t KQTImplUsbnicInterface::setupHostUsbnicInterface(int restartsLeft) {
  LOG("setupHostUsbnicInterface");
  if (bringInterfaceUP() != 0 || !KQTRedfishWait::Pause(5)) return KQT_REDFISH_HOST_NETWORK_FAILED;
  // Also true for -1, so a state that could not be read leads to the netlink attempt as well.
  if (is_interface_up(m_interfaceName) != 1) {
    LOG("Interface is not 'UP' yet, let try to bring it up with netlink");
    set_interface_up(m_interfaceName);
  }
  // IPv6 needs a T7 controller, the matching controller type and a host that can bind IPv6, and
  // the controller must not be passing through IPv4. Every other combination uses IPv4.
  if (kq_generation::FromCode(m_helper->generation()) == kq_generation::ControllerGeneration::T7 &&
      m_connectedType == KQT_BMC_MIRELO && IsIPv6Available()) {
    if (!m_helper->PassThroughIsIPv4()) return setupIPv6(restartsLeft);
    LOG("The controller has no IPv6 address on the USB NIC: addressing over IPv4");
  }
  return setupIPv4(restartsLeft);
}

namespace {

// Runs the set-up again after an address change; bounded so that a
// controller that keeps reporting a conflicting address cannot loop forever.
template <typename Again>
uint32_t restart(int restartsLeft, Again again) {
  if (restartsLeft <= 0) {
    LOG("Giving up after repeated set-up restarts");
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  }
  // The nested run's own error code is not passed on: any failure after a restart reaches the
  // caller as a host network failure.
  return again(restartsLeft - 1) != 0 ? KQT_REDFISH_HOST_NETWORK_FAILED : 0;
}

}  // namespace

uint32_t KQTImplUsbnicInterface::setupIPv6(int restartsLeft) {
  if (!KQTRedfishWait::Pause(2)) return KQT_REDFISH_HOST_NETWORK_FAILED;
  std::string controller;
  if (m_helper->GetNICIpAddr_T7(&controller) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  LOG("usbnic ip: %s", controller.c_str());
  // A conflict is solved by moving the controller to an alternate address. The set-up then starts
  // over, so the new address is read back from the controller and checked again before the host
  // side is derived from it.
  if (checkIPConflict(controller, KQT_IPV6)) {
    LOG("conflict detected for IP: %s", controller.c_str());
    for (const std::string& alternate : GetAlternateIPList(KQT_IPV6)) {
      if (checkIPConflict(alternate, KQT_IPV6)) continue;
      m_helper->SetIPv6IP(alternate);
      if (m_helper->SetIPandPTModeT7(true) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
      return restart(restartsLeft, [this](int left) { return setupHostUsbnicInterface(left); });
    }
  }
  // Reached without a conflict, or when the alternates conflict too; in both cases the address the
  // controller reported is used.
  char host[INET6_ADDRSTRLEN] = {};
  buildLinkLocal(controller.c_str(), host);
  if (setIPtoUsbnicT7(m_interfaceName, host) != 0 || !KQTRedfishWait::Pause(5))
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  return 0;
}

// Follows the same plan as setupIPv6 with IPv4 calls: read the controller's address, move it if
// its /24 is in use on the host, and otherwise give the host the neighbouring address.
uint32_t KQTImplUsbnicInterface::setupIPv4(int restartsLeft) {
  std::string controller;
  if (getIPAddr(&controller) != 0) return KQT_REDFISH_USBNIC_SWITCH_FAILED;
  if (checkIPConflict(controller, KQT_IPV4)) {
    for (const std::string& alternate : GetAlternateIPList(KQT_IPV4)) {
      if (checkIPConflict(alternate, KQT_IPV4)) continue;
      // The calls run in this order and stop at the first failure; the VLAN step follows only if
      // all four succeeded.
      const bool sent = m_helper->SetIPandPTMode(true) == 0 &&
                        m_helper->SetMireloIPAddr(alternate) == 0 &&
                        m_helper->SetHostIPAddr("") == 0 && m_helper->SetIPSubnetAddr() == 0;
      if (sent) {
        if (m_helper->SetVLANId() != 0) {
          LOG("Error: Failed to  set USBnic IP");
          return KQT_REDFISH_USBNIC_SWITCH_FAILED;
        }
        LOG("USBNnic ip set successfully");
      }
      // Also runs when a call above failed. The next pass reads the controller's address again,
      // and the restart count ends the repetition.
      return restart(restartsLeft, [this](int left) { return setupHostUsbnicInterface(left); });
    }
  }
  const std::string host = GetHostIPv4Address(controller);
  // The controller's address is passed along because the link's netmask is worked out from both
  // ends.
  if (host.empty() || setIPtoUsbnic(m_interfaceName, host, controller) != 0 ||
      !KQTRedfishWait::Pause(5))
    return KQT_REDFISH_HOST_NETWORK_FAILED;
  return 0;
}
