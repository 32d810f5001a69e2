// One XML document held as wide text and queried with a plain tag scanner on the raw text: no
// tree, no entity decoding, elements found by name with substring searches.
#pragma once

#include <vector>

#include "SPString.h"

class SPXMLAttribute {
 public:
  SPXMLAttribute() = default;
  explicit SPXMLAttribute(const SPString& name) : m_name(name) {}
  SPXMLAttribute(const SPString& name, int32_t value);        // "%.4X"
  SPXMLAttribute(const SPString& name, int32_t value, bool);  // "%.4d"
  SPXMLAttribute(const SPString& name, const char* value);    // widened and unescaped

  const SPString& GetName() const { return m_name; }
  SPUString GetValue() const { return m_value; }
  void SetValue(const SPUString& value);

 private:
  SPString m_name;
  SPUString m_value;
};

class SPXMLObject {
 public:
  SPXMLObject() = default;
  virtual ~SPXMLObject() = default;

  // Replaces the text by the file's content; lets the file's SPException pass.
  void LoadFromFile(const SPString& path);
  SPUString GetXML() const { return m_xml; }
  void SetXML(const SPUString& text) { m_xml = text; }
  void SetXML(const SPString& text) { m_xml = SPUString(text.c_str()); }

  std::vector<SPUString> GetElementList(const SPUString& name) const;
  static std::vector<SPUString> GetElementList(const SPUString& text, const SPUString& name);
  SPUString GetElementXML(const SPUString& name) const;
  static SPUString GetElementXML(const SPUString& text, const SPUString& name);
  SPUString GetElementValue(const SPUString& name) const;
  static SPUString GetElementValue(const SPUString& text, const SPUString& name);

  static SPUString ExtractElement(const SPUString& text, const SPUString& name, int start,
                                  bool outer);
  static SPUString FindStartTag(const SPUString& text, const SPUString& name, int start);
  static int GetElementEnd(const SPUString& text, const SPUString& name, int start);
  static SPUString MakeEndTag(const SPUString& name);
  static SPUString GetTagName(const SPUString& text);
  SPUString GetRootName() const { return GetTagName(m_xml); }

  // Position of the next tag's ">", -1 when there is none; the tag's name and kind as outputs.
  static int NextTag(const SPUString& text, int start, SPUString& name, bool& endTag);
  static int FindMatchingEnd(const SPUString& text, int start);
  static std::vector<SPUString> GetChildElements(const SPUString& text, const SPUString& name);

  static std::vector<SPUString> GetAttributeTexts(const SPUString& text, const SPUString& element,
                                                  const SPUString& attribute);
  std::vector<SPUString> GetAttributeValues(const SPUString& element,
                                            const SPUString& attribute) const;
  static std::vector<SPUString> GetAttributeValues(const SPUString& text, const SPUString& element,
                                                   const SPUString& attribute);
  SPUString GetAttribute(const SPUString& element, const SPUString& attribute) const;
  SPString GetAttribute(const char* element, const char* attribute) const;
  int GetAttributeInt(const SPUString& element, const SPUString& attribute) const;
  float GetAttributeFloat(const SPUString& element, const SPUString& attribute) const;
  std::vector<SPUString> SelectAttributes(const SPUString& element, const SPUString& wanted,
                                          const SPUString& key, const SPUString& value) const;
  SPUString SelectAttribute(const SPUString& element, const SPUString& wanted, const SPUString& key,
                            const SPUString& value) const;

  SPUString GetCDataValue(const SPUString& name) const;
  static SPUString GetCDataValue(const SPUString& text, const SPUString& name);
  static SPUString SetElementValue(const SPUString& text, const SPUString& name,
                                   const SPUString& value);
  static SPUString EscapeText(const SPUString& text);
  static SPUString UnescapeText(const SPUString& text);
  static SPUString BuildElement(const SPUString& name,
                                const std::vector<SPXMLAttribute>& attributes,
                                const SPUString& content);
  // A new document of the nodes that `xpath` selects whose `attribute` (lower-cased) is in the
  // comma- or semicolon-separated `list`, then the document's OperatingSystem and System
  // elements; empty when the text or the expression cannot be used.
  SPUString FilterDocument(const std::string& list, const char* xpath, const char* attribute) const;

 private:
  SPUString m_xml;
};
