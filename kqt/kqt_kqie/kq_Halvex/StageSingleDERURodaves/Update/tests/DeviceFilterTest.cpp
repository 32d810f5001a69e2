// The update plug-in's device filter: which records stay in the engine's
// vector and what each of them carries after a staging outcome.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceFilter.h"

namespace {

// These tests build device records, pass them to the filter with a fixed list of supported
// devices, and compare what comes back. findSupportedDevice is checked first, on its own, through
// the list index it returns. filterSupportedDevices is then run with a staging status, and the
// tests read both its output vector and the fields it wrote into the records. The vectors hold
// plain pointers, so each record stays owned by its test and can still be examined after it was
// left out.
SPCIInfo pci(std::string device, std::string subDevice, std::string vendor, std::string subVendor,
             std::string componentID = "") {
  SPCIInfo info;
  // The component identifier is the last parameter so that a plain PCI identity can leave it out;
  // the display text stays empty.
  info.componentID = std::move(componentID);
  info.deviceID = std::move(device);
  info.subDeviceID = std::move(subDevice);
  info.vendorID = std::move(vendor);
  info.subVendorID = std::move(subVendor);
  return info;
}

// Supported devices as the package reader returns them: a component entry and
// a PCI entry (identifiers already padded by the reader).
const std::vector<SPCIInfo> kSupported = {
    pci("", "", "", "", "25227"),
    pci("001b", "10DE", "15b3", "0a6b", "30001"),
};

// Input of one selection case: an empty componentID means the record has to be found by its PCI
// identity.
struct Record {
  std::string componentID;
  SPCIInfo pci;
};

}  // namespace

// Entry 1 holds "10DE" in upper case while most cases pass "10de", so both sides must be folded
// before comparing. Padding fills up to four digits: "1b" becomes "001b" and "a6b" becomes "0a6b",
// but "0001b" already has five and stays different. Entry 0 has four empty PCI identifiers, which
// a plain comparison would find equal to an empty record; the last case rules that out.
TEST(DeviceFilter, SelectsByComponentIdentifierOrByPaddedCaseBlindPciIdentity) {
  const struct {
    const char* name;
    Record record;
    int expected;  // index into kSupported, -1: not selected
  } cases[] = {
      {"component identifier", {"25227", {}}, 0},
      {"component identifier differing in case", {"25227A", {}}, -1},
      {"component identifier is never compared by PCI",
       {"99999", pci("001b", "10de", "15b3", "0a6b")},
       -1},
      {"PCI identity", {"", pci("001b", "10de", "15b3", "0a6b")}, 1},
      {"short device identifier padded", {"", pci("1b", "10de", "15b3", "a6b")}, 1},
      {"upper-case record identifiers", {"", pci("001B", "10DE", "15B3", "0A6B")}, 1},
      {"longer identifier kept whole", {"", pci("0001b", "10de", "15b3", "0a6b")}, -1},
      {"one identifier differs", {"", pci("001b", "10de", "15b3", "0a6c")}, -1},
      {"empty identity matches no component entry", {"", {}}, -1},
  };
  for (const auto& c : cases) {
    CDeviceInfo device;
    device.setComponentID(c.record.componentID);
    device.setPCIInfo(c.record.pci);
    EXPECT_EQ(findSupportedDevice(device, kSupported), c.expected) << c.name;
  }
}

