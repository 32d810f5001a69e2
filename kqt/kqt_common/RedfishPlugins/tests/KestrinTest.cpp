// libkestrin's records after the pushes: the outcome the engine reads, and which records carry it.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CLinuxImpl.h"
#include "CPlatformLayer.h"
#include "DeviceFilter.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "KestrinOutcome.h"
#include "KestrinUpdateLink.h"
#include "RedfishRecords.h"

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

namespace {

// The engine's records as a run hands them over: a device the package does not support (159)
// before the package's own (25227).
class EngineRecords {
 public:
  EngineRecords() {
    for (const char* component : {"159", "25227"}) {
      m_owned.push_back(std::make_unique<CDeviceInfo>());
      m_owned.back()->setComponentID(component);
      devices.push_back(m_owned.back().get());
    }
  }
  std::vector<CDeviceInfo*> devices;

 private:
  std::vector<std::unique_ptr<CDeviceInfo>> m_owned;
};

// The records the engine gets back, all carrying one outcome.
struct RecordsLeft {
  std::vector<const char*> kept;  // component identifiers of the records left, in order
  int status, updateStatus;       // of every record left
  bool rebootMark;
};

// Fails fatally when other records are left; call it inside ASSERT_NO_FATAL_FAILURE. The
// package's record carries the outcome's message id and words, by which the front end tells it.
void expectRecordsLeft(const std::vector<CDeviceInfo*>& devices, const RecordsLeft& left,
                       const kqt::RunOutcome& outcome) {
  ASSERT_EQ(devices.size(), left.kept.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(devices[i]->getComponentID(), left.kept[i]);
    EXPECT_EQ(devices[i]->getStatus(), left.status);
    EXPECT_EQ(devices[i]->getUpdateStatus(), left.updateStatus);
    EXPECT_EQ(devices[i]->getRebootRequired(), left.rebootMark);
    if (devices[i]->getComponentID() == "25227") {
      EXPECT_EQ(devices[i]->getMessageID(), kqt::outcomeMessageId(outcome.kind));
      EXPECT_EQ(devices[i]->getErrorMsg(), outcome.text());
    }
  }
}

using kqt::Outcome;

TEST(KestrinOutcome, TheSupportedRecordsCarryTheOutcomeAndAPendingRebootIsMarked) {
  const std::vector<SPCIInfo> supported = {{"25227", "", "", "", "", "Diagnostics"}};
  const struct {
    kqt::RunOutcome outcome;
    RecordsLeft left;
  } cases[] = {
      {{Outcome::Applied, "the task completed"}, {{"25227"}, 0, 0, false}},
      {{Outcome::AppliedRebootPending, ""}, {{"25227"}, 0, 2, true}},
      {{Outcome::AppliedPowerCyclePending, ""}, {{"25227"}, 0, 88, false}},
      // Every record failed: the engine goes on to its next context.
      {{Outcome::NotApplied, "the task failed"}, {{"159", "25227"}, 1, 1, false}},
      {{Outcome::NotRead, "the kind could not be read"}, {{"159", "25227"}, 1, 1, false}},
      // Handed over and not read: the package's record says so.
      {{Outcome::HandedOverNotRead, "the task could not be read"}, {{"25227"}, 1, 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome.text());
    EngineRecords records;
    recordUpdateOutcome(records.devices, supported, c.outcome);
    ASSERT_NO_FATAL_FAILURE(expectRecordsLeft(records.devices, c.left, c.outcome));
  }
}

// The controller's update service as a script: each pushed image's outcome in turn (the last one
// repeats), the images pushed and the package it was told of.
struct ScriptedService : IKQTRedfishSoftwareUpdate {
  static std::vector<kqt::RunOutcome> outcomes;
  static std::vector<std::string> pushed;
  static KQTRedfishPackage package;
  kqt::RunOutcome last;
  uint32_t InstallPackage(const char* image) override { return InstallPackage(image, nullptr); }
  uint32_t InstallPackage(const char* image, IKQTRedfishUpdateJobMessage**) override {
    pushed.emplace_back(image);
    last = outcomes[std::min(pushed.size(), outcomes.size()) - 1];
    return kqt::outcomeApplied(last.kind) ? 0 : 1;
  }
  uint32_t WaitForMireloReset(bool, int) override { return 0; }
  uint32_t GetLockDownStatus(bool, bool*) override { return 0; }
  uint32_t PopulateRollback(const char*, IKQTRedfishUpdateJobMessage**) override { return 0; }
  int32_t GetSystemGeneration(bool) override { return 0; }
  void PrintMemberVariable() override {}
  void SetPackage(const KQTRedfishPackage& named) override { package = named; }
  kqt::RunOutcome GetUpdateOutcome() const override { return last; }
};
std::vector<kqt::RunOutcome> ScriptedService::outcomes;
std::vector<std::string> ScriptedService::pushed;
KQTRedfishPackage ScriptedService::package;

struct ScriptedLink : KestrinUpdateLink {
  ScriptedService service;
  IKQTRedfishSoftwareUpdate* update() override { return &service; }
};

// The working folder (and the plug-in's folder, which holds payload/) is a test folder.
class FolderPlatform : public CLinuxImpl {
 public:
  explicit FolderPlatform(std::string folder) : m_folder(std::move(folder)) {}
  std::string getCurrentDirectory() override { return m_folder; }
  std::string getCurrentProcessDirectory() override { return m_folder; }

 private:
  std::string m_folder;
};

// The whole entry: the images of payload/ go to the update service, and the records the engine
// gets back carry their most demanding outcome (with 2 the reboot mark) on the package's devices
// only; a failure leaves every record failed.
TEST(KestrinUpdateDevice, TheEnginesRecordsCarryTheOutcomeOfThePushedImages) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("kqt_kestrin_" + std::to_string(getpid()));
  fs::create_directories(folder / "payload");
  std::ofstream(folder / "payload" / "a.img") << "a";
  std::ofstream(folder / "payload" / "b.img") << "b";
  std::ofstream(folder / "payload" / "b.img.sig") << "signature";
  std::ofstream(folder / "package.xml")
      << "<?xml version=\"1.0\"?>\n<SoftwareComponent vendorVersion=\"25.08.01\"><SupportedDevices>"
         "<Device componentID=\"25227\"><Display lang=\"en\">Diagnostics</Display></Device>"
         "</SupportedDevices></SoftwareComponent>\n";
  // The plug-in's log goes into the working folder.
  const fs::path startFolder = fs::current_path();
  fs::current_path(folder);
  FolderPlatform platform(folder.string() + "/");
  IPlatformImpl* const previousPlatform = CPlatformLayer::m_pPlatformImpl;
  CPlatformLayer::m_pPlatformImpl = &platform;
  const KestrinLinkOpener previousOpener = UseKestrinLinkOpener(
      []() -> std::unique_ptr<KestrinUpdateLink> { return std::make_unique<ScriptedLink>(); });
  const kqt::RunOutcome applied{Outcome::Applied, ""};
  const kqt::RunOutcome reboot{Outcome::AppliedRebootPending, ""};
  const kqt::RunOutcome powerCycle{Outcome::AppliedPowerCyclePending, ""};
  const kqt::RunOutcome failed{Outcome::NotApplied, "the task failed"};
  const kqt::RunOutcome notRead{Outcome::HandedOverNotRead, "the task could not be read"};
  const struct {
    const char* name;
    std::vector<kqt::RunOutcome> outcomes;  // of the images in turn
    RecordsLeft left;
    kqt::RunOutcome recorded;
    std::size_t pushed = 2;  // both images, never the signature
  } cases[] = {
      {"applied", {applied}, {{"25227"}, 0, 0, false}, applied},
      {"a server reboot pending", {applied, reboot}, {{"25227"}, 0, 2, true}, reboot},
      {"a power cycle pending", {powerCycle, reboot}, {{"25227"}, 0, 88, false}, powerCycle},
      {"the second image not applied", {reboot, failed}, {{"159", "25227"}, 1, 1, false}, failed},
      // An image whose outcome was not read ends the pushes: no second hand-over.
      {"the first image's outcome not read",
       {notRead, applied},
       {{"25227"}, 1, 1, false},
       notRead,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService::outcomes = c.outcomes;
    ScriptedService::pushed.clear();
    EngineRecords records;
    UpdateDevice(records.devices);
    EXPECT_EQ(ScriptedService::pushed.size(), c.pushed);
    ASSERT_NO_FATAL_FAILURE(expectRecordsLeft(records.devices, c.left, c.recorded));
  }
  // The package named to the update service: its version, and its own component only.
  EXPECT_EQ(ScriptedService::package.version, "25.08.01");
  ASSERT_TRUE(ScriptedService::package.isOwnDevice);
  const auto device = [](const char* component) {
    return KQTImplDeviceInfo(component, component, "1", component, "FRMW",
                             IKQTDeviceInfo::DEVICE_COMPONENT, {});
  };
  EXPECT_TRUE(ScriptedService::package.isOwnDevice(device("25227")));
  EXPECT_FALSE(ScriptedService::package.isOwnDevice(device("159")));
  UseKestrinLinkOpener(previousOpener);
  CPlatformLayer::m_pPlatformImpl = previousPlatform;
  fs::current_path(startFolder);
  fs::remove_all(folder);
}

}  // namespace
