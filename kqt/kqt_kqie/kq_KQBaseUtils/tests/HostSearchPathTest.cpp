/*
 * Builds folders and links with chosen owners and modes below a temporary folder, then checks
 * which of them may serve as places to look for programs. The tests go from the rule for one
 * folder, to a whole PATH value filtered by that rule, to a real command run while a planted
 * folder leads PATH. Giving folders to another user takes root, so without it the fixture skips
 * each test. Refusals are compared as exact text, so a changed wording fails here too.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "HostProcess.h"
#include "HostSearchPath.h"
#include "TempDirFixture.h"

namespace fs = std::filesystem;

namespace {

// Only has to differ from root's id. Ownership is set by number, so no account of that id needs to
// exist on the host.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// A temporary folder of folders as hosts keep them: the test's own (root's when run as root),
// others' and ones anybody can write to.
class HostSearchPathTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The skip returns from here, so base_ stays empty, and the test body does not run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    // A folder is also refused for a parent others can change, so the folder above all cases has
    // to be closed to their writing.
    base_ = m_dir.string();
    ::chmod(base_.c_str(), 0755);
  }

  // Sets the mode with chmod because the umask would cut the one given at creation: 0777 under a
  // umask of 022 would end as 0755. Make a parent by its own call first, or it is created here
  // without the owner and mode its case needs.
  std::string folder(const std::string& name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    const std::string path = base_ + "/" + name;
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }

  // Uses lchown so that the link itself changes owner; chown would follow it and give away the
  // target. A relative target is resolved from the link's own folder.
  std::string link(const std::string& name, const std::string& target, uid_t owner = 0) {
    const std::string path = base_ + "/" + name;
    fs::create_symlink(target, path);
    EXPECT_EQ(::lchown(path.c_str(), owner, 0), 0) << path;
    return path;
  }

  std::string base_;
};

TEST_F(HostSearchPathTest, OnlyFoldersNoOtherUserCanChangeAreSearched) {
  const std::string ok = folder("ok", 0755);
  folder("world", 0777);
  folder("theirs", 0755, kOtherUser, kOtherGroup);
  folder("theirs/inner", 0755);
  // The sticky bit keeps other users from renaming or removing root's entries, so sticky/ours
  // passes. The sticky folder itself is refused, since anybody can still add a program to it.
  folder("sticky", 01777);
  folder("sticky/ours", 0755);
  folder("sticky/theirs", 0755, kOtherUser, kOtherGroup);
  folder("group", 0775, 0, kOtherGroup);
  link("to-ok", "ok");
  link("to-world", base_ + "/world");
  // The target passes on its own, but the owner of theirs could replace this link with one leading
  // elsewhere.
  link("theirs/to-ok", ok);
  link("sticky/their-link", ok, kOtherUser);
  link("sticky/our-link", ok);
  ::close(::open((base_ + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

  // A refusal names the part of the path at fault, not the folder asked about: theirs/inner is
  // root's with mode 0755, yet it is refused because of theirs, and to-world because of the folder
  // it leads to.
  const struct {
    std::string folder;
    std::optional<std::string> refusal;  // none: searched
  } cases[] = {
      {ok, std::nullopt},
      {ok + "/", std::nullopt},
      {base_ + "/to-ok", std::nullopt},
      {base_ + "/sticky/ours", std::nullopt},
      {base_ + "/sticky/our-link", std::nullopt},
      {base_ + "/world", base_ + "/world can be changed by another user"},
      {base_ + "/group", base_ + "/group can be changed by another user"},
      {base_ + "/theirs", base_ + "/theirs can be changed by another user"},
      {base_ + "/theirs/inner", base_ + "/theirs can be changed by another user"},
      {base_ + "/sticky", base_ + "/sticky can be changed by another user"},
      {base_ + "/sticky/theirs", base_ + "/sticky/theirs can be changed by another user"},
      {base_ + "/to-world", base_ + "/world can be changed by another user"},
      {base_ + "/ok/../world", base_ + "/world can be changed by another user"},
      {base_ + "/theirs/to-ok",
       base_ + "/theirs/to-ok is a symbolic link in a folder another user can change"},
      {base_ + "/sticky/their-link",
       base_ + "/sticky/their-link is a symbolic link another user can change"},
      {base_ + "/file", base_ + "/file is not a folder"},
      {base_ + "/missing", base_ + "/missing cannot be read: No such file or directory"},
      {"", "it is not an absolute path"},
      {"bin", "it is not an absolute path"},
      {".", "it is not an absolute path"},
  };
  for (const auto& c : cases) {
    const std::string refusal = searchFolderRefusal(c.folder);
    if (c.refusal) {
      EXPECT_EQ(refusal, *c.refusal) << c.folder;
    } else {
      EXPECT_EQ(refusal, "") << c.folder;
    }
  }
}

TEST_F(HostSearchPathTest, PathKeepsItsSafeFoldersInOrderOrFallsBackToTheFixedOne) {
  const std::string first = folder("first", 0755);
  const std::string second = folder("second", 0755);
  const std::string world = folder("world", 0777);
  // The expected fallback is worked out with the same rule, because hosts differ in which of these
  // folders exist and pass. The order of the list is the order expected in the result.
  std::string fixed;
  for (const char* f :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    if (searchFolderRefusal(f).empty()) fixed += (fixed.empty() ? "" : ":") + std::string(f);
  }
  ASSERT_FALSE(fixed.empty());
  // In the first case world is refused, and so is the empty entry between the two colons, which a
  // shell would take as the current folder. The second mention of second is dropped as a duplicate
  // without counting as refused, which leaves second:first.
  const struct {
    const char* label;
    std::optional<std::string> path;  // none: unset
    std::string value;
    std::vector<std::string> refused;
    bool fixed;
  } cases[] = {
      {"refused folders leave, the rest keep their order",
       world + ":" + second + "::" + first + ":" + second,
       second + ":" + first,
       {world, ""},
       false},
      {"nothing searchable", world + ":relative", fixed, {world, "relative"}, true},
      {"empty", std::string(), fixed, {""}, true},
      {"unset", std::nullopt, fixed, {}, true},
  };
  for (const auto& c : cases) {
    // A null pointer stands for an unset PATH. It differs from an empty one, which counts as a
    // single refused empty entry.
    const HostSearchPath safe = safeHostSearchPath(c.path ? c.path->c_str() : nullptr);
    EXPECT_EQ(safe.value, c.value) << c.label;
    EXPECT_EQ(safe.fixed, c.fixed) << c.label;
    std::vector<std::string> refused;
    for (const auto& r : safe.refused) refused.push_back(r.folder);
    EXPECT_EQ(refused, c.refused) << c.label;
  }
}

// Sets PATH for one test and puts the previous one back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // Copies the old value before setenv can invalidate the pointer from getenv. An unset PATH
    // leaves previous_ empty, so the destructor unsets it again instead of setting it to nothing.
    if (const char* old = std::getenv("PATH")) previous_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (previous_) {
      ::setenv("PATH", previous_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> previous_;
};

// A folder anybody can write to, first on PATH, holding programs of the host commands' names:
// neither the shell of a host command nor the commands it runs take them.
TEST_F(HostSearchPathTest, HostCommandsNeverRunProgramsFromAFolderOthersCanChange) {
  const std::string planted = folder("planted", 0777, kOtherUser, kOtherGroup);
  // Each planted program appends its name here when it runs, so the mere existence of this file
  // shows that one was taken.
  const std::string record = base_ + "/planted-ran";
  for (const char* name : {"uname", "lsmod", "cp", "sh"}) {
    const std::string program = planted + "/" + name;
    std::ofstream(program) << "#!/bin/sh\necho " << name << " >> '" << record << "'\n";
    ::chmod(program.c_str(), 0755);
  }
  const ScopedPath path(planted + ":" + std::getenv("PATH"));
  // The inner sh is looked up on the PATH the command was given, and looks up uname there again.
  // The pipeline's status is that of grep, so success also means that a PATH line was printed,
  // which the check for the planted folder relies on.
  const HostCommandResult result = HostProcess::Commands().Read(
      "uname -s; sh -c 'uname -r' >/dev/null; env | grep '^PATH='", 4096, std::chrono::seconds(60));
  EXPECT_TRUE(hostCommandSucceeded(result)) << result.status;
  EXPECT_EQ(result.output.find("Linux\n"), 0u) << result.output;
  EXPECT_EQ(result.output.find(planted), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(record)) << readFile(record);
}

}  // namespace
