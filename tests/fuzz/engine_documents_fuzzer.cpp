// The engine's readers of the documents in its working folder, over any bytes (the first byte
// picks the document, the rest is its text):
//   0  package.xml through CSoftwareComponentInfo: component, versions, identifiers, display
//      texts, supported devices and their names, rollback information, dependencies;
//   1  config.xml: its contexts (GetSupportedContextTypes) and the plug-in settings the engine asks
//      for;
//   2  a plug-in's inventory document (CDeviceActionExecutor::ReadInventoryXML);
//   3  a plug-in's execution document (CDeviceActionExecutor::ReadUpdateXML);
//   4  the KVL answer cut to one component's devices (GetInvFromKVL).
//
// Beyond "no crash": the PCI-only device list holds one entry per PCIInfo element and is the full
// list without its component-only entries, in the same order; an inventory read, written by the
// engine's own writer and read again gives the same records; the devices cut from a KVL answer are
// whole elements of the component asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "CDeviceActionExecutor.h"
#include "CInventoryXMLWriter.h"
#include "CSoftwareComponentInfo.h"
#include "XmlDocument.h"
#include "fuzz_scratch.h"

namespace {

struct Records {
  std::vector<CDeviceInfo*> list;
  ~Records() {
    for (CDeviceInfo* record : list) delete record;
  }
};

bool samePci(const SPCIInfo& a, const SPCIInfo& b) {
  return a.componentID == b.componentID && a.deviceID == b.deviceID &&
         a.subDeviceID == b.subDeviceID && a.vendorID == b.vendorID &&
         a.subVendorID == b.subVendorID && a.display == b.display;
}

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The PCIInfo elements (any letter case) right below the supported devices of package.xml.
std::size_t pciElements() {
  const XmlDocument doc(
      xmlReadFile("package.xml", nullptr,
                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return 0;
  xmlXPathContextPtr context = xmlXPathNewContext(doc.get());
  xmlXPathObjectPtr devices =
      context != nullptr
          ? xmlXPathEvalExpression(xml("//SoftwareComponent/SupportedDevices/Device"), context)
          : nullptr;
  std::size_t count = 0;
  for (int i = 0;
       devices != nullptr && devices->nodesetval != nullptr && i < devices->nodesetval->nodeNr;
       ++i) {
    for (xmlNode* child = devices->nodesetval->nodeTab[i]->children; child != nullptr;
         child = child->next)
      count += child->type == XML_ELEMENT_NODE && xmlStrcasecmp(child->name, xml("PCIInfo")) == 0;
  }
  xmlXPathFreeObject(devices);
  xmlXPathFreeContext(context);
  return count;
}

// The PCI-only list has one entry per PCIInfo element and is an ordered part of the full list;
// what it leaves out has no PCI identifier at all.
void checkDeviceLists(CSoftwareComponentInfo& package) {
  const std::vector<SPCIInfo> all = package.GetAllSupportedDevices();
  const std::vector<SPCIInfo> pci = package.GetSupportedDevices();
  std::size_t next = 0;
  for (const SPCIInfo& device : all) {
    if (next < pci.size() && samePci(device, pci[next])) {
      ++next;
      continue;
    }
    if (!device.deviceID.empty() || !device.vendorID.empty() || !device.subDeviceID.empty() ||
        !device.subVendorID.empty())
      std::abort();  // a PCI device missing from the PCI-only list
  }
  if (next != pci.size()) std::abort();  // a PCI-only entry the full list lacks
  if (pci.size() != pciElements()) std::abort();
}

void readPackage() {
  CSoftwareComponentInfo package;
  package.GetComponentType();
  package.GetComponentVersion();
  package.GetComponentID();
  package.GetComponentTypeDisplayString();
  package.GetPackageID();
  package.GetComponentDisplayString();
  package.getPresenceOfRollbackInfo();
  package.GetMinComponentID();
  checkDeviceLists(package);
  for (const auto& [id, name] : package.getCompIDMarkNameInfo())
    package.getMarketingNameForNonPCIDevice(id);
  for (const SPCIInfo& device : package.GetSupportedDevices())
    package.getMarketingNameForPCIDevice(device);
  Records dependencies;
  dependencies.list = package.getDependencyInfo();
}

void readConfig() {
  CSoftwareComponentInfo config("config.xml");
  config.GetSupportedContextTypes();
  for (const char* xpath : {"//CONTEXT/SDK_PLUGIN", "//CONTEXT/ROLLBACK", "//CONTEXT/CONTEXT_TYPE"})
    config.GetValue(xpath, "value");
}

// What the writer puts down of a record, as the reader reads it back.
std::string written(const CDeviceInfo& record) {
  std::string text = std::to_string(record.getDeviceType()) + '|' + record.getDisplay() + '|' +
                     record.getComponentType() + '|' + record.getVersion() + '|' +
                     record.getDeviceName() + '|';
  if (record.getDeviceType() == CDeviceInfo::NON_PCI_DEVICE) return text + record.getComponentID();
  const SPCIInfo pci = record.getPCIInfo();
  return text + pci.vendorID + '|' + pci.deviceID + '|' + pci.subVendorID + '|' + pci.subDeviceID;
}

// The inventory document read, written by the engine's writer and read again: the same records.
void readInventory(const std::string& name) {
  Records first;
  CDeviceActionExecutor::ReadInventoryXML(first.list, name);
  {
    CInventoryXMLWriter writer;
    if (!writer.GetXML(first.list, "written.xml")) std::abort();
  }
  Records again;
  CDeviceActionExecutor::ReadInventoryXML(again.list, "written.xml");
  std::size_t next = 0;
  for (const CDeviceInfo* record : first.list) {
    if (record->getDeviceType() != CDeviceInfo::NON_PCI_DEVICE &&
        record->getDeviceType() != CDeviceInfo::PCI_DEVICE)
      continue;
    if (next == again.list.size() || written(*record) != written(*again.list[next])) std::abort();
    ++next;
  }
  if (next != again.list.size()) std::abort();
}

void readExecution(const std::string& name) {
  Records records;
  CDeviceActionExecutor::ReadUpdateXML(records.list, name);
}

// Each element cut out is a Device of the component asked for. A document with its own type
// declaration is left out of the check: its entity references stay references in the copy.
void cutFromKvl(const std::string& text) {
  for (const std::string id : {"25227", "a'b\"c"}) {
    CSoftwareComponentInfo reader(std::string("<none/>"));
    std::stringstream in(text);
    std::stringstream out;
    if (!reader.GetInvFromKVL(id, out, in) || text.find("<!DOCTYPE") != std::string::npos) continue;
    const std::string wrapped = "<cut>" + out.str() + "</cut>";
    const XmlDocument cut(xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr,
                                        "UTF-8",
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!cut) std::abort();  // not whole elements
    for (xmlNode* device = xmlDocGetRootElement(cut.get())->children; device != nullptr;
         device = device->next) {
      if (device->type != XML_ELEMENT_NODE) continue;
      xmlChar* value = xmlGetProp(device, xml("componentID"));
      const bool same = xmlStrcmp(device->name, xml("Device")) == 0 && value != nullptr &&
                        id == reinterpret_cast<const char*>(value);
      xmlFree(value);
      if (!same) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"package.xml", "config.xml", "inventory.xml",
                                       "execution.xml", "kvl.xml"};
  const unsigned document = data[0] % 5;
  kqt_fuzz::ScratchFolder& scratch = kqt_fuzz::ScratchFolder::instance();
  scratch.write(kNames[document], data + 1, size - 1);
  const kqt_fuzz::InScratchFolder inside;
  switch (document) {
    case 0:
      readPackage();
      break;
    case 1:
      readConfig();
      break;
    case 2:
      readInventory(kNames[document]);
      break;
    case 3:
      readExecution(kNames[document]);
      break;
    default:
      cutFromKvl(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
      break;
  }
  return 0;
}
