// Start-up of the client, partitions and the drop box against a scripted controller.
#include <cstdio>

#include "ZarnTestSupport.h"

namespace {

// A controller with static partitions GRL001 and GRL002 (bits 0 and 1) and a
// leftover drop box (dynamic bit 0).
Reply TwoPartitionsAndADropBox(const Bytes& r) {
  // A request too short to hold a command gets status C1, as do the unknown commands below. Status
  // takes the status byte first and then the data of the answer.
  if (r.size() < 2) return Status(0xC1);
  // The sixth data byte carries the generation; 0x22 ends up as GenerationType 2 in the start-up
  // test.
  if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, 0x22});
  if (r[0] == 0x30 && (r[1] == 0xAD || r[1] == 0xAE)) return Status(0, {0});
  if (r[0] != 0x30 || r[1] != 0xA2) return Status(0xC1);
  switch (r[2]) {
    case 0x00:
    case 0x12:
      return Status(0, {0x2A, 0x00});
    case 0x03:
      // Bytes 2 and 3 are the static bitmap, high byte first: 0x0003 for bits 0 and 1. The last
      // two are the dynamic bitmap, 0x0001 for the drop box. One answer thus serves both index
      // reads of a start-up.
      return Status(0, {0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01});
    case 0x04: {
      // 0x80 in byte 5 asks about a dynamic partition, so the drop box's label is returned.
      // Otherwise byte 6 is the bit number, and bit 1 gives GRL002. Four bytes stand before the
      // label in either answer.
      if (r[5] == 0x80) return Status(0, {0, 0, 0, 0, 'S', 'E', 'C', 'U', 'P', 'D'});
      char label[8];
      std::snprintf(label, sizeof label, "GRL%03d", r[6] + 1);
      Bytes data{0, 0, 0, 0};
      data.insert(data.end(), label, label + 6);
      return Status(0, data);
    }
    default:
      return Status(0);
  }
}

class PartitionTest : public ZarnClientTest {};

