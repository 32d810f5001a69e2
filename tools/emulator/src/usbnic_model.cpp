#include "kqt_emulator/usbnic_model.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

constexpr std::uint8_t kInvalidCommand = 0xC1;
constexpr std::uint8_t kInsufficientPrivilege = 0xD4;
constexpr std::uint8_t kInvalidDataField = 0xCC;
constexpr std::uint8_t kNodeBusy = 0xC0;

bool starts_with(const std::vector<std::uint8_t>& r, const std::vector<std::uint8_t>& prefix) {
  return prefix.size() <= r.size() && std::equal(prefix.begin(), prefix.end(), r.begin());
}

int byte(const std::vector<std::uint8_t>& r, std::size_t i) { return i < r.size() ? r[i] : 0; }

bool parse_bool(const std::string& v) {
  if (v == "yes" || v == "on" || v == "1") return true;
  if (v == "no" || v == "off" || v == "0") return false;
  throw std::invalid_argument("expected yes or no, got '" + v + "'");
}

bool t7(std::uint8_t generation_code) { return generation_code >= 0x60 && generation_code <= 0x62; }

// Completion code 0 and `count` data bytes.
std::vector<std::uint8_t> zeros(std::size_t count) {
  return std::vector<std::uint8_t>(count + 1, 0);
}

// One request to the USB NIC model and what answering it may change.
struct UsbnicRequest {
  UsbnicState& s;
  std::uint8_t generation_code;
  const std::vector<std::uint8_t>& r;
  std::vector<std::string>& events;
  LinkChange& change;
};

using Reply = std::vector<std::uint8_t>;

Reply controller_flavour(UsbnicRequest& q) {
  if (q.s.openbmc) return {kInvalidCommand};
  return {0x00};
}

// The Redfish service port at data bytes 20 and 21.
Reply service_port(UsbnicRequest& q) {
  auto a = zeros(29);
  a[1 + 20] = static_cast<std::uint8_t>(q.s.port & 0xFF);
  a[1 + 21] = static_cast<std::uint8_t>(q.s.port >> 8);
  return a;
}

Reply pre_t7_status(UsbnicRequest& q) {
  auto a = zeros(9);
  a[1 + 7] = q.s.enabled ? 0x15 : 0x00;
  return a;
}

// The T7 status carries the pass-through address (zero bytes when the controller has no IPv6
// address).
Reply t7_status(UsbnicRequest& q) {
  if (!t7(q.generation_code)) return {kInvalidDataField};
  auto a = zeros(35);
  a[1 + 7] = q.s.enabled ? 1 : 0;
  in6_addr addr{};
  if (!q.s.ipv6.empty()) inet_pton(AF_INET6, q.s.ipv6.c_str(), &addr);
  std::memcpy(&a[1 + 9], addr.s6_addr, 16);
  return a;
}

// Switches pass-through mode; the network side follows only a real change.
Reply switch_pass_through(UsbnicRequest& q, bool on) {
  if (on != q.s.enabled) {
    q.s.enabled = on;
    q.change = on ? LinkChange::Up : LinkChange::Down;
    q.events.push_back(on ? "usbnic on" : "usbnic off");
  }
  return {0x00};
}

Reply pre_t7_mode(UsbnicRequest& q) { return switch_pass_through(q, byte(q.r, 11) == 0x15); }

Reply t7_mode(UsbnicRequest& q) {
  if (!t7(q.generation_code)) return {kInvalidDataField};
  return switch_pass_through(q, byte(q.r, 11) == 0x01);
}

// The controller's IPv4 address as NUL-terminated text from data byte 6.
Reply controller_address(UsbnicRequest& q) {
  std::string text;
  for (std::size_t i = 8; i < q.r.size() && i < 24 && q.r[i] != 0; ++i)
    text.push_back(static_cast<char>(q.r[i]));
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return {kInvalidDataField};
  q.s.ipv4 = text;
  q.events.push_back("usbnic address " + text);
  if (q.s.enabled) q.change = LinkChange::Readdress;
  return {0x00};
}

