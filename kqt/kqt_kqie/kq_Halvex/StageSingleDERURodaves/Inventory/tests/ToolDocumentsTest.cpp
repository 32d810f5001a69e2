// The stand-alone partition tool's package reading, its Lookup.xml inventory
// and its result documents.
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "CInvHelper.h"
#include "CLogger.h"
#include "ZarnTestSupport.h"
#include "cXMLParserWriter.h"

namespace {

// Runs the tool's XML, file-list and update steps against a scripted controller and files in a
// working folder. InvParserWriter loads the Lookup.xml rows that fit a storage kind and carries
// over the KVL devices they name. BuildDeviceVec turns such device text into the records
// UpdParserWriter needs before it can compare versions. The update tests then read the
// controller's recorded requests to see the state flag set and put back. Of the three rows here
// two are Full and one is Lite, and two share component 18981.
const char kLookup[] =
    "<?xml version=\"1.0\"?>\n<GraelIEConfig>\n"
    "  <Device Name=\"Calvoret\" componentID=\"18981\" IE_Update=\"True\" Installable=\"True\" "
    "PartitionId=\"GRL002\""
    " WinDirectory=\"\\\" LxDirectory=\"/\" GraelType=\"Full\"/>\n"
    "  <Device Name=\"Calvoret\" componentID=\"18981\" IE_Update=\"True\" Installable=\"True\" "
    "PartitionId=\"GRL102\""
    " WinDirectory=\"\\\" LxDirectory=\"/\" GraelType=\"Lite\"/>\n"
    "  <Device Name=\"Ostrel\" componentID=\"25227\" IE_Update=\"True\" Installable=\"True\" "
    "PartitionId=\"GRL002\""
    " WinDirectory=\"\\\" LxDirectory=\"/\" GraelType=\"Full\"/>\n"
    "</GraelIEConfig>\n";

// Only 25227 has a lookup row; 159 has none, and the lookup's 18981 is absent here. The attributes
// "extra" and "other" are there to be dropped on the way through.
const char kKvl[] =
    "<?xml version=\"1.0\"?><RXVInventory><Device componentID=\"25227\" display=\"Diag\" "
    "extra=\"x\">"
    "<Application componentType=\"APAC\" version=\"25.07.00\" display=\"Diag\" "
    "other=\"y\"/></Device>"
    "<Device componentID=\"159\" display=\"BIOS\"><Application componentType=\"BIOS\" "
    "version=\"2.1\"/></Device>"
    "</RXVInventory>";

// Prepares a controller that refuses the storage-type request, a Lookup.xml, and a null-terminated
// array of program paths. The folder of the first path is where the tool finds its files, so the
// program path lies inside the working folder although no such program exists.
class ToolDocumentsTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the lines below use its workDirectory.
    ZarnClientTest::SetUp();
    controller.fallback = [](const Bytes& r) {
      // No storage on the controller: the storage-type request is refused.
      return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAD ? Status(0xC1) : Status(0);
    };
    std::ofstream(workDirectory / "Lookup.xml") << kLookup;
    program = (workDirectory / "tool").string();
    // Points into program's own buffer, so program must not be assigned again while paths is in
    // use.
    paths[0] = program.data();
  }
  // Writes a package file with the fixed version 25.08.01 around the given body and returns its
  // full path. The stream is a temporary, so the file is flushed and closed before the path is
  // handed out.
  std::string PackageFile(const std::string& name, const std::string& body) {
    const auto path = workDirectory / name;
    std::ofstream(path) << "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"25.08.01\">"
                        << body << "</SoftwareComponent>";
    return path.string();
  }
  std::string program;
  char* paths[2] = {nullptr, nullptr};
};

