// Unit tests of the engine's decisions that need no program run.
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "CDeviceActionExecutor.h"
#include "CDeviceInventoryExecutor.h"
#include "CDeviceUpdateExecutor.h"
#include "CIEController.h"
#include "CPlatformLayer.h"
#include "CStringUtils.h"
#include "EngineWorkFolder.h"
#include "HalvexEntry.h"
#include "ModuleFileType.h"
#include "RecordedHost.h"
#include "StopRequest.h"

namespace {

TEST(HalvexCore, DocumentNameOfAProgramModule) {
  struct Case {
    const char* text;
    const char* name;
  };
  // The name starts one character after "-o" or "-O" and ends at the next space; "inv.xml" is the
  // fallback. In the last case the match is inside "my-otool.bin": the "t" is skipped as if it
  // were the separating space, which leaves "ool.bin".
  const Case cases[] = {
      {"tool.bin -i -o inv.xml", "inv.xml"},
      {"tool.bin -u -O update.xml -v", "update.xml"},
      {"tool.bin -u -o out.xml   ", "out.xml"},
      {"tool.bin -i", "inv.xml"},
      {"tool.bin -u -o", "inv.xml"},  // nothing after the option: no name
      {"tool.bin -u -o ", "inv.xml"},
      {"my-otool.bin -u", "ool.bin"},  // a plain substring search
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDeviceActionExecutor::GetXMLFileName(c.text), c.name) << c.text;
  }
}

TEST(HalvexCore, ModuleTypeFromTheTextAfterTheFirstDot) {
  struct Case {
    const char* module;
    int type;
  };
  // Only "bin" and "exe" in lower case, directly after the first dot, make a program. In
  // "./tool.bin" the first dot is the leading one, so the text after it is "/tool.bin" and the
  // module counts as a library; "tool.x.bin" fails in the same way with "x.bin".
  const Case cases[] = {
      {"./libTolvane.so", MODULE_LIBRARY}, {"tool.bin", MODULE_PROGRAM},
      {"tool.exe -x", MODULE_PROGRAM},     {"./tool.bin", MODULE_LIBRARY},
      {"tool.x.bin", MODULE_LIBRARY},      {"tool.EXE", MODULE_LIBRARY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CDeviceActionExecutor::GetFileType(c.module), c.type) << c.module;
  }
}

TEST(HalvexCore, UpdateStatusWalk) {
  struct Case {
    std::vector<int> statuses;
    int exit;
  };
  // The walk keeps the latest 2 or 88, and a 0 does not reset it: {2, 88, 0, 2} goes 2, 88, 88, 2.
  // Another value, such as 5, 7 or -1, gives 1 whatever stands before or after it, as {2, 5} and
  // {5, 88} show.
  const std::vector<Case> cases = {
      {{}, 0},     {{0, 0}, 0},  {{0, 2, 0}, 2}, {{88, 2}, 2}, {{2, 88}, 88},
      {{2, 5}, 1}, {{5, 88}, 1}, {{7, 88}, 1},   {{-1}, 1},    {{2, 88, 0, 2}, 2},
  };
  for (const Case& c : cases) {
    // Sized once and never grown, because the pointers collected below would dangle if the vector
    // moved its elements.
    std::vector<CDeviceInfo> records(c.statuses.size());
    std::vector<CDeviceInfo*> devices;
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].setUpdateStatus(c.statuses[i]);
      devices.push_back(&records[i]);
    }
    EXPECT_EQ(CIEController::setExecutionStatus(devices), c.exit)
        << ::testing::PrintToString(c.statuses);
  }
  // The same three values that setExecutionStatus passes without turning the result into 1 must
  // not count as failures here, or the two decisions would disagree.
  for (const int status : {0, 2, 88}) {
    EXPECT_FALSE(CDeviceUpdateExecutor::isFailedUpdateStatus(status)) << status;
  }
  for (const int status : {1, 3, 5, 20, -1, 87}) {
    EXPECT_TRUE(CDeviceUpdateExecutor::isFailedUpdateStatus(status)) << status;
  }
}

