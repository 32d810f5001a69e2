/*
 * Turns a storage error number into text by searching the rows of an XML file, which is read
 * afresh on each call. A missing file, an absent or wrong root and an unlisted number each give
 * their own fixed text, so the caller gets a string to show in place of a failure status.
 */
#include "StorageErrorTexts.h"

#include <cstdlib>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ToolConstants.h"
#include "XmlDocument.h"
#include "cDebugger.h"

namespace {

// An absent attribute, or one without a value, reads as empty text.
std::string attributeText(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::string();
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

bool named(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

}  // namespace

std::string lookupStorageErrorText(const std::string& path, int code) {
  cDebugger* debug = cDebugger::getInstance();
  const XmlDocument doc(xmlReadFile(path.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
  // A file that exists but does not parse also gives a null document here and is reported as
  // missing.
  if (!doc) {
    debug->Debug("GetErrorMsg :: Error Message File is missing\n");
    return tool_text::MISSING_ERR_FILE;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    debug->Debug("GetErrorMsg :: Empty Error File Error\n");
    return tool_text::NULL_ERR_FILE;
  }
  if (!named(root, tool_text::ERRORCODES)) {
    debug->Debug("GetErrorMsg :: Root element not present in ErrorCodes File failure\n");
    return tool_text::ROOT_ERR_FAIL;
  }
  for (xmlNodePtr row = root->children; row != nullptr; row = row->next) {
    if (!named(row, tool_text::ERRORCODE)) continue;
    const std::string number = attributeText(row, tool_text::CODENO);
    // The number is compared as a decimal value, not as text, so "31" and "031" both match 31. The
    // first matching row wins.
    if (std::strtol(number.c_str(), nullptr, 10) == code) {
      debug->Debug("GetErrorMsg :: ErrorCode Found in ErrorCodes File \n");
      // A row without a description gives empty text, for which storageFailureRecord puts in its
      // own wording.
      return attributeText(row, tool_text::DESC);
    }
  }
  debug->Debug("GetErrorMsg :: ErrorCode not Found in ErrorCodes File \n");
  return tool_text::NO_ERRCODE;
}
