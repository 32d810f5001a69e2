/*
 * Checks how the SMBIOS inventory document comes to be in the working folder and how it is read
 * into an SMBIOSInformation. The fixture makes one temporary folder both the current directory and
 * the temp dir path, so the bridge's relative write, the reader's relative name and the tests' own
 * full paths all meet in the same file. Debug-log captures show which path the code took where the
 * result alone cannot tell.
 */
#include "kq_context_evaluator/smbios_inventory.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kq_lockdown_mgr/smbios_request.h"
#include "testing/debug_log_capture.h"
#include "testing/stub_native_bridge.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A bridge whose SMBIOS writer produces a document of its own, so a test can tell whose file
// was read; `writes` counts its calls.
struct SmbiosWritingBridge : tarnwick::testing::StubNativeBridge {
  SmbiosWritingBridge() {
    init_ipmi_library_answer = [] { return false; };
    // The lambda holds a pointer to this object, so the bridge must be used where it was built: a
    // copy would still count into the original's `writes`. The file name is relative and lands in
    // the current directory. The temporary stream closes at the end of its statement, so the
    // document is complete when the call returns.
    write_smbios_inventory_answer = [this] {
      ++writes;
      std::ofstream("smbios_inv.xml")
          << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory BiosVersion=\"native\" "
             "SystemId=\"0999\"></SMBIOSInventory>\n";
    };
  }
  int writes = 0;
};

// A working folder that is also the current directory, as during a run.
class SmbiosInventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::debug_log_path();
    folder_ = temp_.path();
    cwd_.emplace(folder_);
    set_temp_dir_path(folder_);
  }
  // Runs before the members are destroyed, so the process has left the folder by the time `temp_`
  // goes away.
  void TearDown() override {
    set_temp_dir_path("");
    cwd_.reset();
  }

  // Opening the stream truncates, so a second call in one test replaces the earlier document; the
  // loop in ReaderCases depends on this.
  std::string write(const std::string& text) {
    const std::string path = folder_ + "/smbios_inv.xml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  tarnwick::testing::TempFolder temp_{"kqt_smbios"};
  std::string folder_;
  // Optional because the folder is known only in SetUp. Declared after `temp_`, so it is also
  // destroyed first.
  std::optional<tarnwick::testing::ScopedWorkingDirectory> cwd_;
};

TEST_F(SmbiosInventoryTest, SeededFileWinsOverTheNativeWriter) {
  write(
      "<?xml version=\"1.0\"?>\n<SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"0A1B\" "
      "ServiceTag=\"SVC123\" ProductName=\"Rack &amp; Tower\" VendorName=\"Vorn Inc.\" "
      "OEMName=\"oem\"/>\n");
  SmbiosWritingBridge bridge;
  testing::DebugLogCapture log;
  EXPECT_TRUE(ensure_smbios_inventory_xml(bridge));
  EXPECT_EQ(bridge.writes, 0);
  EXPECT_TRUE(log.contains("tempdir path " + folder_));
  EXPECT_TRUE(log.contains("smbios file exist"));

  const SmbiosReadResult r = read_smbios_inventory_xml("smbios_inv.xml");
  ASSERT_TRUE(r.ok());
  // The fields do not follow the document's order: OEMName is fifth and VendorName sixth. The
  // entity in `Rack &amp; Tower` must arrive decoded.
  EXPECT_EQ(r.info,
            (SMBIOSInformation{"2.19.1", "0A1B", "SVC123", "Rack & Tower", "oem", "Vorn Inc."}));
}

TEST_F(SmbiosInventoryTest, MissingFileIsWrittenByTheNativeWriter) {
  SmbiosWritingBridge bridge;
  testing::DebugLogCapture log;
  EXPECT_TRUE(ensure_smbios_inventory_xml(bridge));
  EXPECT_EQ(bridge.writes, 1);
  EXPECT_FALSE(log.contains("smbios file exist"));
  const SmbiosReadResult r = read_smbios_inventory_xml("smbios_inv.xml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.info.bios_version, "native");
  EXPECT_EQ(r.info.system_id, "0999");
}

// Unexpected content is logged, not treated as a failure: every case must return ok. Under another
// root even a known attribute is ignored, so `BiosVersion="1"` leaves the information empty, while
// a missing closing tag does not lose the attributes already read.
TEST_F(SmbiosInventoryTest, ReaderCases) {
  struct Case {
    const char* name;
    std::string document;
    SMBIOSInformation expected;
    std::vector<std::string> lines;  // debug-log lines expected among those written
  } cases[] = {
      {"two attributes",
       "<SMBIOSInventory BiosVersion=\"1.2\" SystemId=\"0A1B\"/>",
       {"1.2", "0A1B", "", "", "", ""},
       {"default()"}},
      {"unknown attribute",
       "<SMBIOSInventory Colour=\"x\" ServiceTag=\"T\"/>",
       {"", "", "T", "", "", ""},
       {"default() Colour"}},
      {"child element",
       "<SMBIOSInventory ProductName=\"P\"><Board Name=\"b\"/></SMBIOSInventory>",
       {"", "", "", "P", "", ""},
       {"Invalid node"}},
      {"other root", "<Inventory BiosVersion=\"1\"/>", {}, {"Invalid node"}},
      {"no closing tag", "<SMBIOSInventory OEMName=\"o\">", {"", "", "", "", "o", ""}, {}},
      {"bridge stand-in form",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory ></SMBIOSInventory>\n",
       {},
       {"default()"}},
  };
  for (const auto& c : cases) {
    write(c.document);
    // A capture for each case, so that a line is looked for in the log of its own document.
    testing::DebugLogCapture log;
    const SmbiosReadResult r = read_smbios_inventory_xml(folder_ + "/smbios_inv.xml");
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r.info, c.expected) << c.name;
    for (const auto& line : c.lines) EXPECT_TRUE(log.contains(line)) << c.name << ": " << line;
  }
}

// Comments are not events: the document start writes the only "default()" line.
TEST_F(SmbiosInventoryTest, CommentsWriteNoLine) {
  write(
      "<?xml version=\"1.0\"?><!-- written by hand --><SMBIOSInventory BiosVersion=\"1\">"
      "<!-- inside --></SMBIOSInventory><!-- after -->");
  testing::DebugLogCapture log;
  const SmbiosReadResult r = read_smbios_inventory_xml(folder_ + "/smbios_inv.xml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.info.bios_version, "1");
  const std::string text = log.text();
  std::size_t lines = 0;
  // The two line feeds belong to the pattern, so a line such as "default() Colour" is not counted.
  // With comments before, inside and after the root, one line per comment would bring the count to
  // 4 instead of 1.
  for (auto pos = text.find("default()\n\n"); pos != std::string::npos;
       pos = text.find("default()\n\n", pos + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << text;
}

// A syntax error shows only in the log: the result stays ok and keeps the attribute read before
// the error. A file that cannot be opened is told apart by its errno value in `error`.
TEST_F(SmbiosInventoryTest, MalformedDocumentLogsErrorAndMissingFileIsReturned) {
  write("<SMBIOSInventory BiosVersion=\"1\"><<");
  testing::DebugLogCapture log;
  const SmbiosReadResult r = read_smbios_inventory_xml(folder_ + "/smbios_inv.xml");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.info.bios_version, "1");
  EXPECT_THAT(log.text(), HasSubstr("Error: "));

  EXPECT_EQ(read_smbios_inventory_xml(folder_ + "/absent.xml").error, ENOENT);
}

}  // namespace
}  // namespace tarnwick
