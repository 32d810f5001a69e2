// libkestrin's records after the pushes: the outcome the engine reads, and which records carry it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KestrinOutcome.h"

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

}  // namespace
