// The emulator's socket server: one process, one controller, any number of
// emulated device descriptors from any number of client processes.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kqt_emulator/controller.hpp"

struct kqt_emu_packet;

namespace kqt_emu {

struct ServerOptions {
  std::string socket_path;
  std::string request_log;  // empty: none
  std::string event_log;    // empty: none
};

class Server {
 public:
  Server(Controller& controller, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; throws std::runtime_error with the reason.
  void start();
  // Serves until `stop_fd` becomes readable.
  void run(int stop_fd);

  void event(const std::string& text);

 private:
  enum class Kind { Fresh, Control, Data };
  struct Conn {
    Kind kind = Kind::Fresh;
    int device = 0;
  };
  struct Device {
    std::string path;
    int ctrl_fd = -1;
    int data_fd = -1;
    std::deque<Answer> late;
  };
  struct Timer {
    std::chrono::steady_clock::time_point due;
    int device;
    Answer answer;
  };

  void accept_one();
  void read_one(int fd);
  void close_conn(int fd);
  void on_open(int fd, const kqt_emu_packet& p);
  void on_attach(int fd, const kqt_emu_packet& p);
  void on_send(int fd, const kqt_emu_packet& p);
  void on_control(int fd, const kqt_emu_packet& p);
  void send_signal(int fd, int signal, bool to_sender);
  void deliver(int device, const Answer& answer);
  void fire_timers();
  void reply(int fd, char type, int status, std::int64_t msgid, const std::string& text = {},
             std::uint8_t owed = 0);
  void log_line(std::FILE* f, const std::string& text);

  Controller& controller_;
  ServerOptions options_;
  int listen_fd_ = -1;
  int next_token_ = 1;
  std::map<int, Conn> conns_;
  std::map<int, Device> devices_;
  std::vector<Timer> timers_;
  std::FILE* request_log_ = nullptr;
  std::FILE* event_log_ = nullptr;
};

}  // namespace kqt_emu
