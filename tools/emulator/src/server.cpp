/*
 * Serves emulated devices to clients over a Unix socket, from a single thread that polls
 * connections and timers. After start, run loops until its stop descriptor reports an event. A
 * connection begins Fresh; an open packet makes it the control half of a new device, and a second
 * connection attaches as the data half by naming the device's token. Requests come in on the
 * control half and go to the Controller, and the answers leave on the data half, at once, after a
 * delay, or held back until a later answer goes out. Control packets instead apply scenario text
 * to the controller's state.
 */
#include "kqt_emulator/server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "kqt_emulator/protocol.h"

namespace kqt_emu {
namespace {

// The package's single-instance lock file: it holds the front end's process identifier.
constexpr const char* kPackageLockFile = "/var/log/vorn/updatepackage/.lock";

std::string timestamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  char buf[64];
  // strftime returns how many characters it wrote, and the fraction is appended there: 123456789
  // nanoseconds become ".123456Z".
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &t);
  std::snprintf(buf + n, sizeof buf - n, ".%06ldZ", ts.tv_nsec / 1000);
  return buf;
}

// Keeps a control text of several lines as one record in the event log.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ';');
  return text;
}

}  // namespace

Server::Server(Controller& controller, ServerOptions options)
    : controller_(controller), options_(std::move(options)) {}

Server::~Server() {
  // Both halves of each device are in conns_, so devices_ needs no closing of its own.
  for (const auto& [fd, conn] : conns_) {
    ::close(fd);
  }
  // start puts listen_fd_ back to -1 when it can't listen, so the socket file is removed here only
  // if this server was listening on it.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(options_.socket_path.c_str());
  }
  if (request_log_ != nullptr) std::fclose(request_log_);
  if (event_log_ != nullptr) std::fclose(event_log_);
}

void Server::start() {
  auto open_log = [](const std::string& path) -> std::FILE* {
    // An empty path turns the log off; log_line accepts the null handle.
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
      throw std::runtime_error("cannot open log " + path + ": " + std::strerror(errno));
    }
    return f;
  };
  request_log_ = open_log(options_.request_log);
  event_log_ = open_log(options_.event_log);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating NUL, which the zeroed addr supplies after the
  // memcpy.
  if (options_.socket_path.empty() || options_.socket_path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("socket path empty or longer than " +
                             std::to_string(sizeof addr.sun_path - 1) +
                             " bytes: " + options_.socket_path);
  }
  std::memcpy(addr.sun_path, options_.socket_path.c_str(), options_.socket_path.size());
  // SOCK_SEQPACKET keeps message boundaries, so read_one can take one recv as one whole packet.
  listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  }
  ::unlink(options_.socket_path.c_str());  // left over from an emulator that was killed
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    // Copied before close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("cannot listen on " + options_.socket_path + ": " + reason);
  }
  event("start");
}

void Server::log_line(std::FILE* f, const std::string& text) {
  if (f == nullptr) return;
  std::fprintf(f, "%s %s\n", timestamp().c_str(), text.c_str());
  // Flushed line by line, so records are not lost in the buffer if the process is killed.
  std::fflush(f);
}

void Server::event(const std::string& text) { log_line(event_log_, text); }

