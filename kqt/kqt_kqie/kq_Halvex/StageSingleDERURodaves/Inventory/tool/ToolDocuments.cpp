// The stand-alone partition tool's package reading (package.xml, Lookup.xml)
// and its inventory and result documents.
#include <fstream>
#include <memory>

#include <libxml/parser.h>

#include "CPlatformLayer.h"
#include "Tolvane.h"
#include "XPathResult.h"
#include "XmlDocument.h"
#include "cDebugger.h"
#include "cXMLParserWriter.h"
#include "secureGrael.h"

using namespace tool_text;

namespace {

// Reads the tool's XML inputs with libxml2 and turns them into device records, Device elements and
// result documents. InvParserWriter comes first in the flow: it fills m_vecLookupDevices from the
// lookup file and copies the matching devices of the KVL text into the caller's stream.
// BuildDeviceVec parses that stream back into m_vecInvDevices, the records that the update later
// compares with the package. readPackage serves both package readers and takes display names from
// the lookup rows, so it finds none before those rows are loaded. Inventory and update documents
// share one status builder and one file writer, told apart by a flag.
const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The null and element type tests come first, so callers can pass the result of a child search
// directly and walk over the text nodes between elements.
bool named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

// The attribute's text; empty when absent or without text.
std::string attribute(xmlNodePtr node, const char* name) {
  // GetAttribute hands over a text that the caller has to free, so it is copied into a string
  // before xmlFree. A missing attribute and one with an empty value both end up as "", and callers
  // test only for that.
  xmlChar* value = cXMLParserWriter::GetAttribute(node, xml(name));
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// NONET keeps the parser from fetching anything over the network. The other two silence libxml2's
// own messages, so a failed parse shows only as a null document, which callers must test.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

// Only characters 3 to 5 are looked at, so neither the leading letters nor anything after the
// sixth character is checked. "GRL02" is too short and "GRL0A2" has a letter among the digits, so
// both give 0, the same value as "GRL000".
uint32_t getPartId(const std::string& label) {
  if (label.size() < 6) return 0;
  uint32_t number = 0;
  for (size_t i = 3; i < 6; ++i) {
    if (label[i] < '0' || label[i] > '9') return 0;
    // For "GRL101" the value goes 1, 10, 101. Three digits keep it at 999 at the most, so it
    // cannot overflow.
    number = number * 10 + static_cast<uint32_t>(label[i] - '0');
  }
  return number;
}

xmlChar* cXMLParserWriter::GetAttribute(xmlNodePtr node, const xmlChar* name) {
  return IPMIInventory::GetAttribute(node, name);
}

xmlXPathObjectPtr cXMLParserWriter::getnodeset(xmlDocPtr doc, const xmlChar* expression) {
  return IPMIInventory::getnodeset(doc, expression);
}

// Fills `record` from a package description; the lookup row whose identifier
// is `lookupId` (the record's own when null) gives the display name.
bool cXMLParserWriter::readPackage(const std::string& packagePath, SPkgDevInfo& record,
                                   const char* trace, const std::string* lookupId) {
  // The calling method's name starts the trace lines, which tells apart the two readers that share
  // this code.
  const std::string prefix = std::string(trace) + ":: ";
  XmlDocument doc(xmlReadFile(packagePath.c_str(), nullptr, kParseOptions));
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // A file that cannot be read or parsed leaves the record as it was; the two missing-attribute
  // failures below empty it instead.
  if (root == nullptr) return false;
  const auto clear = [&record] { record = SPkgDevInfo(); };
  // Only a root of this name is asked for the version. With another root the children are still
  // read and the version stays as it was, so success does not promise a version; UpdParserWriter
  // tests for an empty one itself.
  if (named(root, SOFTCOMP)) {
    const std::string vendorVersion = attribute(root, VENDVER);
    if (vendorVersion.empty()) {
      m_pDebug->Debug(prefix + "VendorVersion not Found");
      clear();
      return false;
    }
    m_pDebug->Debug(prefix + "VendorVersion Found");
    record.version += vendorVersion;
  }
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (named(child, COMPTYPE_PKG_XML)) {
      const std::string value = attribute(child, COMPVALUE);
      m_pDebug->Debug(prefix + (value.empty() ? "compType not Found" : "compType Found"));
      // Values are appended to what the record already holds, here and for version and compId, so
      // a record should be empty on entry. A type element without a value counts as GRAELIETYPE
      // and is no error.
      record.compType += value.empty() ? GRAELIETYPE : value;
    } else if (named(child, SUPPDEVICES)) {
      // Only the first element below the supported devices is used. If it is not a DEV element the
      // block is passed over, whereas a DEV without an identifier fails the whole read.
      xmlNodePtr device = xmlFirstElementChild(child);
      if (!named(device, DEV)) continue;
      const std::string id = attribute(device, COMPID);
      if (id.empty()) {
        m_pDebug->Debug(prefix + "compId not Found");
        clear();
        return false;
      }
      m_pDebug->Debug(prefix + "compId Found");
      record.compId += id;
    }
  }
  // The rows come from an earlier InvParserWriter run. Without them the package is still read
  // successfully, but displayName is not set.
  if (m_vecLookupDevices.empty()) {
    m_pDebug->Debug(prefix + "Lookup.xml data not already populated");
  } else {
    m_pDebug->Debug(prefix + "Lookup.xml data already populated");
    const std::string& wanted = lookupId != nullptr ? *lookupId : record.compId;
    for (const SDeviceInfo& row : m_vecLookupDevices) {
      if (row.componentID == wanted) {
        m_pDebug->Debug(prefix + "Matching component id found in Lookup.xml:" + row.name);
        record.displayName = row.name;
        // The first row with the identifier wins, unlike in choosePartition, where a later row
        // overrides an earlier one.
        break;
      }
    }
  }
  return true;
}

// Fills m_updatePackage, whose compId then steers the rest of the update: the device match, the
// partition choice and the KVL record.
bool cXMLParserWriter::GetRukPkgDevInfo(const std::string& packagePath) {
  return readPackage(packagePath, m_updatePackage, "GetRukPkgDevInfo", nullptr);
}

// Appends the package's own Device element to `out`, so the update result shows what was
// installed. `componentId` is only traced; the display name is looked up by
// m_updatePackage.compId, so GetRukPkgDevInfo must have run before. Nothing is written to `out`
// when the package cannot be read.
bool cXMLParserWriter::GetInvFromPkgXML(const std::string& componentId, std::stringstream& out,
                                        const std::string& packagePath) {
  m_pDebug->Debug("GetInvFromPkgXML:: compId = " + componentId + "\n");
  if (!readPackage(packagePath, m_invPackage, "GetInvFromPkgXML", &m_updatePackage.compId))
    return false;
  out << "<Device componentID=\"" << m_invPackage.compId << "\" display=\""
      << m_invPackage.displayName << "\" AgentID=\"3\">\n<Application componentType=\""
      << m_invPackage.compType << "\" version=\"" << m_invPackage.version << "\" display=\""
      << m_invPackage.displayName << "\"/>\n</Device>";
  return true;
}

// Returns 1 for success and 0 for failure. A lookup file that is missing, has no root or has the
// wrong root ends the run with its own error text before a row is stored.
int cXMLParserWriter::InvParserWriter(std::stringstream& kvlInventory, std::stringstream& devices,
                                      char** paths, std::string& errorText, int& kind) {
  GetApplicationPath(paths);
  XmlDocument doc(xmlReadFile((m_strApplicationPath + CONFIG_FILE_NAME).c_str(), nullptr,
                              kParseOptions | XML_PARSE_NOBLANKS));
  if (!doc) {
    errorText = MISSING_LOOKUP;
    m_pDebug->Debug("InvParserWriter :: Lookup File missing\n" + errorText + "\n");
    return 0;
  }
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    errorText = EMPTY_LOOKUP;
    m_pDebug->Debug("InvParserWriter :: Lookup file is Empty \n" + errorText + "\n");
    return 0;
  }
  if (!named(root, GRAELIECONFIG)) {
    errorText = ERR_LOOKUP;
    m_pDebug->Debug("InvParserWriter :: Root element not present in Lookup File failure\n" +
                    errorText + "\n");
    return 0;
  }
  // Holds the outcome of the row queried last; a lookup file without usable rows therefore counts
  // as success.
  int result = 1;
  for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
    if (!named(node, DEV)) continue;
    SDeviceInfo row{attribute(node, NAME),        attribute(node, COMPID),
                    attribute(node, IEUPD),       attribute(node, INST),
                    attribute(node, PARTID),      attribute(node, WINDIRECTORY),
                    attribute(node, LXDIRECTORY), attribute(node, GRAELTYPE)};
    // A row without a type suits every storage kind. A typed row is kept only if it fits: kind 1
    // takes FULL_TYPE, kind 2 LITE_TYPE and kind 3 LITER_TYPE, while other kinds filter nothing.
    if (!row.graelType.empty() &&
        ((kind == 1 && row.graelType != FULL_TYPE) || (kind == 2 && row.graelType != LITE_TYPE) ||
         (kind == 3 && row.graelType != LITER_TYPE)))
      continue;
    // Stored before the KVL query, so readPackage and choosePartition can use the row even if the
    // query fails or the method returns early below.
    m_vecLookupDevices.push_back(row);
    const std::string& t2 = m_components.t2PreBootController;
    // An empty identifier means that none is configured, so it must not match a row without one.
    // When all the conditions hold, the method ends with success at once: this row is stored but
    // not queried, and the rows after it are not read.
    if (!t2.empty() && row.componentID == t2 && CPlatformLayer::IsFileExits(RUK_PACKAGE_NAME) &&
        m_pStorage && m_pStorage->iST3Mirelo() == 0) {
      m_pDebug->Debug(
          "InvParserWriter :: t2 and t3 has common Ruk for TW and MIRELO So updating alone of TW "
          "ruk "
          "will not work.\n");
      return 1;
    }
    result = GetInvFromKVL(row.componentID, devices, kvlInventory) ? 1 : 0;
    if (result != 0) {
      m_pDebug->Debug("InvParserWriter :: Get Inventory from KVL Success\n");
    } else {
      errorText = ERR_GETINVKVL;
      m_pDebug->Debug("InvParserWriter :: Get Inventory from KVL Failure\n" + errorText + "\n");
    }
  }
  return result;
}

