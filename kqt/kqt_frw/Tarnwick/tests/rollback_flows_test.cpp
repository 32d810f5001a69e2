/*
 * Checks how an update's payload folder is brought into the working folder and when a rollback
 * command is run afterwards. Each test builds real files in a temporary folder, calls
 * move_payload_dir or rollback_through_framework, then looks at the files, the debug log and the
 * calls recorded by a fake command executor. No real rollback tool runs. A stub bridge answers
 * whether the system is T7, and that answer switches both functions to different rules.
 */
#include "tarnwick/controller/rollback_flows.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_action_invoker/exec_command.h"
#include "kq_lockdown_mgr/bridge_client.h"
#include "testing/stub_native_bridge.h"
#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;
using tarnwick::testing::DebugLogCapture;

namespace {

class RecordingExecutor : public CommandExecutor {
 public:
  // One entry per call, so the size tells how often the command ran.
  std::vector<std::string> folders;
  std::string list_seen;
  ExecCommandResult run(std::string command_line, std::string folder, std::uint64_t) override {
    EXPECT_EQ(command_line, "UpdRollBack");
    folders.push_back(folder);
    // Reads the list while the command would be running, so the tests see what the real command
    // would find at that moment.
    std::ifstream in(folder + "/UpdRollBack.lst");
    std::stringstream s;
    s << in.rdbuf();
    list_seen = s.str();
    ExecCommandResult r;
    r.status = kExecFinished;
    r.exit_status = 0;
    return r;
  }
};

std::string read_file(const std::string& path) { return tarnwick::testing::read_file(path); }

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Byte order mark FF FE, then each character as its own byte followed by a zero byte: '<' becomes
// 3C 00. That holds for ASCII input alone.
std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string package_xml(const std::string& lu_category, bool rollback) {
  return utf16le(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent>"
      "<LUCategory value=\"" +
      lu_category +
      "\"/>"
      "<FMPWrappers><FMPWrapperInformation><Update supported=\"true\" rollback=\"" +
      std::string(rollback ? "true" : "false") +
      "\"/></FMPWrapperInformation></FMPWrappers></SoftwareComponent>\n");
}

class RollbackFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tarnwick::testing::debug_log_path();
    work_ = temp_.path();
    cwd_.emplace(work_);
    // Not T7 is the starting point; the T7 tests call use_t7(true), which installs a new bridge in
    // place of this one.
    use_t7(false);
    executor_ = std::make_shared<RecordingExecutor>();
    install_command_executor(executor_);
  }
  void TearDown() override {
    // Takes the doubles out again so that later tests in the same process don't meet them.
    install_command_executor(nullptr);
    install_native_bridge(nullptr);
    cwd_.reset();
  }
  // A controller that answers the generation query as asked.
  void use_t7(bool t7) {
    auto bridge = std::make_shared<tarnwick::testing::StubNativeBridge>();
    // Captures t7 by value, since the lambda is called after use_t7 has returned.
    bridge->check_is_system_t7_answer = [t7] { return t7; };
    install_native_bridge(bridge);
  }
  void standard_payload() {
    write_file(work_ / "payload/image.bin", "image");
    write_file(work_ / "payload/sub/part.bin", "part");
  }
  // Directory iteration has no fixed order, so file lists are compared sorted.
  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  tarnwick::testing::TempFolder temp_{"rollback_flows"};
  fs::path work_;
  // An optional, because the folder's path is first known in SetUp and TearDown has to end it
  // before temp_ is destroyed.
  std::optional<tarnwick::testing::ScopedWorkingDirectory> cwd_;
  std::shared_ptr<RecordingExecutor> executor_;
};

TEST_F(RollbackFlowsTest, MovesPayloadUpIntoTheWorkingFolder) {
  standard_payload();
  std::vector<std::string> files;
  DebugLogCapture log;
  EXPECT_EQ(move_payload_dir(work_.string(), files, true), 0);
  // Names are relative to the working folder after the move, so payload/sub/part.bin is listed as
  // sub/part.bin.
  EXPECT_EQ(sorted(files), (std::vector<std::string>{"image.bin", "sub/part.bin"}));
  EXPECT_EQ(read_file(work_ / "image.bin"), "image");
  EXPECT_EQ(read_file(work_ / "sub/part.bin"), "part");
  EXPECT_FALSE(fs::exists(work_ / "payload"));
  EXPECT_TRUE(log.contains("vector::image.bin"));
  EXPECT_TRUE(log.contains("move_payload_dir() - Moving " + (work_ / "payload/sub").string()));
  EXPECT_TRUE(log.contains("move_payload_dir() - End"));
}

TEST_F(RollbackFlowsTest, WithoutRearrangingThePayloadStaysAndKeepsItsPrefix) {
  standard_payload();
  std::vector<std::string> files;
  DebugLogCapture log;
  EXPECT_EQ(move_payload_dir(work_.string(), files, false), 0);
  EXPECT_EQ(sorted(files), (std::vector<std::string>{"payload/image.bin", "payload/sub/part.bin"}));
  EXPECT_TRUE(fs::exists(work_ / "payload/image.bin"));
  EXPECT_EQ(log.text().find("vector::"), std::string::npos);
}

