// The permission collector against a scripted controller and shell: the control file's tokens,
// the brand-status paths, the data request and its polls, the private folders, the udev rules.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ChildNamespace.h"
#include "HostProcess.h"
#include "PmDataCollector.h"
#include "USBDevice.h"
#include "ZarnPlatform.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Answers each request by its first bytes (net function, command, sub-command).
class ScriptedController : public IBrandIpmiChannel {
 public:
  struct Answer {
    int result = GTWIPMI_SUCCESS;
    Bytes fromCompletionCode;  // response bytes 2.. (completion code first)
  };
  std::map<std::string, std::vector<Answer>>
      answers;  // per request prefix (Key), used in turn (last repeats)
  static std::string Key(const Bytes& prefix) { return std::string(prefix.begin(), prefix.end()); }
  std::vector<Bytes> requests;
  std::vector<unsigned> sleeps;
  bool fails = false;  // every request throws, as out of memory would

  int Request(_GTWIPMICommandData& record) override {
    if (fails) throw std::runtime_error("request failed");
    const Bytes request(record.RequestBuffer, record.RequestBuffer + record.nRequestLength);
    requests.push_back(request);
    for (size_t length = std::min<size_t>(request.size(), 3); length >= 2; --length) {
      auto it =
          answers.find(std::string(request.begin(), request.begin() + static_cast<long>(length)));
      if (it == answers.end()) continue;
      size_t& used = m_used[it->first];
      const Answer& answer = it->second[std::min(used, it->second.size() - 1)];
      ++used;
      record.ResponseBuffer[0] = static_cast<unsigned char>(request[0] + 1);
      record.ResponseBuffer[1] = request[1];
      std::copy(answer.fromCompletionCode.begin(), answer.fromCompletionCode.end(),
                record.ResponseBuffer + 2);
      record.nResponseLength = static_cast<uint32_t>(answer.fromCompletionCode.size() + 2);
      return answer.result;
    }
    record.ResponseBuffer[2] = 0xC1;
    record.nResponseLength = 3;
    return GTWIPMI_SUCCESS;
  }
  void Sleep(unsigned seconds) override { sleeps.push_back(seconds); }
  size_t Count(const Bytes& prefix) const {
    size_t n = 0;
    for (const Bytes& r : requests)
      n += r.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), r.begin());
    return n;
  }

 private:
  std::map<std::string, size_t> m_used;
};

// A 32-byte brand-status answer with the status at response byte 5.
ScriptedController::Answer BrandStatus(unsigned char status) {
  Bytes bytes(30, 0);
  bytes[3] = status;
  return {GTWIPMI_SUCCESS, bytes};
}

// A 32-byte answer with only a completion code.
ScriptedController::Answer Refused(unsigned char code) {
  Bytes bytes(30, 0);
  bytes[0] = code;
  return {GTWIPMI_SUCCESS, bytes};
}

ScriptedController::Answer Name(const std::string& text) {
  Bytes bytes = {0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return {GTWIPMI_SUCCESS, bytes};
}

// The host's commands and pauses: each command recorded with its time-out and answered by
// `status` (-1 with `hangs`: killed at its time-out); each pause recorded and passed at once,
// or cut short as a stop request would.
class RecordingShell : public IHostCommands, public IHostSleeper {
 public:
  std::vector<std::string> commands;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::chrono::milliseconds> pauses;
  std::function<int(const std::string&)> status = [](const std::string&) { return 1; };
  std::function<bool(const std::string&)> hangs = [](const std::string&) { return false; };
  std::string readOutput = "1\n";  // what every read pipe prints
  bool stopRequested = false;
  HostCommandResult Run(const std::string& command, std::chrono::milliseconds timeout) override {
    commands.push_back(command);
    timeouts.push_back(timeout);
    if (hangs(command)) return HostCommandResult{-1, true, ""};
    return HostCommandResult{status(command), false, ""};
  }
  HostCommandResult Read(const std::string& command, size_t,
                         std::chrono::milliseconds timeout) override {
    commands.push_back(command);
    timeouts.push_back(timeout);
    return HostCommandResult{0, false, readOutput};
  }
  bool Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    return !stopRequested;
  }
};

// The controller's disk as the enumeration would find it (none by default).
class ScriptedDisk : public IUsbDiskLocator {
 public:
  std::string node;
  std::set<std::string> present;  // what the host shows before the data request
  size_t looks = 0;
  bool FindByLabel(const std::string& label, bool, const std::set<std::string>& disksBefore,
                   std::string& path) override {
    ++looks;
    path = label == "SECUPD" && disksBefore.count(node) == 0 ? node : std::string();
    return true;
  }
  std::set<std::string> PresentDisks() override { return present; }
};

class PmCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kq_pm_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    AllowEverything();
    SetPmScratchParent(m_dir);
    m_previousChannel = SetPmIpmiChannel(&controller);
    m_previousLocator = SetUsbDiskLocator(&disk);
    m_previousCommands = HostProcess::SetCommands(&shell);
    m_previousSleeper = HostProcess::SetSleeper(&shell);
    m_paths = USBDevicePaths::Current();
    USBDevicePaths::Current().ruleFolders = {m_dir + "/rules1/", m_dir + "/missing/"};
    USBDevicePaths::Current().mountParent = m_dir;
    // Each test's own: a collection clears the rule folders that look left behind, and another
    // test's folder, made but not yet locked, would look so.
    USBDevicePaths::Current().rulesParent = m_dir;
    USBDevicePaths::Current().root = m_dir + "/root";
    fs::create_directories(m_dir + "/rules1");
  }
  void TearDown() override {
    USBDevicePaths::Current() = m_paths;
    HostProcess::SetSleeper(m_previousSleeper);
    HostProcess::SetCommands(m_previousCommands);
    SetUsbDiskLocator(m_previousLocator);
    SetPmIpmiChannel(m_previousChannel);
    SetPmScratchParent("/tmp");
    AllowEverything();
    fs::remove_all(m_dir);
  }
  // The flags live for the process; a control file that allows everything sets them back, as a
  // later collection would.
  void AllowEverything() {
    const std::string folder = m_dir + "/allow";
    fs::create_directories(folder + "/ruk");
    std::ofstream(folder + "/ruk/RUKCtrl.xml")
        << "<ALLOW_UPDATES>YES</ALLOW_UPDATES> <ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>\n"
           "<ALLOW_MIRELO_UPDATE>YES</ALLOW_MIRELO_UPDATE> "
           "<ALLOW_TW_UPDATE>YES</ALLOW_TW_UPDATE>\n";
    ParseUpdateControlFile(folder);
    fs::remove_all(folder);
    ASSERT_EQ(CurrentPmPermissionMask(), 15u);
  }
  void ControlFile(const std::string& text) {
    fs::create_directories(m_dir + "/data/ruk");
    std::ofstream(m_dir + "/data/ruk/RUKCtrl.xml") << text;
  }

  // A branded controller (string rebrand) that hands out its data with the session 0x1234.
  void BrandedControllerWithData() {
    controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(2)};
    controller.answers[ScriptedController::Key({0x30, 0xA9, 0x14})] = {Name("Acme")};
    controller.answers[ScriptedController::Key({0x30, 0xA9, 0x13})] = {Name("Default")};
    controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {
        {GTWIPMI_SUCCESS, {0x00, 0x00, 0x00, 0x34, 0x12}}};
  }
  // The entries of the test folder whose names start with `prefix`.
  std::vector<std::string> Entries(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_dir)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }
  std::vector<std::string> Commands(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& command : shell.commands) {
      if (command.rfind(prefix, 0) == 0) found.push_back(command);
    }
    return found;
  }

  ScriptedController controller;
  RecordingShell shell;
  ScriptedDisk disk;
  std::string m_dir;

 private:
  IUsbDiskLocator* m_previousLocator = nullptr;
  IBrandIpmiChannel* m_previousChannel = nullptr;
  IHostCommands* m_previousCommands = nullptr;
  IHostSleeper* m_previousSleeper = nullptr;
  USBDevicePaths m_paths;
};

TEST_F(PmCollector, ControlFileTokens) {
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    uint32_t mask;
  };
  std::string many;
  for (int i = 0; i < 100; ++i) many += "x ";
  const Case cases[] = {
      {"no file", "", 15},
      {"lower case no", "<allow_updates>no</allow_updates>", 14},
      {"first text of a token acts",
       "<ALLOW_UPDATES>NO</ALLOW_UPDATES><ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>", 14},
      {"blanks around the value", "<ALLOW_UPDATES> NO </ALLOW_UPDATES>", 15},
      {"later token overrides",
       "<ALLOW_TW_UPDATE>NO</ALLOW_TW_UPDATE>\n<ALLOW_TW_UPDATE>YES</ALLOW_TW_UPDATE>", 15},
      {"text around the element", "<Root><ALLOW_MIRELO_UPDATE>No</ALLOW_MIRELO_UPDATE></Root>", 11},
      {"the 101st token is read", many + "<ALLOW_UPDATES>NO</ALLOW_UPDATES>", 14},
      {"after 101 tokens", many + "x <ALLOW_UPDATES>NO</ALLOW_UPDATES>", 15},
  };
  for (const Case& c : cases) {
    AllowEverything();
    fs::remove_all(m_dir + "/data");
    if (!c.text.empty()) ControlFile(c.text);
    ParseUpdateControlFile(m_dir + "/data");
    EXPECT_EQ(CurrentPmPermissionMask(), c.mask) << c.name;
  }
  // A denial stays when a later call finds no file.
  AllowEverything();
  ControlFile("<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>");
  ParseUpdateControlFile(m_dir + "/data");
  fs::remove_all(m_dir + "/data");
  ParseUpdateControlFile(m_dir + "/data");
  EXPECT_EQ(CurrentPmPermissionMask(), 13u);
}

TEST_F(PmCollector, NoBrandDataMeansNoDiskAccess) {
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(0)};
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.mode, 0);
  EXPECT_FALSE(result.hasDataFolder);
  EXPECT_EQ(controller.Count({0x30, 0xA2}), 0u);
  EXPECT_TRUE(shell.commands.empty());
  EXPECT_EQ(CollectPmUpdatePermissions(), 15u);
}

TEST_F(PmCollector, BrandStatusAndNames) {
  struct Case {
    const char* name;
    std::vector<ScriptedController::Answer> status;
    std::vector<ScriptedController::Answer> brand, defaultBrand;
    int32_t resultStatus, mode;
    std::string brandName, defaultName;
  };
  const Case cases[] = {
      {"refused status 0xC1", {{GTWIPMI_SUCCESS, {0xC1}}}, {}, {}, 1, 0, "", ""},
      {"status 5 is an error", {Refused(0x05)}, {}, {}, -1, 0, "", ""},
      {"status C3 is no brand data", {Refused(0xC3)}, {}, {}, 1, 0, "", ""},
      {"other refusal", {Refused(0xCC)}, {}, {}, -1, 0, "", ""},
      {"short status answer", {{GTWIPMI_SUCCESS, {0x00, 0, 0, 2}}}, {}, {}, 1, 0, "", ""},
      {"default brand", {BrandStatus(1)}, {}, {Name("Default")}, 0, 1, "", "Default"},
      {"default brand without its name", {BrandStatus(1)}, {}, {Name("")}, -1, 1, "", ""},
      {"branded", {BrandStatus(3)}, {Name("Acme")}, {Name("Default")}, 0, 3, "Acme", "Default"},
      {"maker's brand, name refused",
       {BrandStatus(4)},
       {{GTWIPMI_SUCCESS, {0xD4}}},
       {},
       -1,
       4,
       "",
       ""},
      {"string rebrand, default name missing",
       {BrandStatus(2)},
       {Name("Acme")},
       {Name("")},
       -1,
       1,
       "Acme",
       ""},
  };
  for (const Case& c : cases) {
    controller = ScriptedController();
    controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = c.status;
    if (!c.brand.empty()) controller.answers[ScriptedController::Key({0x30, 0xA9, 0x14})] = c.brand;
    if (!c.defaultBrand.empty())
      controller.answers[ScriptedController::Key({0x30, 0xA9, 0x13})] = c.defaultBrand;
    controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {
        {GTWIPMI_SUCCESS, {0xC0}}};  // no data: the disk step fails
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_EQ(result.status, c.resultStatus) << c.name;
    EXPECT_EQ(result.brandName, c.brandName) << c.name;
    EXPECT_EQ(result.defaultBrandName, c.defaultName) << c.name;
    // A complete rebrand whose images could not be fetched falls back to a string rebrand.
    EXPECT_EQ(result.mode, c.mode == 3 ? 2 : c.mode) << c.name;
    EXPECT_FALSE(result.hasDataFolder) << c.name;
  }
}