TEST_F(PartitionTest, InitialisationOpensTheSessionAndCleansUp) {
  controller.fallback = TwoPartitionsAndADropBox;
  secureGrael& client = Client();
  ASSERT_EQ(client.getZARNError(), 0);
  ASSERT_EQ(client.initComplete, 1);
  // Building the client sends requests of its own, so the list is emptied to leave just those of
  // the explicit start-up.
  controller.requests.clear();
  ASSERT_TRUE(client.secureGraelInit());
  EXPECT_EQ(client.initComplete, 1);
  EXPECT_EQ(GenerationType, 2);
  EXPECT_EQ(client.copySizeLimit, 0x12400000u);
  EXPECT_EQ(client.session.handle, 0x002A);

  std::vector<Bytes> heads;
  for (const auto& request : controller.requests) {
    // Only the command bytes are compared, because the rest holds the handle and masks. The
    // generation request has just two bytes, hence the minimum.
    heads.push_back(Bytes(request.begin(), request.begin() + std::min<size_t>(request.size(), 3)));
  }
  // Generation, storage type and access are asked before the session begins. Then come the static
  // index with one label read per set bit, the detach, and last the dynamic index, the leftover's
  // label and its deletion.
  const std::vector<Bytes> expected = {
      {0x30, 0xBD},       {0x30, 0xAD, 0x00}, {0x30, 0xAE, 0x00}, {0x30, 0xA2, 0x12},
      {0x30, 0xA2, 0x03}, {0x30, 0xA2, 0x04}, {0x30, 0xA2, 0x04}, {0x30, 0xA2, 0x06},
      {0x30, 0xA2, 0x03}, {0x30, 0xA2, 0x04}, {0x30, 0xA2, 0x08},
  };
  EXPECT_EQ(heads, expected);
  const auto detach = controller.Matching({0x30, 0xA2, 0x06});
  ASSERT_EQ(detach.size(), 1u);
  // The handle 0x002A is sent low byte first, while the masks are sent high byte first, here
  // 0x00FF twice.
  EXPECT_EQ(detach[0], (Bytes{0x30, 0xA2, 0x06, 0x2A, 0x00, 0x00, 0xFF, 0, 0, 0x00, 0xFF, 0, 0}));
  const auto remove = controller.Matching({0x30, 0xA2, 0x08});
  ASSERT_EQ(remove.size(), 1u);
  // The mask 0x0001 is the dynamic bit from the index answer, so just the leftover is deleted.
  EXPECT_EQ(remove[0], (Bytes{0x30, 0xA2, 0x08, 0x2A, 0x00, 0x00, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(graelPartInfo[1].present, 1);
  // GRL002 was reported at bit 1, which is 0x0002; the table keeps it with the bytes swapped, as
  // 0x0200.
  EXPECT_EQ(graelPartInfo[2].mask, 0x0200);
  EXPECT_EQ(graelPartInfo[3].present, 0);

  // A second initialisation uses the cached generation.
  client.session = sessionHandle{0, false, 0, 0};
  controller.requests.clear();
  ASSERT_TRUE(client.secureGraelInit());
  EXPECT_TRUE(controller.Matching({0x30, 0xBD}).empty());
}

TEST_F(PartitionTest, AStartUpThatCannotReadTheLeftoverDropBoxAsksAgain) {
  struct Case {
    const char* name;
    Bytes refused;  // the request refused once (the Nth of its kind)
    // A negative number loses the answer in transport instead of refusing the request: -2 does so
    // at the second request of the kind. For the index that is the dynamic read, since the static
    // one comes first.
    int nth;
  };
  const Case cases[] = {
      {"the dynamic index read refused", {0x30, 0xA2, 0x03}, 2},
      {"the dynamic index answer lost", {0x30, 0xA2, 0x03}, -2},
      {"the drop box's label refused", {0x30, 0xA2, 0x04, 0x2A, 0x00, 0x80}, 1},
      {"the delete refused", {0x30, 0xA2, 0x08}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    controller.requests.clear();
    bool deleted = false;
    int seen = 0;
    controller.fallback = [&](const Bytes& r) {
      // The count rises only for requests with the wanted prefix, since the && stops before ++seen
      // otherwise. It equals the wanted number just once, so the repeated request gets a normal
      // answer.
      if (r.size() >= c.refused.size() &&
          std::equal(c.refused.begin(), c.refused.end(), r.begin()) && ++seen == std::abs(c.nth)) {
        return c.nth < 0 ? TransportFailure() : Status(0x01);
      }
      // A refused delete has already returned above, so this notes an accepted one. From then on
      // the index answer has an empty dynamic bitmap and still 0x0003 for the static partitions.
      if (r.size() > 2 && r[1] == 0xA2 && r[2] == 0x08) deleted = true;
      if (deleted && r.size() > 2 && r[1] == 0xA2 && r[2] == 0x03) {
        return Status(0, {0x2A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00});
      }
      return TwoPartitionsAndADropBox(r);
    };
    secureGrael& client = Client();
    ASSERT_TRUE(client.secureGraelInit());
    EXPECT_TRUE(deleted);
    // A refused delete is sent again, which makes two. In the other cases the failure comes before
    // the delete, so one is sent.
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x08}).size(), c.refused[2] == 0x08 ? 2u : 1u);
    this->client.reset();  // before the scripted answers' state goes
  }
}

TEST_F(PartitionTest, InitialisationEndings) {
  struct Case {
    const char* name;
    unsigned char generation;
    // The scripted answers to 30 AD, to 30 AE and to both begin commands; begins is the expected
    // number of the two begin commands together.
    Reply type, access, begin;
    bool result;
    int error;
    size_t begins;
  };
  const Case cases[] = {
      {"T7 opens no session", 0x60, Status(0, {0}), Status(0, {0}), Status(0), true, 0, 0},
      {"no storage", 0x22, Status(0, {3}), Status(0, {0}), Status(0), false, 0, 0},
      {"storage disabled", 0x22, Status(0, {0}), Status(0, {1}), Status(0), false,
       ZARN_GRAEL_DISABLED, 0},
      {"storage in recovery", 0x22, Status(0, {0}), Status(0, {2}), Status(0), false,
       ZARN_GRAEL_IN_RECOVERY, 0},
      {"begin refused", 0x22, Status(0, {0}), Status(0, {0}), Status(0xC1), false,
       ZARN_BEGIN_SESSION_FAILED, 72},
      {"begin refused before T2", 0x05, Status(0, {0}), Status(0, {0}), Status(0xC1), false,
       ZARN_BEGIN_PRE_T2_FAILED, 72},
      {"storage held by another session", 0x22, Status(0, {0}), Status(0, {0}), Status(0x07), false,
       ZARN_STORAGE_BUSY, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old client goes first, because its destructor may still send requests; the records are
    // cleared after that.
    client.reset();
    ResetProcessState();
    controller.requests.clear();
    host.pauses.clear();
    controller.fallback = [&c](const Bytes& r) {
      if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, c.generation});
      if (r[0] == 0x30 && r[1] == 0xAD) return c.type;
      if (r[0] == 0x30 && r[1] == 0xAE) return c.access;
      if (r[0] == 0x30 && r[1] == 0xA2 && (r[2] == 0x00 || r[2] == 0x12)) return c.begin;
      return Status(0);
    };
    secureGrael& client = Client();
    EXPECT_EQ(client.secureGraelInit(), c.result);
    EXPECT_EQ(client.initComplete, c.result ? 1 : 0);
    EXPECT_EQ(client.getZARNError(), c.error);
    // Each round tries both begin commands, 0x12 and 0x00, so 36 rounds make 72 requests.
    EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x12}).size() +
                  controller.Matching({0x30, 0xA2, 0x00}).size(),
              c.begins);
    if (c.begins != 0) {
      EXPECT_EQ(host.Total(), std::chrono::seconds(72)) << "36 rounds, 2 seconds each";
    }
    // For this generation the start-up succeeds without a session and leaves the copy limit at 0.
    if (c.generation == 0x60) {
      EXPECT_TRUE(controller.Matching({0x30, 0xAD}).size() == 1)
          << "only the construction's type query";
      EXPECT_EQ(client.copySizeLimit, 0u);
    }
  }
}

