// Records of the inventory plug-in: the parse of the KVL inventory text into
// device records and the selective filter.
#include <memory>

#include <libxml/parser.h>

#include "CLogger.h"
#include "Tolvane.h"
#include "XPathResult.h"
#include "XmlDocument.h"

namespace {

void logLine(int line, const std::string& text) {
  CLogger::GetInstance()->log(__FILE__, line, text);
}

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// An absent attribute, or one without a value, reads as empty text.
std::string attributeText(xmlNodePtr node, const char* name) {
  xmlChar* value = IPMIInventory::GetAttribute(node, xml(name));
  if (value == nullptr) return std::string();
  // The text is copied before the buffer goes, because libxml allocated it and it has to be
  // released with xmlFree.
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The vendorID decides how a device is identified. With one, componentID goes into the PCI data
// only and the record's own component identifier is not set; without one, componentID is the sole
// identity.
std::unique_ptr<CDeviceInfo> recordFromDevice(xmlNodePtr node) {
  logLine(__LINE__, "Found Device node");
  std::unique_ptr<CDeviceInfo> record(new CDeviceInfo());
  const std::string vendorID = attributeText(node, "vendorID");
  if (!vendorID.empty()) {
    logLine(__LINE__, "Vendor id not empty");
    SPCIInfo pci;
    pci.componentID = attributeText(node, "componentID");
    pci.deviceID = attributeText(node, "deviceID");
    pci.subDeviceID = attributeText(node, "subDeviceID");
    pci.vendorID = vendorID;
    pci.subVendorID = attributeText(node, "subVendorID");
    record->setPCIInfo(pci);
    record->setDeviceType(CDeviceInfo::PCI_DEVICE);
  } else {
    logLine(__LINE__, "Vendor id is empty");
    logLine(__LINE__, "Component ID");
    const std::string componentID = attributeText(node, "componentID");
    logLine(__LINE__, componentID);
    record->setComponentID(componentID);
    record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  }
  record->setDeviceName(attributeText(node, "display"));
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    // Line breaks and indentation between elements arrive as text nodes, so the node type is
    // checked before the name.
    if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, xml("Application")) != 0)
      continue;
    logLine(__LINE__, "Found Application node");
    record->setComponentType(attributeText(child, "componentType"));
    record->setVersion(attributeText(child, "version"));
    record->setDisplay(attributeText(child, "display"));
    // Status 0 is set only here, so a device without an Application child keeps the status its
    // constructor gave it.
    record->setStatus(0);
  }
  return record;
}

// The comparison is exact text, so "15b3" and "15B3" differ. componentID and display take no part,
// and a filter entry may leave them empty.
bool samePciIdentity(const SPCIInfo& a, const SPCIInfo& b) {
  return a.deviceID == b.deviceID && a.subDeviceID == b.subDeviceID &&
         a.subVendorID == b.subVendorID && a.vendorID == b.vendorID;
}

// A hit in either list is enough, and the first one ends the search. With both lists empty nothing
// would match, which is why selectInventoryRecords handles that case before calling.
bool matchesFilter(const CDeviceInfo& record, const std::vector<std::string>& componentIDs,
                   const std::vector<SPCIInfo>& pciIds) {
  for (const std::string& id : componentIDs)
    if (record.getComponentID() == id) return true;
  const SPCIInfo pci = record.getPCIInfo();
  for (const SPCIInfo& wanted : pciIds)
    if (samePciIdentity(pci, wanted)) return true;
  return false;
}

}  // namespace

// Adds to what devices already holds and passes ownership of the new records to the caller. Text
// that does not parse and text without a matching element both return false with the vector
// unchanged.
bool appendInventoryDevices(const std::string& inventoryText, std::vector<CDeviceInfo*>& devices) {
  // No network, no external entities: the text comes from the controller.
  const XmlDocument doc(xmlReadMemory(inventoryText.data(), static_cast<int>(inventoryText.size()),
                                      nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  const XPathResult nodes(doc ? IPMIInventory::getnodeset(doc.get(), xml("//RXVInventory/Device"))
                              : nullptr);
  if (!nodes) {
    logLine(__LINE__, "Invalid XML, Unable to find root or device nodes (RXVInventory/device) ");
    return false;
  }
  // nodesetval can be used unchecked because getnodeset returns null for an empty node set as well
  // as for an error.
  for (int i = 0; i < nodes->nodesetval->nodeNr; ++i) {
    xmlNodePtr node = nodes->nodesetval->nodeTab[i];
    logLine(__LINE__, reinterpret_cast<const char*>(node->name));
    if (xmlStrcmp(node->name, xml("Device")) != 0) continue;
    std::unique_ptr<CDeviceInfo> record = recordFromDevice(node);
    // The unique_ptr lets go only after push_back has succeeded; if growing the vector throws, the
    // record is still freed.
    devices.push_back(record.get());
    record.release();
  }
  return true;
}

// Takes over the records in found: on return each one is either in devices or deleted, and found
// is empty.
void selectInventoryRecords(std::vector<CDeviceInfo*>& found,
                            const std::vector<std::string>& componentIDs,
                            const std::vector<SPCIInfo>& pciIds,
                            std::vector<CDeviceInfo*>& devices) {
  if (componentIDs.empty() && pciIds.empty()) {
    // Without a filter the caller's vector is replaced, not extended. The pointers it held land in
    // found and are dropped without a delete, since those records still belong to the caller.
    devices.swap(found);
    found.clear();
    return;
  }
  for (CDeviceInfo*& record : found) {
    if (matchesFilter(*record, componentIDs, pciIds))
      devices.push_back(record);
    else
      delete record;
    // The slot is cleared once its record is settled. If a later push_back throws,
    // GetSelectiveInventory deletes what is left in found, and deleting a null pointer does
    // nothing.
    record = nullptr;
  }
  found.clear();
}

xmlXPathObjectPtr IPMIInventory::getnodeset(xmlDocPtr doc, const xmlChar* xpath) {
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (context == nullptr) {
    logLine(__LINE__, "getnodeset :: Error in xmlXPathNewContext\n");
    return nullptr;
  }
  XPathResult result(xmlXPathEvalExpression(xpath, context));
  // The result outlives the context, but its nodes still belong to doc, so the document has to
  // stay alive for as long as the result is used.
  xmlXPathFreeContext(context);
  if (!result) {
    logLine(__LINE__, "getnodeset :: Error in xmlXPathEvalExpression\n");
    return nullptr;
  }
  if (xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    return nullptr;
  }
  // The caller owns what it gets.
  return result.release();
}

// Folds an empty value into null, so callers test for one case only. A value that is returned is a
// libxml copy that the caller must release with xmlFree.
xmlChar* IPMIInventory::GetAttribute(xmlNodePtr node, const xmlChar* name) {
  xmlChar* value = xmlGetNoNsProp(node, name);
  if (value != nullptr && value[0] == '\0') {
    xmlFree(value);
    return nullptr;
  }
  return value;
}
