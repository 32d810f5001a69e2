/*
 * Checks how the working folder of a run is placed, created, recognised as the run's own and swept
 * up later, using real directories, links and permission bits below a temporary folder. The
 * fixture installs a fake platform whose mount table, mount flags, roots and UUID are plain
 * fields. A test therefore sets those fields first and then calls the functions under test, which
 * get the values through the installed platform. The real platform is put back after each fixture
 * test, and two tests without the fixture question it directly.
 */
#include "tarnwick/utility/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read right after the call.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Answers from its fields at the time of each call, so a test can change the host's state between
// two calls without installing the platform again.
class FakeWorkingFolderPlatform : public WorkingFolderPlatform {
 public:
  bool mounts_readable = true;
  std::string mounts;
  std::string tmp;
  std::string fallback;
  std::string uuid;                 // empty: a real one
  std::optional<bool> noexec_flag;  // the mount's own flags; none: they cannot be read

  bool read_mount_table(std::string& content) override {
    content = mounts;
    return mounts_readable;
  }
  std::string tmp_root() override { return tmp; }
  std::string fallback_root() override { return fallback; }
  std::string new_uuid() override {
    // A fixed value lets a test predict the folder's path and occupy it beforehand; the real
    // generator gives successive runs in one test different names.
    return uuid.empty() ? default_working_folder_platform()->new_uuid() : uuid;
  }
  // The path is ignored, so one flag value answers for both roots.
  std::optional<bool> mounted_noexec(const std::string&) override { return noexec_flag; }
};

class WorkingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    fake_ = std::make_shared<FakeWorkingFolderPlatform>();
    fake_->tmp = root_ + "/tmp";
    fake_->fallback = root_ + "/opt/vorn";
    // mkdir filters its mode through the umask (01777 becomes 01755 under 022), so the chmod that
    // follows is what makes the folder writable by everyone.
    ASSERT_EQ(::mkdir(fake_->tmp.c_str(), 01777), 0);
    ::chmod(fake_->tmp.c_str(), 01777);
    // The platform is shared by the whole process, and the pointer is shared with the fixture, so
    // later writes through fake_ reach the code under test.
    install_working_folder_platform(fake_);
  }
  void TearDown() override { install_working_folder_platform(default_working_folder_platform()); }
  // Builds one line in mount-table order: device, mount point, type, options and two numbers. Only
  // the options vary.
  std::string mount_line(const std::string& options) const {
    return "tmpfs " + fake_->tmp + " tmpfs " + options + " 0 0\n";
  }
  tarnwick::testing::TempFolder temp_{"tarnwick_wf_test"};
  std::string root_;
  std::shared_ptr<FakeWorkingFolderPlatform> fake_;
};

}  // namespace

