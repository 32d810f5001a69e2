/*
 * Runs get_is_update_rollback() against package files built on the spot and checks its return
 * code, its log lines and what is left on disk. The fixture installs two replacements first: a
 * working folder platform whose roots lie in a temporary folder, and a command executor that
 * records the call and starts no process. Each test then writes a package, calls the function and
 * compares what the probe saw with the state of the working folder afterwards. The replacements,
 * the stored working folder and the current directory outlive a single test, so SetUp and TearDown
 * have to reset them.
 */
#include "tarnwick/controller/update_rollback_option.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_action_invoker/exec_command.h"
#include "kq_file_manager/file_manager.h"
#include "tarnwick/utility/working_folder.h"
#include "testing/fixed_locator.h"
#include "testing/test_kit.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::testing::DebugLogCapture;
using tarnwick::testing::FixedLocator;

namespace {

class RootedWorkingFolders : public WorkingFolderPlatform {
 public:
  explicit RootedWorkingFolders(std::string root) : root_(std::move(root)) {}
  // Succeeds with an empty table, so the mounts of the machine that runs the tests play no part in
  // the choice of a root.
  bool read_mount_table(std::string& content) override {
    content.clear();
    return true;
  }
  std::string tmp_root() override { return root_ + "/tmp"; }
  std::string fallback_root() override { return root_ + "/opt"; }
  // A fixed value makes the working folder's path predictable. working() repeats the same literal,
  // so the two have to change together.
  std::string new_uuid() override { return "0f3c2a9e-7d41-4b8e-9a55-3c1e2d4f6a7b"; }

 private:
  std::string root_;
};

// The package's rollback command as the front end sees it: what it found in its folder.
class RollbackCommandProbe : public CommandExecutor {
 public:
  int exit_code = 0;
  int calls = 0;
  std::string folder, list;
  bool marker_present = false;
  // The list and the marker are read during the call, because the marker is gone again once the
  // rollback returns. A list that cannot be opened leaves the string empty.
  ExecCommandResult run(std::string command_line, std::string in_folder, std::uint64_t) override {
    EXPECT_EQ(command_line, "UpdRollBack");
    ++calls;
    folder = in_folder;
    std::ifstream in(in_folder + "/UpdRollBack.lst");
    std::stringstream s;
    s << in.rdbuf();
    list = s.str();
    marker_present = fs::exists(in_folder + "/rukdebuglog");
    ExecCommandResult r;
    r.status = kExecFinished;
    // This is the wait status layout, with the exit code in the second byte: 3 becomes 0x300, from
    // which WEXITSTATUS gives 3 again.
    r.exit_status = exit_code << 8;
    return r;
  }
};

std::string utf16le(const std::string& ascii) {
  // FF FE is the little-endian byte order mark. Each character then gets a zero high byte, so 'A'
  // becomes 41 00, which holds for ASCII input only.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string package_xml(bool rollback) {
  return utf16le(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent>"
      "<FMPWrappers><FMPWrapperInformation><Update supported=\"true\" rollback=\"" +
      std::string(rollback ? "true" : "false") +
      "\"/></FMPWrapperInformation></FMPWrappers></SoftwareComponent>\n");
}

// Sorting keeps the comparison independent of the order in which the payload folder is walked. A
// final newline adds no empty line.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class UpdateRollbackOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::testing::debug_log_path();
    // One run per process in the program; here earlier tests may have stored a working folder.
    set_temp_dir_path("");
    root_ = temp_.path();
    fs::create_directory(root_ / "tmp");
    // World-writable with the sticky bit, the usual mode of a system's temporary folder.
    fs::permissions(root_ / "tmp", fs::perms(01777));
    install_working_folder_platform(std::make_shared<RootedWorkingFolders>(root_.string()));
    probe_ = std::make_shared<RollbackCommandProbe>();
    install_command_executor(probe_);
    // Remembered because the current directory belongs to the whole process and TearDown has to
    // bring it back.
    start_dir_ = fs::current_path();
  }
  void TearDown() override {
    // Leaves the test's folder before temp_ is destroyed, which happens after TearDown.
    fs::current_path(start_dir_);
    install_command_executor(nullptr);
    install_working_folder_platform(default_working_folder_platform());
  }

  // Writes a package file (a program followed by the payload archive) and opens it.
  void use_package(const std::vector<std::pair<std::string, std::string>>& members) {
    const std::string path = (root_ / "pkg.BIN").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failing ASSERT here ends this helper only; the calling test goes on and fails on its own
    // checks.
    ASSERT_GE(fd, 0);
    // These seven bytes put the archive at an offset other than zero, as behind a real program.
    ASSERT_EQ(::write(fd, "PROGRAM", 7), 7);
    kqt_packaging::ZipWriter writer(fd);
    std::string error;
    for (const auto& [name, content] : members) {
      ASSERT_TRUE(writer.add_bytes(name, content, kqt_packaging::Method::deflate, error)) << error;
    }
    ASSERT_TRUE(writer.finish(error)) << error;
    ::close(fd);
    FixedLocator locator(path);
    open_package_file(locator);
  }
  fs::path working() const { return root_ / "tmp/0f3c2a9e-7d41-4b8e-9a55-3c1e2d4f6a7b"; }

  tarnwick::testing::TempFolder temp_{"urb_test"};
  fs::path root_, start_dir_;
  std::shared_ptr<RollbackCommandProbe> probe_;
};

