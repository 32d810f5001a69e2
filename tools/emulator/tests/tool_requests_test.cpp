// The emulator's state flag, KVL record write, signed-archive staging and staging with signature
// checking: the requests as the storage client sends them, the drop box's files as a host would
// have written them.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "kqt_emulator/controller.hpp"
#include "kqt_emulator/kvl_model.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace kqt_emu;

namespace {

using Bytes = std::vector<std::uint8_t>;

using emu_test::ask;

// A controller on the scenario text with a storage session (handle 0x0101)
// whose disks folder lies in `disks` (no disks are shown to the host).
Controller inSession(const std::string& text, const std::string& disks = "") {
  ControllerState s;
  apply_scenario_text(s, text + "show_disks = no\n", "s");
  s.storage.disks_dir = disks;
  Controller c(s);
  ask(c, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04});
  return c;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

}  // namespace

TEST(EmuStateFlag, ReadAndWriteWithinTheSession) {
  Controller c = inSession("state_flag = 128\n");
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00}),
            (Bytes{0x00, 0x01, 0x01, 0x80, 0x00, 0x00}));  // the flag at response byte 5
  std::vector<std::string> events;
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x11, 0x01, 0x01, 0x00, 0x04}, &events),
            (Bytes{0x00, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_EQ(events, std::vector<std::string>{"state flag set 4"});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00}).at(3), 0x04);
  // Another session's handle (or none) is refused, and changes nothing.
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x11, 0x00, 0x00, 0x00, 0x05}), Bytes{0x0D});
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00}).at(3), 0x04);
  // A read without a handle is the controller-flavour probe of the USB network's helper.
  Controller flavour = inSession("usbnic_flavour = openbmc\n");
  EXPECT_EQ(ask(flavour, {0x30, 0xA2, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}), Bytes{0xC1});
  for (const char* bad : {"state_flag = 256\n", "state_flag = x\n", "state_flag =\n"}) {
    ControllerState t;
    EXPECT_THROW(apply_scenario_text(t, bad, "s"), ScenarioError) << bad;
  }
}

