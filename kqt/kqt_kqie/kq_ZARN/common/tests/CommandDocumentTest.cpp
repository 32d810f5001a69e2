// The copy list and the command document: entries by mode and digest, the
// refusals, and the document byte for byte.
#include <fstream>

#include "GraelStaging.h"
#include "ZarnTestSupport.h"

namespace {

// Tests build entries through a client or by hand, render each one to a string and compare it
// whole, so a changed tab or line break in the document fails them.
class CommandDocumentTest : public ZarnClientTest {
 protected:
  // AddFile is refused until StartCopyFile has opened the list, so tests that only care about
  // entries start here.
  secureGrael& OpenList() {
    secureGrael& c = ClientWithSession();
    EXPECT_TRUE(c.StartCopyFile());
    return c;
  }
  // The file is created relative to the current directory while the returned path lies under
  // workDirectory; the two name the same file only while the test runs inside that directory.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
    return (workDirectory / name).string();
  }
  // With sourceAsRecorded false, a filecopy element takes its Source from the destination:
  // GRL022/dir/image.bin gives dir/image.bin. With true, the entry's own source is written.
  static std::string Element(const cfgEntry& entry, bool sourceAsRecorded = false) {
    std::ostringstream doc;
    EXPECT_TRUE(AddCfgEntry(&doc, entry, sourceAsRecorded));
    return doc.str();
  }
};

// Both constants are digests of the three bytes "abc", which is what the tests write into
// image.bin.
const char kAbcMd5[] = "900150983cd24fb0d6963f7d28e17f72";
const char kAbcSha[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(CommandDocumentTest, EachModeWritesItsElementByteForByte) {
  secureGrael& c = OpenList();
  const std::string image = Write("image.bin", "abc");
  // The signedunzip case needs the signature beside the image and package.xml in the working
  // folder before it is added. The lengths 3, 2 and 4 differ, so a file left out of the size sum
  // would show.
  Write("image.bin.sig", "sg");
  Write("package.xml", "<p/>");
  // All cases go into one list, so the order number in each expected element is the case's
  // position in the table. Inserting or moving a case means renumbering those after it. The
  // partition is the number in a GRL022 or grl022 prefix, and 0 for /payload or a bare file;
  // dirdelete takes it from the source because its destination is empty.
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    exmlMode mode;
    digestType digest;
    std::string element;
    uint16_t partition;
  } cases[] = {
      {"dirmake MD5", "", "/payload", dirmake, DIGEST_MD5,
       "\t<File order=\"1\"><Hash></Hash><Destination>/payload</Destination><Mode>dirmake</Mode>\n"
       "<Algorithm>MD5</Algorithm>\n</File>\n",
       0},
      {"dirmake SHA-256", "", "/payload/x", dirmake, DIGEST_SHA256,
       "\t<File "
       "order=\"2\"><Hash></Hash><Destination>/payload/x</Destination><Mode>dirmake</Mode>\n"
       "<Algorithm>SHA256</Algorithm>\n</File>\n",
       0},
      {"filecopy MD5", image, "GRL022/dir/image.bin", filecopy, DIGEST_MD5,
       std::string("\t<File order=\"3\"><Hash>") + kAbcMd5 +
           "</Hash><Source>dir/image.bin</Source><Destination>GRL022/dir/image.bin</Destination>"
           "<Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n",
       22},
      {"filecopy SHA-256", image, "/payload/image.bin", filecopy, DIGEST_SHA256,
       std::string("\t<File order=\"4\"><Hash>") + kAbcSha +
           "</Hash><Source>payload/image.bin</Source><Mode>filecopy</Mode><Algorithm>SHA256</"
           "Algorithm>\n</File>\n",
       0},
      {"filecopy signature", image, "GRL022/sig/image.bin", filecopy, DIGEST_SIGNATURE,
       "\t<File "
       "order=\"5\"><Hash></Hash><Source>sig/image.bin</Source><Destination>GRL022/sig/image.bin"
       "</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n",
       22},
      {"kwef", image, "", kwef, DIGEST_MD5,
       std::string("\t<File order=\"6\"><Hash>") + kAbcMd5 +
           "</Hash><Source>image.bin</Source>\n<Mode>kwef</Mode>\n<Algorithm>MD5</Algorithm>\n</"
           "File>\n",
       0},
      {"signedunzip", image, "GRL002/image.bin", signedunzip, DIGEST_MD5,
       "\t<File order=\"7\"><Source>image.bin</Source><Destination>GRL002/.</Destination>"
       "<Mode>signedunzip</Mode></File>\n",
       2},
      {"dirdelete", "GRL022/old", "", dirdelete, DIGEST_MD5,
       "\t<File "
       "order=\"8\"><Hash></Hash><Destination>GRL022/old</Destination>\n<Mode>dirdelete</Mode>\n"
       "<Algorithm>MD5</Algorithm>\n</File>\n",
       22},
      {"filedelete", "", "grl022/7/current/a", filedelete, DIGEST_MD5,
       "\t<File "
       "order=\"9\"><Hash></Hash><Destination>grl022/7/current/a</Destination>\n<Mode>filedelete</"
       "Mode>\n"
       "<Algorithm>MD5</Algorithm>\n</File>\n",
       22},
      {"filemove", "grl022/7/current/a", "grl022/7/previous/a", filemove, DIGEST_MD5,
       "\t<File "
       "order=\"10\"><Hash></Hash><SourceGRAEL>grl022/7/current/a</SourceGRAEL>\n<Destination>"
       "grl022/7/previous/a</Destination>\n<Mode>filemove</Mode>\n<Algorithm>MD5</Algorithm>\n</"
       "File>\n",
       22},
      {"dirmove", "grl022/7/current", "grl022/7/previous", dirmove, DIGEST_MD5,
       "\t<File "
       "order=\"11\"><Hash></Hash><SourceGRAEL>grl022/7/current</SourceGRAEL>\n<Destination>"
       "grl022/7/previous</Destination><Mode>dirmove</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n",
       22},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // This must stop the test on failure: after a refused add, back() would return the previous
    // case's entry, or read an empty list on the first.
    ASSERT_TRUE(c.AddFile(k.source, k.destination, k.mode, k.digest)) << c.getZARNError();
    const cfgEntry& entry = c.copyList.back();
    EXPECT_EQ(Element(entry), k.element);
    EXPECT_EQ(entry.partitionIndex, k.partition);
  }
  // Index 6 is the seventh case, signedunzip, whose recorded size is 9 bytes.
  EXPECT_EQ(c.copyList[6].size, 3u + 2u + 4u);  // image, its signature and package.xml
}

