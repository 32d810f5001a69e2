// libkestrin's records after the pushes: the outcome the engine reads, and which records carry it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CLinuxImpl.h"
#include "CPlatformLayer.h"
#include "KestrinOutcome.h"
#include "KestrinUpdateLink.h"

extern "C" void UpdateDevice(std::vector<CDeviceInfo*>& devices);

namespace {

TEST(KestrinOutcome, TheSupportedRecordsCarryTheOutcomeAndAPendingRebootIsMarked) {
  const std::vector<SPCIInfo> supported = {{"25227", "", "", "", "", "Diagnostics"}};
  const struct {
    const char* name;
    int outcome;
    std::vector<const char*> kept;  // component identifiers of the records left, in order
    int status, updateStatus;       // of every record left
    bool rebootMark;
  } cases[] = {
      {"staged", 0, {"25227"}, 0, 0, false},
      {"a server reboot pending", 2, {"25227"}, 0, 2, true},
      {"a power cycle pending", 88, {"25227"}, 0, 88, false},
      // Every record failed: the engine goes on to its next context.
      {"failed", 1, {"159", "25227"}, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CDeviceInfo>> owned;
    std::vector<CDeviceInfo*> devices;
    for (const char* component : {"159", "25227"}) {
      owned.push_back(std::make_unique<CDeviceInfo>());
      owned.back()->setComponentID(component);
      devices.push_back(owned.back().get());
    }
    recordUpdateOutcome(devices, supported, c.outcome);
    ASSERT_EQ(devices.size(), c.kept.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(devices[i]->getComponentID(), c.kept[i]);
      EXPECT_EQ(devices[i]->getStatus(), c.status);
      EXPECT_EQ(devices[i]->getUpdateStatus(), c.updateStatus);
      EXPECT_EQ(devices[i]->getRebootRequired(), c.rebootMark);
    }
  }
}

// The controller's update service as a script: each pushed image's result in turn (the last one
// repeats), and the images pushed.
struct ScriptedService : IKQTRedfishSoftwareUpdate {
  static std::vector<uint32_t> results;
  static std::vector<std::string> pushed;
  uint32_t InstallPackage(const char* image) override { return InstallPackage(image, nullptr); }
  uint32_t InstallPackage(const char* image, IKQTRedfishUpdateJobMessage**) override {
    pushed.emplace_back(image);
    return results[std::min(pushed.size(), results.size()) - 1];
  }
  uint32_t WaitForMireloReset(bool, int) override { return 0; }
  uint32_t GetLockDownStatus(bool, bool*) override { return 0; }
  uint32_t PopulateRollback(const char*, IKQTRedfishUpdateJobMessage**) override { return 0; }
  int32_t GetSystemGeneration(bool) override { return 0; }
  void PrintMemberVariable() override {}
};
std::vector<uint32_t> ScriptedService::results;
std::vector<std::string> ScriptedService::pushed;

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
      << "<?xml version=\"1.0\"?>\n<SoftwareComponent><SupportedDevices>"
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
  const struct {
    const char* name;
    std::vector<uint32_t> results;  // of the images in turn
    std::vector<const char*> kept;  // component identifiers of the records left, in order
    int status, updateStatus;       // of every record left
    bool rebootMark;
  } cases[] = {
      {"staged", {0}, {"25227"}, 0, 0, false},
      {"a server reboot pending", {0, 2}, {"25227"}, 0, 2, true},
      {"a power cycle pending", {88, 2}, {"25227"}, 0, 88, false},
      {"one image failed", {2, 0xE009}, {"159", "25227"}, 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService::results = c.results;
    ScriptedService::pushed.clear();
    std::vector<std::unique_ptr<CDeviceInfo>> owned;
    std::vector<CDeviceInfo*> devices;
    for (const char* component : {"159", "25227"}) {
      owned.push_back(std::make_unique<CDeviceInfo>());
      owned.back()->setComponentID(component);
      devices.push_back(owned.back().get());
    }
    UpdateDevice(devices);
    EXPECT_EQ(ScriptedService::pushed.size(), 2u) << "both images, never the signature";
    ASSERT_EQ(devices.size(), c.kept.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      EXPECT_EQ(devices[i]->getComponentID(), c.kept[i]);
      EXPECT_EQ(devices[i]->getStatus(), c.status);
      EXPECT_EQ(devices[i]->getUpdateStatus(), c.updateStatus);
      EXPECT_EQ(devices[i]->getRebootRequired(), c.rebootMark);
    }
  }
  UseKestrinLinkOpener(previousOpener);
  CPlatformLayer::m_pPlatformImpl = previousPlatform;
  fs::current_path(startFolder);
  fs::remove_all(folder);
}

}  // namespace
