// The bridge's string classes, file reading, message catalog and XML tag scanner.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "SPModuleFile.h"
#include "SPString.h"
#include "SPXMLObject.h"

namespace {

namespace fs = std::filesystem;

// UTF-16 LE bytes with byte-order mark for the given code units.
std::string Utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  // The low byte goes first, so 0x010A is written as 0A 01. A zero high byte is appended as a real
  // byte: 'a' becomes 61 00.
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Gives each file test an empty directory of its own and makes it the current one, so tests can
// use bare names such as "cat.txt". The current directory belongs to the whole process, so these
// tests must not share a process with threads that rely on it.
class SPFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before anything can fail, because TearDown also runs after a fatal failure in SetUp
    // and returns to this path.
    m_old = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "kq_sp_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // string and is read back into m_dir only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    fs::current_path(m_dir);
  }
  void TearDown() override {
    // Leave the directory before deleting it, or the process would be left with a current
    // directory that no longer exists.
    fs::current_path(m_old);
    fs::remove_all(m_dir);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller opens it. Binary mode keeps them exact, and an existing file is replaced.
    std::ofstream(name, std::ios::binary) << bytes;
  }

  fs::path m_old;
  fs::path m_dir;
};

// --- strings ----------------------------------------------------------------------------------

TEST(SPString, CompareModesFollowTheLeftOperand) {
  SPString upper("ABC");
  const SPString lower("abc");
  EXPECT_FALSE(upper == lower);
  // The mode is set on one object only, so from here the same two texts are equal or different
  // depending on which stands on the left.
  upper.SetCompareMode(SP_COMPARE_NOCASE);
  EXPECT_TRUE(upper == lower);
  EXPECT_FALSE(lower == upper);
  EXPECT_TRUE(upper == "abc");   // the object's mode
  EXPECT_FALSE("abc" == upper);  // a C string first: case counts
  const SPString copy(upper);
  EXPECT_EQ(copy.GetCompareMode(), SP_COMPARE_NOCASE);
  // The mode survives copying and SubString, but a concatenation starts again in the
  // case-sensitive mode even when its left operand ignores case.
  EXPECT_EQ(SPString(upper + lower).GetCompareMode(), SP_COMPARE_CASE);
  EXPECT_EQ(upper.SubString(1, 1).GetCompareMode(), SP_COMPARE_NOCASE);
  SPUString wide(L"Abc");
  wide.SetCompareMode(SP_COMPARE_NOCASE);
  EXPECT_TRUE(wide == SPUString(L"aBC"));
  // Comparison stops at the first NUL.
  EXPECT_TRUE(SPString(std::string("ab\0x", 4)) == SPString(std::string("ab\0y", 4)));
}

TEST(SPString, NullPointersAndNumbers) {
  // Construction from a null pointer throws, while assigning a null pointer further down leaves an
  // empty string.
  EXPECT_THROW(SPString(static_cast<const char*>(nullptr)), std::logic_error);
  EXPECT_THROW(SPUString(static_cast<const wchar_t*>(nullptr)), std::logic_error);
  // A 32-bit number becomes upper-case hexadecimal, padded with zeros to at least four digits: 255
  // gives 00FF. The 64-bit value below shows that longer numbers are not cut.
  EXPECT_EQ(SPString(static_cast<int32_t>(255)), "00FF");
  EXPECT_EQ(SPString(static_cast<int32_t>(10)), "000A");
  EXPECT_EQ(SPString(static_cast<int64_t>(0x123456789AB)), "123456789AB");
  EXPECT_EQ(SPUString(7, true), SPUString(L"0007"));
  // The sign is put in front of the four digits and does not count towards the padding.
  EXPECT_EQ(SPUString(-7, true), SPUString(L"-0007"));
  EXPECT_EQ(SPString(1.5), "1.500000");
  SPUString assigned;
  assigned = static_cast<const char*>(nullptr);
  EXPECT_TRUE(assigned.empty());
  EXPECT_EQ(SPUString(L"1f").HexValue(), 0x1Fu);
  // An empty text yields all bits set rather than zero, so it cannot be mistaken for the number 0.
  EXPECT_EQ(SPUString().HexValue(), 0xFFFFFFFFu);
  EXPECT_EQ(SPWideToInt(L"42"), 42);
  EXPECT_EQ(SPWideToInt(nullptr), -1);
}