TEST_F(ToolDocumentsTest, LookupRowsByStorageKindAndTheKvlDevicesTheyName) {
  // Kind 1 takes the two Full rows, kind 2 the single Lite row, kind 0 all three and kind 3 none.
  // Kind 2 thus loads a row and still yields no device: its only component, 18981, does not occur
  // in the KVL text. The call reports 1 in each case, so an empty result is not a failure.
  const struct {
    int kind;
    size_t rows;
  } cases[] = {{2, 1}, {1, 2}, {0, 3}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    cXMLParserWriter tool;
    std::stringstream kvl(kKvl), devices;
    std::string error;
    int kind = c.kind;
    EXPECT_EQ(tool.InvParserWriter(kvl, devices, paths, error, kind), 1);
    EXPECT_EQ(tool.lookupDevices().size(), c.rows);
    // Component 25227 is named by a Full row only, so it comes through for kinds 1 and 0.
    const bool ostrel = c.kind == 1 || c.kind == 0;
    // Only the listed attributes are carried on.
    EXPECT_EQ(devices.str(),
              ostrel ? "<Device componentID=\"25227\" display=\"Diag\">\n  <Application "
                       "componentType=\"APAC\" version=\"25.07.00\" display=\"Diag\"/>\n</Device>"
                     : "");
  }
}

TEST_F(ToolDocumentsTest, ComponentIdentifierIsComparedNotEvaluated) {
  // Pasted into a query of the form Device[@componentID = "..."], this identifier would close the
  // quote and add a second branch that selects device 159, which kKvl does contain. The empty
  // result below shows it is matched as plain text. The attribute is in single quotes so that it
  // can hold the double ones.
  std::ofstream(workDirectory / "Lookup.xml")
      << "<GraelIEConfig><Device Name=\"x\" componentID='0\"] | "
         "//Device[@componentID=\"159'/></GraelIEConfig>";
  cXMLParserWriter tool;
  std::stringstream kvl(kKvl), devices;
  std::string error;
  int kind = 0;
  EXPECT_EQ(tool.InvParserWriter(kvl, devices, paths, error, kind), 1);
  EXPECT_EQ(devices.str(), "");
}

