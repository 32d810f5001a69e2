#include "kqt_emulator/controller.hpp"

#include "kqt_emulator/signed_update_model.hpp"
#include "kqt_emulator/state_flag_model.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kqt_emu {
namespace {

constexpr std::uint8_t kInvalidCommand = 0xC1;
constexpr std::uint8_t kInvalidDataField = 0xCC;
constexpr std::uint8_t kParameterNotSupported = 0x80;

bool starts_with(const std::vector<std::uint8_t>& request,
                 const std::vector<std::uint8_t>& prefix) {
  return prefix.size() <= request.size() &&
         std::equal(prefix.begin(), prefix.end(), request.begin());
}

// Completion code 0, then the request's sub-function echoed, a zero and the
// NUL-terminated text: the text starts at response byte 5.
std::vector<std::uint8_t> text_answer(std::uint8_t selector, const std::string& text) {
  std::vector<std::uint8_t> a;
  a.reserve(text.size() + 4);
  a.push_back(0x00);
  a.push_back(selector);
  a.push_back(0x00);
  a.insert(a.end(), text.begin(), text.end());
  a.push_back(0x00);
  return a;
}

std::string describe(const FaultRule& rule) {
  switch (rule.kind) {
    case FaultKind::CompletionCode: {
      char buf[8];
      std::snprintf(buf, sizeof buf, "cc %02x", rule.value & 0xFF);
      return buf;
    }
    case FaultKind::Drop:
      return "drop";
    case FaultKind::Late:
      return "late";
    case FaultKind::Stale:
      return "stale";
    case FaultKind::Oversize:
      return "oversize " + std::to_string(rule.value);
    case FaultKind::Refuse:
      return "refuse " + std::to_string(rule.value);
    case FaultKind::Delay:
      return "delay " + std::to_string(rule.value);
    case FaultKind::Signal:
      return std::string("signal ") + sigabbrev_np(rule.value) + (rule.to_sender ? " sender" : "");
  }
  return "?";
}

}  // namespace

bool Controller::has_device_node(const std::string& path) const {
  return std::find(state_.device_nodes.begin(), state_.device_nodes.end(), path) !=
         state_.device_nodes.end();
}

const FaultRule* Controller::take_fault(const std::vector<std::uint8_t>& request) {
  for (auto& rule : state_.faults) {
    if (!fault_matches(rule, request)) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times == 0) {
      continue;  // used up
    }
    if (rule.times > 0) {
      --rule.times;
    }
    return &rule;
  }
  return nullptr;
}

std::vector<std::uint8_t> Controller::answer_for(const std::vector<std::uint8_t>& request,
                                                 std::vector<std::string>& events) {
  if (usbnic_network_ != nullptr) {
    if (auto busy = controller_reset_answer(state_.usbnic, *usbnic_network_, events)) return *busy;
  }
  // Scripted answers come first so that a scenario can override anything.
  for (const auto& canned : state_.answers) {
    if (starts_with(request, canned.match)) {
      return canned.answer;
    }
  }
  if (auto flag = state_flag_answer(state_, request, events)) return *flag;
  if (auto signed_update = signed_update_answer(state_, request, events)) return *signed_update;
  if (auto staging = staging_answer(state_, request, events)) {
    return *staging;
  }
  LinkChange change = LinkChange::None;
  if (auto usbnic = usbnic_answer(state_.usbnic, state_.generation_code, request, events, change)) {
    if (usbnic_network_ != nullptr) {
      // The Redfish update service reports the controller's generation and installed versions.
      state_.usbnic.update.generation_code = state_.generation_code;
      state_.usbnic.update.installed.clear();
      for (const auto& c : state_.staging.installed)
        state_.usbnic.update.installed.push_back(c.component_id + " " + c.version + " " + c.name);
      usbnic_network_->update(state_.usbnic);
      const std::string error = change == LinkChange::Up ? usbnic_network_->link_up(state_.usbnic)
                                : change == LinkChange::Down ? usbnic_network_->link_down()
                                : change == LinkChange::Readdress
                                    ? usbnic_network_->readdress(state_.usbnic)
                                    : std::string();
      if (!error.empty()) events.push_back("usbnic link failed: " + error);
    }
    return *usbnic;
  }
  const std::uint8_t netfn = request[0];
  const std::uint8_t cmd = request[1];
  const auto byte = [&](std::size_t i) -> int { return i < request.size() ? request[i] : -1; };

  if (netfn == 0x06 && cmd == 0x02) {  // cold reset
    events.push_back("reset cold");
    storage_reset(state_.storage, events);
    return {0x00};
  }
  if (netfn == 0x06 && cmd == 0x59) {  // system information parameters
    if (byte(3) == 0xC9) {
      // Parameter revision, then the identifier little-endian (response bytes 4 and 5).
      return {0x00, 0x11, static_cast<std::uint8_t>(state_.default_system_id & 0xFF),
              static_cast<std::uint8_t>(state_.default_system_id >> 8)};
    }
    return {kParameterNotSupported};
  }
  if (netfn == 0x30 && cmd == 0xBD) {  // generation: response byte 8
    return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, state_.generation_code};
  }
  if (netfn == 0x30 && cmd == 0xAD && byte(2) == 0x00) {  // storage type at response byte 3
    return {0x00, state_.storage_type, 0x00, 0x00};
  }
  if (netfn == 0x30 && cmd == 0xA9) {  // branding
    switch (byte(2)) {
      case 0x12: {  // status at response byte 5, in the controller's full 30-byte block
        std::vector<std::uint8_t> block(30, 0x00);
        block[1] = 0x12;
        block[3] = state_.brand_status;
        return block;
      }
      case 0x13:
        return text_answer(0x13, state_.default_product_name);
      case 0x14:
        return text_answer(0x14, state_.product_name);
      default:
        return {kInvalidDataField};
    }
  }
  if (netfn == 0x30 && cmd == 0xD0) {  // lockdown: flag at response byte 10
    if (byte(2) == 0x01 && byte(3) == 0x29 && byte(4) == 0x08) {
      return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, state_.lockdown};
    }
    return {kInvalidDataField};
  }
  if (auto pm = pm_data_answer(state_.pm_data, state_.storage, request, events)) {
    return *pm;
  }
  if (auto storage = storage_answer(state_.storage, request, events)) {
    return *storage;
  }
  return {kInvalidCommand};
}

