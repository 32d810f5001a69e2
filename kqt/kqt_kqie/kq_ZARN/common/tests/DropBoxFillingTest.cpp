// Filling the drop box round by round (a folder stands in for the mounted
// drop box), the payload file lists and the T2 task files.
#include <filesystem>
#include <fstream>
#include <random>

#include "GraelStaging.h"
#include "UpdRollbackWrapper.h"
#include "ZarnTestSupport.h"
#include "md5wrapper.h"

namespace {

namespace fs = std::filesystem;

// Opens in binary mode so bytes compare exactly. A file that is missing or can't be opened gives
// an empty string, so a wrong path shows up as a failed comparison with the expected bytes and not
// as an exception.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Shared fixture: tests write sources under workDirectory, queue them with AddFile, then let
// Rounds fill the box folder and check both the files there and the returned documents.
class DropBoxFillingTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    // The trailing slash is needed because the tests build box paths by plain concatenation, such
    // as mount + "plain.bin".
    mount = (workDirectory / "box").string() + "/";
    fs::create_directory(mount);
  }
  // Makes the parent folders as needed and replaces an earlier file of the same name, so a loop
  // can reuse one name. The returned full path is what the tests pass to AddFile as the source.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = workDirectory / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // to the file before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The generator is seeded with the length, so a given size yields the same bytes on every run
  // and a failure can be repeated. Two files of equal size therefore also have equal contents.
  static std::string RandomBytes(size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }
  // Runs rounds until the list is done; returns each round's document.
  std::vector<std::string> Rounds(secureGrael& c, uint64_t capacity,
                                  std::string* reassembled = nullptr) {
    std::vector<std::string> documents;
    uint64_t index = 0;
    // populateDynPartT3Plus moves index past the entries it has finished; a split file holds it in
    // place until its last piece. The cap of 100 ends the loop when a failing round leaves index
    // unchanged, since EXPECT_TRUE doesn't stop the helper.
    while (index < c.copyList.size() && documents.size() < 100) {
      std::ostringstream doc;
      EXPECT_TRUE(c.populateDynPartT3Plus(mount.c_str(), &doc, index, capacity));
      documents.push_back(doc.str());
      if (reassembled == nullptr) continue;
      // Collects this round's pieces in number order and deletes them. A piece left in the box
      // would be appended again after the next round and spoil the reassembled bytes.
      for (int piece = 0; piece < 100; ++piece) {
        const fs::path chunk = fs::path(mount) / ("FileChunk" + std::to_string(piece));
        if (fs::exists(chunk)) {
          *reassembled += ReadAll(chunk);
          fs::remove(chunk);
        }
      }
    }
    return documents;
  }
  std::string mount;
};

TEST_F(DropBoxFillingTest, WholeFilesAndFoldersLandAtTheirPlaces) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const std::string image = Write("payload/image.bin", "abc");
  ASSERT_TRUE(c.AddFile("", "/payload", dirmake, DIGEST_SHA256));
  ASSERT_TRUE(c.AddFile("", "/payload/sub", dirmake, DIGEST_SHA256));
  ASSERT_TRUE(c.AddFile(image, "/payload/sub/image.bin", filecopy, DIGEST_SHA256));
  // No dirmake entry exists for deep/er, so the copy itself has to create the missing folders in
  // the box.
  ASSERT_TRUE(c.AddFile(image, "/payload/deep/er/image.bin", filecopy, DIGEST_SHA256));
  const auto documents = Rounds(c, 0x10000 + eps);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(ReadAll(mount + "payload/sub/image.bin"), "abc");
  EXPECT_EQ(ReadAll(mount + "payload/deep/er/image.bin"), "abc");
  // Only the copies are listed on the T3 path; folders are made, not listed.
  EXPECT_EQ(documents[0].find("dirmake"), std::string::npos);
  // The listed source is relative to the box, without the leading slash of the destination given
  // to AddFile.
  EXPECT_NE(documents[0].find("<Source>payload/sub/image.bin</Source>"), std::string::npos);
}

