/*
 * Builds small packages on disk and checks how their description and notes are loaded into a
 * PackageState, and how the pre-install check then prepares a folder from them. Two fake platforms
 * replace the mount table, temporary roots, identifier, build mode, user and directory change, so
 * paths and outcomes are predictable. Tests first set the fakes and open a package, then call
 * make_package_state, and pass the result to pre_install_check. The opened package, the installed
 * platforms and the temporary path outlive a test, so the fixture resets them afterwards.
 */
#include "tarnwick/model/package_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../../../tests/doubles/debug_log_capture/include/testing/debug_log_capture.h"
#include "kq_file_manager/file_manager.h"
#include "kq_logger/logger.h"
#include "tarnwick/utility/working_folder.h"
#include "testing/fixed_locator.h"
#include "testing/test_kit.h"
#include "zip_writer.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using tarnwick::testing::FixedLocator;

// Directs working-folder creation into the test's own folders. The two root paths are public so
// that a test can change them after installation, for example to make creation fail.
class FakeFolderPlatform : public WorkingFolderPlatform {
 public:
  std::string tmp;
  std::string fallback;
  bool read_mount_table(std::string& content) override {
    // One line in mount-table format: device, mount point, type, options and two numbers. It
    // presents the temporary root as a tmpfs mounted read-write.
    content = "tmpfs " + tmp + " tmpfs rw 0 0\n";
    return true;
  }
  std::string tmp_root() override { return tmp; }
  std::string fallback_root() override { return fallback; }
  // The fixed identifier makes the folder name known in advance; working_folder() repeats it, so
  // the two must be changed together.
  std::string new_uuid() override { return "0b7e8f52-1c3d-4e5f-8a9b-0c1d2e3f4a5b"; }
};

// Stands in for build mode, current directory and user name. Directory changes are recorded and
// reported as successful, but the process stays where it is, so the tests can check the requested
// path without side effects.
class FakeStatePlatform : public PackageStatePlatform {
 public:
  bool release = true;
  std::string cwd;
  std::string user = "root";
  std::vector<std::string> changes;
  bool release_mode() override { return release; }
  std::string current_dir() override { return cwd; }
  bool change_directory(const std::string& path) override {
    changes.push_back(path);
    return true;
  }
  std::string effective_user_name() override { return user; }
};

std::string slurp(const std::string& path) { return tarnwick::testing::read_file(path); }

