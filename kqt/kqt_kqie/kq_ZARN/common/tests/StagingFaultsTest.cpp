// The staging layer's guarded edges: drop-box sizes that do not fit 32 bits,
// files with more pieces than their numbering holds, pieces read above 2 GiB,
// piece and earlier-round removals that fail, the signed-zip filling and
// staging refusals, and the virtual AC cycle request. A folder stands in for
// the mounted drop box; large files are sparse.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "GraelStaging.h"
#include "QueryKVL.h"
#include "ZarnTestSupport.h"
#include "md5wrapper.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPiece = 0x10000;  // pieces of a drop box of 64 KiB plus the margin

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StagingFaultsTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    mount = (workDirectory / "box").string() + "/";
    fs::create_directory(mount);
  }
  // A sparse file of `size` bytes holding `marker` at `at`.
  std::string Sparse(const std::string& name, uint64_t size, uint64_t at = 0,
                     const std::string& marker = "") {
    const std::string path = (workDirectory / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    if (!marker.empty()) {
      EXPECT_EQ(::pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(marker.size()));
    }
    ::close(fd);
    return path;
  }
  // A filecopy entry as AddFile records it, without digesting the file.
  static cfgEntry Entry(const std::string& source, uint64_t size) {
    cfgEntry e;
    e.order = 1;
    e.mode = filecopy;
    e.algorithm = DIGEST_SHA256;
    e.size = size;
    e.source = source;
    e.destination = "/payload/big.bin";
    return e;
  }
  bool OneRound(secureGrael& c, uint64_t capacity, std::string* document = nullptr,
                uint64_t* index = nullptr) {
    std::ostringstream doc;
    uint64_t at = 0;
    const bool filled = c.populateDynPartT3Plus(mount.c_str(), &doc, at, capacity);
    if (document != nullptr) *document = doc.str();
    if (index != nullptr) *index = at;
    return filled;
  }
  std::string mount;
};

TEST_F(StagingFaultsTest, DropBoxSizeHoldsAtTheLargestValueInsteadOfWrapping) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    uint32_t size;
  } cases[] = {
      // Sums that fit keep their rounding and margin.
      {"2 GiB", {0x80000000}, 0x80000000 + eps},
      {"just below the top", {0xFEE00000}, 0xFEF00000},
      // Wrapped, these would ask for a drop box of a few bytes.
      {"4 GiB and 4 KiB in two files", {0xFFFFF000, 0x2000}, 0xFFFFFFFF},
      {"one file of 4 GiB and 16 bytes", {0x100000010}, 0xFFFFFFFF},
      {"the rounding passes the top", {0xFFFF8001}, 0xFFFFFFFF},
      {"the margin passes the top", {0xFFF80000}, 0xFFFFFFFF},
  };
  secureGrael& c = ClientWithSession();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.copyList.clear();
    for (uint64_t size : k.sizes) c.copyList.push_back(Entry("x", size));
    uint32_t size = 0;
    c.CalculateAndAdjustPayloadSize(size);
    EXPECT_EQ(size, k.size);
  }
}

TEST_F(StagingFaultsTest, AFileWithMorePiecesThanTheirNumbersIsRefusedBeforeItsFirstPiece) {
  secureGrael& c = ClientWithSession();
  const uint64_t capacity = kPiece + eps;
  // 1025 pieces: the 1025th would be numbered 0 again and restart the file.
  c.copyList = {Entry(Sparse("over.bin", 1024 * kPiece + 1), 1024 * kPiece + 1)};
  EXPECT_FALSE(OneRound(c, capacity));
  EXPECT_FALSE(fs::exists(mount + "FileChunk0"));
  EXPECT_EQ(c.copyList[0].copyState, 0);
  EXPECT_EQ(c.copyList[0].bytesCopied, 0u);

  // 1024 pieces are numbered 0 to 1023.
  c.copyList = {Entry(Sparse("fits.bin", 1024 * kPiece), 1024 * kPiece)};
  ASSERT_TRUE(OneRound(c, capacity));
  EXPECT_EQ(fs::file_size(mount + "FileChunk0"), kPiece);
  // The last number carries the file's end and finishes the entry.
  c.copyList[0].copyState = (1023 << 6) | 2;
  c.copyList[0].bytesCopied = 1023 * kPiece;
  std::string document;
  uint64_t index = 0;
  ASSERT_TRUE(OneRound(c, capacity, &document, &index));
  EXPECT_EQ(fs::file_size(mount + "FileChunk1023"), kPiece);
  EXPECT_NE(document.find("<Source>FileChunk1023</Source><Destination>/payload/big.bin"
                          "</Destination><Mode>fileappend</Mode>"),
            std::string::npos)
      << document;
  EXPECT_EQ(c.copyList[0].copyState, 1);
  EXPECT_EQ(index, 1u);
}

