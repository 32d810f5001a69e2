/*
 * Runs the file helpers on real files, folders, links and a fifo in a temporary folder: UTF-16
 * decoding, creating and refusing folders, recursive listing, existence tests and complete writes.
 * A test lays out what it needs under root_ with path() and write(), calls the helper, then
 * compares the result with the expected value, the text on stdout or the state left on disk. Two
 * tests change state that belongs to the whole process, the umask and the current folder, so they
 * restore the umask and leave the temporary folder at their end.
 */
#include "kq_common_utility/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kq_common_utility/path_utils.h"
#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// GoogleTest constructs a new fixture object for each test, so each one starts with its own temp_
// and names such as "file" or "real" can recur without clashing.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_.path(); }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  // Replaces a file that is already there and stores the bytes unchanged, NUL bytes included. The
  // parent folder must exist, because an ofstream creates none.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  // Takes the bytes through a real descriptor, so the decoding table covers the way from file to
  // text and not just the decoder. Each call overwrites the same doc.xml.
  std::string read_utf16(const std::string& bytes) const {
    write("doc.xml", bytes);
    OpenFileResult file = open_file_for_reading(path("doc.xml"));
    EXPECT_TRUE(file.ok());
    return read_text_file(file.file.get());
  }
  tarnwick::testing::TempFolder temp_{"kq_common_utility_test"};
  std::string root_;
};

struct Utf16Case {
  const char* label;
  std::string bytes;
  std::string text;  // UTF-8
};

}  // namespace

