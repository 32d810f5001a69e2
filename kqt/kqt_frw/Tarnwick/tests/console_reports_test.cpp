/*
 * Runs the list and extract commands against package files built on the spot, and checks their
 * result code, their standard output and the files they leave. Neither command takes the package
 * as an argument: use_package opens it first, and the command then works on the package last
 * opened. Tests that need a good archive get it from write_package, while others write their own
 * file for odd member names or for a file without an archive.
 */
#include "tarnwick/view/console_reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kq_file_manager/file_manager.h"
#include "tarnwick/controller/extract_option.h"
#include "testing/fixed_locator.h"
#include "testing/test_kit.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

using tarnwick::testing::FixedLocator;

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

// GoogleTest builds a new fixture object for each test, so packages and output folders are set up
// afresh under root_.
class ConsoleReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_.path(); }

  // Must run before a command under test. An empty path stands for having no package file. The
  // locator lives only until this call returns.
  void use_package(const std::string& path) {
    FixedLocator locator(path);
    open_package_file(locator);
  }

  // Builds a package from a few program bytes followed by a zip archive, and returns its path. The
  // order of the add calls is the order the list test expects, and package.xml exists both at the
  // top and under l64/ so that extraction has a name clash to settle.
  std::string write_package() {
    const std::string package = root_ + "/pkg.BIN";
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    // These seven bytes make the archive start at offset 7, so the reader has to find it behind
    // other data.
    EXPECT_EQ(::write(fd, "PROGRAM", 7), 7);
    kqt_packaging::ZipWriter writer(fd);
    std::string error;
    using kqt_packaging::Method;
    // The four files use four different methods, so one extraction goes through deflate, zstd,
    // bzip2 and stored data.
    EXPECT_TRUE(writer.add_bytes("package.xml", "<x/>", Method::deflate, error)) << error;
    EXPECT_TRUE(writer.add_directory("l64/", error)) << error;
    EXPECT_TRUE(writer.add_bytes("l64/Halvex.bin", "engine", Method::zstd, error)) << error;
    EXPECT_TRUE(writer.add_bytes("l64/package.xml", "<l64/>", Method::bzip2, error)) << error;
    EXPECT_TRUE(writer.add_bytes("payload/image.bin", "image", Method::stored, error)) << error;
    // The writer works through fd, so the archive must be finished before fd is closed.
    EXPECT_TRUE(writer.finish(error)) << error;
    ::close(fd);
    return package;
  }

  tarnwick::testing::TempFolder temp_{"tarnwick_reports_test"};
  std::string root_;
};

}  // namespace

