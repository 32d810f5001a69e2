// The controller's USB NIC and token over OEM IPMI, and what the emulator's
// Redfish server answers (see README.md, "USB NIC and Redfish").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kqt_emulator/controller_reset.hpp"
#include "kqt_emulator/redfish_update_model.hpp"

namespace kqt_emu {

// A forced HTTP status for requests whose path starts with `path`.
struct RedfishStatusRule {
  int status = 0;
  std::string path;
};

struct UsbnicState {
  bool openbmc = false;              // flavour answered to the connected-controller query
  bool enabled = false;              // pass-through mode on
  std::string ipv4 = "169.254.1.1";  // controller address, pre-T7 requests
  std::string ipv6 = "fe80::1";      // controller address, T7 requests; empty: none
  std::uint16_t port = 443;
  std::string token = "emulated-redfish-token-0123456789abcdef";
  std::vector<std::uint8_t> app_tag = {0x4B, 0x51, 0x54, 0x52, 0x46, 0x4C, 0x49, 0x42};
  bool tag_received = false;  // the right tag came since the last token read
  std::string cert;           // server certificate (PEM); empty: no server
  std::string key;            // its private key (PEM)
  std::string attributes =
      R"({"Quenmark.1.AllowUpdate":"Enabled","Quenmark.1.BrandStatus":0,)"
      R"("Quenmark.1.AllowBIOSUpdate":"Enabled","Quenmark.1.AllowMireloUpdate":"Enabled"})";
  bool ready = true;
  std::vector<RedfishStatusRule> statuses;
  RedfishUpdateSettings update;   // the update service's resources
  ControllerResetSettings reset;  // resets during an update, cut uploads
};

// Applies one `usbnic_*` / `redfish_*` scenario setting; false for another key.
bool apply_usbnic_setting(UsbnicState& state, const std::string& key, const std::string& value);

// What happened to the link, for the network side.
enum class LinkChange { None, Up, Down, Readdress };

// The controller's answer (completion code first) to a USB NIC or token
// request, or nothing when the request is none of those.
std::optional<std::vector<std::uint8_t>> usbnic_answer(UsbnicState& state,
                                                       std::uint8_t generation_code,
                                                       const std::vector<std::uint8_t>& request,
                                                       std::vector<std::string>& events,
                                                       LinkChange& change);

// The host side of the emulated USB NIC: a veth pair whose controller end
// and HTTPS server live in a network namespace of the emulator's own.
class UsbnicNetworkHooks {
 public:
  virtual ~UsbnicNetworkHooks() = default;
  virtual std::string link_up(const UsbnicState& state) = 0;  // "" or what failed
  virtual std::string link_down() = 0;
  virtual std::string readdress(
      const UsbnicState& state) = 0;                  // the controller's IPv4 address changed
  virtual void update(const UsbnicState& state) = 0;  // settings of the HTTPS server
  // True while the controller is away resetting; `started` once per new reset.
  virtual bool controller_away(bool& started) {
    started = false;
    return false;
  }
};

// The controller's answer to any IPMI request while it is away (completion
// code C0, busy), or nothing. A reset not seen before switches the USB NIC
// off first, as the controller comes back with its pass-through mode off.
std::optional<std::vector<std::uint8_t>> controller_reset_answer(UsbnicState& state,
                                                                 UsbnicNetworkHooks& network,
                                                                 std::vector<std::string>& events);

}  // namespace kqt_emu
