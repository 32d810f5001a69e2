/*
 * Exercises package extraction and the steps around it: reading the archive out of a package file,
 * moving a subfolder's content up, setting execute bits, writing marker files and logging digests.
 * Package tests write a zip into a temporary folder with write_package, point the process-wide
 * package handle at it with use_package, call the code, then compare the files on disk and the new
 * log lines. One log folder serves the whole run, so a LogWatch must be created right before the
 * call whose lines are to be checked. ExtractPayloadTest drops the handle after each test, because
 * that handle outlives the fixture.
 */
#include "kq_pkg_extractor/pkg_extractor.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kq_logger/logger.h"
#include "sha256.h"
#include "test_support.h"
#include "testing/fixed_locator.h"

namespace tarnwick {
namespace {

using namespace tarnwick::testing;
using kqt_packaging::Method;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Logs go to a private folder; the debug log is read back to check the lines.
class TestLoggerPlatform : public LoggerPlatform {
 public:
  explicit TestLoggerPlatform(std::string dir) : dir_(std::move(dir)) {}
  std::string program_path() override { return "/opt/pkg/extractor_test.BIN"; }
  std::string package_path() override { return "/opt/pkg/extractor_test.BIN"; }
  std::string current_directory() override { return dir_; }
  // A fixed id keeps the debug log's name predictable: debug_log_path() expects the 7 right after
  // the program's base name.
  long process_id() override { return 7; }
  std::string timestamp() override { return "2025-08-01 10:00:00"; }
  std::string log_directory() override { return dir_ + "/"; }
  std::string support_directory() override { return dir_ + "/"; }

 private:
  std::string dir_;
};

// Installs the test platform and starts the logger once, before the first test runs. The path
// helpers are static, so tests can reach the logs without an instance.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The platform has to be in place before start_logger, so that the log files land in the
    // temporary folder instead of the real log directories.
    install_logger_platform(std::make_shared<TestLoggerPlatform>(logs_.str()));
    start_logger(false, 0, "");
  }
  static std::string debug_log_path() { return logs_.str() + "/extractor_test7_debug_log.txt"; }
  static std::string support_log_path() { return logs_.str() + "/extractor_test.log"; }

 private:
  // Static, so the folder outlives all tests and is removed only at process exit.
  static TempDir logs_;
};
TempDir LogEnvironment::logs_;
// The constant exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the pointer, so it must not be deleted here.
const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Lines logged since the mark, each line without its two line feeds.
class LogWatch {
 public:
  // The mark is the log's size in bytes at construction; anything logged earlier, by this test or
  // another, is skipped.
  LogWatch() : start_(read_file(LogEnvironment::debug_log_path()).size()) {}
  std::vector<std::string> lines() const {
    // The file is read again on each call, so lines() also sees what was logged after an earlier
    // call.
    std::string all = read_file(LogEnvironment::debug_log_path()).substr(start_);
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Splits at each pair of line feeds: "a\n\nb\n\n" has its first pair at 1, giving "a", and the
    // search resumes at 3 and gives "b". Text after the last pair is dropped. A message ending in
    // its own line feed does not split cleanly, as its third line feed opens the next entry.
    for (std::size_t next; (next = all.find("\n\n", pos)) != std::string::npos; pos = next + 2)
      out.push_back(all.substr(pos, next - pos));
    return out;
  }

 private:
  std::size_t start_;
};

// Points the process-wide package handle at a package file for one test.
void use_package(const std::optional<fs::path>& path) {
  FixedLocator locator(path ? path->string() : "");
  FixedLocator none("");
  open_package_file(none);  // empties the handle first
  open_package_file(locator);
}

class ExtractPayloadTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the handle is emptied while the package's
  // folder still exists, and the next test starts without a package.
  void TearDown() override { use_package(std::nullopt); }
  TempDir tmp;
};