TEST_F(CommandDocumentTest, PiecesNameTheirOwnSourceAndAppendAfterTheFirst) {
  // The entry is filled in by hand and given order 0, so neither the copy list nor its counter
  // takes part.
  cfgEntry piece;
  piece.order = 0;
  piece.mode = fileappend;
  piece.algorithm = DIGEST_MD5;
  piece.source = "FileChunk1";
  piece.destination = "/payload/image.bin";
  piece.hash = kAbcMd5;
  // The recorded name FileChunk1 must appear unchanged. The Destination is written although it
  // starts with /payload, whereas a filecopy element leaves it out for such a path.
  EXPECT_EQ(Element(piece, true),
            std::string("\t<File order=\"0\"><Hash>") + kAbcMd5 +
                "</Hash><Source>FileChunk1</Source><Destination>/payload/image.bin"
                "</Destination><Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n");
}

TEST_F(CommandDocumentTest, HeaderAndFooterFrameTheEntries) {
  std::ostringstream doc;
  AddCfgHdr(&doc);
  // AddCfgHdr writes only the XML declaration and the opening root tag, so whoever builds a
  // document must add the closing tag after the entries.
  doc << "</GRAEL_Update>\n\n";
  EXPECT_EQ(doc.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n</GRAEL_Update>\n\n");
  // The declaration is 38 characters long, so its line break sits at index 38.
  EXPECT_EQ(doc.str().find('\n'), 38u);
}

TEST_F(CommandDocumentTest, RefusalsLeaveTheListAndCounterAlone) {
  // The list is deliberately left closed here, so that the first add can show the refusal for a
  // closed list.
  secureGrael& c = ClientWithSession();
  const std::string image = Write("image.bin", "abc");
  // The archive exists but its signature does not, which makes the last case fail with 57 for the
  // signature instead of 8 for a missing file.
  Write("signed.zip", "zip");
  struct Case {
    const char* name;
    std::string source;
    std::string destination;
    exmlMode mode;
    int error;
  } cases[] = {
      {"no source, no destination", "", "", filecopy, 6},
      {"no destination", image, "", filecopy, 7},
      {"missing file", "/no/such/file", "/payload/x", filecopy, 8},
      {"ampersand in a name", image, "/payload/a&b.bin", filecopy, 8},
      {"angle bracket in a moved folder", "grl022/<x", "grl022/y", dirmove, 8},
      {"signature file missing", "signed.zip", "GRL002/signed.zip", signedunzip, 57},
  };
  EXPECT_FALSE(c.AddFile(image, "/payload/image.bin", filecopy, DIGEST_MD5));
  EXPECT_EQ(c.getZARNError(), 9);  // the list is not open
  ASSERT_TRUE(c.StartCopyFile());
  // No add has succeeded yet, so an empty list after each case proves that the refused entry was
  // not left behind.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(c.AddFile(k.source, k.destination, k.mode, DIGEST_MD5));
    EXPECT_EQ(c.getZARNError(), k.error);
    EXPECT_TRUE(c.copyList.empty());
  }
  // With the signature in place the same add gets one check further and stops at package.xml.
  Write("signed.zip.sig", "s");
  EXPECT_FALSE(c.AddFile("signed.zip", "GRL002/signed.zip", signedunzip, DIGEST_MD5));
  EXPECT_EQ(c.getZARNError(), 58);  // package.xml missing from the working folder
  EXPECT_TRUE(c.AddFile(image, "/payload/image.bin", filecopy, DIGEST_MD5));
  // Seven adds were refused since the list was opened, yet the first accepted entry gets order 1:
  // a refusal uses up no number.
  EXPECT_EQ(c.copyList.back().order, 1u);
}

