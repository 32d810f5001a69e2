// The shipped package's silent road against one emulated controller, run once or several times in
// one hermetic run: the emulator (the controller's session, drop box and USB NIC) and the run's
// mount namespace (its mounts, /tmp, udev rules) carry over from one package run to the next, as
// on a real host. After each run the runner's what-is-left notes what the run left behind.
#pragma once

#include <csignal>
#include <functional>

#include "e2e_fixture.h"

namespace road_runs {

const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;
// The package's version (package.xml vendorVersion) and the older one the default controller
// reports.
const std::string kPackageVersion = "25.08.01";
const std::string kOlderVersion = "25.07.00";
const std::string kComponent = "25227";
// What a T7 controller's completed Redfish update installs.
const std::string kRedfishInstalls =
    "redfish_update_installs = " + kComponent + " " + kPackageVersion;

// Words before the package's path that start it under the hostile parent
// (hostile_parent/hostile_parent.cpp): every catchable signal ignored, the mask full, 200
// descriptors open and a deep relative working folder. road() puts the program beside the package.
const std::string kHostileParent = "\"$HERMETIC_STATE/pkg/hostile-parent\" ";

// One package run of a session: what it printed, its exit status and what it left.
struct RoadRun {
  int status = -1;
  std::string out;
  std::string err;
  std::string package_log;        // what the run added to the package log
  std::string support_log;        // what the run added to the support log
  std::vector<std::string> left;  // what-is-left's lines after the run
};

inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The sum of the payload members' sizes as the package file's zip directory gives them (the
// payload is a zip archive appended to the program).
inline std::uint64_t unpacked_payload_bytes(const std::string& package) {
  std::ifstream in(package, std::ios::binary);
  in.seekg(0, std::ios::end);
  const std::int64_t size = in.tellg();
  const std::int64_t tail_size = std::min<std::int64_t>(size, 65536 + 22);
  std::string tail(static_cast<std::size_t>(tail_size), '\0');
  in.seekg(size - tail_size);
  in.read(tail.data(), tail_size);
  const auto u16 = [](const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
  };
  const auto u32 = [&u16](const std::string& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
  };
  const std::size_t end = tail.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return 0;
  const std::uint32_t directory_size = u32(tail, end + 12);
  std::string directory(directory_size, '\0');
  in.seekg(size - tail_size + static_cast<std::int64_t>(end) - directory_size);
  in.read(directory.data(), directory_size);
  std::uint64_t total = 0;
  for (std::size_t at = 0; at + 46 <= directory.size() && u32(directory, at) == 0x02014b50;
       at += 46 + u16(directory, at + 28) + u16(directory, at + 30) + u16(directory, at + 32)) {
    total += u32(directory, at + 24);
  }
  return total;
}

class RoadRuns : public PackageRun {
 protected:
  // The default controller with `extra` scenario lines; `redfish` adds a Redfish service on the
  // controller's USB network (a CA the package trusts, the token's tag, the usbnet module).
  void controller(const std::string& extra, bool redfish = false) {
    std::string text = slurp(kDefaultScenario) + "\n";
    if (redfish) text += "generation = T7\n" + redfish_service();
    text += extra + "\n";
    spit(state_ + "/road.scenario", text);
    scenario_ = state_ + "/road.scenario";
  }

  // Runs the package once per entry of `runs` (its arguments) in one hermetic run against the
  // controller, in order; the controller's waits and the pauses scaled by `timescale`, while the
  // time-outs that guard the engine and the storage session keep their real length (these runs
  // are not about them, and a busy machine needs their room). `during` is called while the runs go
  // on (with the state folder), for a test that acts from outside.
  std::vector<RoadRun> road(const std::vector<std::vector<std::string>>& runs,
                            const std::string& timescale = "0.02",
                            const std::function<void()>& during = {}) {
    const std::string package = install(kPackage);
    install(KQT_HOSTILE_PARENT, "hostile-parent");
    std::string session =
        "#!/bin/sh\n"
        "# One package run per step, each followed by what-is-left.\n"
        "cd /\n";
    for (std::size_t n = 1; n <= runs.size(); ++n) {
      const std::string run = kInside + "/run." + std::to_string(n);
      session += "cp /var/log/vorn/updatepackage/log/Tarnwick.txt " + run +
                 ".package.before 2>/dev/null\n"
                 "cp /var/log/vorn/updatepackage/log/support/Tarnwick.log " +
                 run + ".support.before 2>/dev/null\n";
      // A process beside the run (a host that changes under it), ended by its id afterwards.
      // The host as the test keeps it (a hardened /tmp, a stale lock), set before each run.
      if (!before_.empty()) session += before_ + "\n";
      if (!beside_.empty()) session += "( " + beside_ + " ) &\nbeside=$!\n";
      session += wrap_ + "'" + package + "'";
      for (const auto& arg : runs[n - 1]) session += " '" + arg + "'";
      session += " <" + (input_.empty() ? std::string("/dev/null") : kInside + "/input") + " >" +
                 run + ".out 2>" + run + ".err\n";
      session += "echo $? >" + run + ".status\n";
      if (!beside_.empty()) session += "kill $beside 2>/dev/null; wait $beside; " + after_ + "\n";
      session += "what-is-left >" + run + ".left 2>&1\n";
    }
    if (!input_.empty()) spit(state_ + "/input", input_);
    spit(state_ + "/session.sh", session);
    ::chmod((state_ + "/session.sh").c_str(), 0755);
    env_ = {"KQT_EMU_TIMESCALE=" + timescale, "KQT_EMU_TIMEOUT_SCALE=1"};
    const pid_t runner = start_run({"/bin/sh", kInside + "/session.sh"});
    if (during) during();
    const RunResult ended = finish_run(runner);
    EXPECT_EQ(ended.status, 0) << "the session script failed:\n" << ended.out << ended.err;

    std::vector<RoadRun> results;
    std::string package_log_before;
    std::string support_log_before;
    for (std::size_t n = 1; n <= runs.size(); ++n) {
      const std::string run = state_ + "/run." + std::to_string(n);
      RoadRun r;
      const std::string status = slurp(run + ".status");
      r.status = status.empty() ? -1 : std::stoi(status);
      r.out = slurp(run + ".out");
      r.err = slurp(run + ".err");
      const std::string package_after =
          n < runs.size() ? slurp(state_ + "/run." + std::to_string(n + 1) + ".package.before")
                          : package_log();
      const std::string support_after =
          n < runs.size() ? slurp(state_ + "/run." + std::to_string(n + 1) + ".support.before")
                          : support_log();
      r.package_log = added_since(package_after, slurp(run + ".package.before").size());
      r.support_log = added_since(support_after, slurp(run + ".support.before").size());
      r.left = lines(slurp(run + ".left"));
      results.push_back(std::move(r));
    }
    return results;
  }

  // Nothing of a run is left: no mount, nothing in /tmp, no udev rule, no lock, no USB NIC link
  // and nothing held on the controller (session, drop box, attached partition, USB NIC on).
  static void expect_nothing_left(const RoadRun& r, const std::string& label) {
    EXPECT_TRUE(r.left.empty()) << label << ": left behind:\n"
                                << slurp_lines(r.left) << "exit " << r.status << "\n"
                                << r.out << r.err;
  }

  static std::string slurp_lines(const std::vector<std::string>& ls) {
    std::string text;
    for (const auto& l : ls) text += "  " + l + "\n";
    return text;
  }

  std::string events() const { return slurp(state_ + "/events.log"); }

  // A shell command started in the background inside the hermetic run beside each package run
  // (empty: none), and the clean-up that follows it once the package run has ended.
  std::string beside_;
  std::string after_ = ":";
  std::string input_;  // the standard input of every run (none: /dev/null)
  // Shell lines run inside the hermetic run before each package run (empty: none), and words put
  // before the package's path (a limit or `nohup`, ending in a space; empty: none).
  std::string before_;
  std::string wrap_;

  // The versions the controller recorded as installed (events "installed ID VERSION" of its KVL
  // records and of its Redfish update service).
  bool version_installed(const std::string& version) const {
    return contains(events(), "installed " + kComponent + " " + version) ||
           contains(slurp(state_ + "/redfish-update.log"),
                    "installed " + kComponent + " " + version);
  }
};

}  // namespace road_runs
