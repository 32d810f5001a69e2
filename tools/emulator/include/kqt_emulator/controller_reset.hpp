// The controller resetting itself while it installs its own firmware, and an
// upload cut off on a USB NIC that then carries nothing until it is switched
// off and on (see README.md, "Controller reset and cut transfers").
//
// The Redfish server starts a reset and records it in DIR/controller-reset;
// the emulator reads that record on every IPMI request, so both sides of the
// controller go away and come back together.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kqt_emulator/redfish_update_model.hpp"

namespace kqt_emu {

struct ControllerResetSettings {
  std::string trigger;    // "" none, "upload" (an accepted image) or "running" (first Running task)
  double seconds = 0;     // how long the controller is away (scaled); < 0: it never comes back
  int transfer_cuts = 0;  // uploads cut off before the link gets stuck
};

// Applies `redfish_reset` or `redfish_transfer_cut`; false for another key.
bool apply_controller_reset_setting(ControllerResetSettings& settings, const std::string& key,
                                    const std::string& value);

// Writes the settings as lines of the server's settings file.
void write_controller_reset_settings(std::ostream& out, const ControllerResetSettings& settings);
// The server's side: reads them back from those lines, once each time the file is read.
ControllerResetSettings read_controller_reset_settings(const RedfishSettingLines& lines);

// The emulator's side: reads the record in `dir`. `seen` counts the resets
// already reported; `started` is set when a new one began since. True while
// the controller is away.
bool read_controller_reset(const std::string& dir, int& seen, bool& started);

// The server's side, one per server: decides what happens to each connection.
class ControllerResetGate {
 public:
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // `timescale`: KQT_EMU_TIMESCALE, applied to the reset's length.
  ControllerResetGate(std::string dir, double timescale);

  // Before the handshake: why the connection is closed at once, "" to serve it.
  std::string refusal(const Lines& settings) const;
  // After the request was read: true when this upload is cut off unanswered;
  // the link then stays stuck until the settings name a newer link.
  bool cut(const Lines& settings, const ControllerResetSettings& reset,
           const RedfishRequest& request);
  // After the answer: starts the reset the scenario ties to it.
  void answered(const ControllerResetSettings& reset, const RedfishRequest& request,
                const RedfishReply& reply);

 private:
  void start_reset(double seconds);

  std::string dir_;
  double timescale_;
  int cuts_ = 0;
  std::string stuck_link_;  // the link generation that got stuck; empty: none
  bool reset_started_ = false;
};

}  // namespace kqt_emu
