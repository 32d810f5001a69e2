/*
 * Checks the text compose_release_notes builds from a package description and how show_in_pager
 * hands such text to an external pager. The composing tests fill a PackageUpdateElements by hand
 * and compare the result, so blank lines and section order count as much as the words. The pager
 * tests put a shell script named less in a temporary folder, lead PATH to it and read back the
 * files the script wrote. They change the environment of the test process, so the fixture prepares
 * it and puts PATH back around each test.
 */
#include "tarnwick/view/release_notes.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_kit.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

std::vector<DisplayText> displays(std::initializer_list<const char*> texts) {
  std::vector<DisplayText> out;
  for (const char* t : texts) out.push_back(DisplayText{"en", t});
  return out;
}

PackageUpdateElements minimal_package() {
  PackageUpdateElements p;
  p.name = "Diagnostics";
  p.release_date = "May 01, 2025";
  p.description = "Pre-boot diagnostics.";
  return p;
}

TEST(ReleaseNotesTest, MinimalPackageHasOnlyTheAlwaysPresentSections) {
  // An unset reboot flag prints NO, and the device heading stays even with no devices under it.
  EXPECT_EQ(compose_release_notes(minimal_package(), ""),
            std::string(kCopyrightLine) +
                "\n\nRelease Title\nDiagnostics"
                "\n\nRelease Date\nMay 01, 2025"
                "\n\nReboot Required\nNO"
                "\n\nDescription\nPre-boot diagnostics."
                "\n\nSupported Device(s)\n");
}

TEST(ReleaseNotesTest, FullPackageInSectionOrder) {
  PackageUpdateElements p = minimal_package();
  p.reboot_required = true;
  SupportedDevice first;
  // Just the first display text of an entry is printed, and an entry without one, like
  // without_display, leaves no blank line behind.
  first.displays = displays({"Controller", "ignored second"});
  SupportedDevice without_display;
  SupportedDevice second;
  second.displays = displays({"Storage"});
  p.supported_devices = {first, without_display, second};
  p.external_additional_info.url = "https://example.invalid/info";
  p.external_additional_info.displays = displays({"More information"});
  // The four brands test ordering, merging and skipping at once. Capitals sort before small
  // letters, so the expected lines run Vorn A1, Vorn Z9, vorn a1 although lower comes first here.
  // A1 occurs under both upper and same but prints once; the model without a display text and the
  // brand without a name print nothing.
  SystemBrand lower{displays({"vorn"}), {SystemModel{displays({"a1"}), "0A01"}}, "", ""};
  SystemBrand upper{displays({"Vorn"}),
                    {SystemModel{displays({"Z9"}), "1"}, SystemModel{{}, "2"},
                     SystemModel{displays({"A1"}), "3"}},
                    "",
                    ""};
  SystemBrand same{displays({"Vorn"}), {SystemModel{displays({"A1"}), "4"}}, "", ""};
  SystemBrand nameless{{}, {SystemModel{displays({"X"}), "5"}}, "", ""};
  p.supported_systems = {lower, upper, same, nameless};
  OperatingSystemInfo os1;
  os1.displays = displays({"Linux"});
  OperatingSystemInfo os_without;
  p.supported_operating_systems = {os1, os_without};
  p.revision_history_displays = displays({"Fixed things", "older"});
  p.install_instruction_displays = displays({"Install carefully"});
  // Set to prove it stays out: the Important Device Information section takes its text from
  // install_instruction_displays instead.
  p.important_info.displays = displays({"never shown"});

  EXPECT_EQ(compose_release_notes(p, "Notes for the user\n"),
            std::string(kCopyrightLine) +
                "\n\nRelease Title\nDiagnostics"
                "\n\nRelease Date\nMay 01, 2025"
                "\n\nReboot Required\nYES"
                "\n\nDescription\nPre-boot diagnostics."
                "\n\nSupported Device(s)\nController\nStorage\n"
                "\nMore information\nhttps://example.invalid/info"
                "\n\nSupported Systems\nVorn A1\nVorn Z9\nvorn a1\n"
                "\n\nSupported Operating System(s)\nLinux\n"
                "\n\nFixes / Enhancements\nFixed things"
                "\n\nImportant Device Information\nInstall carefully"
                "\n\nHVX Information\nNotes for the user\n");
}

TEST(ReleaseNotesTest, ExtraInformationLinkWithoutDisplayText) {
  PackageUpdateElements p = minimal_package();
  p.external_additional_info.url = "https://example.invalid";
  const std::string notes = compose_release_notes(p, "");
  EXPECT_NE(notes.find("\n\nSupported Device(s)\n\nhttps://example.invalid"), std::string::npos);
}

// The pager through a recording stand-in first on the search path.
class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    const char* old = ::getenv("PATH");
    old_path_ = old ? old : "";
    ::unsetenv("LESSSECURE");
    ::setenv("LESS", "-from-the-caller", 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("LESS");
    ::unsetenv("LESSSECURE");
  }
  void stand_in(const std::string& body) {
    // The script changes to dir_ first, so the relative names it writes to land where read looks
    // for them, whatever folder the pager is started in.
    std::ofstream(dir_ / "less") << "#!/bin/sh\ncd '" << dir_.string() << "'\n" << body << "\n";
    fs::permissions(dir_ / "less", fs::perms(0755));
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  tarnwick::testing::TempFolder temp_{"pager_test"};
  fs::path dir_;
  std::string old_path_;
};

TEST_F(PagerTest, TextArrivesOnStandardInputWithThePromptForThePagerAlone) {
  stand_in(
      "echo \"$#\" > argc\n"
      "printf '%s' \"$LESS\" > less_env\n"
      "printf '%s' \"$LESSSECURE\" > lesssecure_env\n"
      "cat > shown\n");
  // Long enough to fill a pipe many times over, with characters a shell would interpret.
  std::string text = "Release Title\n$HOME `id` \"quoted\" -PPx\n";
  while (text.size() < 3 * 1024 * 1024) text += "line of release notes with * and ; and |\n";
  show_in_pager(text);
  EXPECT_EQ(read("argc"), "0\n");
  // SetUp gave the caller's LESS another value, so a match here shows the prompt reached the
  // pager's own environment.
  EXPECT_EQ(read("less_env"), kPagerPrompt);
  EXPECT_EQ(std::string(kPagerPrompt).size(), 194u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of several megabytes.
  EXPECT_EQ(read("lesssecure_env"), "1");
  // Followed by one line feed, as "echo" of the text gives it.
  EXPECT_TRUE(read("shown") == text + "\n");
  // LESSSECURE stays set in the front end; LESS is never touched in it.
  ASSERT_NE(::getenv("LESSSECURE"), nullptr);
  EXPECT_STREQ(::getenv("LESSSECURE"), "1");
  EXPECT_STREQ(::getenv("LESS"), "-from-the-caller");
}

TEST_F(PagerTest, PagerThatQuitsEarlyEndsTheCall) {
  stand_in("head -c 10 > shown\nexit 0");
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process; the
  // call has to come back regardless.
  show_in_pager(std::string(4 * 1024 * 1024, 'x'));  // the rest meets a closed pipe
  EXPECT_EQ(read("shown"), std::string(10, 'x'));
}

TEST_F(PagerTest, MissingPagerReturnsAtOnce) {
  ::setenv("PATH", dir_.c_str(), 1);  // no "less" there
  ::testing::internal::CaptureStdout();
  // The capture works on the file descriptor, so output from a child process would show up here
  // too.
  show_in_pager("notes");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