// Writes the byte-order mark FF FE and then the low byte first: 'R' becomes 52 00. The zero high
// byte makes this right for ASCII input alone.
std::string utf16le(const std::string& ascii) {
  std::string out("\xFF\xFE", 2);
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// Same idea with the mark FE FF and the high byte first, so 'R' becomes 00 52.
std::string utf16be(const std::string& ascii) {
  std::string out("\xFE\xFF", 2);
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

const std::string kDescription =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    "<SoftwareComponent schemaVersion=\"16.4\" releaseID=\"R7K2P\" vendorVersion=\"4301A12\"/>\n";

// Members of a test package: name and content; no content means a folder.
struct Member {
  std::string name;
  // An empty string is still content and gives an empty file; std::nullopt is what asks for a
  // folder.
  std::optional<std::string> content;
};

// Owns the temporary folder and both fakes, and holds the helpers that write a package and read
// back the logs.
class PackageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The package and support logs lie beside the debug log, so their folder is taken from its
    // path.
    log_dir_ = fs::path(testing::debug_log_path()).parent_path().string();
    root_ = temp_.path();
    folders_ = std::make_shared<FakeFolderPlatform>();
    folders_->tmp = root_ + "/tmp";
    folders_->fallback = root_ + "/opt";
    // The umask can clear bits from the mode given to mkdir, so the chmod that follows sets 01777
    // exactly, including the sticky bit.
    ASSERT_EQ(::mkdir(folders_->tmp.c_str(), 0777), 0);
    ::chmod(folders_->tmp.c_str(), 01777);
    // The fixture keeps its own pointer to the installed fake, so later changes to its fields
    // reach the code under test.
    install_working_folder_platform(folders_);
    os_ = std::make_shared<FakeStatePlatform>();
    os_->cwd = root_ + "/cwd";
    fs::create_directories(os_->cwd);
    install_package_state_platform(os_);
  }
  // Restores state that lives beyond the fixture. Without it, a later test could still see this
  // test's package, its fakes or its temporary path.
  void TearDown() override {
    install_package_state_platform(nullptr);
    install_working_folder_platform(default_working_folder_platform());
    // An empty location replaces the opened package with none.
    FixedLocator nowhere("");
    open_package_file(nowhere);
    set_temp_dir_path("");
  }

  // Writes a package file and makes it the opened one. Tests must call this before
  // make_package_state, which reads from the package opened at that moment.
  void use_package(const std::vector<Member>& members) {
    const std::string package = root_ + "/pkg.BIN";
    // O_TRUNC lets one test build several packages under the same name without bytes of a longer
    // earlier one remaining at the end.
    const int fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Seven bytes stand in for the program in front of the archive, so the archive data starts at
    // offset 7 instead of 0 and the reader has to cope with a leading program part.
    ASSERT_EQ(::write(fd, "PROGRAM", 7), 7);
    kqt_packaging::ZipWriter writer(fd);
    std::string error;
    for (const auto& m : members) {
      if (m.content) {
        ASSERT_TRUE(writer.add_bytes(m.name, *m.content, kqt_packaging::Method::deflate, error))
            << error;
      } else {
        ASSERT_TRUE(writer.add_directory(m.name, error)) << error;
      }
    }
    // finish has to run before the close, because a ZIP archive ends with its central directory
    // and cannot be listed without it.
    ASSERT_TRUE(writer.finish(error)) << error;
    ::close(fd);
    // The file is opened for reading after the writer's descriptor is closed, so the complete
    // archive is there.
    FixedLocator locator(package);
    open_package_file(locator);
  }

  // Returns the complete log, including text from before the call under test. Tests that need the
  // new part note the size first and cut there.
  std::string support_log() const { return slurp(log_dir_ + "/capture.log"); }
  std::string package_log() const { return slurp(log_dir_ + "/capture.txt"); }
  // Computes the expected path from the fake root and the fake identifier instead of asking the
  // code under test.
  std::string working_folder() const {
    return folders_->tmp + "/0b7e8f52-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
  }

  std::string log_dir_;
  tarnwick::testing::TempFolder temp_{"tarnwick_pkgstate_test"};
  std::string root_;
  std::shared_ptr<FakeFolderPlatform> folders_;
  std::shared_ptr<FakeStatePlatform> os_;
};

// Reading alone must leave the state unprepared: both texts are filled in, while the extraction
// path, the file list and the done flag keep their initial values.
TEST_F(PackageStateTest, ReleaseModeReadsDescriptionAndNotesFromThePayload) {
  use_package({{"package.xml", utf16le(kDescription)}, {"HVXInfo.txt", "Notes \xC3\xA9\n"}});
  testing::DebugLogCapture log;
  const PackageState state = make_package_state();
  EXPECT_EQ(state.package.release_id, "R7K2P");
  EXPECT_EQ(state.package.vendor_version, "4301A12");
  // C3 A9 is a two-byte UTF-8 sequence; it must arrive unchanged, together with the line end.
  EXPECT_EQ(state.hvx_info_text, "Notes \xC3\xA9\n");
  EXPECT_EQ(state.extraction_path, "");
  EXPECT_FALSE(state.pre_install_done);
  EXPECT_TRUE(state.payload_files.empty());
  // The member is stored as UTF-16, with a zero after each ASCII byte, so finding this plain
  // substring shows that the kept text was converted.
  EXPECT_THAT(get_package_xml_text(), HasSubstr("releaseID=\"R7K2P\""));
  EXPECT_TRUE(log.contains("parse_package_xml() - Build mode is release."));
  EXPECT_TRUE(
      log.contains("parse_package_xml() - File open success. File Path: " + root_ + "/pkg.BIN"));
  EXPECT_TRUE(log.contains("parse_package_xml() - Successully read package.xml"));
  EXPECT_TRUE(log.contains("populate_hvxinfo_struct() - Successfully read HVXInfo.txt"));
  EXPECT_TRUE(log.contains("populate_hvxinfo_struct() - End"));
}