// The mount in effect at /tmp decides: its own flags when they can be read, else the last
// mount-table line for /tmp (a bind mount stacked on it later covers the first one).
TEST_F(WorkingFolderTest, RootChoiceFollowsTheMountInEffectAndTheExecuteBits) {
  const std::string other = "proc /proc proc rw,nosuid 0 0\n";
  const std::optional<bool> unread;
  // The expected root follows from the mode and from the flag or, when that is unread, the table.
  // Stacking "rw" and then "rw,nosuid,nodev,noexec" gives the fallback, while "rw,noexec" and then
  // "rw" keeps /tmp. Options and mount points match as whole words, so "noexecx" and a mount at
  // "/sub" below the root do not count, nor does the root in the device column. A table that
  // cannot be read or has no usable line leaves /tmp in use.
  const struct {
    const char* label;
    std::string mounts;
    bool readable;
    mode_t tmp_mode;
    std::optional<bool> flag;
    bool use_tmp;
  } cases[] = {
      {"noexec tmpfs", other + mount_line("rw,nosuid,nodev,noexec,relatime"), true, 01777, unread,
       false},
      {"exec tmpfs", mount_line("rw,nosuid,nodev,relatime"), true, 01777, unread, true},
      {"hardened by a bind mount", mount_line("rw") + mount_line("rw,nosuid,nodev,noexec"), true,
       01777, unread, false},
      {"a later exec mount covers a noexec one", mount_line("rw,noexec") + mount_line("rw"), true,
       01777, unread, true},
      {"option that only begins with noexec", mount_line("rw,noexecx"), true, 01777, unread, true},
      {"folder below the mount point", "tmpfs " + fake_->tmp + "/sub tmpfs rw,noexec 0 0\n", true,
       01777, unread, true},
      {"device path containing the root", fake_->tmp + " /mnt tmpfs rw,noexec 0 0\n", true, 01777,
       unread, true},
      {"short line", fake_->tmp + " noexec\n", true, 01777, unread, true},
      {"not valid text", "tmpfs " + fake_->tmp + " tmpfs rw,noexec,\xFF 0 0\n", true, 01777, unread,
       true},
      {"no execute bit", mount_line("rw"), true, 0600, unread, false},
      {"unreadable mount table", "", false, 01777, unread, true},
      {"flags say noexec, the first line not", mount_line("rw") + mount_line("rw"), true, 01777,
       true, false},
      {"flags say noexec without a /tmp line", other, true, 01777, true, false},
      {"flags say noexec, mount table unreadable", "", false, 01777, true, false},
      {"flags say exec", mount_line("rw,noexec"), true, 01777, false, true},
  };
  for (const auto& c : cases) {
    fake_->mounts = c.mounts;
    fake_->mounts_readable = c.readable;
    fake_->noexec_flag = c.flag;
    ::chmod(fake_->tmp.c_str(), c.tmp_mode);
    // The fallback root never exists in this test, so the function must return its path without
    // needing or checking the folder.
    EXPECT_EQ(get_temporary_folder_path(), c.use_tmp ? fake_->tmp : fake_->fallback) << c.label;
  }
  ::chmod(fake_->tmp.c_str(), 01777);
  fake_->noexec_flag.reset();
  fs::remove(fake_->tmp);
  EXPECT_EQ(get_temporary_folder_path(), fake_->fallback) << "missing /tmp";
}

// The running system's flags: the folder of this running test program runs programs, a missing
// path has no flags to read.
TEST(WorkingFolderMountFlags, ReadFromTheFileSystem) {
  const auto system = default_working_folder_platform();
  // The expected value is a present false. An empty optional would mean that the flags could not
  // be read, which must not pass for a mount that runs programs.
  EXPECT_EQ(system->mounted_noexec(fs::read_symlink("/proc/self/exe").parent_path().string()),
            std::optional<bool>(false));
  EXPECT_EQ(system->mounted_noexec("/nonexistent/kqt/path"), std::nullopt);
}

TEST_F(WorkingFolderTest, MountOptionsOfTheLastMatchingLine) {
  std::vector<std::string> options;
  ASSERT_TRUE(find_mount_options("tmpfs /tmp tmpfs rw,nosuid,nodev,noexec,relatime 0 0\n", "/tmp",
                                 options));
  EXPECT_EQ(options, (std::vector<std::string>{"rw", "nosuid", "nodev", "noexec", "relatime"}));
  // The same vector is passed again, so the call has to replace its contents: four options are
  // expected afterwards, not the five earlier ones plus four.
  ASSERT_TRUE(
      find_mount_options("tmpfs /tmp tmpfs rw 0 0\n"
                         "tmpfs /tmp tmpfs rw,nosuid,nodev,noexec 0 0\n"
                         "proc /proc proc rw 0 0\n",
                         "/tmp", options));
  EXPECT_EQ(options, (std::vector<std::string>{"rw", "nosuid", "nodev", "noexec"}));
  EXPECT_FALSE(find_mount_options("tmpfs /tmp/x tmpfs noexec 0 0\n", "/tmp", options));
}