void Server::run(int stop_fd) {
  for (;;) {
    // Rebuilt each round because connections come and go. Slot 0 is the stop descriptor, slot 1
    // the listener and clients start at 2; the code after poll relies on that order.
    std::vector<pollfd> fds;
    fds.push_back({stop_fd, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    for (const auto& [fd, conn] : conns_) {
      fds.push_back({fd, POLLIN, 0});
    }
    // Without timers, poll waits until a descriptor has something to report.
    int timeout = -1;
    if (!timers_.empty()) {
      auto next =
          std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due < b.due;
          })->due;
      // Rounded up so poll doesn't wake before the timer is due: 0.4 ms left waits 1 ms, where 0
      // would make the loop spin.
      auto ms =
          std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now())
              .count();
      // An overdue timer gives a negative number, which poll would take as no timeout at all.
      timeout = static_cast<int>(std::max<long long>(0, ms));
    }
    const int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    fire_timers();
    // Covers a timeout and an interrupted poll; in neither case is there an event to handle.
    if (n <= 0) continue;
    if (fds[0].revents != 0) {
      event("stop");
      return;
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      // An earlier read_one in this pass may have closed this descriptor, since closing one half
      // of a device closes the other too.
      if (fds[i].revents != 0 && conns_.count(fds[i].fd) != 0) {
        read_one(fds[i].fd);
      }
    }
    // Accepting comes last because a new connection may get the number of one just closed, and the
    // loop above would then apply the old poll result to it.
    if (fds[1].revents & POLLIN) {
      accept_one();
    }
  }
}

void Server::accept_one() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    conns_[fd] = Conn{};
  }
}

void Server::read_one(int fd) {
  kqt_emu_packet p{};
  const ssize_t n = ::recv(fd, &p, sizeof p, 0);
  // The order matters: a negative n must be caught before the cast, and a short packet before the
  // subtraction, which would wrap. A length above the bytes received is refused, so the handlers
  // can rely on p.length.
  if (n <= 0 || static_cast<std::size_t>(n) < KQT_EMU_HEADER_SIZE ||
      p.length > static_cast<std::size_t>(n) - KQT_EMU_HEADER_SIZE) {
    close_conn(fd);  // peer gone, or not speaking the protocol
    return;
  }
  const Kind kind = conns_[fd].kind;
  // Control text is accepted on a connection of any kind and doesn't change that kind. The other
  // packet types are tied to one kind, and a mismatch closes the connection.
  if (p.type == KQT_EMU_CONTROL) {
    on_control(fd, p);
  } else if (kind == Kind::Fresh && p.type == KQT_EMU_HELD) {
    // The connection stays Fresh, so it can ask again or go on to open or attach.
    reply(fd, KQT_EMU_HELD_ACK, 0, 0, controller_.held());
  } else if (kind == Kind::Fresh && p.type == KQT_EMU_OPEN) {
    on_open(fd, p);
  } else if (kind == Kind::Fresh && p.type == KQT_EMU_ATTACH) {
    on_attach(fd, p);
  } else if (kind == Kind::Control && p.type == KQT_EMU_SEND) {
    on_send(fd, p);
  } else {
    close_conn(fd);
  }
}

void Server::close_conn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  // Copied because erasing the entry destroys it, while kind and device are still needed below.
  const Conn conn = it->second;
  conns_.erase(it);
  ::close(fd);
  // A Fresh connection belongs to no device, so nothing else has to end with it.
  if (conn.kind == Kind::Fresh) return;
  auto dev = devices_.find(conn.device);
  if (dev == devices_.end()) return;
  // Either half closing ends the emulated descriptor.
  const int other = conn.kind == Kind::Control ? dev->second.data_fd : dev->second.ctrl_fd;
  // Negative while no data half has attached yet.
  if (other >= 0) {
    conns_.erase(other);
    ::close(other);
  }
  event("close dev=" + std::to_string(conn.device) + " " + dev->second.path);
  devices_.erase(dev);
  // Delayed answers for this device have nowhere to go, and leaving them would still wake run when
  // they fall due.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.device == conn.device; }),
                timers_.end());
}