TEST(EmuKvlRecords, RecordsReplaceOrJoinTheInstalledComponents) {
  emu_test::ScratchDir dir;
  const fs::path snapshot = dir.file("snapshot");
  const fs::path kept = dir.file("kvl-records.xml");
  const std::string document =
      "<GRAEL_Update><File order=\"1\"><Mode>kvl_update_records</Mode><Source>input.xml</Source>"
      "</File></GRAEL_Update>";
  const struct {
    const char* name;
    const char* records;  // input.xml; null: none in the drop box
    bool taken;
    std::vector<InstalledComponent> after;
  } cases[] = {
      {"a newer record and a new component",
       "<?xml version=\"1.0\" ?><Records><Device AgentID=\"3\" componentID=\"25227\" "
       "display=\"Ostrel\" ><Application componentType=\"APAC\" version=\"25.08.01\" "
       "display=\"Ostrel\" /></Device><Device componentID=\"159\" display=\"BIOS\"><Application "
       "version=\"2.1\"/></Device></Records>",
       true,
       {{"25227", "25.08.01", "Ostrel"}, {"159", "2.1", "BIOS"}}},
      {"no Device with a component",
       "<Records><Device display=\"x\"></Device></Records>",
       false,
       {{"25227", "25.07.00", "Diagnostics"}}},
      {"no record file", nullptr, false, {{"25227", "25.07.00", "Diagnostics"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(snapshot);
    fs::remove(kept);
    fs::create_directories(snapshot);
    if (c.records != nullptr) write(snapshot / "input.xml", c.records);
    ControllerState state;
    state.staging.installed = {{"25227", "25.07.00", "Diagnostics"}};
    std::vector<std::string> events;
    EXPECT_EQ(write_kvl_records(state.staging.installed, snapshot, document, kept, events),
              c.taken);
    ASSERT_EQ(state.staging.installed.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(state.staging.installed[i].component_id, c.after[i].component_id);
      EXPECT_EQ(state.staging.installed[i].version, c.after[i].version);
      EXPECT_EQ(state.staging.installed[i].name, c.after[i].name);
    }
    EXPECT_EQ(fs::exists(kept), c.taken);
    if (c.taken) {
      EXPECT_TRUE(has(events, "kvl record 25227 25.08.01"));
      EXPECT_EQ(emu_test::read_file(kept.string()), std::string(c.records) + "\n");
    } else {
      EXPECT_TRUE(has(events, "kvl records refused: no Device in input.xml"));
    }
  }
}

TEST(EmuSignedUpdate, TheArchiveReachesThePartitionItsEntryNames) {
  emu_test::ScratchDir dir;
  const fs::path disks = dir.file("disks");
  Controller c = inSession("static_partition = 1 GRL002\n", disks.string());
  std::vector<std::string> events;
  // Begin: a drop box, attached, at the lowest free dynamic bit.
  EXPECT_EQ(
      ask(c, {0x30, 0xA2, 0x20, 0x01, 0x01, 0xB0, 0x04, 0x00, 0xA0, 0x00, 0x00, 0x00}, &events),
      (Bytes{0x00, 0x01, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(has(events, "signed update begin units=160"));
  EXPECT_TRUE(has(events, "attach SECUPD"));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x20, 0x01, 0x01}), Bytes{0x0D});  // one at a time
  // What the host writes into it.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n\t<File order=\"1\">"
      "<Source>diag.zip</Source><Destination>grl002/.</Destination><Mode>signedunzip</Mode>"
      "</File>\n</GRAEL_Update>\n\n";
  write(disks / "SECUPD" / "update.xml", document);
  write(disks / "SECUPD" / "diag.zip", "archive");
  write(disks / "SECUPD" / "diag.zip.sig", "signature");
  unsigned char md5[EVP_MAX_MD_SIZE];
  unsigned int md5_size = 0;
  ASSERT_EQ(EVP_Digest(document.data(), document.size(), md5, &md5_size, EVP_md5(), nullptr), 1);
  ASSERT_EQ(md5_size, 16u);
  Bytes process = {0x30, 0xA2, 0x22, 0x01, 0x01, 0x00, 0x00};
  process.insert(process.end(), md5, md5 + md5_size);
  process.resize(29, 0x00);
  Bytes wrong = process;
  wrong[7] ^= 0xFF;
  EXPECT_EQ(ask(c, wrong, &events), Bytes{0x0D});
  EXPECT_TRUE(has(events, "staging handover digest mismatch"));
  EXPECT_FALSE(fs::exists(disks / "GRL002" / "diag.zip"));
  EXPECT_EQ(ask(c, process, &events), (Bytes{0x00, 0x01, 0x01, 0x00}));
  EXPECT_TRUE(has(events, "signed archive diag.zip placed in GRL002 size=7"));
  EXPECT_EQ(emu_test::read_file((disks / "GRL002" / "diag.zip").string()), "archive");
  EXPECT_EQ(emu_test::read_file((disks / "GRL002" / "diag.zip.sig").string()), "signature");
  // End: the drop box is gone.
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x23, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, &events),
            (Bytes{0x00, 0x01, 0x01, 0x00}));
  EXPECT_TRUE(has(events, "delete SECUPD"));
  EXPECT_EQ(ask(c, {0x30, 0xA2, 0x03, 0x01, 0x01}).at(8), 0x00);  // no dynamic partition left
  // A second end closes no signed update (the identity-module data session ends with it too).
  events.clear();
  ask(c, {0x30, 0xA2, 0x23, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00}, &events);
  EXPECT_FALSE(has(events, "signed update end"));
}

// Signature checking in place of digests: the stage request takes the drop box's files as its
// last detach left them, each with its signature beside it; package.xml needs its own as the
// image needs its.
TEST(EmuSignatureStaging, EveryFileNeedsItsSignatureBesideIt) {
  const struct {
    const char* name;
    std::vector<const char*> files;  // under the drop box's payload/
    std::uint8_t status;             // of the stage request: 4 staged, 1 refused
    const char* event;
  } cases[] = {
      {"all signed",
       {"package.xml", "package.xml.sign", "grl002.zip", "grl002.zip.sig"},
       0x04,
       "staging signatures ok files=4"},
      {"package.xml without its signature",
       {"package.xml", "grl002.zip", "grl002.zip.sig"},
       0x01,
       "stage refused: payload/package.xml has no signature"},
      {"the image without its signature",
       {"package.xml", "package.xml.sign", "grl002.zip"},
       0x01,
       "stage refused: payload/grl002.zip has no signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_test::ScratchDir dir;
    const fs::path disks = fs::path(dir.file("state")) / "disks";
    Controller ctl = inSession(
        "generation = T3\ndigest_methods = 2\nstage_polls = 0\nstage_status = 4\n", disks.string());
    std::vector<std::string> events;
    ask(ctl, {0x30, 0xA2, 0x07, 0x01, 0x01, 0x22, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40},
        &events);
    ASSERT_TRUE(has(events, "create SECUPD units=34"));
    ask(ctl, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x00, 0, 0, 0x00, 0x01, 0, 0}, &events);
    ASSERT_TRUE(has(events, "attach SECUPD"));
    for (const char* file : c.files) write(disks / "SECUPD" / "payload" / file, file);
    ask(ctl, {0x30, 0xA2, 0x06, 0x01, 0x01, 0x00, 0x00, 0, 0, 0x00, 0x01, 0, 0}, &events);
    ASSERT_TRUE(has(events, "detach SECUPD"));
    EXPECT_EQ(ask(ctl, {0x30, 0xA2, 0x26, 0x01, 0x01, 0x04, 0x00, 0x01}, &events).at(3), c.status);
    EXPECT_TRUE(has(events, c.event)) << ::testing::PrintToString(events);
  }
}

// A cold reset tied to the take of a stage-and-update: the answer to the request still comes, then
// the session ends and the controller answers "busy" to every request for as many as the scenario
// says (for good with "never"); once back, a poll of the ended session is refused and a new session
// can be begun. A stage without the update, or no reset set, leaves the session as it was.
TEST(EmuStaging, AColdResetAfterTheTakeEndsTheSessionAndAnswersBusyForAWhile) {
  const struct {
    const char* name;
    const char* reset;       // the scenario's setting
    std::uint8_t operation;  // 04 stage and update, 02 stage only
    int busy;                // requests answered busy afterwards (-1: all of the ten asked)
  } cases[] = {
      {"back at once", "stage_cold_reset = 0\n", 0x04, 0},
      {"back after three requests", "stage_cold_reset = 3\n", 0x04, 3},
      {"never back", "stage_cold_reset = never\n", 0x04, -1},
      {"stage only", "stage_cold_reset = 3\n", 0x02, -2},
      {"no reset", "", 0x04, -2},
  };
  const Bytes poll = {0x30, 0xA2, 0x26, 0x01, 0x01, 0x08, 0x00, 0x00};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_test::ScratchDir dir;
    const fs::path disks = fs::path(dir.file("state")) / "disks";
    Controller ctl =
        inSession(std::string("generation = T3\ndigest_methods = 2\nstage_polls = 20\n") + c.reset,
                  disks.string());
    std::vector<std::string> events;
    ask(ctl, {0x30, 0xA2, 0x07, 0x01, 0x01, 0x22, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40},
        &events);
    ask(ctl, {0x30, 0xA2, 0x05, 0x01, 0x01, 0x00, 0x00, 0, 0, 0x00, 0x01, 0, 0}, &events);
    for (const char* file : {"grl002.zip", "grl002.zip.sig"})
      write(disks / "SECUPD" / "payload" / file, file);
    ask(ctl, {0x30, 0xA2, 0x06, 0x01, 0x01, 0x00, 0x00, 0, 0, 0x00, 0x01, 0, 0}, &events);
    // The take is answered in the session it came in: in progress.
    EXPECT_EQ(ask(ctl, {0x30, 0xA2, 0x26, 0x01, 0x01, c.operation, 0x00, 0x01}, &events),
              (Bytes{0x00, 0x01, 0x01, 0x02, 0x00, 0x00}));
    EXPECT_EQ(has(events, "reset cold after the take"), c.busy != -2)
        << ::testing::PrintToString(events);
    if (c.busy == -2) {
      EXPECT_EQ(ask(ctl, poll).at(3), 0x02);  // the session goes on
      continue;
    }
    const int asked = c.busy < 0 ? 10 : c.busy;
    for (int i = 0; i < asked; ++i)
      EXPECT_EQ(ask(ctl, i % 2 ? poll : Bytes{0x30, 0xA9, 0x1E}), Bytes{0xC0});
    if (c.busy < 0) continue;
    EXPECT_EQ(ask(ctl, poll), Bytes{0x0D});  // the session ended with the reset
    EXPECT_EQ(ask(ctl, {0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04}).at(0), 0x00);  // a new one begins
  }
}
