/*
 * Exercises the process-wide package handle through replaceable locators: open_package_file fills
 * it, and a guard then gives access to the stored path and descriptor. The handle outlives a
 * single test, so the fixture empties it before and after each one. A guard is taken only after
 * the last open_package_file call, because that function locks the same non-re-entrant mutex.
 */
#include "kq_file_manager/file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "testing/fixed_locator.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::FixedLocator;

class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    reset();
  }
  void TearDown() override { reset(); }
  // The handle is emptied only when a locator gives neither path nor file. A known path with a
  // failed open would leave the previous test's package in place.
  static void reset() {
    FixedLocator none("");
    open_package_file(none);
  }
  fs::path make_file(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Reads at offset 0 without moving the shared file position. A short file gives a shorter string
  // and an error an empty one, so either fails the caller's comparison.
  static std::string read_at_start(int fd, std::size_t n) {
    std::string buf(n, '\0');
    ssize_t got = ::pread(fd, buf.data(), n, 0);
    return got < 0 ? std::string() : buf.substr(0, static_cast<std::size_t>(got));
  }
  tarnwick::testing::TempFolder temp_{"kqfm"};
  fs::path dir_;
};

TEST_F(FileManagerTest, OpensTheProgramFileReadOnly) {
  fs::path pkg = make_file("pkg.BIN", "PROGRAM+PAYLOAD");
  FixedLocator locator(pkg.string());
  open_package_file(locator);
  FileManagerGuard guard = lock_file_manager();
  EXPECT_EQ(guard.package_path(), pkg.string());
  ASSERT_TRUE(guard.has_package_file());
  EXPECT_EQ(read_at_start(guard.package_file(), 7), "PROGRAM");
  char byte = 'x';
  // The descriptor's access mode refuses the write, whatever the file's permissions or the user
  // running the test.
  EXPECT_LT(::pwrite(guard.package_file(), &byte, 1, 0), 0);  // read-only
}

TEST_F(FileManagerTest, UnknownOwnPathEmptiesTheHandle) {
  FixedLocator locator(make_file("pkg.BIN", "x").string());
  open_package_file(locator);
  FixedLocator none("");
  open_package_file(none);
  EXPECT_EQ(current_package_path(), "");
  // The temporary guard lives until the end of this statement; the lock taken by the call above
  // has already been released.
  EXPECT_FALSE(lock_file_manager().has_package_file());
}

TEST_F(FileManagerTest, UnopenableFileKeepsTheEarlierValues) {
  fs::path pkg = make_file("pkg.BIN", "first");
  FixedLocator first(pkg.string());
  open_package_file(first);
  FixedLocator missing((dir_ / "gone.BIN").string());
  // The path is known but the open fails, so open_package_file returns before touching either
  // field: path and descriptor both still belong to the first file.
  open_package_file(missing);
  FileManagerGuard guard = lock_file_manager();
  EXPECT_EQ(guard.package_path(), pkg.string());
  EXPECT_EQ(read_at_start(guard.package_file(), 5), "first");
}

TEST_F(FileManagerTest, NameThatIsNotUtf8IsOpenedByItsBytesAndShownLossily) {
  // The byte FF never occurs in UTF-8, so the stored path shows U+FFFD (EF BF BD) in its place. No
  // file was made under that name; reading "bytes" proves that the raw name was opened.
  fs::path pkg = make_file("pk\xff.BIN", "bytes");
  FixedLocator locator(pkg.string());
  open_package_file(locator);
  FileManagerGuard guard = lock_file_manager();
  ASSERT_TRUE(guard.has_package_file());
  EXPECT_EQ(read_at_start(guard.package_file(), 5), "bytes");
  EXPECT_EQ(guard.package_path(), (dir_ / "pk\xef\xbf\xbd.BIN").string());
}

TEST_F(FileManagerTest, SystemLocatorFindsThisProgram) {
  std::string path;
  ASSERT_TRUE(system_executable_locator().own_path(path));
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
  // The file itself is opened through the link, not by the path read back.
  const int fd = system_executable_locator().open_own_file();
  // This descriptor is owned by the test, not by the handle, and is closed below.
  ASSERT_GE(fd, 0);
  struct stat opened {};
  struct stat own {};
  EXPECT_EQ(::fstat(fd, &opened), 0);
  EXPECT_EQ(::stat("/proc/self/exe", &own), 0);
  EXPECT_EQ(opened.st_ino, own.st_ino);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
}

// A program whose path cannot be read back (its folder deeper than the kernel reports) still has
// its package file: it was opened by descriptor. The path stays empty.
TEST_F(FileManagerTest, AFileOpenedWithoutItsPathIsThePackageFile) {
  // Overrides both methods, since the inherited open_own_file goes through own_path and would
  // return -1 here.
  class Pathless : public ExecutableLocator {
   public:
    explicit Pathless(std::string file) : file_(std::move(file)) {}
    bool own_path(std::string& path) override {
      path.clear();
      return false;
    }
    int open_own_file() override { return ::open(file_.c_str(), O_RDONLY | O_CLOEXEC); }

   private:
    std::string file_;
  };
  Pathless locator(make_file("pkg.BIN", "PROGRAM").string());
  open_package_file(locator);
  FileManagerGuard guard = lock_file_manager();
  // An empty path therefore does not mean that there is no package; has_package_file tells.
  EXPECT_EQ(guard.package_path(), "");
  ASSERT_TRUE(guard.has_package_file());
  EXPECT_EQ(read_at_start(guard.package_file(), 7), "PROGRAM");
}

}  // namespace
}  // namespace tarnwick
