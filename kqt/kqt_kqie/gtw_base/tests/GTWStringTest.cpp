/*
 * Pins down how GTWString, a sequence of 16-bit units, converts to and from UTF-8, single-byte and
 * wide text, and how its editing, searching and number functions treat edge cases. Small helpers
 * build strings from bytes or raw units and turn them back into plain vectors, so a failure shows
 * the units themselves. Several results are surprising but relied on here, such as a copy that is
 * shorter than its source, so they should be changed only on purpose.
 */
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "GTWString.h"

namespace {

using Units = std::vector<unsigned short>;

Units UnitsOf(const GTWString& s) { return Units(s.begin(), s.end()); }

// Going through the base string's iterator range keeps zero units and unpaired surrogates, which a
// text constructor could not deliver.
GTWString FromUnits(const Units& units) {
  return GTWString(GTWString::Base(units.begin(), units.end()));
}

GTWString U8(const char* text) { return GTWString(text, GTWString::GTWEncodingUTF8); }

// The bytes end at the first zero, so a case cannot contain an embedded zero character.
struct Utf8Case {
  const char* bytes;
  Units units;
};

class GTWStringUtf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(GTWStringUtf8RoundTrip, DecodesAndEncodesBack) {
  const Utf8Case& c = GetParam();
  const GTWString s = U8(c.bytes);
  EXPECT_EQ(UnitsOf(s), c.units);
  EXPECT_EQ(s.GetUTF8String(), std::string(c.bytes));
}

// The cases sit on the edges of the encoding lengths: 0x07FF is the last two-byte value, 0x0800
// the first with three, and 0xFFFF the last. Above that a pair is needed: 0x1F600 less 0x10000 is
// 0xF600, whose upper ten bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
INSTANTIATE_TEST_SUITE_P(
    Conversions, GTWStringUtf8RoundTrip,
    ::testing::Values(Utf8Case{"", {}}, Utf8Case{"abc", {0x61, 0x62, 0x63}},
                      Utf8Case{"A\xC3\xA9", {0x0041, 0x00E9}}, Utf8Case{"\xDF\xBF", {0x07FF}},
                      Utf8Case{"\xE0\xA0\x80", {0x0800}}, Utf8Case{"\xEF\xBF\xBF", {0xFFFF}},
                      Utf8Case{"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
                      Utf8Case{"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
                      Utf8Case{"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
                      Utf8Case{"x\xF0\x9F\x98\x80y", {0x78, 0xD83D, 0xDE00, 0x79}}));

// Unpaired surrogates are encoded like ordinary units instead of being dropped: 0xD800 splits into
// 0xD, 0 and 0 under the three-byte pattern, hence ED A0 80.
TEST(GTWStringUtf8, EncodesLoneAndMisplacedSurrogatesAsThreeBytes) {
  EXPECT_EQ(FromUnits({0xD800}).GetUTF8String(), "\xED\xA0\x80");
  EXPECT_EQ(FromUnits({0xDC00}).GetUTF8String(), "\xED\xB0\x80");
  // A high surrogate followed by something other than a low one.
  EXPECT_EQ(FromUnits({0xD83D, 0x41}).GetUTF8String(),
            "\xED\xA0\xBD"
            "A");
  // A low surrogate first is no pair.
  EXPECT_EQ(FromUnits({0xDE00, 0xD83D}).GetUTF8String(), "\xED\xB8\x80\xED\xA0\xBD");
}

// Decoding keeps what came before a truncated sequence. In the last check, 0x80 contributes its
// low five bits, 0, and 0x81 its low six bits, 1, giving unit 1. The literals are split because a
// hex escape would otherwise swallow a following "a" or "b" as another digit.
TEST(GTWStringUtf8, MalformedInputTerminatesWithinTheText) {
  // Sequences cut short by the end of the text stop decoding.
  EXPECT_EQ(UnitsOf(U8("a\xC3")), (Units{0x61}));
  EXPECT_EQ(UnitsOf(U8("a\xE0\xA0")), (Units{0x61}));
  EXPECT_EQ(UnitsOf(U8("a\xF0\x9F\x98")), (Units{0x61}));
  // Lead bytes 0xF8 to 0xFF are skipped.
  EXPECT_EQ(UnitsOf(U8("\xF8"
                       "a\xFF"
                       "b")),
            (Units{0x61, 0x62}));
  // A stray continuation byte in lead position takes the two-byte formula.
  EXPECT_EQ(UnitsOf(U8("\x80\x81")), (Units{0x0001}));
}

// Bytes must be widened as unsigned: a sign-extended 0xE9 would become 0xFFE9.
TEST(GTWStringSingleByte, BytesAboveAsciiKeepTheirCodePoint) {
  EXPECT_EQ(UnitsOf(GTWString("\xE9", GTWString::GTWEncodingSingleByte)), (Units{0x00E9}));
  EXPECT_EQ(UnitsOf(GTWString("a\x80\xFF", GTWString::GTWEncodingSingleByte)),
            (Units{0x61, 0x0080, 0x00FF}));
  // Round trip through UTF-8 gives the Latin-1 character's UTF-8 form.
  EXPECT_EQ(GTWString("\xE9", GTWString::GTWEncodingSingleByte).GetUTF8String(), "\xC3\xA9");
}

TEST(GTWStringConstruction, NullAndUnknownEncodingGiveEmpty) {
  // The cast selects the overload, since a bare nullptr would fit both the narrow and the wide
  // constructor.
  EXPECT_TRUE(GTWString(static_cast<const char*>(nullptr), GTWString::GTWEncodingUTF8).empty());
  EXPECT_TRUE(GTWString("abc", static_cast<GTWString::GTWCharEncodingType>(2)).empty());
  EXPECT_TRUE(GTWString(static_cast<const wchar_t*>(nullptr)).empty());
}

// Wide characters are cut, not split into surrogates: 0x1F600 becomes 0xF600. The way back is also
// unit by unit, so a surrogate pair stays two wide characters and the length remains 3.
TEST(GTWStringConstruction, WideTextKeepsLowSixteenBits) {
  const wchar_t text[] = {L'a', static_cast<wchar_t>(0x1F600), 0};
  EXPECT_EQ(UnitsOf(GTWString(text)), (Units{0x61, 0xF600}));
  const GTWString pair = FromUnits({0xD83D, 0xDE00, 0x00E9});
  const std::wstring wide = pair.GetWstring();
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(static_cast<unsigned>(wide[0]), 0xD83Du);
  EXPECT_EQ(static_cast<unsigned>(wide[2]), 0xE9u);
}

TEST(GTWStringConstruction, CopyStopsAtZeroUnitButAssignmentKeepsAll) {
  // The returned temporary initializes source directly, without the copy constructor, so the zero
  // unit and the "b" after it survive.
  const GTWString source = FromUnits({0x61, 0x00, 0x62});
  const GTWString copy(source);
  EXPECT_EQ(copy.size(), 1u);
  GTWString assigned;
  assigned = source;
  EXPECT_EQ(assigned.size(), 3u);
  GTWString& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.size(), 3u);
}

// The length argument is the buffer's capacity on entry and, on success, the byte count without
// the terminator on return. 0 means success and 1 refusal.
TEST(GTWStringCString, CopiesWithTerminatorAndRefusesWhatDoesNotFit) {
  GTWString s = U8("A\xC3\xA9");
  char buffer[8];
  // The filler makes a missing terminator visible, as the comparison below would then run on into
  // "x".
  std::memset(buffer, 'x', sizeof buffer);
  size_t length = sizeof buffer;
  EXPECT_EQ(s.GetCString(buffer, length), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_STREQ(buffer, "A\xC3\xA9");

  // Three bytes and a terminator need four.
  char small[4] = {'x', 'x', 'x', 'x'};
  length = 3;
  EXPECT_EQ(s.GetCString(small, length), 1);
  EXPECT_EQ(small[3], 'x');
  // A refused copy leaves the buffer as it was; there is no partial result.
  EXPECT_EQ(small[0], 'x');
  length = 4;
  EXPECT_EQ(s.GetCString(small, length), 0);
  EXPECT_EQ(length, 3u);

  length = 0;
  EXPECT_EQ(s.GetCString(buffer, length), 1);
  length = 8;
  EXPECT_EQ(s.GetCString(nullptr, length), 1);
}

// Leading blanks are skipped and parsing stops at the first character that does not fit. Text
// without a number gives 0, so callers cannot tell it from a real zero.
TEST(GTWStringNumbers, ParsesByStreamRules) {
  EXPECT_EQ(U8("  42xyz").GetIntValue(std::dec), 42u);
  EXPECT_EQ(U8("ff").GetIntValue(std::hex), 255u);
  EXPECT_EQ(U8("17").GetIntValue(std::oct), 15u);
  EXPECT_EQ(U8("abc").GetIntValue(std::dec), 0u);
  EXPECT_EQ(U8("").GetIntValue(std::dec), 0u);
  EXPECT_DOUBLE_EQ(U8(" 2.5e1").GetDoubleValue(), 25.0);
  EXPECT_DOUBLE_EQ(U8("x").GetDoubleValue(), 0.0);
}

TEST(GTWStringNumbers, AppendsFormattedNumbers) {
  GTWString s = U8("n=");
  EXPECT_EQ(s.AppendNumber(-5), 0);
  EXPECT_EQ(s.GetUTF8String(), "n=-5");

  GTWString u;
  u.AppendUNumber(4294967295u);
  EXPECT_EQ(u.GetUTF8String(), "4294967295");

  GTWString big;
  big.AppendNumber(-1234567890123LL);
  big += " ";
  big.AppendUNumber(18446744073709551615ULL);
  EXPECT_EQ(big.GetUTF8String(), "-1234567890123 18446744073709551615");

  GTWString hex;
  // The format is used in printf style and must match the argument's width: %X for int, %lld for
  // long long. 4294967296 is 2 to the 32nd, so it would print as 0 if narrowed to 32 bits.
  hex.AppendNumber(255, U8("0x%04X"));
  hex.AppendNumber(4294967296LL, U8("[%lld]"));
  EXPECT_EQ(hex.GetUTF8String(), "0x00FF[4294967296]");

  // Output longer than the 119-byte buffer is cut, never overrun.
  GTWString wide;
  wide.AppendNumber(7, U8("%200d"));
  // The 199 padding blanks come first, so the cut drops the digit 7 itself.
  EXPECT_EQ(wide.size(), 119u);
}

// The second argument of ContainsAny is the index where the search starts; starting at the end
// finds nothing.
TEST(GTWStringSearch, ContainsAnyAndSubString) {
  const GTWString s = U8("abc");
  EXPECT_TRUE(s.ContainsAny(U8("xc"), 0));
  EXPECT_TRUE(s.ContainsAny(U8("c"), 2));
  EXPECT_FALSE(s.ContainsAny(U8("a"), 1));
  EXPECT_FALSE(s.ContainsAny(GTWString(), 0));
  EXPECT_FALSE(s.ContainsAny(U8("c"), 3));

  const GTWString two = U8("ab");
  EXPECT_EQ(two.SubString(0, 3).GetUTF8String(), "ab");
  EXPECT_EQ(two.SubString(1, 1).GetUTF8String(), "b");
  // A start equal to the length gives an empty string, and one beyond it throws. An empty string
  // is the exception: it accepts any start, as the check with 5 shows.
  EXPECT_TRUE(two.SubString(2, 1).empty());
  EXPECT_THROW(two.SubString(3, 1), std::out_of_range);
  EXPECT_TRUE(GTWString().SubString(5, 1).empty());
}

// Leading, doubled and trailing separators yield no empty pieces, and what the vector already held
// stays in front.
TEST(GTWStringSearch, SubStringsDropsEmptyPiecesAndAppends) {
  std::vector<GTWString> pieces{U8("keep")};
  EXPECT_TRUE(U8(",a,,b,").SubStrings(U8(","), pieces));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1].GetUTF8String(), "a");
  EXPECT_EQ(pieces[2].GetUTF8String(), "b");

  std::vector<GTWString> multi;
  // The separator text is a set of single characters, not one longer delimiter.
  EXPECT_TRUE(U8("a b;c").SubStrings(U8(" ;"), multi));
  EXPECT_EQ(multi.size(), 3u);

  std::vector<GTWString> untouched;
  EXPECT_FALSE(U8("a,b").SubStrings(GTWString(), untouched));
  EXPECT_TRUE(untouched.empty());
}

TEST(GTWStringEdit, TrimReplaceAndTests) {
  EXPECT_EQ(U8(" x ").TrimWhiteSpaces(U8(" ")).GetUTF8String(), "x");
  EXPECT_TRUE(U8("   ").TrimWhiteSpaces(U8(" ")).empty());
  EXPECT_EQ(U8("\t x\ty \n").TrimWhiteSpaces(U8(" \t\n")).GetUTF8String(), "x\ty");
  const GTWString original = U8(" x ");
  // The result is discarded on purpose: trimming returns a new string and leaves the original
  // alone.
  original.TrimWhiteSpaces(U8(" "));
  EXPECT_EQ(original.GetUTF8String(), " x ");

  GTWString a = U8("aaa");
  // Matches formed by an earlier replacement are replaced too: "aaa" becomes "aa" and then "a". A
  // single pass would stop at "aa".
  EXPECT_EQ(a.ReplaceAll(U8("aa"), U8("a")).GetUTF8String(), "a");
  GTWString path = U8("a\\b\\c");
  EXPECT_EQ(path.ReplaceAll(U8("\\"), U8("/")).GetUTF8String(), "a/b/c");
  GTWString same = U8("abc");
  EXPECT_EQ(same.ReplaceAll(GTWString(), U8("x")).GetUTF8String(), "abc");
  // A replacement that contains what it replaces must still terminate.
  GTWString grow = U8("a.b");
  EXPECT_EQ(grow.ReplaceAll(U8("a"), U8("aa")).GetUTF8String(), "aa.b");

  for (const char c : std::string("~`!@#$%^&*()_+{}:\"<>?/.,';][=-|\\")) {
    const char text[] = {'a', c, 0};
    EXPECT_TRUE(U8(text).ContainsSpecialCharacters()) << c;
  }
  EXPECT_FALSE(U8("abc 09").ContainsSpecialCharacters());

  EXPECT_FALSE(GTWString().IsPermissableFileName());
  EXPECT_FALSE(U8("a:b").IsPermissableFileName());
  for (const char c : std::string("\\/:?%*<\">|")) {
    const char text[] = {'a', c, 0};
    EXPECT_FALSE(U8(text).IsPermissableFileName()) << c;
  }
  // A dot and a dash are fine in file names, although ContainsSpecialCharacters reports both.
  EXPECT_TRUE(U8("ab").IsPermissableFileName());
  EXPECT_TRUE(U8("a.b-c").IsPermissableFileName());
}

// Narrow operands are decoded as UTF-8, so two bytes for é match one unit. A null pointer compares
// equal to an empty string and appends nothing.
TEST(GTWStringOperators, CompareAndConcatenateNarrowAndWide) {
  const GTWString s = U8("h\xC3\xA9");
  EXPECT_TRUE(s == "h\xC3\xA9");
  EXPECT_TRUE("h\xC3\xA9" == s);
  EXPECT_FALSE(s == "h");
  EXPECT_TRUE(s == L"h\u00E9");
  EXPECT_TRUE(L"h\u00E9" == s);
  EXPECT_TRUE(GTWString() == static_cast<const char*>(nullptr));

  GTWString t = U8("a");
  t += "\xC3\xA9";
  t += static_cast<const char*>(nullptr);
  EXPECT_EQ(UnitsOf(t), (Units{0x61, 0xE9}));
  EXPECT_EQ(("<" + t + ">").GetUTF8String(), "<a\xC3\xA9>");
  EXPECT_EQ((L"[" + t + L"]").GetUTF8String(), "[a\xC3\xA9]");
  EXPECT_EQ(GTWString::GetNPos(), static_cast<size_t>(-1));
}

}  // namespace