TEST_F(DropBoxFillingTest, AFileLargerThanTheBoxIsSplitAndReassemblesByteForByte) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const uint64_t capacity = 0x10000 + eps;  // pieces of 64 KiB
  // The sizes sit around the piece limit of 65536: 65537 leaves a last piece of one byte, 196608
  // is exactly three pieces with no empty fourth, and 200000 gives three full pieces and one of
  // 3392 bytes.
  for (size_t size : {size_t{0x10001}, size_t{3 * 0x10000}, size_t{200000}}) {
    SCOPED_TRACE(size);
    // List and order counter start afresh for every size, so the big file is again entry 0, which
    // copyList[0] below relies on.
    c.copyList.clear();
    c.nextOrder = 1;
    const std::string bytes = RandomBytes(size);
    const std::string image = Write("big.bin", bytes);
    ASSERT_TRUE(c.AddFile(image, "/payload/big.bin", filecopy, DIGEST_SHA256));
    std::string reassembled;
    const auto documents = Rounds(c, capacity, &reassembled);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing up to 200000 random bytes; the
    // size alone is reported.
    EXPECT_TRUE(reassembled == bytes) << reassembled.size() << " bytes back";
    // Division rounded up, one round per piece: (65537 + 65535) / 65536 = 2, and 200000 gives 4.
    EXPECT_EQ(documents.size(), (size + 0xFFFF) / 0x10000);
    // The first piece uses filecopy, which starts the destination, and the next uses fileappend,
    // which extends it, so the order of rounds matters. Pieces are listed with MD5 although the
    // file was added with DIGEST_SHA256.
    EXPECT_NE(
        documents[0].find("<Source>FileChunk0</Source><Destination>/payload/big.bin</Destination>"
                          "<Mode>filecopy</Mode><Algorithm>MD5</Algorithm>"),
        std::string::npos);
    if (documents.size() > 1) {
      EXPECT_NE(
          documents[1].find("<Source>FileChunk1</Source><Destination>/payload/big.bin</Destination>"
                            "<Mode>fileappend</Mode>"),
          std::string::npos);
    }
    // The entry is marked as copied once its last piece has been staged.
    EXPECT_EQ(c.copyList[0].copyState, 1);
  }
  // Exactly the capacity less the margin still goes whole.
  c.copyList.clear();
  ASSERT_TRUE(c.AddFile(Write("fits.bin", RandomBytes(0x10000)), "/payload/fits.bin", filecopy,
                        DIGEST_SHA256));
  const auto documents = Rounds(c, capacity);
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].find("FileChunk"), std::string::npos);
  EXPECT_EQ(fs::file_size(mount + "payload/fits.bin"), 0x10000u);
}

// The one-byte file leaves almost the whole box free, yet the big file doesn't start in that
// round. Its 0x18000 bytes then take two rounds, 0x10000 and 0x8000, which makes three in total.
TEST_F(DropBoxFillingTest, APieceStartsARoundOfItsOwn) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const std::string small = Write("small.bin", "s");
  const std::string big = Write("big.bin", RandomBytes(0x18000));
  ASSERT_TRUE(c.AddFile(small, "/payload/small.bin", filecopy, DIGEST_SHA256));
  ASSERT_TRUE(c.AddFile(big, "/payload/big.bin", filecopy, DIGEST_SHA256));
  const auto documents = Rounds(c, 0x10000 + eps);
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0].find("FileChunk"), std::string::npos);
  EXPECT_NE(documents[1].find("FileChunk0"), std::string::npos);
  EXPECT_NE(documents[2].find("FileChunk1"), std::string::npos);
  // Each piece carries the split file's place in the copy list (1), not its
  // own order number.
  ASSERT_NE(c.copyList[1].order, 1u);
  for (size_t round : {1u, 2u}) {
    SCOPED_TRACE(round);
    EXPECT_NE(documents[round].find("<File order=\"1\">"), std::string::npos) << documents[round];
    EXPECT_EQ(documents[round].find("<File order=\"" + std::to_string(c.copyList[1].order) + "\">"),
              std::string::npos);
  }
}

