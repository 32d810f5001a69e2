#include "kq_context_evaluator/xml_pull_reader.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <unordered_set>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include "kq_context_evaluator/document_helpers.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

// No network, no external entities or DTD loading (neither XML_PARSE_NOENT nor
// XML_PARSE_DTDLOAD), and no messages of libxml2's own on standard error.
constexpr int kBaseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

std::string to_string(const xmlChar* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

bool is_blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// libxml2 writes its messages to standard error unless told otherwise, also from outside a parser
// context (encoding conversion, the pull reader). While a document is read, every such message
// goes to the debug log instead.
void generic_to_debug_log(void*, const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::string line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) log_debug("XML parser: " + line);
}

void structured_to_debug_log(void*, xmlErrorPtr error) {
  if (error == nullptr || error->message == nullptr) return;
  generic_to_debug_log(nullptr, "line %d: %s", error->line, error->message);
}

class ScopedXmlMessagesToDebugLog {
 public:
  ScopedXmlMessagesToDebugLog()
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, &generic_to_debug_log);
    xmlSetStructuredErrorFunc(nullptr, &structured_to_debug_log);
  }
  ~ScopedXmlMessagesToDebugLog() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  ScopedXmlMessagesToDebugLog(const ScopedXmlMessagesToDebugLog&) = delete;
  ScopedXmlMessagesToDebugLog& operator=(const ScopedXmlMessagesToDebugLog&) = delete;

 private:
  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

// Every CDATA section becomes a node of its own. libxml2's tree builder appends a section to a
// section right before it, which would read <![CDATA[a]]><![CDATA[b]]> as one text "ab"; the
// readers take the last section of an element.
void separate_cdata_block(void* data, const xmlChar* value, int length) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
  if (ctxt == nullptr || ctxt->node == nullptr) return;
  xmlNodePtr node = xmlNewCDataBlock(ctxt->myDoc, value, length);
  if (node == nullptr) {
    xmlStopParser(ctxt);
    return;
  }
  if (xmlAddChild(ctxt->node, node) == nullptr) xmlFreeNode(node);
}

}  // namespace

// The document is parsed in one pass by libxml2's parser, which stops at the first fatal error,
// and then walked with libxml2's pull reader. The elements still open at the error are noted, so
// that the walk reports the error exactly where the parser met it instead of closing them.
struct XmlPullReader::Impl {
  xmlDocPtr doc = nullptr;
  xmlTextReaderPtr walker = nullptr;
  std::unordered_set<const xmlNode*> open_at_error;
  bool well_formed = false;
  std::string first_error;

  ~Impl() {
    if (walker != nullptr) xmlFreeTextReader(walker);
    if (doc != nullptr) xmlFreeDoc(doc);
  }

  static void on_error(void* data, xmlErrorPtr error) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(data);
    auto* self = static_cast<Impl*>(ctxt->_private);
    // Only fatal errors stop the parser; namespace and validity complaints do not.
    if (self == nullptr || error == nullptr || error->level != XML_ERR_FATAL ||
        !self->first_error.empty()) {
      return;
    }
    std::string message = error->message != nullptr ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    self->first_error = "line " + std::to_string(error->line) + ", column " +
                        std::to_string(error->int2) + ": " + message;
  }

  void parse(const std::string& bytes, bool decoded) {
    const ScopedXmlMessagesToDebugLog messages;
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
      first_error = "line 0, column 0: document too large";
      return;
    }
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (ctxt == nullptr) {
      first_error = "line 0, column 0: the parser could not be created";
      return;
    }
    ctxt->_private = this;
    if (ctxt->sax != nullptr) {
      ctxt->sax->cdataBlock = &separate_cdata_block;
      ctxt->sax->serror = &Impl::on_error;
      ctxt->vctxt.error = nullptr;
      ctxt->vctxt.warning = nullptr;
    }
    int options = kBaseOptions;
    if (decoded) {
      // The text is already UTF-8; whatever encoding the declaration names plays no part.
      options |= XML_PARSE_IGNORE_ENC;
      xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    }
    xmlCtxtUseOptions(ctxt, options);
    xmlParseDocument(ctxt);
    well_formed = ctxt->wellFormed != 0;
    doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    if (!well_formed) {
      for (int i = 0; i < ctxt->nodeNr; ++i) open_at_error.insert(ctxt->nodeTab[i]);
      if (first_error.empty()) first_error = "line 0, column 0: malformed document";
    }
    xmlFreeParserCtxt(ctxt);
    if (doc != nullptr) walker = xmlReaderWalker(doc);
  }
};

