// MD5 and SHA-256 of texts and files: the published test vectors, the double
// buffer's hand-out across its halves, and agreement with md5sum/sha256sum.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CSHA.h"
#include "StorageError.h"
#include "md5wrapper.h"
#include "secureGrael.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a temporary directory of its own, so file names such as v.bin can be reused
// between tests without clashing.
class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kq_digest_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets the string's writable
    // data and why tmpl holds the real name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload taking an error code keeps a failed clean-up from throwing out of the test.
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before a caller opens the path. An existing file of that name is truncated.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string sha_text(const std::string& text) {
    // A SHA-256 digest is 32 bytes, so its hex text needs 64 characters and one for the
    // terminator.
    char out[65];
    CSHA().CalculateSHA256(text, false, out);
    return out;
  }
  static std::string sha_file(const std::string& path) {
    char out[65];
    // The same call serves files: with true the first argument is taken as a path, with false as
    // the text to digest.
    CSHA().CalculateSHA256(path, true, out);
    return out;
  }
  static std::string random_bytes(std::size_t n, unsigned seed) {
    // The caller's seed fixes the whole sequence, so a failing size gives the same bytes on every
    // run.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
  }
  fs::path dir_;
};

struct Vector {
  std::string input;
  const char* digest;
};

TEST_F(DigestTest, Md5MatchesTheRfcTestSuiteAsTextAndAsFile) {
  const Vector cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // One object serves all the cases, which also shows that nothing carries over from one digest to
  // the next.
  md5wrapper md5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(md5.getHashFromString(c.input), c.digest);
    EXPECT_EQ(md5.hashit(c.input), c.digest);
    EXPECT_EQ(md5.getHashFromFile(write("v.bin", c.input)), c.digest);
  }
}

TEST_F(DigestTest, Md5OfAFileThatDoesNotOpenIsMinusOne) {
  md5wrapper md5;
  // The missing file fails at the open, while the folder in the next check opens and fails at the
  // first read; both ways must end in the same result.
  EXPECT_EQ(md5.getHashFromFile((dir_ / "missing").string()), "-1");
  EXPECT_EQ(md5.getHashFromFile(dir_.string()), "-1");  // a folder reads with an error
}

TEST_F(DigestTest, Md5HexIsTwoLowerCaseDigitsPerByte) {
  // The values below 0x10 would lose a digit if leading zeros were dropped, and those from 0x80 up
  // would pick a wrong digit if bytes were treated as signed.
  const unsigned char bytes[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0xab, 0xcd, 0xef,
                                   0x7f, 0x80, 0x99, 0x5a, 0xa5, 0x3c, 0xc3, 0xfe};
  EXPECT_EQ(md5wrapper().convToString(bytes), "00010aff10abcdef7f80995aa53cc3fe");
}

TEST_F(DigestTest, Sha256MatchesTheFipsExamplesAsTextAndAsFile) {
  // Padding adds at least 9 bytes. The 56-byte text therefore needs 65 and spills into a second
  // 64-byte block, and the million bytes fill exactly 15625 blocks, so their padding takes a block
  // of its own.
  const Vector cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Cutting the label to 20 characters keeps the million-character input out of a failure
    // message.
    SCOPED_TRACE(c.input.substr(0, 20));
    EXPECT_EQ(sha_text(c.input), c.digest);
    EXPECT_EQ(sha_file(write("v.bin", c.input)), c.digest);  // the empty file included
  }
}

// Where the processor has SHA extensions the digests above run on them; the
// portable form must give the same chaining state for any run of blocks.
TEST_F(DigestTest, AcceleratedAndPortableCompressionAgreeOnRandomBlocks) {
  for (std::size_t count : {0, 1, 2, 3, 4, 5, 17, 1000}) {
    SCOPED_TRACE(count);
    const std::string bytes = random_bytes(count * 64, static_cast<unsigned>(count) + 7);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::uint32_t portable[8], accelerated[8];
    // Compression updates the state in place, so each form needs its own copy of the same starting
    // values.
    std::copy(kqt::kSha256Initial.begin(), kqt::kSha256Initial.end(), portable);
    std::copy(kqt::kSha256Initial.begin(), kqt::kSha256Initial.end(), accelerated);
    kqt::sha256_compress_portable(portable, data, count);
    // A false return means that this processor cannot run the accelerated form. The skip then ends
    // the whole test, as there is nothing to compare.
    if (!kqt::sha256_compress_accelerated(accelerated, data, count))
      GTEST_SKIP() << "no SHA extensions here";
    EXPECT_TRUE(std::equal(portable, portable + 8, accelerated));
  }
}

