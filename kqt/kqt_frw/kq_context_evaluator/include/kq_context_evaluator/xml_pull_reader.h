// A forward-only XML reader over libxml2's parser and pull reader, with network access, external
// entities and DTD loading off whatever the document asks for. Events come in document order up
// to the first fatal error, which arrives as an Error event at the point where the parser met it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

struct XmlAttribute {
  std::string local_name;
  std::string value;
};

enum class XmlEvent {
  StartElement,
  EndElement,  // also delivered right after the start of an empty element ("<a/>")
  Text,        // character data with at least one non-blank character
  Whitespace,  // character data made of blanks, tabs and line ends only
  CData,
  Other,  // processing instructions, document type, entity references (comments are skipped)
  EndOfDocument,
  Error,
};

class XmlPullReader {
 public:
  // Text that is already decoded (UTF-8); the document's declared encoding plays no part.
  static std::unique_ptr<XmlPullReader> for_text(std::string text);
  // An open file read in 8 KiB pieces, decoded as the document declares. The file is read to its
  // end here.
  static std::unique_ptr<XmlPullReader> for_fd(int fd);

  ~XmlPullReader();
  XmlPullReader(const XmlPullReader&) = delete;
  XmlPullReader& operator=(const XmlPullReader&) = delete;

  // The next event. After EndOfDocument or Error every further call repeats it.
  XmlEvent next();

  // Local name (no namespace prefix) of the element of a StartElement or EndElement event.
  const std::string& local_name() const { return name_; }
  // Attributes of a StartElement event in document order (namespace declarations left out).
  const std::vector<XmlAttribute>& attributes() const { return attributes_; }
  // Text of a Text, Whitespace or CData event.
  const std::string& text() const { return text_; }
  // After an Error event: "line L, column C: message".
  const std::string& error_description() const { return error_; }

  struct Impl;

 private:
  explicit XmlPullReader(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  std::string name_;
  std::string text_;
  std::vector<XmlAttribute> attributes_;
  std::string error_;
  bool pending_end_ = false;
  const void* pending_node_ = nullptr;  // the empty element whose end is pending
  bool finished_ = false;
  XmlEvent final_event_ = XmlEvent::EndOfDocument;
};

}  // namespace tarnwick
