// kqt-emulatord: the controller emulator daemon, and its control client.
//
//   kqt-emulatord --socket PATH [--scenario FILE] [--request-log FILE]
//                 [--event-log FILE] [--ready-file FILE] [--exit-with-parent]
//                 [--disks DIR] [--files-dir DIR]
//   kqt-emulatord --socket PATH --control 'LINE' ['LINE'...]
//   kqt-emulatord --socket PATH --held         (what the controller holds)
//   kqt-emulatord --check --scenario FILE      (only reads the scenario)
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "kqt_emulator/protocol.h"
#include "kqt_emulator/server.hpp"
#include "kqt_emulator/usbnic_network.hpp"

namespace {

int g_stop_pipe[2] = {-1, -1};

void on_signal(int) {
  const char c = 1;
  (void)!::write(g_stop_pipe[1], &c, 1);
}

int usage() {
  std::cerr << "usage: kqt-emulatord --socket PATH [--scenario FILE] [--request-log FILE] "
               "[--event-log FILE] [--ready-file FILE] [--exit-with-parent]\n"
               "                     [--disks DIR] [--files-dir DIR]\n"
               "       kqt-emulatord --socket PATH --control LINE...\n"
               "       kqt-emulatord --socket PATH --held\n"
               "       kqt-emulatord --check --scenario FILE\n"
               "       kqt-emulatord --scenario FILE --lay-smbios DIR\n";
  return 2;
}

int connect_to(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::cerr << "kqt-emulatord: cannot reach " << socket_path << ": " << std::strerror(errno)
              << "\n";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Prints what a running emulator's controller holds (Controller::held); 0 when it answered.
int held(const std::string& socket_path) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return 1;
  kqt_emu_packet p{};
  p.type = KQT_EMU_HELD;
  kqt_emu_packet r{};
  const bool answered = ::send(fd, &p, KQT_EMU_HEADER_SIZE, MSG_NOSIGNAL) >= 0 &&
                        ::recv(fd, &r, sizeof r, 0) >= static_cast<ssize_t>(KQT_EMU_HEADER_SIZE) &&
                        r.type == KQT_EMU_HELD_ACK;
  ::close(fd);
  if (!answered) {
    std::cerr << "kqt-emulatord: no answer from " << socket_path << "\n";
    return 1;
  }
  std::cout << std::string(reinterpret_cast<char*>(r.data), r.length) << std::flush;
  return 0;
}

// Sends scenario lines to a running emulator; 0 when it applied them.
int control(const std::string& socket_path, const std::string& text) {
  const int fd = connect_to(socket_path);
  if (fd < 0) return 1;
  kqt_emu_packet p{};
  p.type = KQT_EMU_CONTROL;
  if (text.size() > KQT_EMU_MAX_DATA) {
    std::cerr << "kqt-emulatord: control text too long\n";
    return 1;
  }
  p.length = static_cast<std::uint32_t>(text.size());
  std::memcpy(p.data, text.data(), text.size());
  kqt_emu_packet r{};
  if (::send(fd, &p, KQT_EMU_HEADER_SIZE + p.length, MSG_NOSIGNAL) < 0 ||
      ::recv(fd, &r, sizeof r, 0) < static_cast<ssize_t>(KQT_EMU_HEADER_SIZE)) {
    std::cerr << "kqt-emulatord: no answer from " << socket_path << "\n";
    ::close(fd);
    return 1;
  }
  ::close(fd);
  if (r.status != 0) {
    std::cerr << "kqt-emulatord: " << std::string(reinterpret_cast<char*>(r.data), r.length)
              << "\n";
    return 1;
  }
  return 0;
}

// A factor in the environment variable; `fallback` when it is unset or not one.
double factor_of(const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != text && value >= 0 ? value : fallback;
}

// Where attached partitions become disks, where relative content folders lie,
// and how fast the session watchdog runs: it is a time-out the controller
// keeps, so it follows the time-outs' own scale where a test gives one.
void storage_options(kqt_emu::StorageState& storage, const std::string& scenario,
                     const std::string& disks_dir, const std::string& files_dir) {
  storage.disks_dir = disks_dir;
  storage.files_dir = files_dir;
  if (storage.files_dir.empty() && !scenario.empty()) {
    const auto slash = scenario.rfind('/');
    storage.files_dir = slash == std::string::npos ? "." : scenario.substr(0, slash);
  }
  storage.timescale =
      factor_of(KQT_EMU_TIMEOUT_SCALE_ENV, factor_of(KQT_EMU_TIMESCALE_ENV, storage.timescale));
}

// What the command line asks for.
struct DaemonOptions {
  kqt_emu::ServerOptions server;
  std::string scenario;
  std::string ready_file;
  std::string control_text;
  bool control_mode = false;
  bool held_mode = false;
  bool exit_with_parent = false;
  bool check_only = false;
  std::string smbios_dir;  // --lay-smbios: write the scenario's SMBIOS tables there and stop
  std::string disks_dir;
  std::string files_dir;
};

// False (after the usage text) when the command line is not one the daemon takes.
bool parse_options(int argc, char** argv, DaemonOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    try {
      if (arg == "--socket")
        o.server.socket_path = value();
      else if (arg == "--scenario")
        o.scenario = value();
      else if (arg == "--request-log")
        o.server.request_log = value();
      else if (arg == "--event-log")
        o.server.event_log = value();
      else if (arg == "--ready-file")
        o.ready_file = value();
      else if (arg == "--exit-with-parent")
        o.exit_with_parent = true;
      else if (arg == "--check")
        o.check_only = true;
      else if (arg == "--lay-smbios")
        o.smbios_dir = value();
      else if (arg == "--disks")
        o.disks_dir = value();
      else if (arg == "--files-dir")
        o.files_dir = value();
      else if (arg == "--held")
        o.held_mode = true;
      else if (arg == "--control") {
        o.control_mode = true;
        for (++i; i < argc; ++i) o.control_text += std::string(argv[i]) + "\n";
      } else {
        usage();
        return false;
      }
    } catch (const std::invalid_argument& e) {
      std::cerr << "kqt-emulatord: " << e.what() << "\n";
      usage();
      return false;
    }
  }
  if (o.server.socket_path.empty() && !o.check_only && o.smbios_dir.empty()) {
    usage();
    return false;
  }
  return true;
}

