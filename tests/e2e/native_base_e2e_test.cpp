// End-to-end tests of the native base layers (the IPMI library and the base utilities) in the
// shipped package file, run as root through the hermetic runner: started from a folder that
// another user owns, as an administrator may do, against the controller emulator; and on hosts
// whose IPMI driver modules are missing.
#include <algorithm>

#include "e2e_fixture.h"

namespace {

const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;

// Every log the native modules write "in the current folder", and the tuning file.
const char* const kNativeLogs[] = {
    "gtwipmi.log",          "gtwipmi_internal.log", "baseutils.log",    "activationre.log",
    "debug_status.log",     "debug_inv.log",        "debug_update.log", "DERURodaveLog.txt",
    "IPMIInventoryLog.txt", "ZARN_DBG.log",         "debug.log"};

class NativeBase : public PackageRun {
 protected:
  // Gives a folder and what it holds to another user (nobody); the folder stays readable by all.
  void hand_to_another_user(const std::string& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
      EXPECT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ::chmod(folder.c_str(), 0755);
  }
  // The shipped package run silently from `folder` (inside the run: the state folder's path).
  RunResult run_from(const std::string& folder, const std::string& extra_scenario,
                     const std::vector<std::string>& args) {
    spit(state_ + "/run.scenario", slurp(kDefaultScenario) + "\n" + extra_scenario);
    scenario_ = state_ + "/run.scenario";
    env_ = {"KQT_EMU_TIMESCALE=0.02", "KQT_EMU_TIMEOUT_SCALE=1"};
    std::string command =
        "cd '" + kInside + folder.substr(state_.size()) + "' && exec " + install(kPackage);
    for (const auto& a : args) command += " " + a;
    return run({"/bin/sh", "-c", command});
  }
  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Started from a folder that another user owns and that holds the debug marker, a link named like
// each native log and a tuning file: no log is written through a link or into that folder, and the
// tuning file is not read from it (the front end's first requests run there, before the working
// folder exists). The brand query answered "busy" is sent as often as the built-in tuning says
// (5 times), not once as the planted file's RetryCount would have it.
TEST_F(NativeBase, AStartFolderOfAnotherUserGetsNoLogAndGivesNoTuning) {
  const std::string victim = state_ + "/victim";
  spit(victim, "root's own file\n");
  const std::string start = state_ + "/start";
  fs::create_directories(start);
  spit(start + "/rukdebuglog", "");
  spit(start + "/GTWIPMIConfig.xml",
       "<GTWConfig><Device name=\"Default\"><Settings name=\"Default\"><RetryCount>1</RetryCount>"
       "<RetryInterval>0</RetryInterval></Settings></Device></GTWConfig>");
  for (const char* log : kNativeLogs) fs::create_symlink("../victim", start + "/" + log);
  hand_to_another_user(start);
  const std::vector<std::string> before = names_in(start);

  const RunResult r = run_from(start, "answer 30 d0 01 29 = c3\n", {"-q"});
  EXPECT_NE(r.status, -1) << r.out << r.err;
  const std::string after = slurp(victim);
  EXPECT_TRUE(after == "root's own file\n") << "written through a link: " << after.substr(0, 300);
  EXPECT_EQ(names_in(start), before) << "nothing was created in the start folder";
  EXPECT_EQ(fs::file_size(start + "/rukdebuglog"), 0u);

  // The front end's first requests (its first device session) ran with the built-in tuning.
  const std::string requests = slurp(state_ + "/requests.log");
  size_t busy_sends = 0;
  std::istringstream lines(requests);
  for (std::string line; std::getline(lines, line);)
    if (contains(line, "request dev=1 ") && contains(line, "bytes=30 d0 01 29")) ++busy_sends;
  EXPECT_EQ(busy_sends, 5u) << requests;
}

// The IPMI library checks the driver's kernel modules even for the usage text. It removes again
// only the modules that this run loaded, each after a pause; on a host whose drivers cannot be
// loaded it neither removes nor waits for anything (three pauses of three seconds each before).
// Only the IPMI modules this run loaded are removed at its end; one CTest entry per case.
struct ModuleCase {
  const char* name;
  const char* modprobe_fail;
  std::vector<std::string> removed;
};

std::ostream& operator<<(std::ostream& out, const ModuleCase& c) { return out << c.name; }

const ModuleCase kModuleCases[] = {
    {"NoModuleCanBeLoaded", "ipmi_msghandler\nipmi_devintf\nipmi_si\n", {}},
    {"IpmiSiCannotBeLoaded", "ipmi_si\n", {"rmmod ipmi_devintf", "rmmod ipmi_msghandler"}},
    {"EveryModuleLoaded", "", {"rmmod ipmi_si", "rmmod ipmi_devintf", "rmmod ipmi_msghandler"}},
};

class IpmiModules : public NativeBase, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(IpmiModules, OnlyTheOnesThisRunLoadedAreRemoved) {
  const ModuleCase& c = GetParam();
  spit(state_ + "/modules", "usb_storage\n");
  spit(state_ + "/modprobe_fail", c.modprobe_fail);
  // The emulated controller's device node, with the pauses scaled down (the phase time-outs
  // keep their real room).
  scenario_ = kDefaultScenario;
  env_ = {"KQT_EMU_TIMESCALE=0.02", "KQT_EMU_TIMEOUT_SCALE=1"};
  const RunResult r = run_package({"-h"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> loads, removals;
  std::istringstream lines(slurp(state_ + "/standins.log"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("modprobe ipmi", 0) == 0) loads.push_back(line);
    if (line.rfind("rmmod", 0) == 0) removals.push_back(line);
  }
  EXPECT_EQ(loads.size(), 3u) << "each missing module is tried";
  EXPECT_EQ(removals, c.removed);
  EXPECT_EQ(slurp(state_ + "/modules"), "usb_storage\n") << "the host's modules as they were";
}

INSTANTIATE_TEST_SUITE_P(NativeBase, IpmiModules, ::testing::ValuesIn(kModuleCases),
                         [](const ::testing::TestParamInfo<ModuleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
