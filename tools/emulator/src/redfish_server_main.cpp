// kqt-emu-redfishd: the emulated controller's HTTPS Redfish service.
//
//   kqt-emu-redfishd --config FILE --cert PEM --key PEM --port N [--log FILE] [--ready-fd N]
//
// Started by the emulator inside the controller's own network namespace. The
// settings file is read again only when the emulator has replaced it (when the
// scenario or the controller's state changes); one request per connection, one
// connection at a time.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "kqt_emulator/controller_reset.hpp"
#include "kqt_emulator/redfish_settings_file.hpp"
#include "kqt_emulator/redfish_update_model.hpp"

namespace {

// The settings file as one request sees it. A key missing from the file leaves the default given
// here.
struct Settings {
  std::string token;
  std::string attributes = "{}";
  bool ready = true;
  bool openbmc = false;
  std::vector<std::pair<int, std::string>> statuses;
  kqt_emu::RedfishSettingLines lines;  // every line, for the controller's reset
  kqt_emu::ControllerResetSettings reset;
  kqt_emu::RedfishUpdateSettings update;
};

// Builds a full Settings from the lines. A repeated single-value key keeps its last value, while
// each status line adds an entry; keys not named here are passed over, since the update and reset
// readers work on the same lines.
Settings settings_of(const kqt_emu::RedfishSettingLines& lines) {
  Settings s;
  s.lines = lines;
  s.reset = kqt_emu::read_controller_reset_settings(lines);
  s.update = kqt_emu::read_redfish_update_settings(lines);
  for (const auto& [key, value] : lines) {
    if (key == "token")
      s.token = value;
    else if (key == "attributes")
      s.attributes = value;
    else if (key == "ready")
      s.ready = value == "1";
    else if (key == "openbmc")
      s.openbmc = value == "1";
    else if (key == "status") {
      // "503 /redfish/v1/Systems" gives 503 for paths under that prefix; "503" alone gives the
      // prefix "/", which fits every path that begins with a slash. The value has to start with a
      // number, or std::stoi throws.
      const auto blank = value.find(' ');
      s.statuses.emplace_back(std::stoi(value.substr(0, blank)),
                              blank == std::string::npos ? "/" : value.substr(blank + 1));
    }
  }
  return s;
}

std::string lower(std::string s) {
  // tolower is defined only for unsigned char values and EOF, so a byte above 127 must not reach
  // it as a negative char.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Request {
  std::string method, path, authorization, content_type, if_match;
  bool expect_continue = false;
};

// Largest request body kept (an uploaded image).
constexpr long kMaxBody = 256L << 20;

// Reads the request head and writes a body of Content-Length bytes to `body_file`.
bool read_request(SSL* ssl, Request& req, const std::string& body_file) {
  std::string data;
  char buf[4096];
  std::size_t head_end;
  // The whole text is searched again after each read, so a separator split between two reads is
  // still found.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    // Zero or less covers a closed connection, a TLS error and the socket's receive timeout. The
    // size limit keeps a head that never ends from growing without bound.
    if (n <= 0 || data.size() > 65536) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  if (!std::getline(head, line)) return false;
  std::istringstream first(line);
  std::string version;
  first >> req.method >> req.path >> version;
  long content_length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "authorization")
      req.authorization = value;
    else if (name == "content-length")
      content_length = std::stol(value);
    else if (name == "content-type")
      req.content_type = value;
    else if (name == "if-match")
      req.if_match = value;
    else if (name == "expect")
      req.expect_continue = lower(value) == "100-continue";
  }
  // A client that sent this header may hold its body back until the interim answer arrives;
  // without it both sides would wait.
  if (req.expect_continue && content_length > 0) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    SSL_write(ssl, kContinue, sizeof kContinue - 1);
  }
  // Truncating matters even without a body: the handlers read this one file for every request and
  // would otherwise find the previous request's body.
  std::ofstream body(body_file, std::ios::binary | std::ios::trunc);
  // The reads above may have taken in the start of the body, which begins after the four separator
  // bytes.
  body.write(data.data() + head_end + 4, static_cast<std::streamsize>(data.size() - head_end - 4));
  long have = static_cast<long>(data.size() - head_end - 4);
  // Only the bytes still missing are awaited. When the client stops early, the request goes on
  // with what arrived.
  while (have < content_length && have < kMaxBody) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    body.write(buf, n);
    have += n;
  }
  return !req.method.empty();
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 401:
      return "Unauthorized";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 412:
      return "Precondition Failed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Checks run in a fixed order: token, injected status, update service, then the few resources