Outcome Controller::handle(std::int64_t msgid, std::uint8_t netfn, std::uint8_t cmd,
                           const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> request;
  request.reserve(data.size() + 2);
  request.push_back(netfn);
  request.push_back(cmd);
  request.insert(request.end(), data.begin(), data.end());

  Outcome out;
  const FaultRule* fault = take_fault(request);
  if (fault != nullptr) {
    out.fault = describe(*fault) + " (" + fault->origin + ")";
    if (fault->kind == FaultKind::Refuse) {
      out.refuse_errno = fault->value;
      return out;
    }
  }

  Answer answer;
  answer.msgid = msgid;
  answer.netfn = static_cast<std::uint8_t>(netfn | 0x01);
  answer.cmd = cmd;
  if (fault != nullptr && fault->kind == FaultKind::CompletionCode) {
    // Refused by the controller: it does not act on the request.
    answer.data = {static_cast<std::uint8_t>(fault->value)};
    out.answers.push_back(std::move(answer));
    return out;
  }
  // The controller acts on the request even when its answer is lost.
  answer.data = answer_for(request, out.events);

  if (fault == nullptr) {
    out.answers.push_back(std::move(answer));
    return out;
  }
  switch (fault->kind) {
    case FaultKind::CompletionCode:  // answered above
    case FaultKind::Refuse:
    case FaultKind::Drop:
      break;
    case FaultKind::Late:
      out.held = std::move(answer);
      break;
    case FaultKind::Stale: {
      Answer other = answer;
      other.msgid = msgid + 0x10000;  // an id no request of this device used recently
      out.answers.push_back(std::move(other));
      out.answers.push_back(std::move(answer));
      break;
    }
    case FaultKind::Oversize:
      answer.data.assign(static_cast<std::size_t>(fault->value), 0xA5);
      answer.data[0] = 0x00;
      out.answers.push_back(std::move(answer));
      break;
    case FaultKind::Delay:
      out.delay_ms = fault->value;
      out.answers.push_back(std::move(answer));
      break;
    case FaultKind::Signal:
      out.signal = fault->value;
      out.signal_to_sender = fault->to_sender;
      out.answers.push_back(std::move(answer));
      break;
  }
  return out;
}

std::string Controller::held() const {
  std::string lines;
  const StorageState& s = state_.storage;
  const auto watchdog = std::chrono::duration<double>(s.watchdog_seconds * s.timescale);
  if (s.handle != 0 &&
      (s.watchdog_seconds == 0 || std::chrono::steady_clock::now() - s.last_use <= watchdog)) {
    char handle[8];
    std::snprintf(handle, sizeof handle, "%04x", s.handle);
    lines += std::string("session ") + handle + "\n";
  }
  for (const auto& p : s.partitions) {
    if (p.dynamic) lines += "drop-box " + p.label + "\n";
  }
  for (const auto& p : s.partitions) {
    if (p.attached) lines += "attached " + p.label + "\n";
  }
  if (state_.usbnic.enabled) lines += "usbnic on\n";
  return lines;
}

}  // namespace kqt_emu
