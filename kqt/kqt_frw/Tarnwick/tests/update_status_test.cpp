/*
 * Checks how the XML documents of a package folder become result codes, entries and log lines.
 * DocumentFolderTest writes package.xml and sp_inv.xml into a temporary folder, and get_versions()
 * pairs the devices of the two. UpdateStatusTest adds the execution document:
 * get_updatexml_status() reads it, and settle_update_outcome() falls back to a new inventory,
 * asked through a callback, when it cannot be read. The log files keep growing from test to test,
 * so a test that must see its own lines alone takes the file's size first and looks at what
 * follows.
 */
#include "tarnwick/controller/update_status.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_logger/logger.h"
#include "tarnwick/model/installed_versions.h"
#include "testing/test_kit.h"
#include "testing/utf16_text.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

}  // namespace

// GoogleTest finds PrintTo through the namespace of the argument's type. The unnamed namespace is
// closed around these two functions because such a lookup would not find them inside it, and
// failures would show raw bytes.
void PrintTo(const VersionEntry& e, std::ostream* os) {
  *os << "{" << e.device_name << ", " << e.package_version << ", " << e.application_name << ", "
      << e.installed_version << ", " << e.messages.size() << " messages}";
}
void PrintTo(const UpdateStatusEntry& e, std::ostream* os) {
  *os << "{" << e.device_name << ", " << e.application_name << ", " << e.version << ", "
      << e.messages.size() << " messages}";
}

namespace {

// Reads a log that lies beside the debug log. A file that does not exist yet gives an empty
// string, so a size taken before the first write is 0. Binary mode keeps that size usable as an
// offset into a later read.
std::string log_file(const std::string& name) {
  std::ifstream in(fs::path(testing::debug_log_path()).parent_path() / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DocumentFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::debug_log_path();
    folder_ = temp_.path();
  }
  void write(const std::string& name, const std::string& text) {
    // Truncating lets a test write the same document again with other content. The temporary
    // stream closes at the end of the statement, so the file is complete before anything reads it.
    std::ofstream(folder_ + "/" + name, std::ios::binary | std::ios::trunc) << text;
  }
  // The root parameter holds the attributes of the root element; its default supplies the package
  // version "2.0" that the expected entries show.
  void package(const std::string& type, const std::string& devices,
               const std::string& root = "vendorVersion=\"2.0\"") {
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-16\"?><SoftwareComponent " +
                            root + "><ComponentType value=\"" + type + "\"/><SupportedDevices>" +
                            devices + "</SupportedDevices></SoftwareComponent>";
    // The declaration says utf-16, so the bytes have to be UTF-16 with a byte order mark to agree
    // with it.
    write("package.xml", tarnwick::testing::utf16le_with_bom(xml));
  }
  void inventory(const std::string& body) {
    write("sp_inv.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RXVInventory>" + body + "</RXVInventory>");
  }
  tarnwick::testing::TempFolder temp_{"kqt_versions"};
  std::string folder_;
};

// Shares component id 25227 with kInstalled, which is what makes the two match. The display names
// differ, so an expected entry shows which document a name was taken from.
constexpr const char* kPackageDevice =
    "<Device componentID=\"25227\"><Display lang=\"en\"><![CDATA[Diagnostics]]></Display>"
    "</Device>";
// The version "1.5" is also the text that with_version() searches for and replaces, so it has to
// stay in this string exactly once.
constexpr const char* kInstalled =
    "<Device componentID=\"25227\" display=\"Diag Device\"><Application componentType=\"APAC\" "
    "version=\"1.5\" display=\"Diag App\"/></Device>";

// --- installed and package versions ---------------------------------------------------------

using VersionsTest = DocumentFolderTest;

TEST_F(VersionsTest, MatchByComponentIdGivesOneEntry) {
  package("APAC", kPackageDevice);
  inventory(kInstalled);
  testing::DebugLogCapture log;
  const auto [code, entries] = get_versions(folder_);
  EXPECT_EQ(code, 0);
  // The package supplies only its version 2.0 here; both names and the installed version 1.5 come
  // from the inventory.
  EXPECT_THAT(entries, ElementsAre(VersionEntry{"Diag Device", "2.0", "Diag App", "1.5", {}}));
  EXPECT_TRUE(
      log.contains("get_installed_version() - matched the package.xml package id: 25227 "
                   "with inv component id: 25227"));
}

TEST_F(VersionsTest, MatchByPciKeyIgnoresCase) {
  package("DRVR",
          "<Device componentID=\"77\"><Display lang=\"en\"><![CDATA[NIC]]></Display><PCIInfo "
          "deviceID=\"1a2b\" "
          "vendorID=\"14e4\" subDeviceID=\"0001\" subVendorID=\"1028\"/></Device>");
  // This device carries no componentID, so the four PCI parts are the only way to a match: 1A2B
  // and 14E4 here against 1a2b and 14e4 in the package.
  inventory(
      "<Device display=\"NIC\" deviceID=\"1A2B\" vendorID=\"14E4\" subDeviceID=\"0001\" "
      "subVendorID=\"1028\"><Application version=\"7\" display=\"NIC fw\"/></Device>");
  const auto [code, entries] = get_versions(folder_);
  EXPECT_EQ(code, 0);
  EXPECT_THAT(entries, ElementsAre(VersionEntry{"NIC", "2.0", "NIC fw", "7", {}}));
}

// One inventory device that matches both by component id and by PCI key is reported once for each,
// and the two equal entries are not merged.
TEST_F(VersionsTest, MatchByIdAndKeyGivesTwoEntries) {
  package("DRVR",
          "<Device componentID=\"5\"><PCIInfo deviceID=\"1\" vendorID=\"2\" subDeviceID=\"3\" "
          "subVendorID=\"4\"/></Device>");
  inventory(
      "<Device componentID=\"5\" display=\"D\" deviceID=\"1\" vendorID=\"2\" "
      "subDeviceID=\"3\" subVendorID=\"4\"><Application version=\"1\"/></Device>");
  const auto [code, entries] = get_versions(folder_);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], entries[1]);
}

