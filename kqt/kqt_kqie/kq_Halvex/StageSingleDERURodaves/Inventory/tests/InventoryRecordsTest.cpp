// The KVL inventory text turned into device records, and the selective
// filter's ownership rules (ASan reports a record deleted twice or leaked).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tolvane.h"

namespace {

// Owns what the plug-in hands over, as the engine does.
struct Records {
  // The entries must be heap records that no other owner deletes; null entries do no harm.
  std::vector<CDeviceInfo*> list;
  ~Records() {
    for (CDeviceInfo* record : list) delete record;
  }
};

// Covers the three shapes the parser tells apart: a PCI device, a device with an empty vendorID
// and two Applications, and one without an Application. The NIC's vendorID and subVendorID differ
// only in case, so a change that folds case would show up.
const char* kTwoDevices = R"(<?xml version="1.0" encoding="UTF-8"?>
<RXVInventory lang="en">
  <Device componentID="1001" vendorID="15b3" deviceID="101b" subDeviceID="0006" subVendorID="15B3" display="NIC">
    <Application componentType="FRMW" version="1.2.3" display="NIC firmware"/>
  </Device>
  <Device componentID="25227" vendorID="" display="Pre-boot Diagnostics">
    <Application componentType="APAC" version="25.07.00" display="old"/>
    <Application componentType="APAC" version="25.08.00" display="Diagnostics"/>
  </Device>
  <Device componentID="4711" display="No application"/>
</RXVInventory>)";

}  // namespace

TEST(InventoryRecords, EachDeviceElementBecomesARecord) {
  Records records;
  ASSERT_TRUE(appendInventoryDevices(kTwoDevices, records.list));
  // Has to be an ASSERT: the lines below index the list up to 2.
  ASSERT_EQ(records.list.size(), 3u);

  const CDeviceInfo& nic = *records.list[0];
  EXPECT_EQ(nic.getDeviceType(), CDeviceInfo::PCI_DEVICE);
  // For a PCI device the identifier is found only in the PCI data. The filter test below relies on
  // this empty value to recognise the PCI record.
  EXPECT_EQ(nic.getComponentID(), "");
  EXPECT_EQ(nic.getPCIInfo().componentID, "1001");
  EXPECT_EQ(nic.getPCIInfo().deviceID, "101b");
  EXPECT_EQ(nic.getPCIInfo().subDeviceID, "0006");
  EXPECT_EQ(nic.getPCIInfo().vendorID, "15b3");
  EXPECT_EQ(nic.getPCIInfo().subVendorID, "15B3");
  EXPECT_EQ(nic.getPCIInfo().display, "");
  EXPECT_EQ(nic.getDeviceName(), "NIC");
  EXPECT_EQ(nic.getVersion(), "1.2.3");
  EXPECT_EQ(nic.getComponentType(), "FRMW");
  EXPECT_EQ(nic.getDisplay(), "NIC firmware");
  EXPECT_EQ(nic.getStatus(), 0);

  // An empty vendorID makes a component device; the last Application wins.
  const CDeviceInfo& diag = *records.list[1];
  EXPECT_EQ(diag.getDeviceType(), CDeviceInfo::NON_PCI_DEVICE);
  EXPECT_EQ(diag.getComponentID(), "25227");
  EXPECT_EQ(diag.getPCIInfo().vendorID, "");
  EXPECT_EQ(diag.getVersion(), "25.08.00");
  EXPECT_EQ(diag.getDisplay(), "Diagnostics");
  EXPECT_EQ(diag.getStatus(), 0);
  EXPECT_EQ(diag.getUpdateStatus(), 0);

  // Without an Application the record stays incomplete.
  EXPECT_EQ(records.list[2]->getStatus(), -1);
  EXPECT_EQ(records.list[2]->getVersion(), "");
}