TEST_F(ExtractPayloadTest, ExtractsEveryMemberAndLogsSuccess) {
  // The 10000 bytes in front stand for the program that carries the archive, so extraction must
  // cope with an archive that does not begin at offset 0. The members cover deflate, zstd, bzip2
  // and a directory entry.
  write_package(tmp / "pkg.BIN",
                {{"package.xml", "pkg", Method::deflate},
                 dir_member("l64/"),
                 {"l64/Halvex.bin", make_content(70000), Method::zstd},
                 {"payload/image.bin", make_content(131072), Method::bzip2}},
                make_content(10000));
  use_package(tmp / "pkg.BIN");
  fs::create_directory(tmp / "work");
  LogWatch log;
  EXPECT_EQ(extract_payload((tmp / "work").string()), ExtractResult::Success);
  EXPECT_THAT(log.lines(), ElementsAre("file extracted successfully at " + (tmp / "work").string(),
                                       "extracted! Success"));
  // Compared inside EXPECT_TRUE so that a mismatch does not print tens of thousands of binary
  // bytes.
  EXPECT_TRUE(read_file(tmp / "work/l64/Halvex.bin") == make_content(70000));
  EXPECT_TRUE(read_file(tmp / "work/payload/image.bin") == make_content(131072));
  // Created under the private file-creation mask.
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "work/package.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ExtractPayloadTest, WithoutPackageFileReportsPathFailure) {
  use_package(std::nullopt);
  LogWatch log;
  EXPECT_EQ(extract_payload(tmp.str()), ExtractResult::EexcPathFailed);
  // The path failure is the only line: this result comes without the closing "extracted!" line
  // that the other outcomes log.
  EXPECT_THAT(log.lines(), ElementsAre("Failed to get current exe path"));
}

TEST_F(ExtractPayloadTest, ArchiveCutShortFailsToOpen) {
  write_package(tmp / "pkg.BIN", {{"a.txt", make_content(3000), Method::deflate}}, "PROGRAM");
  std::string whole = read_file(tmp / "pkg.BIN");
  // A zip end record without a comment is 22 bytes, so cutting 30 removes it along with the last 8
  // bytes of the central directory before it.
  write_file(tmp / "pkg.BIN", whole.substr(0, whole.size() - 30));
  use_package(tmp / "pkg.BIN");
  LogWatch log;
  EXPECT_EQ(extract_payload(tmp.str()), ExtractResult::FailToOpenArchive);
  auto lines = log.lines();
  // ASSERT, not EXPECT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0],
              ::testing::StartsWith("Failed to open " + (tmp / "pkg.BIN").string() + " : err "));
  EXPECT_EQ(lines[1], "extracted! FailToOpenArchive");
}

TEST_F(ExtractPayloadTest, DestinationThatIsAFileIsNotADirectory) {
  write_package(tmp / "pkg.BIN", {{"a.txt", "a", Method::deflate}});
  write_file(tmp / "plain", "x");
  use_package(tmp / "pkg.BIN");
  // Read raw instead of through LogWatch, which would split the three line feeds after the first
  // message into a separator and a stray line feed at the start of "extracted! NotADirectory".
  const std::size_t before = read_file(LogEnvironment::debug_log_path()).size();
  EXPECT_EQ(extract_payload((tmp / "plain").string()), ExtractResult::NotADirectory);
  // The line keeps its own trailing line feed before the separator.
  EXPECT_EQ(read_file(LogEnvironment::debug_log_path()).substr(before),
            " error : It is not a directory : " + (tmp / "plain").string() +
                "\n\n\nextracted! NotADirectory\n\n");
  EXPECT_EQ(read_file(tmp / "plain"), "x");
  EXPECT_FALSE(fs::exists(tmp / "a.txt"));
}

