/*
 * Builds an indented XML document in the string out_. start_element leaves its tag unclosed so
 * that attribute can still add to it; a child or text then closes it, and end_element turns a tag
 * still pending into an empty element. The open_ stack supplies the end tags' names and the depth,
 * two spaces a level.
 */
#include "kq_action_invoker/xml_stream_writer.h"

namespace tarnwick {

void XmlStreamWriter::start_document(std::string_view encoding) {
  out_ += "<?xml version=\"1.0\" encoding=\"";
  out_ += encoding;
  out_ += "\"?>\n";
}

void XmlStreamWriter::indent(std::size_t depth) { out_.append(depth * 2, ' '); }

void XmlStreamWriter::close_start_tag() {
  if (!start_tag_pending_) return;
  out_ += ">";
  start_tag_pending_ = false;
}

void XmlStreamWriter::start_element(std::string_view name) {
  if (!open_.empty()) {
    Open& parent = open_.back();
    if (start_tag_pending_) {
      close_start_tag();
      out_ += "\n";
    }
    parent.has_children = true;
  }
  indent(open_.size());
  out_ += "<";
  out_ += name;
  open_.push_back(Open{std::string(name)});
  start_tag_pending_ = true;
}

void XmlStreamWriter::attribute(std::string_view name, std::string_view value) {
  if (!start_tag_pending_) return;
  out_ += " ";
  out_ += name;
  out_ += "=\"";
  out_ += escape_xml_attribute(value);
  out_ += "\"";
}

void XmlStreamWriter::text(std::string_view content) {
  if (open_.empty() || content.empty()) return;
  close_start_tag();
  out_ += escape_xml_text(content);
  open_.back().has_text = true;
}

void XmlStreamWriter::end_element() {
  if (open_.empty()) return;
  const Open element = open_.back();
  open_.pop_back();
  if (start_tag_pending_) {
    out_ += " />\n";
    start_tag_pending_ = false;
    return;
  }
  // Only an element with children has its end tag on a new line; after plain text an indent would
  // become part of the content.
  if (element.has_children) indent(open_.size());
  out_ += "</" + element.name + ">\n";
}

void XmlStreamWriter::end_document() {
  while (!open_.empty()) end_element();
}

}  // namespace tarnwick