// The copy flows that hand nothing over between rounds refuse a payload that
// one round does not stage whole; the prediction must agree with the filling.
TEST_F(DropBoxFillingTest, OneRoundPredictionAgreesWithTheFilling) {
  const uint64_t capacity = 0x10000 + eps;
  const struct {
    const char* name;
    std::vector<std::pair<uint32_t, size_t>> entries;  // mode, size
    bool oneRound;
  } cases[] = {
      {"empty list", {}, true},
      {"folder and small file", {{dirmake, 0}, {filecopy, 10}}, true},
      {"the capacity less the margin", {{filecopy, 0x10000}}, true},
      {"one byte more is split", {{filecopy, 0x10001}}, false},
      {"two files filling the box exactly", {{filecopy, 0x8000}, {filecopy, 0x8000}}, true},
      {"two files one byte too many", {{filecopy, 0x8000}, {filecopy, 0x8001}}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    secureGrael& c = ClientWithSession();
    c.l_state = 0;
    ASSERT_TRUE(c.StartCopyFile());
    // Empties the box so that files staged by the previous case don't remain in it.
    fs::remove_all(mount);
    fs::create_directory(mount);
    int n = 0;
    for (const auto& [mode, size] : k.entries) {
      const std::string name = "/payload/f" + std::to_string(n++);
      if (mode == dirmake) {
        ASSERT_TRUE(c.AddFile("", name, dirmake, DIGEST_SHA256));
      } else {
        // substr(1) drops the leading slash for the source file. Joining an absolute name to
        // workDirectory with the path operator would discard workDirectory and write to the root
        // of the file system.
        ASSERT_TRUE(
            c.AddFile(Write(name.substr(1), RandomBytes(size)), name, filecopy, DIGEST_SHA256));
      }
    }
    // Asked before Rounds runs, while the entries are still in the state AddFile left them in.
    EXPECT_EQ(fitsOneRound(c.copyList, capacity), k.oneRound);
    // The comparison is "at most one" because an empty list produces no round at all.
    EXPECT_EQ(Rounds(c, capacity).size() <= 1, k.oneRound);
  }
}

TEST_F(DropBoxFillingTest, AFileThatNoLongerFitsEndsTheRound) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const std::string a = Write("a.bin", RandomBytes(0x8000));
  ASSERT_TRUE(c.AddFile(a, "/payload/a.bin", filecopy, DIGEST_SHA256));
  ASSERT_TRUE(c.AddFile(a, "/payload/b.bin", filecopy, DIGEST_SHA256));
  // Room for 0xC000 bytes after the margin: the first file takes 0x8000 and leaves 0x4000, too
  // little for the second, which waits for the next round.
  const auto documents = Rounds(c, 0x8000 + eps + 0x4000);
  EXPECT_EQ(documents.size(), 2u);
}

TEST_F(DropBoxFillingTest, AMissingSourceFailsTheRound) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const std::string a = Write("a.bin", "a");
  ASSERT_TRUE(c.AddFile(a, "/payload/a.bin", filecopy, DIGEST_SHA256));
  // Removed only after AddFile has accepted it, so the failure arises while the box is being
  // filled.
  fs::remove(a);
  std::ostringstream doc;
  uint64_t index = 0;
  EXPECT_FALSE(c.populateDynPartT3Plus(mount.c_str(), &doc, index, 0x10000 + eps));
  // The index stays on the entry that failed, so the caller doesn't skip it.
  EXPECT_EQ(index, 0u);
}

TEST_F(DropBoxFillingTest, T2RoundListsEveryModeAndCopiesTheTaskFileToTheRoot) {
  secureGrael& c = ClientWithSession();
  ASSERT_TRUE(c.StartCopyFile());
  const std::string task = Write("kwefinput.xml", "<KWEF/>");
  ASSERT_TRUE(c.AddFile("", "grl022/7/previous", dirmake, DIGEST_MD5));
  // A dirdelete entry names its folder in the source argument and leaves the destination empty.
  ASSERT_TRUE(c.AddFile("grl022/7/previous", "", dirdelete, DIGEST_MD5));
  ASSERT_TRUE(c.AddFile(task, "", kwef, DIGEST_MD5));
  ASSERT_TRUE(c.AddFile(task, "grl022/7/current/x", fileappend, DIGEST_MD5));
  std::ostringstream doc;
  uint64_t index = 0;
  ASSERT_TRUE(c.populateDynPart(mount.c_str(), &doc, index, 0x10000 + eps));
  // The ignored fileappend entry is counted as well; otherwise the caller's loop would not get
  // past it.
  EXPECT_EQ(index, 4u);
  EXPECT_EQ(ReadAll(mount + "kwefinput.xml"), "<KWEF/>");
  // The first folder of the destination is dropped inside the box: grl022/7/previous becomes
  // 7/previous.
  EXPECT_TRUE(fs::is_directory(mount + "7/previous"));
  const std::string text = doc.str();
  EXPECT_NE(text.find("<Mode>dirmake</Mode>"), std::string::npos);
  EXPECT_NE(text.find("<Mode>dirdelete</Mode>"), std::string::npos);
  EXPECT_NE(text.find("<Mode>kwef</Mode>"), std::string::npos);
  EXPECT_EQ(text.find("fileappend"), std::string::npos);  // ignored on this path
}

