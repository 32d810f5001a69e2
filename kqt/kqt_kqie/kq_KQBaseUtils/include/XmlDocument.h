// Owner of a libxml2 document: frees it on every way out of a reader.
#ifndef KQ_BASEUTILS_XMLDOCUMENT_H
#define KQ_BASEUTILS_XMLDOCUMENT_H

#include <memory>

#include <libxml/tree.h>

struct XmlDocumentFree {
  void operator()(xmlDocPtr document) const { xmlFreeDoc(document); }
};

// Holds what xmlReadFile, xmlReadMemory or xmlNewDoc returned; a null
// document holds nothing.
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentFree>;

#endif
