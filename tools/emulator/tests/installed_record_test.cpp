// The KVL record after an applied update: the staged package.xml's devices
// are reported at the package's version.
#include "kqt_emulator/installed_record.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kqt_emulator/staging_model.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary directory holding an empty payload folder, so a test starts
// with no staged package and puts in its own package.xml if it needs one.
class InstalledRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string. The path
    // is copied to staged_ only once the directory exists.
    std::string pattern = (fs::temp_directory_path() / "kqt_installed_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    staged_ = pattern;
    fs::create_directories(staged_ / "payload");
  }
  void TearDown() override { fs::remove_all(staged_); }
  fs::path staged_;
};

TEST_F(InstalledRecord, TheStagedPackageVersionReplacesOrJoinsTheInstalledComponents) {
  fs::copy_file(KQT_SHIPPED_PACKAGE_XML, staged_ / "payload" / "package.xml");
  // A component already listed keeps its position and its name and gets the new version only. One
  // not yet listed goes to the end with an empty name.
  const struct {
    const char* name;
    std::vector<kqt_emu::InstalledComponent> before;
    std::vector<kqt_emu::InstalledComponent> after;
  } cases[] = {
      {"older version replaced",
       {{"25227", "25.07.00", "Diagnostics"}, {"159", "2.0", "Other"}},
       {{"25227", "25.08.01", "Diagnostics"}, {"159", "2.0", "Other"}}},
      {"not installed before",
       {{"159", "2.0", "Other"}},
       {{"159", "2.0", "Other"}, {"25227", "25.08.01", ""}}},
  };
  for (const auto& c : cases) {
    kqt_emu::StagingState staging;
    staging.installed = c.before;
    std::vector<std::string> events;
    kqt_emu::record_installed_from_staged(staging.installed, staged_, events);
    // The loop below indexes both lists by the expected size, so a wrong size has to end the test
    // here.
    ASSERT_EQ(staging.installed.size(), c.after.size()) << c.name;
    for (std::size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(staging.installed[i].component_id, c.after[i].component_id) << c.name;
      EXPECT_EQ(staging.installed[i].version, c.after[i].version) << c.name;
      EXPECT_EQ(staging.installed[i].name, c.after[i].name) << c.name;
    }
    EXPECT_EQ(events, std::vector<std::string>{"installed 25227 25.08.01"}) << c.name;
  }
}

TEST_F(InstalledRecord, WithoutAStagedPackageNothingChanges) {
  kqt_emu::StagingState staging;
  staging.installed = {{"25227", "25.07.00", "Diagnostics"}};
  std::vector<std::string> events;
  kqt_emu::record_installed_from_staged(staging.installed, staged_, events);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next call reads it. This package has a version but lists no devices.
  std::ofstream(staged_ / "payload" / "package.xml")
      << "<SoftwareComponent vendorVersion=\"1.0\"/>";
  kqt_emu::record_installed_from_staged(staging.installed, staged_, events);
  EXPECT_EQ(staging.installed[0].version, "25.07.00");
  EXPECT_TRUE(events.empty());
}

}  // namespace