// Copies the devices with this identifier from the KVL text to `devices`. False means that an
// unreadable text was not expected or that libxml2 could not allocate; an identifier that is not
// found is a success that writes nothing.
bool cXMLParserWriter::GetInvFromKVL(const std::string& componentId, std::stringstream& devices,
                                     std::stringstream& kvlInventory) {
  const std::string text = kvlInventory.str();
  XmlDocument doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions));
  if (!doc) {
    // An empty or malformed text gives no document. That is accepted only when IsGraelPresent
    // reports 0 or 4, and a missing storage client counts as 0.
    const int present = m_pStorage ? m_pStorage->IsGraelPresent() : 0;
    return present == 0 || present == 4;
  }
  // The identifier is compared in code: it never becomes part of an XPath expression.
  std::vector<xmlNodePtr> matched;
  const XPathResult nodes(getnodeset(doc.get(), xml("/RXVInventory/Device")));
  if (nodes) {
    for (int i = 0; i < nodes->nodesetval->nodeNr; ++i)
      if (attribute(nodes->nodesetval->nodeTab[i], COMPID) == componentId)
        matched.push_back(nodes->nodesetval->nodeTab[i]);
  }
  if (matched.empty()) {
    m_pDebug->Debug("GetInvFromKVL:: component ID not found");
    return true;
  }
  m_pDebug->Debug("GetInvFromKVL:: component ID found");
  for (xmlNodePtr device : matched) {
    // A copy with only the attributes the tool carries on.
    xmlNodePtr copy = xmlNewNode(nullptr, xml(DEV));
    if (copy == nullptr) return false;
    for (const char* name : {COMPID, DISPLAY, "enum"}) {
      const std::string value = attribute(device, name);
      // Attributes without text are left out of the copy instead of being written empty. Setting
      // them through the tree lets xmlNodeDump escape characters such as & and <.
      if (!value.empty()) xmlNewProp(copy, xml(name), xml(value.c_str()));
    }
    for (xmlNodePtr app = device->children; app != nullptr; app = app->next) {
      if (!named(app, APP)) continue;
      xmlNodePtr application = xmlNewChild(copy, nullptr, xml(APP), nullptr);
      for (const char* name : {COMPTYPE_INV_XML, VERSION, DISPLAY}) {
        const std::string value = attribute(app, name);
        if (!value.empty() && application != nullptr)
          xmlNewProp(application, xml(name), xml(value.c_str()));
      }
    }
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr) {
      // The copy is never linked into `doc`, so freeing the document would not release it; each
      // way out after its creation has to free it.
      xmlFreeNode(copy);
      return false;
    }
    xmlNodeDump(buffer, doc.get(), copy, 0, 1);
    devices << reinterpret_cast<const char*>(xmlBufferContent(buffer));
    xmlBufferFree(buffer);
    xmlFreeNode(copy);
  }
  return true;
}