TEST(HalvexCore, SupportedDeviceMatching) {
  // Entries as the package reader gives them: identifiers padded to four.
  const SPCIInfo byId = {"25227", "", "", "", "", "Diagnostics"};
  const SPCIInfo byPci = {"", "1A2B", "00FF", "000A", "1028", "Controller"};
  struct Case {
    const char* label;
    std::string componentId;
    SPCIInfo pci;
    SPCIInfo entry;
    bool kept;
  };
  // Component identifiers are compared exactly, so "abc" does not match "ABC". PCI identifiers
  // match regardless of case and of missing leading zeros: "ff" matches "00FF" and "a" matches
  // "000A". A record that has a component identifier is judged by it alone, so "999" is refused
  // although its PCI data fit the entry.
  const std::vector<Case> cases = {
      {"same identifier", "25227", {}, byId, true},
      {"identifier in another case", "abc", {}, SPCIInfo{"ABC", "", "", "", "", ""}, false},
      {"identifier wins over PCI", "999", {"", "1a2b", "00ff", "000a", "1028", ""}, byPci, false},
      {"lower-case record", "", {"", "1a2b", "00ff", "000a", "1028", ""}, byPci, true},
      {"upper-case record", "", {"", "1A2B", "00FF", "000A", "1028", ""}, byPci, true},
      {"short record identifiers", "", {"", "1A2B", "ff", "a", "1028", ""}, byPci, true},
      {"other device", "", {"", "1A2C", "00FF", "000A", "1028", ""}, byPci, false},
      {"no PCI data", "", {}, byPci, false},
  };
  for (const Case& c : cases) {
    CDeviceInfo record;
    record.setComponentID(c.componentId);
    record.setPCIInfo(c.pci);
    EXPECT_EQ(CIEController::matchesSupportedDevice(record, c.entry), c.kept) << c.label;
  }
}

// Whether a context's outcome sends the walk on to the next context.
TEST(HalvexCore, ContextResultTests) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // one record per entry
    bool inventoryFailed;       // statuses read as the records' status
    bool updateFailed;          // statuses read as the records' update status
  };
  // The two executors judge the same numbers differently. For an inventory a status other than 0
  // is a failure, so {2, 88} fails; for an update 2 and 88 still count as success, and only a
  // value like -1 fails.
  const std::vector<Case> cases = {
      // An inventory that found nothing has failed; an update of nothing has not.
      {"no record", {}, true, false},
      {"complete records", {0, 0}, false, false},
      {"one incomplete record", {0, -1}, true, true},
      {"reboot or power cycle needed", {2, 88}, true, false},
  };
  CDeviceInventoryExecutor inventory("");
  CDeviceUpdateExecutor update("");
  for (const Case& c : cases) {
    std::vector<CDeviceInfo> records(c.statuses.size());
    std::vector<CDeviceInfo*> forInventory;
    std::vector<CDeviceInfo*> forUpdate;
    for (size_t i = 0; i < records.size(); ++i) {
      records[i].setStatus(c.statuses[i]);
      forInventory.push_back(&records[i]);
    }
    EXPECT_EQ(inventory.getExecutionStatus(forInventory), c.inventoryFailed) << c.name;
    for (size_t i = 0; i < records.size(); ++i) {
      // Puts the plain status back to 0, so that the update's outcome can come only from the
      // update status set next.
      records[i].setStatus(0);
      records[i].setUpdateStatus(c.statuses[i]);
      forUpdate.push_back(&records[i]);
    }
    EXPECT_EQ(update.getExecutionStatus(forUpdate), c.updateFailed) << c.name;
  }
}

// Each test works inside the folder, as the engine does.
class HalvexDocuments : public EngineWorkFolder {
 protected:
  void SetUp() override {
    // The base class has to run first, because it creates the folder that dir_ names. The old
    // working directory is kept, since the change applies to the whole test process.
    EngineWorkFolder::SetUp();
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the folder before the base class removes it; otherwise the process would be left in a
    // deleted directory and later tests that resolve relative paths would fail.
    fs::current_path(previous_);
    EngineWorkFolder::TearDown();
  }
  fs::path previous_;
};

