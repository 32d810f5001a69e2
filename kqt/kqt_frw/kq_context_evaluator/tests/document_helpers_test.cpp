/*
 * Checks the value parsers and the pull-based XML reader that turn documents into records. It
 * starts with plain functions on single attribute values, goes on to the readers that append one
 * record per element, and then follows ElementPath, XmlPullReader and walk_document event by
 * event. Messages count as results too: a bad PCI id is reported on standard output, while unknown
 * attributes, walk lines and parser messages are looked for in the debug log. Reader tests call
 * next() until EndOfDocument or Error and take the name, attributes or text of the event just
 * returned.
 */
#include "kq_context_evaluator/document_helpers.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/debug_log_capture.h"
#include "testing/test_kit.h"

namespace tarnwick {
namespace {

using testing::DebugLogCapture;
using testing::TempFolder;

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string printed(F&& f) {
  ::testing::internal::CaptureStdout();
  // GoogleTest allows one capture of standard output at a time, so f must not start another one.
  f();
  return ::testing::internal::GetCapturedStdout();
}

// Matches are counted without overlap, because the search goes on behind the last match: "aa" is
// found twice in "aaaa", not three times. The needle must not be empty, since an empty one would
// match at the same position again and the loop would not end.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// The cases fit a signed 64-bit hexadecimal number that is written back in upper case with at
// least two digits. So 000F loses two of its zeros and becomes 0x0F, 5 gains one and becomes 0x05,
// and -1 comes back as its two's complement, sixteen Fs. A doubled 0x prefix is accepted.
TEST(NormalizePciId, WrittenForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"0x1a2b", "0x1A2B"},
      {"1a2b", "0x1A2B"},
      {"1A2B", "0x1A2B"},
      {"0x0x1A2B", "0x1A2B"},
      {"5", "0x05"},
      {"0", "0x00"},
      {"+10", "0x10"},
      {"000F", "0x0F"},
      {"7FFFFFFFFFFFFFFF", "0x7FFFFFFFFFFFFFFF"},
      {"-1", "0xFFFFFFFFFFFFFFFF"},
      {"-8000000000000000", "0x8000000000000000"},
  };
  for (const auto& [input, expected] : cases) {
    std::string result;
    // A valid id must print nothing, so the call runs inside the capture and hands its result out
    // through the captured reference.
    EXPECT_EQ(printed([&] { result = normalize_pci_id(input); }), "") << input;
    EXPECT_EQ(result, expected) << input;
  }
}

// The fallback 0x0000 has four digits and so differs from a real zero, which is written 0x00. Only
// the lower-case 0x counts as a prefix, a sign needs digits after it, and blanks are not skipped.
// 8000000000000000 is one above the largest signed 64-bit value and fails, although the same
// digits with a minus sign are accepted above.
TEST(NormalizePciId, FailuresPrintOneLineAndGiveZero) {
  for (const char* input : {"", "0x", "0X1F", "12g4", "-", "+", " 1A", "8000000000000000",
                            "-8000000000000001", "123456789ABCDEF01"}) {
    std::string result;
    const std::string out = printed([&] { result = normalize_pci_id(input); });
    EXPECT_EQ(result, "0x0000") << input;
    EXPECT_EQ(count(out, "Failed with error : "), 1u) << input;
    EXPECT_EQ(out.back(), '\n') << input;
  }
}

// A rejected word gives nullopt and not false, so the caller can tell an unreadable value from a
// real false.
TEST(ParseAttributes, BooleansAcceptOnlyExactWords) {
  EXPECT_EQ(parse_bool_attribute("true"), std::optional<bool>(true));
  EXPECT_EQ(parse_bool_attribute("false"), std::optional<bool>(false));
  for (const char* text : {"1", "0", "True", "yes", "", " true", "false "}) {
    EXPECT_EQ(parse_bool_attribute(text), std::nullopt) << text;
  }
}