TEST_F(VersionsTest, DevicesWithoutComponentIdNeverMatchEachOther) {
  // Identifier 0 means "none": two devices without one are not the same device.
  package("APAC", "<Device/>");
  inventory("<Device display=\"X\"><Application version=\"3\"/></Device>");
  EXPECT_EQ(get_versions(folder_).first, 5);
}

TEST_F(VersionsTest, NoMatchingDeviceIsNotApplicable) {
  package("APAC", kPackageDevice);
  inventory(
      "<Device componentID=\"1\"/><SPStatus result=\"true\"><Message id=\"1\">No diag"
      "</Message></SPStatus>");
  // Component id 1 does not match 25227, so the code is 5. The single entry has blank names and
  // versions and only carries the message from the inventory's SPStatus.
  const auto [code, entries] = get_versions(folder_);
  EXPECT_EQ(code, 5);
  EXPECT_THAT(entries, ElementsAre(VersionEntry{"", "", "", "", {"No diag"}}));
  EXPECT_THAT(log_file("capture.txt"),
              HasSubstr("This Update Package is not compatible with your system Configuration"));
}

// No sp_inv.xml is written, so the result is 1 and the package's own devices are listed instead.
// The package's display name fills both the device and the application name; component 9 has no
// Display and leaves both empty.
TEST_F(VersionsTest, MissingInventoryListsPackageDevicesAsNotAvailable) {
  package("APAC", kPackageDevice + std::string("<Device componentID=\"9\"/>"));
  const auto [code, entries] = get_versions(folder_);
  EXPECT_EQ(code, 1);
  EXPECT_THAT(entries,
              ElementsAre(VersionEntry{"Diagnostics", "2.0", "Diagnostics", "NotAvailable", {}},
                          VersionEntry{"", "2.0", "", "NotAvailable", {}}));
}