TEST_F(WorkingFolderTest, CreatesAFreshPrivateUuidFolder) {
  fake_->mounts = mount_line("rw");
  std::string path = "previous";
  const auto [code, returned] = compuate_space_and_extract(path);
  EXPECT_EQ(code, RC_SUCCESS);
  EXPECT_EQ(returned, path);
  // The 4 that opens the third group is the UUID version, and 8, 9, a or b opening the fourth is
  // the variant.
  const std::regex shape(fake_->tmp +
                         "/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(path, shape)) << path;
  struct stat st {};
  // lstat does not follow links, so a link to a directory would fail the directory check.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::string second;
  // Only the names are compared, because the second call's sweep removes the first folder.
  compuate_space_and_extract(second);
  EXPECT_NE(second, path);
}

TEST_F(WorkingFolderTest, FallsBackToOptVornAndCreatesIt) {
  fake_->mounts = mount_line("rw,noexec");
  fs::create_directories(root_ + "/opt");  // the host's folder that holds the fallback root
  std::string path;
  EXPECT_EQ(compuate_space_and_extract(path).first, RC_SUCCESS);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(path.rfind(fake_->fallback + "/", 0), 0u) << path;
  EXPECT_TRUE(fs::is_directory(path));
  struct stat st {};
  ASSERT_EQ(::stat(fake_->fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(WorkingFolderTest, CreationFailureGives114AndStillStoresThePath) {
  fake_->mounts = mount_line("rw");
  fake_->uuid = "0a1b2c3d-0000-4000-8000-000000000000";
  const std::string planted = fake_->tmp + "/" + fake_->uuid;
  // The link leads to an existing directory, so code that followed it would find a usable folder.
  // Creation must fail on the link itself, and without a retry in the fallback root.
  ASSERT_EQ(::symlink(root_.c_str(), planted.c_str()), 0);
  std::string path;
  ::testing::internal::CaptureStdout();
  const auto [code, returned] = compuate_space_and_extract(path);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, RC_WORKING_FOLDER_FAILED);
  EXPECT_EQ(path, planted);
  EXPECT_EQ(returned, planted);
  // The whole output is compared, so the failure must print this one line and nothing else.
  EXPECT_EQ(printed, "The working folder " + planted + " cannot be created: File exists\n");
}

TEST_F(WorkingFolderTest, EarlierRunsFoldersGoOnlyWhenTheyAreThePackagesOwn) {
  const std::string outside = root_ + "/outside.txt";
  write_file(outside, "keep");
  // A folder as a run leaves it: private, marked, with what the run put there.
  const auto left_by_a_run = [&](const std::string& path, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ::chmod(path.c_str(), mode);
    write_file(path + "/" + kWorkingFolderMark, "");
    write_file(path + "/inv.xml", "<RXVInventory/>");
    // Deleting the folder must remove this link without following it; the check on the outside
    // file's text at the end shows whether it did.
    ASSERT_EQ(::symlink(outside.c_str(), (path + "/link").c_str()), 0);
  };
  fs::create_directories(fake_->fallback);
  const std::string uuid = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuid2 = "1a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuid3 = "2a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuid4 = "3a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuid5 = "4a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string uuid6 = "5a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
  const std::string elsewhere = root_ + "/elsewhere";
  // The set-up below addresses these entries by index, so their order must stay in step with it.
  // Each kept entry breaks one condition: a lower-case UUID name, a real directory, a mark that is
  // a regular file, or no write access for others.
  const struct {
    const char* label;
    std::string path;
    bool removed;
  } cases[] = {
      {"left by a run", fake_->tmp + "/" + uuid, true},
      {"left by a run under the other root", fake_->fallback + "/" + uuid2, true},
      {"no mark", fake_->tmp + "/" + uuid3, false},
      {"mark is a link", fake_->tmp + "/" + uuid4, false},
      {"writable by others", fake_->tmp + "/" + uuid5, false},
      {"not a working folder's name", fake_->tmp + "/leftover", false},
      {"upper-case name", fake_->tmp + "/6A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D", false},
      {"a link named like one", fake_->tmp + "/" + uuid6, false},
  };
  // Mode 0711 gives others execute permission but no write permission, so it must not stop the
  // removal.
  left_by_a_run(cases[0].path, 0711);  // as the run's "chmod -R +x" leaves it
  left_by_a_run(cases[1].path, 0700);
  ASSERT_EQ(::mkdir(cases[2].path.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(cases[3].path.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (cases[3].path + "/" + kWorkingFolderMark).c_str()), 0);
  left_by_a_run(cases[4].path, 0777);
  left_by_a_run(cases[5].path, 0700);
  left_by_a_run(cases[6].path, 0700);
  // The link's target is itself marked and private, so being reached through a link is the only
  // reason to leave this entry alone.
  left_by_a_run(elsewhere, 0700);
  ASSERT_EQ(::symlink(elsewhere.c_str(), cases[7].path.c_str()), 0);

  const std::vector<std::string> removed = remove_stale_working_folders();
  for (const auto& c : cases) {
    struct stat st {};
    // lstat looks at the entry itself; with stat, the link case would report on the folder it
    // points to.
    EXPECT_EQ(::lstat(c.path.c_str(), &st) != 0, c.removed) << c.label;
    // A removed path must be reported exactly once and a kept one not at all.
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.path), c.removed ? 1 : 0) << c.label;
  }
  // Nothing a removed folder linked to, nor a folder a link pointed at, is touched.
  EXPECT_EQ(tarnwick::testing::read_file(outside), "keep");
  EXPECT_TRUE(fs::exists(elsewhere + "/inv.xml"));
}

TEST_F(WorkingFolderTest, ANewWorkingFolderCarriesTheMarkAndStays) {
  fake_->mounts = mount_line("rw");
  std::string path;
  ASSERT_EQ(compuate_space_and_extract(path).first, RC_SUCCESS);
  struct stat mark {};
  ASSERT_EQ(::lstat((path + "/" + kWorkingFolderMark).c_str(), &mark), 0);
  EXPECT_TRUE(S_ISREG(mark.st_mode));
  EXPECT_EQ(mark.st_uid, ::geteuid());
  // The next run's sweep takes it (this one's run is over once it has its own folder).
  std::string next;
  ASSERT_EQ(compuate_space_and_extract(next).first, RC_SUCCESS);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(next));
}

TEST(WorkingFolderUuid, VersionFourAndDistinct) {
  auto platform = default_working_folder_platform();
  std::set<std::string> seen;
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; ++i) {
    const std::string id = platform->new_uuid();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    // The set drops duplicates, so its final size equals the number of rounds only if all the
    // values differ.
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

// The fallback root is taken only when nobody else can change it: whoever can could rename the
// run's folder away and put one of theirs in its place. Nothing is created in a refused root.
TEST_F(WorkingFolderTest, AFallbackRootAnotherUserCanChangeIsRefused) {
  // The noexec option rules out /tmp and so sends both cases to the fallback root.
  fake_->mounts = mount_line("rw,noexec");
  fs::create_directories(root_ + "/elsewhere");
  fs::create_directories(root_ + "/opt");
  const struct {
    const char* label;
    // Set-up is stored as a function because both cases occupy the same path, so each can be
    // planted only after the previous one is cleared.
    std::function<void()> plant;
    std::string reason;
  } cases[] = {
      {"writable by all",
       [&] {
         ::mkdir(fake_->fallback.c_str(), 0700);
         ::chmod(fake_->fallback.c_str(), 0777);
       },
       "can be changed by another user"},
      {"a link", [&] { fs::create_directory_symlink(root_ + "/elsewhere", fake_->fallback); },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // remove_all deletes a link rather than its target, so the folder elsewhere survives for the
    // emptiness check.
    fs::remove_all(fake_->fallback);
    c.plant();
    std::string path;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(compuate_space_and_extract(path).first, RC_WORKING_FOLDER_FAILED);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("a folder of " + fake_->fallback + " " + c.reason), std::string::npos)
        << printed;
    // The path is stored even on failure, so it can be used to show that nothing was created
    // there. symlink_status would also notice a dangling link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
  }
}

// The end of the run removes only the folder it created: one put in its place by renaming is
// not the run's, whatever its name.
TEST_F(WorkingFolderTest, OnlyTheFolderTheRunCreatedCountsAsItsOwn) {
  fake_->mounts = mount_line("rw");
  std::string path;
  ASSERT_EQ(compuate_space_and_extract(path).first, RC_SUCCESS);
  EXPECT_TRUE(is_run_working_folder(path));
  EXPECT_FALSE(is_run_working_folder(fake_->tmp));
  // A rename keeps the folder's identity and changes only its name, which is why moving it back at
  // the end makes it count as the run's own again.
  ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
  EXPECT_FALSE(is_run_working_folder(path)) << "nothing there";
  // The original still exists under its moved name, so the new folder cannot have been given the
  // same inode number.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(is_run_working_folder(path)) << "another folder in its place";
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  // This link resolves to the very folder the run created, so the answer must come from the entry
  // at the path and not from its target.
  ASSERT_EQ(::symlink((path + ".moved").c_str(), path.c_str()), 0);
  EXPECT_FALSE(is_run_working_folder(path)) << "a link to it";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::rename((path + ".moved").c_str(), path.c_str()), 0);
  EXPECT_TRUE(is_run_working_folder(path));
}