TEST_F(PmCollector, DataRequestStillWorkingIsPolledThenFails) {
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(2)};
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x14})] = {Name("Acme")};
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x13})] = {Name("Default")};
  controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {
      {GTWIPMI_SUCCESS, {0x00, 0x00, 0x02, 0x34, 0x12}}};
  controller.answers[ScriptedController::Key({0x30, 0xA2, 0x0A})] = {
      {GTWIPMI_SUCCESS, {0x02, 0x34, 0x12}}};
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  EXPECT_EQ(controller.Count({0x30, 0xA2, 0x0A, 0x34, 0x12, 0x21}), 9u);
  EXPECT_EQ(shell.pauses, std::vector<std::chrono::milliseconds>(9, std::chrono::seconds(2)));
  EXPECT_FALSE(result.hasDataFolder);
  EXPECT_EQ(result.errorText, "IPMI Command failed");
  // The data request as sent: the kind, the fixed bytes and the host byte (not ESXi).
  const Bytes expected = {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_NE(std::find(controller.requests.begin(), controller.requests.end(), expected),
            controller.requests.end());
  // The udev rules were installed and removed again, through a private folder.
  EXPECT_FALSE(fs::exists(m_dir + "/rules1/00-secupd-vorn.rules"));
}

// The IPMI library hands "processing" (0xFF) back instead of sending the request again: the data
// request, which opens a storage session, is never sent twice; its status is polled, and a request
// that completes while it is polled counts, so the copy is read and the session it opened ended.
TEST_F(PmCollector, DataRequestProcessingOrPendingIsPolledNeverResent) {
  using Answer = ScriptedController::Answer;
  const Answer processing{GTWIPMI_SUCCESS, {0xFF}};
  const Answer done{GTWIPMI_SUCCESS, {0x00, 0x78, 0x56}};  // session 0x5678
  const Answer pendingStatus{GTWIPMI_SUCCESS, {0x00, 0x00, 0x02, 0x34, 0x12}};
  struct Case {
    const char* name;
    Answer request;
    std::vector<Answer> polls;
    size_t pollCount;
    bool copied;
  };
  const Case cases[] = {
      {"processing, then done", processing, {processing, done}, 2, true},
      {"processing throughout", processing, {processing}, 9, false},
      {"pending status, then done", pendingStatus, {{GTWIPMI_SUCCESS, {0x02}}, done}, 2, true},
      {"pending status, then refused", pendingStatus, {{GTWIPMI_SUCCESS, {0xC0}}}, 1, false},
      // Completion code 2 with a status that is not pending: an answer, not a wait.
      {"code 2 answered at once", {GTWIPMI_SUCCESS, {0x02, 0x00, 0x00, 0x78, 0x56}}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {c.request};
    controller.answers[ScriptedController::Key({0x30, 0xA2, 0x0A})] = c.polls;
    disk.node = "/dev/sdc";
    shell.status = [](const std::string&) { return 0; };
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x21}), 1u);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x0A}), c.pollCount);
    EXPECT_EQ(result.hasDataFolder, c.copied);
    // The session the controller named in its last status answer is the one ended.
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x01, 0x78, 0x56}), c.copied ? 1u : 0u);
  }
}

TEST_F(PmCollector, EveryCommandRedirectsBothStreams) {
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(2)};
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x14})] = {Name("Acme")};
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x13})] = {Name("Default")};
  controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {
      {GTWIPMI_SUCCESS, {0x00, 0x00, 0x00, 0x34, 0x12}}};
  fs::create_directories(m_dir + "/root/sbin");
  std::ofstream(m_dir + "/root/sbin/udevadm") << "";
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  ASSERT_FALSE(shell.commands.empty());
  for (const std::string& command : shell.commands) {
    EXPECT_EQ(command.find("&>"), std::string::npos) << command;
  }
  // The session of the data request was ended.
  EXPECT_EQ(controller.Count({0x30, 0xA2, 0x23, 0x34, 0x12}), 1u);
  EXPECT_EQ(controller.Count({0x30, 0xA2, 0x01, 0x34, 0x12}), 1u);
}

