#include "kq_common_utility/path_utils.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kq_common_utility/remove_tree.h"
#include "testing/test_kit.h"

using namespace tarnwick;
namespace fs = std::filesystem;

TEST(PathUtils, JoinPath) {
  const struct {
    std::string root, name, joined;
  } cases[] = {
      {"/tmp", "abc", "/tmp/abc"}, {"/tmp/", "abc", "/tmp/abc"}, {"/tmp", "/etc/x", "/etc/x"},
      {"", "abc", "/abc"},         {"/tmp", "", "/tmp/"},        {"/tmp", "bad\xFF", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.root, c.name), c.joined) << c.root << " + " << c.name;
  }
}

TEST(PathUtils, TrimLineEnd) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Y\n", "Y"}, {"Y\r\n", "Y"}, {"Y\r", "Y\r"}, {"Y\n\n", "Y\n"},
      {"Y", "Y"},   {"", ""},       {"\r\n", ""},   {"Y\r\r\n", "Y\r"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    trim_line_end(text);
    EXPECT_EQ(text, c.out);
  }
}

TEST(PathUtils, Utf8ValidityAndLossyConversion) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
  EXPECT_EQ(to_utf8_lossy("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_to_string("ok/\xC3\xA9"), "ok/\xC3\xA9");
  EXPECT_EQ(path_to_string("bad\xFF"), "");
}

TEST(PathUtils, AppendUtf8EncodesEachLengthAtItsBoundaries) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned long>(c.code_point);
  }
}

// The name a program was started under counts only when that path leads to the program's own
// file, and not through a link (whose name is not the file's).
TEST(PathUtils, TheNameStartedUnderMustLeadToTheProgramItself) {
  tarnwick::testing::TempFolder temp("kqt_started_as");
  const std::string own = fs::read_symlink("/proc/self/exe").string();
  const std::string linked = temp.path() + "/pkg.BIN";
  const std::string symbolic = temp.path() + "/link.BIN";
  const std::string other = temp.path() + "/other.BIN";
  const bool same_file_system = ::link(own.c_str(), linked.c_str()) == 0;
  ASSERT_EQ(::symlink(own.c_str(), symbolic.c_str()), 0);
  std::ofstream(other) << "another program";
  const struct {
    std::string path;
    std::string name;
  } cases[] = {{own, "kq_common_utility_tests"}, {symbolic, ""}, {other, ""}, {temp.path(), ""},
               {temp.path() + "/missing", ""},   {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(name_started_as(c.path), c.name) << c.path;
  if (same_file_system) {
    EXPECT_EQ(name_started_as(linked), "pkg.BIN");  // another name of the same file
  }
}

// Started by a relative path, from a folder deep enough that the program's own path is longer than
// the 4096 bytes the kernel reports, the program still knows the name it was started under (the
// package's logs are named after it). The test runs a copy of itself there; its current folder
// stays within 4096 bytes, which the test framework itself needs.
TEST(PathUtils, AProgramDeeperThanAPageKnowsItsName) {
  if (const char* report = std::getenv("KQT_DEEP_NAME_REPORT")) {
    std::ofstream(report) << get_executable_path() << "\n" << get_executable_name() << "\n";
    std::_Exit(0);
  }
  tarnwick::testing::TempFolder temp("kqt_deep_name");
  const std::string report = temp.path() + "/report";
  const std::string copy = temp.path() + "/deep_probe";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  const std::string name(250, 'd');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(temp.path().c_str()) != 0) ::_exit(90);
    for (int depth = 0; depth < 18; ++depth) {
      if (::mkdir(name.c_str(), 0700) != 0 || ::chdir(name.c_str()) != 0) ::_exit(91);
    }
    if (::link(copy.c_str(), "deep_probe") != 0) ::_exit(92);
    // Three folders up, and the program three folders down from there.
    if (::chdir("../../..") != 0) ::_exit(93);
    const std::string program = name + "/" + name + "/" + name + "/deep_probe";
    ::setenv("KQT_DEEP_NAME_REPORT", report.c_str(), 1);
    ::execl(program.c_str(), program.c_str(),
            "--gtest_filter=PathUtils.AProgramDeeperThanAPageKnowsItsName",
            static_cast<char*>(nullptr));
    ::_exit(94);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(tarnwick::testing::read_file(report), "deep_probe\ndeep_probe\n");
  EXPECT_TRUE(remove_tree(temp.path() + "/" + name).ok());
}

TEST(PathUtils, ProcessFacts) {
  EXPECT_EQ(get_executable_name(), "kq_common_utility_tests");
  EXPECT_EQ(last_path_component(get_executable_path()), "kq_common_utility_tests");
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(get_current_dir(), buf);
  EXPECT_EQ(last_path_component("/a/b/c"), "c");
  EXPECT_EQ(last_path_component("c"), "c");
}
