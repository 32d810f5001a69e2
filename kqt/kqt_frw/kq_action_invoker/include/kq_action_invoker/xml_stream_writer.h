// A small streaming XML writer with a fixed layout: one element per line, two blanks of
// indentation per level, text between the two tags on one line, and an element without content
// closed as " />". The validation document's format depends on exactly this layout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kq_common_utility/text_utils.h"

namespace tarnwick {

class XmlStreamWriter {
 public:
  // The declaration line with the given encoding name, e.g. <?xml version="1.0" encoding="utf-8"?>.
  void start_document(std::string_view encoding);
  void start_element(std::string_view name);
  // Only valid right after start_element or another attribute.
  void attribute(std::string_view name, std::string_view value);
  // Text content; empty text leaves the element without content.
  void text(std::string_view content);
  void end_element();
  // Closes every open element.
  void end_document();

  const std::string& str() const { return out_; }

 private:
  struct Open {
    std::string name;
    bool has_children = false;
    bool has_text = false;
  };
  void close_start_tag();
  void indent(std::size_t depth);

  std::string out_;
  std::vector<Open> open_;
  bool start_tag_pending_ = false;
};

// Escaping for attribute values (& < > " and the line-break and tab characters) and for text

}  // namespace tarnwick