// Without package.xml there is nothing to list, whether or not an inventory exists: code 1 and no
// entries both times.
TEST_F(VersionsTest, MissingPackageGivesNothing) {
  EXPECT_EQ(get_versions(folder_), (std::pair<ResultCode, std::vector<VersionEntry>>{1, {}}));
  inventory(kInstalled);
  EXPECT_EQ(get_versions(folder_), (std::pair<ResultCode, std::vector<VersionEntry>>{1, {}}));
}

// Both package types give code 1. DRVR still lists the package's device, as with a missing
// inventory, while FRMW gives no entries at all.
TEST_F(VersionsTest, UnreadableInventoryDependsOnPackageType) {
  // The length is passed because the text holds zero bytes: two for the byte order mark and four
  // characters of two bytes make 10. Without it the string would end at the first zero.
  write("sp_inv.xml", std::string("\xFF\xFE<\0R\0/\0>\0", 10));  // UTF-16 is refused
  package("DRVR", kPackageDevice);
  const auto driver = get_versions(folder_);
  EXPECT_EQ(driver.first, 1);
  EXPECT_EQ(driver.second.size(), 1u);
  package("FRMW", kPackageDevice);
  EXPECT_EQ(get_versions(folder_), (std::pair<ResultCode, std::vector<VersionEntry>>{1, {}}));
}

TEST(InstalledVersionTest, PciKeysMatchRegardlessOfCaseAndIdentifiersAsNumbers) {
  // This device has no component id and can match only by its key, which joins device, subdevice,
  // vendor and subvendor id in that order with underscores.
  InventoryDevice pci;
  pci.device_id = "0x1A2B";
  pci.sub_device_id = "0x00AB";
  pci.vendor_id = "0x14E4";
  pci.sub_vendor_id = "0x1028";
  pci.application.version = "7.1";
  InventoryDevice by_id;
  by_id.component_id = 25227;
  by_id.application.version = "1.5";
  testing::DebugLogCapture log;
  const auto matched =
      get_installed_version({25227}, {"0x1a2b_0x00ab_0x14e4_0x1028"}, {pci, by_id});
  // The PCI match stands first, although the component ids are the first argument.
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_EQ(matched[0].first, pci);
  EXPECT_EQ(matched[0].second, "7.1");
  EXPECT_EQ(matched[1].first, by_id);
  EXPECT_EQ(matched[1].second, "1.5");
  // Both keys are logged as stored, not upper-cased.
  EXPECT_TRUE(
      log.contains("get_installed_version() - matched the package.xml package id: "
                   "0x1a2b_0x00ab_0x14e4_0x1028 with inv component id: "
                   "0x1A2B_0x00AB_0x14E4_0x1028"));
  // The key differs from the device's in its last digit alone, 1029 against 1028, and a partial
  // match does not count.
  EXPECT_TRUE(get_installed_version({1}, {"0x1a2b_0x00ab_0x14e4_0x1029"}, {pci}).empty());
}

TEST(InstalledVersionTest, IdentifierZeroNeverPairsAPciOnlyDeviceWithUnrelatedDevices) {
  // A PCI-only package device has identifier 0, and so has every PCI device of the inventory.
  InventoryDevice unrelated;
  unrelated.device_id = "0x9999";
  unrelated.vendor_id = "0x8086";
  unrelated.application.version = "3.0";
  // Has neither an identifier nor PCI parts, so both its id and its key are blank; that must not
  // pair it with the package's identifier 0 either.
  InventoryDevice no_identifier;
  no_identifier.application.version = "4.0";
  EXPECT_TRUE(
      get_installed_version({0}, {"0x1a2b_0x00ab_0x14e4_0x1028"}, {unrelated, no_identifier})
          .empty());
}

// --- update status --------------------------------------------------------------------------