TEST_F(HalvexDocuments, ExecutionDocumentReplacesTheRecords) {
  // Four Devices, each with its own variation: a lower-case spstatus element and an identifier
  // with a leading space (" 12" is read as 12), an identifier that is no number ("x" is read as
  // 0), a message holding an element instead of text, and an Application without any status.
  write("upd.xml",
        "<RXVExecution>"
        "<Device componentID=\"1\" display=\"One\"><Application componentType=\"APAC\" "
        "version=\"1.1\" display=\"A\">"
        "<spstatus result=\"true\"><Message id=\" "
        "12\">Staged</Message></spstatus></Application></Device>"
        "<Device componentID=\"2\"><Application version=\"2.2\"><SPStatus result=\"false\">"
        "<Message id=\"x\">Refused</Message></SPStatus></Application></Device>"
        "<Device componentID=\"3\"><Application version=\"3.3\"><SPStatus result=\"true\">"
        "<Message id=\"4\"><b/></Message></SPStatus></Application></Device>"
        "<Device componentID=\"4\"><Application version=\"4.4\"/></Device>"
        "</RXVExecution>");
  std::vector<CDeviceInfo*> devices;
  // Five old records against four Devices: the size of 3 checked below can only come about if the
  // old records are dropped, not kept or filled in place.
  for (int i = 0; i < 5; ++i) {
    devices.push_back(new CDeviceInfo());
  }
  EXPECT_EQ(CDeviceActionExecutor::ReadUpdateXML(devices, "upd.xml"), 0);
  // The third Device's message has no text: it is skipped.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0]->getComponentID(), "1");
  EXPECT_EQ(devices[0]->getMessageID(), 12);
  EXPECT_EQ(devices[0]->getErrorMsg(), "Staged");
  EXPECT_EQ(devices[0]->getUpdateStatus(), 0);
  EXPECT_EQ(devices[0]->getComponentType(), "APAC");
  // The name is taken from the Application's display text, "A", and not from the Device's, "One".
  EXPECT_EQ(devices[0]->getDeviceName(), "A");
  // A result other than "true" is a failed device.
  EXPECT_EQ(devices[1]->getMessageID(), 0);
  EXPECT_EQ(devices[1]->getErrorMsg(), "Refused");
  EXPECT_EQ(devices[1]->getStatus(), 1);
  EXPECT_EQ(devices[1]->getUpdateStatus(), 1);
  // Index 2 holds the fourth Device, as the third left no record. Having no SPStatus at all does
  // not drop a Device: it is kept with status 0 and message number 0.
  EXPECT_EQ(devices[2]->getComponentID(), "4");
  EXPECT_EQ(devices[2]->getStatus(), 0);
  EXPECT_EQ(devices[2]->getMessageID(), 0);

  // A missing document leaves the vector empty.
  EXPECT_EQ(CDeviceActionExecutor::ReadUpdateXML(devices, "missing.xml"), 0);
  // The result was 0 for the missing document just as for the one that was read, so a caller has
  // to look at the vector to notice the difference.
  EXPECT_TRUE(devices.empty());
}

TEST_F(HalvexDocuments, InventoryDocumentAppendsRecords) {
  write("inv.xml",
        "<RXVInventory><Device componentID=\"7\" deviceID=\"1\" subDeviceID=\"2\" vendorID=\"3\" "
        "subVendorID=\"4\">"
        "<Application componentType=\"FRMW\" version=\"1.0\"/></Device>"
        "<Device componentID=\"8\" deviceID=\"1\"><Application "
        "version=\"2.0\"/></Device></RXVInventory>");
  // Starts with one record to show that reading an inventory adds behind what is there: the two
  // Devices end up at index 1 and 2. ReadUpdateXML, in contrast, replaces the contents.
  std::vector<CDeviceInfo*> devices = {new CDeviceInfo()};
  EXPECT_EQ(CDeviceActionExecutor::ReadInventoryXML(devices, "inv.xml"), 0);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1]->getDeviceType(), CDeviceInfo::PCI_DEVICE);
  EXPECT_EQ(devices[1]->getPCIInfo().subVendorID, "4");
  EXPECT_EQ(devices[1]->getComponentID(), "7");
  EXPECT_EQ(devices[1]->getStatus(), 0);
  // This Device gives a deviceID but not the other three identifiers, so it is not taken as a PCI
  // device and the deviceID "1" it does carry is not stored.
  EXPECT_EQ(devices[2]->getDeviceType(), CDeviceInfo::NON_PCI_DEVICE);
  EXPECT_EQ(devices[2]->getPCIInfo().deviceID, "");
  EXPECT_EQ(devices[2]->getDeviceName(), "");
  // The records belong to the caller, both the one made here and those the reader added.
  for (CDeviceInfo* d : devices) {
    delete d;
  }
}