// Host address, subnet, VLAN: accepted and forgotten.
Reply accepted(UsbnicRequest&) { return {0x00}; }

// The address text's length (with its NUL), most significant byte first.
Reply address_length(UsbnicRequest& q) {
  const std::size_t length = q.s.ipv4.size() + 1;
  auto a = zeros(6);
  a[1 + 4] = static_cast<std::uint8_t>(length >> 8);
  a[1 + 5] = static_cast<std::uint8_t>(length & 0xFF);
  return a;
}

// The address text from data byte 7.
Reply address_text(UsbnicRequest& q) {
  const std::size_t length = static_cast<std::size_t>(byte(q.r, 4) | (byte(q.r, 5) << 8));
  auto a = zeros(length + 6);
  for (std::size_t i = 0; i < q.s.ipv4.size() && 7 + i < length + 6; ++i)
    a[1 + 7 + i] = static_cast<std::uint8_t>(q.s.ipv4[i]);
  return a;
}

// The application tag that must come before a token read.
Reply app_tag(UsbnicRequest& q) {
  const bool match =
      q.r.size() >= 16 && std::equal(q.s.app_tag.begin(), q.s.app_tag.end(), q.r.begin() + 8);
  q.s.tag_received = match;
  if (!match) q.events.push_back("usbnic token tag refused");
  return {match ? std::uint8_t(0x00) : kInsufficientPrivilege};
}

// A piece of the token block: a 16-bit length (counting itself), then the token. The token is
// released once per tag.
Reply token_block(UsbnicRequest& q) {
  if (!q.s.tag_received) return {kInsufficientPrivilege};
  const std::size_t n = static_cast<std::size_t>(byte(q.r, 4) | (byte(q.r, 5) << 8));
  const std::size_t offset = static_cast<std::size_t>(byte(q.r, 6) | (byte(q.r, 7) << 8));
  std::string block;
  const std::size_t total = q.s.token.size() + 2;
  block.push_back(static_cast<char>(total & 0xFF));
  block.push_back(static_cast<char>(total >> 8));
  block += q.s.token;
  auto a = zeros(n + 5);
  for (std::size_t i = 0; i < n && offset + i < block.size(); ++i)
    a[1 + 5 + i] = static_cast<std::uint8_t>(block[offset + i]);
  if (offset + n >= block.size()) q.s.tag_received = false;
  return a;
}

// The requests by their first bytes, in the order they are tried: a longer prefix comes before a
// shorter one that begins it.
struct Route {
  std::vector<std::uint8_t> prefix;
  Reply (*answer)(UsbnicRequest&);
};

const Route kRoutes[] = {
    {{0x30, 0xA2, 0x10}, controller_flavour},
    {{0x2E, 0x02}, service_port},
    {{0x30, 0xCF, 0x01, 0x00, 0x04}, pre_t7_status},
    {{0x30, 0xCF, 0x01, 0x02, 0x1E}, t7_status},
    {{0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A}, pre_t7_mode},
    {{0x30, 0xCF, 0x00, 0x02, 0x18}, t7_mode},
    {{0x30, 0xCF, 0x00, 0x00, 0x10, 0x00, 0x04}, controller_address},
    {{0x30, 0xCF, 0x00}, accepted},
    {{0x30, 0xD6, 0x01, 0x00, 0x01, 0x00}, address_length},
    {{0x30, 0xD6, 0x01, 0x00}, address_text},
    {{0x30, 0xD6, 0x00, 0x06, 0x08}, app_tag},
    {{0x30, 0xD6, 0x01, 0x06}, token_block},
};

}  // namespace