std::unique_ptr<XmlPullReader> XmlPullReader::for_text(std::string text) {
  auto impl = std::make_unique<Impl>();
  impl->parse(text, true);
  return std::unique_ptr<XmlPullReader>(new XmlPullReader(std::move(impl)));
}

std::unique_ptr<XmlPullReader> XmlPullReader::for_fd(int fd) {
  auto impl = std::make_unique<Impl>();
  std::string bytes;
  // A read error ends the text there; the parser then reports where the document broke off.
  (void)read_to_end(fd, bytes);
  impl->parse(bytes, false);
  return std::unique_ptr<XmlPullReader>(new XmlPullReader(std::move(impl)));
}

XmlPullReader::XmlPullReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XmlPullReader::~XmlPullReader() = default;

XmlEvent XmlPullReader::next() {
  if (finished_) return final_event_;
  attributes_.clear();
  text_.clear();
  auto fail = [this]() {
    finished_ = true;
    final_event_ = XmlEvent::Error;
    error_ = impl_->first_error;
    return XmlEvent::Error;
  };
  auto end_of = [this, &fail](const xmlNode* node) {
    // An element the parser never closed marks where the error stopped it.
    if (impl_->open_at_error.count(node) != 0) return fail();
    return XmlEvent::EndElement;
  };
  if (pending_end_) {
    pending_end_ = false;
    return end_of(static_cast<const xmlNode*>(pending_node_));
  }
  name_.clear();
  if (impl_->walker == nullptr) return fail();
  const ScopedXmlMessagesToDebugLog messages;
  xmlTextReaderPtr r = impl_->walker;
  // Comments never reach the readers: every document reader passes them over.
  int status;
  while ((status = xmlTextReaderRead(r)) == 1 &&
         xmlTextReaderNodeType(r) == XML_READER_TYPE_COMMENT) {
  }
  if (status != 1) {
    if (status < 0 || !impl_->well_formed) return fail();
    finished_ = true;
    final_event_ = XmlEvent::EndOfDocument;
    return XmlEvent::EndOfDocument;
  }
  switch (xmlTextReaderNodeType(r)) {
    case XML_READER_TYPE_ELEMENT: {
      name_ = to_string(xmlTextReaderConstLocalName(r));
      const xmlNode* node = xmlTextReaderCurrentNode(r);
      // The walker reports an element without content either as empty or with an end of its
      // own; an empty one gets its end here.
      if (xmlTextReaderIsEmptyElement(r) == 1) {
        pending_end_ = true;
        pending_node_ = node;
      }
      if (xmlTextReaderHasAttributes(r) == 1) {
        while (xmlTextReaderMoveToNextAttribute(r) == 1) {
          if (xmlTextReaderIsNamespaceDecl(r) == 1) continue;
          attributes_.push_back(
              {to_string(xmlTextReaderConstLocalName(r)), to_string(xmlTextReaderConstValue(r))});
        }
        xmlTextReaderMoveToElement(r);
      }
      return XmlEvent::StartElement;
    }
    case XML_READER_TYPE_END_ELEMENT:
      name_ = to_string(xmlTextReaderConstLocalName(r));
      return end_of(xmlTextReaderCurrentNode(r));
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
      text_ = to_string(xmlTextReaderConstValue(r));
      return is_blank(text_) ? XmlEvent::Whitespace : XmlEvent::Text;
    case XML_READER_TYPE_CDATA:
      text_ = to_string(xmlTextReaderConstValue(r));
      return XmlEvent::CData;
    default:
      return XmlEvent::Other;
  }
}

}  // namespace tarnwick