TEST_F(PackageStateTest, PayloadReadingFailuresKeepDefaults) {
  // Description and notes are judged separately: in the second row the description is loaded
  // although the notes fail. The third row counts as read, yet its release ID stays empty because
  // the text has no byte-order mark. FF cannot occur in valid UTF-8, which is what makes the
  // second row's notes fail.
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string package_line;
    std::string notes_line;
    std::string release_id;
  } cases[] = {
      {"members missing",
       {{"other.txt", "x"}},
       "parse_package_xml() - Filed to read package.xml from ziparchive",
       "populate_hvxinfo_struct() - Failed to read HVXInfo.txt from ziparchive",
       ""},
      {"big-endian description, notes not UTF-8",
       {{"package.xml", utf16be(kDescription)}, {"HVXInfo.txt", "bad \xFF byte"}},
       "parse_package_xml() - Successully read package.xml",
       "populate_hvxinfo_struct() - Failed to read HVXInfo.txt content",
       "R7K2P"},
      {"description without a byte-order mark",
       {{"package.xml", kDescription}, {"HVXInfo.txt", ""}},
       "parse_package_xml() - Successully read package.xml",
       "populate_hvxinfo_struct() - Successfully read HVXInfo.txt",
       ""},
  };
  for (const auto& c : cases) {
    use_package(c.members);
    // A new capture for each row keeps a line logged for an earlier row from satisfying this one.
    testing::DebugLogCapture log;
    const PackageState state = make_package_state();
    EXPECT_EQ(state.package.release_id, c.release_id) << c.name;
    EXPECT_EQ(state.hvx_info_text, "") << c.name;
    EXPECT_TRUE(log.contains(c.package_line)) << c.name;
    EXPECT_TRUE(log.contains(c.notes_line)) << c.name;
  }
}

// Separates two causes: no file to open at all, and a file that opens but holds no archive. Both
// leave the elements at their defaults, and the log tells them apart.
TEST_F(PackageStateTest, NoPackageFileOrNoArchiveKeepsDefaults) {
  {
    FixedLocator nowhere("");
    open_package_file(nowhere);
    testing::DebugLogCapture log;
    const PackageState state = make_package_state();
    EXPECT_EQ(state.package, PackageUpdateElements{});
    EXPECT_EQ(state.hvx_info_text, "");
    EXPECT_THAT(log.text(), Not(HasSubstr("File open success")));
    EXPECT_TRUE(log.contains("parse_package_xml() - End"));
  }
  {
    const std::string plain = root_ + "/plain.BIN";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is opened as a package.
    std::ofstream(plain) << "no archive here";
    FixedLocator locator(plain);
    open_package_file(locator);
    testing::DebugLogCapture log;
    const PackageState state = make_package_state();
    EXPECT_EQ(state.package, PackageUpdateElements{});
    EXPECT_THAT(log.text(), HasSubstr("parse_package_xml() - ZipArchive error: "));
    EXPECT_TRUE(log.contains("parse_package_xml() - Buffered Reader failed to open file"));
    EXPECT_TRUE(log.contains("populate_hvxinfo_struct() - Buffered Reader failed to open file"));
  }
}