TEST_F(DropBoxFillingTest, CopiesNeverLeaveTheDropBox) {
  const std::string a = Write("a.bin", "a");
  // Followed literally, this destination would land beside the box in workDirectory/escape. The
  // copy must return a negative value and must not create that folder either.
  EXPECT_LT(doCopy(mount, "/../escape/a.bin", a, filecopy), 0);
  EXPECT_FALSE(fs::exists(workDirectory / "escape"));
  EXPECT_EQ(doCopy(mount, "plain.bin", a, filecopy), 0);  // no folder: the whole destination
  EXPECT_EQ(ReadAll(mount + "plain.bin"), "a");
}

// ---------------------------------------------------------------- file lists

class FileListTest : public DropBoxFillingTest {};

TEST_F(FileListTest, PathOperations) {
  using W = UpdRollbackWrapper;
  EXPECT_EQ(W::getBaseFolder("a/b/c"), "a");
  EXPECT_EQ(W::getBaseFolder("a\\b"), "a");
  // Without a separator there is no base folder, and stripBaseFolder then returns the text
  // unchanged. Both slash styles count as separators.
  EXPECT_EQ(W::getBaseFolder("abc"), "");
  EXPECT_EQ(W::stripBaseFolder("a/b/c"), "b/c");
  EXPECT_EQ(W::stripBaseFolder("abc"), "abc");
  EXPECT_EQ(W::getDirectoryFromPath(""), "");
  EXPECT_EQ(W::getDirectoryFromPath("a/b/"), "a/b");
  EXPECT_EQ(W::getDirectoryFromPath("a/b/c"), "a/b");
  EXPECT_EQ(W::getDirectoryFromPath("c"), "");
  EXPECT_EQ(W::getFileNameFromPath("a\\b/c.bin"), "c.bin");
  EXPECT_EQ(W::getFileNameFromPath("a/"), "");
  EXPECT_EQ(W::replaceWith("././a/./b", "./", ""), "a/b");
  EXPECT_EQ(W::replaceWith("a.b", ".", ".."), "a..b");  // a replacement holding the text ends
  EXPECT_TRUE(W::isAbsolutePath("/a"));
  EXPECT_FALSE(W::isAbsolutePath("a"));
}

TEST_F(FileListTest, RelativePathsArePlacedByMechanism) {
  GenerationType = 6;  // a client without a session is enough for the list builders
  UpdRollbackWrapper w;
  Write("payload/sub/x.bin", "x");
  Write("./top.bin", "t");
  struct Case {
    int method;
    std::string path;
    std::vector<std::pair<std::string, exmlMode>> entries;
  } cases[] = {
      {2, "./payload/sub/x.bin", {{"/payload/sub", dirmake}, {"/payload/sub/x.bin", filecopy}}},
      {2, "payload/sub/x.bin", {{"/payload/sub", dirmake}, {"/payload/sub/x.bin", filecopy}}},
      {1, "payload/sub/x.bin", {{"/d/sub", dirmake}, {"/d/sub/x.bin", filecopy}}},
      {1, "top.bin", {{"/d/top.bin", filecopy}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    w.updateMethod = k.method;
    FileList list;
    // Method 2 keeps the path's own first folder, so payload/sub/x.bin becomes /payload/sub/x.bin
    // and payload isn't doubled. Method 1 swaps that folder for the given one, giving
    // /d/sub/x.bin. The folder entry comes before the file that needs it.
    const std::string folder = k.method == 2 ? "/payload" : "/d";
    ASSERT_EQ(w.addPayloadToFileList(k.path, folder, list, true), 0);
    ASSERT_EQ(list.size(), k.entries.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i]->destination, k.entries[i].first);
      EXPECT_EQ(list[i]->mode, k.entries[i].second);
    }
  }
  FileList list;
  EXPECT_EQ(w.addPayloadToFileList("missing.bin", "/payload", list, true), 86);
}

TEST_F(FileListTest, FolderWalkSkipsLinksAndStopsAtDepth) {
  GenerationType = 6;
  UpdRollbackWrapper w;
  Write("tree/a.bin", "a");
  Write("tree/sub/b.bin", "b");
  // The link points back to the tree that contains it, so a walk that followed it would descend
  // into itself.
  fs::create_directory_symlink(workDirectory / "tree", workDirectory / "tree/sub/loop");
  FileList list;
  ASSERT_EQ(w.addPayloadToFileList((workDirectory / "tree").string(), "/payload", list, false), 0);
  std::vector<std::string> destinations;
  for (const auto& r : list) destinations.push_back(r->destination);
  // The order is part of the check: a folder must be listed before its contents, and the link must
  // not appear.
  EXPECT_EQ(destinations,
            (std::vector<std::string>{"/payload/a.bin", "/payload/sub", "/payload/sub/b.bin"}));
  fs::create_directory(workDirectory / "empty");
  EXPECT_EQ(w.addPayloadToFileList((workDirectory / "empty").string(), "/payload", list, false),
            87);
  // Builds 18 nested folders below deep with a file at the bottom. The walk reports this with 86,
  // whereas a folder with nothing to list gives 87.
  std::string deep = "deep";
  for (int i = 0; i < 18; ++i) deep += "/d";
  Write(deep + "/f.bin", "f");
  list.clear();
  EXPECT_EQ(w.addPayloadToFileList((workDirectory / "deep").string(), "/payload", list, false), 86);
}