TEST_F(FileUtilsTest, ReadTextFileDecodesUtf16ByItsMark) {
  // The explicit lengths are needed because the literals hold NUL bytes, which would end a plain C
  // string. In the surrogate pair case the bytes 3D D8 00 DE are the units D83D and DE00, so
  // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, in UTF-8 F0 9F 98 80. A surrogate without its
  // partner becomes U+FFFD (EF BF BD) and decoding goes on with the next unit, so of two high
  // surrogates before a low one only the first is replaced.
  const std::vector<Utf16Case> cases = {
      {"little-endian with mark", std::string("\xFF\xFE<\0a\0", 6), "<a"},
      {"without mark the first unit is taken as the mark", std::string("<\0a\0", 4), "a"},
      {"big-endian", std::string("\xFE\xFF\0<\0a", 6), "<a"},
      {"odd length drops the last byte", std::string("\xFF\xFE<\0a\0b", 7), "<a"},
      {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", std::string("\xFF\xFE\x3D\xD8x\0", 6), "\xEF\xBF\xBDx"},
      {"unpaired low surrogate", std::string("\xFF\xFEx\0\x00\xDEy\0", 8), "x\xEF\xBF\xBDy"},
      {"high surrogate at the end", std::string("\xFF\xFEx\0\x3D\xD8", 6), "x\xEF\xBF\xBD"},
      {"two high surrogates then a low", std::string("\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE", 8),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"non-ASCII BMP", std::string("\xFF\xFE\xE9\x00\x14\x20", 6), "\xC3\xA9\xE2\x80\x94"},
      {"mark only", std::string("\xFF\xFE", 2), ""},
      {"one byte", std::string("\xFF", 1), ""},
      {"empty", std::string(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_utf16(c.bytes), c.text) << c.label;
    EXPECT_EQ(decode_utf16_with_bom(c.bytes), c.text) << c.label;
  }
}

TEST_F(FileUtilsTest, ReadTextFileReadsFromTheCurrentPositionAcrossBufferBoundaries) {
  // Larger than one 8192-byte read, with a surrogate pair split across the boundary.
  std::string bytes("\xFF\xFE", 2);
  std::string expected;
  for (int i = 0; i < 4095; ++i) {
    bytes += std::string("a\0", 2);
    expected += "a";
  }
  bytes += std::string("\x3D\xD8\x00\xDE", 4);
  expected += "\xF0\x9F\x98\x80";
  // The four extra bytes lie before the mark. A reader that went back to the start of the file
  // would take "JU" as the mark and return text that differs from expected.
  write("big.xml", "JUNK" + bytes);
  OpenFileResult file = open_file_for_reading(path("big.xml"));
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(::lseek(file.file.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(read_text_file(file.file.get()), expected);
}

TEST_F(FileUtilsTest, EnsureDirectoryCreatesParentsWithTheLevelBits) {
  // A fixed mask makes the result independent of the caller's environment. 022 clears none of the
  // expected bits: 0755 & ~022 is still 0755.
  const mode_t old_mask = ::umask(022);
  const struct {
    std::uint8_t level;
    mode_t bits;
  } levels[] = {{kDirLevelPrivate, 0700}, {kDirLevelExtract, 01755}, {kDirLevelLogs, 0755}};
  for (const auto& l : levels) {
    // Each level gets a base folder of its own, since a folder that already exists keeps its mode.
    // std::to_string widens the uint8_t to int, so the name ends in digits and not in a raw
    // character.
    const std::string base = path("level" + std::to_string(l.level));
    const std::string target = base + "/a/b";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(ensure_directory(target, l.level));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // The parents made on the way must carry the same bits as the last folder, so all three are
    // checked.
    for (const std::string& p : {base, base + "/a", target}) {
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      // 07777 drops the file type from st_mode but keeps the sticky bit, which 01755 needs and a
      // mask of 0777 would lose.
      EXPECT_EQ(st.st_mode & 07777, l.bits) << p;
    }
  }
  ::umask(old_mask);
}

TEST_F(FileUtilsTest, EnsureDirectoryAcceptsARealFolderUnchanged) {
  // 0711 differs from the 0755 that kDirLevelLogs gives a new folder, so a helper that reset the
  // mode of an existing folder would be noticed.
  ASSERT_EQ(::mkdir(path("real").c_str(), 0711), 0);
  write("real/keep", "x");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ensure_directory(path("real"), kDirLevelLogs));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  struct stat st {};
  ASSERT_EQ(::stat(path("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0711u);
  EXPECT_TRUE(path_exists(path("real/keep")));
}

TEST_F(FileUtilsTest, EnsureDirectoryRefusesFilesAndLinks) {
  write("file", "x");
  ASSERT_EQ(::mkdir(path("target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(::symlink(path("file").c_str(), path("filelink").c_str()), 0);
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  // Both outcomes matter here: each path is refused, but only some refusals print a message. The
  // fifo and the path below a file expect empty output, and a message repeats the path as it was
  // passed, trailing slashes included.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {path("file"), "File already exists: " + path("file") + "\n"},
      {path("filelink"), "File already exists: " + path("filelink") + "\n"},
      {path("link"), "Security risk; directory is a symbolic link: " + path("link") + "\n"},
      // A trailing "/" neither follows the link nor hides the file.
      {path("link") + "/", "Security risk; directory is a symbolic link: " + path("link") + "/\n"},
      {path("link") + "//",
       "Security risk; directory is a symbolic link: " + path("link") + "//\n"},
      {path("file") + "/", "File already exists: " + path("file") + "/\n"},
      {path("fifo"), ""},
      {path("file") + "/below", ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ensure_directory(c.path, kDirLevelPrivate)) << c.path;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message) << c.path;
  }
  EXPECT_TRUE(fs::is_empty(path("target"))) << "nothing created through the link";
}

// The warning for a folder of the run's own that open_own_folder refused names what is wrong: the
// folder itself a link, a link or another user's folder higher up, or the system's error, which
// is no security risk.
TEST_F(FileUtilsTest, ARefusedOwnFolderIsWarnedOfByWhatIsWrong) {
  ASSERT_EQ(::mkdir(path("target").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("target").c_str(), path("real/log").c_str()), 0);
  // The log folder really exists behind the link "up", so up/log resolves to a real folder and the
  // link higher up is the sole ground for refusal.
  ASSERT_TRUE(fs::create_directories(path("other/log")));
  ASSERT_EQ(::symlink(path("other").c_str(), path("up").c_str()), 0);
  ASSERT_EQ(::mkdir(path("open").c_str(), 0755), 0);
  // The mode given to mkdir is cut by the umask, so chmod is needed to make the folder writable
  // for everyone whatever mask the test runs under.
  ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
  write("file", "x");
  const struct {
    std::string folder;
    std::string warning;
  } cases[] = {
      {path("real/log") + "/",
       "Security risk; directory is a symbolic link: " + path("real/log") + "/"},
      {path("real/log"), "Security risk; directory is a symbolic link: " + path("real/log")},
      {path("up/log") + "/",
       "Security risk; a folder of " + path("up/log") + "/ is a symbolic link"},
      {path("open/log") + "/",
       "Security risk; a folder of " + path("open/log") + "/ can be changed by another user"},
      {path("file/log"), "Security risk; a folder of " + path("file/log") + " is not a folder"},
      {path("missing/log"), path("missing/log") + ": No such file or directory"},
  };
  // The refusal and its explanation are two steps: open_own_folder yields just an error number,
  // and own_folder_warning builds the text from that number and the same folder string.
  for (const auto& c : cases) {
    const OpenFileResult opened = open_own_folder(c.folder, root_, 0);
    ASSERT_FALSE(opened.ok()) << c.folder;
    EXPECT_EQ(own_folder_warning(c.folder, opened.error), c.warning) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(path("target"))) << "nothing created through the link";
}

TEST_F(FileUtilsTest, LinkAndFolderTestsIgnoreTrailingSlashes) {
  ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(path("real").c_str(), path("link").c_str()), 0);
  // A trailing slash makes the system resolve a link, so lstat on "link/" would describe the
  // folder behind it. The expected values require the slashes to be ignored, and a missing path is
  // neither a link nor a folder.
  const struct {
    std::string path;
    bool link;
    bool real_directory;
  } cases[] = {
      {path("link"), true, false},         {path("link") + "/", true, false},
      {path("link") + "///", true, false}, {path("real"), false, true},
      {path("real") + "/", false, true},   {path("missing") + "/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_symbolic_link(c.path), c.link) << c.path;
    EXPECT_EQ(is_real_directory(c.path), c.real_directory) << c.path;
  }
  // The root must keep one slash, since stripping "/" to an empty string would change its meaning.
  // An empty input stays empty.
  EXPECT_EQ(without_trailing_slashes("/"), "/");
  EXPECT_EQ(without_trailing_slashes("//"), "/");
  EXPECT_EQ(without_trailing_slashes("a//"), "a");
  EXPECT_EQ(without_trailing_slashes(""), "");
}

TEST_F(FileUtilsTest, ListFilesRecursiveWalksDepthFirstAndFollowsFolderLinks) {
  ASSERT_EQ(::mkdir(path("payload").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("payload/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("payload/empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("other").c_str(), 0755), 0);
  write("payload/image.zip", "1");
  write("payload/sub/x.bin", "2");
  write("other/y.bin", "3");
  ASSERT_EQ(::symlink(path("other").c_str(), path("payload/linked").c_str()), 0);

  // With a relative start folder the entries come out relative too, as in "payload/sub/x.bin";
  // this needs the current folder to be root_.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  // The entry put in beforehand shows that the function appends to the caller's list and does not
  // clear it.
  std::vector<std::string> list = {"kept"};
  EXPECT_EQ(list_files_recursive("payload", list), 0);
  // The order in which a folder's entries are read is up to the file system, so the list is sorted
  // before the comparison. The folder payload/empty adds no entry.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "payload/image.zip", "payload/linked/y.bin",
                                            "payload/sub/x.bin"}));

  std::vector<std::string> none;
  EXPECT_EQ(list_files_recursive(path("missing"), none), -1);
  EXPECT_TRUE(none.empty());
  // Leaves the temporary folder, so that later tests do not run with it as their current folder.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST_F(FileUtilsTest, DirectoryEmptinessAndExistence) {
  ASSERT_EQ(::mkdir(path("empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(path("full").c_str(), 0755), 0);
  write("full/.hidden", "");
  write("file", "");
  // The link's target does not exist. path_exists follows links, so it reports false here although
  // the link itself is present.
  ASSERT_EQ(::symlink(path("nowhere").c_str(), path("dangling").c_str()), 0);

  EXPECT_TRUE(is_directory_empty(path("empty")));
  // A hidden file counts as content. A plain file or a missing path is not an empty folder either,
  // so false alone does not prove that a folder has entries.
  EXPECT_FALSE(is_directory_empty(path("full")));
  EXPECT_FALSE(is_directory_empty(path("file")));
  EXPECT_FALSE(is_directory_empty(path("missing")));

  EXPECT_TRUE(path_exists(path("file")));
  EXPECT_FALSE(path_exists(path("dangling")));
  EXPECT_TRUE(file_exists_in(root_, "file"));
  EXPECT_TRUE(file_exists_in(root_ + "/", "full/.hidden"));
  // An absolute name replaces the folder, so the file is found even though /nonexistent is not
  // there.
  EXPECT_TRUE(file_exists_in("/nonexistent", path("file")));
  EXPECT_FALSE(file_exists_in(root_, "missing"));

  OpenFileResult missing = open_file_for_reading(path("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.error, ENOENT);
}

TEST_F(FileUtilsTest, WriteFullyWritesEverythingOrReportsTheError) {
  // 196615 bytes, deliberately no multiple of 65536, so a writer working in blocks of that size
  // would also have a short last piece to write.
  const std::string big(3 * 65536 + 7, 'z');
  {
    UniqueFd out(::open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.valid());
    EXPECT_TRUE(write_fully(out.get(), "head:"));
    EXPECT_TRUE(write_fully(out.get(), big));
    EXPECT_TRUE(write_fully(out.get(), ""));
  }
  std::ifstream in(path("out"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "head:" + big);

  UniqueFd read_only(::open(path("out").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(read_only.valid());
  // Cleared first, so that the EBADF below must come from this write. A descriptor opened for
  // reading refuses every write with that error.
  errno = 0;
  EXPECT_FALSE(write_fully(read_only.get(), "x"));
  EXPECT_EQ(errno, EBADF);
}