// Narrow text is UTF-8 whatever the process's locale: it converts both ways, and a text that is
// not UTF-8 (or a wide text no UTF-8 can carry) converts to nothing.
TEST(SPString, NarrowTextIsUtf8) {
  // Covers sequences of two, three and four bytes in one text, next to plain ASCII.
  EXPECT_EQ(SPUString("caf\xC3\xA9 \xE2\x84\xA2 \xF0\x9F\x98\x80"),
            SPUString(L"caf\u00E9 \u2122 \U0001F600"));
  EXPECT_EQ(SPString(L"caf\u00E9 \u2122 \U0001F600"), "caf\xC3\xA9 \xE2\x84\xA2 \xF0\x9F\x98\x80");
  EXPECT_TRUE(SPUString("caf\xE9").empty());       // Latin-1
  EXPECT_TRUE(SPUString("\xED\xA0\x80").empty());  // an encoded surrogate
  // Built unit by unit because a lone surrogate cannot be written as a universal character name in
  // a literal. The valid 'a' before it is dropped too: conversion is all or nothing.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'\0'};
  EXPECT_TRUE(SPString(surrogate).empty());
  EXPECT_EQ(SPUString("plain"), SPUString(L"plain"));
  EXPECT_EQ(SPString(L"wide"), "wide");
  wchar_t buffer[8];
  // Five bytes of UTF-8 become three wide characters. The buffer is not initialised, so the
  // comparison below depends on ToWide writing the terminator.
  ASSERT_NE(SPString("\xC3\xA9t\xC3\xA9").ToWide(buffer, 6), nullptr);
  EXPECT_EQ(std::wstring(buffer), L"\u00E9t\u00E9");
}

TEST(SPString, SubstringTrimWrapReplace) {
  const SPString text("abcdef");
  // A start of npos gives an empty result, so the outcome of a failed find can be passed straight
  // in. Another start beyond the end throws, as 7 does for six characters, while a count that is
  // too large is cut to what remains.
  EXPECT_TRUE(text.SubString(std::string::npos, 2).empty());
  EXPECT_THROW(text.SubString(7, 1), std::out_of_range);
  EXPECT_EQ(text.SubString(2, 10), "cdef");
  SPUString wide(L"abcdef");
  wide.SetCompareMode(SP_COMPARE_NOCASE);
  EXPECT_TRUE(wide.SubString(std::wstring::npos, 2).empty());
  EXPECT_THROW(wide.SubString(7, 1), std::out_of_range);
  EXPECT_EQ(wide.SubString(2, 10), SPUString(L"cdef"));
  EXPECT_EQ(wide.SubString(2, 10).GetCompareMode(), SP_COMPARE_NOCASE);
  EXPECT_EQ(SPString("  two words  ").Trim(), "two words");
  EXPECT_EQ(SPString("    ").Trim(), "");
  // Trim removes blanks only; a leading tab stays, and so do blanks between words.
  EXPECT_EQ(SPString("\tx ").Trim(), "\tx");
  EXPECT_EQ(SPUString(L"  w  ").Trim(), SPUString(L"w"));
  // With a width of 5, "aaa bbb" would need 7 columns, so the blank between the words becomes the
  // line feed. A word longer than the width has no blank to break at and stays whole, as the next
  // case shows.
  EXPECT_EQ(SPString("aaa bbb ccc").WrapText(5), "aaa\nbbb\nccc");
  EXPECT_EQ(SPString("abcdefghij").WrapText(5), "abcdefghij");
  EXPECT_EQ(SPUString(L"aaa bbb ccc").WrapText(5), SPUString(L"aaa\nbbb\nccc"));
  SPString replaced("a-b-c");
  // The search must go on behind the inserted text. The replacement contains the pattern, so
  // searching it again would never end.
  replaced.Replace("-", "--");
  EXPECT_EQ(replaced, "a--b--c");
  // An empty pattern leaves the text alone; it would otherwise match at every position.
  replaced.Replace("", "x");
  EXPECT_EQ(replaced, "a--b--c");
}

