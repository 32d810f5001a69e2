// The storage client's readers of the package description (package.xml in its working folder):
// the lowest component identifier (get_comp_id), the vendor version (getVendorVersion), the
// package's name, type, version and version-compatibility fragment (getPkgInfo) and the KVL
// record written from them (getKVLXml); the same bytes also go in as a device description, whose
// Device elements the record copies. The client runs on the isolated storage host; no controller
// answer is read.
//
// Beyond "no crash": the three readers agree on whether the file is a package and on its vendor
// version, and the KVL record is well-formed XML that carries the component identifier, the
// package's name, type and vendor version exactly as they were read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "UpdateKVL.h"
#include "XmlDocument.h"
#include "fuzz_scratch.h"
#include "storage_fuzz_host.h"

namespace {

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = node != nullptr ? xmlGetProp(node, xml(name)) : nullptr;
  if (value == nullptr) return "<absent>";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

xmlNode* firstElement(xmlNode* node) {
  for (; node != nullptr; node = node->next)
    if (node->type == XML_ELEMENT_NODE) return node;
  return nullptr;
}

// The record written from the package names what getPkgInfo read.
void checkRecord(const std::string& record, const std::string& componentId) {
  std::string name, componentType, vendorVersion;
  getPkgInfo("", name, componentType, vendorVersion);
  const XmlDocument doc(xmlReadMemory(record.data(), static_cast<int>(record.size()), nullptr,
                                      nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) std::abort();  // not well-formed
  xmlNode* device = firstElement(xmlDocGetRootElement(doc.get())->children);
  xmlNode* application = device != nullptr ? firstElement(device->children) : nullptr;
  if (attribute(device, "componentID") != componentId || attribute(device, "display") != name ||
      attribute(application, "componentType") != componentType ||
      attribute(application, "version") != vendorVersion ||
      attribute(application, "display") != name)
    std::abort();
}

void readPackage(secureGrael& client, const std::string& text) {
  std::string componentId;
  const bool identified = client.get_comp_id(componentId);
  std::string version;
  const bool versioned = client.getVendorVersion("package.xml", version);
  std::string name, componentType, packageVersion;
  getPkgInfo("", name, componentType, packageVersion);
  // A package with a component identifier is one whose version the other readers read too.
  if (identified && (!versioned || packageVersion != version)) std::abort();
  checkRecord(client.getKVLXml(identified ? componentId : "25227", ""),
              identified ? componentId : "25227");
  client.getKVLXml(componentId, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kqt_fuzz::ScratchFolder::instance().write("package.xml", data, size);
  kqt_fuzz::StartStorageInput(nullptr, 0);
  {
    const kqt_fuzz::InScratchFolder inside;
    secureGrael client;
    readPackage(client, std::string(reinterpret_cast<const char*>(data), size));
  }
  kqt_fuzz::EndStorageInput();
  return 0;
}