TEST_F(ToolDocumentsTest, LookupFileFailures) {
  // A missing table and one with a foreign root element are told apart by their texts; both make
  // the call return 0 instead of 1.
  const struct {
    const char* content;
    const char* error;
  } cases[] = {
      {nullptr, "\nInternal Error: Lookup.xml file is missing"},
      {"<Other/>", "\nInternal Error: Lookup.xml file Error"},
  };
  for (const auto& c : cases) {
    // The fixture has already written a good table, which must be gone for the null case to mean a
    // missing file.
    std::filesystem::remove(workDirectory / "Lookup.xml");
    if (c.content != nullptr) std::ofstream(workDirectory / "Lookup.xml") << c.content;
    cXMLParserWriter tool;
    std::stringstream kvl(kKvl), devices;
    std::string error;
    int kind = 0;
    EXPECT_EQ(tool.InvParserWriter(kvl, devices, paths, error, kind), 0);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ToolDocumentsTest, PackageRecordWithTheLookupName) {
  cXMLParserWriter tool;
  std::stringstream kvl(kKvl), devices;
  std::string error;
  int kind = 0;
  // Has to run before the package is read: it loads the lookup rows, and the display name "Ostrel"
  // comes from the row whose componentID is the package's 25227. Kind 0 loads the rows of both
  // storage types.
  tool.InvParserWriter(kvl, devices, paths, error, kind);
  ASSERT_TRUE(tool.GetRukPkgDevInfo(KQT_SHIPPED_PACKAGE_XML));
  const SPkgDevInfo& record = tool.updatePackage();
  EXPECT_EQ(record.compId, "25227");
  EXPECT_EQ(record.displayName, "Ostrel");
  EXPECT_EQ(record.compType, "APAC");
  EXPECT_EQ(record.version, "25.08.01");
  std::stringstream piece;
  // Builds the device element for the given component from the package, in the same shape as the
  // devices taken from the KVL text, but with the lookup's name and the package's version.
  ASSERT_TRUE(tool.GetInvFromPkgXML("25227", piece, KQT_SHIPPED_PACKAGE_XML));
  EXPECT_EQ(piece.str(),
            "<Device componentID=\"25227\" display=\"Ostrel\" AgentID=\"3\">\n<Application "
            "componentType=\"APAC\" version=\"25.08.01\" display=\"Ostrel\"/>\n</Device>");
  // A second read appends.
  ASSERT_TRUE(tool.GetRukPkgDevInfo(KQT_SHIPPED_PACKAGE_XML));
  EXPECT_EQ(tool.updatePackage().compId, "2522725227");
}

TEST_F(ToolDocumentsTest, PackageRecordEdgeCases) {
  // One storage client at a time, as the tool has it.
  {
    cXMLParserWriter typeless;
    ASSERT_TRUE(typeless.GetRukPkgDevInfo(
        PackageFile("a.xml",
                    "<ComponentType value=\"\"/><SupportedDevices><Device "
                    "componentID=\"7\"/></SupportedDevices>")));
    // An empty component type falls back to APAC, and the missing name does not make the read
    // fail.
    EXPECT_EQ(typeless.updatePackage().compType, "APAC");
    EXPECT_EQ(typeless.updatePackage().displayName, "");  // no lookup rows loaded
  }
  {
    cXMLParserWriter noId;
    // A device without an identifier makes the whole read fail, and nothing is left half filled:
    // the file names type FRMW and version 25.08.01, yet both stay empty in the record.
    EXPECT_FALSE(noId.GetRukPkgDevInfo(
        PackageFile("b.xml",
                    "<ComponentType value=\"FRMW\"/><SupportedDevices><Device "
                    "componentID=\"\"/></SupportedDevices>")));
    EXPECT_EQ(noId.updatePackage().compType, "");
    EXPECT_EQ(noId.updatePackage().version, "");
  }
  const struct {
    const char* label;
    uint32_t id;
  } labels[] = {{"GRL002", 2}, {"GRL101", 101}, {"GRLA02", 0}, {"GRL01", 0}};
  // The partition number is the three digits after GRL, so "GRL101" gives 101. A letter among the
  // digits or a label that is too short gives 0, which therefore means no valid partition.
  for (const auto& l : labels) EXPECT_EQ(getPartId(l.label), l.id) << l.label;
}

TEST_F(ToolDocumentsTest, ResultDocumentsAndTheirStatus) {
  cXMLParserWriter tool;
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
  // Success is code 0 for both documents, but the failure code differs: 1 for an inventory and 2
  // for an update. The other document's failure code adds no status element at all, and kind 0
  // suppresses it even for the right code. The document itself is complete in each case.
  const struct {
    bool update;
    int code;
    int kind;
    const char* status;
  } cases[] = {
      {false, 0, 1,
       "<SPStatus result = \"true\"><Message id=\"0\"> Inventory Success </Message></SPStatus>"},
      {true, 0, 2,
       "<SPStatus result = \"true\"><Message id=\"0\"> Update Success </Message></SPStatus>"},
      {false, 1, 1,
       "<SPStatus result = \"false\"><Message id=\"1\"> Inventory Failure: "
       "why</Message></SPStatus>"},
      {true, 2, 1,
       "<SPStatus result = \"false\"><Message id=\"2\"> Update Failure: why</Message></SPStatus>"},
      {false, 2, 1, ""},
      {true, 1, 1, ""},
      {false, 1, 0, ""},  // no storage: never a status
  };
  for (const auto& c : cases) {
    // A fresh stream per case, since writing the document may read it to its end.
    std::stringstream devices("<Device/>");
    const std::string document = c.update
                                     ? tool.GetUpdateXmlToString(devices, c.code, "why", c.kind)
                                     : tool.GetInventoryXmlToString(devices, c.code, "why", c.kind);
    EXPECT_EQ(document,
              head + (c.update ? "<RXVExecution lang=\"en\">" : "<RXVInventory lang=\"en\">") +
                  "<Device/>" + c.status + (c.update ? "</RXVExecution>" : "</RXVInventory>"));
  }
  std::stringstream devices;
  std::string error;
  // The folder "none" does not exist and is not created by the call, so opening the result file
  // fails. Inventory and update report this with different texts, and each replaces what error
  // held before.
  EXPECT_FALSE(
      tool.GetInventoryXmlToFile(devices, (workDirectory / "none/inv.xml").string(), 0, error, 1));
  EXPECT_EQ(error, "\nInternal Error: Cannot open XML Result File ");
  EXPECT_FALSE(
      tool.GetUpdateXmlToFile(devices, (workDirectory / "none/upd.xml").string(), 0, error, 1));
  EXPECT_EQ(error, "\nInternal Error: XML Output File Error.");
  EXPECT_TRUE(
      tool.GetInventoryXmlToFile(devices, (workDirectory / "inv.xml").string(), 0, error, 0));
  // The file form ends with a line feed that the string form above does not have.
  EXPECT_EQ(ReadFile("inv.xml"), head + "<RXVInventory lang=\"en\"></RXVInventory>\n");
}

TEST_F(ToolDocumentsTest, DeviceListKeepsDevicesWithAnApplication) {
  cXMLParserWriter tool;
  // Two sibling elements without a common root, which by XML rules is a fragment and not a
  // document; InvParserWriter writes its devices in this form too. Device 2 has no Application,
  // hence no version to compare, and is left out.
  std::stringstream devices(
      "<Device componentID=\"1\" display=\"A\"><Application componentType=\"T\" version=\"1.0\"/>"
      "</Device><Device componentID=\"2\"/>");
  ASSERT_TRUE(tool.BuildDeviceVec(devices, "", 1));
  ASSERT_EQ(tool.inventoryDevices().size(), 1u);
  EXPECT_EQ(tool.inventoryDevices()[0]->compId, "1");
  EXPECT_EQ(tool.inventoryDevices()[0]->version, "1.0");
}

TEST_F(ToolDocumentsTest, FileListPutsEachFolderBeforeItsContents) {
  namespace fs = std::filesystem;
  const fs::path payload = workDirectory / "payload";
  fs::create_directories(payload / "sub");
  std::ofstream(payload / "top.bin") << "top";
  std::ofstream(payload / "sub" / "inner.bin") << "inner!";
  cXMLParserWriter tool;
  std::vector<file_entry> list;
  // The two prefixes start the two spellings of each target: sub/inner.bin becomes
  // "/sub/inner.bin" and "\sub\inner.bin". The number 2 is recorded as the partition of each entry
  // checked below.
  ASSERT_TRUE(tool.CreateFileList(payload.string(), "/", "\\", 2, list, false));
  ASSERT_EQ(list.size(), 3u);
  // Folder entry (mode 8) right before its file, whatever the folder order.
  size_t folder = list[0].mode == 8 ? 0 : 1;
  EXPECT_EQ(list[folder].target, "/sub");
  EXPECT_EQ(list[folder].winTarget, "\\sub");
  EXPECT_EQ(list[folder + 1].target, "/sub/inner.bin");
  EXPECT_EQ(list[folder + 1].winTarget, "\\sub\\inner.bin");
  // The content "inner!" is six bytes long.
  EXPECT_EQ(list[folder + 1].size(), 6u);
  EXPECT_EQ(list[folder + 1].copy, 1u);
  EXPECT_EQ(list[folder + 1].partition, 2u);
  EXPECT_EQ(list[folder + 1].sourceDigest.size(), 32u);
  // An empty folder lists nothing; a single file is listed by its name.
  fs::create_directories(workDirectory / "empty");
  // The false result is what tells the caller that there was nothing to list; the list passed in
  // still holds the entries of the first call.
  EXPECT_FALSE(tool.CreateFileList((workDirectory / "empty").string(), "/", "\\", 2, list, false));
  std::vector<file_entry> single;
  ASSERT_TRUE(tool.CreateFileList((payload / "top.bin").string(), "/", "\\", 102, single, true));
  EXPECT_EQ(single[0].target, "/top.bin");
}

TEST_F(ToolDocumentsTest, MergeKeepsChangedFilesDropsSameOnesAndDeletesStrays) {
  namespace fs = std::filesystem;
  const fs::path payload = workDirectory / "payload", partition = workDirectory / "GRL002";
  fs::create_directories(payload);
  fs::create_directories(partition);
  // Each name covers one outcome: same.bin is equal on both sides, resized.bin has 11 bytes
  // against 3, kept.cfg is only in the payload and stray.bin only on the partition.
  std::ofstream(payload / "same.bin") << "same";
  std::ofstream(payload / "resized.bin") << "new content";
  std::ofstream(payload / "kept.cfg") << "payload copy";
  std::ofstream(partition / "same.bin") << "same";
  std::ofstream(partition / "resized.bin") << "old";
  std::ofstream(partition / "stray.bin") << "gone";
  cXMLParserWriter tool;
  std::vector<file_entry> list;
  // The merge works on this list in place, so the payload has to be listed first; each file starts
  // out marked for copying.
  ASSERT_TRUE(tool.CreateFileList(payload.string(), "/", "\\", 2, list, false));
  // An entry is the Windows spelling of the target with its line feed still attached. The list is
  // not local to this test, so it is emptied after the merge; a leftover entry could hold back a
  // file in a later one.
  dontModList = {"\\kept.cfg\n"};
  EXPECT_EQ(tool.MergeGraelList(partition.string(), partition.string(), "/", "\\", 2, list), 0);
  dontModList.clear();
  // Returns a pointer into the list, or null when the target is absent. It is called afresh for
  // each check because adding entries to a vector can move them and leave older pointers dangling.
  const auto find = [&list](const std::string& target) -> const file_entry* {
    for (const auto& e : list)
      if (e.target == target) return &e;
    return nullptr;
  };
  ASSERT_NE(find("/same.bin"), nullptr);
  EXPECT_EQ(find("/same.bin")->copy, 0u);
  // Equal sizes alone do not prove equal files; the copy is dropped with both digests filled in
  // and the same.
  EXPECT_EQ(find("/same.bin")->partitionDigest, find("/same.bin")->sourceDigest);
  EXPECT_EQ(find("/resized.bin")->copy, 1u);
  // The sizes already differ, so the file is copied and the partition side's digest stays empty.
  EXPECT_EQ(find("/resized.bin")->partitionDigest, "");
  EXPECT_EQ(find("/kept.cfg")->copy, 0u);  // named by DONTMOD.CFG
  ASSERT_NE(find("/stray.bin"), nullptr);
  // A file found only on the partition gets an entry of its own, with mode 5 marking it for
  // deletion.
  EXPECT_EQ(find("/stray.bin")->mode, 5u);
  EXPECT_EQ(find("/stray.bin")->winTarget, "\\stray.bin");
  // An empty partition changes nothing.
  fs::create_directories(workDirectory / "blank");
  const size_t before = list.size();
  // Strays come from what is found on the partition, so with nothing there the list keeps its
  // length, and the result is still 0.
  EXPECT_EQ(tool.MergeGraelList((workDirectory / "blank").string(), "", "/", "\\", 2, list), 0);
  EXPECT_EQ(list.size(), before);
}

TEST(ToolVersionCompare, PackageNewerByNumbers) {
  // The numbers are compared from left to right: 25.08.01 against 25.07.00 is decided at 8 > 7,
  // and 1.10 against 1.9 at 10 > 9, where a text comparison would say the opposite. "2025a12" and
  // "2025.12" both read as 2025 and 12, so neither is newer. When one version runs out first, the
  // longer one is newer.
  const struct {
    const char* package;
    const char* installed;
    bool newer;
  } cases[] = {
      {"25.08.01", "25.07.00", true}, {"25.08.01", "25.08.01", false},  // equal: not needed
      {"25.08.01", "25.08", true},                            // the installed version is a prefix
      {"25.08", "25.08.01", false},   {"1.10", "1.9", true},  // numbers, not text
      {"2025a12", "2025.12", false},  // a letter separates numbers like a dot
      {"25.08.01", "none", false},    // no digits: not needed
  };
  for (const auto& c : cases)
    EXPECT_EQ(cXMLParserWriter::isPackageNewer(c.package, c.installed), c.newer)
        << c.package << " vs " << c.installed;
}

TEST_F(ToolDocumentsTest, UpdateNotNeededPutsTheStateFlagBack) {
  std::filesystem::copy_file(KQT_SHIPPED_PACKAGE_XML, workDirectory / "package.xml");
  cXMLParserWriter tool;
  ToolComponents components;
  // The configurator's identifier is that of the shipped package's device, which ties the
  // installed record to the package.
  components.configurator = "25227";
  tool.SetToolComponents(components);
  std::stringstream empty;
  std::string error;
  int kind = 1;
  // BuildDeviceVec has not run yet, so there is no installed version to compare with, and the call
  // fails before any update.
  EXPECT_FALSE(tool.UpdParserWriter(false, paths, empty, error, kind));
  EXPECT_EQ(error, "\nInternal Error: Inventory Vector Error");

  std::stringstream inventory(
      "<Device componentID=\"25227\"><Application componentType=\"APAC\" "
      "version=\"25.08.01\"/></Device>");
  // The installed 25.08.01 equals the package's version, and without force that means there is
  // nothing to do. This counts as success: the call returns true and gives the reason in the error
  // text.
  ASSERT_TRUE(tool.BuildDeviceVec(inventory, "", 1));
  // The controller's state flag reads 1 (the GUI flag).
  controller.fallback = [](const Bytes& r) {
    // Request 0x10 reads the state flag, which is the third data byte of the answer; request 0x11
    // writes it, with the new value at index 6 of the request.
    if (r.size() > 2 && r[0] == 0x30 && r[1] == 0xA2 && r[2] == 0x10)
      return Status(0, {0, 0, 1, 0, 0});
    return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAD ? Status(0xC1) : Status(0);
  };
  // Forgets the requests made so far, so that the two writes counted below belong to this one
  // call.
  controller.requests.clear();
  std::stringstream devices;
  EXPECT_TRUE(tool.UpdParserWriter(false, paths, devices, error, kind));
  EXPECT_EQ(error, "Update not Needed\n");
  const auto sets = controller.Matching({0x30, 0xA2, 0x11});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0][6], 4);  // field service for the update
  EXPECT_EQ(sets[1][6], 1);  // and back to what it was
}