// One leading plus is allowed, a second one or a minus is not. Values are decimal, so 0x10 fails
// at the x. 4294967295 is the largest 32-bit value; one more must be refused and not wrap round to
// 0.
TEST(ParseAttributes, UnsignedDecimals) {
  EXPECT_EQ(parse_u32_attribute("0"), 0u);
  EXPECT_EQ(parse_u32_attribute("+30"), 30u);
  EXPECT_EQ(parse_u32_attribute("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u64_attribute("18446744073709551615"), 18446744073709551615ull);
  for (const char* text : {"", "+", "-5", "12s", " 1", "0x10", "4294967296", "++1"}) {
    EXPECT_EQ(parse_u32_attribute(text), std::nullopt) << text;
  }
  // This is 2 to the power of 64, one more than the 64-bit type can hold.
  EXPECT_EQ(parse_u64_attribute("18446744073709551616"), std::nullopt);
}

// An absent attribute and an unreadable one end differently: the absent one leaves its field
// empty, the unreadable one gives 0x0000 and a printed line.
TEST(AttributeReaders, PciInfoNormalisesAndKeepsAbsentFieldsEmpty) {
  std::vector<PciInfo> infos;
  const std::string out = printed([&] {
    read_pci_info_attributes(infos, {{"deviceID", "0x1a2b"},
                                     {"vendorID", "3C4D"},
                                     {"subDeviceID", ""},
                                     {"subVendorID", "0X1F"}});
  });
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], (PciInfo{"0x1A2B", "0x3C4D", "0x0000", "0x0000"}));
  // The two lines come from the empty subDeviceID and from subVendorID, whose upper-case 0X is not
  // a prefix.
  EXPECT_EQ(count(out, "Failed with error : "), 2u);

  // Fields that are absent are not parsed at all, so nothing may be printed for them. The second
  // call appends a record and leaves the first one as it was.
  const std::string quiet = printed([&] {
    read_pci_info_attributes(infos, {{"vendorID", "8086"}});
  });
  EXPECT_EQ(quiet, "");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[1], (PciInfo{"", "0x8086", "", ""}));
}

TEST(AttributeReaders, UnknownAttributesAreLoggedByLocalName) {
  DebugLogCapture log;
  std::vector<DisplayText> displays;
  read_display_attributes(displays, {{"lang", "en"}, {"space", "preserve"}});
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].lang, "en");
  EXPECT_EQ(displays[0].text, "");
  EXPECT_TRUE(log.contains("default() space"));

  std::vector<PciInfo> infos;
  // Attribute names are compared with their case: DeviceID is not deviceID, so the field stays
  // empty and the name is logged as unknown.
  read_pci_info_attributes(infos, {{"DeviceID", "1234"}});
  EXPECT_EQ(infos[0].device_id, "");
  EXPECT_TRUE(log.contains("default() DeviceID"));
}

// Text attributes keep their blanks, and an empty revision number is no error. Typed attributes
// that do not parse leave false or 0: "1" is not a boolean here, and 0x10 is not a decimal. The
// second record shows the accepted forms, with +16 read as 16.
TEST(AttributeReaders, OperatingSystemTakesTextsUnchangedAndParsesTypes) {
  std::vector<OperatingSystemInfo> systems;
  read_operating_system_attributes(systems, {{"osCode", "LIN"},
                                             {"osVendor", " Acme "},
                                             {"majorVersion", "9"},
                                             {"revisionNumber", ""},
                                             {"preinstallationEnvironment", "1"},
                                             {"suiteMask", "0x10"}});
  read_operating_system_attributes(systems,
                                   {{"preinstallationEnvironment", "true"}, {"suiteMask", "+16"}});
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0].os_code, "LIN");
  EXPECT_EQ(systems[0].os_vendor, " Acme ");
  EXPECT_EQ(systems[0].major_version, "9");
  EXPECT_FALSE(systems[0].preinstallation_environment);
  EXPECT_EQ(systems[0].suite_mask, 0u);
  EXPECT_TRUE(systems[0].displays.empty());
  EXPECT_TRUE(systems[1].preinstallation_environment);
  EXPECT_EQ(systems[1].suite_mask, 16u);
}