TEST(SPString, TokensAndArgumentLists) {
  std::vector<SPString> tokens;
  // Each character of the first argument is a separator of its own, and the empty piece between
  // the two commas is dropped.
  SPString("a,,b;c").Tokenize(",;", tokens);
  EXPECT_EQ(tokens, (std::vector<SPString>{"a", "b", "c"}));
  // The length is given explicitly because the text contains NULs. Two NULs in a row end the list,
  // so "three" is not returned, and the tokens left from the call above are gone from the result.
  SPString(std::string("one\0two\0\0three", 14)).SplitMultiString(tokens);
  EXPECT_EQ(tokens, (std::vector<SPString>{"one", "two"}));
  std::vector<SPUString> wideTokens;
  SPUString(std::wstring(L"one\0two\0\0three", 14)).SplitMultiString(wideTokens);
  EXPECT_EQ(wideTokens, (std::vector<SPUString>{SPUString(L"one"), SPUString(L"two")}));

  struct Case {
    const char* line;
    std::vector<SPString> arguments;
  };
  // Quotes stay part of the argument and protect the blanks inside them, also when they open in
  // the middle of a word. Two blanks in a row produce an empty argument. An unclosed quote gets
  // its closing mark if a blank follows in the quoted text ("open more), but not if the line ends
  // within the first word ("open).
  const Case cases[] = {
      {"-a -b", {"-a", "-b"}},
      {"-a -b /passthrough=\"x y\"", {"-a", "-b", "/passthrough=\"x y\""}},
      {"\"my file\" -f", {"\"my file\"", "-f"}},
      {"-x \"a b\"", {"-x", "\"a b\""}},
      {"-x \"open", {"-x", "\"open"}},
      {"-x \"open more", {"-x", "\"open more\""}},
      {"-x  -y \"q\"", {"-x", "", "-y", "\"q\""}},
  };
  for (const Case& c : cases) {
    std::vector<SPString> arguments;
    SPString(c.line).SplitArguments(arguments);
    EXPECT_EQ(arguments, c.arguments) << c.line;
  }
}

// Both sizes are in bytes, and the result is the number of bytes written. Zero stands for failure,
// including input that lacks the byte-order mark; the mark itself is not copied to the output.
TEST(SPString, Utf16ToUtf8) {
  uint8_t out[16] = {};
  const uint16_t noMark[] = {0x0041};
  EXPECT_EQ(SPUtf16ToUtf8(noMark, sizeof(noMark), out, sizeof(out)), 0u);
  const uint16_t accent[] = {0xFEFF, 0x00E9};
  ASSERT_EQ(SPUtf16ToUtf8(accent, sizeof(accent), out, sizeof(out)), 2u);
  EXPECT_EQ(out[0], 0xC3);
  EXPECT_EQ(out[1], 0xA9);
  // The two units form one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8.
  const uint16_t pair[] = {0xFEFF, 0xD83D, 0xDE00};
  ASSERT_EQ(SPUtf16ToUtf8(pair, sizeof(pair), out, sizeof(out)), 4u);
  EXPECT_EQ(out[0], 0xF0);
  // A high surrogate with nothing after it fails the whole conversion.
  const uint16_t lastHigh[] = {0xFEFF, 0xD83D};
  EXPECT_EQ(SPUtf16ToUtf8(lastHigh, sizeof(lastHigh), out, sizeof(out)), 0u);
  EXPECT_EQ(SPUtf16ToUtf8(accent, sizeof(accent), out, 1), 0u);  // does not fit
}

// --- files and catalog ------------------------------------------------------------------------

TEST_F(SPFiles, Utf16FilesDecodeWholeCodeUnits) {
  // U+010A carries the byte 0x0A in its low half: it is a character, not a line feed.
  Write("u.xml", Utf16File(u"a\r\nb\u010Ac\u00E9\U0001F600"));
  EXPECT_TRUE(SPString("u.xml").IsUnicodeFile());
  const SPModuleFile file(SPString("u.xml"));
  EXPECT_TRUE(file.IsUnicode());
  // Carriage return and line feed both survive, so reading does not translate line ends. Splitting
  // at the byte 0x0A would shift the units after it by one byte.
  EXPECT_EQ(std::wstring(file.GetContent()), std::wstring(L"a\r\nb\u010Ac\u00E9\U0001F600"));
}

