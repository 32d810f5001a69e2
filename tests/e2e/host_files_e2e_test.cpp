// End-to-end tests of the files that root keeps on the host, run with the shipped package file
// through the hermetic runner: the log folders, the lock and the working folder's root, with
// links and folders of another user (nobody) planted where the package writes, and the modes of
// everything a run creates under a caller's file-creation mask of 000.
#include <sys/stat.h>

#include <algorithm>

#include "e2e_fixture.h"

namespace {

const std::string kDefaultScenario = KQT_DEFAULT_SCENARIO;
constexpr uid_t kNobody = 65534;

class HostFiles : public PackageRun {
 protected:
  std::string package_folder() const { return state_ + "/var_log_vorn/updatepackage"; }
  // Every entry below `folder` (the folder itself included) that a user other than its owner may
  // write to, with its mode.
  static std::vector<std::string> writable_by_others(const std::string& folder) {
    std::vector<std::string> found;
    const auto check = [&](const fs::path& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0)
        found.push_back(path.string() + " " + std::to_string(st.st_mode & 07777));
    };
    check(folder);
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) check(e.path());
    return found;
  }
  static std::vector<std::string> entries_of(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      names.push_back(e.path().string());
    return names;
  }
};

// A link or a folder of another user on the way to the logs and the lock: the run writes nothing
// there or through it, takes no lock, and says why it stops (not that another package runs).
TEST_F(HostFiles, TheLogFolderChainIsRefusedWithItsReason) {
  const struct {
    const char* name;
    std::function<void()> plant;
    std::string printed;
    bool folder_refused;  // the package's folder itself: nothing is created or removed there
  } cases[] = {
      {"the package's folder is a link",
       [this] {
         fs::create_directories(state_ + "/var_log_vorn");
         fs::create_directory_symlink(kInside + "/elsewhere", package_folder());
       },
       "The lock file cannot be used: a folder of /var/log/vorn/updatepackage/ is a symbolic "
       "link\n",
       true},
      {"the package's folder is another user's",
       [this] {
         fs::create_directories(package_folder());
         EXPECT_EQ(::chown(package_folder().c_str(), kNobody, kNobody), 0);
         // What that user left there: a lock naming no live process.
         spit(package_folder() + "/.lock", "99999999");
         EXPECT_EQ(::chown((package_folder() + "/.lock").c_str(), kNobody, kNobody), 0);
       },
       "The lock file cannot be used: a folder of /var/log/vorn/updatepackage/ can be changed by "
       "another user\n",
       true},
      {"the log folder is writable by all",
       [this] {
         fs::create_directories(log_dir());
         ::chmod(log_dir().c_str(), 0777);
       },
       "", false},
      {"the lock is a link",
       [this] {
         fs::create_directories(package_folder());
         fs::create_symlink(kInside + "/elsewhere/victim", lock_file());
       },
       "The lock file cannot be used: /var/log/vorn/updatepackage/.lock is a symbolic link\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    next_case();
    fs::create_directories(state_ + "/elsewhere");
    spit(state_ + "/elsewhere/victim", "root's own file\n");
    c.plant();
    const std::vector<std::string> planted = entries_of(state_ + "/var_log_vorn");
    const RunResult r = run_package({"-h"});
    EXPECT_EQ(slurp(state_ + "/elsewhere/victim"), "root's own file\n");
    EXPECT_EQ(entries_of(state_ + "/elsewhere"),
              std::vector<std::string>{state_ + "/elsewhere/victim"})
        << "nothing created through a link";
    EXPECT_FALSE(contains(r.out, "An update package is already running")) << r.out;
    if (c.printed.empty()) {
      // A refused log folder costs the logs, not the run.
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(contains(r.out,
                           "Security risk; a folder of /var/log/vorn/updatepackage/log/ can "
                           "be changed by another user\nFailed to create Support "
                           "Directory\n"))
          << r.out;
      EXPECT_TRUE(fs::is_empty(log_dir()));
      EXPECT_FALSE(fs::exists(lock_file()));
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE(contains(r.out, c.printed)) << r.out;
      if (c.folder_refused) {
        EXPECT_EQ(entries_of(state_ + "/var_log_vorn"), planted) << "nothing created or removed";
      } else {
        EXPECT_TRUE(fs::is_symlink(lock_file())) << "the link is left as it is";
      }
    }
  }
}

// The log file system turned read-only after an earlier run left its folders (and no lock): the
// lock can be neither created nor read, and the run says so instead of taking it for another run.
// The real mount program is covered by the runner's recording stand-in, so the remount is made
// with the system call itself.
TEST_F(HostFiles, AReadOnlyLogFileSystemIsNamedAsTheLocksFault) {
  fs::create_directories(log_dir() + "/support");
  const std::vector<std::string> before = entries_of(state_ + "/var_log_vorn");
  const std::string read_only =
      "perl -e 'require \"syscall.ph\"; my ($s, $t) = (\"none\", \"/var/log/vorn\"); "
      "syscall(&SYS_mount, $s, $t, 0, 4096 | 32 | 1, 0) == 0 or die \"remount: $!\\n\"'";
  const RunResult r = run({"/bin/sh", "-c", read_only + " && exec " + install(kPackage) + " -h"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Each log that cannot be written is named once, then the lock's fault.
  const std::string log = "The log /var/log/vorn/updatepackage/log/";
  const std::string fault = ": Read-only file system\n";
  EXPECT_EQ(r.out.rfind(log + "support/Tarnwick.log cannot be written" + fault + log +
                            "Tarnwick.txt cannot be written" + fault + log + "support/Tarnwick",
                        0),
            0u)
      << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("_debug_log.txt cannot be written" + fault +
                              "The lock file cannot be used: /var/log/vorn/updatepackage/.lock" +
                              fault))
      << r.out << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_EQ(entries_of(state_ + "/var_log_vorn"), before) << "nothing written";
}

// Under a caller's file-creation mask of 000, nothing the run creates can be changed by another
// user: the logs, the lock, the working folder and the documents the front end decides on. The
// run is killed outright at its stage request, so that all of them are still there.
TEST_F(HostFiles, NothingTheRunCreatesIsWritableByOthersUnderUmask000) {
  spit(state_ + "/run.scenario",
       slurp(kDefaultScenario) + "\nfault 30 a2 26 .. .. 04 = signal KILL times 1\n");
  scenario_ = state_ + "/run.scenario";
  env_ = {"KQT_EMU_TIMESCALE=0.02"};
  const RunResult r = run({"/bin/sh", "-c", "umask 000 && exec " + install(kPackage) + " -q"});
  EXPECT_NE(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(contains(slurp(state_ + "/events.log"), "signal SIGKILL sent to package"));

  // The killed run's working folder carries its mark (the engine it left may still hold a folder
  // of its storage client beside it).
  std::vector<std::string> working;
  for (const auto& e : fs::directory_iterator(state_ + "/tmp")) {
    if (fs::exists(e.path() / ".tarnwick-working-folder")) working.push_back(e.path());
  }
  ASSERT_EQ(working.size(), 1u) << "the killed run's working folder";
  for (const char* document : {"inv.xml", "sp_inv.xml", "validation.xml"})
    EXPECT_TRUE(fs::exists(working[0] + "/" + document)) << document;
  EXPECT_TRUE(fs::exists(lock_file()));
  EXPECT_TRUE(fs::exists(log_dir() + "/Tarnwick.txt"));
  EXPECT_TRUE(fs::exists(log_dir() + "/support/Tarnwick.log"));
  EXPECT_EQ(writable_by_others(working[0]), std::vector<std::string>{});
  EXPECT_EQ(writable_by_others(package_folder()), std::vector<std::string>{});
}

// With a noexec /tmp the working folder goes to /opt/vorn: taken only when it is root's own. One
// that another user owns is refused with its reason, and the run creates and removes nothing
// there; in root's own the run works and removes its folder at its end.
TEST_F(HostFiles, TheFallbackRootIsUsedOnlyWhenItIsRootsOwn) {
  for (const uid_t owner : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "root's own" : "another user's");
    next_case();
    const std::string root = state_ + "/opt_vorn";
    fs::create_directories(root + "/theirs");
    EXPECT_EQ(::chown(root.c_str(), owner, owner), 0);
    EXPECT_EQ(::chown((root + "/theirs").c_str(), owner, owner), 0);
    scenario_ = kDefaultScenario;
    env_ = {"KQT_EMU_TIMESCALE=0.02"};
    const RunResult r = run({install(kPackage), "-q"}, /*noexec_tmp=*/true);
    const std::string refusal =
        "cannot be created: a folder of /opt/vorn can be changed by another user";
    if (owner == 0) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(contains(last_run_support_log(), "Tempory folder for extraction is: /opt/vorn"));
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE(contains(r.out, refusal + "\n")) << r.out;
      EXPECT_TRUE(contains(last_run_package_log(), refusal));
    }
    EXPECT_EQ(entries_of(root), std::vector<std::string>{root + "/theirs"});
    EXPECT_FALSE(fs::exists(lock_file()));
  }
}

}  // namespace