// Follows a successful preparation from extraction to the log lines, then repeats the call to show
// that it does nothing more.
TEST_F(PackageStateTest, ReleaseModePreparesTheWorkingFolderOnce) {
  use_package({{"package.xml", utf16le(kDescription)},
               {"l64/", std::nullopt},
               {"l64/Halvex.bin", "engine"},
               {"payload/image.bin", "image"}});
  PackageState state = make_package_state();
  testing::DebugLogCapture log;
  // The logs are appended to, so their present contents mark where this call's output will begin.
  const std::string support_before = support_log();
  const std::string package_before = package_log();
  ASSERT_EQ(pre_install_check(state), RC_SUCCESS);
  const std::string folder = working_folder();
  EXPECT_EQ(state.extraction_path, folder);
  EXPECT_EQ(get_temp_dir_path(), folder);
  EXPECT_TRUE(state.pre_install_done);
  // The working folder is requested exactly once; the fake records the path, and the checks below
  // use absolute paths because the process has not moved.
  EXPECT_THAT(os_->changes, ::testing::ElementsAre(folder));
  // The l64 contents were moved up and made executable; the payload folder stays.
  EXPECT_TRUE(fs::is_regular_file(folder + "/Halvex.bin"));
  EXPECT_FALSE(fs::exists(folder + "/l64/Halvex.bin"));
  // Masks the permission bits with the owner's execute bit; a result other than none means that
  // the bit is set.
  EXPECT_NE(fs::status(folder + "/Halvex.bin").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(folder + "/payload/image.bin"));

  EXPECT_TRUE(log.contains("pre_install_check() - In release mode"));
  EXPECT_TRUE(log.contains("pre_install_check() - Temp location is: " + folder));
  EXPECT_TRUE(log.contains(folder));
  EXPECT_TRUE(log.contains("pre_install_check() - RUK extraction success"));
  EXPECT_TRUE(log.contains("Extraction Success"));
  EXPECT_TRUE(log.contains("pre_install_check() - Execution permission successfully added."));
  EXPECT_TRUE(log.contains("pre_install_check() - End"));

  // Built from the same getters the program offers, so the expectation holds wherever the tests
  // are started. The text begins with a slash and follows the folder directly in the "Invoking"
  // line.
  const std::string settings = "/packagename=\"" + get_program_file_name() +
                               "\" /supportlog_dir=\"" + get_support_log_dir() +
                               "\" /currentpath=\"" + get_start_directory() + "\"";
  const std::string support = support_log().substr(support_before.size());
  EXPECT_THAT(support, HasSubstr("Invoking " + folder + settings + "\n\n"));
  EXPECT_THAT(support, HasSubstr("Release ID: R7K2P\n\n"));
  EXPECT_THAT(support, HasSubstr("Command Line: " + settings + "\n\n"));
  EXPECT_THAT(support, HasSubstr("User: root\n\n"));
  EXPECT_THAT(support, HasSubstr("Package Source : " + folder + "\n\n"));
  const std::string package = package_log().substr(package_before.size());
  EXPECT_THAT(package, HasSubstr("Extraction Success\n\n"));
  EXPECT_THAT(package, HasSubstr("Release ID: R7K2P\n\n"));
  EXPECT_THAT(package, HasSubstr("Update Package version : "));
  EXPECT_THAT(package, HasSubstr("User: root\n\n"));
  // The identity lines follow in their order.
  EXPECT_LT(support.find("Release ID: "), support.find("Command Line: "));
  EXPECT_LT(support.find("Command Line: "), support.find("User: "));
  EXPECT_LT(support.find("User: "), support.find("Package Source : "));

  // With pre_install_done set, the second call returns success at once: no debug text and still a
  // single directory change.
  testing::DebugLogCapture second;
  EXPECT_EQ(pre_install_check(state), RC_SUCCESS);
  EXPECT_EQ(second.text(), "");
  EXPECT_EQ(os_->changes.size(), 1u);
}

// The identity lines have to reach the support log even when no folder could be made, so that a
// failed start can still be traced to a release and a user.
TEST_F(PackageStateTest, WorkingFolderThatCannotBeCreatedGives114WithIdentityLines) {
  use_package({{"package.xml", utf16le(kDescription)}});
  PackageState state = make_package_state();
  // A file where the temporary root should be: nothing can be created below it.
  fs::remove(folders_->tmp);
  std::ofstream(folders_->tmp) << "file";
  // The fallback names the same plain file, so the second root fails like the first instead of
  // rescuing the call.
  folders_->fallback = folders_->tmp;
  // An empty user name is logged as "Unknown".
  os_->user = "";
  const std::string support_before = support_log();
  testing::DebugLogCapture log;
  EXPECT_EQ(pre_install_check(state), RC_WORKING_FOLDER_FAILED);
  EXPECT_FALSE(state.pre_install_done);
  EXPECT_EQ(state.extraction_path, "");
  EXPECT_TRUE(os_->changes.empty());
  const std::string support = support_log().substr(support_before.size());
  EXPECT_THAT(support, HasSubstr("Release ID: R7K2P\n\n"));
  EXPECT_THAT(support, HasSubstr("User: Unknown\n\n"));
  // No folder was chosen, so the source line is written with nothing after the colon.
  EXPECT_THAT(support, HasSubstr("Package Source : \n\n"));
  EXPECT_TRUE(log.contains("pre_install_check() - End"));
}