TEST_F(SPFiles, ShortAndPlainFilesAreMultibyteText) {
  // One byte is too short to hold the two-byte mark, so the check has to cope with a file that
  // ends early.
  Write("short", "x");
  EXPECT_FALSE(SPString("short").IsUnicodeFile());
  EXPECT_EQ(SPModuleFile(SPString("short")).GetContent(), SPUString(L"x"));
  Write("plain", "<a>b</a>");
  EXPECT_EQ(SPModuleFile(SPString("plain")).GetContent(), SPUString(L"<a>b</a>"));
}

// A file without the UTF-16 mark is UTF-8 text; one that is not cannot be read, which is an
// error of its own, never an empty document.
TEST_F(SPFiles, FilesWithoutTheMarkAreUtf8) {
  Write("utf8.xml", "<a n=\"Diagnostics\xE2\x84\xA2\"/>");
  EXPECT_EQ(SPModuleFile(SPString("utf8.xml")).GetContent(),
            SPUString(L"<a n=\"Diagnostics\u2122\"/>"));
  // The first text has a Latin-1 byte in the middle; the second ends inside a three-byte sequence,
  // so the end of the file needs checking too.
  for (const char* bytes : {"<a n=\"caf\xE9\"/>", "<a/>\xE2\x84"}) {
    Write("other.xml", bytes);
    try {
      SPModuleFile file{SPString("other.xml")};
      ADD_FAILURE() << bytes << " was read";
    } catch (const SPException& e) {
      EXPECT_EQ(e.GetCode(), SP_ERROR_FILE_OPEN) << bytes;
    }
  }
}

TEST_F(SPFiles, MissingDirectoryAndUnreadableFiles) {
  struct Case {
    const char* name;
    int code;
  };
  // A directory exists under its name but is reported as not found, the same code as for a missing
  // file.
  fs::create_directory("dir.xml");
  Write("locked.xml", "<a/>");
  ::chmod("locked.xml", 0);
  std::vector<Case> cases = {{"missing.xml", SP_ERROR_FILE_NOT_FOUND},
                             {"dir.xml", SP_ERROR_FILE_NOT_FOUND}};
  // Permission bits do not stop root from reading, so this case is added only for other users.
  if (::geteuid() != 0) cases.push_back({"locked.xml", SP_ERROR_FILE_OPEN});
  for (const Case& c : cases) {
    try {
      SPModuleFile file{SPString(c.name)};
      ADD_FAILURE() << c.name << " was read";
    } catch (const SPException& e) {
      EXPECT_EQ(e.GetCode(), c.code) << c.name;
      EXPECT_TRUE(e.GetMessage().empty()) << c.name;  // no catalog here
    }
  }
  SPXMLObject object;
  // A failed load must leave the former document in place, so the content may be replaced only
  // once reading has succeeded.
  object.SetXML(SPUString(L"<kept/>"));
  EXPECT_THROW(object.LoadFromFile(SPString("missing.xml")), SPException);
  EXPECT_EQ(object.GetXML(), SPUString(L"<kept/>"));
}

