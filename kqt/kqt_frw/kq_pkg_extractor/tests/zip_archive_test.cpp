/*
 * Tests the ZIP reader and extractor against real files in temporary folders. A test writes a
 * package, often behind some program bytes, may then patch or cut it, and opens it from a file
 * descriptor. It then extracts into an already existing folder or streams members through a
 * buffer, and compares outcome, error text and the files on disk. Parameterised suites feed one
 * test body with tables of compression methods, damage, unsafe names and duplicate names. Expected
 * errors are mostly matched as substrings, so the wording around them may change, but the quoted
 * parts may not.
 */
#include "kq_pkg_extractor/zip_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
using kqt_packaging::Method;

// Supplies the word used in generated test names, so every result must stay within letters, digits
// and underscores. The switch has no default; a method added to the enum without a case here would
// fall through to "?", which gtest does not accept in a name.
const char* method_name(Method m) {
  switch (m) {
    case Method::stored:
      return "stored";
    case Method::deflate:
      return "deflate";
    case Method::bzip2:
      return "bzip2";
    case Method::zstd:
      return "zstd";
  }
  return "?";
}

// Extracts the archive in `package` below `dest`; returns the outcome.
ZipExtractOutcome extract_into(const fs::path& package, const fs::path& dest) {
  // Declared before the archive and therefore destroyed after it, so the object behind the
  // descriptor outlives the archive that was opened from it.
  OpenFile file(package);
  std::string error;
  auto archive = ZipArchive::open(file.fd(), error);
  // A refusal to open is folded into the same outcome type with an "open: " prefix, so callers can
  // check a single result and still see in the message which stage failed.
  if (!archive) return {false, "open: " + error};
  // The destination must already exist, because it is opened here and not created; tests therefore
  // make the folder before they call this helper.
  OpenFile dir(dest);
  return archive->extract_all(dir.fd());
}