TEST_F(PartitionTest, PartitionIndexFromLabels) {
  secureGrael& client = Client();
  // A label without a usable three-digit number gives row 0, which is also the row of SECUPD, so 0
  // alone does not tell the two apart. The leading letters are not checked: XYZ007 gives row 7.
  const std::pair<const char*, int> cases[] = {
      {"GRL022", 22}, {"GRL1", 0}, {"GRLabc", 0}, {"XYZ007", 7}, {"GRL256", 256}};
  for (const auto& [label, row] : cases) {
    EXPECT_EQ(client.getPartIndex(label), row) << label;
  }
  EXPECT_EQ(graelPartInfo[256].label, "GRL256");
  EXPECT_EQ(graelPartInfo[0].label, "SECUPD");
  EXPECT_EQ(graelPartInfo[6].name, "Reserved");
  EXPECT_EQ(graelPartInfo[20].isDefault, 1);
  EXPECT_EQ(graelPartInfo[24].isDefault, 0);
  EXPECT_EQ(graelPartInfo[22].sizeBytes, 167772160u);
}

TEST_F(PartitionTest, PartitionInfoRecordsReportedLabels) {
  secureGrael& client = ClientWithSession();
  controller.fallback = [](const Bytes& r) {
    if (r[6] == 1) return Status(0, {0, 0, 0, 0, 'F', 'O', 'O', '0', '0', '1'});
    return Status(0, {0, 0, 0, 0, 'S', 'E', 'C', 'U', 'P', 'D'});
  };
  // 0x0106 has bits 1, 2 and 8 set, but only the low byte counts here, so two labels are asked
  // for.
  EXPECT_TRUE(client.getPartInfo(0x0106));
  const auto asked = controller.Matching({0x30, 0xA2, 0x04});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0][6], 1);
  EXPECT_EQ(asked[1][6], 2);
  EXPECT_EQ(graelPartInfo[1].present, 1) << "FOO001 names row 1";
  // The row comes from the label's number and the mask from the bit asked about: bit 1 is 0x0002,
  // kept with its bytes swapped.
  EXPECT_EQ(graelPartInfo[1].mask, 0x0200);
  EXPECT_EQ(graelPartInfo[0].present, 0) << "SECUPD is no static partition";
}