TEST(ElementPathTest, FollowsStartAndEndTags) {
  ElementPath path;
  EXPECT_EQ(path.str(), "");
  path.start("SoftwareComponent");
  path.start("SupportedDevices");
  path.start("Device");
  EXPECT_EQ(path.str(), "/SoftwareComponent/SupportedDevices/Device");
  // A child that opens and closes must leave the path of its parent unchanged, so that later
  // siblings are matched under the same path.
  path.start("PCIInfo");
  path.end("PCIInfo");
  EXPECT_EQ(path.str(), "/SoftwareComponent/SupportedDevices/Device");
  path.end("Device");
  EXPECT_EQ(path.str(), "/SoftwareComponent/SupportedDevices");
  // An end tag that does not close the last segment empties the path.
  path.end("Other");
  EXPECT_EQ(path.str(), "");
  // "Devices" ends with "s" but the remaining text does not end with "/".
  path.start("Devices");
  path.end("s");
  // Cutting off the name alone would have left "/Device" here, the path of another element.
  EXPECT_EQ(path.str(), "");
}

// The text is held in memory as single bytes although it declares UTF-16, so for_text must not
// decode it by that declaration. The prefix k is dropped from both the element and its attribute,
// and the namespace declaration on r does not appear among the attributes.
TEST(XmlPullReaderTest, PrefixedElementsUseLocalNamesAndEmptyElementsEnd) {
  auto reader = XmlPullReader::for_text(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
      "<r xmlns:k=\"urn:k\"><k:Device k:id=\"7\"/><![CDATA[a<b]]>text</r>");
  ElementPath path;
  std::vector<std::string> seen;
  for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument;) {
    // The assertion also ends the test, which the loop needs: after an error next() returns Error
    // again and EndOfDocument would not come.
    ASSERT_NE(e, XmlEvent::Error) << reader->error_description();
    if (e == XmlEvent::StartElement) {
      path.start(reader->local_name());
      seen.push_back(path.str());
      for (const auto& a : reader->attributes()) seen.push_back(a.local_name + "=" + a.value);
    } else if (e == XmlEvent::EndElement) {
      // The path is shortened before it is recorded, so the end of Device shows its parent "/r"
      // and the end of r shows an empty path.
      path.end(reader->local_name());
      seen.push_back("end " + path.str());
    } else if (e == XmlEvent::CData) {
      seen.push_back("cdata " + reader->text());
    } else if (e == XmlEvent::Text) {
      seen.push_back("text " + reader->text());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/r", "/r/Device", "id=7", "end /r", "cdata a<b",
                                            "text text", "end "}));
}

// An empty tag such as b gives the same pair of events as a written start and end tag. The line
// break and blanks in c arrive as Whitespace and not as Text. The CDATA size is recorded once per
// event, so a section delivered in pieces would add entries and fail the comparison.
TEST(XmlPullReaderTest, EveryElementEndsOnceAndLongCdataArrivesWhole) {
  const std::string long_text(5000, 'x');
  auto reader =
      XmlPullReader::for_text("<r><a></a><b/><c>\n  </c><d><![CDATA[" + long_text + "]]></d></r>");
  std::vector<std::string> seen;
  for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument;) {
    ASSERT_NE(e, XmlEvent::Error) << reader->error_description();
    if (e == XmlEvent::StartElement) seen.push_back("<" + reader->local_name());
    if (e == XmlEvent::EndElement) seen.push_back("/" + reader->local_name());
    if (e == XmlEvent::Whitespace) seen.push_back("blank");
    if (e == XmlEvent::CData) seen.push_back("cdata " + std::to_string(reader->text().size()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"<r", "<a", "/a", "<b", "/b", "<c", "blank", "/c", "<d",
                                            "cdata 5000", "/d", "/r"}));
}

