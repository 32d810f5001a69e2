// kqt_emu_probe: drives the IPMI device interface step by step, the way the
// IPMI library does, and prints what it saw (one line per step).
//
//   open PATH                  open the device node read-write
//   send MSGID BYTES           IPMICTL_SEND_COMMAND; BYTES = "30,bd,..." (net function,
//                              command, data)
//   recv BUFLEN TIMEOUT_MS     select for the answer, then IPMICTL_RECEIVE_MSG_TRUNC
//   recvfull BUFLEN TIMEOUT_MS the same with IPMICTL_RECEIVE_MSG (no truncation)
//   close
//   elapsed OP MS              time one wait: nanosleep usleep sleep poll select ppoll
//                              pselect clock_nanosleep; pollfd and selectfd wait on a pipe
//                              that nothing is written to
//   deadline                   the run's deadline ahead, in whole seconds ("none" without one)
#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cuts the text at each comma and reads every part as hexadecimal, so "30,bd" gives 0x30, 0xbd.
// Empty text gives no bytes, and a trailing comma adds none because the loop ends at the text's
// length.
std::vector<unsigned char> parse_bytes(const std::string& text) {
  std::vector<unsigned char> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto comma = text.find(',', pos);
    // The last part has no comma after it, so npos as the count takes the rest of the text.
    const std::string part =
        text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // An empty or unreadable part becomes 0, and a value above ff keeps its low eight bits: "1ff"
    // gives ff.
    out.push_back(static_cast<unsigned char>(std::strtoul(part.c_str(), nullptr, 16)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// The space comes before each byte, so the output can follow text already on the line, and n = 0
// adds nothing.
void print_bytes(const unsigned char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) std::printf(" %02x", b[i]);
}

// Times a single wait on the steady clock, which changes to the wall clock don't move. The waits'
// own results are ignored, so one that ends early shows up as a shorter time. An unknown op gives
// -1.
long elapsed(const std::string& op, long ms) {
  const auto start = std::chrono::steady_clock::now();
  // The nanosecond part has to stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  const timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  if (op == "nanosleep") {
    nanosleep(&ts, nullptr);
  } else if (op == "clock_nanosleep") {
    // Flags of 0 make the time a span from now; TIMER_ABSTIME would make it a point on the clock.
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
  } else if (op == "usleep") {
    usleep(static_cast<useconds_t>(ms * 1000));
  } else if (op == "sleep") {
    // sleep takes whole seconds, so 1500 ms waits for 1 s and anything below 1000 ms doesn't wait.
    sleep(static_cast<unsigned>(ms / 1000));
  } else if (op == "poll") {
    poll(nullptr, 0, static_cast<int>(ms));
  } else if (op == "ppoll") {
    ppoll(nullptr, 0, &ts, nullptr);
  } else if (op == "select") {
    // select may write the time left back into its timeval, so each call gets one of its own.
    timeval tv{ms / 1000, (ms % 1000) * 1000L};
    select(0, nullptr, nullptr, nullptr, &tv);
  } else if (op == "pselect") {
    pselect(0, nullptr, nullptr, nullptr, &ts, nullptr);
  } else if (op == "pollfd" || op == "selectfd") {
    // Both ends stay open during the wait. Closing the write end first would signal a hang-up on
    // the read end and end the wait at once.
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    if (op == "pollfd") {
      pollfd entry{ends[0], POLLIN, 0};
      poll(&entry, 1, static_cast<int>(ms));
    } else {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(ends[0], &set);
      timeval tv{ms / 1000, (ms % 1000) * 1000L};
      // select wants the highest descriptor plus one, not a count of descriptors.
      select(ends[0] + 1, &set, nullptr, nullptr, &tv);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  } else {
    return -1;
  }
  // The cast drops fractions of a millisecond. For the two pipe waits the span also covers making
  // and closing the pipe.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The descriptor goes back through the reference for the later steps. A failed open leaves it
// negative and the run goes on, so the printed errno is the only sign.
void open_step(int& fd, const std::string& path) {
  fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0)
    std::printf("open-error errno=%d\n", errno);
  else
    std::printf("opened %s\n", path.c_str());
}

// The first byte is the net function, the second the command and the rest the data: "30,bd,01"
// sends one data byte, 01. Missing leading bytes count as 0. The request only points at the
// address and the bytes, which live here until the ioctl returns.
void send_step(int fd, long msgid, std::vector<unsigned char> bytes) {
  ipmi_system_interface_addr addr{};
  addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
  addr.channel = IPMI_BMC_CHANNEL;
  ipmi_req req{};
  req.addr = reinterpret_cast<unsigned char*>(&addr);
  req.addr_len = sizeof addr;
  req.msgid = msgid;
  req.msg.netfn = bytes.size() > 0 ? bytes[0] : 0;
  req.msg.cmd = bytes.size() > 1 ? bytes[1] : 0;
  // With two bytes or fewer there is no data, so the pointer is null and the length below is 0.
  req.msg.data = bytes.size() > 2 ? bytes.data() + 2 : nullptr;
  req.msg.data_len = static_cast<unsigned short>(bytes.size() > 2 ? bytes.size() - 2 : 0);
  if (::ioctl(fd, IPMICTL_SEND_COMMAND, &req) < 0)
    std::printf("send-error errno=%d\n", errno);
  else
    std::printf("sent msgid=%ld\n", msgid);
}

// A timeout and a failed select both give false, so the caller prints "timeout" for either.
bool answer_ready(int fd, long timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000L};
  return ::select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
}

// `trunc`: IPMICTL_RECEIVE_MSG_TRUNC, which hands over what fits and fails with EMSGSIZE.
void receive_step(int fd, long buflen, long timeout_ms, bool trunc) {
  // Waiting first puts a bound on the step; a timeout ends this step only, not the run.
  if (!answer_ready(fd, timeout_ms)) {
    std::printf("timeout\n");
    return;
  }
  std::vector<unsigned char> data(static_cast<std::size_t>(buflen));
  // The general address type has room for whichever kind of address the driver reports.
  ipmi_addr addr{};
  ipmi_recv rsp{};
  rsp.addr = reinterpret_cast<unsigned char*>(&addr);
  rsp.addr_len = sizeof addr;
  rsp.msg.data = data.data();
  rsp.msg.data_len = static_cast<unsigned short>(buflen);
  // The driver fills in the address and the data through the pointers and sets data_len to the
  // bytes it handed over.
  const int rc = ::ioctl(fd, trunc ? IPMICTL_RECEIVE_MSG_TRUNC : IPMICTL_RECEIVE_MSG, &rsp);
  // EMSGSIZE with the truncating request still delivers the message, so it is printed below as
  // "truncated". Without truncation it is an error like the others.
  if (rc < 0 && (errno != EMSGSIZE || !trunc)) {
    std::printf("recv-error errno=%d\n", errno);
    return;
  }
  std::printf("%s msgid=%ld type=%d addr=%02x/%02x len=%u bytes=%02x %02x",
              rc < 0 ? "truncated" : "answer", rsp.msgid, rsp.recv_type, addr.addr_type & 0xff,
              addr.channel & 0xff, rsp.msg.data_len, rsp.msg.netfn, rsp.msg.cmd);
  // Uses the length the driver reported, not buflen, so the unused tail of the buffer isn't
  // printed.
  print_bytes(data.data(), rsp.msg.data_len);
  std::printf("\n");
}

// Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is 10. Text that isn't a number
// gives 0.
long number(const std::string& text) { return std::strtol(text.c_str(), nullptr, 0); }

// KQ_RUN_DEADLINE_MS holds the run's deadline in CLOCK_MONOTONIC milliseconds.
void deadline_step() {
  const char* text = std::getenv("KQ_RUN_DEADLINE_MS");
  if (text == nullptr) {
    std::printf("deadline none\n");
    return;
  }
  // The time must come from the same clock as the deadline; a wall-clock time would have a
  // different starting point.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long left = std::atoll(text) - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
  // Rounds to the nearest second: 1499 ms left prints 1, 1500 ms prints 2. A deadline already
  // passed prints 0.
  std::printf("deadline in=%lld\n", left > 0 ? (left + 500) / 1000 : 0);
}

}  // namespace