TEST_F(DigestTest, FinalDigestWithoutDataIsRefused) {
  CSHA sha;
  unsigned char out[32];
  // A plain try block is used because both the error byte and the cause text are checked; FAIL()
  // ends the test if nothing was thrown.
  try {
    sha.FinalDigest(out);
    FAIL() << "no refusal";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.byte(), ZARN_INTERNAL_ERROR);
    EXPECT_EQ(error.cause(),
              "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");
  }
  // A finished computation starts afresh: a second FinalDigest is refused too.
  sha.AddData(reinterpret_cast<const unsigned char*>("abc"), 3);
  sha.FinalDigest(out);
  EXPECT_THROW(sha.FinalDigest(out), StorageError);
  try {
    // The length is signed, so a negative value can reach the function and must be refused there.
    sha.AddData(out, -1);
    FAIL() << "no refusal";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.byte(), ZARN_INTERNAL_ERROR);
    EXPECT_EQ(error.cause(), "FileDigest ERROR: in CSHA::AddData(), Data Length should be >= 0!");
  }
}

TEST_F(DigestTest, Sha256OfAFileThatDoesNotOpenNamesThePath) {
  const std::string path = (dir_ / "missing").string();
  try {
    // The digest is dropped on purpose: a missing file must throw, unlike the MD5 wrapper, which
    // returns "-1".
    sha_file(path);
    FAIL() << "no refusal";
  } catch (const StorageError& error) {
    EXPECT_EQ(error.byte(), ZARN_OPEN_FILE_FAILED);
    EXPECT_EQ(error.cause(),
              "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot open File " + path + "!");
  }
}

TEST_F(DigestTest, FileDigestSeesEveryByteOnceAcrossBothHalvesAndTheWrap) {
  // Most sizes come in threes, one below, at and one above a multiple of 128, where a slip at the
  // change of halves would lose or repeat a byte.
  for (std::size_t size : {1u, 383u, 384u, 385u, 511u, 512u, 513u, 767u, 768u, 769u, 1023u, 1024u,
                           1025u, 1535u, 1536u, 1537u, 2048u, 4097u, 65537u}) {
    SCOPED_TRACE(size);
    const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
    // The digest of the same bytes given as text is the reference; a lost, repeated or misplaced
    // byte in the file path would make the two differ.
    EXPECT_EQ(sha_file(write("f.bin", bytes)), sha_text(bytes));
  }
}

// Reads a file through the double buffer with changing request lengths and
// compares with the file's bytes.
TEST_F(DigestTest, DoubleBufferHandsOutTheFileInOrderForAnyRequestLength) {
  std::mt19937 gen(7);
  for (std::size_t size : {0u, 1u, 100u, 512u, 1000u, 1024u, 3000u, 10240u}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::to_string(size) + "/" + std::to_string(round));
      const std::string bytes = random_bytes(size, static_cast<unsigned>(size * 31 + round));
      const std::string path = write("d.bin", bytes);
      std::ifstream in(path, std::ios::binary);
      char buffer[256];
      // The 256-byte buffer has halves of 128 bytes, which is the longest request allowed. The
      // last argument, 100, is the length used when a request passes -1.
      CDoubleBuffering reader(in, buffer, sizeof buffer, 100);
      std::string seen;
      char piece[128];
      int got;
      while (true) {
        // Round 0 uses the default length throughout; the other rounds draw lengths from 1 to 128,
        // so requests straddle the halves at changing places.
        const int want = round == 0 ? -1 : 1 + static_cast<int>(gen() % 128);
        got = reader.GetData(piece, want);
        seen.append(piece, static_cast<std::size_t>(got));
        // Only a short count marks the end. A 1000-byte file read 100 at a time gives ten full
        // pieces and then 0, so a full last piece costs one more call.
        if (got < (want == -1 ? 100 : want)) break;
      }
      EXPECT_EQ(seen, bytes);
      // Asking again after the end must keep returning 0 and not hand out old buffer contents.
      EXPECT_EQ(reader.GetData(piece, 10), 0);
    }
  }
}

