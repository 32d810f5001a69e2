// The emulated USB NIC's network: a veth pair whose host end ("mirelo") appears
// in the emulator's network namespace (the run's) and whose controller end
// ("ctl0") and HTTPS server (kqt-emu-redfishd) live in a namespace of their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "kqt_emulator/usbnic_model.hpp"

namespace kqt_emu {

class UsbnicNetwork : public UsbnicNetworkHooks {
 public:
  // `server_program`: kqt-emu-redfishd; `work_dir`: where the server's
  // settings file and logs go (redfish.conf, redfish.log, usbnic-net.log).
  UsbnicNetwork(std::string server_program, std::string work_dir);
  ~UsbnicNetwork() override;
  UsbnicNetwork(const UsbnicNetwork&) = delete;
  UsbnicNetwork& operator=(const UsbnicNetwork&) = delete;

  std::string link_up(const UsbnicState& state) override;
  std::string link_down() override;
  std::string readdress(const UsbnicState& state) override;
  // Rewrites the server's settings (token, attributes, readiness, statuses).
  void update(const UsbnicState& state) override;
  bool controller_away(bool& started) override;

  static constexpr const char* kHostLink = "mirelo";
  static constexpr const char* kControllerLink = "ctl0";

 private:
  std::string start_server(const UsbnicState& state);
  // Runs `ip ARGS...` in the controller's namespace (inside) or the emulator's.
  int ip(const std::vector<std::string>& args, bool inside);

  std::string server_program_;
  std::string work_dir_;
  pid_t server_ = -1;
  int links_ = 0;        // links made so far: the server tells a new link from a stuck one
  int resets_seen_ = 0;  // controller resets already reported
};

}  // namespace kqt_emu
