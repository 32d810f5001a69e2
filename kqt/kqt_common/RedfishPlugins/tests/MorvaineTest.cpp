// libmorvaine's records, built from its own units: the controller's inventory as complete
// records, and an inventory that cannot be read from a controller this context serves as one
// failure record naming its cause, never an empty inventory; a controller it does not serve gets
// no record, so the engine's next context reads it.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CDeviceInfo.h"
#include "KQTImplRedfishSoftwareInventory.h"
#include "MorvaineInventoryLink.h"

extern "C" void GetInventory(std::vector<CDeviceInfo*>& devices);

namespace {

// The controller's inventory as a script: its result code, its devices, the cause of a failure.
struct ScriptedInventory : IKQTRedfishSoftwareInventory {
  static uint32_t code;
  static std::string cause;
  uint32_t Inventory(IKQTRedfishInventoryResult** result) override {
    if (code == 0) {
      auto* made = new KQTImplRedfishInventoryResult();
      made->AddDeviceToList(KQTImplDeviceInfo("Diagnostics", "Diagnostics", "25.05.00", "25227",
                                              "FRMW", IKQTDeviceInfo::DEVICE_COMPONENT, {}));
      *result = made;
    }
    return code;
  }
  uint32_t Inventory(const IKQTDeviceInfo&, IKQTRedfishInventoryResult**) override {
    return KQT_REDFISH_FAILURE;
  }
  std::string GetFailureCause() const override { return cause; }
};
uint32_t ScriptedInventory::code = 0;
std::string ScriptedInventory::cause;

// The link: the inventory when `reached`, else the failure (empty: not served).
struct ScriptedLink : MorvaineInventoryLink {
  static bool reached;
  static std::string failureText;
  ScriptedInventory scripted;
  IKQTRedfishSoftwareInventory* inventory() override { return reached ? &scripted : nullptr; }
  std::string failure() const override { return failureText; }
};
bool ScriptedLink::reached = true;
std::string ScriptedLink::failureText;

TEST(MorvaineGetInventory, AnInventoryNotReadIsOneFailureRecordNamingItsCause) {
  const std::string prefix =
      "The installed versions could not be read from the controller's Redfish service: ";
  const struct {
    const char* name;
    bool reached;
    std::string linkFailure;
    uint32_t code;
    std::string cause;
    int records;          // -1: one failure record
    std::string message;  // of the failure record
  } cases[] = {
      {"read", true, "", 0, "", 1, ""},
      {"a controller this context does not serve", false, "", 0, "", 0, ""},
      {"a served controller's USB network answered busy", false,
       "the controller answered busy (completion code 0xC0)", 0, "", -1,
       prefix + "the controller answered busy (completion code 0xC0)"},
      {"a member that could not be read", true, "", 0xE1F4,
       "the controller answered HTTP status 500 for the inventory member /m/1", -1,
       prefix + "the controller answered HTTP status 500 for the inventory member /m/1"},
      {"a failure without its cause", true, "", 0xE1F7, "", -1,
       prefix + "the controller answered HTTP status 503"},
  };
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kqt_morvaine_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path start = std::filesystem::current_path();
  std::filesystem::current_path(folder);  // the plug-in's log goes into the working folder
  const MorvaineLinkOpener previous = UseMorvaineLinkOpener(
      []() -> std::unique_ptr<MorvaineInventoryLink> { return std::make_unique<ScriptedLink>(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink::reached = c.reached;
    ScriptedLink::failureText = c.linkFailure;
    ScriptedInventory::code = c.code;
    ScriptedInventory::cause = c.cause;
    std::vector<CDeviceInfo*> devices;
    GetInventory(devices);
    EXPECT_EQ(devices.size(), c.records < 0 ? 1u : static_cast<std::size_t>(c.records));
    for (const CDeviceInfo* record : devices) {
      EXPECT_EQ(record->getStatus(), c.records < 0 ? 1 : 0);
      if (c.records < 0) {
        EXPECT_EQ(record->getErrorMsg(), c.message);
      } else {
        EXPECT_EQ(record->getComponentID(), "25227");
      }
      delete record;
    }
  }
  UseMorvaineLinkOpener(previous);
  std::filesystem::current_path(start);
  std::filesystem::remove_all(folder);
}

}  // namespace
