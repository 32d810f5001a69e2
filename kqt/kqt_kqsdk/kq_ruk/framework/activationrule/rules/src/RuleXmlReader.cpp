/*
 * Parses a text into a libxml2 tree owned by the reader and copies names, attributes and content
 * out of it as strings. The nodes belong to that tree, so pointers from Root and from walking it
 * last only until the next Parse or the end of the reader.
 */
#include "RuleXmlReader.h"

#include <libxml/parser.h>

#include "CLogger.h"
#include "CXmlMessageRoute.h"

bool RuleXmlReader::Parse(const std::string& text) {
  m_document.reset();
  // The bridge runs inside the front end: libxml2's messages go to the debug log, not the console.
  const CXmlMessageRoute messages(
      [](const std::string& line) { CLogger::GetInstance()->log(__FILE__, __LINE__, line); });
  m_document.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  return m_document != nullptr;
}

xmlNodePtr RuleXmlReader::Root() const {
  return m_document != nullptr ? xmlDocGetRootElement(m_document.get()) : nullptr;
}

std::string RuleXmlReader::Name(xmlNodePtr node) const {
  if (m_document == nullptr || node == nullptr || node->name == nullptr) return std::string();
  return reinterpret_cast<const char*>(node->name);
}

std::string RuleXmlReader::Attribute(xmlNodePtr node, const char* name) const {
  if (m_document == nullptr || node == nullptr || node->type != XML_ELEMENT_NODE)
    return std::string();
  if (xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) == nullptr) return std::string();
  // xmlGetProp returns an allocated copy, which has to be released with xmlFree once the text is
  // taken.
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string RuleXmlReader::Serialize(xmlNodePtr node) const {
  if (m_document == nullptr || node == nullptr) return std::string();
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return std::string();
  std::string text;
  // The buffer owns its content, so the text is copied before xmlBufferFree.
  if (xmlNodeDump(buffer, m_document.get(), node, 0, 1) > 0)
    text = reinterpret_cast<const char*>(xmlBufferContent(buffer));
  xmlBufferFree(buffer);
  return text;
}

std::string RuleXmlReader::Content(xmlNodePtr node) const {
  if (m_document == nullptr || node == nullptr) return std::string();
  // Joins the text directly below the node; text inside child elements is not included.
  xmlChar* value = xmlNodeListGetString(m_document.get(), node->children, 1);
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

xmlNodePtr RuleXmlReader::FirstChildNamed(xmlNodePtr node, const char* name) const {
  // Direct children only. A null node gives null, so lookups can be chained without a check in
  // between.
  for (xmlNodePtr child = FirstChild(node); child != nullptr; child = Next(child)) {
    if (child->type == XML_ELEMENT_NODE && Name(child) == name) return child;
  }
  return nullptr;
}