class UpdateStatusTest : public DocumentFolderTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because it fills folder_, and the status functions look for
    // their documents under extraction_path.
    DocumentFolderTest::SetUp();
    state_.extraction_path = folder_;
  }
  // The name parameter lets the forced run test write a second execution document beside
  // update.xml.
  void execution(const std::string& body, const std::string& name = "update.xml") {
    write(name, "<?xml version=\"1.0\"?><RXVExecution lang=\"en\">" + body + "</RXVExecution>");
  }
  // The result and the message sit inside the Application element, which is the device form. An
  // empty message leaves out the Message element altogether, so the entry read back has an empty
  // message list.
  static std::string device(const char* name, bool ok, const std::string& message = "") {
    return std::string("<Device display=\"") + name +
           "\"><Application version=\"2.0\" display=\"App\"><SPStatus result=\"" +
           (ok ? "true" : "false") + "\">" +
           (message.empty() ? "" : "<Message id=\"1\">" + message + "</Message>") +
           "</SPStatus></Application></Device>";
  }
  // kInstalled with another version.
  static std::string with_version(const std::string& version) {
    std::string text = kInstalled;
    // Replaces the three characters of "1.5"; the new version may have another length.
    return text.replace(text.find("1.5"), 3, version);
  }
  // One settle step after an update that left no readable document, with `before` installed
  // before the run; the new inventory finds `after` installed, or fails when it is empty.
  struct Settled {
    UpdateStatusReport report;
    std::string package_log;        // what the step wrote to the package log
    int asked = 0;                  // new inventories run
    bool earlier_document = false;  // the first inventory's engine document was still there
  };
  Settled settle(ResultCode execution, const std::string& before, const std::string& after) {
    // The state before the run is read through the same reader the program uses. The file is then
    // removed, so that an installed version can only be found again if the callback writes a new
    // inventory.
    inventory(with_version(before));
    const std::vector<VersionEntry> installed_before = get_invxml_status(folder_).second;
    EXPECT_EQ(installed_before.size(), 1u);
    fs::remove(folder_ + "/sp_inv.xml");
    // Stands for the document the first inventory's engine left behind. The callback below checks
    // that settle_update_outcome() has cleared it away before asking.
    write("inv.xml", "<RXVInventory><Device componentID=\"25227\"/></RXVInventory>");
    Settled settled;
    // Plays the new inventory phase. It captures by reference, which works because
    // settle_update_outcome() uses it while this function is still running.
    const auto ask = [&] {
      ++settled.asked;
      settled.earlier_document = fs::exists(folder_ + "/inv.xml");
      // An empty version stands for a controller that cannot be asked. The words "storage busy"
      // have to turn up again at the end of the reported message.
      if (after.empty()) return PhaseOutcome{1, "storage busy", ""};
      inventory(with_version(after));
      return PhaseOutcome{0, "", ""};
    };
    const std::size_t log_before = log_file("capture.txt").size();
    settled.report = settle_update_outcome(state_, false, execution, installed_before, ask);
    settled.package_log = log_file("capture.txt").substr(log_before);
    return settled;
  }
  PackageState state_;
};

// One failed device is enough for status 1, whatever the others say. The succeeded flag stays true
// beside it: here it tells that the document was read, not that the update went in.
TEST_F(UpdateStatusTest, OneFailedDeviceFailsTheUpdate) {
  execution(device("A", true) + device("B", false, "staging failed"));
  const UpdateStatusReport report = get_updatexml_status(state_, false);
  EXPECT_EQ(report.status, 1);
  EXPECT_TRUE(report.succeeded);
  EXPECT_THAT(report.entries,
              ElementsAre(UpdateStatusEntry{"A", "App", "2.0", {}},
                          UpdateStatusEntry{"B", "App", "2.0", {"staging failed"}}));
}

// RebootRequired in the document raises the status to 2 when devices are listed. The summary form,
// a top-level SPStatus without devices, ignores it and stays at 0, until the package itself asks
// for the reboot.
TEST_F(UpdateStatusTest, DocumentRebootMarksDeviceFormOnly) {
  execution(device("A", true) + "<RebootRequired>1</RebootRequired>");
  EXPECT_EQ(get_updatexml_status(state_, false).status, 2);

  execution("<SPStatus result=\"true\"/><RebootRequired>1</RebootRequired>");
  const UpdateStatusReport summary = get_updatexml_status(state_, false);
  EXPECT_EQ(summary.status, 0);
  EXPECT_TRUE(summary.succeeded);
  EXPECT_THAT(summary.entries, IsEmpty());

  // The document on disk is still the summary form, so the change from 0 to 2 comes from the
  // package's flag alone.
  state_.package.reboot_required = true;
  EXPECT_EQ(get_updatexml_status(state_, false).status, 2);
}