TEST_F(RollbackFlowsTest, MissingPayloadFolderIsNothingToMove) {
  std::vector<std::string> files{"stale"};  // an unreadable payload folder empties the list
  DebugLogCapture log;
  EXPECT_EQ(move_payload_dir(work_.string(), files, true), 0);
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(log.contains("move_payload_dir() - Failed to read the subdir content"));
}

TEST_F(RollbackFlowsTest, SubFolderClashFailsAfterMovingTheOtherEntries) {
  standard_payload();
  // The same relative path now exists on both sides, so moving sub stops at part.bin. The call
  // returns 1, yet image.bin still arrives and the payload folder is gone afterwards.
  write_file(work_ / "sub/part.bin", "already here");
  std::vector<std::string> files;
  DebugLogCapture log;
  EXPECT_EQ(move_payload_dir(work_.string(), files, true), 1);
  EXPECT_EQ(read_file(work_ / "image.bin"), "image");
  EXPECT_EQ(read_file(work_ / "sub/part.bin"), "already here");  // never overwritten
  EXPECT_TRUE(log.contains("move_payload_dir() - Move subdir from " +
                           (work_ / "payload/sub").string() + " to " + work_.string() +
                           " failed. Error code is:Path \"" + (work_ / "sub/part.bin").string() +
                           "\" exists"))
      << log.text();
  EXPECT_TRUE(log.contains("Moving the contents of the payload directory failed."));
  EXPECT_FALSE(fs::exists(work_ / "payload"));
}

TEST_F(RollbackFlowsTest, TopLevelFileReplacesOneOfTheSameName) {
  standard_payload();
  // Unlike the file inside sub in the clash test, a file at the top level is overwritten and the
  // call succeeds.
  write_file(work_ / "image.bin", "old");
  std::vector<std::string> files;
  EXPECT_EQ(move_payload_dir(work_.string(), files, true), 0);
  EXPECT_EQ(read_file(work_ / "image.bin"), "image");
}

TEST_F(RollbackFlowsTest, T7CopiesAndKeepsThePayloadFolder) {
  use_t7(true);
  standard_payload();
  std::vector<std::string> files;
  DebugLogCapture log;
  EXPECT_EQ(move_payload_dir(work_.string(), files, true), 0);
  EXPECT_EQ(read_file(work_ / "image.bin"), "image");
  EXPECT_EQ(read_file(work_ / "sub/part.bin"), "part");
  EXPECT_TRUE(fs::exists(work_ / "payload/image.bin"));
  EXPECT_TRUE(log.contains("System is T7 Copying the contents of the payload directory."));
}

TEST_F(RollbackFlowsTest, EmptyWorkingFolderPathTouchesNothing) {
  standard_payload();
  std::vector<std::string> files;
  EXPECT_EQ(move_payload_dir("", files, true), 1);
  EXPECT_TRUE(fs::exists(work_ / "payload/image.bin"));
  rollback_through_framework("", {"image.bin"});
  EXPECT_TRUE(executor_->folders.empty());
}

TEST_F(RollbackFlowsTest, BracketListEscapesQuotesAndBackslashes) {
  EXPECT_EQ(bracket_list({}), "[]");
  // A quote gains one backslash and a backslash is doubled: we"ird\name is listed as
  // we\"ird\\name.
  EXPECT_EQ(bracket_list({"a.zip", "we\"ird\\name"}), "[\"a.zip\", \"we\\\"ird\\\\name\"]");
}

// ---- the decision after an update on systems before T7 ----