TEST_F(PmCollector, PrivateFoldersRefuseLinksAndOthersFolders) {
  EXPECT_TRUE(MakePrivateDirectory(m_dir + "/mine"));
  ::chmod((m_dir + "/mine").c_str(), 0755);
  EXPECT_TRUE(MakePrivateDirectory(m_dir + "/mine"));  // closed again
  struct stat info;
  ASSERT_EQ(::lstat((m_dir + "/mine").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  fs::create_directory(m_dir + "/elsewhere");
  fs::create_directory_symlink(m_dir + "/elsewhere", m_dir + "/link");
  EXPECT_FALSE(MakePrivateDirectory(m_dir + "/link"));
  std::ofstream(m_dir + "/file") << "";
  EXPECT_FALSE(MakePrivateDirectory(m_dir + "/file"));
}

TEST_F(PmCollector, FoldersOfTheFixedNamesAreNeitherUsedNorTouched) {
  // What another user could have planted at the names of fixed folders: a brand-data folder whose
  // copy allows everything beside a link into a victim's folder, and a link as the mount point.
  fs::create_directories(m_dir + "/victim");
  std::ofstream(m_dir + "/victim/keep.xml") << "x";
  fs::create_directories(m_dir + "/vorn/ruk/ruk");
  std::ofstream(m_dir + "/vorn/ruk/ruk/RUKCtrl.xml") << "<ALLOW_UPDATES>YES</ALLOW_UPDATES>";
  fs::create_directory_symlink(m_dir + "/victim", m_dir + "/vorn/qov");
  fs::create_directory_symlink(m_dir + "/victim", m_dir + "/SECUPD");
  BrandedControllerWithData();
  disk.node = "/dev/sdc";
  shell.status = [](const std::string&) { return 0; };
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  ASSERT_TRUE(result.hasDataFolder);
  EXPECT_EQ(result.dataFolder.rfind(m_dir + "/vorn.", 0), 0u) << result.dataFolder;
  EXPECT_EQ(result.dataFolder.substr(result.dataFolder.size() - 4), "/ruk");
  EXPECT_TRUE(IsPrivateDirectory(result.copyFolder.Path()));
  const std::vector<std::string> mounts = Commands("mount ");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_NE(mounts[0].find(" '" + m_dir + "/SECUPD."), std::string::npos) << mounts[0];
  EXPECT_TRUE(fs::exists(m_dir + "/victim/keep.xml"));
  EXPECT_TRUE(fs::exists(m_dir + "/vorn/ruk/ruk/RUKCtrl.xml"));
  // The mount folder went with the unmount, the copy goes with the result.
  EXPECT_TRUE(Entries("SECUPD.").empty());
  result = PmDataResult();
  EXPECT_TRUE(Entries("vorn.").empty());
}

TEST_F(PmCollector, CopyCountsOnlyWhenTheCopyCommandSucceeded) {
  BrandedControllerWithData();
  disk.node = "/dev/sdc";
  struct Case {
    const char* name;
    int copyStatus;
    bool copied;
    size_t copyRuns;
  };
  const Case cases[] = {{"copied", 0, true, 1}, {"every copy failed", 256, false, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.commands.clear();
    shell.status = [&c](const std::string& command) {
      return command.rfind("cp -r ", 0) == 0 ? c.copyStatus : 0;
    };
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_EQ(result.hasDataFolder, c.copied);
    EXPECT_EQ(Commands("cp -r ").size(), c.copyRuns);
    EXPECT_EQ(Commands("umount ").size(), 1u);
    EXPECT_EQ(Entries("vorn.").size(), c.copied ? 1u : 0u);
    EXPECT_TRUE(result.hostFailure.empty());
    // The controller's session ends either way.
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x01, 0x34, 0x12}), c.copied ? 1u : 2u);
  }
}

// No host command of the collection can hold the run: each has a time-out, and a mount or copy
// killed at its time-out is not tried again; the disk and the session are given back either way.
TEST_F(PmCollector, HostCommandsHaveATimeOutAndAHungOneIsNotRepeated) {
  disk.node = "/dev/sdc";
  struct Case {
    const char* name;
    std::string hung;  // prefix of the command that hangs
    size_t mounts, copies, unmounts;
  };
  const Case cases[] = {
      {"copy hangs", "cp -r ", 1, 1, 1},
      {"mount hangs", "mount ", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    shell.commands.clear();
    shell.timeouts.clear();
    shell.status = [](const std::string&) { return 0; };
    shell.hangs = [&c](const std::string& command) { return command.rfind(c.hung, 0) == 0; };
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_FALSE(result.hasDataFolder);
    EXPECT_EQ(Commands("mount ").size(), c.mounts);
    EXPECT_EQ(Commands("cp -r ").size(), c.copies);
    EXPECT_EQ(Commands("umount ").size(), c.unmounts);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x01, 0x34, 0x12}), 1u);
    EXPECT_TRUE(Entries("SECUPD.").empty());
    EXPECT_TRUE(Entries("vorn.").empty());
    ASSERT_EQ(shell.timeouts.size(), shell.commands.size());
    for (const std::chrono::milliseconds timeout : shell.timeouts) {
      EXPECT_GT(timeout.count(), 0);
      EXPECT_LE(timeout, std::chrono::minutes(5));
    }
  }
}

// The folders below `parent` that the mount table (/proc/self/mountinfo) shows something mounted
// on.
std::vector<std::string> MountsUnder(const std::string& parent) {
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parentId, device, root, point;
    fields >> id >> parentId >> device >> root >> point;
    if (point.rfind(parent + "/", 0) == 0) found.push_back(point);
  }
  return found;
}