// The engine's exit code 2 (a controller job that ends "reboot pending") turns a successful
// update into one that needs a reboot, whatever its document says; it never hides a failure.
TEST(EngineRebootTest, TheEnginesExitCodeTwoAsksForTheRebootOfASuccessfulUpdate) {
  // Only the pair of document status 0 and execution code 2 changes anything: {0, 2} gives 2,
  // while {1, 2} stays 1 and {0, 18} stays 0. A document that already says 2 keeps it even with
  // execution code 0.
  const struct {
    std::uint8_t document;
    ResultCode execution;
    std::uint8_t expected;
  } cases[] = {
      {0, 2, 2}, {0, 0, 0}, {0, 18, 0}, {0, 1, 0},  // 88 reaches the flows as 18
      {1, 2, 1}, {2, 2, 2}, {2, 0, 2},
  };
  for (const auto& c : cases) {
    // The casts matter in the message, since a uint8_t would be streamed as a character and not as
    // a number.
    EXPECT_EQ(status_with_engine_reboot(c.document, c.execution), c.expected)
        << int(c.document) << " " << int(c.execution);
  }
}

// A message in the top-level SPStatus wins over the device list: device A is in the document, yet
// the report has one entry with blank names and the text "staged".
TEST_F(UpdateStatusTest, TopLevelMessageSelectsSummaryForm) {
  execution(device("A", true) +
            "<SPStatus result=\"true\"><Message id=\"0\">staged</Message></SPStatus>");
  testing::DebugLogCapture log;
  const UpdateStatusReport report = get_updatexml_status(state_, false);
  EXPECT_EQ(report.status, 0);
  EXPECT_THAT(report.entries, ElementsAre(UpdateStatusEntry{"", "", "", {"staged"}}));
  EXPECT_TRUE(
      log.contains("get_updatexml_status() - Device size is 0, popluating the Update "
                   "vector using SPStatus struct"));
}

// A missing document gives status 1 with succeeded false, which sets it apart from a document that
// was read and reports a failure.
TEST_F(UpdateStatusTest, MissingDocumentFailsAndLogsNoLines) {
  const std::size_t package_before = log_file("capture.txt").size();
  const UpdateStatusReport report = get_updatexml_status(state_, false);
  EXPECT_EQ(report.status, 1);
  EXPECT_FALSE(report.succeeded);
  // The failure names the document.
  EXPECT_THAT(log_file("capture.txt").substr(package_before),
              HasSubstr("The execution document " + folder_ +
                        "/update.xml could not be read: No such file or directory"));
  // Two logs are involved: the reason for the failure went to capture.txt, while the reboot
  // summary goes to capture.log. With no entries to walk, no device line may appear there.
  const std::size_t before = log_file("capture.log").size();
  log_update_status(false, report.status, report.entries);
  const std::string support = log_file("capture.log").substr(before);
  EXPECT_THAT(support, HasSubstr("Package.xml reboot specified: No"));
  EXPECT_THAT(support, HasSubstr("RXVExecution reboot specified: No"));
  EXPECT_THAT(support, Not(HasSubstr("Device name : ")));
}

TEST_F(UpdateStatusTest, LogsDevicesAndReboot) {
  const std::size_t package_before = log_file("capture.txt").size();
  // The first argument is the package's reboot flag and the second the status. Status 2 alone
  // brings the restart notice and the "Yes" for RXVExecution, although the package flag is false.
  log_update_status(false, 2, {UpdateStatusEntry{"Diag", "App", "2.0", {"first", "second"}}});
  const std::string package_log = log_file("capture.txt").substr(package_before);
  EXPECT_THAT(package_log,
              HasSubstr("The system should be restarted for the update to take effect."));
  EXPECT_THAT(package_log, HasSubstr("Device name : Diag"));
  EXPECT_THAT(package_log, HasSubstr("Application name App"));
  EXPECT_THAT(package_log, HasSubstr("first"));
  // Only the first message of an entry reaches the package log.
  EXPECT_THAT(package_log, Not(HasSubstr("second")));
  EXPECT_THAT(log_file("capture.log"), HasSubstr("RXVExecution reboot specified: Yes"));
}

