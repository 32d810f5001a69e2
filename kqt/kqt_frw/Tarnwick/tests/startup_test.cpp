#include "tarnwick/main/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

class FakeStartupPlatform : public StartupPlatform {
 public:
  bool root = true;
  long pid = 4242;
  std::optional<std::uint64_t> free_mb = 1000;
  std::string lock_path;
  bool bind_ok = true;
  int binds = 0;

  bool is_root() override { return root; }
  long process_id() override { return pid; }
  std::optional<std::uint64_t> free_space_mb(const std::string&) override { return free_mb; }
  std::string lock_file_path() override { return lock_path; }
  std::string instance_name() override { return kInstanceName; }
  bool bind_instance_socket(const std::string&) override {
    ++binds;
    return bind_ok;
  }
};

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    platform_.lock_path = root_ + "/.lock";
  }
  void write_lock(const std::string& content) {
    std::ofstream(platform_.lock_path, std::ios::binary) << content;
  }
  tarnwick::testing::TempFolder temp_{"tarnwick_lock_test"};
  std::string root_;
  FakeStartupPlatform platform_;
};

}  // namespace

TEST(LockPid, ParsesDecimalOnly) {
  const struct {
    std::string content;
    std::uint32_t pid;
  } cases[] = {{"1234", 1234},
               {"+77", 77},
               {"", 0},
               {"12a", 0},
               {" 12", 0},
               {"12\n", 0},
               {"-5", 0},
               {"+", 0},
               {"4294967295", 4294967295u},
               {"4294967296", 0},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_lock_pid(c.content), c.pid) << c.content;
}

TEST_F(SingleInstanceTest, FreshLockIsCreatedWithThisRunsPid) {
  EXPECT_EQ(single_instance_check(platform_), RC_SUCCESS);
  EXPECT_EQ(slurp(platform_.lock_path), "4242");
  EXPECT_EQ(platform_.binds, 1);
}

TEST_F(SingleInstanceTest, LiveHolderRefusesAndLeavesTheLock) {
  write_lock(std::to_string(::getpid()));
  EXPECT_EQ(single_instance_check(platform_), RC_ALREADY_RUNNING);
  EXPECT_EQ(slurp(platform_.lock_path), std::to_string(::getpid()));
  EXPECT_EQ(platform_.binds, 1);  // the name is asked first
}

TEST_F(SingleInstanceTest, StaleLocksAreTakenOver) {
  for (const std::string stale :
       {"99999999", "", "not a number", "0", "+4294967295", "4242424242424242"}) {
    write_lock(stale);
    EXPECT_EQ(single_instance_check(platform_), RC_SUCCESS) << stale;
    EXPECT_EQ(slurp(platform_.lock_path), "4242") << stale;
  }
}

TEST_F(SingleInstanceTest, TakenInstanceNameRefuses) {
  platform_.bind_ok = false;
  EXPECT_EQ(single_instance_check(platform_), RC_ALREADY_RUNNING);
  // A refused run takes no lock: the run holding the name keeps its own.
  EXPECT_FALSE(fs::exists(platform_.lock_path));
  write_lock("777");
  EXPECT_EQ(single_instance_check(platform_), RC_ALREADY_RUNNING);
  EXPECT_EQ(slurp(platform_.lock_path), "777");
}

// A lock that cannot be used is no other run's: the run stops with a failure and says why,
// writing nothing through a link and nothing into a folder another user can change.
TEST_F(SingleInstanceTest, AnUnusableLockIsRefusedWithItsReason) {
  const std::string victim = root_ + "/victim";
  const std::string open_folder = root_ + "/open";
  const struct {
    const char* label;
    std::function<void()> plant;
    std::string lock_path;
    std::string printed;
  } cases[] = {
      {"the lock is a link",
       [&] { ASSERT_EQ(::symlink(victim.c_str(), platform_.lock_path.c_str()), 0); },
       platform_.lock_path,
       "The lock file cannot be used: " + platform_.lock_path + " is a symbolic link\n"},
      {"the lock is a folder", [&] { fs::create_directory(platform_.lock_path); },
       platform_.lock_path,
       "The lock file cannot be used: " + platform_.lock_path +
           " is not a plain file of the package's own\n"},
      {"the folder is missing", [] {}, root_ + "/missing/.lock",
       "The lock file cannot be used: " + root_ + "/missing/: No such file or directory\n"},
      {"the folder is writable by all",
       [&] {
         fs::create_directory(open_folder);
         ::chmod(open_folder.c_str(), 0777);
       },
       open_folder + "/.lock",
       "The lock file cannot be used: a folder of " + open_folder +
           "/ can be changed by another user\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ofstream(victim) << "precious";
    c.plant();
    FakeStartupPlatform platform;
    platform.lock_path = c.lock_path;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(single_instance_check(platform), RC_FAILURE);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_FALSE(fs::exists(open_folder + "/.lock"));
    std::error_code ec;
    fs::remove_all(platform_.lock_path, ec);
  }
}

TEST_F(SingleInstanceTest, ReleaseRemovesTheLock) {
  ASSERT_EQ(single_instance_check(platform_), RC_SUCCESS);
  release_resource(platform_);
  EXPECT_FALSE(fs::exists(platform_.lock_path));
  release_resource(platform_);  // a second removal fails quietly
}

TEST(InstanceSocket, SecondBindOfTheSameNameFails) {
  auto& system = system_startup_platform();
  const std::string name = "tarnwick-test-" + std::to_string(::getpid());
  EXPECT_TRUE(system.bind_instance_socket(name));
  EXPECT_FALSE(system.bind_instance_socket(name));
  EXPECT_FALSE(system.bind_instance_socket(std::string(108, 'x')));
}

TEST(InstanceSocket, NameIsFiftyBytes) { EXPECT_EQ(std::string(kInstanceName).size(), 50u); }