TEST_F(HalvexDocuments, ProgramModulesRunWithATimeOutInsideTheRunsDeadline) {
  write("mod.xml",
        "<RXVInventory><Device componentID=\"7\"><Application version=\"1.0\"/></Device>"
        "</RXVInventory>");
  // ExecuteBIN is never handed this object, yet its commands and time-outs are read from it below;
  // it has to exist before the executor runs.
  RecordedHost host;
  CDeviceInventoryExecutor executor("");
  struct Case {
    const char* name;
    HostCommandResult answer;
    int result;
    size_t records;
  };
  // The first number is a wait status, not an exit code: the exit code sits in the second byte, so
  // 3 << 8 (768) means "ended with 3". mod.xml is present and valid in all three cases, so the 0
  // records of the last two show that a failed program's document is not read.
  const std::vector<Case> cases = {
      {"ended with 0", {0, false, ""}, 0, 1},
      {"ended with 3", {3 << 8, false, ""}, 1, 0},
      {"killed at its time-out", {-1, true, ""}, 1, 0},
  };
  for (const Case& c : cases) {
    host.result = c.answer;
    std::vector<CDeviceInfo*> devices;
    EXPECT_EQ(executor.ExecuteBIN(devices, "tool.bin", "-i -o mod.xml", 0), c.result) << c.name;
    EXPECT_EQ(devices.size(), c.records) << c.name;
    for (CDeviceInfo* d : devices) {
      delete d;
    }
  }
  ASSERT_EQ(host.commands.size(), 3u);
  // The engine's folder is one quoted word; the module's own text follows it.
  EXPECT_EQ(host.commands[0],
            CStringUtils::shellQuote(CPlatformLayer::getCurrentProcessDirectory()) +
                "tool.bin -i -o mod.xml");
  // Five minutes, the module's own time-out, applies while no run deadline is published.
  EXPECT_EQ(host.timeouts[0], std::chrono::milliseconds(300000));

  // A run's deadline nearer than the module's own time-out bounds it.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The deadline is an absolute time on the monotonic clock in milliseconds, not a duration. At
  // 100 s and 250000000 ns this gives 100000 + 250 + 60000 = 160250, one minute ahead.
  const long long soon = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 60000;
  ::setenv(kq_stop::kDeadlineVariable, std::to_string(soon).c_str(), 1);
  std::vector<CDeviceInfo*> devices;
  // The result is ignored: the host still gives the time-out answer of the last case, and only the
  // recorded time-out matters here.
  executor.ExecuteBIN(devices, "tool.bin", "-i -o mod.xml", 0);
  ::unsetenv(kq_stop::kDeadlineVariable);
  for (CDeviceInfo* d : devices) {
    delete d;
  }
  ASSERT_EQ(host.timeouts.size(), 4u);
  // An upper bound and not an exact value, because some of the 60000 ms may have passed before
  // ExecuteBIN works out what remains.
  EXPECT_LE(host.timeouts[3], std::chrono::milliseconds(60000));
  EXPECT_GT(host.timeouts[3], std::chrono::milliseconds(0));
}