TEST_F(UpdateStatusTest, ForcedRunReadsForcedOutputFile) {
  // The same plugin names one output for the plain command and another for the forced one, and the
  // second argument of get_updatexml_status() picks between them. Tests that write no
  // configuration have update.xml read all the same.
  write("HVXConfig.xml",
        "<?xml version=\"1.0\"?><HVXConfig><Plugins><Plugin type=\"1\" description=\"Execution\" "
        "timeout=\"60\"><CliToFile><Command>Halvex.bin -u -o update.xml</Command>"
        "<Output>update.xml</Output></CliToFile><CliforceToFile><Command>Halvex.bin -u -f -o "
        "forced.xml</Command><Output>forced.xml</Output></CliforceToFile></Plugin></Plugins>"
        "</HVXConfig>");
  execution(device("Plain", true), "update.xml");
  execution(device("Forced", true), "forced.xml");
  EXPECT_EQ(get_updatexml_status(state_, false).entries.at(0).device_name, "Plain");
  EXPECT_EQ(get_updatexml_status(state_, true).entries.at(0).device_name, "Forced");
}

// --- the outcome settled from the controller -------------------------------------------------

// The phase configuration of the engine's two documents: the inventory's inv.xml and update.xml.
constexpr const char* kPhaseConfiguration =
    "<?xml version=\"1.0\"?><HVXConfig><Plugins><Plugin type=\"0\" description=\"Inventory\" "
    "timeout=\"60\"><CliToFile><Command>Halvex.bin -i -o inv.xml</Command><Output>inv.xml"
    "</Output></CliToFile></Plugin><Plugin type=\"1\" description=\"Execution\" "
    "timeout=\"60\"><CliToFile><Command>Halvex.bin -u -o update.xml</Command><Output>"
    "update.xml</Output></CliToFile></Plugin></Plugins></HVXConfig>";