TEST_F(ToolDocumentsTest, AFailedPartitionUpdatePutsTheStateFlagBack) {
  std::filesystem::copy_file(KQT_SHIPPED_PACKAGE_XML, workDirectory / "package.xml");
  cXMLParserWriter tool;
  ToolComponents components;
  components.configurator = "25227";
  tool.SetToolComponents(components);
  std::stringstream inventory(
      "<Device componentID=\"25227\"><Application componentType=\"APAC\" "
      "version=\"25.07.00\"/></Device>");
  ASSERT_TRUE(tool.BuildDeviceVec(inventory, "", 1));
  // The state flag reads 0; the controller generation cannot be read, so the update fails
  // before any copy, after an earlier copy of this client that was not verified.
  controller.fallback = [](const Bytes& r) {
    if (r.size() > 2 && r[0] == 0x30 && r[1] == 0xA2 && r[2] == 0x10)
      return Status(0, {0, 0, 0, 0, 0});
    // This is the failure the test needs: force and the older installed 25.07.00 both call for an
    // update, which then stops here because the controller does not answer.
    if (r.size() > 1 && r[0] == 0x30 && r[1] == 0xBD) return TransportFailure();
    return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAD ? Status(0xC1) : Status(0);
  };
  tool.storage()->copyVerified = 0;
  controller.requests.clear();
  std::stringstream devices;
  std::string error;
  int kind = 1;
  EXPECT_FALSE(tool.UpdParserWriter(true, paths, devices, error, kind));
  const auto sets = controller.Matching({0x30, 0xA2, 0x11});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0][6], 4);
  // The old value 0 is written back like any other; it must not be mistaken for "no flag was
  // saved".
  EXPECT_EQ(sets[1][6], 0);
}

