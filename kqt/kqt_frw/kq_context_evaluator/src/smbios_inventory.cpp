#include "kq_context_evaluator/smbios_inventory.h"

#include "kq_common_utility/file_utils.h"
#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/xml_pull_reader.h"
#include "kq_logger/logger.h"

#include <cerrno>

namespace tarnwick {
namespace {

void read_root_attributes(SMBIOSInformation& info, const std::vector<XmlAttribute>& attributes) {
  for (const auto& a : attributes) {
    if (a.local_name == "BiosVersion") {
      info.bios_version = a.value;
    } else if (a.local_name == "SystemId") {
      info.system_id = a.value;
    } else if (a.local_name == "ServiceTag") {
      info.service_tag = a.value;
    } else if (a.local_name == "ProductName") {
      info.product_name = a.value;
    } else if (a.local_name == "VendorName") {
      info.vendor_name = a.value;
    } else if (a.local_name == "OEMName") {
      info.oem_name = a.value;
    } else {
      log_unexpected_attribute(a.local_name);
    }
  }
}

}  // namespace

SmbiosReadResult read_smbios_inventory_xml(const std::string& path) {
  SmbiosReadResult result;
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) {
    result.error = file.error != 0 ? file.error : EIO;
    return result;
  }
  // The file is decoded as its declaration says.
  auto reader = XmlPullReader::for_fd(file.file.get());
  ElementPath element_path;
  bool started = false;
  for (;;) {
    const XmlEvent event = reader->next();
    if (!started && event != XmlEvent::Error) log_debug("default()");  // the document start
    started = true;
    switch (event) {
      case XmlEvent::StartElement:
        element_path.start(reader->local_name());
        if (element_path == "/SMBIOSInventory") {
          read_root_attributes(result.info, reader->attributes());
        } else {
          log_debug("Invalid node");
        }
        break;
      case XmlEvent::EndElement:
        element_path.end(reader->local_name());
        if (reader->local_name() == "SMBIOSInventory") return result;
        break;
      case XmlEvent::Text:
      case XmlEvent::Other:
        log_debug("default()");
        break;
      case XmlEvent::CData:
        log_debug("");
        break;
      case XmlEvent::Whitespace:
        break;
      case XmlEvent::EndOfDocument:
        return result;
      case XmlEvent::Error:
        log_debug("Error: " + reader->error_description());
        return result;
    }
  }
}

}  // namespace tarnwick