// An execution document that cannot be read is no verdict: the controller's installed version after
// a new inventory decides, and an inventory that fails says the outcome is unknown, never "not
// applied", and that the update was handed to the controller when the engine's record shows it.
// Only a version that changed is evidence: the package's version installed already before the run
// (a forced run) says nothing, and after a hand-over an old version not changed yet leaves the
// outcome open. The result section tells the same outcome as the entry. The new inventory never
// finds the first one's engine document. A readable document needs no inventory.
TEST_F(UpdateStatusTest, AnUnreadableDocumentIsSettledByTheControllersInstalledVersion) {
  // kEmpty: the room an engine took for its document and never wrote into.
  enum class Document { kMissing, kEmpty };
  // The package's version is 2.0 and the other one is 1.5, given to settle() as the version found
  // after the run.
  enum class Controller { kPackageVersion, kOtherVersion, kCannotBeAsked };
  const std::string applied =
      "The controller reports version 2.0 installed: the update was applied";
  const std::string not_applied =
      "The controller reports version 1.5 installed: the update was not applied";
  const std::string unknown =
      "The outcome of the update could not be read from the controller: storage busy";
  const std::string handed_over_unchanged =
      "The controller reports version 1.5 installed, as before the update: the update was handed "
      "to the controller and its outcome was not read";
  // What decides is the version before, the version after and the hand-over record. From 1.5 to
  // 2.0 is applied. From 1.5 to 1.5 is not applied without the record and open with it. From 2.0
  // to 2.0 proves nothing and counts as not read. From 1.0 to 1.5 is not applied even with the
  // record, because the version moved to something other than the package's.
  const struct {
    Document document;
    Controller controller;
    bool reboot;           // the package asks for a reboot
    ResultCode execution;  // the Execution phase's code
    // An applied update gives 0, or 2 when either the package asks for a reboot or the execution
    // code is 2. Every other outcome gives 1, even where a reboot was asked for.
    std::uint8_t status;
    bool succeeded;
    std::string says;
    bool handed_over = false;    // the engine left its hand-over record
    const char* before = "1.5";  // the version installed before the run
  } cases[] = {
      {Document::kMissing, Controller::kPackageVersion, false, 1, 0, true, applied},
      {Document::kMissing, Controller::kPackageVersion, true, 1, 2, true, applied},
      {Document::kEmpty, Controller::kPackageVersion, false, 2, 2, true, applied},
      {Document::kMissing, Controller::kOtherVersion, false, 1, 1, false, not_applied},
      {Document::kEmpty, Controller::kOtherVersion, true, 2, 1, false, not_applied},
      {Document::kMissing, Controller::kCannotBeAsked, false, 1, 1, false, unknown},
      {Document::kEmpty, Controller::kCannotBeAsked, true, 2, 1, false, unknown},
      {Document::kEmpty, Controller::kCannotBeAsked, false, 1, 1, false,
       "The update was handed to the controller and its outcome could not be read from the "
       "controller: storage busy",
       true},
      {Document::kMissing, Controller::kPackageVersion, false, 1, 0, true, applied, true},
      // Handed over, the old version still there: the controller may still install it.
      {Document::kMissing, Controller::kOtherVersion, false, 1, 1, false, handed_over_unchanged,
       true},
      // The package's version was there before the run (forced): nothing shows the update.
      {Document::kMissing, Controller::kPackageVersion, false, 1, 1, false,
       "The controller reports version 2.0 installed, as before the update: the outcome of the "
       "update was not read",
       false, "2.0"},
      {Document::kEmpty, Controller::kPackageVersion, true, 2, 1, false,
       "The controller reports version 2.0 installed, as before the update: the update was "
       "handed to the controller and its outcome was not read",
       true, "2.0"},
      // Another version that is not the one before: the controller did not install the package.
      {Document::kMissing, Controller::kOtherVersion, false, 1, 1, false, not_applied, true, "1.0"},
  };
  package("APAC", kPackageDevice);
  write("HVXConfig.xml", kPhaseConfiguration);
  for (const auto& c : cases) {
    // Several rows expect the same text, so the hand-over and the earlier version are added to
    // tell them apart in a failure message.
    const std::string name = c.says + (c.handed_over ? " (handed over)" : "") + " " + c.before;
    // All rows share one folder, so the files of the row before have to go first; a leftover
    // hand-over record would change the next result. Removing a file that is not there is no
    // error.
    fs::remove(folder_ + "/update.xml");
    fs::remove(folder_ + "/handed-over");
    if (c.document == Document::kEmpty) write("update.xml", "");
    // The record is written empty: its presence is what counts here, not its content.
    if (c.handed_over) write("handed-over", "");
    state_.package.reboot_required = c.reboot;
    // An empty version makes the callback in settle() fail, which is how kCannotBeAsked is played.
    const Settled settled = settle(c.execution, c.before,
                                   c.controller == Controller::kCannotBeAsked    ? ""
                                   : c.controller == Controller::kPackageVersion ? "2.0"
                                                                                 : "1.5");
    const UpdateStatusReport& report = settled.report;
    // Of all the texts in the table, only the plain applied and not applied ones are a verdict;
    // each of the others means the outcome was not read.
    const bool unread = c.says != applied && c.says != not_applied;
    // An unreadable document leads to exactly one new inventory, also when that inventory fails.
    EXPECT_EQ(settled.asked, 1) << name;
    EXPECT_FALSE(settled.earlier_document) << name << ": the first inventory's document was there";
    EXPECT_EQ(report.status, c.status) << name;
    EXPECT_EQ(report.succeeded, c.succeeded) << name;
    EXPECT_EQ(report.outcome_not_read, unread) << name;
    EXPECT_THAT(report.entries, ElementsAre(UpdateStatusEntry{"", "", "", {c.says}})) << name;
    const std::string& log = settled.package_log;
    EXPECT_THAT(log, HasSubstr("Asking the controller for the installed version")) << name;
    EXPECT_THAT(log, HasSubstr(c.says)) << name;
    EXPECT_EQ(log.find(kUpdateOutcomeNotRead) != std::string::npos, unread) << name;
    // The two closing lines exclude each other: an outcome that was not read must not be logged as
    // an update that was not applied.
    EXPECT_EQ(log.find("Update was not applied") != std::string::npos, c.says == not_applied)
        << name;
  }
}