// An unsupported rollback is no error, hence 0. The empty tmp folder shows that package.xml is
// judged before any working folder is made.
TEST_F(UpdateRollbackOptionTest, PackageWithoutRollbackSupportCreatesNoWorkingFolder) {
  use_package({{"package.xml", package_xml(false)}, {"payload/image.bin", "image"}});
  DebugLogCapture log;
  EXPECT_EQ(get_is_update_rollback(), 0);
  EXPECT_TRUE(log.contains("Rollback is not supported for this device")) << log.text();
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  EXPECT_EQ(probe_->calls, 0);
}

TEST_F(UpdateRollbackOptionTest, RunsThePackagesRollbackCommandOverThePayloadFiles) {
  use_package({{"package.xml", package_xml(true)},
               {"l64/libstage.so", "lib"},
               {"updaterollback/UpdRollBack", "tool"},
               {"payload/image.bin", "image"},
               {"payload/sub/part.bin", "part"}});
  DebugLogCapture log;
  EXPECT_EQ(get_is_update_rollback(), 0);
  ASSERT_EQ(probe_->calls, 1);
  EXPECT_EQ(probe_->folder, working().string());
  EXPECT_EQ(sorted_lines(probe_->list),
            (std::vector<std::string>{"./image.bin", "./sub/part.bin"}));
  EXPECT_TRUE(probe_->marker_present);
  // The marker was there while the command ran, as the line above shows, and has to be gone
  // afterwards.
  EXPECT_FALSE(fs::exists(working() / "rukdebuglog"));
  EXPECT_TRUE(fs::exists(working() / "UpdRollBack"));
  EXPECT_TRUE(fs::exists(working() / "libstage.so"));
  EXPECT_TRUE(fs::exists(working() / "sub/part.bin"));
  EXPECT_TRUE(log.contains("Rollback is supported for this device and /urb option is provided."));
  EXPECT_TRUE(log.contains("Doing Rollback using ZARN API"));
  EXPECT_TRUE(log.contains("Leaving UpdateRollback"));
  EXPECT_EQ(get_temp_dir_path(), working().string());  // the end of the run removes it
}

// The command's own code 3 is not handed on; the caller gets 12. The package holds no UpdRollBack
// member, which does not matter because the probe answers in its place.
TEST_F(UpdateRollbackOptionTest, FailingRollbackCommandGivesTwelve) {
  use_package({{"package.xml", package_xml(true)}, {"payload/image.bin", "image"}});
  probe_->exit_code = 3;
  EXPECT_EQ(get_is_update_rollback(), 12);
  EXPECT_FALSE(fs::exists(working() / "rukdebuglog"));
}

// The library is extracted, but nothing comes from payload/, so the list would be empty and the
// run ends with 11.
TEST_F(UpdateRollbackOptionTest, NoPayloadFileGivesElevenWithoutRunningTheCommand) {
  use_package({{"package.xml", package_xml(true)}, {"l64/libstage.so", "lib"}});
  DebugLogCapture log;
  EXPECT_EQ(get_is_update_rollback(), 11);
  EXPECT_TRUE(log.contains("UpdRollBack through framework: Payload File Not Found"));
  EXPECT_EQ(probe_->calls, 0);
}

TEST_F(UpdateRollbackOptionTest, UnwritableRollbackListStopsBeforeTheCommand) {
  // A payload folder of the list's name takes its place in the working folder.
  use_package({{"package.xml", package_xml(true)}, {"payload/UpdRollBack.lst/x", "x"}});
  // The member payload/UpdRollBack.lst/x becomes a directory named UpdRollBack.lst, and a
  // directory cannot be opened as a file for writing.
  DebugLogCapture log;
  EXPECT_EQ(get_is_update_rollback(), 1);
  EXPECT_TRUE(
      log.contains("UpdRollBack through framework: UpdRollBack.lst file could not be created."));
  EXPECT_EQ(probe_->calls, 0);
  EXPECT_FALSE(fs::exists(working() / "rukdebuglog"));
}

// One member whose name climbs out of the working folder fails the whole extraction, although the
// other members are sound. The current directory must then be the one from before the call.
TEST_F(UpdateRollbackOptionTest, FailedExtractionStopsWithOne) {
  use_package({{"package.xml", package_xml(true)},
               {"payload/image.bin", "image"},
               {"../escaped.bin", "x"}});
  const fs::path before = fs::current_path();
  EXPECT_EQ(get_is_update_rollback(), 1);
  EXPECT_EQ(probe_->calls, 0);
  EXPECT_FALSE(fs::exists(root_ / "escaped.bin"));
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(UpdateRollbackOptionTest, WorkingFolderThatCannotBeCreatedStopsWithOne) {
  use_package({{"package.xml", package_xml(true)}, {"payload/image.bin", "image"}});
  // Both roots are plain files: no working folder can be made under either.
  fs::remove(root_ / "tmp");
  std::ofstream(root_ / "tmp") << "file";
  std::ofstream(root_ / "opt") << "file";
  const fs::path before = fs::current_path();
  EXPECT_EQ(get_is_update_rollback(), 1);
  EXPECT_EQ(probe_->calls, 0);
  EXPECT_EQ(fs::current_path(), before);
  // No folder was made, so none may stay recorded from the attempt.
  EXPECT_EQ(get_temp_dir_path(), "");
}

}  // namespace
