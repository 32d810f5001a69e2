/*
 * Simulates a controller that restarts, or cuts off transfers, around firmware uploads. The
 * settings functions turn scenario text into a trigger, a length and a number of cuts, and convert
 * these to and from key=value lines. ControllerResetGate applies them per request: refusal()
 * decides whether to turn a request away, cut() whether to break off an upload, and answered()
 * whether a reply starts the reset. The reset itself lives in a small record file in the gate's
 * directory, so whoever can read that directory can tell if it is still going on.
 */
#include "kqt_emulator/controller_reset.hpp"

#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kqt_emulator/scenario_values.hpp"

namespace kqt_emu {
namespace {

const char* const kRecord = "/controller-reset";

// The monotonic clock does not jump when the wall clock is set, and processes on the same running
// system read the same one, so an end time stored in the record can be compared by another
// process.
std::int64_t now_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The first matching pair wins. A missing key and an empty value look the same to the caller.
std::string setting(const ControllerResetGate::Lines& lines, const std::string& key) {
  for (const auto& [k, v] : lines)
    if (k == key) return v;
  return "";
}

bool is_upload(const RedfishRequest& r) {
  static const std::string kPrefix = "/redfish/v1/UpdateService/";
  if (r.method != "POST" && r.method != "PUT") return false;
  return r.path == kPrefix + "update" || r.path == kPrefix + "update-multipart" ||
         r.path == kPrefix + "FirmwareInventory";
}

}  // namespace

bool apply_controller_reset_setting(ControllerResetSettings& s, const std::string& key,
                                    const std::string& value) {
  if (key == "redfish_reset") {
    std::istringstream in(value);
    std::string trigger, length, rest;
    in >> trigger >> length >> rest;
    // "no" switches the reset off by clearing the trigger, which answered() tests first; the
    // stored seconds then no longer matter.
    if (trigger == "no" && length.empty()) {
      s.trigger.clear();
      return true;
    }
    if ((trigger != "upload" && trigger != "running") || length.empty() || !rest.empty())
      throw std::invalid_argument("redfish_reset takes upload|running SECONDS|never, or no");
    // -1 stands for "never" from here through the settings lines to the record file, where it
    // makes the reset endless.
    double seconds = -1;
    if (length != "never") {
      std::size_t used = 0;
      // stod stops at the first character it cannot use, so comparing the used length rejects text
      // such as "30s" (2 of 3 characters used).
      seconds = std::stod(length, &used);
      if (used != length.size() || seconds < 0 || seconds > 86400)
        throw std::invalid_argument("redfish_reset needs 0..86400 seconds or never");
    }
    // Stored only after all checks, so a rejected value leaves the earlier settings as they were.
    s.trigger = trigger;
    s.seconds = seconds;
  } else if (key == "redfish_transfer_cut") {
    s.transfer_cuts = static_cast<int>(parse_number(value, 0, 100, "redfish_transfer_cut", 10));
  } else {
    return false;
  }
  return true;
}

// Writes the form that read_controller_reset_settings() parses, e.g. "reset=upload 30" and
// "transfer_cut=2". With no trigger the reset line is left out, and reading back then keeps the
// default.
void write_controller_reset_settings(std::ostream& out, const ControllerResetSettings& s) {
  if (!s.trigger.empty()) {
    out << "reset=" << s.trigger << " ";
    if (s.seconds < 0)
      out << "never\n";
    else
      out << s.seconds << "\n";
  }
  out << "transfer_cut=" << s.transfer_cuts << "\n";
}

ControllerResetSettings read_controller_reset_settings(const RedfishSettingLines& lines) {
  ControllerResetSettings s;
  for (const auto& [key, value] : lines) {
    if (key == "reset")
      apply_controller_reset_setting(s, "redfish_reset", value);
    else if (key == "transfer_cut")
      apply_controller_reset_setting(s, "redfish_transfer_cut", value);
  }
  return s;
}

// The record: the number of resets so far and when the last one ends
// (monotonic milliseconds, -1 never).
bool read_controller_reset(const std::string& dir, int& seen, bool& started) {
  started = false;
  std::ifstream in(dir + kRecord);
  int count = 0;
  std::int64_t until = 0;
  // With no record, or one that does not parse, no reset is in progress and seen keeps its value.
  if (!(in >> count >> until)) return false;
  // A caller that keeps seen between calls gets started set once per new count, even if the reset
  // is already over by then.
  if (count > seen) {
    seen = count;
    started = true;
  }
  return until < 0 || now_ms() < until;
}

ControllerResetGate::ControllerResetGate(std::string dir, double timescale)
    : dir_(std::move(dir)), timescale_(timescale) {}

std::string ControllerResetGate::refusal(const Lines& settings) const {
  int seen = 0;
  bool started = false;
  if (read_controller_reset(dir_, seen, started)) return "reset-refused";
  if (!stuck_link_.empty() && setting(settings, "link") == stuck_link_) return "link-stuck";
  return "";
}

bool ControllerResetGate::cut(const Lines& settings, const ControllerResetSettings& reset,
                              const RedfishRequest& request) {
  // With transfer_cuts at 2 and cuts_ at 0, two uploads are cut and the third goes through. Other
  // requests do not use up a cut.
  if (!is_upload(request) || cuts_ >= reset.transfer_cuts) return false;
  ++cuts_;
  // Remembers the link in use at the cut; refusal() compares it with the current setting, so a
  // different link value ends the "link-stuck" answers.
  stuck_link_ = setting(settings, "link");
  if (stuck_link_.empty()) stuck_link_ = "0";
  return true;
}

void ControllerResetGate::answered(const ControllerResetSettings& reset,
                                   const RedfishRequest& request, const RedfishReply& reply) {
  // One gate starts at most one reset, which is why start_reset() can write a fixed count of 1.
  if (reset_started_ || reset.trigger.empty()) return;
  static const std::string kTasks = "/redfish/v1/TaskService/Tasks/";
  const bool accepted = (reply.status == 201 || reply.status == 202) && is_upload(request);
  const bool running = request.method == "GET" &&
                       request.path.compare(0, kTasks.size(), kTasks) == 0 && reply.status == 200 &&
                       reply.body.find("\"TaskState\":\"Running\"") != std::string::npos;
  if ((reset.trigger == "upload" && accepted) || (reset.trigger == "running" && running))
    start_reset(reset.seconds);
}

void ControllerResetGate::start_reset(double seconds) {
  reset_started_ = true;
  // The timescale shortens or stretches the reset: 30 seconds at a scale of 0.1 end 3000 ms from
  // now.
  const std::int64_t until =
      seconds < 0 ? -1 : now_ms() + static_cast<std::int64_t>(seconds * timescale_ * 1000);
  const std::string path = dir_ + kRecord;
  {
    // The inner block closes and flushes the stream before the rename, which then replaces the
    // record in one step, so a reader never meets a half-written one.
    std::ofstream out(path + ".new", std::ios::trunc);
    out << 1 << " " << until << "\n";
  }
  std::rename((path + ".new").c_str(), path.c_str());
}

}  // namespace kqt_emu