TEST_F(SPFiles, CatalogLanguagesPlaceholdersAndLineBreaks) {
  // An entry runs from its MessageId line to the line with a single dot and holds one section per
  // language. The sections come in different orders on purpose: German is last in 100 and first in
  // 101, and 102 has none.
  const std::u16string catalog =
      u"; comment line\r\n"
      u"MessageId=100\r\n"
      u"Language=en\r\n"
      u"English %1 and %1%nnext\r\n"
      u"Language=de\r\n"
      u"Deutsch %1\r\n"
      u".\r\n"
      u"MessageId=101\r\n"
      u"Language=de\r\n"
      u"Nur %10 und %1\r\n"
      u"Language=en\r\n"
      u"Only English\r\n"
      u".\r\n"
      u"MessageId=102\r\n"
      u"Language=en\r\n"
      u"Third\r\n"
      u".\r\n"
      u"end\r\n";
  Write("cat.txt", Utf16File(catalog));
  const SPMessageFile german(SPString("cat.txt"), SPString("de"));
  // The second argument is the number of wide strings that follow. It must match them, since a
  // variable argument list does not carry its own length.
  EXPECT_EQ(std::wstring(german.GetMessage(100, 1, L"X")), L"Deutsch X");
  // English comes back here although a German section stands before it. Message 102 falls back to
  // English because it has no other text.
  EXPECT_EQ(std::wstring(german.GetMessage(101, 1, L"X")), L"Only English");
  EXPECT_EQ(std::wstring(german.GetMessage(102, 0)), L"Third");
  const SPMessageFile english(SPString("cat.txt"), SPString());
  // An empty language selects English. Only the first %1 is replaced, the second stays as written,
  // and %n becomes a line feed.
  EXPECT_EQ(std::wstring(english.GetMessage(100, 1, L"X")), L"English X and %1\nnext");
  EXPECT_TRUE(english.GetMessage(999, 0).empty());
  // The catalog is read once per key: a later change of the file is not seen.
  Write("cat.txt", Utf16File(u""));
  EXPECT_FALSE(SPMessageFile(SPString("cat.txt"), SPString("de")).GetMessage(100, 0).empty());
  // A missing catalog gives empty messages instead of the exception that SPModuleFile throws for a
  // missing file.
  EXPECT_TRUE(SPMessageFile(SPString("none.txt"), SPString()).GetMessage(100, 0).empty());
}

// --- XML tag scanner ----------------------------------------------------------------------------

TEST(SPXMLObject, ElementsFoundByTheScanner) {
  struct Case {
    const char* name;
    const wchar_t* document;
    std::vector<std::wstring> elements;  // outer texts of "ActivationRules"
  };
  // The scanner matches text and does not parse XML. It finds elements inside comments, accepts a
  // blank but not a line feed after the name, and respects case. A nested element of the same name
  // ends the outer one at the first end tag, and the inner one is not listed separately. Without
  // an end tag nothing is found.
  const Case cases[] = {
      {"none", L"<?xml version=\"1.0\"?><Package><Other/></Package>", {}},
      {"two rules kept as written",
       L"<P><ActivationRules a=\"1\"><Rule index=\"1\">&amp;</Rule><Rule/></ActivationRules></P>",
       {L"<ActivationRules a=\"1\"><Rule index=\"1\">&amp;</Rule><Rule/></ActivationRules>"}},
      {"self-closing", L"<P><ActivationRules/></P>", {L"<ActivationRules/>"}},
      {"self-closing with a blank", L"<P><ActivationRules /></P>", {L"<ActivationRules />"}},
      {"longer name first",
       L"<ActivationRulesOld>x</ActivationRulesOld><ActivationRules>y</ActivationRules>",
       {L"<ActivationRules>y</ActivationRules>"}},
      {"line feed after the name", L"<ActivationRules\n a=\"1\">x</ActivationRules>", {}},
      {"commented out first",
       L"<!-- <ActivationRules>old</ActivationRules> --><ActivationRules>new</ActivationRules>",
       {L"<ActivationRules>old</ActivationRules>", L"<ActivationRules>new</ActivationRules>"}},
      {"nested",
       L"<ActivationRules><ActivationRules>i</ActivationRules>o</ActivationRules>",
       {L"<ActivationRules><ActivationRules>i</ActivationRules>"}},
      {"no end tag", L"<ActivationRules>x", {}},
      {"other case", L"<activationrules>x</activationrules>", {}},
  };
  for (const Case& c : cases) {
    SPXMLObject object;
    object.SetXML(SPUString(c.document));
    const std::vector<SPUString> found = object.GetElementList(SPUString(L"ActivationRules"));
    std::vector<std::wstring> texts(found.begin(), found.end());
    EXPECT_EQ(texts, c.elements) << c.name;
    // GetElementXML must agree with the list: it returns the first entry, or an empty string if
    // there is none.
    const std::wstring first = c.elements.empty() ? L"" : c.elements.front();
    EXPECT_EQ(std::wstring(object.GetElementXML(SPUString(L"ActivationRules"))), first) << c.name;
  }
  // The value is the raw inner text, with child markup left in.
  EXPECT_EQ(SPXMLObject::GetElementValue(SPUString(L"<a><b/>t</a>"), SPUString(L"a")),
            SPUString(L"<b/>t"));
  EXPECT_TRUE(SPXMLObject::GetElementValue(SPUString(L"<a/>"), SPUString(L"a")).empty());
  EXPECT_EQ(SPXMLObject::GetTagName(SPUString(L"<?xml?><Root a=\"b\">")), SPUString(L"Root"));
}