TEST_F(StagingFaultsTest, APieceAboveTwoGiBIsReadAtItsOffset) {
  secureGrael& c = ClientWithSession();
  const uint64_t piece = 0x400000;  // 512 pieces of 4 MiB up to 2 GiB
  const uint64_t offset = 0x80000000;
  const std::string marker = "bytes at 2 GiB";
  const uint64_t size = offset + 2 * piece;
  c.copyList = {Entry(Sparse("huge.bin", size, offset, marker), size)};
  c.copyList[0].copyState = (512 << 6) | 2;
  c.copyList[0].bytesCopied = offset;
  std::string document;
  ASSERT_TRUE(OneRound(c, piece + eps, &document));
  const std::string chunk = mount + "FileChunk512";
  ASSERT_EQ(fs::file_size(chunk), piece);
  EXPECT_EQ(ReadAll(chunk).substr(0, marker.size()), marker);
  EXPECT_EQ(c.copyList[0].bytesCopied, offset + piece);
  EXPECT_EQ(c.copyList[0].copyState, (513 << 6) | 2);
  EXPECT_NE(document.find("<Hash>" + md5wrapper().getHashFromFile(chunk) + "</Hash>"),
            std::string::npos);
}

TEST_F(StagingFaultsTest, AFileThatCannotBeWrittenFailsTheRound) {
  secureGrael& c = ClientWithSession();
  const std::string small = Sparse("small.bin", 10);
  const struct {
    const char* name;
    cfgEntry entry;
    const char* blocked;  // a folder where the file has to go
  } cases[] = {
      {"a piece", Entry(Sparse("big.bin", 2 * kPiece), 2 * kPiece), "FileChunk0"},
      {"a whole file", Entry(small, 10), "payload/big.bin"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(mount);
    fs::create_directories(mount + k.blocked);
    c.copyList = {k.entry};
    uint64_t index = 7;
    EXPECT_FALSE(OneRound(c, kPiece + eps, nullptr, &index));
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(c.copyList[0].copyState, 0);
  }
}

// Whatever was written counts only once it is on the disk: a target that
// takes the bytes but refuses the sync (the null device) fails each writer.
TEST_F(StagingFaultsTest, WritesThatCannotBeSyncedFail) {
  const std::string source = Sparse("source.bin", 10);
  EXPECT_TRUE(grael_files::writeTextFile(mount + "doc.xml", "<GRAEL_Update/>"));
  EXPECT_FALSE(grael_files::writeTextFile("/dev/null", "<GRAEL_Update/>"));
  EXPECT_TRUE(grael_files::copyFile(source, mount + "copy.bin"));
  EXPECT_FALSE(grael_files::copyFile(source, "/dev/null"));
  uint64_t copied = 0;
  std::string md5;
  EXPECT_TRUE(grael_files::copyPiece(source, 0, 10, mount + "FileChunk0", copied, md5));
  EXPECT_FALSE(grael_files::copyPiece(source, 0, 10, "/dev/null", copied, md5));
  EXPECT_TRUE(grael_files::syncFile(mount + "copy.bin"));
  EXPECT_FALSE(grael_files::syncFile("/dev/null"));
}

TEST_F(StagingFaultsTest, RemovingEarlierFilesReportsWhatStays) {
  std::ofstream(mount + "FileChunk0") << "a";
  std::ofstream(mount + "FileChunk12") << "b";
  std::ofstream(mount + "keep.bin") << "c";
  EXPECT_TRUE(grael_files::removeFilesStartingWith(mount, "FileChunk"));
  EXPECT_FALSE(fs::exists(mount + "FileChunk0"));
  EXPECT_FALSE(fs::exists(mount + "FileChunk12"));
  EXPECT_TRUE(fs::exists(mount + "keep.bin"));
  EXPECT_TRUE(grael_files::removeFilesStartingWith(mount, "FileChunk"));  // none left: fine

  // A name that cannot be unlinked (root included) stays and is reported.
  fs::create_directory(mount + "FileChunk3");
  std::ofstream(mount + "FileChunk4") << "d";
  EXPECT_FALSE(grael_files::removeFilesStartingWith(mount, "FileChunk"));
  EXPECT_FALSE(fs::exists(mount + "FileChunk4"));  // the others still go
  EXPECT_FALSE(grael_files::removeFilesStartingWith(mount + "missing/", "FileChunk"));

  EXPECT_TRUE(grael_files::removeFile(mount + "keep.bin"));
  EXPECT_TRUE(grael_files::removeFile(mount + "keep.bin"));  // already gone
  EXPECT_FALSE(grael_files::removeFile(mount + "FileChunk3"));
  std::ofstream(mount + "plain") << "e";
  EXPECT_FALSE(grael_files::removeFile(mount + "plain/x"));  // a file is no folder
}

TEST_F(StagingFaultsTest, SignedZipFillingCopiesTheZipItsSignatureAndThePackage) {
  secureGrael& c = ClientWithSession();
  std::snprintf(DynMountPoint, sizeof DynMountPoint, "%s", mount.c_str());
  std::ofstream(workDirectory / "fw.zip") << "zip";
  std::ofstream(workDirectory / "fw.zip.sig") << "sig";
  std::ofstream(workDirectory / "package.xml") << "<p/>";
  ASSERT_TRUE(c.StartCopyFile());
  ASSERT_TRUE(c.AddFile((workDirectory / "fw.zip").string(), "GRL022/payload/fw.zip", signedunzip,
                        DIGEST_MD5));
  std::ostringstream document;
  ASSERT_TRUE(c.populateDynPart(&document));
  EXPECT_EQ(ReadAll(mount + "payload/fw.zip"), "zip");
  EXPECT_EQ(ReadAll(mount + "payload/fw.zip.sig"), "sig");
  EXPECT_EQ(ReadAll(mount + "package.xml"), "<p/>");
  EXPECT_EQ(document.str(),
            "\t<File order=\"1\"><Source>payload/fw.zip</Source><Destination>GRL022/."
            "</Destination><Mode>signedunzip</Mode></File>\n");

  // Each missing part fails the filling and lists nothing.
  for (const char* missing : {"fw.zip.sig", "package.xml"}) {
    SCOPED_TRACE(missing);
    fs::remove(workDirectory / missing);
    std::ostringstream refused;
    EXPECT_FALSE(c.populateDynPart(&refused));
    EXPECT_TRUE(refused.str().empty());
  }
  c.copyList.clear();
  std::ostringstream empty;
  EXPECT_FALSE(c.populateDynPart(&empty));
}

TEST_F(StagingFaultsTest, SignedZipStagingRefusals) {
  const auto ends = [this] { return controller.Matching({0x30, 0xA2, 0x23}).size(); };
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  c.copyList = {Entry("fw.zip", 0x2000000)};
  c.copyList[0].mode = signedunzip;
  c.copySizeLimit = 0x1D00000;
  EXPECT_FALSE(c.CompleteSignedUnzip());
  EXPECT_EQ(c.getZARNError(), ZARN_PAYLOAD_TOO_LARGE);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x20}).empty());
  EXPECT_EQ(c.l_state, 0);

  c.copyList[0].size = 10;
  controller.fallback = [](const Bytes& r) {
    return r.size() > 2 && r[2] == 0x20 ? Status(0x01) : Status(0);
  };
  EXPECT_FALSE(c.CompleteSignedUnzip());
  EXPECT_EQ(c.getZARNError(), ZARN_SECURE_UPDATE_BEGIN_FAILED);
  EXPECT_EQ(ends(), 0u);
  // A begin without an answer may have opened the drop box: the end closes it.
  controller.fallback = nullptr;
  controller.queued = {TransportFailure()};
  EXPECT_FALSE(c.CompleteSignedUnzip());
  EXPECT_EQ(c.getZARNError(), ZARN_SECURE_UPDATE_BEGIN_FAILED);
  EXPECT_EQ(ends(), 1u);
  controller.requests.clear();

  // On a VMware host the drop box is found by the scripted listing, but its
  // folder is not there: the filling fails and the update is ended.
  controller.fallback = nullptr;
  c.osKind = ESXi;  // which asks for 32 MiB at least
  c.copySizeLimit = 0x12400000;
  EXPECT_FALSE(c.CompleteSignedUnzip());
  EXPECT_EQ(c.getZARNError(), ZARN_MOUNT_FAILED);
  EXPECT_EQ(ends(), 1u);
  EXPECT_TRUE(controller.Matching({0x30, 0xA2, 0x22}).empty());
}

