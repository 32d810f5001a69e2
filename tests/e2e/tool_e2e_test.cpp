// End-to-end tests of the stand-alone partition tool's core against the
// controller emulator: the drive program runs the tool's inventory and update
// in its application folder inside the hermetic runner; the tests read what
// reached the controller from the runner's state folder (events.log, the
// partitions' files, the KVL records kept in kvl-records.xml).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive_fixture.h"

namespace {

const char kLookup[] =
    "<?xml version=\"1.0\"?>\n<GraelIEConfig>\n"
    "  <Device Name=\"Ostrel\" componentID=\"25227\" IE_Update=\"True\" Installable=\"True\" "
    "PartitionId=\"GRL002\" WinDirectory=\"\\\" LxDirectory=\"/\" GraelType=\"Full\"/>\n"
    "</GraelIEConfig>\n";

const char kPackage[] =
    "<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"25.08.01\"><Name><Display>Ostrel"
    "</Display></Name><ComponentType value=\"APAC\"/><SupportedDevices><Device "
    "componentID=\"25227\"/></SupportedDevices></SoftwareComponent>";

// The record the tool writes for the package's component.
const char kRecord[] =
    "<Device AgentID=\"3\" componentID=\"25227\" display=\"Ostrel\" ><Application "
    "componentType=\"APAC\" version=\"25.08.01\" display=\"Ostrel\" /></Device>";

// The configurator: its update is bracketed by the state flag and ends with a controller restart.
const char kConfigurator[] = "components 25227 - - - - ";
const char kNoConfigurator[] = "components - - - - - ";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The "state flag set N" events in order.
std::vector<std::string> flagWrites(const std::string& events) {
  std::vector<std::string> out;
  const std::regex line("state flag set (\\d+)");
  for (auto it = std::sregex_iterator(events.begin(), events.end(), line);
       it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolRun : public DriveRun {
 protected:
  void SetUp() override {
    DriveRun::SetUp();
    if (IsSkipped()) return;
    PrepareWork();
    // The tool's application folder.
    write(Work() / "Lookup.xml", kLookup);
    write(Work() / "package.xml", kPackage);
    write(Work() / "DONTMOD.CFG", "");
    fs::copy_file(fs::path(kRules) / "ErrorCodes.xml", Work() / "ErrorCodes.xml");
  }
  fs::path Work() const { return folder / "state" / "work"; }
  fs::path Partition(const std::string& label) const { return folder / "state" / "disks" / label; }
  void SignedPayload() {
    write(Work() / "payload" / "diag.zip", std::string(5000, 'z'));
    write(Work() / "payload" / "diag.zip.sig", "signature");
  }
  std::string Drive(const std::string& scenario, const std::string& steps) {
    return RunInRunner(scenario, "cd \"$HERMETIC_STATE/work\" && " + quote(kDrive) + " " + steps,
                       "0.005");
  }
};

TEST_F(ToolRun, FileByFileConfiguratorUpdateMergesCopiesRecordsAndRestarts) {
  // The partition holds one file as the payload has it, one changed, one
  // that the update no longer carries and one that DONTMOD.CFG keeps as it is.
  write(folder / "scenario" / "grl002" / "same.txt", "same");
  write(folder / "scenario" / "grl002" / "changed.txt", "old text");
  write(folder / "scenario" / "grl002" / "stale.txt", "stale");
  write(folder / "scenario" / "grl002" / "kept.cfg", "site settings");
  write(Work() / "payload" / "same.txt", "same");
  write(Work() / "payload" / "changed.txt", "new text!");
  write(Work() / "payload" / "sub" / "new.txt", "new");
  write(Work() / "payload" / "kept.cfg", "package defaults");
  write(Work() / "DONTMOD.CFG", "\\kept.cfg\n");
  // Generation code 5 is older than T2: the file-by-file update.
  const std::string out = Drive(
      "generation = 5\nstatic_partition = 1 GRL002 grl002\n"
      "installed = 25227 25.07.00 Ostrel\nstate_flag = 1\n",
      std::string(kConfigurator) + "inventory update kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(has(out, "inventory queried=1 listed=1 built=1 kind=1 devices=1 saved=1")) << out;
  EXPECT_TRUE(has(out,
                  "update result=1 verified=1 zarn=0 saved=1 error= devices=<Device "
                  "componentID=\"25227\" display=\"Ostrel\" AgentID=\"3\">"))
      << out;
  // The result documents: the installed version found, the package's version put in.
  EXPECT_EQ(slurp(Work() / "inventory.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVInventory lang=\"en\"><Device "
            "componentID=\"25227\" display=\"Ostrel\">\n  <Application componentType=\"FRMW\" "
            "version=\"25.07.00\" display=\"Ostrel\"/>\n</Device><SPStatus result = \"true\">"
            "<Message id=\"0\"> Inventory Success </Message></SPStatus></RXVInventory>\n");
  EXPECT_EQ(
      slurp(Work() / "execution.xml"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><RXVExecution lang=\"en\"><Device "
      "componentID=\"25227\" display=\"Ostrel\" AgentID=\"3\">\n<Application "
      "componentType=\"APAC\" version=\"25.08.01\" display=\"Ostrel\"/>\n</Device><SPStatus "
      "result = \"true\"><Message id=\"0\"> Update Success </Message></SPStatus></RXVExecution>\n");
  EXPECT_TRUE(has(out, "version=\"25.08.01\"")) << out;  // the KVL answers the new version
  EXPECT_TRUE(has(out, "\nend")) << out;
  const std::string events = State("events.log");
  // Copied: package.xml, the changed and the new file, the new folder, the
  // stale file deleted; the unchanged file and the kept one are left out.
  EXPECT_TRUE(has(events, "t2 update applied entries=5")) << events;
  EXPECT_EQ(slurp(Partition("GRL002") / "changed.txt"), "new text!");
  EXPECT_EQ(slurp(Partition("GRL002") / "sub" / "new.txt"), "new");
  EXPECT_EQ(slurp(Partition("GRL002") / "package.xml"), kPackage);
  EXPECT_EQ(slurp(Partition("GRL002") / "same.txt"), "same");
  EXPECT_FALSE(fs::exists(Partition("GRL002") / "stale.txt"));
  EXPECT_EQ(slurp(Partition("GRL002") / "kept.cfg"), "site settings");
  // Field service around the copy, then the flag as it was; the record
  // follows the copy; the restart comes when the tool's storage client ends.
  EXPECT_EQ(flagWrites(events), (std::vector<std::string>{"4", "1"})) << events;
  const auto applied = events.find("t2 update applied");
  EXPECT_LT(events.find("state flag set 4"), applied);
  EXPECT_LT(applied, events.find("kvl record 25227 25.08.01"));
  EXPECT_LT(events.find("kvl record 25227 25.08.01"), events.find("state flag set 1"));
  EXPECT_LT(events.find("state flag set 1"), events.find("reset cold"));
  EXPECT_TRUE(has(State("kvl-records.xml"), kRecord));
}

TEST_F(ToolRun, SignedUpdateTakesTheArchiveIntoThePartitionAndRecordsIt) {
  SignedPayload();
  // The same version installed: forced, the update does not compare versions.
  const std::string out =
      Drive("generation = T3\nstatic_partition = 1 GRL002\ninstalled = 25227 25.08.01 Ostrel\n",
            std::string(kNoConfigurator) + "inventory update force kvl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(has(out, "update result=1 verified=1 zarn=0 saved=1 error= devices=<Device")) << out;
  EXPECT_TRUE(has(out, "version=\"25.08.01\"")) << out;
  const std::string events = State("events.log");
  EXPECT_TRUE(has(events, "signed update begin units=")) << events;
  EXPECT_TRUE(has(events, "signed archive diag.zip placed in GRL002 size=5000")) << events;
  EXPECT_TRUE(has(events, "signed update end")) << events;
  EXPECT_LT(events.find("signed update end"), events.find("kvl record 25227 25.08.01")) << events;
  EXPECT_EQ(slurp(Partition("GRL002") / "diag.zip"), std::string(5000, 'z'));
  EXPECT_EQ(slurp(Partition("GRL002") / "diag.zip.sig"), "signature");
  // Not a configurator: the state flag is left alone and nothing restarts.
  EXPECT_TRUE(flagWrites(events).empty()) << events;
  EXPECT_FALSE(has(events, "reset cold")) << events;
  EXPECT_TRUE(has(State("kvl-records.xml"), kRecord));
}

TEST_F(ToolRun, TheStateFlagIsPutBackOnEveryWayOut) {
  const struct {
    const char* name;
    const char* scenario;
    const char* update;              // the drive's update line, from its start
    const char* error;               // the tool's error text in it
    std::vector<std::string> flags;  // the flag's writes, in order
  } cases[] = {
      // The controller refuses the archive (error 61): no record, no restart,
      // no drop box left.
      {"refused archive",
       "installed = 25227 25.07.00 Ostrel\nstate_flag = 5\nfault 30 a2 22 = cc 01\n",
       "update result=0 verified=0",
       "Processing the secure update failed",
       {"4", "5"}},
      // The archive's hand-over answer is lost (the controller took it): not
      // known to be installed, so no record either.
      {"archive hand-over unanswered",
       "installed = 25227 25.07.00 Ostrel\nstate_flag = 5\nfault 30 a2 22 = drop\n",
       "update result=0 verified=0",
       "Processing the secure update failed",
       {"4", "5"}},
      {"update not needed",
       "installed = 25227 25.08.01 Ostrel\nstate_flag = 5\n",
       "update result=1 verified=1",
       "error=Update not Needed|",
       {"4", "5"}},
      // Already in field service: nothing to set first, normal boot afterwards.
      {"flag already 4",
       "installed = 25227 25.08.01 Ostrel\nstate_flag = 4\n",
       "update result=1 verified=1",
       "error=Update not Needed|",
       {"0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "state" / "disks");
    fs::remove(folder / "state" / "events.log");
    SignedPayload();
    const std::string out =
        Drive(std::string("generation = T3\nstatic_partition = 1 GRL002\n") + c.scenario,
              std::string(kConfigurator) + "inventory update");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, c.update)) << out;
    EXPECT_TRUE(has(out, c.error)) << out;
    // A failed update's execution document carries the failure and its text.
    const std::string execution = slurp(Work() / "execution.xml");
    const bool failed = has(c.update, "result=0");
    EXPECT_EQ(has(execution, "<SPStatus result = \"false\"><Message id=\"2\"> Update Failure: "),
              failed)
        << execution;
    if (failed) {
      EXPECT_TRUE(has(execution, c.error)) << execution;
    }
    const std::string events = State("events.log");
    EXPECT_EQ(flagWrites(events), c.flags) << events;
    EXPECT_FALSE(has(events, "kvl record")) << events;
    EXPECT_FALSE(has(events, "reset cold")) << events;
    EXPECT_EQ(count(events, std::regex("create SECUPD|signed update begin")),
              count(events, std::regex("delete SECUPD")))
        << events;
  }
}

TEST_F(ToolRun, StateFlagRead) {
  const struct {
    const char* scenario;
    const char* line;  // the drive's line
    const char* log;   // the storage client's log line
  } cases[] = {
      {"state_flag = 0\n", "state-flag result=0 flag=0 error=0",
       "State flag set to STATE_FLAG_NORMAL_BOOT."},
      {"state_flag = 128\n", "state-flag result=0 flag=128 error=0",
       "State flag set to STATE_FLAG_OVERRIDE."},
      {"state_flag = 2\n", "state-flag result=0 flag=2 error=0",
       "State flag set to unknown value: 2"},
      // A refused read leaves the caller's value (0xEE) and error byte 48.
      {"state_flag = 4\nfault 30 a2 10 = cc 01\n", "flag=238 error=48",
       "IPMI call for getStateFlag failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    fs::remove(Work() / "ZARN_DBG.log");
    const std::string out =
        Drive(std::string("generation = T3\n") + c.scenario, "session state-flag");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, "session result=1")) << out;
    EXPECT_TRUE(has(out, c.line)) << out;
    EXPECT_TRUE(has(slurp(Work() / "ZARN_DBG.log"), c.log));
  }
}

TEST_F(ToolRun, KvlRecordWriteThroughTheDropBox) {
  const struct {
    const char* name;
    const char* fault;
    const char* line;     // the drive's write line
    const char* version;  // what the KVL answers afterwards
  } cases[] = {
      {"written", "", "kvl-write result=1 error=0", "25.08.01"},
      // The hand-over is refused: error 24 and the drop box deleted, so the
      // query after it can make its own.
      {"hand-over refused", "fault 30 a2 09 = cc 01 times 1\n", "kvl-write result=0 error=24",
       "25.07.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "state" / "kvl-records.xml");
    fs::remove(folder / "state" / "events.log");
    const std::string out =
        Drive(std::string("generation = T3\ninstalled = 25227 25.07.00 Ostrel\n") + c.fault,
              "session kvl-write 25227 kvl");
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(has(out, c.line)) << out;
    EXPECT_TRUE(has(out, "kvl result=1 answer=")) << out;
    EXPECT_TRUE(has(out, std::string("version=\"") + c.version + "\"")) << out;
    const std::string events = State("events.log");
    EXPECT_EQ(count(events, std::regex("create SECUPD")), 2u) << events;
    EXPECT_EQ(count(events, std::regex("delete SECUPD")), 2u) << events;
    const bool written = std::string(c.version) == "25.08.01";
    EXPECT_EQ(fs::exists(folder / "state" / "kvl-records.xml"), written);
    if (written) {
      EXPECT_TRUE(has(State("kvl-records.xml"), kRecord));
    }
  }
}

}  // namespace