// Steps run from left to right and share one descriptor. They aren't checked beforehand, so those
// ahead of an unknown step have already taken effect.
int main(int argc, char** argv) {
  // Without buffering each line is out before the next step blocks, and it isn't lost if the
  // process is killed during a wait.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string op = argv[i];
    // Takes the next word and moves the loop's own index past it, so an argument is never read as
    // a step. Running out of words ends the process with status 2.
    auto arg = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs an argument\n", op.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (op == "open") {
      open_step(fd, arg());
    } else if (op == "send") {
      // Read in a statement of its own, because C++ doesn't fix the order in which call arguments
      // are evaluated and two arg() calls in one call could swap the words.
      const long msgid = number(arg());
      send_step(fd, msgid, parse_bytes(arg()));
    } else if (op == "recv" || op == "recvfull") {
      const long buflen = number(arg());
      receive_step(fd, buflen, number(arg()), op == "recv");
    } else if (op == "close") {
      std::printf("close rc=%d\n", ::close(fd));
      // Forgets the number, which the system may hand out again for another file.
      fd = -1;
    } else if (op == "deadline") {
      deadline_step();
    } else if (op == "elapsed") {
      const std::string what = arg();
      std::printf("elapsed %s %ld\n", what.c_str(), elapsed(what, number(arg())));
    } else {
      std::fprintf(stderr, "unknown step %s\n", op.c_str());
      return 2;
    }
  }
  // Failed opens, sends and receives also end here with status 0; the printed lines carry the
  // results.
  return 0;
}