TEST_F(CommandDocumentTest, OrderNumbersDuplicatesAndTheBracket) {
  secureGrael& c = OpenList();
  const std::string image = Write("image.bin", "abc");
  // Opening a list that is already open is refused with 12 instead of clearing the entries
  // gathered so far.
  EXPECT_FALSE(c.StartCopyFile());
  EXPECT_EQ(c.getZARNError(), 12);
  ASSERT_TRUE(c.AddFile(image, "/payload/a", filecopy, DIGEST_MD5));
  // A repeated source and destination pair returns true without adding anything, so success does
  // not mean that the list grew.
  ASSERT_TRUE(c.AddFile(image, "/payload/a", filecopy, DIGEST_MD5));  // same pair: nothing new
  ASSERT_TRUE(c.AddFile(image, "/payload/b", filecopy, DIGEST_MD5));
  ASSERT_EQ(c.copyList.size(), 2u);
  // The duplicate took no number either, so /payload/b follows /payload/a directly as 2.
  EXPECT_EQ(c.copyList[1].order, 2u);
  ASSERT_TRUE(c.DeleteGraelFile("GRL022/x"));
  // The previous entry has order 2 and this one 4, so orders can have gaps and must not be used as
  // list positions.
  EXPECT_EQ(c.copyList.back().order, 4u);  // the counter moves first
  EXPECT_EQ(c.copyList.back().partitionIndex, 22);
  EXPECT_TRUE(c.EndCopyFile());
  EXPECT_EQ(c.copyList.size(), 3u);  // closing keeps the entries
  // Closing a list that is already closed succeeds, unlike opening one twice.
  EXPECT_TRUE(c.EndCopyFile());
  // Reopening is what drops the old entries and restarts the numbering at 1; until then they stay
  // readable.
  ASSERT_TRUE(c.StartCopyFile());
  EXPECT_TRUE(c.copyList.empty());
  ASSERT_TRUE(c.AddFile(image, "/payload/a", filecopy, DIGEST_MD5));
  EXPECT_EQ(c.copyList.back().order, 1u);
}

