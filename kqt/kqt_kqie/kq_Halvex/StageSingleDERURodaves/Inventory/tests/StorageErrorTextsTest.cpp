// Storage error texts: the shipped ErrorCodes.xml and the fixed answers for
// files that cannot serve.
#include <string>

#include <gtest/gtest.h>

#include "StorageErrorTexts.h"
#include "TempFolder.h"

namespace {

// Checks lookupStorageErrorText, which takes the path of an XML table and a code and returns the
// text to show. The first test reads the shipped table and pins its texts and its range of codes.
// The others write small tables into a fresh working folder and look them up by relative name, so
// they depend on the fixture having changed the current folder. A table that cannot serve still
// gives a text, never an exception the caller would have to handle.
const std::string kShipped = KQT_SHIPPED_ERROR_CODES;
// The leading line feed is part of the answer, and the comparisons below are exact.
const std::string kNotFound = "\nInternal Error: ErrorCode not Found in ErrorCodes File";

}  // namespace

TEST(StorageErrorTexts, TheShippedFileHasOneRowPerCodeWithTheDocumentedTexts) {
  const struct {
    int code;
    const char* text;
  } rows[] = {
      {0, "Execution Successful: The request was executed successfully"},
      {2,
       "Session Failure - The request was made without creating a session. Session has not "
       "started"},
      {15,
       "IPMI driver is not installed. Please install the driver and then reboot the system. After "
       "reboot, run "
       "the Update Package again."},
      {16,
       "IPMI driver is disabled. Please enable or load the driver and then reboot the system. "
       "After reboot, "
       "run the Update Package again"},
      {20, "Pansetter Failure - PNX is not present or is broken"},
      {21, "Pansetter Failure - PNX access is turned OFF"},
      {29, "Session Failure - A session is already present; another session cannot be started"},
      {32, "KVL Failure - An invalid update KVL request was made"},
      {46, "IPMI Driver/Library Intialization Failure"},
      {52, "This Operating System is not supported"},
      {55, "System Services is disabled"},
      {65, "USB is not enabled. Please enable USB and try update again"},
      {69, "TW is not Available"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(lookupStorageErrorText(kShipped, row.code), row.text) << row.code;

  // Walks the whole range so that a gap in the table shows up: 73 must still have a text of its
  // own, while 74, the first code past the end, gets the fixed answer. 255 is the largest code an
  // 8-bit unsigned char can carry.
  for (int code = 0; code <= 73; ++code) {
    const std::string text = lookupStorageErrorText(kShipped, code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_NE(text, kNotFound) << code;
  }
  EXPECT_EQ(lookupStorageErrorText(kShipped, 74), kNotFound);
  EXPECT_EQ(lookupStorageErrorText(kShipped, 255), kNotFound);

  // Multi-line rows keep their line breaks and tabs; the two session-busy rows agree.
  const std::string usbArbitration = lookupStorageErrorText(kShipped, 56);
  // Under XML rules a raw line break or tab inside an attribute value is read as a blank, so these
  // have to survive the parsing to be found here.
  EXPECT_NE(usbArbitration.find("\n\t"), std::string::npos);
  const std::string busy = lookupStorageErrorText(kShipped, 5);
  EXPECT_NE(busy.find("\n\t"), std::string::npos);
  EXPECT_EQ(busy, lookupStorageErrorText(kShipped, 63));
}

class StorageErrorTextsFile : public TempFolderTest {};

TEST_F(StorageErrorTextsFile, FilesThatCannotServeGiveTheirFixedTexts) {
  // Codes are read leniently: " 15" and "15abc" both count as 15, and a row without CodeNo counts
  // as 0, so it wins over a later row that says 0 outright. A matching row without a text gives an
  // empty string, not the not-found answer.
  const struct {
    const char* name;
    const char* content;  // null: no file
    int code;
    std::string expected;
  } cases[] = {
      {"missing file", nullptr, 2, "ErrorCodes File is missing"},
      {"empty file", "", 2, "ErrorCodes File is missing"},
      {"not XML", "ErrorCodes", 2, "ErrorCodes File is missing"},
      {"foreign root", "<Codes><ErrorCode CodeNo=\"2\" Discription=\"x\"/></Codes>", 2,
       "ErrorCodes File Root node failure"},
      {"no row for the code",
       "<ErrorCodes><ErrorCode CodeNo=\"1\" Discription=\"one\"/></ErrorCodes>", 2, kNotFound},
      {"blank before the number",
       "<ErrorCodes><ErrorCode CodeNo=\" 15\" Discription=\"fifteen\"/></ErrorCodes>", 15,
       "fifteen"},
      {"digits then letters",
       "<ErrorCodes><ErrorCode CodeNo=\"15abc\" Discription=\"fifteen\"/></ErrorCodes>", 15,
       "fifteen"},
      {"row without CodeNo reads as 0",
       "<ErrorCodes><ErrorCode Discription=\"zero\"/><ErrorCode CodeNo=\"0\" "
       "Discription=\"later\"/></ErrorCodes>",
       0, "zero"},
      {"first matching row wins",
       "<ErrorCodes><ErrorCode CodeNo=\"7\" Discription=\"first\"/><ErrorCode CodeNo=\"7\" "
       "Discription=\"second\"/></ErrorCodes>",
       7, "first"},
      {"row without Discription", "<ErrorCodes><ErrorCode CodeNo=\"9\"/></ErrorCodes>", 9, ""},
      {"other elements are skipped",
       "<ErrorCodes><Note CodeNo=\"3\" Discription=\"note\"/><ErrorCode CodeNo=\"3\" "
       "Discription=\"row\"/>"
       "</ErrorCodes>",
       3, "row"},
  };
  for (const auto& c : cases) {
    // Drops the table of the case before; otherwise a case with null content would read a leftover
    // file. Removing a file that is not there is no error.
    std::filesystem::remove(m_dir / "ErrorCodes.xml");
    if (c.content != nullptr) write(m_dir / "ErrorCodes.xml", c.content);
    EXPECT_EQ(lookupStorageErrorText("ErrorCodes.xml", c.code), c.expected) << c.name;
  }
}

TEST_F(StorageErrorTextsFile, AnExternalEntityIsNeitherFetchedNorExpanded) {
  // The entity's target really exists beside the table, so a parser that did expand it would bring
  // this text into the answer.
  write(m_dir / "secret.txt", "top secret");
  write(m_dir / "ErrorCodes.xml",
        "<?xml version=\"1.0\"?><!DOCTYPE ErrorCodes [<!ENTITY leak SYSTEM \"secret.txt\">]>"
        "<ErrorCodes><ErrorCode CodeNo=\"1\" Discription=\"&leak;\"/></ErrorCodes>");
  EXPECT_EQ(lookupStorageErrorText("ErrorCodes.xml", 1).find("top secret"), std::string::npos);
}
