// The USB network plug-ins' records: one complete engine record per Redfish
// inventory item, and the selective entry's filter.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "KQTImplRedfishSoftwareInventory.h"
#include "RedfishRecords.h"

TEST(RedfishRecords, ComponentAndPciItemsBecomeCompleteRecords) {
  const KQTImplDeviceInfo component("Pre-boot Diagnostics", "Diag", "25.05.00", "25227", "FRMW",
                                    IKQTDeviceInfo::DEVICE_COMPONENT, {});
  std::unique_ptr<CDeviceInfo> a(recordFromRedfishDevice(component));
  EXPECT_EQ(a->getStatus(), 0);
  EXPECT_EQ(a->getComponentID(), "25227");
  EXPECT_EQ(a->getDeviceType(), CDeviceInfo::NON_PCI_DEVICE);
  EXPECT_EQ(a->getVersion(), "25.05.00");
  EXPECT_EQ(a->getDisplay(), "Pre-boot Diagnostics");
  EXPECT_EQ(a->getDeviceName(), "Diag");

  const KQTImplDeviceInfo pci("NIC", "NIC", "1.2", "101", "FRMW", IKQTDeviceInfo::DEVICE_PCI,
                              {"16D7", "0001", "14E4", "1028"});
  std::unique_ptr<CDeviceInfo> b(recordFromRedfishDevice(pci));
  EXPECT_EQ(b->getDeviceType(), CDeviceInfo::PCI_DEVICE);
  EXPECT_EQ(b->getPCIInfo().vendorID, "14E4");
  EXPECT_EQ(b->getPCIInfo().componentID, "101");
}

// An inventory that the controller's Redfish service could not give is one failure record naming
// the cause (the engine's inventory document reports it, and the run fails with it), never a
// complete record nor none.
TEST(RedfishRecords, AnInventoryThatCouldNotBeReadIsAFailureRecordNamingItsCause) {
  std::unique_ptr<CDeviceInfo> record(inventoryFailureRecord("the controller answered busy"));
  EXPECT_EQ(record->getStatus(), 1);
  EXPECT_EQ(record->getErrorMsg(),
            "The installed versions could not be read from the controller's Redfish service: the "
            "controller answered busy");
}

TEST(RedfishRecords, SelectiveFilterKeepsNamedRecordsAndDeletesTheRest) {
  const auto make = [](const char* id, bool isPci) {
    auto* r = new CDeviceInfo();
    if (isPci) {
      SPCIInfo p;
      p.deviceID = "16d7";
      p.subDeviceID = "0001";
      p.vendorID = "14e4";
      p.subVendorID = "1028";
      r->setPCIInfo(p);
      r->setDeviceType(CDeviceInfo::PCI_DEVICE);
    } else {
      r->setComponentID(id);
      r->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
    }
    return r;
  };
  SPCIInfo wanted;
  wanted.deviceID = "16D7";  // compared without regard to case
  wanted.subDeviceID = "0001";
  wanted.vendorID = "14E4";
  wanted.subVendorID = "1028";
  const struct {
    const char* name;
    std::vector<std::string> ids;
    std::vector<SPCIInfo> pci;
    size_t kept;
  } cases[] = {
      {"no filter keeps all", {}, {}, 3},   {"by component", {"25227"}, {}, 1},
      {"by PCI identity", {}, {wanted}, 1}, {"both", {"159"}, {wanted}, 2},
      {"nothing named", {"999"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CDeviceInfo*> found = {make("25227", false), make("159", false), make("", true)};
    std::vector<CDeviceInfo*> kept;
    selectRedfishRecords(found, c.ids, c.pci, kept);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(kept.size(), c.kept);
    for (CDeviceInfo* r : kept) delete r;
  }
}

// libkestrin's outcome of several images is the most demanding of them.
TEST(RedfishUpdateOutcome, TheMostDemandingOfAllImagesCounts) {
  using kqt::Outcome;
  const struct {
    std::vector<Outcome> images;  // each image's outcome in turn
    Outcome outcome;
  } cases[] = {
      {{Outcome::Applied, Outcome::Applied}, Outcome::Applied},
      // An earlier reboot is not lost to a later plain success; a power cycle covers a reboot.
      {{Outcome::AppliedRebootPending, Outcome::Applied}, Outcome::AppliedRebootPending},
      {{Outcome::AppliedPowerCyclePending, Outcome::Applied, Outcome::AppliedRebootPending},
       Outcome::AppliedPowerCyclePending},
      {{Outcome::Applied, Outcome::AppliedRebootPending, Outcome::AppliedPowerCyclePending},
       Outcome::AppliedPowerCyclePending},
      // Not applied anywhere is not applied.
      {{Outcome::AppliedPowerCyclePending, Outcome::NotApplied}, Outcome::NotApplied},
      {{Outcome::NotApplied, Outcome::Applied}, Outcome::NotApplied},
      // An update the controller took whose outcome was not read may be installed: never a
      // plain failure, nor lost to a later success.
      {{Outcome::HandedOverNotRead}, Outcome::HandedOverNotRead},
      {{Outcome::Applied, Outcome::HandedOverNotRead}, Outcome::HandedOverNotRead},
      {{Outcome::HandedOverNotRead, Outcome::NotApplied}, Outcome::HandedOverNotRead},
      {{Outcome::NotApplied, Outcome::HandedOverNotRead}, Outcome::HandedOverNotRead},
      {{Outcome::NotRead, Outcome::NotApplied}, Outcome::NotRead},
  };
  for (const auto& c : cases) {
    kqt::RunOutcome outcome{c.images.front(), ""};
    for (Outcome image : c.images) outcome = mostDemanding(outcome, {image, ""});
    EXPECT_EQ(outcome.kind, c.outcome) << ::testing::PrintToString(c.images);
  }
}

TEST(RedfishUpdateOutcome, OnlyRegularFilesArePushed) {
  char pattern[] = "/var/tmp/kqt-payload.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const auto path = [&](const char* name) { return dir + "/" + name; };
  std::ofstream(path("grl002.zip")) << "image";
  std::ofstream(path("grl002.zip.sig")) << "signature";
  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/etc/hostname", path("link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::vector<std::string> entries = {path("grl002.zip"), path("grl002.zip.sig"),
                                            path("folder"),     path("link.zip"),
                                            path("fifo"),       path("missing")};
  EXPECT_EQ(imageFiles(entries), std::vector<std::string>{path("grl002.zip")});
  std::filesystem::remove_all(dir);
}