// An empty file is a valid entry and carries a real digest, which keeps it apart from a file that
// could not be read.
TEST_F(CommandDocumentTest, AnEmptyFileHasTheDigestOfEmptyInput) {
  secureGrael& c = OpenList();
  const std::string empty = Write("empty.bin", "");
  ASSERT_TRUE(c.AddFile(empty, "/payload/e", filecopy, DIGEST_SHA256));
  EXPECT_EQ(c.copyList.back().hash,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(c.AddFile(empty, "/payload/m", filecopy, DIGEST_MD5));
  EXPECT_EQ(c.copyList.back().hash, "d41d8cd98f00b204e9800998ecf8427e");
}

// A file whose bytes cannot be read when its digest is taken (here a folder, which opens but
// gives no bytes) fails the entry with the cause, never as an internal error whose cause is lost:
// the caller gets "opening a file failed" and the log names the file.
TEST_F(CommandDocumentTest, AFileThatCannotBeReadAtDigestTimeFailsWithItsCause) {
  // This file is put in place before the client is made, because the client's constructor is where
  // the debug log is opened.
  WriteFile("rukdebuglog", "");
  secureGrael& c = OpenList();
  std::filesystem::create_directory(workDirectory / "unreadable");
  const std::string path = (workDirectory / "unreadable").string();
  EXPECT_FALSE(c.AddFile(path, "/payload/u", filecopy, DIGEST_SHA256));
  EXPECT_EQ(c.getZARNError(), ZARN_OPEN_FILE_FAILED);
  EXPECT_TRUE(c.copyList.empty());
  // Destroying the client closes the debug log, so its text is complete before it is read. The
  // reference c is dangling from here on.
  client.reset();
  const std::string log = ReadFile("ZARN_DBG.log");
  EXPECT_NE(log.find("Cannot read File " + path + "!"), std::string::npos) << log;
  EXPECT_EQ(log.find("ZARN internal error"), std::string::npos) << log;
}

TEST_F(CommandDocumentTest, PartitionNumberIsTheLeadingDecimalOfTheFirstComponent) {
  EXPECT_EQ(GetPartNum(""), 0);
  EXPECT_EQ(GetPartNum("22/x/y"), 22);
  // Letters in front give 0, although AddFile records partition 22 for such a path; the prefix has
  // to be dealt with before this function is called.
  EXPECT_EQ(GetPartNum("GRL022/x"), 0);
  // A leading blank is skipped and reading stops at the first character that is not a digit, so "
  // 7abc" gives 7.
  EXPECT_EQ(GetPartNum(" 7abc/x"), 7);
}

TEST_F(CommandDocumentTest, KvlRequestDocuments) {
  cfgEntry query;
  query.order = 1;
  query.mode = kvl_query_current_records;
  query.algorithm = DIGEST_MD5;
  // The copy keeps the other fields equal, so the two elements can differ only through order, mode
  // and digest type. Only the first one carries an Algorithm line.
  cfgEntry other = query;
  other.order = 2;
  other.mode = kvl_query_event_records;
  other.algorithm = DIGEST_SHA256;
  std::ostringstream doc;
  ASSERT_TRUE(CreateKVLConfigFile(&doc, {query, other}));
  EXPECT_EQ(doc.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n"
            "\t<File "
            "order=\"1\">\n\t\t\t\t<Mode>kvl_query_current_records</Mode>\n\t\t<Algorithm>MD5</"
            "Algorithm>\n"
            "\t</File>\n"
            "\t<File order=\"2\">\n\t\t\t\t<Mode>kvl_query_event_records</Mode>\n\t</File>\n"
            "</GRAEL_Update>\n\n");
  std::ostringstream empty;
  // An empty list still produces a complete document, with the root element opened and closed.
  CreateKVLConfigFile(&empty, {});
  EXPECT_EQ(empty.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n</GRAEL_Update>\n\n");
}

}  // namespace