// Reads a member through the streaming reader with the given buffer size.
bool read_streamed(const ZipArchive& archive, std::size_t index, std::size_t buffer,
                   std::string& out, std::string& error) {
  // When the member cannot be opened, the reason is already in `error` and `out` keeps its former
  // value; it is cleared only once a reader exists.
  auto reader = archive.open_member(index, error);
  if (!reader) return false;
  // The buffer size must be above zero, since a read result of 0 is taken as the end of the
  // member.
  std::string chunk(buffer, '\0');
  out.clear();
  for (;;) {
    ssize_t n = reader->read(chunk.data(), chunk.size());
    // Negative means failure, and the text then comes from the reader, not from the archive. Bytes
    // gathered before the failure stay in `out`, so it is meaningful only when the function
    // returns true.
    if (n < 0) {
      error = reader->error();
      return false;
    }
    if (n == 0) return true;
    // A read may return less than the buffer holds, so only the first n bytes are taken; the rest
    // of the chunk may be left over from an earlier round.
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// ------------------------------------------------------------ round trips

class MethodSizeTest : public ::testing::TestWithParam<std::tuple<Method, std::size_t>> {};

// Every method, with sizes at the common buffer boundaries (64 KiB, 128 KiB,
// 1 MiB) and around them, extracts to identical bytes and reads back through
// small and odd-sized buffers.
TEST_P(MethodSizeTest, ExtractsAndStreamsIdenticalContent) {
  const auto [method, size] = GetParam();
  TempDir tmp;
  const std::string content = make_content(size, static_cast<std::uint32_t>(size));
  // The program's bytes come first; member offsets count from the file start.
  write_package(tmp / "pkg.BIN", {{"l64/blob.bin", content, method}}, make_content(4099, 9));
  fs::create_directory(tmp / "out");

  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, and they
  // can be 3 MiB long.
  EXPECT_TRUE(read_file(tmp / "out/l64/blob.bin") == content);

  OpenFile file(tmp / "pkg.BIN");
  std::string error, streamed;
  auto archive = ZipArchive::open(file.fd(), error);
  ASSERT_TRUE(archive) << error;
  ASSERT_EQ(archive->size(), 1u);
  EXPECT_EQ(archive->entry(0).uncompressed_size, size);
  // Each round opens a fresh reader on the same archive, so a member must be readable more than
  // once. 4093 does not divide the usual block sizes: 65536 is 16 * 4093 + 48, so reads drift
  // across 64 KiB boundaries instead of meeting them.
  for (std::size_t buffer : {std::size_t{1} << 16, std::size_t{4093}}) {
    ASSERT_TRUE(read_streamed(*archive, 0, buffer, streamed, error)) << error;
    EXPECT_TRUE(streamed == content) << "buffer " << buffer;
  }
}

// Four methods times seven sizes give 28 cases. Size 0 covers a member without content for each
// method, and 131073 is one byte past 128 KiB.
INSTANTIATE_TEST_SUITE_P(
    AllMethods, MethodSizeTest,
    ::testing::Combine(
        ::testing::Values(Method::stored, Method::deflate, Method::bzip2, Method::zstd),
        ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{131072},
                          std::size_t{131073}, std::size_t{1048576}, std::size_t{3 * 1048576})),
    [](const auto& info) {
      // Produces names such as "deflate_65536"; the pair of method and size is unique, as gtest
      // requires of names within a suite.
      return std::string(method_name(std::get<0>(info.param))) + "_" +
             std::to_string(std::get<1>(info.param));
    });

// Folders count as entries of their own and take up an index, so the positions used below follow
// the order in which the members were written.
TEST(ZipArchiveTest, ListsMembersInCentralDirectoryOrderWithDirectories) {
  TempDir tmp;
  write_package(tmp / "pkg.BIN",
                {{"package.xml", "x", Method::deflate},
                 dir_member("l64/"),
                 {"l64/Halvex.bin", "engine", Method::zstd},
                 {"Version.txt", "v1", Method::stored}},
                "PROGRAM");
  OpenFile file(tmp / "pkg.BIN");
  std::string error;
  auto archive = ZipArchive::open(file.fd(), error);
  ASSERT_TRUE(archive) << error;
  std::vector<std::string> names;
  for (const auto& e : archive->entries()) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"package.xml", "l64/", "l64/Halvex.bin", "Version.txt"}));
  EXPECT_TRUE(archive->entry(1).is_directory());
  // Index 3, not 2, because the folder "l64/" is counted. The lookup is exact in case:
  // "version.txt" finds nothing.
  EXPECT_EQ(archive->find("Version.txt"), 3u);
  EXPECT_EQ(archive->find("version.txt"), std::nullopt);
  // "x" has 1 byte, "engine" 6 and "v1" 2, which makes 9; the folder adds nothing.
  EXPECT_EQ(archive->total_uncompressed_size(), 1u + 6u + 2u);

  std::string text;
  ASSERT_TRUE(read_zip_member(*archive, 3, text, error)) << error;
  EXPECT_EQ(text, "v1");
  // With 3 as the size limit, the six bytes of "engine" are refused. The output must also be
  // emptied on failure: `text` still held "v1" from the call before.
  EXPECT_FALSE(read_zip_member(*archive, 2, text, error, 3));
  EXPECT_EQ(text, "");
}

struct SystemZipCase {
  const char* name;
  // Pasted unquoted into the shell command, so "-Z bzip2" reaches zip as two arguments.
  const char* options;
  bool behind_program;  // "zip -A" cannot adjust zip64 archives
};

class SystemZipTest : public ::testing::TestWithParam<SystemZipCase> {};