// The order of the tests matters: storage errors 15 and 16 give a failure whatever the code and
// kind say, and only then does kind 0 suppress the status. Code 0 is success, while failure is 1
// for an inventory and 2 for an update. An update with code 1 thus gets no status element.
std::string cXMLParserWriter::statusElement(bool update, int code, const std::string& errorText,
                                            int kind) const {
  const int error = m_pStorage ? m_pStorage->getZARNError() : 0;
  const std::string failure = std::string(SP_STAT_FAIL) + (update ? UPD_FAIL_MSG : INV_FAIL_MSG) +
                              errorText + INV_FAIL_MSG_1 + SP_STAT_TAIL;
  if (error == 15 || error == 16) return failure;
  if (kind == 0) return NULL_STRING;
  if (code == 0)
    return std::string(SP_STAT_SUCCESS) + (update ? UPD_SUCCESS_MSG : INV_SUCCESS_MSG) +
           SP_STAT_TAIL;
  if (code == (update ? 2 : 1)) return failure;
  return NULL_STRING;
}

std::string cXMLParserWriter::GetInventoryXmlToString(std::stringstream& devices, int code,
                                                      const std::string& errorText, int kind) {
  return std::string(GENERIC_XML_TAG) + INV_HEAD_TAG + devices.str() +
         statusElement(false, code, errorText, kind) + INV_TAIL_TAG;
}