struct DecisionCase {
  // Also the suffix of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  const char* lu_category;  // nullptr: no package.xml
  // Becomes the rollback attribute in package.xml, so it has no effect when lu_category is null.
  bool rollback;
  bool attempted_by_engine;
  bool runs;
  const char* line;
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

// Takes over the fixture's folder, doubles and helpers and adds a DecisionCase, so SetUp and
// TearDown run afresh for each case.
class RollbackDecisionTest : public RollbackFlowsTest,
                             public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(RollbackDecisionTest, RunsOnlyForNetworkModulesWithRollbackSupport) {
  const DecisionCase& c = GetParam();
  if (c.lu_category != nullptr)
    write_file(work_ / "package.xml", package_xml(c.lu_category, c.rollback));
  // The mere presence of this empty file tells the flow that a rollback was already attempted.
  if (c.attempted_by_engine) write_file(work_ / "rollback_attempt.txt", "");
  DebugLogCapture log;
  rollback_through_framework(work_.string(), {"image.bin", "sub/part.bin"});
  EXPECT_TRUE(log.contains(c.line)) << log.text();
  if (c.runs) {
    ASSERT_EQ(executor_->folders.size(), 1u);
    EXPECT_EQ(executor_->folders[0], work_.string());
    // Each name goes on its own line behind "./", in the order passed in.
    EXPECT_EQ(executor_->list_seen, "./image.bin\n./sub/part.bin\n");
    EXPECT_TRUE(log.contains(
        "UpdRollBack through framework: containt of lst file : [\"image.bin\", \"sub/part.bin\"]"));
  } else {
    EXPECT_TRUE(executor_->folders.empty());
    EXPECT_FALSE(fs::exists(work_ / "UpdRollBack.lst"));
  }
}

// Each refusal differs from an accepted case in one respect: the marker file, the missing
// description, the letter case or the rollback attribute. Fibre Channel counts as a network
// module, and the match is case-sensitive, so "network" is turned down. The messages vary in
// capitals and double spaces, and the log has to contain them exactly.
INSTANTIATE_TEST_SUITE_P(
    Packages, RollbackDecisionTest,
    ::testing::Values(
        DecisionCase{"NetworkWithRollback", "Network", true, false, true,
                     "UpdRollBack through framework: Module is NIC and rollback supported but not "
                     "attempted by IE."},
        DecisionCase{"FibreChannelWithRollback", "Fibre Channel", true, false, true,
                     "UpdRollBack through framework: Module is NIC and rollback supported but not "
                     "attempted by IE."},
        DecisionCase{"AttemptedByEngine", "Network", true, true, false,
                     "UpdRollBack through framework: UpdRollBack done by IE module, framework need "
                     "not rollback."},
        DecisionCase{"NoPackageDescription", nullptr, true, false, false,
                     "UpdRollBack through Framework:  Package.xml is absent."},
        DecisionCase{"LowerCaseNetwork", "network", true, false, false,
                     "UpdRollBack through Framework:  Module is NOT-NIC, hence framework not "
                     "attempting rollback."},
        DecisionCase{"NetworkWithoutRollback", "Network", false, false, false,
                     "UpdRollBack through Framework:  Rollback is not supported, hence not needed "
                     "by framework."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RollbackFlowsTest, NoListNoCommand) {
  // The description would allow a rollback, so the empty file list is the one thing that stops it.
  write_file(work_ / "package.xml", package_xml("Network", true));
  DebugLogCapture log;
  rollback_through_framework(work_.string(), {});
  EXPECT_TRUE(
      log.contains("UpdRollBack through framework: UpdRollBack.lst file could not be created."));
  EXPECT_TRUE(executor_->folders.empty());
}

TEST_F(RollbackFlowsTest, UpdateRollbackFolderJoinsTheWorkingFolderFirst) {
  write_file(work_ / "updaterollback/UpdRollBack", "tool");
  // There is no package.xml, so no rollback follows; the tool still arrives, which shows that the
  // folder is brought in whatever the decision turns out to be.
  rollback_through_framework(work_.string(), {"image.bin"});
  EXPECT_EQ(read_file(work_ / "UpdRollBack"), "tool");
}

// ---- T7: only a configuration that asks for it ----

TEST_F(RollbackFlowsTest, T7RollsBackOnlyWhenTheConfigurationAsksForIt) {
  // No package.xml is written in this test, yet the last call runs the command: on T7 the decision
  // rests on HVXConfig.xml instead.
  use_t7(true);
  {
    DebugLogCapture log;
    rollback_through_framework(work_.string(), {"image.bin"});
    EXPECT_TRUE(
        log.contains("UpdRollBack through framework: T7 Redfish UpdRollBack is not "
                     "supported, framework need not rollback."));
  }
  write_file(work_ / "HVXConfig.xml", "<HVXConfig><Runtime></Runtime></HVXConfig>");
  {
    // A new capture for each call matters, because this call expects the same message as the one
    // before and an older line would satisfy the check.
    DebugLogCapture log;
    rollback_through_framework(work_.string(), {"image.bin"});
    EXPECT_TRUE(log.contains("Parsing HVXConfig.xml Success"));
    EXPECT_TRUE(
        log.contains("UpdRollBack through framework: T7 Redfish UpdRollBack is not "
                     "supported, framework need not rollback."));
  }
  EXPECT_TRUE(executor_->folders.empty());
  write_file(work_ / "HVXConfig.xml",
             "<HVXConfig><Runtime><RedfishRollbackRequired>1</RedfishRollbackRequired>"
             "</Runtime></HVXConfig>");
  DebugLogCapture log;
  rollback_through_framework(work_.string(), {"image.bin"});
  EXPECT_TRUE(
      log.contains("UpdRollBack through framework: T7 Redfish UpdRollBack is supported, "
                   "framework need to do rollback."));
  // The executor is shared by the three calls, so one entry means that the last alone ran the
  // command.
  ASSERT_EQ(executor_->folders.size(), 1u);
  EXPECT_EQ(executor_->list_seen, "./image.bin\n");
}

}  // namespace