TEST_F(ExtractPayloadTest, UnsafeMemberFailsAndRestoresFileCreationMask) {
  // The good member comes first, so the test also shows that files written before the failure stay
  // in place: there is no rollback.
  write_package(tmp / "pkg.BIN",
                {{"first.txt", "1", Method::deflate}, {"../escape.txt", "x", Method::deflate}});
  use_package(tmp / "pkg.BIN");
  fs::create_directory(tmp / "work");
  // A process can read its mask only by setting one. This sets a known 022 and keeps the old
  // value; the second call returns the mask extraction left behind and puts the old one back.
  const mode_t before = ::umask(022);
  LogWatch log;
  EXPECT_EQ(extract_payload((tmp / "work").string()), ExtractResult::FailToExtract);
  const mode_t after = ::umask(before);
  EXPECT_EQ(after, 022u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Failed "));
  EXPECT_THAT(lines[0], HasSubstr("Invalid file path"));
  EXPECT_EQ(lines[1], "extracted! FailToExtract");
  EXPECT_EQ(read_file(tmp / "work/first.txt"), "1");
  // This is where work/../escape.txt would have landed.
  EXPECT_FALSE(fs::exists(tmp / "escape.txt"));
}

TEST_F(ExtractPayloadTest, ExtractReducesToZeroOrOneWithItsLines) {
  write_package(tmp / "pkg.BIN", {{"a.txt", "a", Method::deflate}});
  use_package(tmp / "pkg.BIN");
  fs::create_directory(tmp / "work");
  {
    // Each block has its own LogWatch, so the second call's lines are not mixed with the first's.
    LogWatch log;
    EXPECT_EQ(extract((tmp / "work").string()), 0);
    auto lines = log.lines();
    EXPECT_EQ(lines.front(), "extract() - Begin");
    EXPECT_THAT(lines, ::testing::Contains("extract() - RUK Extracted Successfully"));
    EXPECT_EQ(lines.back(), "extract() - End");
  }
  {
    LogWatch log;
    // The "missing" folder is not created beforehand, which makes extraction fail; extract() turns
    // that failure into 1.
    EXPECT_EQ(extract((tmp / "missing").string()), 1);
    EXPECT_THAT(log.lines(), ::testing::Contains("extract() - Failed to extract the RUK"));
  }
  // The support log is read whole instead of from a mark, so one read covers both calls above.
  const std::string support = read_file(LogEnvironment::support_log_path());
  EXPECT_THAT(support, HasSubstr("<< PACKAGE LOG >>Extraction success.\n\n"));
  EXPECT_THAT(support, HasSubstr("<< PACKAGE LOG >>Failed to extract the RUK\n\n"));
}

// A member larger than the file-size limit: with SIGXFSZ not ending the process (the front end
// catches it), the write fails with EFBIG and the package log names the member and the cause.
using ExtractPayloadDeathTest = ExtractPayloadTest;
// GoogleTest runs suites whose names end in DeathTest before the others, which is why the fixture
// has an alias. EXPECT_EXIT runs its block in a child process, so the ignored signal and the
// lowered limit do not reach later tests. The member's 131072 bytes are twice the 65536 limit, so
// the write fails partway. The limit applies to the child's log files too, so they must stay below
// it for the message to be recorded. _Exit skips destructors, leaving the temporary folders to the
// parent.
TEST_F(ExtractPayloadDeathTest, AWritePastTheFileSizeLimitIsNamedInThePackageLog) {
  write_package(tmp / "pkg.BIN", {{"payload/image.bin", make_content(131072), Method::deflate}});
  use_package(tmp / "pkg.BIN");
  fs::create_directory(tmp / "work");
  const std::string work = (tmp / "work").string();
  // Turns extractor_test.log into extractor_test.txt in the same folder.
  const std::string package_log =
      fs::path(LogEnvironment::support_log_path()).replace_extension(".txt").string();
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = 65536;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool failed = extract(work) == 1;
        const bool named =
            read_file(package_log)
                .find("The package could not be extracted to " + work +
                      ": payload/image.bin: write error: File too large") != std::string::npos;
        std::_Exit(failed && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ExtractPayloadTest, OpenPayloadArchiveNeedsAPackageFile) {
  use_package(std::nullopt);
  std::string error;
  {
    // The block releases the guard before use_package changes the handle below.
    FileManagerGuard guard = lock_file_manager();
    EXPECT_EQ(open_payload_archive(guard, error), nullptr);
  }
  write_package(tmp / "pkg.BIN", {{"Version.txt", "v", Method::deflate}}, "PROGRAM");
  use_package(tmp / "pkg.BIN");
  // Declared before the archive, so the archive is destroyed first, while the lock is still held.
  FileManagerGuard guard = lock_file_manager();
  auto archive = open_payload_archive(guard, error);
  ASSERT_TRUE(archive) << error;
  // find() gives the member's index, which is 0 for the only member.
  EXPECT_EQ(archive->find("Version.txt"), 0u);
}

// ------------------------------------------------------- l64 flattening

class CorrectDirStructureTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(CorrectDirStructureTest, MovesL64ContentUpReplacingAndMerging) {
  const fs::path work = tmp / "work";
  fs::create_directories(work / "l64/plugins");
  fs::create_directories(work / "plugins");
  write_file(work / "Halvex.bin", "old engine");
  write_file(work / "l64/Halvex.bin", "new engine");
  write_file(work / "l64/libSevrik.so", "sevrik");
  write_file(work / "l64/plugins/a.so", "new a");
  write_file(work / "plugins/a.so", "old a");
  write_file(work / "plugins/b.so", "b");
  // An unusual mode, so the check after the move shows that permissions travel with the file.
  fs::permissions(work / "l64/libSevrik.so", fs::perms(0750));

  LogWatch log;
  correct_dir_structure(work.string(), "l64");
  EXPECT_EQ(read_file(work / "Halvex.bin"), "new engine");
  EXPECT_EQ(read_file(work / "libSevrik.so"), "sevrik");
  EXPECT_EQ(fs::status(work / "libSevrik.so").permissions(), fs::perms(0750));
  EXPECT_EQ(read_file(work / "plugins/a.so"), "new a");
  EXPECT_EQ(read_file(work / "plugins/b.so"), "b");
  // Moved, not copied: l64 stays, emptied.
  EXPECT_TRUE(fs::is_directory(work / "l64"));
  // Empty also means that the plugins subfolder is gone from l64, not just the files in it.
  EXPECT_TRUE(fs::is_empty(work / "l64"));

  auto lines = log.lines();
  // Guards the indexing below. Only the first three lines and the last have fixed places; the
  // per-entry line is looked up with Contains, so the order in which entries are moved stays open.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "correct_dir_structure() - Begin");
  EXPECT_EQ(lines[1], "correct_dir_structure() - Inside the subdir: " + work.string() + "/l64");
  EXPECT_EQ(lines[2], "correct_dir_structure() - Extraction Path is: " + work.string());
  EXPECT_THAT(
      lines, ::testing::Contains("correct_dir_structure() - Copying of file from " + work.string() +
                                 "/l64/Halvex.bin to " + work.string() + "/ success"));
  EXPECT_EQ(lines.back(), "correct_dir_structure() - End");
}

TEST_F(CorrectDirStructureTest, MissingSubfolderMovesNothing) {
  LogWatch log;
  // No l64 folder was created. The function returns nothing, so the log is the only sign of the
  // failure.
  correct_dir_structure(tmp.str(), "l64");
  EXPECT_THAT(log.lines(),
              ElementsAre("correct_dir_structure() - Begin",
                          "correct_dir_structure() - Inside the subdir: " + tmp.str() + "/l64",
                          "correct_dir_structure() - Failed to read the subdir content",
                          "correct_dir_structure() - End"));
}

TEST_F(CorrectDirStructureTest, AFailedMoveIsLoggedAndTheRestGoesOn) {
  const fs::path work = tmp / "work";
  fs::create_directories(work / "l64/conf");
  write_file(work / "l64/conf/x", "x");
  // A plain file with the folder's name blocks the move of l64/conf, while z.so has nothing in its
  // way.
  write_file(work / "conf", "a file where a folder should go");
  write_file(work / "l64/z.so", "z");
  LogWatch log;
  correct_dir_structure(work.string(), "l64");
  EXPECT_EQ(read_file(work / "z.so"), "z");
  // The prefix match leaves the error number open. The failure text starts with a lower-case
  // "copying", unlike the success text.
  EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith(
                               "correct_dir_structure() - copying of file from " + work.string() +
                               "/l64/conf to " + work.string() + "/ failed. Error code is:")));
}

