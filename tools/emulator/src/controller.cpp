/*
 * Turns one IPMI request into the outcome the emulator has to carry out, and reports what the
 * emulated controller still holds open. A request first passes the fault rules, which may refuse
 * it or answer it outright; otherwise it goes down an ordered chain of models until one answers,
 * and the fault, if there is one, then shapes how that answer is delivered. The models work on the
 * controller's shared state, so a request's effects are visible to later requests and to the
 * report of held resources. Nothing here sends, waits or raises a signal: the outcome only
 * describes it.
 */
#include "kqt_emulator/controller.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "kqt_emulator/identity_model.hpp"
#include "kqt_emulator/signed_update_model.hpp"
#include "kqt_emulator/staging_model.hpp"
#include "kqt_emulator/state_flag_model.hpp"

namespace kqt_emu {
namespace {

// Completion code sent alone, without data, when no model knows the request.
constexpr std::uint8_t kInvalidCommand = 0xC1;

using Answered = std::optional<std::vector<std::uint8_t>>;

// An empty prefix matches every request.
bool starts_with(const std::vector<std::uint8_t>& request,
                 const std::vector<std::uint8_t>& prefix) {
  return prefix.size() <= request.size() &&
         std::equal(prefix.begin(), prefix.end(), request.begin());
}

Answered reset_under_way_answer(ControllerState& state, UsbnicNetworkHooks* network,
                                std::vector<std::string>& events) {
  if (network == nullptr) return std::nullopt;
  return controller_reset_answer(state.usbnic, *network, events);
}

StagingStates staging_states(ControllerState& state) {
  return {state.storage, state.staging, state.identity};
}

// The first match wins, so list order matters: with 06 listed before 06 01, the request 06 01 gets
// the answer for 06.
Answered scripted_answer(const std::vector<CannedAnswer>& answers,
                         const std::vector<std::uint8_t>& request) {
  for (const auto& canned : answers) {
    if (starts_with(request, canned.match)) return canned.answer;
  }
  return std::nullopt;
}

// The USB NIC model's answer; the network that stands for the NIC then follows what the request
// changed (and the Redfish update service learns the controller's generation and versions).
Answered usbnic_network_answer(ControllerState& state, UsbnicNetworkHooks* network,
                               const std::vector<std::uint8_t>& request,
                               std::vector<std::string>& events) {
  LinkChange change = LinkChange::None;
  auto usbnic =
      usbnic_answer(state.usbnic, state.identity.generation_code, request, events, change);
  // No answer lets the next model try. Without a network the model's answer stands alone and no
  // link changes.
  if (!usbnic || network == nullptr) return usbnic;
  state.usbnic.update.generation_code = state.identity.generation_code;
  // Rebuilt from the staging state on each answered request, so removed components vanish and none
  // is listed twice.
  state.usbnic.update.installed.clear();
  for (const auto& c : state.staging.installed)
    state.usbnic.update.installed.push_back(c.component_id + " " + c.version + " " + c.name);
  // The settings are refreshed before the link changes, so a link that comes up here is preceded
  // by an update with the state the request left.
  network->update(state.usbnic);
  const std::string error = change == LinkChange::Up          ? network->link_up(state.usbnic)
                            : change == LinkChange::Down      ? network->link_down()
                            : change == LinkChange::Readdress ? network->readdress(state.usbnic)
                                                              : std::string();
  // A link failure is only recorded as an event; the requester still gets the model's answer.
  if (!error.empty()) events.push_back("usbnic link failed: " + error);
  return usbnic;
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

// Picks the first matching rule that is due and counts it down. With skip 2 and times 1, the first
// two matching requests pass, the third is hit and later ones pass again. A negative times never
// runs out. A rule still skipping or used up does not block later rules. The result points into
// the state's rule list, so that list must not change while it is in use.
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
  // The models in the order they are asked; the first that knows the request answers it. A reset
  // under way answers everything, and scripted answers come next so a scenario can override
  // anything.
  const std::function<Answered()> models[] = {
      [&] { return reset_under_way_answer(state_, usbnic_network_, events); },
      [&] { return scripted_answer(state_.answers, request); },
      [&] { return state_flag_answer(state_.state_flag, state_.storage, request, events); },
      [&] {
        return signed_update_answer(state_.signed_update, staging_states(state_), request, events);
      },
      [&] { return staging_answer(staging_states(state_), request, events); },
      [&] { return usbnic_network_answer(state_, usbnic_network_, request, events); },
      [&] { return identity_answer(state_.identity, state_.storage, request, events); },
      [&] { return pm_data_answer(state_.pm_data, state_.storage, request, events); },
      [&] { return storage_answer(state_.storage, request, events); },
  };
  for (const auto& model : models) {
    // An empty vector is still an answer; only a missing value moves on to the next model.
    if (auto answer = model()) return *answer;
  }
  return {kInvalidCommand};
}

Outcome Controller::handle(std::int64_t msgid, std::uint8_t netfn, std::uint8_t cmd,
                           const std::vector<std::uint8_t>& data) {
  // Net function, command, then data: the layout that both fault rules and models match against.
  std::vector<std::uint8_t> request;
  request.reserve(data.size() + 2);
  request.push_back(netfn);
  request.push_back(cmd);
  request.insert(request.end(), data.begin(), data.end());

  Outcome out;
  const FaultRule* fault = take_fault(request);
  if (fault != nullptr) {
    out.fault = describe(*fault) + " (" + fault->origin + ")";
    // Returns before any model runs, so a refused request changes no model state.
    if (fault->kind == FaultKind::Refuse) {
      out.refuse_errno = fault->value;
      return out;
    }
  }

  Answer answer;
  answer.msgid = msgid;
  // A response carries the request's net function with the low bit set: 0x06 is answered as 0x07.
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
  // From here the request has taken effect, whatever happens to its answer. A dropped one leaves
  // the answer list empty but keeps the events.
  switch (fault->kind) {
    case FaultKind::CompletionCode:  // answered above
    case FaultKind::Refuse:
    case FaultKind::Drop:
      break;
    case FaultKind::Late:
      // Kept apart from the answers to send now, so the caller decides when it goes out.
      out.held = std::move(answer);
      break;
    case FaultKind::Stale: {
      // Copied before the real answer is moved away. The stale one is queued first, so a reader
      // must compare ids to find its own: for msgid 5 it sees 65541, then 5.
      Answer other = answer;
      other.msgid = msgid + 0x10000;  // an id no request of this device used recently
      out.answers.push_back(std::move(other));
      out.answers.push_back(std::move(answer));
      break;
    }
    case FaultKind::Oversize:
      // Replaces the model's data. The size includes the completion code: oversize 300 gives 00
      // followed by 299 filler bytes.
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

// One line per resource still in use, empty when nothing is held. A partition that is both dynamic
// and attached appears twice, once under each heading.
std::string Controller::held() const {
  std::string lines;
  const StorageState& s = state_.storage;
  // The watchdog shrinks with the time scale: 60 seconds at 0.001 expire after 0.06 real seconds.
  const auto watchdog = std::chrono::duration<double>(s.watchdog_seconds * s.timescale);
  // A session idle for longer than the watchdog counts as closed even though its handle is still
  // set; a watchdog of 0 never expires.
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