TEST_F(PartitionTest, ALabelNamingARowPastTheTableIsSkipped) {
  secureGrael& client = ClientWithSession();
  WriteFile("rukdebuglog", "");
  openGraelDebugLog();
  controller.fallback = [](const Bytes& r) {
    // Bits 0 and 1 name rows past the table and bit 2 names its last row. Stopping at the first
    // bad label would therefore miss GRL256.
    const char* label = r[6] == 0 ? "GRL999" : r[6] == 1 ? "GRL257" : "GRL256";
    Bytes data{0, 0, 0, 0};
    data.insert(data.end(), label, label + 6);
    return Status(0, data);
  };
  EXPECT_TRUE(client.getPartInfo(0x0007));
  EXPECT_EQ(graelPartInfo[256].present, 1) << "the last row is in the table";
  EXPECT_EQ(graelPartInfo[256].mask, 0x0400);
  // Closed before reading, so that text still held in a buffer is not missed.
  closeGraelDebugLog();
  const std::string log = ReadFile("ZARN_DBG.log");
  EXPECT_NE(log.find("[GRL999] names row 999, outside the partition table; skipped"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[GRL257] names row 257"), std::string::npos) << log;
}

TEST_F(PartitionTest, AttachWithoutUsbStorageSendsNothing) {
  secureGrael& client = ClientWithSession();
  usb.blocklisted = true;
  // The row is made to look reported by the controller, so the attach fails for the USB reason and
  // not for an unknown partition.
  graelPartInfo[2].present = 1;
  graelPartInfo[2].mask = 0x0200;
  // This failure is thrown as well as stored in the client, unlike an invalid partition, where the
  // call just returns 0.
  try {
    client.AttachGraelPartition(std::string("GRL002"));
    ADD_FAILURE() << "no exception";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.byte(), ZARN_USB_BLOCKLISTED);
  }
  EXPECT_EQ(client.getZARNError(), ZARN_USB_BLOCKLISTED);
  EXPECT_TRUE(controller.requests.empty());
}

TEST_F(PartitionTest, AttachAndDetachChecks) {
  secureGrael& client = Client();
  // Row 300 is past the last row, 256, while GRL005 has a row that is not marked present. No
  // session is open yet, so the error also shows that the partition is checked first.
  EXPECT_EQ(client.AttachGraelPartition(uint16_t{300}), 0);
  EXPECT_EQ(client.getZARNError(), ZARN_INVALID_PARTITION);
  EXPECT_EQ(client.AttachGraelPartition(std::string("GRL005")), 0)
      << "not reported by the controller";
  EXPECT_EQ(client.getZARNError(), ZARN_INVALID_PARTITION);
  EXPECT_FALSE(client.AttachPartition(0x0200, 0, 2));
  EXPECT_EQ(client.getZARNError(), ZARN_NO_SESSION);

  // The reference taken above stays in use, so this call has to open the session on the same
  // client.
  ClientWithSession();
  controller.queued = {Status(0x01)};
  EXPECT_FALSE(client.AttachPartition(0x0200, 0, 2));
  EXPECT_EQ(client.getZARNError(), ZARN_ATTACH_FAILED);
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x05}).size(), 1u) << "a refused attach is not resent";

  // A present row with a mask lets the detach get as far as the controller, whose status 0x01 then
  // becomes the detach error.
  graelPartInfo[2].present = 1;
  graelPartInfo[2].mask = 0x0200;
  controller.queued = {Status(0x01)};
  EXPECT_EQ(client.DetachGraelPartition(std::string("GRL002")), 0);
  EXPECT_EQ(client.getZARNError(), ZARN_DETACH_FAILED);
}

TEST_F(PartitionTest, DropBoxDeletionByNameAndMask) {
  secureGrael& client = ClientWithSession(0x0007);
  controller.fallback = [](const Bytes& r) {
    // The label is in small letters while SECUPD is asked for, so the comparison has to ignore
    // case.
    if (r[2] == 0x04) return Status(0, {0, 0, 0, 0, 's', 'e', 'c', 'u', 'p', 'd'});
    return Status(0);
  };
  uint16_t bitmap = 0x0004;
  EXPECT_TRUE(client.deleteDynPartWithName(bitmap, "SECUPD"));
  auto removed = controller.Matching({0x30, 0xA2, 0x08});
  ASSERT_EQ(removed.size(), 1u);
  // The bitmap 0x0004 goes out high byte first: 00, then 04.
  EXPECT_EQ(removed[0][5], 0x00);
  EXPECT_EQ(removed[0][6], 0x04);

  controller.requests.clear();
  controller.fallback = nullptr;
  EXPECT_EQ(client.DeleteDropBox(0), 1) << "row 0's mask is still 0 and is sent as is";
  removed = controller.Matching({0x30, 0xA2, 0x08});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], (Bytes{0x30, 0xA2, 0x08, 0x07, 0x00, 0, 0, 0, 0, 0, 0}));

  controller.queued = {Status(0x01)};
  EXPECT_EQ(client.DeleteDropBox(0), 0);
  EXPECT_EQ(client.getZARNError(), ZARN_DELETE_DYNPART_FAILED);
  client.session.isActive = false;
  // Emptied so that the last check can show the call failing before a request is sent.
  controller.requests.clear();
  EXPECT_EQ(client.DeleteDropBox(0), 0);
  EXPECT_EQ(client.getZARNError(), ZARN_NO_SESSION);
  EXPECT_TRUE(controller.requests.empty());
}