TEST_F(PackageStateTest, ExtractionFailureGives1AndStaysInTheCurrentDirectory) {
  // A member whose name climbs out of the folder is refused by the extractor.
  use_package({{"package.xml", utf16le(kDescription)}, {"../escape.txt", "x"}});
  PackageState state = make_package_state();
  testing::DebugLogCapture log;
  EXPECT_EQ(pre_install_check(state), RC_FAILURE);
  EXPECT_FALSE(state.pre_install_done);
  // The path is set before extraction begins and stays set after the failure. The done flag and
  // the directory change come later and are therefore missing.
  EXPECT_EQ(state.extraction_path, working_folder());
  EXPECT_TRUE(os_->changes.empty());
  EXPECT_FALSE(fs::exists(root_ + "/tmp/escape.txt"));
  EXPECT_TRUE(
      log.contains("pre_install_check() - Extraction failed, reading from current directory"));
  EXPECT_FALSE(log.contains("Extraction Success"));
  EXPECT_TRUE(log.contains("pre_install_check() - End"));
}

// Outside release mode the files come from the current directory, no package is opened, and
// preparation works in place there.
TEST_F(PackageStateTest, DebugModeUsesTheCurrentDirectory) {
  os_->release = false;
  const std::string cwd = os_->cwd;
  // Binary mode keeps the encoded bytes as they are; any newline translation would break the
  // UTF-16 pairs.
  std::ofstream(cwd + "/package.xml", std::ios::binary) << utf16le(kDescription);
  std::ofstream(cwd + "/HVXInfo.txt") << "debug notes";
  fs::create_directories(cwd + "/l64");
  std::ofstream(cwd + "/l64/libTolvane.so") << "lib";
  testing::DebugLogCapture log;
  PackageState state = make_package_state();
  EXPECT_EQ(state.package.release_id, "R7K2P");
  EXPECT_EQ(state.hvx_info_text, "debug notes");
  // The temporary path is already set by make_package_state, before the pre-install check runs.
  EXPECT_EQ(get_temp_dir_path(), cwd);
  EXPECT_TRUE(log.contains("parse_package_xml() - Build mode is not release"));
  EXPECT_TRUE(log.contains("parse_package_xml() - Package.xml path is: " + cwd + "/package.xml"));
  EXPECT_TRUE(
      log.contains("populate_hvxinfo_struct() - HVXInfo.txt path is: " + cwd + "/HVXInfo.txt"));

  EXPECT_EQ(pre_install_check(state), RC_SUCCESS);
  EXPECT_TRUE(state.pre_install_done);
  EXPECT_EQ(state.extraction_path, cwd);
  EXPECT_THAT(os_->changes, ::testing::ElementsAre(cwd));
  // The contents of l64 are moved up in this mode too, although nothing was extracted.
  EXPECT_TRUE(fs::is_regular_file(cwd + "/libTolvane.so"));
  EXPECT_FALSE(fs::exists(folders_->tmp + "/0b7e8f52-1c3d-4e5f-8a9b-0c1d2e3f4a5b"));
  EXPECT_TRUE(log.contains(
      "pre_install_check() - In debug mode, skipping the space check and RUK extraction"));
  EXPECT_TRUE(log.contains("pre_install_check() - Extraction path is: " + cwd));
  EXPECT_TRUE(log.contains("pre_install_check() - validate pm data"));
}

// The fixture creates the current directory empty, so neither file can be opened. The state must
// still be usable, with default elements and empty notes.
TEST_F(PackageStateTest, DebugModeWithoutFilesKeepsDefaults) {
  os_->release = false;
  testing::DebugLogCapture log;
  const PackageState state = make_package_state();
  EXPECT_EQ(state.package, PackageUpdateElements{});
  EXPECT_EQ(state.hvx_info_text, "");
  EXPECT_TRUE(log.contains("parse_package_xml() - Failed to open package.xml"));
  EXPECT_TRUE(log.contains("populate_hvxinfo_struct() - Failed to open HVXInfo.txt"));
}

}  // namespace
}  // namespace tarnwick