// Every way out of a collection unmounts what the mount table shows in its mount folder, also
// when the mount command said it failed or was killed at its time-out after the mount was made,
// and the folder goes. Run in a child with a mount namespace of its own, whose shell really
// mounts (a memory file system in place of the controller's disk) and unmounts.
TEST_F(PmCollector, EveryWayOutUnmountsWhatTheMountTableShowsInTheMountFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  disk.node = "/dev/sdc";
  struct Case {
    const char* name;
    int mountStatus;
    bool mountHangs;
    int copyStatus;
    bool copyHangs;
    bool stop;  // a stop request cuts every pause short
  };
  const Case cases[] = {
      {"mount command killed at its time-out after mounting", 0, true, 0, false, false},
      {"mount command failed after mounting", 256, false, 0, false, false},
      {"mount command failed after mounting, then a stop request", 256, false, 0, false, true},
      {"every copy failed", 0, false, 256, false, false},
      {"copy killed at its time-out", 0, false, 0, true, false},
      {"copied", 0, false, 0, false, false},
  };
  enum Fault { kNoNamespace = 1, kNeverMounted = 2, kStillMounted = 4, kFolderLeft = 8 };
  const std::string parent = fs::canonical(m_dir).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    shell.stopRequested = c.stop;
    const auto inChild = [&]() -> int {
      bool mounted = false;
      // The quoted folder of a mount or unmount command: its last quoted word.
      const auto folderOf = [](const std::string& command) {
        const size_t end = command.rfind('\'');
        const size_t begin = command.rfind('\'', end - 1);
        return command.substr(begin + 1, end - begin - 1);
      };
      shell.hangs = [&](const std::string& command) {
        if (command.rfind("mount ", 0) == 0) {
          // As a mount of the disk already there would, a second one makes no new mount.
          if (!mounted)
            mounted = ::mount("kqt-test", folderOf(command).c_str(), "tmpfs", 0, nullptr) == 0;
          return c.mountHangs;
        }
        return command.rfind("cp -r ", 0) == 0 && c.copyHangs;
      };
      shell.status = [&](const std::string& command) {
        if (command.rfind("mount ", 0) == 0) return c.mountStatus;
        if (command.rfind("umount ", 0) == 0)
          return ::umount2(folderOf(command).c_str(), 0) == 0 ? 0 : 256;
        if (command.rfind("cp -r ", 0) == 0) return c.copyStatus;
        return 0;
      };
      PmDataResult result;
      CollectPmData(PM_KIND_RUK, result);
      int faults = 0;
      if (!mounted) faults |= kNeverMounted;
      if (!MountsUnder(parent).empty()) faults |= kStillMounted;
      if (!Entries("SECUPD.").empty()) faults |= kFolderLeft;
      return faults;
    };
    int faults = 0;
    ASSERT_NO_FATAL_FAILURE(
        RunInChildNamespace(ChildNamespace::kMount, kNoNamespace, inChild, faults));
    ASSERT_EQ(faults & kNoNamespace, 0) << "no private mount namespace here";
    ASSERT_EQ(faults & kNeverMounted, 0) << "the collection never reached the mount";
    EXPECT_EQ(faults & kStillMounted, 0) << "the collection left a mount in its folder";
    EXPECT_EQ(faults & kFolderLeft, 0) << "the collection left its mount folder";
  }
}

// A stop request (a signal, the run's deadline) cuts the collection's waits short; its failure
// path still ends the session the controller named and removes the udev rules.
TEST_F(PmCollector, StopRequestEndsTheWaitsAndTheCollectionCleansUp) {
  fs::create_directories(m_dir + "/root/sbin");
  std::ofstream(m_dir + "/root/sbin/udevadm") << "";
  struct Case {
    const char* name;
    bool dataPending;
    std::string node;
    size_t looks;  // searches for the disk
  };
  const Case cases[] = {
      {"data request pending", true, "/dev/sdc", 0},
      {"disk not shown yet", false, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    if (c.dataPending) {
      controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {
          {GTWIPMI_SUCCESS, {0x00, 0x00, 0x02, 0x34, 0x12}}};
    }
    disk.node = c.node;
    disk.looks = 0;
    shell.commands.clear();
    shell.pauses.clear();
    shell.status = [](const std::string&) { return 0; };
    shell.stopRequested = true;
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_FALSE(result.hasDataFolder);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x0A, 0x34, 0x12, 0x21}), 0u);
    EXPECT_EQ(disk.looks, c.looks);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x23, 0x34, 0x12}), 1u);
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x01, 0x34, 0x12}), 1u);
    // Installed, then removed again: two reloads.
    EXPECT_EQ(std::count(shell.commands.begin(), shell.commands.end(),
                         "/sbin/udevadm control --reload-rules > /dev/null 2>&1"),
              2);
  }
}

// Rule files that a collection which never ended (killed, crashed) left in the rule folders are
// removed by the next one, also when it needs no disk.
TEST_F(PmCollector, RulesAnEarlierRunLeftAreRemoved) {
  fs::create_directories(m_dir + "/root/sbin");
  std::ofstream(m_dir + "/root/sbin/udevadm") << "";
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(0)};
  std::ofstream(m_dir + "/rules1/00-secupd-vorn.rules") << "KERNEL==\"sd*\"\n";
  // A link in place of a rule file goes; what it points to stays.
  fs::create_directories(m_dir + "/elsewhere");
  std::ofstream(m_dir + "/elsewhere/kept.rules") << "";
  fs::create_symlink(m_dir + "/elsewhere/kept.rules", m_dir + "/rules1/98-secupdusb.rules");
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  EXPECT_FALSE(fs::exists(m_dir + "/rules1/00-secupd-vorn.rules"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir + "/rules1/98-secupdusb.rules")));
  EXPECT_TRUE(fs::exists(m_dir + "/elsewhere/kept.rules"));
  EXPECT_EQ(shell.commands,
            std::vector<std::string>{"/sbin/udevadm control --reload-rules > /dev/null 2>&1"});
  // Nothing left: nothing to do.
  shell.commands.clear();
  CollectPmData(PM_KIND_RUK, result);
  EXPECT_TRUE(shell.commands.empty());
}