// Neighbouring sections must not be merged, because callers that keep the last section depend on
// the borders between them. The text "x]]>y" has to be split over two sections and so arrives as
// "x]]" and ">y". An empty section still gives an event with empty text.
TEST(XmlPullReaderTest, AdjacentCdataSectionsArriveOneByOne) {
  const struct {
    const char* label;
    const char* document;
    std::vector<std::string> sections;
  } cases[] = {
      {"two sections", "<d><![CDATA[a]]><![CDATA[b]]></d>", {"a", "b"}},
      {"split end marker", "<d><![CDATA[x]]]]><![CDATA[>y]]></d>", {"x]]", ">y"}},
      {"text between", "<d><![CDATA[a]]>t<![CDATA[b]]></d>", {"a", "b"}},
      {"empty sections", "<d><![CDATA[]]><![CDATA[]]></d>", {"", ""}},
  };
  for (const auto& c : cases) {
    auto reader = XmlPullReader::for_text(c.document);
    std::vector<std::string> sections;
    for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument;) {
      ASSERT_NE(e, XmlEvent::Error) << c.label << ": " << reader->error_description();
      if (e == XmlEvent::CData) sections.push_back(reader->text());
    }
    EXPECT_EQ(sections, c.sections) << c.label;
  }
}

TEST(XmlPullReaderTest, ParserMessagesGoToTheDebugLogNotToStandardError) {
  const TempFolder temp("kq_xml_messages");
  const std::string pattern = temp.path();
  const std::string path = pattern + "/doc.xml";
  const struct {
    const char* label;
    std::string bytes;
    bool conversion_message;  // libxml2's converter complains outside the parser's own report
  } cases[] = {
      // Declared encodings that do not decode the bytes.
      {"bad Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x81\xff\x82</r>", true},
      {"bad EUC-JP", "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><r>\xff\xfe</r>", true},
      {"bad UTF-16", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r>\xff\xfe\xfd</r>", false},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"no-such-code\"?><r>x</r>", false},
      {"bad bytes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\x28</r>", false},
      {"not well-formed", "<r><a></r>", false},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened for reading. Truncating removes the document of the previous case.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    DebugLogCapture log;
    ::testing::internal::CaptureStderr();
    {
      // The inner block destroys the reader before the captured text is fetched, so messages
      // written during its cleanup would be noticed as well.
      auto reader = XmlPullReader::for_fd(fd);
      for (XmlEvent e = reader->next(); e != XmlEvent::EndOfDocument && e != XmlEvent::Error;
           e = reader->next()) {
      }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.label;
    // Only the flagged cases have to leave a message in the log; for the others it is enough that
    // standard error stays empty.
    if (c.conversion_message) {
      EXPECT_NE(log.text().find("XML parser: "), std::string::npos) << c.label;
    }
    ::close(fd);
  }
}

// The end tag of r meets the open c and raises the error. All events up to the start of c must
// still be delivered, and no end is made up for c.
TEST(XmlPullReaderTest, EventsBeforeAnErrorArriveFirst) {
  // The parser meets the error after the first element is complete.
  auto reader = XmlPullReader::for_text("<r><a x=\"1\"/><b>text</b><c></r>");
  std::vector<std::string> seen;
  XmlEvent e;
  // The loop also stops at EndOfDocument, so a reader that misses the error fails the check below
  // and does not loop for ever.
  while ((e = reader->next()) != XmlEvent::Error && e != XmlEvent::EndOfDocument) {
    if (e == XmlEvent::StartElement) seen.push_back("<" + reader->local_name());
    if (e == XmlEvent::EndElement) seen.push_back("/" + reader->local_name());
    if (e == XmlEvent::Text) seen.push_back(reader->text());
  }
  EXPECT_EQ(e, XmlEvent::Error);
  EXPECT_EQ(seen, (std::vector<std::string>{"<r", "<a", "/a", "<b", "text", "/b", "<c"}));
}

TEST(XmlPullReaderTest, ErrorsCarryLineAndColumn) {
  auto reader = XmlPullReader::for_text("<a>\n<b></a>");
  XmlEvent e;
  while ((e = reader->next()) != XmlEvent::Error && e != XmlEvent::EndOfDocument) {
  }
  ASSERT_EQ(e, XmlEvent::Error);
  // Searching backwards from position 0 tests for a prefix. The column is left open, while the
  // line must be 2, where the wrong end tag stands.
  EXPECT_EQ(reader->error_description().rfind("line 2, column ", 0), 0u)
      << reader->error_description();
  // The error state lasts: another call gives Error again and does not go on with the rest of the
  // document.
  EXPECT_EQ(reader->next(), XmlEvent::Error);
}

TEST(XmlPullReaderTest, ExternalEntitiesAreNotLoaded) {
  auto reader =
      XmlPullReader::for_text("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>");
  std::string texts;
  for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument && e != XmlEvent::Error;) {
    // The text of each event is collected, whatever its kind, so loaded content would be found
    // wherever it turned up. Ending with an error or reaching the end are both accepted.
    texts += reader->text();
  }
  EXPECT_EQ(texts.find("root:"), std::string::npos);
}

