// The controller's KVL answer (an RXVInventory text) as the inventory plug-in turns it into device
// records (appendInventoryDevices), the selective filter over them, and the engine's inventory
// document written from the records (CInventoryXMLWriter), read back: the document must be
// well-formed and carry, in order, each complete record's (one an Application gave a version)
// component type and version exactly. The plug-in's own cut of the answer to one component
// (cXMLParserWriter::GetInvFromKVL, on the isolated storage host) must give whole Device elements
// of that component only. A mismatch aborts, so the fuzzer reports it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "CInventoryXMLWriter.h"
#include "Tolvane.h"
#include "XmlDocument.h"
#include "cXMLParserWriter.h"
#include "fuzz_scratch.h"
#include "storage_fuzz_host.h"

namespace {

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

std::string attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, xml(name));
  if (value == nullptr) return "<absent>";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

const xmlNode* firstChild(const xmlNode* node, const char* name) {
  for (const xmlNode* child = node->children; child != nullptr; child = child->next)
    if (named(child, name)) return child;
  return nullptr;
}

struct Owned {
  std::vector<CDeviceInfo*> records;
  ~Owned() {
    for (CDeviceInfo* record : records) delete record;
  }
};

// The written document against the records it was written from.
void checkRoundTrip(const std::string& path, const std::vector<CDeviceInfo*>& records) {
  const XmlDocument doc(xmlReadFile(path.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) std::abort();  // not well-formed
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr || !named(root, "RXVInventory")) std::abort();
  const xmlNode* device = root->children;
  for (const CDeviceInfo* record : records) {
    if (record->getStatus() != 0) continue;
    while (device != nullptr && !named(device, "Device")) device = device->next;
    if (device == nullptr) std::abort();  // a complete record left out
    const xmlNode* application = firstChild(device, "Application");
    if (application == nullptr || attribute(application, "version") != record->getVersion() ||
        attribute(application, "componentType") != record->getComponentType()) {
      std::abort();
    }
    device = device->next;
  }
}

// The plug-in's cut of the answer to the component: whole Device elements of it only.
void checkCut(const std::string& text, const std::string& componentId) {
  std::stringstream in(text);
  std::stringstream out;
  kqt_fuzz::StartStorageInput(nullptr, 0);
  {
    cXMLParserWriter writer;
    if (writer.GetInvFromKVL(componentId, out, in) && !out.str().empty()) {
      const std::string wrapped = "<cut>" + out.str() + "</cut>";
      const XmlDocument cut(
          xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
      if (!cut) std::abort();  // not whole elements
      for (const xmlNode* device = xmlDocGetRootElement(cut.get())->children; device != nullptr;
           device = device->next) {
        if (device->type != XML_ELEMENT_NODE) continue;
        // The copy leaves out an empty identifier.
        const std::string id = attribute(device, "componentID");
        if (!named(device, "Device") ||
            (id == "<absent>" ? !componentId.empty() : id != componentId))
          std::abort();
      }
    }
  }
  kqt_fuzz::EndStorageInput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Owned found;
  if (!appendInventoryDevices(text, found.records)) return 0;

  const std::string path = kqt_fuzz::ScratchFolder::instance().path() + "/inventory.xml";
  {
    CInventoryXMLWriter writer;
    if (!writer.GetXML(found.records, path)) std::abort();
  }
  checkRoundTrip(path, found.records);

  checkCut(text, found.records.empty() ? "25227" : found.records.front()->getComponentID());

  // The filter by the first record's component: what it keeps is the caller's, the rest it frees.
  if (!found.records.empty()) {
    Owned kept;
    selectInventoryRecords(found.records, {found.records.front()->getComponentID()}, {},
                           kept.records);
  }
  return 0;
}
