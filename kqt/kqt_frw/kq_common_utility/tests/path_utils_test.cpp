#include "kq_common_utility/path_utils.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

using namespace tarnwick;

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

TEST(PathUtils, ProcessFacts) {
  EXPECT_EQ(get_executable_name(), "kq_common_utility_tests");
  EXPECT_EQ(last_path_component(get_executable_path()), "kq_common_utility_tests");
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(get_current_dir(), buf);
  EXPECT_EQ(last_path_component("/a/b/c"), "c");
  EXPECT_EQ(last_path_component("c"), "c");
}
