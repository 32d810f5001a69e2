/*
 * Checks the string helpers for splitting, ASCII case, debug quoting and XML escaping, mostly
 * through tables of input and expected output.
 */
#include "kq_common_utility/text_utils.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The number of pieces is the number of separators plus one: "a,,b," has three commas and gives
// four pieces, and an empty text gives one empty piece.
TEST(Split, KeepsEmptyPieces) {
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {",", {"", ""}}, {"a,,b,", {"a", "", "b", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, ','), c.parts) << c.text;
}

TEST(AsciiCase, LowersAndComparesAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("GRL002-Ab"), "grl002-ab");
  EXPECT_EQ(ascii_lower("\xC3\x84"), "\xC3\x84") << "bytes beyond ASCII stay";
  EXPECT_TRUE(equal_ignoring_case("0x14E4", "0x14e4"));
  EXPECT_FALSE(equal_ignoring_case("0x14E4", "0x14E"));
  EXPECT_FALSE(equal_ignoring_case("a", "b"));
  EXPECT_TRUE(equal_ignoring_case("", ""));
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControls) {
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.text;
}

struct EscapeCase {
  const char* raw;
  const char* attribute;
  const char* text;
};

class XmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// An XML parser turns a raw line feed or tab in an attribute into a space, so these are written as
// character references there. A carriage return is escaped in both forms, because parsers
// normalise a raw one to a line feed even in text.
TEST_P(XmlEscapeTest, AttributesKeepLineBreaksAndQuotesTextsKeepThemPlain) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(escape_xml_attribute(c.raw), c.attribute);
  EXPECT_EQ(escape_xml_text(c.raw), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlEscapeTest,
    ::testing::Values(EscapeCase{"a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d"},
                      EscapeCase{"say \"hi\"", "say &quot;hi&quot;", "say \"hi\""},
                      EscapeCase{"l1\nl2\tx", "l1&#10;l2&#9;x", "l1\nl2\tx"},
                      EscapeCase{"cr\r", "cr&#13;", "cr&#13;"},
                      EscapeCase{"plain", "plain", "plain"}));

TEST(XmlEscape, EveryAttributeSpecialCharacter) {
  EXPECT_EQ(escape_xml_attribute("a&b<c>d\"e'f\ng\rh"),
            "a&amp;b&lt;c&gt;d&quot;e&apos;f&#10;g&#13;h");
  EXPECT_EQ(escape_xml_attribute(""), "");
}

}  // namespace
}  // namespace tarnwick