// The engine marks a record whose outcome it did not read by the record's message id; the text is
// only for the logs. The run's result section then says the outcome was not read, never that the
// update was not applied.
TEST_F(UpdateStatusTest, ARecordHandedOverAndNotReadIsToldByItsMessageId) {
  // Builds a device record like device() does, but with a free message id, since the id is what
  // this test varies.
  const auto with_id = [](bool ok, int id, const std::string& text) {
    return std::string(
               "<Device display=\"Diag\"><Application version=\"2.0\" display=\"App\">"
               "<SPStatus result=\"") +
           (ok ? "true" : "false") + "\"><Message id=\"" + std::to_string(id) + "\">" + text +
           "</Message></SPStatus></Application></Device>";
  };
  const std::string words = "The update was handed to the controller and its outcome was not read";
  // A record counts as not read when its result is false and its message id is 74. Other words
  // with 74 still count, the same words with id 1 do not, and 74 on a record that succeeded is
  // ignored. One such record among several is enough, and the summary form follows the same rule.
  const struct {
    const char* name;
    std::string body;
    bool unread;
    std::uint8_t status = 1;
  } cases[] = {
      {"a failed record with the id", with_id(false, 74, words), true},
      {"the id with other words", with_id(false, 74, "a text in another language"), true},
      {"the words with another id", with_id(false, 1, words), false},
      {"a record that succeeded", with_id(true, 74, words), false, 0},
      {"one of two records", with_id(true, 0, "staged") + with_id(false, 74, words), true},
      {"the summary form",
       "<SPStatus result=\"false\"><Message id=\"74\">" + words + "</Message></SPStatus>", true},
      {"a plain failure", with_id(false, 1, "The Operation failed"), false},
  };
  for (const auto& c : cases) {
    execution(c.body);
    // Taken anew for each row, so that a line logged for one row is not found again in the next.
    const std::size_t log_before = log_file("capture.txt").size();
    bool asked = false;
    // Execution code 0 and an empty list of earlier versions are enough here, because a readable
    // document decides without either the callback or a version comparison.
    const UpdateStatusReport report = settle_update_outcome(state_, false, 0, {}, [&asked] {
      asked = true;
      return PhaseOutcome{0, "", ""};
    });
    const std::string package_log = log_file("capture.txt").substr(log_before);
    EXPECT_FALSE(asked) << c.name;
    EXPECT_EQ(report.outcome_not_read, c.unread) << c.name;
    EXPECT_EQ(report.status, c.status) << c.name;
    EXPECT_EQ(package_log.find(kUpdateOutcomeNotRead) != std::string::npos, c.unread) << c.name;
    // The "not applied" line is left for failures with a known outcome: the rows with id 1 have
    // it, while the unread ones and the one that succeeded do not.
    EXPECT_EQ(package_log.find("Update was not applied") != std::string::npos,
              !c.unread && c.status == 1)
        << c.name;
  }
}

TEST_F(UpdateStatusTest, AReadableDocumentIsTheOutcomeWithoutAskingTheController) {
  execution(device("A", false, "staging failed"));
  bool asked = false;
  // Execution code 2 would raise a success to 2, so this call also shows that the failed record
  // keeps its status 1.
  const UpdateStatusReport report = settle_update_outcome(state_, false, 2, {}, [&asked] {
    asked = true;
    return PhaseOutcome{0, "", ""};
  });
  EXPECT_FALSE(asked);
  EXPECT_EQ(report.status, 1);  // the engine's reboot word never hides a failure
  EXPECT_THAT(report.entries,
              ElementsAre(UpdateStatusEntry{"A", "App", "2.0", {"staging failed"}}));
}

}  // namespace
}  // namespace tarnwick
