#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kq_common_utility/child_process.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_.path(); }
  tarnwick::testing::TempFolder temp_{"kq_child"};
  std::string folder_;
};

TEST_F(ChildProcessTest, ExitStatusesAndStartFailures) {
  const struct {
    const char* label;
    std::vector<std::string> argv;
    bool started;
    int exit_code;    // when started
    int start_error;  // when not
  } cases[] = {
      {"found on the search path", {"sh", "-c", "exit 0"}, true, 0, 0},
      {"its exit code", {"sh", "-c", "exit 7"}, true, 7, 0},
      {"missing program", {"/nonexistent-folder/program"}, false, 0, ENOENT},
      {"no words", {}, false, 0, EINVAL},
  };
  for (const auto& c : cases) {
    ChildRequest request;
    request.argv = c.argv;
    const ChildRun run = run_child(request);
    EXPECT_EQ(run.started, c.started) << c.label;
    if (c.started) {
      ASSERT_TRUE(WIFEXITED(run.wait_status)) << c.label;
      EXPECT_EQ(WEXITSTATUS(run.wait_status), c.exit_code) << c.label;
    } else {
      EXPECT_EQ(run.start_status.error, c.start_error) << c.label;
      EXPECT_FALSE(run.start_status.message.empty()) << c.label;
    }
  }
}

TEST_F(ChildProcessTest, InputEnvironmentAndDiscardedOutput) {
  const std::string out = folder_ + "/out";
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ChildRequest request;
  request.argv = {
      "sh", "-c",
      "read line; echo \"$line $ONLY_HERE\" > '" + out + "'; echo noise; echo noise >&2"};
  request.environment = std::vector<std::string>{"ONLY_HERE=set", "PATH=/usr/bin:/bin"};
  request.stdin_fd = read_end.get();
  request.output = ChildOutput::Discard;
  bool called = false;
  request.while_running = [&] {
    called = true;
    read_end.reset();
    ASSERT_TRUE(write_fully(write_end.get(), "fed\n"));
    write_end.reset();
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const ChildRun run = run_child(request);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(called);
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0);
  EXPECT_EQ(slurp(out), "fed set\n");
}

TEST_F(ChildProcessTest, DirectoryOwnerClosesItsStream) {
  fs::create_directories(folder_ + "/a");
  const UniqueDir missing(folder_ + "/none");
  EXPECT_FALSE(missing.valid());
  int entries = 0;
  {
    const UniqueDir dir(folder_);
    ASSERT_TRUE(dir.valid());
    while (::readdir(dir.get()) != nullptr) ++entries;
  }
  EXPECT_EQ(entries, 3);  // ".", ".." and "a"
}

}  // namespace
}  // namespace tarnwick