TEST_F(FileListTest, PackageDescriptionAndItsSignature) {
  GenerationType = 6;
  UpdRollbackWrapper w;
  FileList list;
  EXPECT_EQ(
      w.addPackageXMLToList(workDirectory.string(), "/payload", list, false, "", DIGEST_SHA256),
      85);
  Write("package.xml", "<p/>");
  // DIGEST_SIGNATURE adds a second entry for the signature. No package.xml.sign is written here,
  // so the entry is formed from the description's name alone.
  ASSERT_EQ(
      w.addPackageXMLToList(workDirectory.string(), "/payload", list, false, "", DIGEST_SIGNATURE),
      0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->destination, "/payload/package.xml");
  EXPECT_EQ(list[1]->source, workDirectory.string() + "/package.xml.sign");
  EXPECT_EQ(list[1]->destination, "/payload/package.xml.sign");
}

TEST_F(FileListTest, TaskFilesForTheComponentKinds) {
  GenerationType = 6;
  UpdRollbackWrapper w;
  // The component ID 159 from this description reappears in the task file's name, its destination
  // and the command line, so the description has to be written first.
  Write("package.xml",
        "<SoftwareComponent><SupportedDevices><Device componentID=\"159\"/></SupportedDevices>"
        "</SoftwareComponent>");
  ASSERT_TRUE(w.StartCopyFile());
  ASSERT_EQ(w.createComponentIdFile("CPLD", "fw.jbc", ""), 0);
  EXPECT_EQ(
      ReadAll(workDirectory / "159.xml"),
      "<Wrapper name=\"CPLD\" filePathName=\"fw.jbc\" digitalSignature=\"false\" timeout=\"300\" >"
      "<SupportedDevices><Device componentID=\"159\" impactsTPMmeasurements=\"true\" "
      "fieldservice=\"forced\" >"
      "<FmpInfo vendorcode=\"\" vendorcodetype=\"UINT32\" FileExtension=\".jbc\" "
      "fmpGUID=\"B77ACD42-04B9-4404-8B77-A02DAA872880\" /></Device></SupportedDevices>"
      "<Inventory supported=\"true\" source=\"Device\" /><Update supported=\"true\" "
      "rollback=\"true\" "
      "validationNeeded=\"true\" /></Wrapper>\n");
  ASSERT_EQ(w.createKWEFUpdateFile("fw.jbc", "", "CPLD"), 0);
  EXPECT_EQ(
      ReadAll(workDirectory / "kwefinput.xml"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><KWEF><Record type=\"0\" blockid=\"6\" "
      "reboot_required=\"2\" reboot_type=\"0\" timeout=\"300\" returncode=\"0\" retrycount=\"0\" "
      "cmd=\"fw.jbc /u frmw:\\159\\159.xml ramfs:\\output.xml\"  category=\"CPLD\" "
      "taskName=\"CPLD\"   />"
      "</KWEF>\n");
  // The second call overwrites 159.xml. For PSU the device element carries no FmpInfo or extra
  // attributes, and the inventory source changes from Device to KVL.
  ASSERT_EQ(w.createComponentIdFile("PSU", "p", ""), 0);
  EXPECT_NE(ReadAll(workDirectory / "159.xml").find("<Device componentID=\"159\" ></Device>"),
            std::string::npos);
  EXPECT_NE(ReadAll(workDirectory / "159.xml").find("source=\"KVL\""), std::string::npos);
  ASSERT_EQ(w.copyList.size(), 2u);  // the rewritten description is the same entry
  EXPECT_EQ(w.copyList[0].destination, "grl022/159/159.xml");
  EXPECT_EQ(w.copyList[1].mode, kwef);
  // The second argument is the folder to write into; one that doesn't exist yields 83.
  EXPECT_EQ(w.createKWEFUpdateFile("fw", "/no/such/folder", "BIOS"), 83);
}

}  // namespace