// The controller of the scenario, with its storage folders laid out; false after a message when the
// scenario or its folders are wrong.
bool load_controller(const DaemonOptions& o, kqt_emu::Controller& controller) {
  try {
    if (!o.scenario.empty()) controller.state() = kqt_emu::load_scenario_file(o.scenario);
  } catch (const kqt_emu::ScenarioError& e) {
    std::cerr << "kqt-emulatord: " << e.what() << "\n";
    return false;
  }
  storage_options(controller.state().storage, o.scenario, o.disks_dir, o.files_dir);
  if (const std::string missing = kqt_emu::missing_content_folder(controller.state().storage);
      !missing.empty()) {
    std::cerr << "kqt-emulatord: " << missing << "\n";
    return false;
  }
  return true;
}

// SIGTERM and SIGINT end the serving loop through the stop pipe; false when that cannot be set up
// or the parent the daemon should follow has already gone.
bool install_stop(bool exit_with_parent) {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A runner killed before it could stop the emulator takes it along.
  return !(exit_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() == 1));
}

// Starts the storage model's disks and the server, marks readiness, and serves until a stop.
int serve(kqt_emu::Controller& controller, const DaemonOptions& o) {
  try {
    std::vector<std::string> disk_events;
    kqt_emu::storage_start(controller.state().storage, disk_events);
    for (const auto& event : disk_events) std::cerr << "kqt-emulatord: " << event << "\n";
    kqt_emu::Server server(controller, o.server);
    server.start();
    if (!o.ready_file.empty()) {
      const int fd = ::open(o.ready_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
    server.run(g_stop_pipe[0]);
  } catch (const std::exception& e) {
    std::cerr << "kqt-emulatord: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  DaemonOptions o;
  if (!parse_options(argc, argv, o)) return 2;
  if (o.control_mode) return control(o.server.socket_path, o.control_text);
  if (o.held_mode) return held(o.server.socket_path);

  kqt_emu::Controller controller;
  if (!load_controller(o, controller)) return 2;
  if (o.check_only) return 0;
  if (!o.smbios_dir.empty()) {
    try {
      return kqt_emu::lay_smbios_tables(controller.state().smbios, o.smbios_dir) ? 0 : 3;
    } catch (const std::exception& e) {
      std::cerr << "kqt-emulatord: " << e.what() << "\n";
      return 1;
    }
  }
  if (!install_stop(o.exit_with_parent)) return 1;

  // The USB NIC's link and HTTPS server, beside the socket; the server
  // program lies beside the emulator.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string work_dir =
      std::filesystem::absolute(o.server.socket_path).parent_path().string();
  kqt_emu::UsbnicNetwork usbnic_network(
      std::filesystem::path(self).parent_path() / "kqt-emu-redfishd", work_dir);
  controller.set_usbnic_network(&usbnic_network);
  if (controller.state().usbnic.enabled) {
    const std::string error = usbnic_network.link_up(controller.state().usbnic);
    if (!error.empty()) std::cerr << "kqt-emulatord: usbnic link failed: " << error << "\n";
  }
  return serve(controller, o);
}
