#include "kqt_emulator/usbnic_network.hpp"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kqt_emu {
namespace {

// Longest wait for the server to listen after it was started.
constexpr int kServerStartMs = 10000;

void loopback_up() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ::ioctl(s, SIOCSIFFLAGS, &ifr);
  }
  ::close(s);
}

}  // namespace

UsbnicNetwork::UsbnicNetwork(std::string server_program, std::string work_dir)
    : server_program_(std::move(server_program)), work_dir_(std::move(work_dir)) {}

UsbnicNetwork::~UsbnicNetwork() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

void UsbnicNetwork::update(const UsbnicState& s) {
  const std::string path = work_dir_ + "/redfish.conf";
  const std::string tmp = path + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "token=" << s.token << "\nattributes=" << s.attributes << "\nready=" << (s.ready ? 1 : 0)
        << "\nopenbmc=" << (s.openbmc ? 1 : 0) << "\n";
    for (const auto& rule : s.statuses) out << "status=" << rule.status << " " << rule.path << "\n";
    out << "link=" << links_ << "\n";
    write_controller_reset_settings(out, s.reset);
    write_redfish_update_settings(out, s.update);
  }
  ::rename(tmp.c_str(), path.c_str());
}

int UsbnicNetwork::ip(const std::vector<std::string>& args, bool inside) {
  const std::string log = work_dir_ + "/usbnic-net.log";
  std::string ns_path;
  if (inside) ns_path = "/proc/" + std::to_string(server_) + "/ns/net";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("ip"));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (inside) {
      const int ns = ::open(ns_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) ::_exit(126);
    }
    ::execvp("ip", argv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UsbnicNetwork::start_server(const UsbnicState& s) {
  if (server_ > 0 && ::waitpid(server_, nullptr, WNOHANG) == 0) return "";
  if (s.cert.empty() || s.key.empty()) return "no redfish_cert and redfish_key in the scenario";
  update(s);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid < 0) return std::strerror(errno);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(125);
    loopback_up();
    ::close(ready[0]);
    ::fcntl(ready[1], F_SETFD, 0);
    const std::string fd = std::to_string(ready[1]);
    const std::string port = std::to_string(s.port);
    const std::string config = work_dir_ + "/redfish.conf";
    const std::string log = work_dir_ + "/redfish.log";
    const int err = ::open((work_dir_ + "/redfish-server.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::execl(server_program_.c_str(), server_program_.c_str(), "--config", config.c_str(), "--cert",
            s.cert.c_str(), "--key", s.key.c_str(), "--port", port.c_str(), "--log", log.c_str(),
            "--ready-fd", fd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  pollfd pfd{ready[0], POLLIN, 0};
  char byte = 0;
  const bool up = ::poll(&pfd, 1, kServerStartMs) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!up) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return "the Redfish server did not start (see redfish-server.log)";
  }
  server_ = pid;
  return "";
}

std::string UsbnicNetwork::link_up(const UsbnicState& s) {
  std::string error = start_server(s);
  if (!error.empty()) return error;
  ++links_;
  update(s);
  ip({"link", "del", kHostLink}, false);  // a link left from an earlier enable
  if (ip({"link", "add", "name", kHostLink, "type", "veth", "peer", "name", kControllerLink,
          "netns", std::to_string(server_)},
         false) != 0)
    return "cannot create the veth pair (see usbnic-net.log)";
  // Tentative IPv6 addresses would hold the first requests back.
  std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + kHostLink + "/accept_dad") << "0\n";
  if (ip({"addr", "add", s.ipv4 + "/16", "dev", kControllerLink}, true) != 0 ||
      (!s.ipv6.empty() &&
       ip({"-6", "addr", "add", s.ipv6 + "/64", "dev", kControllerLink, "nodad"}, true) != 0) ||
      ip({"link", "set", kControllerLink, "up"}, true) != 0)
    return "cannot address the controller's end (see usbnic-net.log)";
  return "";
}

std::string UsbnicNetwork::readdress(const UsbnicState& s) {
  if (server_ <= 0) return "";
  if (ip({"-4", "addr", "flush", "dev", kControllerLink}, true) != 0 ||
      ip({"addr", "add", s.ipv4 + "/16", "dev", kControllerLink}, true) != 0)
    return "cannot move the controller's address (see usbnic-net.log)";
  return "";
}

bool UsbnicNetwork::controller_away(bool& started) {
  return read_controller_reset(work_dir_, resets_seen_, started);
}

std::string UsbnicNetwork::link_down() {
  if (ip({"link", "del", kHostLink}, false) != 0)
    return "cannot remove the veth pair (see usbnic-net.log)";
  return "";
}

}  // namespace kqt_emu