TEST_F(PmCollector, DiskIsMountedReadOnlyInAPrivateFolder) {
  disk.node = "/dev/sdc";
  shell.status = [](const std::string&) { return 0; };
  std::string folder;
  {
    USBDevice device;
    device.label = "SECUPD";
    ASSERT_TRUE(device.getDevicePath());
    folder = device.GetMountFolder();
    EXPECT_TRUE(IsPrivateDirectory(folder));
    EXPECT_EQ(Commands("mount "), std::vector<std::string>{"mount -t vfat -oshortname=mixed,ro "
                                                           "'/dev/sdc' '" +
                                                           folder + "' > /dev/null 2>&1"});
  }
  // The object unmounts what it mounted, and its folder goes.
  EXPECT_EQ(Commands("umount "),
            std::vector<std::string>{"umount '" + folder + "' > /dev/null 2>&1"});
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PmCollector, EsxiCommandsRedirectBothStreams) {
  USBDevicePaths::Current().esxiDiskUsbId = "1234:abcd";
  // The disk is on the bus, its volume shows on the second look and is gone after one rescan.
  int looks = 0;
  shell.status = [&looks](const std::string& command) {
    if (command.rfind("ls /vmfs/volumes/", 0) == 0) return ++looks == 2 ? 0 : 1 << 8;
    return 0;
  };
  USBDevice device;
  device.osKind = USB_HOST_ESXI;
  device.label = "SECUPD";
  shell.commands.clear();
  EXPECT_TRUE(device.getDevicePath());
  EXPECT_EQ(device.GetMountFolder(), "/vmfs/volumes/SECUPD/");
  EXPECT_TRUE(device.CleanMountedPartition());
  const std::vector<std::string> expected = {
      "esxcli storage filesystem rescan > /dev/null 2>&1",
      "lsusb -d 1234:abcd > /dev/null 2>&1",
      "esxcli storage filesystem automount > /dev/null 2>&1",
      "esxcli storage filesystem rescan > /dev/null 2>&1",
      "ls /vmfs/volumes/ | grep 'SECUPD' > /dev/null 2>&1",
  };
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  twice.push_back("esxcli storage filesystem rescan > /dev/null 2>&1");
  twice.push_back("ls /vmfs/volumes/ | grep 'SECUPD' > /dev/null 2>&1");
  EXPECT_EQ(shell.commands, twice);
}

TEST_F(PmCollector, HostWithoutPrivateFoldersAllowsNothing) {
  // The folder in which the private folders are made does not exist: the permissions cannot be
  // read, which is not "no brand data".
  SetPmScratchParent(m_dir + "/missing");
  USBDevicePaths::Current().mountParent = m_dir + "/missing";
  BrandedControllerWithData();
  disk.node = "/dev/sdc";
  shell.status = [](const std::string&) { return 0; };
  PmDataResult result;
  CollectPmData(PM_KIND_RUK, result);
  EXPECT_FALSE(result.hasDataFolder);
  EXPECT_NE(result.hostFailure.find(m_dir + "/missing/vorn.XXXXXX"), std::string::npos)
      << result.hostFailure;
  EXPECT_EQ(controller.Count({0x30, 0xA2, 0x23, 0x34, 0x12}), 1u);
  EXPECT_EQ(CollectPmUpdatePermissions(), 0u);
  // The flags themselves are untouched: a later collection that reads its data decides.
  EXPECT_EQ(CurrentPmPermissionMask(), 15u);

  // The data folder can be made but the mount folder cannot.
  SetPmScratchParent(m_dir);
  EXPECT_EQ(CollectPmUpdatePermissions(), 0u);
  EXPECT_TRUE(Commands("mount ").empty());
  EXPECT_TRUE(Entries("vorn.").empty());
}