TEST_F(DigestTest, DoubleBufferRefusesIllegalConstructionAndRequests) {
  const std::string path = write("r.bin", "some bytes");
  char buffer[64];
  // Runs the given code and returns the cause of its refusal. The word "accepted" matches no
  // expected text, so a missing refusal fails with a readable message.
  const auto refusal = [&](auto&& build) -> std::string {
    try {
      build();
    } catch (const StorageError& error) {
      return error.cause();
    }
    return "accepted";
  };
  std::ifstream open(path, std::ios::binary);
  std::ifstream closed;
  EXPECT_EQ(refusal([&] { CDoubleBuffering(open, buffer, 63, 10); }),
            "CDoubleBuffering: m_iSize should be Even Number!");
  EXPECT_EQ(refusal([&] { CDoubleBuffering(closed, buffer, 64, 10); }),
            "CDoubleBuffering: Referenced File not Opened or in Bad State!");
  EXPECT_EQ(refusal([&] { CDoubleBuffering(open, buffer, 64, 0); }),
            "CDoubleBuffering: Illegal Construction Data!");
  // The default length may not exceed half the buffer: 33 is one too many for 64 bytes, while 32
  // is accepted below.
  EXPECT_EQ(refusal([&] { CDoubleBuffering(open, buffer, 64, 33); }),
            "CDoubleBuffering: Illegal Construction Data!");
  // A fresh stream makes the last read independent of what the earlier constructions did with the
  // first one.
  std::ifstream again(path, std::ios::binary);
  CDoubleBuffering reader(again, buffer, 64, 32);
  char dest[64];
  // Of the lengths below 1 only -1 has a meaning, so 0 is refused and not answered with an empty
  // read.
  EXPECT_EQ(refusal([&] { reader.GetData(dest, 0); }),
            "CDoubleBuffering::GetData(): Illegal iDataLen!");
  EXPECT_EQ(refusal([&] { reader.GetData(dest, 33); }),
            "CDoubleBuffering::GetData(): Illegal iDataLen!");
  // The file holds 10 bytes and all of them arrive, so the two refused requests consumed nothing.
  EXPECT_EQ(reader.GetData(dest, 32), 10);
}

TEST_F(DigestTest, HexConversionsTakeDigitsAndCapitalLettersOnly) {
  unsigned char byte = 0;
  EXPECT_TRUE(CSHA::Hex2Char("0A", byte));
  EXPECT_EQ(byte, 10);
  EXPECT_TRUE(CSHA::Hex2Char("FF", byte));
  EXPECT_EQ(byte, 255);
  EXPECT_FALSE(CSHA::Hex2Char("ab", byte));
  EXPECT_FALSE(CSHA::Hex2Char("0g", byte));
  unsigned char bytes[3] = {};
  // The count is in bytes, not digits: six digits fill three bytes.
  EXPECT_TRUE(CSHA::Hex2Binary("00FF7E", bytes, 3));
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_FALSE(CSHA::Hex2Binary("00fF7E", bytes, 3));
  char hex[3];
  // Output is lower case while the reading side takes capitals only, so "a5" has to be upper-cased
  // before it can be converted back.
  CSHA::Char2Hex(0xA5, hex);
  EXPECT_STREQ(hex, "a5");
  std::string text = "old";
  const unsigned char in[] = {0x01, 0xEF};
  // The target string is replaced, not appended to, so "old" must be gone.
  CSHA::Binary2Hex(in, 2, text);
  EXPECT_EQ(text, "01ef");
}

// Runs a system tool on the file and keeps only the digest, 32 characters for md5sum and 64
// otherwise, because the tool prints the file name after it. If no line can be read the result is
// empty, which matches no digest.
std::string tool_digest(const std::string& tool, const std::string& path) {
  const std::string cmd = tool + " '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  char line[256] = {};
  const char* got = std::fgets(line, sizeof line, p);
  pclose(p);
  return got == nullptr ? "" : std::string(line).substr(0, tool == "md5sum" ? 32 : 64);
}

TEST_F(DigestTest, RandomFilesOfManySizesMatchTheSystemTools) {
  md5wrapper md5;
  std::mt19937 gen(2026);
  // The small sizes surround the padding limits: 55 bytes plus 9 fill one 64-byte block and 56
  // need a second; 119 fill two and 120 need a third. Sizes 1024 and 1025 lie at the block length
  // in which the MD5 wrapper reads files.
  std::vector<std::size_t> sizes = {0,   1,   55,   56,   63,   64,     65,
                                    119, 120, 1024, 1025, 4096, 100000, 1 << 20};
  // The generator has a fixed seed, so these twelve extra sizes, all below 300000, are the same on
  // every run.
  for (int i = 0; i < 12; ++i) sizes.push_back(gen() % 300000);
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = write("r.bin", random_bytes(size, static_cast<unsigned>(size + 1)));
    EXPECT_EQ(md5.getHashFromFile(path), tool_digest("md5sum", path));
    EXPECT_EQ(sha_file(path), tool_digest("sha256sum", path));
  }
}

}  // namespace