// A stop request cuts the start-up's begin rounds and the wait for a restarted
// controller short; the rest of the client's end still runs.
TEST_F(PartitionTest, AStopEndsTheSessionStartAndTheRestartWait) {
  controller.fallback = [](const Bytes& r) {
    if (r[0] == 0x30 && r[1] == 0xBD) return Status(0, {0, 0, 0, 0, 0, 0x22});
    if (r[0] == 0x30 && r[1] == 0xA2 && (r[2] == 0x00 || r[2] == 0x12)) return Status(0xC1);
    return Status(0, {0, 0});
  };
  secureGrael& client = Client();
  controller.requests.clear();
  // The stop comes in the third pause, and a pause follows each round of begins. The error is then
  // the time-out, not the failed begin that 36 full rounds would give.
  host.stopAtPause = 3;
  EXPECT_FALSE(client.secureGraelInit());
  EXPECT_EQ(client.getZARNError(), ZARN_TIMED_OUT);
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x12}).size(), 3u) << "three rounds, not 36";

  // The controller never comes back after its reset: the first pause of the wait is cut short.
  client.session = sessionHandle{0x0033, true, 0, 0};
  // The start-up failed, so the session set by hand above gives the destructor one to end. The
  // restart wish together with storage type 1 is what leads to the reset.
  client.setRestart();
  client.storageType = 1;
  controller.requests.clear();
  host.pauses.clear();
  host.stopAtPause = 1;
  // The local reference hides the fixture's member, hence this->. The reference is dangling
  // afterwards and must not be used again.
  this->client.reset();
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x01}).size(), 1u) << "the session still ends";
  EXPECT_EQ(controller.Matching({0x06, 0x02}).size(), 1u);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x12}).empty()) << "no wait for the controller";
  EXPECT_EQ(host.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(60)}));
}

TEST_F(PartitionTest, DestructorEndsTheSessionAndResetsTheControllerWhenAsked) {
  secureGrael& client = ClientWithSession(0x0033);
  client.setRestart();
  client.storageType = 1;
  // One answer serves every request; for a begin it carries the handle 0x0044 of the probe
  // session.
  controller.fallback = [](const Bytes&) { return Status(0, {0x44, 0x00}); };
  this->client.reset();
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x01}).size(), 2u)
      << "the session, then the probe session";
  EXPECT_EQ(controller.Matching({0x06, 0x02}).size(), 1u);
  // Two waits of 60 seconds. Just one of them appears below when the controller never comes back,
  // so the second depends on a begin that succeeds.
  EXPECT_EQ(host.Total(), std::chrono::seconds(120));

  controller.requests.clear();
  host.pauses.clear();
  secureGrael& lite = ClientWithSession(0x0033);
  lite.setRestart();
  lite.storageType = 2;
  this->client.reset();
  EXPECT_TRUE(controller.Matching({0x06, 0x02}).empty()) << "reduced storage is never reset";
  // The destructor still waits 60 seconds although no reset goes out.
  EXPECT_EQ(host.Total(), std::chrono::seconds(60));

  // A controller that never comes back: 24 rounds of both begins, 10 seconds after each.
  controller.requests.clear();
  host.pauses.clear();
  secureGrael& gone = ClientWithSession(0x0033);
  gone.setRestart();
  gone.storageType = 1;
  controller.fallback = [](const Bytes& r) {
    if (r[0] == 0x30 && r[1] == 0xA2 && (r[2] == 0x00 || r[2] == 0x12)) return Status(0xC1);
    return Status(0, {0x44, 0x00});
  };
  this->client.reset();
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x12}).size(), 24u);
  EXPECT_EQ(controller.Matching({0x30, 0xA2, 0x00}).size(), 24u);
  // One wait of 60 seconds plus 24 of 10 seconds makes 300 seconds, after which the destructor
  // gives up.
  EXPECT_EQ(host.Total(), std::chrono::seconds(60 + 24 * 10));
}

}  // namespace