std::string cXMLParserWriter::GetUpdateXmlToString(std::stringstream& devices, int code,
                                                   const std::string& errorText, int kind) {
  return std::string(GENERIC_XML_TAG) + UPD_HEAD_TAG + devices.str() +
         statusElement(true, code, errorText, kind) + UPD_TAIL_TAG;
}

bool cXMLParserWriter::writeDocument(const std::string& document, const std::string& path,
                                     bool update, std::string& errorText) {
  // With trunc added to in and out, a missing file is created and an existing one emptied; in and
  // out alone would fail on a missing file.
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    if (update) {
      errorText = ERR_XML_FILE;
      m_pDebug->Debug("\nERROR: Cannot open XML Result File" + path + "\n" + errorText + "\n");
    } else {
      errorText = ERR_XML_FILE_OPEN;
      m_pDebug->Debug(std::string(ERR_XML_FILE_OPEN) + path + "\n" + errorText + "\n");
    }
    return false;
  }
  out << document << "\n";
  out.flush();
  out.close();
  return true;
}

bool cXMLParserWriter::GetInventoryXmlToFile(std::stringstream& devices, const std::string& path,
                                             int code, std::string& errorText, int kind) {
  // The document is complete before writeDocument runs, so an error text set there for a failed
  // open reaches the caller but is not part of the document.
  return writeDocument(GetInventoryXmlToString(devices, code, errorText, kind), path, false,
                       errorText);
}

bool cXMLParserWriter::GetUpdateXmlToFile(std::stringstream& devices, const std::string& path,
                                          int code, std::string& errorText, int kind) {
  return writeDocument(GetUpdateXmlToString(devices, code, errorText, kind), path, true, errorText);
}

// Appends one record to m_vecInvDevices for each device that has an application. UpdParserWriter
// refuses to run while that list is empty, so this has to come first.
bool cXMLParserWriter::BuildDeviceVec(std::stringstream& devices, const std::string& errorText,
                                      int kind) {
  // The stream holds Device elements side by side, which is no XML document on its own; the
  // inventory head and tail give it the single root the parser needs.
  const std::string document = GetInventoryXmlToString(devices, 0, errorText, kind);
  XmlDocument doc(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr,
                                nullptr, kParseOptions));
  if (!doc) return false;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return false;
  for (xmlNodePtr node = root->children; node != nullptr; node = node->next) {
    if (!named(node, DEV)) continue;
    std::unique_ptr<SPkgDevInfo> device(new SPkgDevInfo());
    device->compId = attribute(node, COMPID);
    device->displayName = attribute(node, DISPLAY);
    bool hasApplication = false;
    for (xmlNodePtr app = node->children; app != nullptr; app = app->next) {
      if (!named(app, APP)) continue;
      hasApplication = true;
      // Several applications of one device are joined without a separator: versions "1.2" and
      // "3.4" become "1.23.4".
      device->compType += attribute(app, COMPTYPE_INV_XML);
      device->version += attribute(app, VERSION);
    }
    // A device without an application has no version to compare and is dropped; its record is
    // freed at the end of the loop pass.
    if (hasApplication) m_vecInvDevices.push_back(std::move(device));
  }
  return true;
}