TEST_F(StagingFaultsTest, VirtualAcCycleRequest) {
  const struct {
    const char* name;
    Reply reply;
    bool accepted;
    int error;
  } cases[] = {
      {"cycle accepted", Status(0, {0, 0, 9}), true, 0},
      {"other status", Status(0, {0, 0, 4}), false, 0},
      {"refused", Status(1), false, ZARN_STAGING_FAILED},
      {"no answer", TransportFailure(), false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession(0x0708);
    c.storeErrorInfo(0);
    controller.fallback = [&k](const Bytes&) { return k.reply; };
    EXPECT_EQ(c.StagevACResetRequestSIPMI(), k.accepted);
    EXPECT_EQ(c.getZARNError(), k.error);
    ASSERT_FALSE(controller.requests.empty());
    EXPECT_EQ(controller.requests.front(), (Bytes{0x30, 0xA2, 0x26, 0x08, 0x07, 0x40, 0x00, 0x00}));
  }
}

TEST_F(StagingFaultsTest, OlderVmwareRescanSendsNoBashOnlyRedirection) {
  secureGrael& c = ClientWithSession();
  c.osKind = ESX4;
  c.ESX_RemoveEntries(0, 0x0100, 0);
  ASSERT_EQ(host.commands.size(), 1u);
  EXPECT_NE(host.commands[0].find("esxcfg-rescan $i > /dev/null 2>&1 ; done"), std::string::npos)
      << host.commands[0];
  EXPECT_EQ(host.commands[0].find("&>"), std::string::npos);
}

}  // namespace