// A module named without an extension is typed by its own header: programs the build makes,
// a shared library, scripts, and files that only look like one of them.
TEST_F(HalvexDocuments, ModuleWithoutAnExtensionIsTypedByItsHeader) {
  const fs::path fixtures = HALVEX_ELF_FIXTURES;
  // MODULE_LIBRARY is also the answer for whatever cannot be recognised: plain text, an empty or
  // cut-off file, a folder and a missing path all end there.
  std::vector<std::pair<std::string, int>> cases = {
      {"pie_program", MODULE_PROGRAM}, {"nopie_program", MODULE_PROGRAM},
      {"engine", MODULE_PROGRAM},      {"shared_library", MODULE_LIBRARY},
      {"script", MODULE_SHELL_SCRIPT}, {"text", MODULE_LIBRARY},
      {"empty", MODULE_LIBRARY},       {"truncated", MODULE_LIBRARY},
      {"folder", MODULE_LIBRARY},      {"missing", MODULE_LIBRARY},
  };
  // The static programs are expected only where the build provides them; without this condition
  // their missing files would be typed as libraries and fail the test.
  if (HALVEX_STATIC_FIXTURES) {
    cases.push_back({"static_program", MODULE_PROGRAM});
    cases.push_back({"static_pie_program", MODULE_PROGRAM});
  }
  for (const char* program :
       {"pie_program", "nopie_program", "static_program", "static_pie_program"}) {
    if (fs::exists(fixtures / program)) {
      fs::copy_file(fixtures / program, dir_ / program);
    }
  }
  fs::copy_file(HALVEX_PROGRAM, dir_ / "engine");
  fs::copy_file(HALVEX_TEST_PLUGIN, dir_ / "shared_library");
  write("script", "#!/bin/sh\nexit 0\n");
  // The letters alone are not enough: the ELF mark starts with the byte 0x7f, which this text
  // lacks.
  write("text", "ELF, but not at the start\n");
  write("empty", "");
  // Forty bytes hold the 16 identification bytes but not a whole ELF header (52 bytes for 32-bit,
  // 64 for 64-bit), so the file passes the first check and fails when the header is read.
  write("truncated", slurp(dir_ / "pie_program").substr(0, 40));
  fs::create_directory(dir_ / "folder");
  for (const auto& [name, type] : cases) {
    // The argument contains a dot on purpose: the type has to come from the program word before
    // the space, not from the ".xml" after it.
    EXPECT_EQ(CDeviceActionExecutor::GetFileType(name + " -o x.xml"), type) << name;
  }
  // No scratch file and no command: the header is read in place.
  EXPECT_FALSE(exists("res.txt"));
}

// A value attribute that is present counts even when it is empty: an empty priority is 0 and
// replaces an earlier one of the same context, an empty module replaces an earlier module.
TEST_F(HalvexDocuments, AnEmptyValueIsAValue) {
  write("config.xml",
        "<CONTEXT>"
        "<CONTEXT_TYPE name=\"one\"><Priority value=\"1\"/><INV_MODULE value=\"./one.so\"/>"
        "</CONTEXT_TYPE>"
        "<CONTEXT_TYPE name=\"emptied\"><Priority value=\"5\"/><Priority value=\"\"/>"
        "<INV_MODULE value=\"./first.so\"/><INV_MODULE value=\"\"/>"
        "<UPDATE_MODULE value=\"./upd.so\"/></CONTEXT_TYPE>"
        "</CONTEXT>");
  CContextEvaluator evaluator;
  ASSERT_TRUE(evaluator.InitContextPrioritySet());
  const ContextMap contexts = evaluator.contextMap();
  ASSERT_EQ(contexts.size(), 2u);
  // The map is ordered by priority, so "emptied" with 0 comes before "one" with 1. With a size of
  // 2, its earlier priority 5 has left no entry behind.
  ASSERT_EQ(contexts.begin()->first, 0u);
  EXPECT_EQ(contexts.begin()->second.m_strName, "emptied");
  EXPECT_EQ(contexts.begin()->second.m_strInvModule, "");
  EXPECT_EQ(contexts.begin()->second.m_strUpdateModule, "./upd.so");
  EXPECT_EQ(contexts.at(1).m_strName, "one");
}

}  // namespace

// A native log copied to the support folder is written as root: a link planted there under the
// log's name is never written through; a plain destination receives the copy.
TEST_F(HalvexDocuments, ALogCopyIsNeverWrittenThroughALink) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  // ValidateAndCopy reads this name relative to the working directory and appends the same name to
  // the destination, which is why the link below has to be called gtwipmi.log too.
  std::ofstream("gtwipmi.log") << "line one\nline two\n";
  fs::create_directories(dir_ / "support");
  fs::create_directories(dir_ / "linked");
  std::ofstream(dir_ / "victim") << "precious";
  fs::create_symlink(dir_ / "victim", dir_ / "linked" / "gtwipmi.log");
  // The refusal has to show in the result as well as in the untouched victim file checked below,
  // so that a caller can tell that nothing was copied.
  EXPECT_FALSE(ValidateAndCopy("gtwipmi.log", (dir_ / "linked").string()));
  EXPECT_TRUE(ValidateAndCopy("gtwipmi.log", (dir_ / "support").string()));
  fs::current_path(previous);
  EXPECT_EQ(slurp(dir_ / "victim"), "precious");
  // The copy is made line by line with a newline written after each, so it equals the source here
  // because the source ends in one.
  EXPECT_EQ(slurp(dir_ / "support" / "gtwipmi.log"), "line one\nline two\n");
}
