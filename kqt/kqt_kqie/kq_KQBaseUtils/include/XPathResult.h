// Owner of a libxml2 XPath result: frees it on every way out of a reader.
#ifndef KQ_BASEUTILS_XPATHRESULT_H
#define KQ_BASEUTILS_XPATHRESULT_H

#include <memory>

#include <libxml/xpath.h>

struct XPathResultFree {
  void operator()(xmlXPathObjectPtr result) const { xmlXPathFreeObject(result); }
};

// Holds what xmlXPathEvalExpression (or a reader built on it) returned; a
// null result holds nothing.
using XPathResult = std::unique_ptr<xmlXPathObject, XPathResultFree>;

#endif
