// A thin reader over libxml2 for the activation rules and the validation document: parse a text,
// walk nodes, read names and attributes. Network access and entity expansion stay off.
#pragma once

#include <string>

#include <libxml/tree.h>

#include "XmlDocument.h"

class RuleXmlReader {
 public:
  RuleXmlReader() = default;
  explicit RuleXmlReader(const std::string& text) { Parse(text); }
  RuleXmlReader(const RuleXmlReader&) = delete;
  RuleXmlReader& operator=(const RuleXmlReader&) = delete;

  // False when the text is not well-formed XML (every name then reads as empty).
  bool Parse(const std::string& text);
  xmlNodePtr Root() const;
  static xmlNodePtr FirstChild(xmlNodePtr node) {
    return node != nullptr ? node->children : nullptr;
  }
  static xmlNodePtr Next(xmlNodePtr node) { return node != nullptr ? node->next : nullptr; }
  // Empty for a missing node or document.
  std::string Name(xmlNodePtr node) const;
  // Empty when the node or the attribute is missing.
  std::string Attribute(xmlNodePtr node, const char* name) const;
  std::string Serialize(xmlNodePtr node) const;
  std::string Content(xmlNodePtr node) const;
  // The first element child named `name`, or null.
  xmlNodePtr FirstChildNamed(xmlNodePtr node, const char* name) const;

 private:
  XmlDocument m_document;
};