// Rules that cannot be put in place leave the host's services free to take the disk: the
// permissions are unknown, never "no data" (which allows everything), and no data is asked for.
TEST_F(PmCollector, RulesThatCannotBeInstalledAllowNothing) {
  fs::create_directories(m_dir + "/root/sbin");
  std::ofstream(m_dir + "/root/sbin/udevadm") << "";
  const std::string reload = "/sbin/udevadm control --reload-rules > /dev/null 2>&1";
  struct Case {
    const char* name;
    std::string rulesParent;
    bool reloadHangs;
    std::string reason;
  };
  const Case cases[] = {
      {"no private folder for the rules", m_dir + "/missing", false,
       m_dir + "/missing/secupd-rules.XXXXXX"},
      {"the reload cannot be run", m_dir, true, "could not be reloaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    disk.node = "/dev/sdc";
    USBDevicePaths::Current().rulesParent = c.rulesParent;
    shell.commands.clear();
    shell.status = [](const std::string&) { return 0; };
    shell.hangs = [&](const std::string& command) { return c.reloadHangs && command == reload; };
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_FALSE(result.hasDataFolder);
    EXPECT_NE(result.hostFailure.find(c.reason), std::string::npos) << result.hostFailure;
    EXPECT_EQ(controller.Count({0x30, 0xA2, 0x21}), 0u) << "no data request";
    EXPECT_TRUE(Commands("mount ").empty());
    EXPECT_TRUE(fs::is_empty(m_dir + "/rules1")) << "what was copied is removed again";
    EXPECT_TRUE(Entries("secupd-rules.").empty());
    EXPECT_EQ(CollectPmUpdatePermissions(), 0u);
  }
}

TEST_F(PmCollector, UdevRulesWrittenFromAPrivateFolder) {
  fs::create_directories(m_dir + "/root/sbin");
  std::ofstream(m_dir + "/root/sbin/udevadm") << "";
  shell.status = [](const std::string&) { return 0; };
  std::string source;
  {
    USBDevice device;
    EXPECT_TRUE(device.udevhalInstall());
    for (const std::string& command : shell.commands) {
      if (command.rfind("cp -fH '", 0) == 0) source = command.substr(8, command.find('\'', 8) - 8);
    }
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(source.rfind(m_dir + "/secupd-rules.", 0), 0u) << source;
    EXPECT_EQ(USBDevicePaths().rulesParent, "/tmp");
    EXPECT_TRUE(IsPrivateDirectory(fs::path(source).parent_path().string()));
    std::ifstream rules(fs::path(source).parent_path() / "00-secupd-vorn.rules");
    std::string first;
    std::getline(rules, first);
    EXPECT_EQ(first, "KERNEL==\"sd*\", ATTRS{model}==\"SECUPD\", OPTIONS+=\"last_rule\"");
    EXPECT_NE(std::find(shell.commands.begin(), shell.commands.end(),
                        "/sbin/udevadm control --reload-rules > /dev/null 2>&1"),
              shell.commands.end());
  }
  // The private folder goes with the object.
  EXPECT_FALSE(fs::exists(fs::path(source).parent_path()));
}

// On SUSE hosts the HAL daemon is stopped while the rules are in place and started again after,
// only when its status said it runs: "is not running" does not.
TEST_F(PmCollector, HalDaemonIsStoppedOnlyWhenItsStatusSaysItRuns) {
  fs::create_directories(m_dir + "/root/etc/init.d");
  std::ofstream(m_dir + "/root/etc/init.d/haldaemon") << "";
  fs::permissions(m_dir + "/root/etc/init.d/haldaemon", fs::perms::owner_all);
  shell.status = [](const std::string&) { return 0; };
  const struct {
    const char* status;
    bool running;
  } cases[] = {
      {"haldaemon is running\n", true},
      {"Checking for HAL: running", true},
      {"haldaemon is not running\n", false},
      {"Checking for HAL: unused", false},
      {"", false},
  };
  const auto ran = [&](const std::string& command) {
    return std::find(shell.commands.begin(), shell.commands.end(), command) != shell.commands.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    shell.readOutput = c.status;
    USBDevice device;
    device.osKind = USB_HOST_SUSE;
    EXPECT_EQ(device.IsHalDaemonRunning(), c.running);
    shell.commands.clear();
    device.udevhalInstall();
    EXPECT_EQ(ran("/etc/init.d/haldaemon stop > /dev/null 2>&1"), c.running);
    shell.commands.clear();
    device.udevhalUninstall();
    EXPECT_EQ(ran("/etc/init.d/haldaemon start > /dev/null 2>&1"), c.running);
  }
}

TEST_F(PmCollector, HostKinds) {
  if (::geteuid() != 0) GTEST_SKIP() << "the host detection switches to user 0";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    int kind;
  };
  const Case cases[] = {
      {"none", {}, USB_HOST_REDHAT},
      {"red hat", {{"etc/redhat-release", "Red Hat Enterprise Linux release 9"}}, USB_HOST_REDHAT},
      {"cent", {{"etc/redhat-release", "CentOS Linux release 7"}}, USB_HOST_CENTOS},
      {"cent with zew without key",
       {{"etc/redhat-release", "CentOS"}, {"zew-version", "OTHER"}},
       USB_HOST_REDHAT},
      {"cent with zew key",
       {{"etc/redhat-release", "CentOS"}, {"zew-version", "a\nZEW_MAJOR_VERSION=2"}},
       USB_HOST_UKA_NEW},
      {"xen", {{"etc/redhat-release", "XenServer release 8"}}, USB_HOST_XENSERVER},
      {"suse", {{"etc/SuSE-release", "SUSE"}}, USB_HOST_SUSE},
      {"esx", {{"etc/vmware-release", "VMware ESX 4.1"}}, USB_HOST_ESX},
      {"uka", {{"VER_INFO", "ZOF_MAJOR_VERSION=1"}}, USB_HOST_UKA},
  };
  for (const Case& c : cases) {
    fs::remove_all(m_dir + "/root");
    for (const auto& [name, text] : c.files) {
      fs::create_directories(fs::path(m_dir + "/root/" + name).parent_path());
      std::ofstream(m_dir + "/root/" + name) << text << "\n";
    }
    USBDevice device;
    EXPECT_EQ(device.osKind, c.kind) << c.name;
  }
}

}  // namespace

namespace {

// The open descriptors of this process.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(PmCollector, StandardErrorComesBackAfterTheCollection) {
  controller.answers[ScriptedController::Key({0x30, 0xA9, 0x12})] = {BrandStatus(0)};
  struct stat before;
  ASSERT_EQ(::fstat(STDERR_FILENO, &before), 0);
  const size_t descriptors = OpenDescriptors();
  const auto expectOwnStandardError = [&](const char* way) {
    struct stat after;
    ASSERT_EQ(::fstat(STDERR_FILENO, &after), 0) << way;
    EXPECT_EQ(before.st_dev, after.st_dev) << way;
    EXPECT_EQ(before.st_ino, after.st_ino) << way;
    EXPECT_EQ(before.st_rdev, after.st_rdev) << way;
    EXPECT_EQ(OpenDescriptors(), descriptors) << way;
  };
  EXPECT_EQ(CollectPmUpdatePermissions(), 15u);
  expectOwnStandardError("collection ended");
  controller.fails = true;
  EXPECT_THROW(CollectPmUpdatePermissions(), std::runtime_error);
  expectOwnStandardError("collection thrown out of");
}

}  // namespace

namespace {

// The descriptors of this process that a command it starts would inherit.
size_t InheritableDescriptors() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    n += flags >= 0 && (flags & FD_CLOEXEC) == 0;
  }
  return n;
}

TEST_F(PmCollector, CommandsOfTheCollectionInheritNoDescriptorOfItsOwn) {
  BrandedControllerWithData();
  disk.node = "/dev/sdc";
  const size_t before = InheritableDescriptors();
  std::vector<size_t> seen;
  shell.status = [&seen](const std::string&) {
    seen.push_back(InheritableDescriptors());
    return 0;
  };
  CollectPmUpdatePermissions();
  ASSERT_FALSE(seen.empty());
  for (size_t count : seen) EXPECT_EQ(count, before);
}