bool apply_usbnic_setting(UsbnicState& s, const std::string& key, const std::string& value) {
  if (key == "usbnic_flavour") {
    if (value != "main" && value != "openbmc")
      throw std::invalid_argument("usbnic_flavour is main or openbmc");
    s.openbmc = value == "openbmc";
  } else if (key == "usbnic_enabled") {
    s.enabled = parse_bool(value);
  } else if (key == "usbnic_ipv4") {
    in_addr a{};
    if (inet_pton(AF_INET, value.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 16) != 0xA9FE)
      throw std::invalid_argument("usbnic_ipv4 must be a link-local address (169.254.0.0/16)");
    s.ipv4 = value;
  } else if (key == "usbnic_ipv6" && value == "none") {
    s.ipv6.clear();  // a controller without an IPv6 address on the USB NIC
  } else if (key == "usbnic_ipv6") {
    in6_addr a{};
    if (inet_pton(AF_INET6, value.c_str(), &a) != 1 || a.s6_addr[0] != 0xFE ||
        (a.s6_addr[1] & 0xC0) != 0x80)
      throw std::invalid_argument("usbnic_ipv6 must be a link-local address (fe80::/10)");
    s.ipv6 = value;
  } else if (key == "redfish_port") {
    s.port = static_cast<std::uint16_t>(parse_number(value, 1, 65535, "redfish_port", 10));
  } else if (key == "usbnic_token") {
    s.token = value;
  } else if (key == "usbnic_app_tag") {
    if (value.size() != 16)
      throw std::invalid_argument("usbnic_app_tag takes 16 hexadecimal digits");
    std::vector<std::uint8_t> tag;
    for (std::size_t i = 0; i < 16; i += 2) {
      const auto byte = parse_hex_pair(std::string_view(value).substr(i, 2));
      if (!byte) throw std::invalid_argument("usbnic_app_tag takes 16 hexadecimal digits");
      tag.push_back(*byte);
    }
    s.app_tag = tag;
  } else if (key == "redfish_cert") {
    s.cert = value;
  } else if (key == "redfish_key") {
    s.key = value;
  } else if (key == "redfish_attributes") {
    s.attributes = value;
  } else if (key == "redfish_ready") {
    s.ready = parse_bool(value);
  } else if (key == "redfish_status") {
    // "redfish_status = CODE [PATH-PREFIX]"; CODE 0 clears the rules.
    const auto blank = value.find(' ');
    RedfishStatusRule rule;
    rule.status =
        static_cast<int>(parse_number(value.substr(0, blank), 0, 599, "redfish_status", 10));
    rule.path =
        blank == std::string::npos ? "/" : value.substr(value.find_first_not_of(' ', blank));
    if (rule.status == 0) {
      s.statuses.clear();
    } else {
      if (rule.status < 100 || rule.status > 599)
        throw std::invalid_argument("redfish_status needs an HTTP status");
      s.statuses.push_back(rule);
    }
  } else if (!apply_controller_reset_setting(s.reset, key, value)) {
    return apply_redfish_update_setting(s.update, key, value);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> usbnic_answer(UsbnicState& s, std::uint8_t generation_code,
                                                       const std::vector<std::uint8_t>& r,
                                                       std::vector<std::string>& events,
                                                       LinkChange& change) {
  change = LinkChange::None;
  UsbnicRequest request{s, generation_code, r, events, change};
  for (const auto& route : kRoutes) {
    if (starts_with(r, route.prefix)) return route.answer(request);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> controller_reset_answer(UsbnicState& state,
                                                                 UsbnicNetworkHooks& network,
                                                                 std::vector<std::string>& events) {
  bool started = false;
  const bool away = network.controller_away(started);
  if (started) {
    events.push_back("controller reset");
    if (state.enabled) {
      state.enabled = false;
      events.push_back("usbnic off");
      const std::string error = network.link_down();
      if (!error.empty()) events.push_back("usbnic link failed: " + error);
    }
  }
  if (away) return std::vector<std::uint8_t>{kNodeBusy};
  return std::nullopt;
}

}  // namespace kqt_emu