// Whatever a document asks for, neither an external entity nor an external DTD is loaded, also
// when the reader works on a file descriptor.
TEST(XmlPullReaderTest, ExternalEntitiesAndDtdsAreNotLoadedFromTextOrFile) {
  const TempFolder temp("kqt_xxe");
  const std::string folder = temp.path();
  // The files really exist, since a reader that tried to load a missing one would also return no
  // text and the test would prove nothing.
  std::ofstream(folder + "/secret.txt") << "secret-content";
  std::ofstream(folder + "/outer.dtd") << "<!ENTITY d \"dtd-content\">";
  // The documents take three routes to an outside file: an external general entity, an external
  // DTD, and a parameter entity that pulls in the DTD from the internal subset.
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + folder + "/secret.txt\">]><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"file://" + folder + "/outer.dtd\"><r>&d;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + folder + "/outer.dtd\"> %p;]><r>&d;</r>",
  };
  for (const auto& document : documents) {
    std::ofstream(folder + "/doc.xml") << document;
    const int fd = ::open((folder + "/doc.xml").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<XmlPullReader> readers[] = {XmlPullReader::for_text(document),
                                                XmlPullReader::for_fd(fd)};
    ::close(fd);
    // The descriptor is already closed when the first event is pulled, so a reader made by for_fd
    // must not need the caller's descriptor afterwards.
    for (auto& reader : readers) {
      std::string texts;
      for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument && e != XmlEvent::Error;) {
        texts += reader->text();
      }
      EXPECT_EQ(texts.find("secret-content"), std::string::npos) << document;
      EXPECT_EQ(texts.find("dtd-content"), std::string::npos) << document;
    }
  }
}

// Nested internal entities are not expanded into the text: a small document cannot blow up into
// gigabytes of character data.
TEST(XmlPullReaderTest, NestedInternalEntitiesAreNotExpanded) {
  std::string dtd = "<!DOCTYPE r [<!ENTITY e0 \"lol\">";
  // Each level refers ten times to the level below: e1 stands for 30 characters, e2 for 300 and e9
  // for 3,000,000,000.
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  auto reader = XmlPullReader::for_text(dtd + "]><r>&e9;</r>");
  std::size_t text_size = 0;
  for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument && e != XmlEvent::Error;) {
    text_size += reader->text().size();
  }
  EXPECT_LT(text_size, 1000u);
}