// Each text fails for its own reason, yet all give the same result. The cut at 120 characters
// falls inside the first Device tag: the first two lines take 64, and the other 56 end within its
// deviceID attribute. The entity case has a valid root but no Device element.
TEST(InventoryRecords, TextsWithoutDevicesAppendNothingAndKeepWhatTheVectorHeld) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"not XML", "inventory"},
      {"cut short", std::string(kTwoDevices).substr(0, 120)},
      {"other root", "<Inventory><Device componentID=\"1\"/></Inventory>"},
      {"no device", "<RXVInventory/>"},
      {"external entity",
       "<!DOCTYPE RXVInventory [<!ENTITY e SYSTEM "
       "\"/etc/passwd\">]><RXVInventory>&e;</RXVInventory>"},
  };
  for (const auto& c : cases) {
    Records records;
    // One record is placed beforehand, so the size check shows that a failed parse neither clears
    // nor extends the vector.
    records.list.push_back(new CDeviceInfo());
    EXPECT_FALSE(appendInventoryDevices(c.text, records.list)) << c.name;
    EXPECT_EQ(records.list.size(), 1u) << c.name;
  }

  Records records;
  records.list.push_back(new CDeviceInfo());
  ASSERT_TRUE(appendInventoryDevices(kTwoDevices, records.list));
  // One earlier record plus the three parsed ones: a successful parse appends and does not
  // replace.
  EXPECT_EQ(records.list.size(), 4u);
}

TEST(InventoryRecords, EmptyFiltersReplaceTheCallersRecords) {
  // Lives on the stack, so a delete by the filter code would make the test crash or fail under
  // ASan.
  CDeviceInfo callers;  // stays the caller's: the plug-in neither keeps nor deletes it
  Records found;
  ASSERT_TRUE(appendInventoryDevices(kTwoDevices, found.list));
  // Copies the pointers, not the records, so the comparison below proves that the same objects
  // were handed over in the same order.
  const std::vector<CDeviceInfo*> expected = found.list;
  Records devices;
  std::vector<CDeviceInfo*> held = {&callers};
  selectInventoryRecords(found.list, {}, {}, held);
  EXPECT_EQ(held, expected);
  EXPECT_TRUE(found.list.empty());
  // The plain vector deletes nothing, so the three records are given to an owner that frees them
  // when the test ends.
  devices.list = held;
}

TEST(InventoryRecords, FiltersAppendEachMatchedRecordOnceAndDeleteTheRest) {
  // componentID is left empty on purpose: the match uses only the four PCI fields, so this entry
  // still finds the NIC that carries 1001.
  SPCIInfo nic;
  nic.deviceID = "101b";
  nic.subDeviceID = "0006";
  nic.vendorID = "15b3";
  nic.subVendorID = "15B3";
  // Repeated filter entries must not yield a record twice. In the second case the PCI record comes
  // first although an identifier is listed too, because the result follows the order of the
  // inventory and not that of the filters.
  const struct {
    const char* name;
    std::vector<std::string> ids;
    std::vector<SPCIInfo> pci;
    std::vector<std::string> kept;  // component identifiers (PCI record: "pci")
  } cases[] = {
      {"one identifier twice", {"25227", "25227"}, {}, {"25227"}},
      {"identifier and PCI identity", {"25227"}, {nic, nic}, {"pci", "25227"}},
      {"nothing matches", {"9"}, {}, {}},
  };
  for (const auto& c : cases) {
    Records found;
    ASSERT_TRUE(appendInventoryDevices(kTwoDevices, found.list));
    Records devices;
    CDeviceInfo earlier;
    // Stands for a record the caller already had; with a filter set it must survive at index 0.
    devices.list.push_back(new CDeviceInfo(earlier));
    selectInventoryRecords(found.list, c.ids, c.pci, devices.list);
    // The extra one is the earlier record, which also shifts the kept ones by one index below.
    // When nothing matches, all three parsed records are deleted and the size stays 1.
    ASSERT_EQ(devices.list.size(), c.kept.size() + 1) << c.name;
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const CDeviceInfo* record = devices.list[i + 1];
      EXPECT_EQ(record->getComponentID().empty() ? "pci" : record->getComponentID(), c.kept[i])
          << c.name;
    }
    // found must be empty even for the deleted records; otherwise its destructor would delete the
    // kept ones a second time.
    EXPECT_TRUE(found.list.empty());
  }
}