TEST_F(ToolDocumentsTest, TwoConfiguratorsSaveAndRestoreTheStateFlagOnce) {
  std::filesystem::copy_file(KQT_SHIPPED_PACKAGE_XML, workDirectory / "package.xml");
  // Both ways out of the update are covered. With force the unreadable controller generation ends
  // it in failure; without force the installed 99.0 is above the package's 25.08.01, so no update
  // is needed.
  const struct {
    const char* name;
    bool force;
    const char* installed;  // the package's device's installed version
  } cases[] = {
      // The controller generation cannot be read: the update fails.
      {"update failed", true, "25.07.00"},
      {"update not needed", false, "99.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cXMLParserWriter tool;
    ToolComponents components;
    components.configurator = "25227";
    components.configuratorLite = "30000";
    tool.SetToolComponents(components);
    // The lite configurator comes first; the package's device is the second.
    std::stringstream inventory(
        "<Device componentID=\"30000\"><Application componentType=\"APAC\" "
        "version=\"1.0\"/></Device><Device componentID=\"25227\"><Application "
        "componentType=\"APAC\" version=\"" +
        std::string(c.installed) + "\"/></Device>");
    ASSERT_TRUE(tool.BuildDeviceVec(inventory, "", 1));
    ASSERT_EQ(tool.inventoryDevices().size(), 2u);
    // The controller keeps the flag it is given; it starts at 5.
    auto flag = std::make_shared<unsigned char>(5);
    // Unlike a fixed answer, this controller returns what was last written. If the flag were saved
    // once per configurator, the second read would give the 4 set for the update, and 4 instead of
    // 5 would be put back at the end.
    controller.fallback = [flag](const Bytes& r) {
      if (r.size() > 2 && r[0] == 0x30 && r[1] == 0xA2 && r[2] == 0x10)
        return Status(0, {0, 0, *flag});
      if (r.size() > 6 && r[0] == 0x30 && r[1] == 0xA2 && r[2] == 0x11) *flag = r[6];
      if (r.size() > 1 && r[0] == 0x30 && r[1] == 0xBD) return TransportFailure();
      return r.size() > 1 && r[0] == 0x30 && r[1] == 0xAD ? Status(0xC1) : Status(0);
    };
    controller.requests.clear();
    std::stringstream devices;
    std::string error;
    int kind = 1;
    tool.UpdParserWriter(c.force, paths, devices, error, kind);
    const auto sets = controller.Matching({0x30, 0xA2, 0x11});
    // Two configurators still make just one pair of writes: 4 on the way in, 5 on the way out.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0][6], 4);
    EXPECT_EQ(sets[1][6], 5) << "the controller's own flag is put back";
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x10}).size(), 1u) << "read once";
  }
}

