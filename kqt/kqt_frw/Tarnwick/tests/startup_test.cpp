#include "tarnwick/main/startup.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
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
  // What a connection to the name finds when it is taken (nullopt: no connection is accepted).
  std::optional<InstanceHolder> holder;
  bool same_network = true;  // every process shares this one's network namespace

  bool is_root() override { return root; }
  long process_id() override { return pid; }
  std::optional<std::uint64_t> free_space_mb(const std::string&) override { return free_mb; }
  std::string lock_file_path() override { return lock_path; }
  std::string instance_name() override { return kInstanceName; }
  bool bind_instance_socket(const std::string&) override {
    ++binds;
    return bind_ok;
  }
  std::optional<InstanceHolder> instance_holder(const std::string&) override { return holder; }
  bool shares_instance_names_with(std::uint32_t) override { return same_network; }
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

// A lock naming a live process: a package run holds the instance name for its whole life, so a
// run that could bind the name finds the lock stale (after a reboot its number may belong to any
// process) and takes it over. Where the name cannot tell (the name held by another user, or the
// process in another network namespace, where the name is another), the live holder refuses.
TEST_F(SingleInstanceTest, ALiveHolderCountsOnlyWhereTheNameCannotTell) {
  const std::string live = std::to_string(::getpid());
  const struct {
    const char* label;
    bool bind_ok;
    std::optional<InstanceHolder> holder;
    bool same_network;
    ResultCode result;
  } cases[] = {
      {"the name is this run's", true, std::nullopt, true, RC_SUCCESS},
      {"the holder lives in another network namespace", true, std::nullopt, false,
       RC_ALREADY_RUNNING},
      {"another user holds the name", false, InstanceHolder{321, 65534, "nobody"}, true,
       RC_ALREADY_RUNNING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_lock(live);
    platform_.bind_ok = c.bind_ok;
    platform_.holder = c.holder;
    platform_.same_network = c.same_network;
    EXPECT_EQ(single_instance_check(platform_), c.result);
    EXPECT_EQ(slurp(platform_.lock_path), c.result == RC_SUCCESS ? "4242" : live);
    EXPECT_EQ(platform_.binds, 1);  // the name is asked first
    platform_.binds = 0;
  }
}

TEST_F(SingleInstanceTest, StaleLocksAreTakenOver) {
  for (const std::string stale :
       {"99999999", "", "not a number", "0", "+4294967295", "4242424242424242"}) {
    write_lock(stale);
    EXPECT_EQ(single_instance_check(platform_), RC_SUCCESS) << stale;
    EXPECT_EQ(slurp(platform_.lock_path), "4242") << stale;
  }
}

// A taken instance name refuses the run when its holder may be a package run: root's, or one that
// accepts no connection and so cannot say whose it is. A holder of another user is no package run
// (every run is root's): the run goes on under its lock file.
TEST_F(SingleInstanceTest, ATakenInstanceNameRefusesUnlessAnotherUserHoldsIt) {
  const struct {
    const char* label;
    std::optional<InstanceHolder> holder;
    ResultCode result;
  } cases[] = {
      {"a holder that cannot be asked", std::nullopt, RC_ALREADY_RUNNING},
      {"root's holder", InstanceHolder{321, 0, "root"}, RC_ALREADY_RUNNING},
      {"another user's holder", InstanceHolder{321, 65534, "nobody"}, RC_SUCCESS},
  };
  platform_.bind_ok = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    platform_.holder = c.holder;
    std::error_code ec;
    fs::remove(platform_.lock_path, ec);
    EXPECT_EQ(single_instance_check(platform_), c.result);
    // A refused run takes no lock: the run holding the name keeps its own.
    EXPECT_EQ(fs::exists(platform_.lock_path), c.result == RC_SUCCESS);
    write_lock("99999999");  // above every process number: no live holder
    EXPECT_EQ(single_instance_check(platform_), c.result);
    EXPECT_EQ(slurp(platform_.lock_path), c.result == RC_SUCCESS ? "4242" : "99999999");
  }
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
      // Neither created nor there to read: what is wrong is said, not another run.
      {"the lock cannot be created", [] {}, root_ + "/" + std::string(300, 'l'),
       "The lock file cannot be used: " + root_ + "/" + std::string(300, 'l') +
           ": File name too long\n"},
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

// Root rights are checked before the single instance: a run without them binds no name, takes no
// lock and leaves a lock it finds as it is, whatever the instance check would say.
TEST_F(SingleInstanceTest, RootRightsAreCheckedBeforeTheLock) {
  const struct {
    const char* label;
    bool root;
    bool bind_ok;
    ResultCode result;
    std::string printed;
  } cases[] = {
      {"without root rights", false, true, RC_NOT_ROOT,
       " Error: Package execution requires 'root' user privileges.\n"},
      {"without root rights, the name taken", false, false, RC_NOT_ROOT,
       " Error: Package execution requires 'root' user privileges.\n"},
      {"root, the name taken", true, false, RC_ALREADY_RUNNING,
       "Exit code = 1 (An update package is already running. Wait until it is completed before "
       "proceeding with another update.)\n"},
      {"root", true, true, RC_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string lock : {"", "99999999"}) {
      std::error_code ec;
      fs::remove(platform_.lock_path, ec);
      if (!lock.empty()) write_lock(lock);
      platform_.root = c.root;
      platform_.bind_ok = c.bind_ok;
      platform_.binds = 0;
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(admit_run(platform_), c.result) << lock;
      const std::string printed = ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(printed.ends_with(c.printed)) << printed;
      EXPECT_EQ(platform_.binds, c.root ? 1 : 0);
      const std::string left = c.result == RC_SUCCESS ? "4242" : lock;
      EXPECT_EQ(fs::exists(platform_.lock_path), !left.empty()) << lock;
      if (!left.empty()) {
        EXPECT_EQ(slurp(platform_.lock_path), left) << lock;
      }
    }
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

// The name's holder answers a connection with its credentials: a run that finds the name taken
// learns whose it is. A name nobody holds, or one too long to be bound, has no holder.
TEST(InstanceSocket, TheHolderOfABoundNameIsKnownByItsConnection) {
  auto& system = system_startup_platform();
  const std::string name = "tarnwick-holder-" + std::to_string(::getpid());
  EXPECT_FALSE(system.instance_holder(name).has_value());
  ASSERT_TRUE(system.bind_instance_socket(name));
  const std::optional<InstanceHolder> holder = system.instance_holder(name);
  ASSERT_TRUE(holder.has_value());
  EXPECT_EQ(holder->pid, static_cast<long>(::getpid()));
  EXPECT_EQ(holder->uid, ::geteuid());
  if (::geteuid() == 0) {
    EXPECT_EQ(holder->user, "root");
  }
  // The holder never accepts: the connections of the runs that asked fill its queue, and one
  // more run's question must come back instead of waiting for room.
  for (int ask = 0; ask < 1000; ++ask) (void)system.instance_holder(name);
  EXPECT_FALSE(system.instance_holder(std::string(108, 'x')).has_value());
}

// A holder that answers no connection (bound without listening, or listening with a full queue)
// is still known: by the socket bound to the name in /proc/net/unix and the process that holds
// it. A holder of another user is no package run, whatever it does with the name.
TEST(InstanceSocket, AHolderThatAnswersNoConnectionIsKnownByItsSocket) {
  auto& system = system_startup_platform();
  const bool root = ::geteuid() == 0;
  const struct {
    const char* label;
    bool listens;
    bool as_nobody;
  } cases[] = {{"bound without listening", false, false},
               {"listening with a full queue", true, false},
               {"bound by another user without listening", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.as_nobody && !root) continue;  // another user's process needs root to make
    const std::string name = "tarnwick-silent-" + std::to_string(::getpid()) + "-" + c.label;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      const socklen_t length =
          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
      if (ok && c.listens) {
        ok = ::listen(fd, 0) == 0;
        // Connections nobody accepts fill the queue, until one more is refused.
        for (int more = 0; ok && more < 64; ++more) {
          const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
          if (::connect(client, reinterpret_cast<const sockaddr*>(&address), length) != 0) break;
        }
      }
      if (ok && c.as_nobody) ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      const char answer = ok ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    EXPECT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    const std::optional<InstanceHolder> holder = system.instance_holder(name);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->pid, static_cast<long>(child));
    EXPECT_EQ(holder->uid, c.as_nobody ? 65534u : ::geteuid());
  }
}

// The sockets of an abstract name in a /proc/net/unix listing: the whole name, "@" first; a file
// path of the same text, or a longer name, is another socket.
TEST(InstanceSocket, TheNamesSocketsAreReadFromTheListing) {
  const std::string listing =
      "Num       RefCount Protocol Flags    Type St Inode Path\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1001 @Global\\KQ_RUK\n"
      "0000000000000000: 00000003 00000000 00000000 0001 03 1002 @Global\\KQ_RUK\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1003 Global\\KQ_RUK\n"
      "0000000000000000: 00000002 00000000 00010000 0001 01 1004 @Global\\KQ_RUK_2\n"
      "0000000000000000: 00000002 00000000 00000000 0001 03  1005\n"
      "garbage\n";
  EXPECT_EQ(abstract_name_inodes(listing, "Global\\KQ_RUK"),
            (std::vector<unsigned long>{1001, 1002}));
  EXPECT_TRUE(abstract_name_inodes(listing, "KQ_RUK").empty());
  EXPECT_TRUE(abstract_name_inodes("", "Global\\KQ_RUK").empty());
}

TEST(InstanceSocket, OnlyTheProcessesOfThisNetworkNamespaceShareItsNames) {
  auto& system = system_startup_platform();
  EXPECT_TRUE(system.shares_instance_names_with(static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(system.shares_instance_names_with(99999999));  // no such process
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  for (const bool own_namespace : {false, true}) {
    SCOPED_TRACE(own_namespace ? "a process of another namespace" : "a process of this one");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const char entered = !own_namespace || ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &entered, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char entered = 0;
    EXPECT_EQ(::read(ready[0], &entered, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(entered, 'y');
    EXPECT_EQ(system.shares_instance_names_with(static_cast<std::uint32_t>(child)), !own_namespace);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

TEST(InstanceSocket, NameIsFiftyBytes) { EXPECT_EQ(std::string(kInstanceName).size(), 50u); }