TEST(SPXMLObject, AttributesChildrenAndEscaping) {
  SPXMLObject object;
  object.SetXML(
      SPUString(L"<Root><Dev id=\"1\" name=\"A\"/><Dev id=\"2\" name=\"B\"/><x>1</x></Root>"));
  EXPECT_EQ(object.GetAttributeValues(SPUString(L"Dev"), SPUString(L"name")),
            (std::vector<SPUString>{SPUString(L"A"), SPUString(L"B")}));
  EXPECT_EQ(object.GetAttributeInt(SPUString(L"Dev"), SPUString(L"id")), 1);
  // A missing attribute reads as 0, so the caller cannot tell it from an attribute whose value is
  // 0.
  EXPECT_EQ(object.GetAttributeInt(SPUString(L"Dev"), SPUString(L"none")), 0);
  // Reads as: the name of the Dev whose id is 2. The wanted attribute comes first, then the one to
  // match and its value.
  EXPECT_EQ(object.SelectAttribute(SPUString(L"Dev"), SPUString(L"name"), SPUString(L"id"),
                                   SPUString(L"2")),
            SPUString(L"B"));
  EXPECT_EQ(SPXMLObject::GetChildElements(
                SPUString(L"<Root><Dev>a</Dev><Dev>b</Dev><x>1</x></Root>"), SPUString(L"Dev")),
            (std::vector<SPUString>{SPUString(L"<Dev>a</Dev>"), SPUString(L"<Dev>b</Dev>")}));
  // The blanks around the CDATA content are trimmed.
  EXPECT_EQ(SPXMLObject::GetCDataValue(SPUString(L"<a><![CDATA[ v ]]></a>"), SPUString(L"a")),
            SPUString(L"v"));
  // Despite its name the call appends: x becomes xv. It changes both elements, and the
  // self-closing one is opened to take the value.
  EXPECT_EQ(
      SPXMLObject::SetElementValue(SPUString(L"<a>x</a><a/>"), SPUString(L"a"), SPUString(L"v")),
      SPUString(L"<a>xv</a><a>v</a>"));
  EXPECT_EQ(SPXMLObject::EscapeText(SPUString(L"&amp; < &")), SPUString(L"&amp; &lt; &amp;"));
  EXPECT_EQ(SPXMLObject::UnescapeText(SPUString(L"&amp;lt;")), SPUString(L"<"));
  // An attribute without a value is left out. Each one written brings a blank before and after it,
  // hence the two blanks between a and b and the one before the bracket.
  EXPECT_EQ(
      SPXMLObject::BuildElement(SPUString(L"e"),
                                {SPXMLAttribute(SPString("a"), "1"),
                                 SPXMLAttribute(SPString("b"), "<"), SPXMLAttribute(SPString("c"))},
                                SPUString(L"t")),
      SPUString(L"<e a=\"1\"  b=\"&lt;\" >t</e>"));
}

}  // namespace