TEST_F(ToolDocumentsTest, TheHelpersSecondStreamGivesTheToolsInventoryDocument) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVInventory lang=\"en\">";
  const struct {
    int code;
    const char* error;
    int kind;
    std::string status;
  } cases[] = {
      {0, "", 1,
       "<SPStatus result = \"true\"><Message id=\"0\"> Inventory Success </Message></SPStatus>"},
      {1, "no KVL", 2,
       "<SPStatus result = \"false\"><Message id=\"1\"> Inventory Failure: no KVL</Message>"
       "</SPStatus>"},
      {0, "", 0, ""},  // no storage: no status element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code * 10 + c.kind);
    CInvHelper helper;
    // Filled beforehand to show that the document replaces the caller's text and is not added to
    // it.
    std::string output = "earlier text";
    std::string error = c.error;
    int kind = c.kind;
    // The result is 1 for the failure document too: it says that a document was made, while the
    // inventory's own outcome is in the status element.
    EXPECT_EQ(helper.GetInvOutput(output, c.code, error, kind), 1);
    EXPECT_EQ(output, head + c.status + "</RXVInventory>");
  }
}

// The texts a front end built on the tool prints, and the names it reads, as the tool's own.
TEST_F(ToolDocumentsTest, TheToolsNamedTexts) {
  using namespace tool_text;
  // The names are compared letter by letter because they are also used to read files:
  // "Discription" is the attribute the error table really has, so correcting its spelling would
  // lose the texts. QUERYCOMPID and XPATH_SUFFIX enclose an identifier, as in
  // /RXVInventory/Device[@componentID = "25227"].
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {CONFIG_FILE_NAME, "Lookup.xml"},
      {RUK_PACKAGE_NAME, "package.xml"},
      {PAYLOAD_DIR, "payload"},
      {ERROR_FILE_NAME, "ErrorCodes.xml"},
      {GRL102_ZIP, "GRL102.ZIP"},
      {dontModFile, "DONTMOD.CFG"},
      {DEBUG_FILE_NAME, "Debug.log"},
      {QUERYCOMPID, "/RXVInventory/Device[@componentID = \""},
      {XPATH_SUFFIX, "\"]"},
      {DESC, "Discription"},
      {GRAELIETYPE, "APAC"},
      {PNX_PART_FULL, "GRL001"},
      {PNX_PART_LITE, "GRL101"},
      {ERR_INV_VEC, "\nInternal Error: Inventory Vector Error"},
      {ERR_RUK_PKG, "\nInternal Error: RUK Package.xml file Error"},
      {UPD_NO_NEED, "Update not Needed\n"},
      {VER_NOT_FOUND, "Version not found in the Version comparision\n"},
      {CREATE_FILE_ERR, "\nInternal Error: payload directory is empty"},
      {NO_ERRCODE, "\nInternal Error: ErrorCode not Found in ErrorCodes File"},
      {ERR_INVALID_INV_UPDATE,
       "\nERROR : -i (Inventory) and -u (Update) options together is an invalid option.\n"},
      {ERR_IVALID_INPUT, "\nERROR: The CLI options specified are incorrect.\n"},
      {ERR_DEBUG_MODE,
       "\nERROR: The -d Option can be valid if -i or -u option is present in the CLI options.\n"},
      {ERR_OUTPUT_FILE, "\nERROR: Output File Name Not Specified. \n"},
      {ERR_NO_VALUE, "\nERROR: There is no File Name or File Path specified.\n"},
      {ERR_NO_CLI, "\nERROR: The CLI arguments specified are invalid.\n"},
      {ERR_FORCE_UP, "\nERROR: The -f option should be coupled with -u option.\n"},
      {ERR_OPT_NO_VALUE,
       "\nERROR: The options -i, -u, -f, -h, -? does not need file name or file path.\n"},
      {ERR_FILE_OPEN, "\nERROR: Cannot open File "},
      {ERR_WRITE_FILE, "\nERROR: The Write to File failed.\n"},
      {ERR_DEBUG_FILE, "\nERROR: The Debug File name not specified.\n"},
      {ERR_FILE_LOCATE, "\nERROR: Cannot locate file "},
      {ERR_NO_MEM, "\nERROR: Insufficient memory! \n"},
      {ERR_OPEN_IMAGE, "\nERROR: Failed to open image file "},
      {ERR_READ_IMAGE, "\nERROR: Fail to read image file "},
      {ERR_BYPASS_IMAGE, "\nBypass download image "},
      {ERR_KVL_FAIL, "\nUpdate Success. UpdateKVL Error: "},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.value, c.expected);
  EXPECT_NE(std::string(MSG_VORN_HEADER)
                .find("Vorn Update Package Utility - PNX Applications Inventory and Update"),
            std::string::npos);

  // The usage text: a line feed, then title, synopsis, an empty line, six option lines and two
  // note lines indented by seven blanks.
  const std::string tabs(10, '\t');
  std::vector<std::string> lines;
  std::string usage = MSG_GRAEL_HELP;
  ASSERT_EQ(usage.front(), '\n');
  ASSERT_EQ(usage.back(), '\n');
  // Starts at 1 to skip the leading line feed. The text is known to end with one, so find succeeds
  // for each start inside it, and the loop stops once the next start reaches the end. The 11 lines
  // are title, synopsis, an empty one, six options and two notes.
  for (size_t at = 1, end; at < usage.size(); at = end + 1) {
    end = usage.find('\n', at);
    lines.push_back(usage.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 11u);
  const auto endsWith = [](const std::string& text, const std::string& tail) {
    // The length test must come first: the sizes are unsigned, and subtracting a longer tail would
    // wrap around to a huge position.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_EQ(lines[0].rfind("Pansetter Apps. CLI Options Usage: ", 0), 0u);
  EXPECT_TRUE(endsWith(lines[0], " " + tabs));
  EXPECT_EQ(lines[1], "<EXE name> [-h]|[-?]|[<-i>/<u>]|[-o=<result file>]|[-f]|[-d] ");
  EXPECT_EQ(lines[2], tabs);
  const struct {
    const char* forms;
    const char* text;
  } options[] = {
      {"-h,-H,-?", "- Help. Displays the list of options."},
      {"-i,-I", "- Enumerate applicable devices and get firmware version."},
      {"-u,-U", "- Updates the firmware for all applicable devices."},
      {"-o,-O=<result file>", "- Outputs result XML to a specified file."},
      {"-f,-F", "- Force to update firmware."},
      {"-d,-D", "- Turn On Debug mode."},
  };
  for (size_t i = 0; i < 6; ++i) {
    const std::string& line = lines[3 + i];
    SCOPED_TRACE(line);
    const std::string forms = options[i].forms;
    ASSERT_EQ(line.rfind(forms + "\t", 0), 0u);
    const size_t text = line.find_first_not_of('\t', forms.size());
    EXPECT_EQ(line.compare(text, std::string(options[i].text).size(), options[i].text), 0);
    const std::string rest = line.substr(text + std::string(options[i].text).size());
    EXPECT_TRUE(rest == " " + tabs || rest == "  " + tabs);
  }
  // The first note ends in the ten tabs as well; the last line of the usage text has none.
  EXPECT_EQ(lines[9], "        Note: The Options -i and -u cannot be used together." + tabs);
  EXPECT_EQ(lines[10], "       The -f option should be coupled with -u option.");
}

}  // namespace