// answered here, and 404 for the rest. An injected status therefore hides a request from the
// update service, and no task or upload comes of it.
kqt_emu::RedfishReply answer(const Settings& s, const Request& req,
                             kqt_emu::RedfishUpdateService& update, const std::string& body_file) {
  const std::string path = req.path.substr(0, req.path.find('?'));
  const std::string auth = req.authorization;
  // The scheme matches in any case, the token only exactly: "bearer abc" compares "abc", the text
  // after seven characters.
  const bool bearer =
      auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer " && auth.substr(7) == s.token;
  if (!bearer) return {401, R"({"error":"unauthorized"})", {}};
  for (const auto& [status, prefix] : s.statuses)
    if (path.compare(0, prefix.size(), prefix) == 0) return {status, R"({"error":"injected"})", {}};
  if (auto reply = update.answer(s.update, s.openbmc,
                                 {req.method, path, req.content_type, req.if_match, body_file}))
    return *reply;
  const std::string state = s.ready ? "Ready" : "NotReady";
  if (req.method == "POST" && path ==
                                  "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornTWService/"
                                  "Actions/VornTWService.GetRemoteServicesAPIStatus")
    return {200, R"({"TWStatus":")" + state + R"(","Status":")" + state + R"("})", {}};
  if (req.method == "GET" && path == "/redfish/v1/Managers/bmc")
    return {200, R"({"Oem":{"Vorn":{"BMCReady":")" + state + R"("}}})", {}};
  if (req.method == "GET" &&
      path == "/redfish/v1/Managers/Mirelo.Embedded.1/Oem/Vorn/VornAttributes/Mirelo.Embedded.1")
    return {200, R"({"Id":"Mirelo.Embedded.1","Attributes":)" + s.attributes + "}", {}};
  return {404, R"({"error":"no such resource"})", {}};
}

void log_line(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  out << text << "\n";
}

struct Options {
  std::string config, cert, key, log;
  int port = 443;
  int ready_fd = -1;
  // The folder of the settings file, where the server keeps its own files.
  std::string dir() const {
    // "/run/bmc/settings" gives "/run/bmc"; a bare file name gives the current folder.
    const auto slash = config.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "." : config.substr(0, slash);
  }
};

Options parse_options(int argc, char** argv) {
  Options o;
  // Arguments are taken in pairs. An unknown name is skipped along with its value, and a last name
  // without a value is ignored: in "--port 8443 --log" only the port is set.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--config")
      o.config = value;
    else if (arg == "--cert")
      o.cert = value;
    else if (arg == "--key")
      o.key = value;
    else if (arg == "--log")
      o.log = value;
    else if (arg == "--port")
      o.port = std::stoi(value);
    else if (arg == "--ready-fd")
      o.ready_fd = std::stoi(value);
  }
  return o;
}

SSL_CTX* tls_context(const Options& o) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, o.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, o.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::cerr << "kqt-emu-redfishd: cannot load certificate " << o.cert << " or key " << o.key
              << "\n";
    return nullptr;
  }
  return ctx;
}

// A socket listening on `port` over IPv6 and IPv4; -1 when it cannot.
int listen_on(int port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int no = 0, yes = 1;
  // With this option off, and set before bind, the one IPv6 socket takes IPv4 clients too.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 16) != 0) {
    std::cerr << "kqt-emu-redfishd: cannot listen on port " << port << ": " << std::strerror(errno)
              << "\n";
    return -1;
  }
  return fd;
}

void tell_ready(int ready_fd) {
  // Writes one byte and closes, so the reader can tell a started server from one that exited,
  // which gives end of file with no byte.
  if (ready_fd < 0) return;
  (void)!write(ready_fd, "1", 1);
  close(ready_fd);
}

void send_reply(SSL* ssl, const kqt_emu::RedfishReply& reply) {
  std::ostringstream out;
  out << "HTTP/1.1 " << reply.status << " " << reason(reply.status)
      << "\r\nContent-Type: application/json\r\n";
  for (const auto& [name, value] : reply.headers) out << name << ": " << value << "\r\n";
  out << "Content-Length: " << reply.body.size() << "\r\nConnection: close\r\n\r\n" << reply.body;
  const std::string text = out.str();
  SSL_write(ssl, text.data(), static_cast<int>(text.size()));
}

// One connection at a time; the update service and the controller's reset keep
// their state from one to the next.
class Server {
 public:
  // The context is borrowed: Server does not free it, so it must outlive the object.
  Server(const Options& o, SSL_CTX* ctx)
      : ctx_(ctx),
        log_(o.log),
        body_file_(o.dir() + "/redfish-request.body"),
        file_(o.config),
        update_(o.dir()),
        gate_(o.dir(), timescale()) {}