// A comment gives no event, not even Other, which is recorded here so that one would show. It
// still divides the text around it: x and y arrive as two Text events.
TEST(XmlPullReaderTest, CommentsAreSkipped) {
  auto reader = XmlPullReader::for_text("<!-- a --><r><!-- b --><a/>x<!-- c -->y</r><!-- d -->");
  std::vector<std::string> seen;
  for (XmlEvent e; (e = reader->next()) != XmlEvent::EndOfDocument;) {
    ASSERT_NE(e, XmlEvent::Error) << reader->error_description();
    if (e == XmlEvent::StartElement) seen.push_back("<" + reader->local_name());
    if (e == XmlEvent::EndElement) seen.push_back("/" + reader->local_name());
    if (e == XmlEvent::Text) seen.push_back(reader->text());
    if (e == XmlEvent::Other) seen.push_back("other");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"<r", "<a", "/a", "x", "y", "/r"}));
}

// A document without a root element is malformed, so the reader must not report it as a normal
// end.
TEST(XmlPullReaderTest, EmptyTextIsAnError) {
  auto reader = XmlPullReader::for_text("");
  EXPECT_EQ(reader->next(), XmlEvent::Error);
}

// The conventions every document reader of this module shares: one default line at the start
// (none before an error), an empty line for CDATA, the default line for events no step takes, the
// end at the document's element or at a reader error.
TEST(DocumentWalk, StepsAndLinesOfEachEvent) {
  // One walk and its two expected transcripts: calls lists the callbacks in order, each closed by
  // a bar, and lines is the debug log, where a default line shows as D followed by an empty line.
  struct Case {
    const char* name;
    const char* document;
    bool with_text;
    bool line_at_end;
    const char* calls;
    const char* lines;
  };
  // In the first case the log gets D at the start, D for the processing instruction, which no step
  // takes, and an empty line for the CDATA. The walk stops at the end of r, so the element after
  // it is not reached and no closing line is written, although line_at_end is set. The x documents
  // do not stop there, because ends_document returns false for x; they run to the end of the
  // document, where line_at_end decides about a second D.
  const Case cases[] = {
      {"EndsAtTheDocumentsElement", "<?pi?><r a=\"1\"><c>t<![CDATA[x]]></c></r><after/>", true,
       true, "start /r a|start /r/c|text /r/c t|end c|end r|", "D\n\nD\n\n\n\n"},
      {"TextWithoutAStepGetsTheDefaultLine", "<r>t</r>", false, false, "start /r|end r|",
       "D\n\nD\n\n"},
      {"DocumentEndWithItsLine", "<x/>", true, true, "start /x|end x|", "D\n\nD\n\n"},
      {"DocumentEndWithoutItsLine", "<x/>", true, false, "start /x|end x|", "D\n\n"},
      {"ErrorFirstHasNoStartLine", "", true, true, "", "Error: "},
      {"ErrorLaterEndsTheWalk", "<r><c></r><r/>", true, true, "start /r|start /r/c|",
       "D\n\nError: "},
  };
  for (const Case& c : cases) {
    std::string calls;
    DebugLogCapture log;
    auto reader = XmlPullReader::for_text(c.document);
    // An empty text function stands for a missing text step. The walk must then write the default
    // line and not call it.
    walk_document(
        *reader,
        {.default_line = "D",
         .start =
             [&calls](const std::string& path, const std::vector<XmlAttribute>& a) {
               calls += "start " + path + (a.empty() ? "" : " " + a[0].local_name) + "|";
             },
         .ends_document =
             [&calls](const std::string& name) {
               calls += "end " + name + "|";
               return name == "r";
             },
         .text =
             c.with_text
                 ? [&calls](const std::string& path,
                            const std::string& text) { calls += "text " + path + " " + text + "|"; }
                 : std::function<void(const std::string&, const std::string&)>(),
         .default_line_at_end = c.line_at_end});
    EXPECT_EQ(calls, c.calls) << c.name;
    // The reader's own description of an error is not part of the convention.
    std::string lines = log.text();
    // "Error: " has 7 characters, so the cut keeps the marker and drops the description behind it.
    if (const auto at = lines.find("Error: "); at != std::string::npos) lines.resize(at + 7);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick
