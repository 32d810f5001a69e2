/*
 * Builds the inventory and execution records from their XML documents. Both parsers work by exact
 * element path: a start tag for a device or message appends an entry at once, and the child
 * elements and text that follow are stored in the last entry of that list. The inventory goes
 * through walk_document, with strict UTF-8 and rebranding before the parse. The execution document
 * has its own event loop, because its reader pulls the first event itself to choose between UTF-8
 * and UTF-16. Syntax errors leave a partial record, not an error code.
 */
#include "kq_context_evaluator/engine_results.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

#include "kq_common_utility/file_utils.h"
#include "kq_common_utility/path_utils.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

using Attributes = std::vector<XmlAttribute>;
using namespace attribute_setters;

// "+5" and "-5" parse, "+-5" does not, since only digits may follow the first sign. For 16 bits
// "-32768" is accepted and "32768" gives no value.
template <typename T>
std::optional<T> parse_signed(std::string_view text) {
  // One optional sign; from_chars itself accepts only "-".
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    // The minus stays in the text for from_chars to apply; only the copy in digits loses it for
    // the check below.
    if (digits.front() == '+') text.remove_prefix(1);
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

Setter pci(std::string& field) {
  return [&field](const std::string& v) { field = normalize_pci_id(v); };
}
// A value that does not parse is stored as 0, so a record cannot tell a bad "bus" from bus 0.
Setter i32(std::int32_t& field) {
  return [&field](const std::string& v) { field = parse_i32_attribute(v).value_or(0); };
}
Setter i16(std::int16_t& field) {
  return [&field](const std::string& v) { field = parse_i16_attribute(v).value_or(0); };
}

// The pointer is good only until the next push_back on the same list, which may move the elements;
// fetch it again for each event.
template <typename T>
T* last(std::vector<T>& list) {
  return list.empty() ? nullptr : &list.back();
}

// Appended at the start tag with an empty text, so that the Text event that follows finds it as
// the last message. An id that is missing or outside 16 bits is stored as 0.
void read_status_message(SpStatus& status, const Attributes& attributes) {
  StatusMessage message;
  read_attributes(attributes, {{"id", i16(message.id)}}, false);
  status.messages.push_back(std::move(message));
}

// --- inventory document ---------------------------------------------------------------------

void read_inventory_device(InventoryElements& inv, const Attributes& attributes) {
  // Filled as a local and moved into the list at the end: the setters refer to this object, and
  // they are destroyed when the read_attributes statement finishes. Pushing it at the start tag
  // lets the Display and Application children find their device.
  InventoryDevice d;
  read_attributes(attributes,
                  {{"bus", i32(d.bus)},
                   {"device", i32(d.device)},
                   {"function", i32(d.function)},
                   {"componentID", u64(d.component_id)},
                   {"display", text(d.display)},
                   {"vendorID", pci(d.vendor_id)},
                   {"deviceID", pci(d.device_id)},
                   {"subDeviceID", pci(d.sub_device_id)},
                   {"subVendorID", pci(d.sub_vendor_id)},
                   {"acpiID", text(d.acpi_id)},
                   {"pnpID", text(d.pnp_id)},
                   {"pnpProductID", text(d.pnp_product_id)},
                   {"uniqueIdentifier", text(d.unique_identifier)},
                   {"componentInstance", i32(d.component_instance)},
                   {"KORX", text(d.korx)},
                   {"enum", text(d.enum_value)},
                   {"context", text(d.context)},
                   {"componentCategory", text(d.component_category)}},
                  true);
  inv.devices.push_back(std::move(d));
}

// Paths are compared whole, so an element of a known name at another depth is passed over without
// a log line.
void inventory_start(InventoryElements& inv, const std::string& path, const Attributes& a) {
  if (path == "/RXVInventory") {
    read_attributes(a,
                    {{"lang", text(inv.lang)},
                     {"schemaVersion", text(inv.schema_version)},
                     {"timeStamp", text(inv.time_stamp)},
                     {"inventoryCollectorVersion", text(inv.inventory_collector_version)},
                     {"inventoryCollectorName", text(inv.inventory_collector_name)}},
                    true);
  } else if (path == "/RXVInventory/Device") {
    read_inventory_device(inv, a);
  } else if (path == "/RXVInventory/Device/Display") {
    if (auto* d = last(inv.devices)) read_display_attributes(d->displays, a);
  } else if (path == "/RXVInventory/Device/Application") {
    if (auto* d = last(inv.devices)) {
      // One application per device: a second Application element writes into the same member,
      // replacing only the attributes it carries.
      InventoryApplication& app = d->application;
      read_attributes(a,
                      {{"componentType", text(app.component_type)},
                       {"version", text(app.version)},
                       {"display", text(app.display)},
                       {"subComponentID", text(app.sub_component_id)},
                       {"context", text(app.context)},
                       {"impactsTPMmeasurements", boolean(app.impacts_tpm_measurements)}},
                      true);
    }
  } else if (path == "/RXVInventory/OperatingSystem") {
    read_operating_system_attributes(inv.operating_systems, a);
  } else if (path == "/RXVInventory/System") {
    // Also a single member, so with several System elements the later attributes overwrite the
    // earlier ones.
    InventorySystem& s = inv.system;
    read_attributes(a,
                    {{"systemID", text(s.system_id)},
                     {"display", text(s.display)},
                     {"systemIDType", text(s.system_id_type)},
                     {"serviceTag", text(s.service_tag)},
                     {"name", text(s.name)},
                     {"context", text(s.context)}},
                    true);
  } else if (path == "/RXVInventory/SPStatus") {
    // The record starts with result true, and an element without the attribute keeps it. When it
    // is present only "true" counts, so "1" turns the status to failed.
    read_attributes(a, {{"result", boolean(inv.status.result)}}, false);
  } else if (path == "/RXVInventory/SPStatus/Message") {
    read_status_message(inv.status, a);
  }
}

InventoryElements parse_inventory(XmlPullReader& reader) {
  InventoryElements inv;
  walk_document(reader,
                {.default_line = "default() --",
                 .start =
                     [&inv](const std::string& path, const std::vector<XmlAttribute>& attributes) {
                       inventory_start(inv, path, attributes);
                     },
                 .ends_document =
                     [](const std::string& local_name) {
                       // The end of a SoftwareComponent element stops the walk too, whatever its
                       // depth, and later elements are then not read.
                       return local_name == "RXVInventory" || local_name == "SoftwareComponent";
                     },
                 .text =
                     [&inv](const std::string& path, const std::string& text) {
                       if (path != "/RXVInventory/SPStatus/Message") return;
                       // Assigned, not appended: when a child element splits the message text, the
                       // last piece is what remains.
                       if (auto* m = last(inv.status.messages)) m->text = text;
                     },
                 .default_line_at_end = true});
  return inv;
}

// --- execution document ---------------------------------------------------------------------

void read_update_device(UpdateResultElements& upd, const Attributes& attributes) {
  // Attributes without an entry in the table are passed over silently, unlike those of an
  // inventory device, because log_unknown is false throughout the execution document.
  UpdateResultDevice d;
  // Identifiers are kept as written: the execution document is not normalised.
  read_attributes(attributes,
                  {{"vendorID", text(d.vendor_id)},
                   {"deviceID", text(d.device_id)},
                   {"subDeviceID", text(d.sub_device_id)},
                   {"subVendorID", text(d.sub_vendor_id)},
                   {"display", text(d.display)},
                   {"enum", text(d.enum_value)},
                   {"componentID", i16(d.component_id)}},
                  false);
  upd.devices.push_back(std::move(d));
}

// The start and text handlers compare against the same constants for the message paths, so a
// message's text goes to the list in which its start tag created the entry.
constexpr std::string_view kUpdDevice = "/RXVExecution/Device";
constexpr std::string_view kUpdApplication = "/RXVExecution/Device/Application";
constexpr std::string_view kUpdPackage = "/RXVExecution/Device/Application/Package";
constexpr std::string_view kUpdDeviceStatus = "/RXVExecution/Device/Application/SPStatus";
constexpr std::string_view kUpdDeviceMessage = "/RXVExecution/Device/Application/SPStatus/Message";
constexpr std::string_view kUpdStatus = "/RXVExecution/SPStatus";
constexpr std::string_view kUpdMessage = "/RXVExecution/SPStatus/Message";
constexpr std::string_view kUpdReboot = "/RXVExecution/RebootRequired";

void update_start(UpdateResultElements& upd, const std::string& path, const Attributes& a) {
  // Taken before the branches run. read_update_device may reallocate the list and leave this
  // pointer dangling, so the Device branch must not use it after that call.
  UpdateResultDevice* d = last(upd.devices);
  if (path == "/RXVExecution") {
    read_attributes(a, {{"lang", text(upd.lang)}}, false);
  } else if (path == kUpdDevice) {
    read_update_device(upd, a);
  } else if (path == kUpdApplication) {
    if (d != nullptr) {
      // The version here and the one on the nested Package element go to separate fields, version
      // and package_version.
      read_attributes(a,
                      {{"componentType", text(d->component_type)},
                       {"version", text(d->version)},
                       {"display", text(d->application_display)}},
                      false);
    }
  } else if (path == kUpdPackage) {
    if (d != nullptr) read_attributes(a, {{"version", text(d->package_version)}}, false);
  } else if (path == kUpdDeviceStatus) {
    // Both the device status and the overall one start as false, so a missing element or attribute
    // reads as failed.
    if (d != nullptr) read_attributes(a, {{"result", boolean(d->status.result)}}, false);
  } else if (path == kUpdDeviceMessage) {
    if (d != nullptr) read_status_message(d->status, a);
  } else if (path == kUpdStatus) {
    read_attributes(a, {{"result", boolean(upd.status.result)}}, false);
  } else if (path == kUpdMessage) {
    read_status_message(upd.status, a);
  }
}

void update_text(UpdateResultElements& upd, const std::string& path, const std::string& value) {
  if (path == kUpdDeviceMessage) {
    if (auto* d = last(upd.devices)) {
      if (auto* m = last(d->status.messages)) m->text = value;
    }
  } else if (path == kUpdMessage) {
    if (auto* m = last(upd.status.messages)) m->text = value;
  } else if (path == kUpdReboot) {
    // Just the exact text "1" sets the flag. "true", or a "1" with line breaks around it, gives
    // false, because the text is not trimmed.
    upd.reboot_required = value == "1";
  }
}

// A value in first is an event already pulled from the reader, which still holds its name and
// attributes; it is handled before next() is called. Without one the loop starts with next().
// Dropping that event would lose the root's start tag and, with it, each path below.
UpdateResultElements parse_update_events(XmlPullReader& reader, std::optional<XmlEvent> first) {
  UpdateResultElements upd;
  ElementPath path;
  for (;;) {
    XmlEvent event;
    if (first) {
      event = *first;
      first.reset();
    } else {
      event = reader.next();
    }
    switch (event) {
      case XmlEvent::StartElement:
        path.start(reader.local_name());
        update_start(upd, path.str(), reader.attributes());
        break;
      case XmlEvent::EndElement:
        path.end(reader.local_name());
        // Returns at the closing root tag, so an error in anything after it is not met.
        if (reader.local_name() == "RXVExecution") return upd;
        break;
      case XmlEvent::Text:
        update_text(upd, path.str(), reader.text());
        break;
      case XmlEvent::EndOfDocument:
        return upd;
      case XmlEvent::Error:
        std::printf("Error: %s\n", reader.error_description().c_str());
        std::fflush(stdout);
        return upd;
      // CDATA, white space and other nodes are skipped without logging, so message text written as
      // CDATA is not stored.
      default:
        break;
    }
  }
}

}  // namespace

std::optional<std::int32_t> parse_i32_attribute(std::string_view text) {
  return parse_signed<std::int32_t>(text);
}

std::optional<std::int16_t> parse_i16_attribute(std::string_view text) {
  return parse_signed<std::int16_t>(text);
}

DocumentReadResult<InventoryElements> read_inventory_xml(const std::string& path,
                                                         const TextRewrite& rebrand) {
  DocumentReadResult<InventoryElements> result;
  OpenFileResult file = open_file_for_reading(path);
  std::string content;
  int error =
      file.ok() ? read_to_end(file.file.get(), content) : (file.error != 0 ? file.error : EIO);
  // Checked only after a successful read, so that an earlier error code is not replaced by EILSEQ.
  if (error == 0 && !is_valid_utf8(content)) error = EILSEQ;
  if (error != 0) {
    log_debug("Failed to read inventory " + error_text(error));
    result.error = error;
    return result;
  }
  // An empty function means no rewrite; calling it without this test would throw
  // std::bad_function_call.
  if (rebrand) rebrand(content);
  auto reader = XmlPullReader::for_text(std::move(content));
  result.elements = parse_inventory(*reader);
  return result;
}

DocumentReadResult<UpdateResultElements> read_update_xml(const std::string& path) {
  DocumentReadResult<UpdateResultElements> result;
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) {
    // Falls back to EIO when the open failed without a code, as an error of 0 would make ok()
    // true.
    result.error = file.error != 0 ? file.error : EIO;
    return result;
  }
  std::string content;
  // A read failure and text that is not UTF-8 are treated alike: the content is emptied, so the
  // first event is an error and the second attempt below runs.
  if (read_to_end(file.file.get(), content) != 0 || !is_valid_utf8(content)) content.clear();
  auto reader = XmlPullReader::for_text(std::move(content));
  const XmlEvent first = reader->next();
  // Only the first event decides. A document that starts well and breaks later keeps its partial
  // record and is not read again as UTF-16.
  if (first != XmlEvent::Error) {
    result.elements = parse_update_events(*reader, first);
    return result;
  }
  // Not a UTF-8 document (or an empty one): read it again as UTF-16 with a byte-order mark.
  OpenFileResult again = open_file_for_reading(path);
  // The file is opened afresh, since the first handle has already been read to its end. It may
  // have gone in the meantime, so this failure is returned like the first.
  if (!again.ok()) {
    result.error = again.error != 0 ? again.error : EIO;
    return result;
  }
  auto utf16_reader = XmlPullReader::for_text(read_text_file(again.file.get()));
  // If this attempt fails as well, the error is printed and the result is still ok(), with a
  // record whose status is the default false. Callers have to look at the status, not just at
  // ok().
  result.elements = parse_update_xml(*utf16_reader);
  return result;
}

// For a reader from which the root's start has not been taken yet; an event pulled beforehand
// would be missing from the element path.
UpdateResultElements parse_update_xml(XmlPullReader& reader) {
  return parse_update_events(reader, std::nullopt);
}

}  // namespace tarnwick
