/*
 * Checks that remove_tree deletes a whole tree, whatever kinds of entries it holds, without
 * touching anything a link points to. The tests build trees in a fresh folder under /tmp, call
 * remove_tree and look at both its TreeRemoval result and the file system afterwards. The deep
 * tree is built through descriptors and removed under a lowered descriptor limit, which must be
 * lifted again before the rest of the process goes on.
 */
#include "kq_common_utility/remove_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kq_common_utility/file_utils.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

class RemoveTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/kq_remove_tree_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // remove_tree itself: a failed deep test would leave a tree remove_all cannot take.
    remove_tree(root_);
  }
  std::string path(const std::string& name) const { return root_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes = "x") const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  // Creates `levels` nested folders named `name` below `folder` through descriptors, so the
  // tree may be deeper than PATH_MAX; a file lies at every tenth level.
  static void build_deep_tree(const std::string& folder, int levels, const std::string& name) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    for (int i = 0; i < levels; ++i) {
      // Each step names a single component relative to the open parent, so no path string grows
      // with the depth.
      ASSERT_EQ(::mkdirat(dir.get(), name.c_str(), 0700), 0) << "level " << i;
      UniqueFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(next.valid()) << "level " << i;
      dir = std::move(next);
      // dir already refers to the new folder here, so the file lies inside it. With 1100 levels, i
      // = 0, 10, ... 1090 gives 110 files.
      if (i % 10 == 0) UniqueFd(::openat(dir.get(), "f.log", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
  }

  std::string root_;
};

// Lowers the soft descriptor limit for one scope.
class ScopedDescriptorLimit {
 public:
  // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again in the destructor.
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // A copy would restore the limit a second time, possibly while the original is still meant to
  // hold it down.
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace

TEST_F(RemoveTreeTest, RemovesTreesAndLinksWithoutFollowingThem) {
  // These files stand outside the trees being removed. Links in the cases below lead to them, so
  // their survival shows that a link was unlinked and not followed.
  fs::create_directories(path("outside/inner"));
  write("outside/keep.txt");
  write("outside/inner/keep.txt");

  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;  // builds the tree at the path
  } cases[] = {
      {"empty folder", [](const std::string& p) { fs::create_directory(p); }},
      {"regular file", [](const std::string& p) { std::ofstream(p) << "x"; }},
      {"folders, files, empty folders and a fifo",
       [](const std::string& p) {
         fs::create_directories(p + "/a/b/c");
         fs::create_directories(p + "/a/empty");
         fs::create_directories(p + "/z");
         std::ofstream(p + "/top.txt") << "t";
         std::ofstream(p + "/a/b/c/deep.bin") << "d";
         std::ofstream(p + "/z/.hidden") << "h";
         ::mkfifo((p + "/a/pipe").c_str(), 0600);
       }},
      {"links inside to a folder and a file outside",
       [this](const std::string& p) {
         fs::create_directories(p + "/sub");
         fs::create_directory_symlink(path("outside"), p + "/sub/dirlink");
         fs::create_symlink(path("outside/keep.txt"), p + "/filelink");
         fs::create_symlink(p + "/missing", p + "/dangling");
       }},
      {"the path itself a link to a folder",
       [this](const std::string& p) { fs::create_directory_symlink(path("outside"), p); }},
  };
  // Every case builds at the same path, so each removal must be complete before the next case can
  // be made.
  for (const auto& c : cases) {
    const std::string target = path("target");
    c.make(target);
    const TreeRemoval result = remove_tree(target);
    EXPECT_TRUE(result.ok()) << c.what << ": " << result.message;
    // symlink_status looks at the entry itself. Plain fs::exists follows links and would call a
    // leftover dangling link gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.what;
    EXPECT_TRUE(fs::exists(path("outside/keep.txt"))) << c.what;
    EXPECT_TRUE(fs::exists(path("outside/inner/keep.txt"))) << c.what;
  }
}

TEST_F(RemoveTreeTest, MissingPathCountsAsRemovedAndAPathThroughAFileFails) {
  // A path that is not there already meets the goal and so is a success, whereas ENOTDIR from a
  // path through a file remains an error, with the path in its message.
  EXPECT_TRUE(remove_tree(path("never-made")).ok());
  write("file");
  const TreeRemoval result = remove_tree(path("file/below"));
  EXPECT_EQ(result.error, ENOTDIR);
  EXPECT_NE(result.message.find(path("file/below")), std::string::npos) << result.message;
  EXPECT_TRUE(fs::exists(path("file")));
}

// A tree nested far deeper than the descriptor limit (and than PATH_MAX) goes whole: the walk
// never holds a descriptor per level.
TEST_F(RemoveTreeTest, RemovesTreesDeeperThanTheDescriptorLimit) {
  // The full path is about 1100 * 13 = 14300 bytes, far beyond the 4096 of PATH_MAX on Linux, and
  // 1100 levels stand against the 64 descriptors allowed below.
  build_deep_tree(root_, 1100, "level-folder");
  write("level-folder/sibling.txt");
  {
    // The inner block ends the lowered limit before the final check and the tear-down run.
    ScopedDescriptorLimit limit(64);
    ASSERT_TRUE(limit.ok());
    const TreeRemoval result = remove_tree(path("level-folder"));
    EXPECT_TRUE(result.ok()) << result.message;
  }
  EXPECT_FALSE(fs::exists(path("level-folder")));
}