// ------------------------------------------------------- execute bits

class RecordingRunner : public CommandRunner {
 public:
  explicit RecordingRunner(bool starts) : starts_(starts) {}
  // Starts no process: it appends the program and then its arguments to one flat list and returns
  // the preset answer. Calls on the same runner accumulate.
  bool run(const std::string& program, const std::vector<std::string>& args) override {
    calls.push_back(program);
    for (const auto& a : args) calls.push_back(a);
    return starts_;
  }
  std::vector<std::string> calls;

 private:
  bool starts_;
};

TEST(AddExecutePermissionTest, RunsChmodRecursivelyAndReportsOnlyAFailedStart) {
  RecordingRunner started(true), failed(false);
  {
    LogWatch log;
    EXPECT_EQ(add_execute_permission("/tmp/w", started), 0);
    EXPECT_THAT(started.calls, ElementsAre("chmod", "-R", "+x", "/tmp/w"));
    EXPECT_THAT(log.lines(), ElementsAre("add_execute_permission() - Begin",
                                         "add_execute_permission() - Successfully changed the "
                                         "permission of the extraction folder",
                                         "add_execute_permission() - End"));
  }
  LogWatch log;
  // When the runner reports failure, the result is 1 and no line of its own marks it: only the
  // success line is absent between Begin and End.
  EXPECT_EQ(add_execute_permission("/tmp/w", failed), 1);
  EXPECT_THAT(log.lines(),
              ElementsAre("add_execute_permission() - Begin", "add_execute_permission() - End"));
}

