#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kq_file_manager/file_manager.h"
#include "tarnwick/main/startup.h"
#include "testing/fixed_locator.h"
#include "testing/test_kit.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

class FakeSpacePlatform : public StartupPlatform {
 public:
  std::optional<std::uint64_t> free_mb;  // of "/"
  // Of the working folder's root (and any other path); that of "/" when not set.
  std::optional<std::optional<std::uint64_t>> temporary_free_mb;
  bool is_root() override { return true; }
  long process_id() override { return 1; }
  std::optional<std::uint64_t> free_space_mb(const std::string& path) override {
    return path == "/" || !temporary_free_mb ? free_mb : *temporary_free_mb;
  }
  std::string lock_file_path() override { return "/nonexistent/.lock"; }
  std::string instance_name() override { return "unused"; }
  bool bind_instance_socket(const std::string&) override { return false; }
  std::optional<InstanceHolder> instance_holder(const std::string&) override {
    return std::nullopt;
  }
  bool shares_instance_names_with(std::uint32_t) override { return true; }
};

using tarnwick::testing::FixedLocator;

class SpaceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = temp_.path(); }

  // A package file whose payload holds members of 60 MiB and 40 MiB (sparse sources, zstd).
  std::string make_package() {
    const std::string big = root_ + "/zeros";
    const auto sparse = [&](long long size) {
      const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::ftruncate(fd, size), 0);
      ::close(fd);
    };
    sparse(60ll << 20);
    const std::string package = root_ + "/pkg.BIN";
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "PROGRAM", 7), 7);
    kqt_packaging::ZipWriter writer(fd);
    std::string error;
    EXPECT_TRUE(writer.add_directory("l64/", error)) << error;
    EXPECT_TRUE(writer.add_file("a.bin", big, kqt_packaging::Method::zstd, error)) << error;
    sparse(40ll << 20);
    EXPECT_TRUE(writer.add_file("l64/b.bin", big, kqt_packaging::Method::zstd, error)) << error;
    EXPECT_TRUE(writer.finish(error)) << error;
    ::close(fd);
    return package;
  }

  tarnwick::testing::TempFolder temp_{"tarnwick_space_test"};
  std::string root_;
  FakeSpacePlatform platform_;
};

}  // namespace

TEST_F(SpaceCheckTest, PackageMustFitWithSixMegabytesToSpare) {
  FixedLocator locator(make_package());
  open_package_file(locator);
  EXPECT_EQ(get_ruk_size(), std::optional<std::uint64_t>(100));
  platform_.temporary_free_mb = 100000;  // "/" alone decides here

  const struct {
    std::optional<std::uint64_t> free_mb;
    bool fits;
  } cases[] = {{105, false}, {106, false}, {107, true}, {100000, true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    platform_.free_mb = c.free_mb;
    EXPECT_EQ(check_space_compatibility(platform_), c.fits) << c.free_mb.value_or(0);
  }
}

TEST_F(SpaceCheckTest, UnknownPackageSizeDoesNotFit) {
  platform_.free_mb = 100000;
  FixedLocator nowhere("");
  open_package_file(nowhere);
  EXPECT_EQ(get_ruk_size(), std::nullopt);
  EXPECT_FALSE(check_space_compatibility(platform_));

  // A file that is no archive.
  const std::string plain = root_ + "/plain.BIN";
  ASSERT_EQ(::close(::open(plain.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
  FixedLocator locator(plain);
  open_package_file(locator);
  EXPECT_EQ(get_ruk_size(), std::nullopt);
  EXPECT_FALSE(check_space_compatibility(platform_));
}

// The working folder's file system must hold the payload too (with the same room to spare): a
// nearly full /tmp on a roomy "/" lets the controller take the image and then loses the outcome.
TEST_F(SpaceCheckTest, TheWorkingFoldersFileSystemMustHoldThePackageToo) {
  FixedLocator locator(make_package());
  open_package_file(locator);
  const struct {
    std::optional<std::uint64_t> root_mb;
    std::optional<std::uint64_t> temporary_mb;
    bool fits;
  } cases[] = {{100000, 106, false},
               {100000, 107 + kNativeLogsRoomMb, true},
               {106, 100000, false},
               {107, 100000, true},
               {100000, std::nullopt, false}};
  for (const auto& c : cases) {
    platform_.free_mb = c.root_mb;
    platform_.temporary_free_mb = c.temporary_mb;
    EXPECT_EQ(check_space_compatibility(platform_), c.fits)
        << c.root_mb.value_or(0) << " " << c.temporary_mb.value_or(0);
  }
}

// The native logs in the working folder hold their room from their open on: a working folder's
// file system with room for the payload and the margin but not for the logs' room refuses the
// run, which could otherwise start and not be able to log.
TEST_F(SpaceCheckTest, TheWorkingFoldersFileSystemMustHoldTheNativeLogsRoomToo) {
  FixedLocator locator(make_package());
  open_package_file(locator);
  platform_.free_mb = 107;
  const struct {
    std::uint64_t temporary_mb;
    bool fits;
  } cases[] = {{107, false}, {106 + kNativeLogsRoomMb, false}, {107 + kNativeLogsRoomMb, true}};
  for (const auto& c : cases) {
    platform_.temporary_free_mb = c.temporary_mb;
    EXPECT_EQ(check_space_compatibility(platform_), c.fits) << c.temporary_mb;
  }
}

// A size that could not be read is never a verdict on space: a damaged package file says so, with
// the archive's own error, and a free space that cannot be read is named as such.
TEST_F(SpaceCheckTest, ASizeThatCouldNotBeReadIsSaidAsSuch) {
  const std::string package = root_ + "/pkg.BIN";
  const auto write_package = [&] {
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "PROGRAM", 7), 7);
    kqt_packaging::ZipWriter writer(fd);
    std::string error;
    EXPECT_TRUE(writer.add_bytes("package.xml", std::string(4096, 'p'),
                                 kqt_packaging::Method::deflate, error))
        << error;
    EXPECT_TRUE(writer.add_bytes("payload/image", std::string(8192, 'i'),
                                 kqt_packaging::Method::stored, error))
        << error;
    EXPECT_TRUE(writer.finish(error)) << error;
    ::close(fd);
  };
  const std::string damaged = "The package file " + package +
                              " is damaged: not a zip archive (no end of central directory record)";
  const struct {
    const char* label;
    std::function<void()> damage;
    std::optional<std::uint64_t> free_mb;
    std::string refusal;
  } cases[] = {
      {"the last KiB cut off", [&] { fs::resize_file(package, fs::file_size(package) - 1024); },
       100000, damaged},
      {"cut to half", [&] { fs::resize_file(package, fs::file_size(package) / 2); }, 100000,
       damaged},
      {"something appended", [&] { std::ofstream(package, std::ios::app) << "garbage"; }, 100000,
       damaged},
      {"the free space of / unknown", [] {}, std::nullopt, "The free space of / could not be read"},
      {"not enough space", [] {}, 6, kNotEnoughSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_package();
    c.damage();
    FixedLocator locator(package);
    open_package_file(locator);
    platform_.free_mb = c.free_mb;
    platform_.temporary_free_mb = 100000;
    std::string refusal;
    EXPECT_FALSE(check_space_compatibility(platform_, &refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
}