// The outcome of the send is ignored. MSG_DONTWAIT means a client that doesn't read loses the
// packet instead of stalling the loop, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
void Server::reply(int fd, char type, int status, std::int64_t msgid, const std::string& text,
                   std::uint8_t owed) {
  kqt_emu_packet p{};
  p.type = static_cast<std::uint8_t>(type);
  p.owed = owed;
  p.status = status;
  p.msgid = msgid;
  // Longer text is cut to what a packet holds.
  p.length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), KQT_EMU_MAX_DATA));
  std::memcpy(p.data, text.data(), p.length);
  (void)::send(fd, &p, KQT_EMU_HEADER_SIZE + p.length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void Server::on_open(int fd, const kqt_emu_packet& p) {
  const std::string path(reinterpret_cast<const char*>(p.data), p.length);
  if (!controller_.has_device_node(path)) {
    event("open-failed " + path);
    // The connection stays Fresh after a failure, so the client may try another path on it.
    reply(fd, KQT_EMU_OPEN_ACK, ENOENT, 0);
    return;
  }
  // The client gets this token in the ack's msgid and sends it back in the msgid of its attach
  // packet. Counting up keeps a closed device's token from being handed out again.
  const int token = next_token_++;
  devices_[token] = Device{path, fd, -1, {}};
  conns_[fd] = Conn{Kind::Control, token};
  event("open dev=" + std::to_string(token) + " " + path);
  reply(fd, KQT_EMU_OPEN_ACK, 0, token);
}

void Server::on_attach(int fd, const kqt_emu_packet& p) {
  auto dev = devices_.find(static_cast<int>(p.msgid));
  // A device takes one data half; a second attach is refused and its connection stays Fresh.
  if (dev == devices_.end() || dev->second.data_fd >= 0) {
    reply(fd, KQT_EMU_ATTACH_ACK, EINVAL, p.msgid);
    return;
  }
  dev->second.data_fd = fd;
  conns_[fd] = Conn{Kind::Data, dev->first};
  reply(fd, KQT_EMU_ATTACH_ACK, 0, p.msgid);
}

void Server::on_send(int fd, const kqt_emu_packet& p) {
  const int token = conns_[fd].device;
  const std::vector<std::uint8_t> data(p.data, p.data + p.length);
  const std::uint8_t header[2] = {p.netfn, p.cmd};
  std::string line = "request dev=" + std::to_string(token) + " msgid=" + std::to_string(p.msgid) +
                     " bytes=" + hex_bytes(header, 2);
  if (!data.empty()) {
    line += ' ';
    line += hex_bytes(data.data(), data.size());
  }

  Outcome out = controller_.handle(p.msgid, p.netfn, p.cmd, data);
  if (!out.fault.empty()) {
    line += " fault=";
    line += out.fault;
  }
  // Written before anything is delivered, so the request comes ahead of its answers in the log.
  log_line(request_log_, line);
  for (const auto& e : out.events) {
    event(e);
  }
  // The shim waits for answers owed at once without its time scale: they are on their way.
  const std::size_t owed = out.refuse_errno != 0 || out.delay_ms > 0 || out.answers.empty()
                               ? 0
                               : out.answers.size() + devices_[token].late.size();
  // The count includes the late queue because deliver sends that ahead of the first answer: one
  // new answer and one held from before make 2. It travels in one byte, hence the cap at 255.
  reply(fd, KQT_EMU_SEND_ACK, out.refuse_errno, p.msgid, {},
        static_cast<std::uint8_t>(std::min<std::size_t>(owed, 255)));
  // A refused request ends here, with no signal, no answers and nothing held.
  if (out.refuse_errno != 0) return;
  if (out.signal != 0) send_signal(fd, out.signal, out.signal_to_sender);

  if (out.delay_ms > 0) {
    // All answers to one request share a due time, and fire_timers keeps the order in which they
    // were added.
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(out.delay_ms);
    for (auto& a : out.answers) {
      timers_.push_back(Timer{due, token, std::move(a)});
    }
  } else {
    for (const auto& a : out.answers) {
      deliver(token, a);
    }
  }
  // Queued after the deliveries above; any earlier and deliver would send it at once. It now waits
  // for the next answer sent on this device.
  if (out.held) {
    devices_[token].late.push_back(std::move(*out.held));
  }
}

// The package is the process whose identifier its lock file holds (the emulator runs in the
// run's mount namespace); the sender is the process on the other end of the device's connection.
void Server::send_signal(int fd, int signal, bool to_sender) {
  pid_t target = 0;
  if (to_sender) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED names the process that made the connection, even if another process has since
    // inherited the descriptor.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) target = peer.pid;
  } else if (std::FILE* lock = std::fopen(kPackageLockFile, "re")) {
    long pid = 0;
    // With no lock file, or no number in it, target stays 0 and the signal is reported as not
    // sent.
    if (std::fscanf(lock, "%ld", &pid) == 1) target = static_cast<pid_t>(pid);
    std::fclose(lock);
  }
  const std::string name = std::string("SIG") + sigabbrev_np(signal);
  // Zero and negative targets must not reach kill, where 0 means the caller's own process group
  // and -1 nearly every process.
  if (target <= 0 || ::kill(target, signal) != 0) {
    event("signal " + name + " not sent: no " + (to_sender ? "sender" : "package"));
    return;
  }
  event("signal " + name + " sent to " + (to_sender ? "sender " : "package ") +
        std::to_string(target));
}

