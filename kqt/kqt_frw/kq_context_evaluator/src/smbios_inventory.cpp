/*
 * Reads the system's identifying values from an SMBIOS inventory file. They all come from
 * attributes of the root element; the shared document walk calls back for each start tag, and
 * elements other than the root are only logged. A parse failure does not set the result's error,
 * which covers opening the file.
 */
#include "kq_context_evaluator/smbios_inventory.h"

#include <cerrno>

#include "kq_common_utility/file_utils.h"
#include "kq_context_evaluator/document_helpers.h"
#include "kq_context_evaluator/xml_pull_reader.h"
#include "kq_logger/logger.h"

namespace tarnwick {
namespace {

void read_root_attributes(SMBIOSInformation& info, const std::vector<XmlAttribute>& attributes) {
  for (const auto& a : attributes) {
    // Names are compared without a namespace prefix, and a later attribute with the same local
    // name replaces the earlier value.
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
    // Falls back to EIO so that a failed open never looks like success.
    result.error = file.error != 0 ? file.error : EIO;
    return result;
  }
  // The file is decoded as its declaration says.
  auto reader = XmlPullReader::for_fd(file.file.get());
  walk_document(
      *reader,
      {.default_line = "default()",
       .start =
           [&result](const std::string& path, const std::vector<XmlAttribute>& attributes) {
             if (path == "/SMBIOSInventory") {
               read_root_attributes(result.info, attributes);
             } else {
               log_debug("Invalid node");
             }
           },
       .ends_document =
           [](const std::string& local_name) { return local_name == "SMBIOSInventory"; }});
  return result;
}

}  // namespace tarnwick
