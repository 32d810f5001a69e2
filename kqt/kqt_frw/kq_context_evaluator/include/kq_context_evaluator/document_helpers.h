// Shared conventions of the front end's XML readers: element paths, attribute readers for the
// elements that several documents share, and the boolean, number and PCI-identifier forms.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kq_common_utility/file_utils.h"
#include "kq_context_evaluator/xml_pull_reader.h"

namespace tarnwick {

struct DisplayText {
  std::string lang;
  std::string text;
  bool operator==(const DisplayText&) const = default;
};

struct PciInfo {
  std::string device_id;
  std::string vendor_id;
  std::string sub_device_id;
  std::string sub_vendor_id;
  bool operator==(const PciInfo&) const = default;
};

struct OperatingSystemInfo {
  std::vector<DisplayText> displays;
  std::string os_code;
  std::string os_vendor;
  std::string os_arch;
  std::string os_type;
  std::string major_version;
  std::string minor_version;
  std::string sp_major_version;
  std::string sp_minor_version;
  std::string build_number;
  std::string revision_number;
  bool preinstallation_environment = false;
  std::uint32_t suite_mask = 0;
  bool operator==(const OperatingSystemInfo&) const = default;
};

// The local names of the open elements, root first, each preceded by "/".
class ElementPath {
 public:
  void start(std::string_view local_name);
  void end(std::string_view local_name);
  const std::string& str() const { return path_; }
  bool operator==(std::string_view other) const { return path_ == other; }

 private:
  std::string path_;
};

void read_display_attributes(std::vector<DisplayText>& displays,
                             const std::vector<XmlAttribute>& attributes);
void read_pci_info_attributes(std::vector<PciInfo>& infos,
                              const std::vector<XmlAttribute>& attributes);
void read_operating_system_attributes(std::vector<OperatingSystemInfo>& systems,
                                      const std::vector<XmlAttribute>& attributes);

// "0x" and upper-case hexadecimal, at least two digits; "0x0000" with a "Failed with error : "
// line on standard output when the text is not a hexadecimal number.
std::string normalize_pci_id(std::string_view text);

// Exactly "true" or "false"; anything else gives no value.
std::optional<bool> parse_bool_attribute(std::string_view text);

// An optional "+" and decimal digits only, within the type's range.
std::optional<std::uint32_t> parse_u32_attribute(std::string_view text);
std::optional<std::uint64_t> parse_u64_attribute(std::string_view text);

// "default() " and the attribute's name in the debug log.
void log_unexpected_attribute(std::string_view local_name);

// How one document reader takes the pull reader's events (see walk_document).
struct DocumentSteps {
  // The reader's debug line for the document's start and the events it takes no part in.
  const char* default_line;
  // An element's start, with the element path that it opens.
  std::function<void(const std::string& path, const std::vector<XmlAttribute>& attributes)> start;
  // True when the end of the element of this local name ends the document.
  std::function<bool(const std::string& local_name)> ends_document;
  // Element text with the path of its element; none: the text gets the default line.
  std::function<void(const std::string& path, const std::string& text)> text = nullptr;
  bool default_line_at_end = false;  // the document's end gets the default line too
};

// Reads events until the document's element ends, the document ends or the reader fails, keeping
// the element path. Logs the default line once before the first event (not before an error), an
// empty line for CDATA, nothing for white space, and "Error: " with the reader's description
// when the reader fails.
void walk_document(XmlPullReader& reader, const DocumentSteps& steps);

// Setting record fields from a start tag's attributes by their local names.
// A rewrite of a document's whole text before it is parsed. The readers get the controller's
// rebranding from their caller this way: a parser never reaches the controller itself.
using TextRewrite = std::function<void(std::string&)>;

namespace attribute_setters {

using Setter = std::function<void(const std::string&)>;

// The value unchanged.
Setter text(std::string& field);
// Exactly "true" is true; anything else false.
Setter boolean(bool& field);
// Unsigned decimals; 0 when the value does not parse.
Setter u32(std::uint32_t& field);
Setter u64(std::uint64_t& field);

// Sets each known attribute in document order (a repeated one: the last wins). An unknown one is
// logged with log_unexpected_attribute when `log_unknown` is set and passed over otherwise.
void read_attributes(const std::vector<XmlAttribute>& attributes,
                     std::initializer_list<std::pair<std::string_view, Setter>> known,
                     bool log_unknown = true);

}  // namespace attribute_setters

}  // namespace tarnwick