void Server::deliver(int token, const Answer& answer) {
  auto dev = devices_.find(token);
  if (dev == devices_.end()) return;
  auto send_one = [&](const Answer& a) {
    kqt_emu_packet p{};
    p.type = KQT_EMU_ANSWER;
    p.netfn = a.netfn;
    p.cmd = a.cmd;
    p.msgid = a.msgid;
    p.length = static_cast<std::uint32_t>(std::min<std::size_t>(a.data.size(), KQT_EMU_MAX_DATA));
    std::memcpy(p.data, a.data.data(), p.length);
    const std::uint8_t header[2] = {a.netfn, a.cmd};
    std::string line = "answer dev=" + std::to_string(token) + " msgid=" + std::to_string(a.msgid) +
                       " bytes=" + hex_bytes(header, 2) + " " + hex_bytes(p.data, p.length);
    // A missing data half or a failed send is only logged; the answer is not queued again.
    if (dev->second.data_fd < 0 || ::send(dev->second.data_fd, &p, KQT_EMU_HEADER_SIZE + p.length,
                                          MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      line += " undelivered";
    }
    log_line(request_log_, line);
  };
  // Held answers go out first, oldest first, so the client sees them ahead of the newer answer
  // that released them.
  while (!dev->second.late.empty()) {
    const Answer late = std::move(dev->second.late.front());
    dev->second.late.pop_front();
    send_one(late);
  }
  send_one(answer);
}

void Server::fire_timers() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Timer> due;
  // Moves the expired timers to the end, keeping the order in which they were added. With timers
  // at 10, 20 and 5 and now at 12, 20 stays and 10 is delivered before 5.
  auto it = std::stable_partition(timers_.begin(), timers_.end(),
                                  [&](const Timer& t) { return t.due > now; });
  due.assign(std::make_move_iterator(it), std::make_move_iterator(timers_.end()));
  timers_.erase(it, timers_.end());
  for (const auto& t : due) {
    deliver(t.device, t.answer);
  }
}

void Server::on_control(int fd, const kqt_emu_packet& p) {
  const std::string text(reinterpret_cast<const char*>(p.data), p.length);
  try {
    // All lines or none: a bad line leaves the controller as it was.
    ControllerState updated = controller_.state();
    // The origin makes an error read like "control:2: unknown key 'x'", counting lines within this
    // packet.
    apply_scenario_text(updated, text, "control");
    controller_.state() = std::move(updated);
    event("control " + one_line(text));
    reply(fd, KQT_EMU_CONTROL_ACK, 0, 0);
  } catch (const ScenarioError& e) {
    // Status 1 marks the failure, and the text tells the client which line was refused and why.
    reply(fd, KQT_EMU_CONTROL_ACK, 1, 0, e.what());
  }
}

}  // namespace kqt_emu