// Archives from another writer: plain deflate and bzip2 members appended
// behind program bytes and adjusted with "zip -A", and forced zip64 records.
TEST_P(SystemZipTest, ReadsArchivesOfTheSystemZipTool) {
  if (::access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "zip not installed";
  const auto& c = GetParam();
  TempDir tmp;
  fs::create_directories(tmp / "payload/l64");
  write_file(tmp / "payload/Version.txt", "release\n");
  write_file(tmp / "payload/l64/lib.so", make_content(200000));
  // The folder is entered first so that member names are relative to it, and "cd .." then returns
  // to where the package is built. The quotes allow for spaces in the temporary path, and joining
  // the steps with && makes the first failing one end the chain.
  std::string cmd = "cd '" + (tmp / "payload").string() + "' && zip -qr " + c.options +
                    " ../payload.zip . && cd .. && ";
  // Prepending the 12 bytes of PROGRAMBYTES shifts every record, so "zip -A" has to rewrite the
  // stored offsets to count from the file start. The other branch leaves the archive at offset 0,
  // where no adjustment is needed.
  cmd += c.behind_program
             ? "printf PROGRAMBYTES > pkg.BIN && cat payload.zip >> pkg.BIN && zip -qA pkg.BIN"
             : "cp payload.zip pkg.BIN";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::create_directory(tmp / "out");
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(read_file(tmp / "out/Version.txt"), "release\n");
  // The expected bytes are generated a second time, which relies on make_content giving the same
  // result for the same arguments.
  EXPECT_TRUE(read_file(tmp / "out/l64/lib.so") == make_content(200000));
}

INSTANTIATE_TEST_SUITE_P(Writers, SystemZipTest,
                         ::testing::Values(SystemZipCase{"deflate", "-6", true},
                                           SystemZipCase{"bzip2", "-Z bzip2", true},
                                           SystemZipCase{"zip64", "-fz", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ damaged input

TEST(ZipArchiveTest, RefusesArchivesCutShortOrMissing) {
  TempDir tmp;
  write_package(tmp / "pkg.BIN", {{"a.txt", make_content(5000), Method::deflate}}, "PROGRAM");
  const std::string whole = read_file(tmp / "pkg.BIN");
  // The package ends with a 22-byte end record. Cutting 1 byte leaves 21 of them and cutting 10
  // leaves 12, so the start of the record is present but its tail is not. Half the file, the bare
  // program bytes and the empty file have no end record at all.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"last byte cut", whole.substr(0, whole.size() - 1)},
      {"end record cut", whole.substr(0, whole.size() - 10)},
      {"half the file", whole.substr(0, whole.size() / 2)},
      {"program only", "PROGRAM"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    write_file(tmp / "cut.BIN", c.bytes);
    OpenFile file(tmp / "cut.BIN");
    std::string error;
    // A null archive must come with a message, since extract_into passes that text on as the
    // reason.
    EXPECT_EQ(ZipArchive::open(file.fd(), error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(ZipArchiveTest, RefusesCentralDirectoryPointingPastTheFile) {
  TempDir tmp;
  write_package(tmp / "pkg.BIN", {{"a.txt", "abc", Method::stored}});
  // A payload appended without adjusting offsets: the recorded offsets would
  // point elsewhere. Here the directory offset is moved beyond the end record.
  const std::string whole = read_file(tmp / "pkg.BIN");
  // The end record is 22 bytes long when it has no comment, and its directory offset field starts
  // 16 bytes in, so the patch lands 6 bytes before the end of the file. The value written is the
  // file size, the first position after the last byte.
  patch_bytes(tmp / "pkg.BIN", whole.size() - 22 + 16,
              le32(static_cast<std::uint32_t>(whole.size())));
  OpenFile file(tmp / "pkg.BIN");
  std::string error;
  EXPECT_EQ(ZipArchive::open(file.fd(), error), nullptr);
  EXPECT_NE(error.find("central directory"), std::string::npos) << error;
}

// One kind of damage: how the member is compressed, how its records or data are altered after
// writing, and which part of the error text must appear.
struct CorruptionCase {
  const char* name;
  Method method;
  // Patches the written package; gets the member record.
  std::function<void(const fs::path&, const kqt_packaging::WrittenMember&)> patch;
  const char* expected_error;
};

class CorruptionTest : public ::testing::TestWithParam<CorruptionCase> {};

// A member whose content does not match its record fails the extraction, and
// the half-written file is not left behind; the member before it stays.
TEST_P(CorruptionTest, FailsAndRemovesThePartialFile) {
  const auto& c = GetParam();
  TempDir tmp;
  const std::string content = make_content(300000, 5);
  auto members = write_package(
      tmp / "pkg.BIN",
      {{"first.txt", "ok", Method::stored}, {"payload/image.bin", content, c.method}}, "PROGRAM");
  // Index 1 is payload/image.bin, the second member written. Patching happens between writing and
  // extracting, so first.txt stays intact.
  c.patch(tmp / "pkg.BIN", members[1]);
  fs::create_directory(tmp / "out");
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find(c.expected_error), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(tmp / "out/payload/image.bin"));
  // This also fixes when damage is noticed: the first member can only be on disk if the archive
  // opened and extraction began. Moving one of these checks into open would make this line fail.
  EXPECT_EQ(read_file(tmp / "out/first.txt"), "ok");
}

// Changes the checksum in the local and the central header alike, so the two records still agree
// and the only contradiction left is with the content.
void set_crc(const fs::path& p, const kqt_packaging::WrittenMember& m, std::uint32_t crc) {
  patch_bytes(p, m.local_header_offset + kLocalCrc, le32(crc));
  patch_bytes(p, m.central_header_offset + kCentralCrc, le32(crc));
}
// Like set_crc, keeps both headers in agreement. The fields hold 32 bits, so a size of 4 GiB or
// more would be cut down by the cast.
void set_size(const fs::path& p, const kqt_packaging::WrittenMember& m, std::uint64_t size) {
  patch_bytes(p, m.local_header_offset + kLocalSize, le32(static_cast<std::uint32_t>(size)));
  patch_bytes(p, m.central_header_offset + kCentralSize, le32(static_cast<std::uint32_t>(size)));
}
// Finds the data behind the 30 fixed bytes of the local header and the name, which holds only for
// headers without an extra field. For payload/image.bin, 17 characters long, data starts at header
// + 47, so `at` = 40 hits header + 87. `at` must lie within the compressed data, or a later record
// is hit instead. XOR with a non-zero value guarantees that the byte changes.
void flip_data_byte(const fs::path& p, const kqt_packaging::WrittenMember& m, std::uint64_t at) {
  const std::uint64_t data = m.local_header_offset + 30 + m.name.size();
  std::string byte = read_file(p).substr(data + at, 1);
  byte[0] = static_cast<char>(byte[0] ^ 0x5A);
  patch_bytes(p, data + at, byte);
}

// The crc and size cases leave the compressed data intact and falsify only the records, so
// decoding itself can succeed. The data cases expect just the member name in the error, because a
// flipped byte may show up as a decoder error or only later as a wrong checksum.
INSTANTIATE_TEST_SUITE_P(
    Damaged, CorruptionTest,
    ::testing::Values(
        CorruptionCase{"crc_deflate", Method::deflate,
                       [](auto& p, auto& m) { set_crc(p, m, m.crc32 ^ 1); }, "CRC-32 mismatch"},
        CorruptionCase{"crc_stored", Method::stored,
                       [](auto& p, auto& m) { set_crc(p, m, m.crc32 + 7); }, "CRC-32 mismatch"},
        CorruptionCase{"crc_zstd", Method::zstd, [](auto& p, auto& m) { set_crc(p, m, ~m.crc32); },
                       "CRC-32 mismatch"},
        CorruptionCase{"crc_bzip2", Method::bzip2, [](auto& p, auto& m) { set_crc(p, m, 0); },
                       "CRC-32 mismatch"},
        CorruptionCase{"size_larger_deflate", Method::deflate,
                       [](auto& p, auto& m) { set_size(p, m, m.uncompressed_size + 1); },
                       "size mismatch"},
        CorruptionCase{"size_smaller_zstd", Method::zstd,
                       [](auto& p, auto& m) { set_size(p, m, m.uncompressed_size - 1); },
                       "size mismatch"},
        CorruptionCase{"size_smaller_bzip2", Method::bzip2,
                       [](auto& p, auto& m) { set_size(p, m, 65536); }, "size mismatch"},
        CorruptionCase{"size_stored", Method::stored,
                       [](auto& p, auto& m) { set_size(p, m, m.uncompressed_size + 1); },
                       "size mismatch"},
        CorruptionCase{"data_deflate", Method::deflate,
                       [](auto& p, auto& m) { flip_data_byte(p, m, 40); },
                       "member payload/image.bin"},
        CorruptionCase{"data_zstd", Method::zstd,
                       [](auto& p, auto& m) { flip_data_byte(p, m, 100); },
                       "member payload/image.bin"},
        CorruptionCase{"unsupported_method", Method::deflate,
                       [](auto& p, auto& m) {
                         // The method is changed in both headers, so the refusal concerns the
                         // method number itself and not a difference between the two records.
                         patch_bytes(p, m.local_header_offset + kLocalMethod, le16(14));
                         patch_bytes(p, m.central_header_offset + kCentralMethod, le16(14));
                       },
                       "unsupported compression method 14"},
        CorruptionCase{"encrypted", Method::deflate,
                       [](auto& p, auto& m) {
                         // Bit 0 of the flags marks an encrypted member. Only the central header
                         // is changed, so the refusal has to come from the flags recorded there.
                         patch_bytes(p, m.central_header_offset + kCentralFlags, le16(1));
                       },
                       "encrypted"},
        CorruptionCase{"compressed_size_short", Method::deflate,
                       [](auto& p, auto& m) {
                         // Half of the compressed length is declared in both headers, so the
                         // decoder runs out of input before its stream ends. The remaining bytes
                         // are still in the file but must not be read as part of this member.
                         std::uint32_t cs = static_cast<std::uint32_t>(m.compressed_size / 2);
                         patch_bytes(p, m.local_header_offset + kLocalCompSize, le32(cs));
                         patch_bytes(p, m.central_header_offset + kCentralCompSize, le32(cs));
                       },
                       "truncated"},
        CorruptionCase{"local_header_damaged", Method::deflate,
                       [](auto& p, auto& m) { patch_bytes(p, m.local_header_offset, "XXXX"); },
                       "local header"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every single damaged byte of a small package either fails cleanly or, when
// it hit a field that carries no content, still yields the original bytes;
// nothing is written outside the destination.
TEST(ZipArchiveTest, EverySingleByteDamageIsCaughtOrHarmless) {
  TempDir tmp;
  const std::string a = make_content(400, 3), b = make_content(120, 4);
  write_package(tmp / "pkg.BIN", {{"d/a.txt", a, Method::deflate}, {"b.txt", b, Method::stored}},
                "PRG");
  const std::string whole = read_file(tmp / "pkg.BIN");
  fs::create_directory(tmp / "runs");
  // Bytes 0 to 2 are the "PRG" prefix, which belongs to no archive record, so the damage starts at
  // byte 3.
  for (std::size_t i = 3; i < whole.size(); ++i) {
    std::string damaged = whole;
    // XOR with 0xFF inverts all eight bits, so the damaged byte differs from the original whatever
    // its value was.
    damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
    write_file(tmp / "damaged.BIN", damaged);
    const fs::path out = tmp / "runs" / std::to_string(i);
    fs::create_directory(out);
    auto outcome = extract_into(tmp / "damaged.BIN", out);
    // Success does not imply that both files exist: damage to a name can make a member land under
    // another one. Content is therefore compared only where the original name is present.
    if (outcome.ok) {
      if (fs::exists(out / "d/a.txt")) {
        EXPECT_TRUE(read_file(out / "d/a.txt") == a) << "byte " << i;
      }
      if (fs::exists(out / "b.txt")) {
        EXPECT_TRUE(read_file(out / "b.txt") == b) << "byte " << i;
      }
    }
    fs::remove_all(out);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison. The
  // listing covers the direct children of the temporary folder.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"damaged.BIN", "pkg.BIN", "runs"}));
}

// ------------------------------------------------------------ member names

TEST(SafeMemberPathTest, NormalisesOrRefuses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(safe_member_path("a/b.txt"), (V{"a", "b.txt"}));
  // A "." part, the empty part between two slashes and the trailing slash all disappear, leaving
  // "a" and "b".
  EXPECT_EQ(safe_member_path("./a//b/"), (V{"a", "b"}));
  // ".." takes back the part before it: "a" is added, removed again, and "b" remains.
  EXPECT_EQ(safe_member_path("a/../b"), (V{"b"}));
  EXPECT_EQ(safe_member_path("l64/"), (V{"l64"}));
  // Only "." and ".." are special; three dots are an ordinary file name.
  EXPECT_EQ(safe_member_path("..."), (V{"..."}));
  EXPECT_EQ(safe_member_path("/etc/passwd"), std::nullopt);
  EXPECT_EQ(safe_member_path("../x"), std::nullopt);
  // The first ".." cancels "a" and the second would climb above the destination. That alone
  // refuses the path, even though another name follows.
  EXPECT_EQ(safe_member_path("a/../../x"), std::nullopt);
  EXPECT_EQ(safe_member_path("a/b/../../.."), std::nullopt);
  // The length is given explicitly because building the string from the literal alone would stop
  // at the zero byte and test plain "a".
  EXPECT_EQ(safe_member_path(std::string("a\0b", 3)), std::nullopt);
}

// The parameter is std::string and not a C string, so that a name with an embedded zero byte
// reaches the test whole.
class UnsafeNameTest : public ::testing::TestWithParam<std::string> {};

// An unsafe name stops the extraction with "Invalid file path"; members
// before it stay and nothing lands outside the destination.
TEST_P(UnsafeNameTest, StopsWithInvalidFilePath) {
  TempDir tmp;
  write_package(tmp / "pkg.BIN", {{"before.txt", "kept", Method::deflate},
                                  {GetParam(), "evil", Method::deflate},
                                  {"after.txt", "never", Method::deflate}});
  // The destination sits two levels down so that escapes would land inside the temporary folder,
  // where they can be checked: "../x" would become work/x.
  fs::create_directories(tmp / "work/out");
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "work/out");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("Invalid file path"), std::string::npos) << outcome.error;
  EXPECT_EQ(read_file(tmp / "work/out/before.txt"), "kept");
  // Extraction has to stop at the unsafe member; skipping it and going on would create this file.
  EXPECT_FALSE(fs::exists(tmp / "work/out/after.txt"));
  EXPECT_FALSE(fs::exists(tmp / "work/x"));
  EXPECT_FALSE(fs::exists(tmp / "x"));
}

// "a/.." climbs nowhere, but nothing is left of it to name a file, so it is refused as well. The
// cases keep gtest's numbering, as slashes and dots are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values("../x", "sub/../../x", "../work/x",
                                           "/tmp/kqextract-abs-x", std::string("a\0b", 3), "a/.."));

TEST(ZipArchiveTest, NeverFollowsSymbolicLinksInTheDestination) {
  TempDir tmp;
  fs::create_directories(tmp / "out");
  fs::create_directories(tmp / "outside");
  write_file(tmp / "outside/target.txt", "original");
  fs::create_directory_symlink(tmp / "outside", tmp / "out/linkdir");
  fs::create_symlink(tmp / "outside/target.txt", tmp / "out/linkfile");

  // Here the link is a folder in the middle of the path. Following it would put planted.txt into
  // "outside" although the name itself contains no "..".
  write_package(tmp / "a.BIN", {{"linkdir/planted.txt", "evil", Method::deflate}});
  auto outcome = extract_into(tmp / "a.BIN", tmp / "out");
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.error.find("Invalid file path"), std::string::npos) << outcome.error;
  EXPECT_FALSE(fs::exists(tmp / "outside/planted.txt"));

  // Now the link is the last part of the path. Opening it for writing and following it would
  // overwrite target.txt.
  write_package(tmp / "b.BIN", {{"linkfile", "evil", Method::deflate}});
  outcome = extract_into(tmp / "b.BIN", tmp / "out");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(read_file(tmp / "outside/target.txt"), "original");
}

TEST(ZipArchiveTest, CreatesFoldersReplacesFilesAndAppliesRecordedModes) {
  TempDir tmp;
  fs::create_directories(tmp / "out");
  // The old text is longer than the new one, so writing over it without truncating would leave its
  // tail behind "new".
  write_file(tmp / "out/Version.txt", "an older and much longer text");
  write_package(tmp / "pkg.BIN", {dir_member("empty/nested/"),
                                  {"Version.txt", "new", Method::deflate},
                                  {"deep/a/b/c.txt", "c", Method::bzip2},
                                  {"tool.sh", "#!/bin/sh\n", Method::stored, 0755},
                                  {"secret.bin", "s", Method::zstd, 04750},
                                  {"shared/", "", Method::stored, 0777},
                                  {"shared/open.sh", "o", Method::deflate, 0777},
                                  {"shared/notes.txt", "n", Method::stored, 0666}});
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(fs::is_directory(tmp / "out/empty/nested"));
  EXPECT_EQ(read_file(tmp / "out/Version.txt"), "new");
  EXPECT_EQ(read_file(tmp / "out/deep/a/b/c.txt"), "c");
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "out/tool.sh").c_str(), &st), 0);
  // The mask 07777 drops the file type but keeps the set-id and sticky bits, so an unwanted one
  // would show up in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // Only permission bits are taken from the archive, never set-id bits.
  ASSERT_EQ(::stat((tmp / "out/secret.bin").c_str(), &st), 0);
  // Recorded as 04750: the set-user-ID bit is gone and 0750 remains.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // Nor group or other write bits: a root run must not leave files that
  // anyone may change.
  for (const auto& [name, mode] :
       {std::pair{"shared", 0755u}, {"shared/open.sh", 0755u}, {"shared/notes.txt", 0644u}}) {
    // Removing the write bits of group and others (022) turns 0777 into 0755, for the folder as
    // well as the file, and 0666 into 0644.
    ASSERT_EQ(::stat((tmp / "out" / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

TEST(ZipArchiveTest, AStopRequestEndsTheExtractionAndLeavesNoPartialFile) {
  TempDir tmp;
  // Several blocks of output for the first member, so that a stop can come inside it.
  const std::string big(2 * 1024 * 1024 + 17, 'b');
  write_package(tmp / "pkg.BIN",
                {{"first.bin", big, Method::deflate}, {"second.txt", "s", Method::stored}});
  const struct {
    const char* label;
    int stop_at;  // the check, counted from 1, that answers "stop"; 0: none does
  } cases[] = {
      {"before the first member", 1},
      {"after the first block of the first member", 2},
      {"never", 0},
  };
  for (const auto& c : cases) {
    const fs::path out = tmp / c.label;
    fs::create_directories(out);
    OpenFile file(tmp / "pkg.BIN");
    std::string error;
    auto archive = ZipArchive::open(file.fd(), error);
    ASSERT_TRUE(archive) << error;
    OpenFile dir(out);
    int checks = 0;
    // The counter is raised before the comparison, so the first check is number 1 and a stop_at of
    // 0 never matches. With 2, the first check lets the member begin and the second stops it. The
    // answer is "stop" exactly once, so the extractor has to act on it at once and not ask again.
    const ZipExtractOutcome outcome =
        archive->extract_all(dir.fd(), [&] { return ++checks == c.stop_at; });
    const bool stopped = c.stop_at != 0;
    EXPECT_EQ(outcome.ok, !stopped) << c.label << ": " << outcome.error;
    if (stopped) {
      EXPECT_EQ(outcome.error, "interrupted") << c.label;
    }
    // In the second case first.bin had already been started, so its absence shows that the partial
    // file was removed.
    EXPECT_EQ(fs::exists(out / "first.bin"), !stopped) << c.label;
    EXPECT_EQ(fs::exists(out / "second.txt"), !stopped) << c.label;
  }
}

struct DuplicateCase {
  // Found by gtest through argument-dependent lookup. Without it, gtest would print the raw bytes
  // of the struct, pointers included, as the parameter's value.
  friend void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<MemberSpec> members;
  // In each case of the table this is the later member's name as written, for example
  // "./package.xml" and not its normalised form.
  const char* shared;  // the name reported
};

class DuplicateNameTest : public ::testing::TestWithParam<DuplicateCase> {};

// Two members landing on one path make a damaged archive: nothing reads one of
// them while extraction leaves the other on disk.
TEST_P(DuplicateNameTest, RefusesTheArchive) {
  const auto& c = GetParam();
  TempDir tmp;
  write_package(tmp / "pkg.BIN", c.members, "PROGRAM");
  OpenFile file(tmp / "pkg.BIN");
  std::string error;
  // Duplicates are refused on opening, before any member is read, which is why the folder checked
  // below stays empty.
  EXPECT_EQ(ZipArchive::open(file.fd(), error), nullptr);
  EXPECT_NE(error.find(std::string("two members are named ") + c.shared), std::string::npos)
      << error;
  fs::create_directory(tmp / "out");
  EXPECT_FALSE(extract_into(tmp / "pkg.BIN", tmp / "out").ok);
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

// The pairs are equal only after normalising: "l64//Halvex.bin" and "l64/../HVXConfig.xml" reduce
// to paths already taken. Kind and content make no difference: a folder clashes with a file of the
// same path, and also with a second identical folder record.
INSTANTIATE_TEST_SUITE_P(
    Names, DuplicateNameTest,
    ::testing::Values(
        DuplicateCase{"same_name",
                      {{"package.xml", "<a/>"}, {"l64/x", "x"}, {"package.xml", "<b/>"}},
                      "package.xml"},
        DuplicateCase{"other_method",
                      {{"Version.txt", "1", Method::stored}, {"Version.txt", "2", Method::zstd}},
                      "Version.txt"},
        DuplicateCase{
            "dot_prefix", {{"package.xml", "<a/>"}, {"./package.xml", "<b/>"}}, "./package.xml"},
        DuplicateCase{"doubled_slash",
                      {{"l64/Halvex.bin", "a"}, {"l64//Halvex.bin", "b"}},
                      "l64//Halvex.bin"},
        DuplicateCase{"climbs_back",
                      {{"HVXConfig.xml", "a"}, {"l64/../HVXConfig.xml", "b"}},
                      "l64/../HVXConfig.xml"},
        DuplicateCase{"folder_and_file", {dir_member("l64/"), {"l64", "file"}}, "l64"},
        DuplicateCase{
            "folder_twice", {dir_member("payload/"), dir_member("payload/")}, "payload/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipArchiveTest, SimilarButDistinctNamesAreNoDuplicates) {
  TempDir tmp;
  // "./" reduces to the destination itself and is accepted as a folder. "package.xml" occurs in
  // two different folders, "Package.xml" differs in case, and "l64.txt" merely begins like the
  // folder "l64".
  write_package(tmp / "pkg.BIN", {dir_member("./"),
                                  dir_member("l64/"),
                                  {"l64/package.xml", "b"},
                                  {"package.xml", "a"},
                                  {"Package.xml", "c"},
                                  {"l64.txt", "d"}});
  fs::create_directory(tmp / "out");
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(read_file(tmp / "out/Package.xml"), "c");
}

// A member nested deeper than any payload needs is refused before anything of
// it is created: such trees exhaust descriptors in later tree walks.
TEST(ZipArchiveTest, RefusesMembersNestedTooDeep) {
  // Builds the chain of folders in front of the leaf: nested(2, "f.bin") gives "d/d/f.bin", and an
  // empty leaf gives a folder name ending in a slash.
  auto nested = [](std::size_t folders, const std::string& leaf) {
    std::string name;
    for (std::size_t i = 0; i < folders; ++i) name += "d/";
    return name + leaf;
  };
  // The limit counts all parts of the path, the file name included: 63 folders plus a file make 64
  // and pass, 64 folders plus a file make 65 and fail. The last case starts with 70 folders but
  // takes enough of them back with "..", so depth has to be measured after normalising.
  struct Case {
    const char* what;
    MemberSpec member;
    bool accepted;
  } cases[] = {
      {"file at the deepest level", {nested(63, "f.bin"), "x"}, true},
      {"folder at the deepest level", dir_member(nested(64, "")), true},
      {"file one level deeper", {nested(64, "f.bin"), "x"}, false},
      {"folder one level deeper", dir_member(nested(65, "")), false},
      {"thousands of levels", {nested(1100, "f.bin"), "x"}, false},
      {"depth undone by ..", {nested(70, "../../../../../../../../../../f"), "x"}, true},
  };
  for (const auto& c : cases) {
    // A new temporary folder for each case, since "d" left over from an accepted case would spoil
    // the check that a refused one creates nothing.
    TempDir tmp;
    write_package(tmp / "pkg.BIN", {{"first.txt", "kept"}, c.member});
    fs::create_directory(tmp / "out");
    auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
    EXPECT_EQ(outcome.ok, c.accepted) << c.what << ": " << outcome.error;
    // Expected for refused cases too: the depth is checked when the member's turn comes, not on
    // opening, so the member before it is already extracted.
    EXPECT_EQ(read_file(tmp / "out/first.txt"), "kept") << c.what;
    if (!c.accepted) {
      EXPECT_NE(outcome.error.find("Invalid file path"), std::string::npos)
          << c.what << ": " << outcome.error;
      EXPECT_NE(outcome.error.find("nested deeper than 64 folders"), std::string::npos) << c.what;
      // Even the outermost folder must be missing, so the depth check has to run before any folder
      // of the path is created.
      EXPECT_FALSE(fs::exists(tmp / "out/d")) << c.what;
    }
  }
}

// An archive without members still has its end record, which sets it apart from the bare "PROGRAM"
// bytes that open refuses. Extraction then succeeds with nothing to do.
TEST(ZipArchiveTest, EmptyArchiveOpensAndExtractsNothing) {
  TempDir tmp;
  write_package(tmp / "pkg.BIN", {}, "PROGRAM");
  fs::create_directory(tmp / "out");
  auto outcome = extract_into(tmp / "pkg.BIN", tmp / "out");
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

}  // namespace
}  // namespace tarnwick