// Each row gives a staging status and the values expected in both selected records. The "reboot
// required" row is the one where the two numbers part: the update status is 2 while the device
// status is 0, because the staging itself succeeded.
TEST(DeviceFilter, WritesTheOutcomeIntoSelectedRecordsOnlyAndKeepsTheirOrder) {
  const struct {
    eExecutionStatus status;
    int updateStatus;
    int componentStatus;
    int pciStatus;  // a PCI-matched record's status; it held 1 before (an earlier context failed
                    // it)
    const char* message;
    int messageId;  // what the front end tells the outcome by (an earlier context left 63)
  } cases[] = {
      {EXEC_STATUS_STAGED, 0, 0, 0, "Operation Successful - Update Request Staged", 0},
      {EXEC_STATUS_PAYLOAD_EMPTY, 1, 1, 1, "The Operation failed", 0},
      // A failed staging never reads as "reboot required" (2).
      {EXEC_STATUS_STAGING_FAILED, 1, 1, 1, "The Operation failed", 0},
      {EXEC_STATUS_STAGED_REBOOT_REQUIRED, 2, 0, 0, "Operation Successful - Update Request Staged",
       0},
      // Not read is a failure that says so, never "reboot required", and its id says so too.
      {EXEC_STATUS_OUTCOME_NOT_READ, 1, 1, 1,
       "The update was handed to the controller and its outcome was not read", 74},
  };
  for (const auto& c : cases) {
    // The PCI record starts out as failed, so the successful rows prove that old values are
    // overwritten: status 1 becomes 0 and message 63 becomes 0. Records are built anew for each
    // row because the filter writes into them.
    auto pciDevice = std::make_unique<CDeviceInfo>();
    pciDevice->setPCIInfo(pci("1b", "10de", "15b3", "0a6b"));
    pciDevice->setStatus(1);
    pciDevice->setUpdateStatus(1);
    pciDevice->setMessageID(63);
    // Matches neither supported entry. Its status is set to 0 because a new record starts at -1.
    auto other = std::make_unique<CDeviceInfo>();
    other->setComponentID("4711");
    other->setStatus(0);
    auto component = std::make_unique<CDeviceInfo>();
    component->setComponentID("25227");
    // The unsupported record sits in the middle, so the expected selection shows both that it is
    // skipped and that the other two keep their order.
    std::vector<CDeviceInfo*> devices = {pciDevice.get(), other.get(), component.get()};

    std::vector<CDeviceInfo*> selection;
    filterSupportedDevices(devices, kSupported, c.status, selection);

    ASSERT_EQ(selection, (std::vector<CDeviceInfo*>{pciDevice.get(), component.get()})) << c.status;
    EXPECT_EQ(pciDevice->getUpdateStatus(), c.updateStatus) << c.status;
    EXPECT_EQ(pciDevice->getStatus(), c.pciStatus) << c.status;
    EXPECT_EQ(pciDevice->getErrorMsg(), c.message) << c.status;
    EXPECT_EQ(component->getUpdateStatus(), c.updateStatus) << c.status;
    EXPECT_EQ(component->getStatus(), c.componentStatus) << c.status;
    EXPECT_EQ(component->getErrorMsg(), c.message) << c.status;
    EXPECT_EQ(pciDevice->getMessageID(), c.messageId) << c.status;
    EXPECT_EQ(component->getMessageID(), c.messageId) << c.status;
    // The reboot flag follows the status alone: true in one row, false in the other four.
    const bool reboot = c.status == EXEC_STATUS_STAGED_REBOOT_REQUIRED;
    EXPECT_EQ(pciDevice->getRebootRequired(), reboot) << c.status;
    EXPECT_EQ(component->getRebootRequired(), reboot) << c.status;
    // The dropped record is untouched.
    EXPECT_EQ(other->getUpdateStatus(), 0);
    EXPECT_EQ(other->getStatus(), 0);
    EXPECT_EQ(other->getErrorMsg(), "");
    EXPECT_FALSE(other->getRebootRequired());
  }
}

TEST(DeviceFilter, APciRecordIsSelectedOnceForTwoMatchingEntries) {
  CDeviceInfo device;
  device.setPCIInfo(pci("001b", "10de", "15b3", "0a6b"));
  // The same entry twice: a filter that added a record per matching entry would return the device
  // two times here.
  std::vector<SPCIInfo> supported = {kSupported[1], kSupported[1]};
  std::vector<CDeviceInfo*> devices = {&device};
  std::vector<CDeviceInfo*> selection;
  filterSupportedDevices(devices, supported, EXEC_STATUS_STAGED, selection);
  EXPECT_EQ(selection, devices);
  EXPECT_EQ(device.getStatus(), 0);
  EXPECT_EQ(device.getUpdateStatus(), 0);
}

TEST(DeviceFilter, NothingIsSelectedWithoutSupportedDevicesOrRecords) {
  CDeviceInfo device;
  device.setComponentID("25227");
  // The null pointer checks that an empty slot in the engine's vector is tolerated.
  std::vector<CDeviceInfo*> devices = {&device, nullptr};
  std::vector<CDeviceInfo*> selection;
  filterSupportedDevices(devices, {}, EXEC_STATUS_STAGED, selection);
  EXPECT_TRUE(selection.empty());
  filterSupportedDevices({}, kSupported, EXEC_STATUS_STAGED, selection);
  EXPECT_TRUE(selection.empty());
  // -1 is the status a new record starts with, so neither call wrote an outcome into it.
  EXPECT_EQ(device.getStatus(), -1);
}
