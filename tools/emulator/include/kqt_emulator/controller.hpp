// The emulated controller: answers one request at a time from its state and
// applies the scenario's fault rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kqt_emulator/scenario.hpp"

namespace kqt_emu {

struct Answer {
  std::int64_t msgid = 0;
  std::uint8_t netfn = 0;  // the answer's net function (request's + 1)
  std::uint8_t cmd = 0;
  std::vector<std::uint8_t> data;  // completion code first
};

struct Outcome {
  int refuse_errno = 0;           // non-zero: the send is refused, nothing else happens
  std::vector<Answer> answers;    // to deliver now (after answers held earlier)
  std::optional<Answer> held;     // to deliver before the device's next answer
  int delay_ms = 0;               // deliver `answers` only after this long
  std::string fault;              // fault applied, for the request log; empty if none
  int signal = 0;                 // non-zero: send this signal before answering
  bool signal_to_sender = false;  // to the sender of the request, else to the package
  std::vector<std::string> events;
};

class Controller {
 public:
  explicit Controller(ControllerState state = {}) : state_(std::move(state)) {}

  ControllerState& state() { return state_; }
  const ControllerState& state() const { return state_; }

  bool has_device_node(const std::string& path) const;

  // The network side of the USB NIC (none: requests only change the state).
  void set_usbnic_network(UsbnicNetworkHooks* network) { usbnic_network_ = network; }

  // One request: net function, command and data as sent by the driver.
  Outcome handle(std::int64_t msgid, std::uint8_t netfn, std::uint8_t cmd,
                 const std::vector<std::uint8_t>& data);

  // What the controller holds for a client: one line each for an open session, a dynamic
  // partition (a drop box), an attached partition and a USB NIC switched on; empty when it holds
  // nothing. A session whose watchdog passed is no longer held.
  std::string held() const;

  // The controller's own answer (completion code first), without faults.
  std::vector<std::uint8_t> answer_for(const std::vector<std::uint8_t>& request,
                                       std::vector<std::string>& events);

 private:
  const FaultRule* take_fault(const std::vector<std::uint8_t>& request);

  ControllerState state_;
  UsbnicNetworkHooks* usbnic_network_ = nullptr;
};

}  // namespace kqt_emu