  // Owns `client` and closes it on every path. The gate is asked before any TLS, so a refused
  // client sees the connection close without a handshake.
  void serve(int client) {
    // A controller that is resetting, or a stuck link, carries nothing.
    const std::string refused = gate_.refusal(current().lines);
    if (!refused.empty()) {
      log_line(log_, refused);
      close(client);
      return;
    }
    // A stalled client never blocks the server for long.
    timeval tv{10, 0};
    // Set before the handshake, so SSL_accept is bounded as well. The ten seconds apply to each
    // socket read or write, not to the whole request.
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    Request req;
    if (SSL_accept(ssl) == 1 && read_request(ssl, req, body_file_))
      handle(ssl, req);
    else
      log_line(log_, "handshake-failed");
    // SSL_free leaves the descriptor open, because SSL_set_fd does not hand over its ownership;
    // the close is needed.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(client);
  }

 private:
  static double timescale() {
    const char* scale = std::getenv("KQT_EMU_TIMESCALE");
    return scale != nullptr ? std::atof(scale) : 1.0;
  }

  // The settings, parsed again only when the emulator has replaced the file.
  const Settings& current() {
    // The whole object is replaced, so a key removed from the file falls back to its default.
    // refresh() is true on its first call, even with no file.
    if (file_.refresh()) settings_ = settings_of(file_.lines());
    return settings_;
  }

  // Settings are looked up anew, since the file may have been replaced while the body came in. The
  // order below matters: the gate may cut the request before the update service sees it, and the
  // delivery is taken after the answer is made.
  void handle(SSL* ssl, const Request& req) {
    const Settings& s = current();
    const kqt_emu::RedfishRequest seen{req.method, req.path.substr(0, req.path.find('?')),
                                       req.content_type, req.if_match, body_file_};
    if (gate_.cut(s.lines, s.reset, seen)) {
      log_line(log_, req.method + " " + req.path + " cut");
      return;
    }
    const kqt_emu::RedfishReply reply = answer(s, req, update_, body_file_);
    // Taken for every answer, because taking it also clears it; left in place it would apply to
    // the next request.
    const std::string delivery = update_.take_delivery();
    if (delivery == "lost") {
      // The controller took the request and made its task; the answer never leaves.
      log_line(log_, req.method + " " + req.path + " answer lost");
      return;
    }
    if (delivery.rfind("signal ", 0) == 0) signal_package_then_pause(delivery.substr(7));
    send_reply(ssl, reply);
    log_line(log_, req.method + " " + req.path + " " + std::to_string(reply.status) +
                       (req.authorization.empty() ? " no-token" : ""));
    gate_.answered(s.reset, seen, reply);
  }

  // A stop for the package while its request is answered: the signal goes to the package's
  // front end (the process its lock file names), and the answer follows after a pause long enough
  // for the front end to pass the stop on to the engine.
  void signal_package_then_pause(const std::string& name) {
    // Finds the number by name, "TERM" giving 15 on Linux. An unknown name leaves 0, and nothing
    // is sent.
    int signal = 0;
    for (int n = 1; n < NSIG && signal == 0; ++n)
      if (const char* abbrev = sigabbrev_np(n); abbrev != nullptr && name == abbrev) signal = n;
    long pid = 0;
    if (std::FILE* lock = std::fopen(kPackageLockFile, "re")) {
      if (std::fscanf(lock, "%ld", &pid) != 1) pid = 0;
      std::fclose(lock);
    }
    // A pid of 0 or below would make kill() address a whole process group, so a missing or
    // unreadable lock file must not get that far.
    const bool sent = signal != 0 && pid > 0 && ::kill(static_cast<pid_t>(pid), signal) == 0;
    log_line(log_, "signal SIG" + name +
                       (sent ? " sent to package " + std::to_string(pid)
                             : std::string(" not sent: no package")));
    // The pause happens even when no signal was sent, and no other connection is served meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(kSignalAnswerPauseSeconds));
  }

  static constexpr const char* kPackageLockFile = "/var/log/vorn/updatepackage/.lock";
  static constexpr int kSignalAnswerPauseSeconds = 3;

  SSL_CTX* ctx_;
  std::string log_;
  std::string body_file_;
  kqt_emu::RedfishSettingsFile file_;
  Settings settings_;
  kqt_emu::RedfishUpdateService update_;
  kqt_emu::ControllerResetGate gate_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  // Writing to a client that has gone away raises SIGPIPE, whose default action would end the
  // server; ignored, the write just fails.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = tls_context(options);
  if (ctx == nullptr) return 1;
  const int fd = listen_on(options.port);
  if (fd < 0) return 1;
  // Comes after the certificate is loaded and the port is listening. A client that connects at
  // once waits in the listen queue until the loop below accepts it.
  tell_ready(options.ready_fd);
  Server server(options, ctx);
  for (;;) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) server.serve(client);
  }
}