TEST(AddExecutePermissionTest, SystemChmodMakesExtractedFilesExecutable) {
  TempDir tmp;
  fs::create_directories(tmp / "sub");
  write_file(tmp / "Halvex.bin", "e");
  write_file(tmp / "sub/lib.so", "l");
  // Clearing the execute bits first means that the bits found later can only come from the call.
  fs::permissions(tmp / "Halvex.bin", fs::perms(0600));
  fs::permissions(tmp / "sub/lib.so", fs::perms(0600));
  EXPECT_EQ(add_execute_permission(tmp.str()), 0);
  // Only the owner's bit is checked, because chmod +x without a user class honours the
  // file-creation mask, so the group and other bits depend on the environment.
  EXPECT_NE(fs::status(tmp / "Halvex.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(fs::status(tmp / "sub/lib.so").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// ------------------------------------------------------- markers

TEST(MarkerFileTest, CreatesEmptiesAndRemoves) {
  TempDir tmp;
  create_marker_file(tmp.str(), kDebugMarkerName);
  EXPECT_TRUE(fs::exists(tmp / "rukdebuglog"));
  // Leftover content shows that creating an existing marker truncates it instead of leaving it
  // alone.
  write_file(tmp / "rukdebuglog", "stale content");
  create_marker_file(tmp.str(), kDebugMarkerName);
  EXPECT_EQ(fs::file_size(tmp / "rukdebuglog"), 0u);

  MarkerRemoval removed = remove_marker_file(tmp.str(), kDebugMarkerName);
  EXPECT_TRUE(removed.removed);
  EXPECT_FALSE(fs::exists(tmp / "rukdebuglog"));

  // Removing a marker that is already gone counts as a failure and fills error_text; the system's
  // reason after the colon is not pinned.
  MarkerRemoval again = remove_marker_file(tmp.str(), kDebugMarkerName);
  EXPECT_FALSE(again.removed);
  EXPECT_THAT(again.error_text,
              ::testing::StartsWith("Unable to delete file " + tmp.str() + "/rukdebuglog: "));

  create_marker_file((tmp / "no/such/folder").string(), kDebugMarkerName);  // ignored
  // The missing parent folders are not created along the way.
  EXPECT_FALSE(fs::exists(tmp / "no"));
}

// ------------------------------------------------------- digest report

TEST(Sha256Test, MatchesPublishedVectors) {
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Each input is hashed in one call and again in pieces; both must agree, so the digest may not
  // depend on how the data was split.
  for (const auto& c : cases) {
    Sha256 whole;
    whole.update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.hex_digest(), c.digest);
    Sha256 pieces;  // fed in uneven pieces across block boundaries
    // SHA-256 works on 64-byte blocks, and steps of 61 keep shifting the cuts against them: the
    // first piece leaves 3 bytes free, the second fills those and carries 58 over. A million bytes
    // make 16393 full pieces and a last one of 27, hence the min. For the empty input the loop
    // does not run, so the digest is taken without any update.
    for (std::size_t i = 0; i < c.input.size(); i += 61)
      pieces.update(c.input.data() + i, std::min<std::size_t>(61, c.input.size() - i));
    EXPECT_EQ(pieces.hex_digest(), c.digest);
  }
}

TEST(LogPackageDigestsTest, WithoutTempExeLogsOneLine) {
  TempDir tmp;
  LogWatch log;
  log_package_digests(tmp.str());
  EXPECT_THAT(log.lines(), ElementsAre("temp.exe does not exist"));
}

TEST(LogPackageDigestsTest, DigestsTheFileAndEachMember) {
  TempDir tmp;
  // The prefix makes the file digest differ from one over the archive alone. The empty member must
  // still get a line, with the digest of zero bytes.
  write_package(tmp / "temp.exe", {{"a.txt", "abc", Method::deflate}, {"b.txt", "", Method::zstd}},
                "PROG");
  Sha256 file_sha;
  const std::string bytes = read_file(tmp / "temp.exe");
  // The expected file digest covers the raw bytes on disk, prefix and zip headers included,
  // whereas the member digests below are those of the unpacked content.
  file_sha.update(bytes.data(), bytes.size());
  const std::string path = tmp.str() + "/temp.exe";
  LogWatch log;
  log_package_digests(tmp.str());
  EXPECT_THAT(
      log.lines(),
      ElementsAre("SHA-256 hash of " + path + ": " + file_sha.hex_digest(),
                  "Extracting contents of " + path + ":",
                  "- a.txt: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                  "- b.txt: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST(LogPackageDigestsTest, NonArchiveStopsAfterTheFileDigest) {
  TempDir tmp;
  write_file(tmp / "temp.exe", "not an archive");
  LogWatch log;
  log_package_digests(tmp.str());
  auto lines = log.lines();
  // The file digest needs no valid archive, so it is logged before the open fails; no "Extracting
  // contents" line follows.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("SHA-256 hash of "));
  EXPECT_THAT(lines[1], ::testing::StartsWith("Error opening file " + tmp.str() + "/temp.exe : "));
}

TEST(ExtractResultTest, NamesMatchTheLoggedTexts) {
  const std::vector<std::pair<ExtractResult, std::string>> names = {
      {ExtractResult::Success, "Success"},
      {ExtractResult::EexcPathFailed, "EexcPathFailed"},
      {ExtractResult::FailToOpenFile, "FailToOpenFile"},
      {ExtractResult::FailToOpenArchive, "FailToOpenArchive"},
      {ExtractResult::NotADirectory, "NotADirectory"},
      {ExtractResult::FailToExtract, "FailToExtract"},
      {ExtractResult::FileNotFOund, "FileNotFOund"}};
  // The position in the list is also the expected numeric value, 0 for Success up to 6 for
  // FileNotFOund. Inserting an enumerator in the middle would shift the later ones and fail here.
  // Names are compared letter for letter, since they appear in the log.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(static_cast<int>(names[i].first), static_cast<int>(i));
    EXPECT_EQ(extract_result_name(names[i].first), names[i].second);
  }
}

}  // namespace
}  // namespace tarnwick