TEST_F(ConsoleReportsTest, ListPrintsMemberNamesInDirectoryOrder) {
  use_package(write_package());
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_list_cmd(false), RC_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "package.xml\nl64/\nl64/Halvex.bin\nl64/package.xml\npayload/image.bin\n");

  ::testing::internal::CaptureStdout();
  // With true the command still succeeds but prints nothing.
  EXPECT_EQ(handle_list_cmd(true), RC_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Member names reach the terminal with their control characters escaped: a line feed does not
// make two members, an escape sequence does not drive the terminal.
TEST_F(ConsoleReportsTest, ListEscapesNonPrintableBytesOfNames) {
  const std::string package = root_ + "/names.BIN";
  const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  kqt_packaging::ZipWriter writer(fd);
  std::string error;
  // Pairs a stored name with its printed form. Backslashes are doubled, so a real line feed and a
  // typed \n stay distinct. Valid UTF-8 passes unchanged, except control characters such as C2 9B,
  // which are escaped byte by byte, as are bytes that are not valid UTF-8. The C2 9B literal is
  // split because a hex escape would otherwise swallow the digits 31.
  const struct {
    std::string stored;
    std::string shown;
  } names[] = {
      {"plain.txt", "plain.txt"},
      {"two\nmembers.txt", "two\\nmembers.txt"},
      {"bell\a\r\t.txt", "bell\\a\\r\\t.txt"},
      {"\x1b[2J\x1b]0;title\x07x", "\\x1b[2J\\x1b]0;title\\ax"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9/\xe2\x82\xac", "caf\xc3\xa9/\xe2\x82\xac"},
      {"c1\xc2\x9b"
       "31m",
       "c1\\xc2\\x9b31m"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
  };
  std::string expected;
  for (const auto& name : names) {
    EXPECT_TRUE(writer.add_bytes(name.stored, "x", kqt_packaging::Method::stored, error)) << error;
    // Built in the same loop that writes the members, so the expected lines follow the archive's
    // order.
    expected += name.shown + "\n";
  }
  ASSERT_TRUE(writer.finish(error)) << error;
  ::close(fd);
  use_package(package);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(handle_list_cmd(false), RC_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

TEST_F(ConsoleReportsTest, ListFailsWithoutAReadablePayload) {
  const std::string plain = root_ + "/plain.BIN";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // package is opened.
  std::ofstream(plain) << "no archive here";
  for (const std::string& package : {std::string(), plain}) {
    use_package(package);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(handle_list_cmd(false), RC_FAILURE) << package;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << package;
  }
}

TEST_F(ConsoleReportsTest, ExtractLaysOutTheFolder) {
  use_package(write_package());
  // Neither a nor b exists yet, so extraction has to create the parent folders as well.
  const std::string out = root_ + "/a/b/out";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_is_extract_path_set(out), RC_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Successfully extracted to " + out + "\n");
  // Files stored under l64/ end up directly in the output folder, while payload/ keeps its own
  // subfolder.
  EXPECT_EQ(slurp(out + "/Halvex.bin"), "engine");
  EXPECT_EQ(slurp(out + "/package.xml"), "<l64/>");  // the l64 copy replaces the top-level one
  EXPECT_EQ(slurp(out + "/payload/image.bin"), "image");
  // The l64 folder itself stays behind, emptied.
  EXPECT_TRUE(fs::is_empty(out + "/l64"));
  struct stat st {};
  ASSERT_EQ(::stat((out + "/Halvex.bin").c_str(), &st), 0);
  // The extracted program must be executable by its owner.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The output folder carries the sticky bit, which stops users from removing each other's entries
  // in a shared folder.
  EXPECT_NE(st.st_mode & S_ISVTX, 0u);
}

TEST_F(ConsoleReportsTest, ExtractRefusalsAndFailures) {
  use_package(write_package());
  fs::create_directories(root_ + "/full");
  std::ofstream(root_ + "/full/x") << "x";
  std::ofstream(root_ + "/file") << "x";
  fs::create_directories(root_ + "/empty_target");
  // The link leads to an empty folder, so the check after the loop can show that nothing was
  // written through it.
  fs::create_symlink(root_ + "/empty_target", root_ + "/link");

  const struct {
    std::string folder;
    // Refusing the name given is RC_INVALID_OPTION with a message. Being unable to create the
    // folder, as below a regular file, is RC_FAILURE with nothing on standard output.
    ResultCode code;
    std::string printed;
  } cases[] = {
      {"", RC_INVALID_OPTION,
       "tarnwick_tests Error: Please provide a directory name for extraction.\n"},
      {root_ + "/full", RC_INVALID_OPTION, "Folder exists , retry with new folder name\n"},
      {root_ + "/file", RC_INVALID_OPTION, "Folder exists , retry with new folder name\n"},
      {root_ + "/link", RC_INVALID_OPTION, "Folder exists , retry with new folder name\n"},
      // A trailing "/" must not make the link test follow the link.
      {root_ + "/link/", RC_INVALID_OPTION, "Folder exists , retry with new folder name\n"},
      {root_ + "/link//", RC_INVALID_OPTION, "Folder exists , retry with new folder name\n"},
      {root_ + "/file/below", RC_FAILURE, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get_is_extract_path_set(c.folder), c.code) << c.folder;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(root_ + "/empty_target"));

  // A package file that holds no archive: the folder is made, nothing lands in it.
  const std::string plain = root_ + "/plain.BIN";
  std::ofstream(plain) << "no archive here";
  use_package(plain);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get_is_extract_path_set(root_ + "/fresh"), RC_FAILURE);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::is_empty(root_ + "/fresh"));
}