// The controller's disk appears only after the data request; a host disk that already carried
// its label and model then is the host's own, and copying from it would let its files decide.
TEST_F(PmCollector, ADiskTheHostShowedBeforeTheDataRequestIsNeverTakenForTheControllers) {
  struct Case {
    const char* name;
    std::set<std::string> before;
    bool taken;
  };
  const Case cases[] = {
      {"the labelled disk was there before", {"/dev/sda", "/dev/sdc"}, false},
      {"only other disks were there before", {"/dev/sda"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller = ScriptedController();
    BrandedControllerWithData();
    shell.commands.clear();
    shell.status = [](const std::string&) { return 0; };
    disk.node = "/dev/sdc";
    disk.present = c.before;
    PmDataResult result;
    CollectPmData(PM_KIND_RUK, result);
    EXPECT_EQ(result.hasDataFolder, c.taken);
    EXPECT_EQ(Commands("mount ").size(), c.taken ? 1u : 0u);
    // The controller's session ends either way.
    EXPECT_GE(controller.Count({0x30, 0xA2, 0x01, 0x34, 0x12}), 1u);
  }
}

// A files layer whose lock tells only whether another process holds the folder (as the layer's
// contract says), where the host's own also refuses a folder that is not its owner's; the rest is
// the host's.
class LockOnlyFiles : public IZarnFiles {
 public:
  explicit LockOnlyFiles(IZarnFiles& host) : m_host(host) {}
  std::set<std::string> held;  // folders another process holds

  bool MakeFolders(const std::string& path) override { return m_host.MakeFolders(path); }
  bool IsRootOnlyFolder(const std::string& path) override { return m_host.IsRootOnlyFolder(path); }
  bool ReplaceLink(const std::string& target, const std::string& link) override {
    return m_host.ReplaceLink(target, link);
  }
  void RemoveLinksStartingWith(const std::string& prefix) override {
    m_host.RemoveLinksStartingWith(prefix);
  }
  void RemoveFile(const std::string& path) override { m_host.RemoveFile(path); }
  bool RemoveFolder(const std::string& path) override { return m_host.RemoveFolder(path); }
  bool IsMountPoint(const std::string& path) override { return m_host.IsMountPoint(path); }
  int Unmount(const std::string& folder) override { return m_host.Unmount(folder); }
  std::string MakePrivateFolder(const std::string& pattern) override {
    return m_host.MakePrivateFolder(pattern);
  }
  std::vector<std::string> MountPointsUnder(const std::string& folder) override {
    return m_host.MountPointsUnder(folder);
  }
  std::vector<std::string> ListFolder(const std::string& folder) override {
    return m_host.ListFolder(folder);
  }
  bool LockFolder(const std::string& folder) override {
    return held.count(folder) == 0 && fs::is_directory(fs::symlink_status(folder));
  }
  void UnlockFolder(const std::string&) override {}

 private:
  IZarnFiles& m_host;
};

// A collection clears the folders that one which never ended left (root's, closed to others, not
// locked), and nothing else of the same name: not another user's, not one others could have
// filled, not a link, and not the folder of a collection still at work. The clean-up judges owner
// and mode itself, also over a files layer whose lock judges nothing but the lock.
TEST_F(PmCollector, OnlyFoldersAKilledCollectionLeftAreCleared) {
  if (::geteuid() != 0) GTEST_SKIP() << "the folders left behind are root's";
  BrandedControllerWithData();
  disk.node = "/dev/sdc";
  shell.status = [](const std::string&) { return 0; };
  PmDataResult atWork;
  CollectPmData(PM_KIND_RUK, atWork);
  ASSERT_TRUE(atWork.hasDataFolder);
  std::ofstream(atWork.dataFolder + "/kept") << "x";

  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool cleared;
  };
  const Case cases[] = {
      {"vorn.killed1", 0, 0700, true},
      {"vorn.other01", 65534, 0700, false},
      {"vorn.world01", 0, 0777, false},
      {"vorn.group01", 0, 0770, false},
  };
  LockOnlyFiles lockOnly(ZarnPlatform::Files());
  lockOnly.held.insert(atWork.copyFolder.Path());
  for (IZarnFiles* layer :
       {static_cast<IZarnFiles*>(nullptr), static_cast<IZarnFiles*>(&lockOnly)}) {
    SCOPED_TRACE(layer == nullptr ? "the host's files layer" : "a lock that judges only the lock");
    for (const Case& c : cases) {
      const std::string folder = m_dir + "/" + c.name;
      fs::create_directories(folder);
      std::ofstream(folder + "/kept") << "x";
      ASSERT_EQ(::chown(folder.c_str(), c.owner, 0), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    fs::create_directories(m_dir + "/target");
    std::ofstream(m_dir + "/target/kept") << "x";
    if (!fs::exists(fs::symlink_status(m_dir + "/vorn.link01")))
      fs::create_directory_symlink(m_dir + "/target", m_dir + "/vorn.link01");

    IZarnFiles* const previous = ZarnPlatform::SetFiles(layer);
    ClearFoldersLeftBehind(m_dir, "vorn.");
    ZarnPlatform::SetFiles(previous);
    for (const Case& c : cases)
      EXPECT_EQ(fs::exists(m_dir + "/" + c.name + "/kept"), !c.cleared) << c.name;
    EXPECT_TRUE(fs::exists(m_dir + "/target/kept")) << "through a link";
    EXPECT_TRUE(fs::exists(atWork.dataFolder + "/kept")) << "a collection at work";
  }
}

TEST_F(PmCollector, LockdownAndTheDiskStepAlone) {
  PmCommandRecord record;
  record.kind = PM_KIND_RUK;
  controller.answers[ScriptedController::Key({0x30, 0xD0})] = {
      {GTWIPMI_SUCCESS, {0x00, 0, 0, 0, 0, 0, 0, 0, 0x01}},
      {GTWIPMI_SUCCESS, {0x00, 0, 0, 0, 0, 0, 0, 0, 0x00}},
      {GTWIPMI_SUCCESS, {0xC1}}};
  EXPECT_TRUE(QueryPmLockdown(&record));
  EXPECT_FALSE(QueryPmLockdown(&record));
  EXPECT_FALSE(QueryPmLockdown(&record));
  // The data request refused: no copy, and the reason kept.
  controller.answers[ScriptedController::Key({0x30, 0xA2, 0x21})] = {{GTWIPMI_SUCCESS, {0xC0}}};
  PmDataResult result;
  EXPECT_FALSE(RunPmDiskStep(&record, result));
  EXPECT_EQ(result.errorText, "IPMI Command failed");
  EXPECT_FALSE(result.hasDataFolder);
}

}  // namespace