namespace {

TEST(SPXMLObject, FilterDocumentKeepsListedNodesAndTheSystemParts) {
  SPXMLObject object;
  object.SetXML(SPUString(
      L"<Inventory><Device id=\"A1\"><V>1</V></Device><Device id=\"b2\"/><Device id=\"c3\"/>"
      L"<Device/><Info><OperatingSystem name=\"x\"/></Info><System id=\"0A6B\"/></Inventory>"));
  // The id list may be separated by commas or semicolons and ignores case: a1 keeps A1 and B2
  // keeps b2. An id that matches nothing, like zz, does no harm. A kept node keeps its children,
  // and the OperatingSystem and System elements stay without being listed.
  const std::wstring filtered = object.FilterDocument("a1,B2;zz", "//Device", "id");
  EXPECT_NE(filtered.find(L"<Inventory>"), std::wstring::npos) << filtered;
  EXPECT_NE(filtered.find(L"<Device id=\"A1\"><V>1</V></Device>"), std::wstring::npos) << filtered;
  EXPECT_NE(filtered.find(L"<Device id=\"b2\"/>"), std::wstring::npos) << filtered;
  EXPECT_EQ(filtered.find(L"c3"), std::wstring::npos) << filtered;
  EXPECT_NE(filtered.find(L"<OperatingSystem name=\"x\"/>"), std::wstring::npos) << filtered;
  EXPECT_NE(filtered.find(L"<System id=\"0A6B\"/>"), std::wstring::npos) << filtered;

  // A document that does not parse and a path expression that is not valid both give an empty
  // result rather than an exception.
  SPXMLObject broken;
  broken.SetXML(SPUString(L"<Inventory>"));
  EXPECT_TRUE(broken.FilterDocument("a", "//Device", "id").empty());
  EXPECT_TRUE(object.FilterDocument("a", "//[", "id").empty());
}

// A reference counts only with its semicolon, so the ampersand of "&ltx" is escaped like a bare
// one.
TEST(SPXMLObject, EveryReservedCharacterEscapesAndUnescapes) {
  struct Case {
    const wchar_t* plain;
    const wchar_t* escaped;
  };
  // Escaping keeps a reference that is already there and escapes a bare '&'.
  const Case escapes[] = {
      {L"a&b<c>d\"e'f", L"a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {L"&amp;&lt;&gt;&quot;&apos;", L"&amp;&lt;&gt;&quot;&apos;"},
      {L"&ltx &", L"&amp;ltx &amp;"},
      {L"plain", L"plain"},
  };
  for (const Case& c : escapes)
    EXPECT_EQ(SPXMLObject::EscapeText(SPUString(c.plain)), SPUString(c.escaped)) << c.plain;
  // Unescaping replaces each reference in turn, "&amp;" first, until none of it is left.
  const Case unescapes[] = {
      {L"<>\"'&", L"&lt;&gt;&quot;&apos;&amp;"},
      {L"&", L"&amp;amp;"},
      {L"<>\"'", L"&amp;lt;&amp;gt;&amp;quot;&amp;apos;"},
      {L"<amp;", L"&lt;amp;"},
      {L"'lt;", L"&apos;lt;"},
  };
  // "&amp;lt;" turns into "&lt;" in the first step and into "<" in a later one, so text escaped
  // twice is undone in a single call. "&lt;amp;" stops at "<amp;" because no ampersand is left.
  for (const Case& c : unescapes)
    EXPECT_EQ(SPXMLObject::UnescapeText(SPUString(c.escaped)), SPUString(c.plain)) << c.escaped;
}

TEST(SPXMLObject, ParserMessagesStayOffTheConsole) {
  SPXMLObject undecodable;
  undecodable.SetXML(
      SPUString(L"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x81\xff\x82</r>"));
  ::testing::internal::CaptureStderr();
  // The result is ignored; what matters is that decoding the bytes under the declared encoding
  // prints nothing to standard error.
  undecodable.FilterDocument("a", "//r", "id");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

TEST(SPSystem, TerminalWidthLanguageAndUser) {
  // Standard input that is not a terminal: 80 columns.
  const int saved = ::dup(STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDONLY);
  // Both descriptors are checked before standard input is replaced, so a failure here returns with
  // it untouched.
  ASSERT_GE(saved, 0);
  ASSERT_GE(null, 0);
  ::dup2(null, STDIN_FILENO);
  // An EXPECT, not an ASSERT: the test must go on to restore standard input even when the width is
  // wrong.
  EXPECT_EQ(SPGetTerminalWidth(), 80);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null);
  EXPECT_EQ(SPGetDefaultLanguage(), "en");
  EXPECT_EQ(SPIsRootUser(), ::geteuid() == 0);
  // The message is given as narrow text and must be readable in both narrow and wide form.
  SPException error(7, "narrow text");
  EXPECT_STREQ(error.GetMessageTextC(), "narrow text");
  EXPECT_EQ(std::wstring(error.GetMessageW()), L"narrow text");
}

}  // namespace
