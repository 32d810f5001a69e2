// Stateless text helpers of the native code.
#ifndef KQ_BASEUTILS_CSTRINGUTILS_H
#define KQ_BASEUTILS_CSTRINGUTILS_H

#include <cstdint>
#include <string>

class CStringUtils {
 public:
  // Text without leading and trailing white space ("C" locale isspace).
  static std::string trim_string(const std::string& text);
  // Every byte through tolower in the "C" locale; PCI identifiers are
  // compared in this form.
  static std::string toLowerCase(std::string text);
  // Reads the text as a formatted unsigned 64-bit hexadecimal number:
  // 0 when no digit can be read, the largest value on overflow.
  static uint64_t Hex2Dec(std::string text);
  // The text as one single-quoted shell word, whatever it holds.
  static std::string shellQuote(const std::string& text);
  // Texts written as bytes into an XML attribute value or element text: the
  // characters XML reserves there (& < > ") are replaced, so the document stays
  // well-formed, and tab, line feed and carriage return become character
  // references, which a reader gives back as they are (written as they are, a
  // reader's normalisation turns them into blanks or line feeds).
  static std::string xmlEscape(const std::string& text);
  // One well-formed UTF-8 sequence starting at `at` (RFC 3629: shortest form, no surrogates,
  // nothing above U+10FFFF): true with its code point and `at` moved past it; false, with `at`
  // unchanged, for anything else (a stray or cut-short byte).
  static bool decodeUtf8(const std::string& text, size_t& at, char32_t& codePoint);
  // Appends the UTF-8 form of a code point; a surrogate or a value above U+10FFFF is written as
  // the replacement character U+FFFD.
  static void appendUtf8(std::string& out, char32_t codePoint);
};

#endif
