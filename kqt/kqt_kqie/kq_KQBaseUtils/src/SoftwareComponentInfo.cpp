/*
 * Answers questions about a software package from its XML description, parsed with libxml2: type,
 * version, supported devices, display names, contexts and dependencies. A query made through
 * ParseXmlUsingXpath parses the file again first, which replaces m_document and invalidates nodes
 * taken from the earlier one; GetValue works on the document already held. Node sets are owned by
 * XPathResult in the methods that use them, and their nodes belong to the document, which must
 * outlive them. GetInvFromKVL stands apart: it parses inventory text of its own and copies the
 * matching device elements to a stream.
 */
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <memory>
#include <new>

#include "CLogger.h"
#include "CPlatformLayer.h"
#include "CSoftwareComponentInfo.h"
#include "CStringUtils.h"
#include "CXmlMessageRoute.h"
#include "XPathResult.h"

#define SCI_LOG(message) CLogger::GetInstance()->log(__FILE__, __LINE__, (message))

namespace {

const std::string kPackageFileName = "package.xml";
const char* const kSupportedDevicesXPath = "//SoftwareComponent/SupportedDevices/Device";

// Path and predicate start of the inventory query, and its end; the component
// identifier goes between them as an XPath string literal.
const std::string QUERYCOMPID = "/RXVInventory/Device[@componentID=\"";
const std::string XPATH_SUFFIX = "\"]";

// Network access and entity expansion stay off; whitespace between elements
// is dropped so that an element's first child is its first element.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

// The caller owns the returned document. Null means an empty path or a file that could not be
// parsed.
xmlDocPtr parseFile(const std::string& path) {
  if (path.empty()) {
    return nullptr;
  }
  // A named local, so that it exists until the read has returned; an unnamed temporary would be
  // destroyed before the parser starts.
  const CXmlMessageRoute messages([](const std::string& line) { SCI_LOG(line); });
  return xmlReadFile(path.c_str(), nullptr, kParseOptions);
}

xmlDocPtr parseText(const std::string& text) {
  // xmlReadMemory takes the size as an int, so a longer text is refused rather than passed with a
  // wrong length.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  const CXmlMessageRoute messages([](const std::string& line) { SCI_LOG(line); });
  return xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
}

// Ignores case, and is false for null and for text or comment nodes, so loops over children can
// call it without a test of their own.
bool nameIs(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The case-sensitive counterpart of nameIs, used for the children of a CONTEXT_TYPE element.
bool nameIsExactly(const xmlNode* node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && node->name != nullptr &&
         xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Attribute text; an absent attribute or one without text gives "".
std::string attributeText(xmlNodePtr node, const char* name) {
  xmlAttrPtr attribute = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
  // An attribute's text hangs below it as child nodes; the first of them is what is read.
  if (attribute == nullptr || attribute->children == nullptr ||
      attribute->children->content == nullptr) {
    return std::string();
  }
  return reinterpret_cast<const char*>(attribute->children->content);
}

// Text of an element whose content begins with text; "" otherwise.
std::string leadingText(const xmlNode* node) {
  // Looks at the first child alone: when that is an element or a comment, text after it is not
  // found.
  const xmlNode* first = node != nullptr ? node->children : nullptr;
  if (first == nullptr || (first->type != XML_TEXT_NODE && first->type != XML_CDATA_SECTION_NODE) ||
      first->content == nullptr) {
    return std::string();
  }
  return reinterpret_cast<const char*>(first->content);
}

// A PCI identifier attribute left-padded with '0' to four characters (longer texts are kept
// whole), so a present but empty attribute reads "0000". A missing attribute stays empty.
std::string paddedIdentifier(xmlNodePtr node, const char* name) {
  if (xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) == nullptr) {
    return std::string();
  }
  std::ostringstream out;
  // setw pads and does not cut: "28" becomes "0028", while "1028" and longer texts stay as they
  // are.
  out << std::setw(4) << std::setfill('0') << attributeText(node, name);
  return out.str();
}

// Compares text, not numbers: "1F" equals "1f" but not "001F".
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return CStringUtils::toLowerCase(a) == CStringUtils::toLowerCase(b);
}

// The identifier as an XPath string literal that it cannot end or extend.
std::string xpathLiteral(const std::string& text) {
  // XPath 1.0 has no escape inside a literal, so the text is enclosed in whichever quote it does
  // not contain.
  if (text.find('"') == std::string::npos) {
    return "\"" + text + "\"";
  }
  if (text.find('\'') == std::string::npos) {
    return "'" + text + "'";
  }
  // Pieces without double quotes in double quotes, each double quote in
  // single quotes, joined by concat().
  std::string literal = "concat(";
  // Reached only when both kinds of quote occur, so concat() gets the two arguments it needs at
  // the least: one for a double quote and one for the piece with the single quote. The text a"b'c
  // becomes concat("a",'"',"b'c").
  bool firstPiece = true;
  const auto addPiece = [&literal, &firstPiece](const std::string& quoted) {
    if (!firstPiece) {
      literal += ',';
    }
    literal += quoted;
    firstPiece = false;
  };
  std::string::size_type start = 0;
  while (true) {
    const std::string::size_type quote = text.find('"', start);
    const std::string piece =
        text.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
    // A double quote at the start or end, or two in a row, leaves an empty piece, which adds
    // nothing to the result.
    if (!piece.empty()) {
      addPiece('"' + piece + '"');
    }
    if (quote == std::string::npos) {
      break;
    }
    addPiece("'\"'");
    start = quote + 1;
  }
  return literal + ")";
}

// Takes the identifiers as written, without the padding that paddedIdentifier applies, and leaves
// componentID and display unset.
SPCIInfo pciFromAttributes(xmlNodePtr node) {
  SPCIInfo pci;
  pci.deviceID = attributeText(node, "deviceID");
  pci.subDeviceID = attributeText(node, "subDeviceID");
  pci.vendorID = attributeText(node, "vendorID");
  pci.subVendorID = attributeText(node, "subVendorID");
  return pci;
}

// Log lines of one XPath evaluation; a null line is not logged.
struct NodeSetLines {
  const char* noContext;
  const char* noResult;
  const char* empty;
};

// Evaluates the expression on the document: the matching nodes in document
// order, or null (no document, no context, no result, or no node). An empty
// result is freed here.
xmlXPathObjectPtr evaluateNodeSet(xmlDocPtr doc, const xmlChar* xpath, const NodeSetLines& lines) {
  if (doc == nullptr || xpath == nullptr) {
    return nullptr;
  }
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  if (context == nullptr) {
    SCI_LOG(lines.noContext);
    return nullptr;
  }
  XPathResult result(xmlXPathEvalExpression(xpath, context));
  // The result does not need the context any more. Its nodes do belong to `doc`, so the document
  // must stay until the result has been used.
  xmlXPathFreeContext(context);
  if (!result) {
    SCI_LOG(lines.noResult);
    return nullptr;
  }
  // Also true when the expression gives something other than a node set. Callers can therefore use
  // nodesetval, and even nodeTab[0], without a test once they have a non-null result.
  if (xmlXPathNodeSetIsEmpty(result->nodesetval)) {
    if (lines.empty != nullptr) {
      SCI_LOG(lines.empty);
    }
    return nullptr;
  }
  // The caller owns what it gets.
  return result.release();
}

}  // namespace

// Opens the log before parsing, so that messages of the first parse reach it.
CSoftwareComponentInfo::CSoftwareComponentInfo() {
  if (CPlatformLayer::IsFileExits(strEnableLogFileName)) {
    CLogger::GetInstance()->Initialize(strBaseUtilsLogFileName);
  }
  SCI_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo() Entering Constructor Method");
  ParseXMl();
}

// Loads a chosen file, found through getCurrentDirectory(). Unlike the other two constructors it
// does not set up the log.
CSoftwareComponentInfo::CSoftwareComponentInfo(const char* fileName) {
  const std::string name = fileName != nullptr ? fileName : "";
  xmlKeepBlanksDefault(0);
  m_strFileName = CPlatformLayer::getCurrentDirectory() + name;
  // The test uses the bare name while the parse uses the name with the directory in front, so both
  // must lead to the same file.
  if (CPlatformLayer::IsFileExits(name)) {
    m_document.reset(parseFile(m_strFileName));
    if (!m_document) {
      SCI_LOG("CSoftwareComponentInfo::Init() Document " + m_strFileName +
              " not parsed successfully ");
    }
    SCI_LOG("CSoftwareComponentInfo::Init() Exiting");
  }
}

// Holds the document parsed from the text and does not set m_strFileName. GetValue reads this
// document without going to a file.
CSoftwareComponentInfo::CSoftwareComponentInfo(const std::string& xmlText) {
  if (CPlatformLayer::IsFileExits(strEnableLogFileName)) {
    CLogger::GetInstance()->Initialize(strBaseUtilsLogFileName);
  }
  SCI_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo(String) Entering Constructor Method");
  SCI_LOG(xmlText);
  m_document.reset(parseText(xmlText));
  if (!m_document) {
    SCI_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo(string) Document " + m_strFileName +
            " not parsed successfully ");
  }
  SCI_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo(string) Exiting");
}

// Frees only its own document (the member's owner): no global parser clean-up
// here, other readers in the process may still hold documents.
CSoftwareComponentInfo::~CSoftwareComponentInfo() = default;

// The new parse finishes before the old document is freed. A failed parse leaves no document at
// all, not the previous one.
void CSoftwareComponentInfo::reRead() { m_document.reset(parseFile(m_strFileName)); }

void CSoftwareComponentInfo::ParseXMl() {
  SCI_LOG("CSoftwareComponentInfo::Init() Entering");
  xmlKeepBlanksDefault(0);
  // Dropped first, so that a missing file does not leave an earlier document in place.
  m_document.reset();
  m_strFileName = CPlatformLayer::getCurrentDirectory() + kPackageFileName;
  if (CPlatformLayer::IsFileExits(kPackageFileName)) {
    m_document.reset(parseFile(m_strFileName));
    if (!m_document) {
      SCI_LOG("CSoftwareComponentInfo::Init() Document " + m_strFileName +
              " not parsed successfully ");
    }
    SCI_LOG("CSoftwareComponentInfo::Init() Exiting");
  }
}

// The caller owns the returned set and must free it, as the methods here do by putting it in an
// XPathResult. Null covers a missing document, a failed evaluation and no match alike.
xmlXPathObjectPtr CSoftwareComponentInfo::GetNodeSet(xmlDocPtr doc, const xmlChar* xpath) {
  SCI_LOG("CSoftwareComponentInfo::GetNodeSet() Entering");
  static const NodeSetLines kLines = {
      "CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathNewContext",
      "CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathEvalExpression",
      "CSoftwareComponentInfo::GetNodeSet() Empty nodeset"};
  xmlXPathObjectPtr result = evaluateNodeSet(doc, xpath, kLines);
  if (result != nullptr) {
    SCI_LOG("CSoftwareComponentInfo::GetNodeSet() Exiting");
  }
  return result;
}

// Rereads the file, so changes on disk are seen. Do not call it while a node set from an earlier
// query is still in use: the document that those nodes belong to is freed here.
xmlXPathObjectPtr CSoftwareComponentInfo::ParseXmlUsingXpath(const char* xpath) {
  reRead();
  return GetNodeSet(m_document.get(), reinterpret_cast<const xmlChar*>(xpath));
}

// Selects the Device elements of package.xml. When that file is gone, the held document is dropped
// too and the result is null.
xmlXPathObjectPtr CSoftwareComponentInfo::ParseXmlUsingXpath() {
  SCI_LOG("CSoftwareComponentInfo::ParseXmlUsingXpath() Entering");
  if (!CPlatformLayer::IsFileExits(kPackageFileName)) {
    m_document.reset();
    return nullptr;
  }
  reRead();
  xmlXPathObjectPtr result =
      GetNodeSet(m_document.get(), reinterpret_cast<const xmlChar*>(kSupportedDevicesXPath));
  SCI_LOG("CSoftwareComponentInfo::ParseXmlUsingXpath() Exiting");
  return result;
}

// Points into the document instead of copying: the caller must not free it, and it is valid only
// until the document is replaced. Null means that there is no such attribute or no text in it.
xmlChar* CSoftwareComponentInfo::GetAttributeValue(xmlNodePtr node, const char* name) {
  if (node == nullptr || name == nullptr) {
    return nullptr;
  }
  xmlAttrPtr attribute = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
  if (attribute == nullptr || attribute->children == nullptr) {
    return nullptr;
  }
  return attribute->children->content;
}

std::string CSoftwareComponentInfo::GetComponentType() {
  std::string componentType;
  XPathResult result(ParseXmlUsingXpath("//SoftwareComponent/ComponentType"));
  if (result == nullptr) {
    return componentType;
  }
  xmlNodeSetPtr nodes = result->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    // The last non-empty value wins: "A", "", "B" give "B", and an empty one does not erase what
    // was found before.
    const std::string value = attributeText(nodes->nodeTab[i], "value");
    if (!value.empty()) {
      componentType = value;
    }
  }
  return componentType;
}

// Makes one record for each PCIInfo element, so a device with two of them yields two records with
// the same componentID. A device without PCIInfo yields a single record with just its componentID,
// unless pciOnly is set or the identifier is empty.
std::vector<SPCIInfo> CSoftwareComponentInfo::collectDevices(bool pciOnly) {
  std::vector<SPCIInfo> devices;
  SCI_LOG("CSoftwareComponentInfo::GetSupportedDevices() Entering");
  XPathResult result(ParseXmlUsingXpath(kSupportedDevicesXPath));
  if (result == nullptr) {
    SCI_LOG(
        "CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression");
  } else {
    SCI_LOG("CSoftwareComponentInfo::GetSupportedDevices() Found Some Device Nodes");
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlNodePtr device = nodes->nodeTab[i];
      SCI_LOG(
          "CSoftwareComponentInfo::GetSupportedDevices() Finding the Component ID and PCI Info");
      const std::string componentID = attributeText(device, "componentID");
      bool hasPCIInfo = false;
      for (xmlNodePtr child = device->children; child != nullptr; child = child->next) {
        if (!nameIs(child, "PCIInfo")) {
          continue;
        }
        hasPCIInfo = true;
        SCI_LOG("CSoftwareComponentInfo::GetSupportedDevices() Found a PCI Device");
        // Each record starts empty: an attribute the element lacks
        // never carries over from the device before it.
        SPCIInfo record;
        record.componentID = componentID;
        record.deviceID = paddedIdentifier(child, "deviceID");
        record.subDeviceID = paddedIdentifier(child, "subDeviceID");
        record.vendorID = paddedIdentifier(child, "vendorID");
        record.subVendorID = paddedIdentifier(child, "subVendorID");
        // Searches the siblings after this PCIInfo and takes the first Display with text; a
        // Display placed before it is not seen. For PCIInfo, PCIInfo, Display "X" both records get
        // "X".
        for (xmlNodePtr next = child->next; next != nullptr; next = next->next) {
          if (!nameIs(next, "Display")) {
            continue;
          }
          SCI_LOG(
              "CSoftwareComponentInfo::GetSupportedDevices() Found a Display element under Device "
              "element");
          const std::string display = leadingText(next);
          if (!display.empty()) {
            record.display = display;
            SCI_LOG(
                "CSoftwareComponentInfo::GetSupportedDevices() Got the marketing name/Display name "
                "for a "
                "PCI Device as " +
                display);
            break;
          }
        }
        devices.push_back(record);
      }
      // Such a record carries no display name; getCompIDMarkNameInfo supplies names by component
      // identifier.
      if (!hasPCIInfo && !pciOnly && !componentID.empty()) {
        SCI_LOG(
            "CSoftwareComponentInfo::GetSupportedDevices() No PCI Info present.Pushing "
            "ComponentID " +
            componentID);
        SPCIInfo record;
        record.componentID = componentID;
        devices.push_back(record);
      }
    }
  }
  SCI_LOG("CSoftwareComponentInfo::GetSupportedDevices() Exiting");
  return devices;
}

std::vector<SPCIInfo> CSoftwareComponentInfo::GetAllSupportedDevices() {
  return collectDevices(false);
}

// The result holds only devices with a PCIInfo element; GetAllSupportedDevices adds those known by
// componentID alone.
std::vector<SPCIInfo> CSoftwareComponentInfo::GetSupportedDevices() { return collectDevices(true); }

// Maps componentID to display name for the devices that have a non-empty Display. PCI devices are
// not filtered out.
std::map<std::string, std::string> CSoftwareComponentInfo::getCompIDMarkNameInfo() {
  std::map<std::string, std::string> names;
  SCI_LOG("Entering CSoftwareComponentInfo::GetCompIDMarkNameInfo()");
  XPathResult result(ParseXmlUsingXpath());
  if (result != nullptr) {
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlNodePtr device = nodes->nodeTab[i];
      const std::string componentID = attributeText(device, "componentID");
      SCI_LOG("GetCompIDMarkNameInfo() Found the Component ID as " + componentID);
      SCI_LOG("GetCompIDMarkNameInfo() Finding the Marketing name for device with component id " +
              componentID);
      for (xmlNodePtr child = device->children; child != nullptr; child = child->next) {
        if (!nameIs(child, "Display")) {
          continue;
        }
        SCI_LOG("GetCompIDMarkNameInfo() Found a Display element under Device element");
        const std::string display = leadingText(child);
        if (!display.empty()) {
          SCI_LOG(
              "GetCompIDMarkNameInfo() Got the marketing name/Display name for a Non-PCI Device "
              "with "
              "Component ID  " +
              componentID + " as " + display);
          // When devices share an identifier, the later one in the document replaces the name.
          names[componentID] = display;
          // Ends the search in this device at its first Display with text; the loop over devices
          // goes on.
          break;
        }
      }
    }
  }
  SCI_LOG("Leaving CSoftwareComponentInfo::GetCompIDMarkNameInfo()");
  return names;
}

std::string CSoftwareComponentInfo::getMarketingNameForNonPCIDevice(
    const std::string& componentID) {
  SCI_LOG("Entering CSoftwareComponentInfo::getMarketingNameForNonPCIDevice()");
  std::string name;
  // Walks the entire map instead of calling find(), because the keys keep their original case. If
  // keys differ only in case, the last of them in key order supplies the name.
  for (const auto& entry : getCompIDMarkNameInfo()) {
    SCI_LOG("getMarketingNameForNonPCIDevice() Finding a match with PCI Device");
    if (equalsIgnoringCase(entry.first, componentID)) {
      name = entry.second;
      SCI_LOG(
          "getMarketingNameForNonPCIDevice() Found a match with Non-PCI Devices from package.xml");
    }
  }
  SCI_LOG("Leaving CSoftwareComponentInfo::getMarketingNameForNonPCIDevice()");
  return name;
}

// Fills m_contextPriorityMap, keyed by priority. The map is not cleared first, so entries from an
// earlier call stay and keep their place. Returns false when the document has no context elements.
bool CSoftwareComponentInfo::GetSupportedContextTypes() {
  SCI_LOG("CSoftwareComponentInfo::GetSupportedContextTypes() Entering");
  XPathResult result(ParseXmlUsingXpath("//CONTEXT/CONTEXT_TYPE"));
  if (result == nullptr) {
    SCI_LOG(
        "CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression");
    return false;
  }
  xmlNodeSetPtr nodes = result->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    xmlNodePtr contextType = nodes->nodeTab[i];
    CContextList context;
    // Remains 0 when no Priority child has a value, so such contexts all compete for key 0.
    uint32_t priority = 0;
    context.m_strName = attributeText(contextType, "name");
    for (xmlNodePtr child = contextType->children; child != nullptr; child = child->next) {
      // An element without a value attribute is passed over and leaves its field as it was.
      if (child->type != XML_ELEMENT_NODE || xmlHasProp(child, BAD_CAST "value") == nullptr) {
        continue;
      }
      // A value that is present but empty counts: a priority of 0, an empty field.
      const std::string value = attributeText(child, "value");
      if (nameIsExactly(child, "Priority")) {
        // Formatted extraction: leading blanks skipped, the number ends
        // at the first other character, no number gives 0.
        std::istringstream in(value);
        // " 12ab" gives 12 and "x" gives 0.
        unsigned int parsed = 0;
        in >> parsed;
        priority = parsed;
      } else if (nameIsExactly(child, "INV_MODULE")) {
        context.m_strInvModule = value;
      } else if (nameIsExactly(child, "INV_INTERFACE")) {
        context.m_strInvInterface = value;
      } else if (nameIsExactly(child, "UPDATE_MODULE")) {
        context.m_strUpdateModule = value;
      } else if (nameIsExactly(child, "UPDATE_INTERFACE")) {
        context.m_strUpdateInterface = value;
      }
    }
    // The first context of a priority stays.
    m_contextPriorityMap.emplace(priority, context);
  }
  SCI_LOG("CSoftwareComponentInfo::GetSupportedContextTypes() Exiting");
  // Reports on the whole map, including entries that were there before this call.
  return !m_contextPriorityMap.empty();
}

std::string CSoftwareComponentInfo::GetComponentVersion() {
  std::string version;
  XPathResult result(ParseXmlUsingXpath("//SoftwareComponent"));
  if (result != nullptr) {
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      // As in GetComponentType, the last non-empty value in the document wins.
      const std::string value = attributeText(nodes->nodeTab[i], "vendorVersion");
      if (!value.empty()) {
        version = value;
      }
    }
  }
  return version;
}

std::string CSoftwareComponentInfo::GetComponentID() {
  std::string componentID;
  XPathResult result(ParseXmlUsingXpath());
  if (result != nullptr) {
    // Reads the first device only; the set is known to have at least one node here. If that device
    // lacks the attribute the result is empty, even when later devices have one.
    componentID = attributeText(result->nodesetval->nodeTab[0], "componentID");
  }
  return componentID;
}

// Returns the first non-empty value in document order. At each node the attribute is tried before
// the element's leading text, so the text of an earlier node wins over the attribute of a later
// one.
std::string CSoftwareComponentInfo::GetValue(std::string xpath, std::string attribute) {
  SCI_LOG("Entering GetStringFromPackageXML function");
  // Uses the document as it was last parsed, without rereading the file, so changes on disk since
  // then are not seen.
  if (!m_document) {
    return std::string();
  }
  XPathResult result(GetNodeSet(m_document.get(), reinterpret_cast<const xmlChar*>(xpath.c_str())));
  if (result != nullptr) {
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlNodePtr node = nodes->nodeTab[i];
      if (!attribute.empty()) {
        const std::string value = attributeText(node, attribute.c_str());
        if (!value.empty()) {
          return value;
        }
      }
      const std::string text = leadingText(node);
      if (!text.empty()) {
        SCI_LOG(text);
        SCI_LOG("Exiting GetStringFromPackageXML function");
        return text;
      }
    }
  }
  SCI_LOG("Exiting GetStringFromPackageXML function");
  return std::string();
}

std::string CSoftwareComponentInfo::GetComponentTypeDisplayString() {
  return GetValue("//SoftwareComponent/ComponentType/Display", "");
}

std::string CSoftwareComponentInfo::GetPackageID() {
  // The element's own leading text; package descriptions begin it with an
  // element, so this is normally empty.
  return GetValue("//SoftwareComponent", "");
}

// Uses the first device whose first child is a Display element, and stops there even when that
// Display has no text.
std::string CSoftwareComponentInfo::GetComponentDisplayString() {
  std::string display;
  XPathResult result(ParseXmlUsingXpath());
  if (result == nullptr) {
    return display;
  }
  xmlNodeSetPtr nodes = result->nodesetval;
  for (int i = 0; i < nodes->nodeNr; ++i) {
    // Relies on the parser having dropped blank text; otherwise the first child would be the line
    // break before the element. A leading comment makes the device be skipped.
    xmlNodePtr first = nodes->nodeTab[i]->children;
    if (!nameIs(first, "Display")) {
      continue;
    }
    display = leadingText(first);
    if (!display.empty()) {
      SCI_LOG("CSoftwareComponentInfo::GetComponentDisplayString()  " + display);
    } else {
      SCI_LOG(
          "CSoftwareComponentInfo::GetComponentDisplayString() failed to get the Display info from "
          "package.xml for device");
    }
    break;
  }
  return display;
}

// A non-null result already means at least one match, so the nodes are not looked at. A file that
// cannot be read also gives false.
bool CSoftwareComponentInfo::getPresenceOfRollbackInfo() {
  SCI_LOG("Entering getPresenceOfGuid function");
  bool present = false;
  XPathResult result(
      ParseXmlUsingXpath("//SoftwareComponent/SupportedDevices/Device/RollbackInformation"));
  if (result != nullptr) {
    SCI_LOG("GUID Tag found in package.xml");
    present = true;
  } else {
    SCI_LOG("ParseXmlUsingXpath failed");
  }
  SCI_LOG("Leaving getPresenceOfGuid function");
  return present;
}

// Compares the identifiers as decimal numbers and returns the lowest as a number again, so leading
// zeros are lost: "120" and "0042" give "42". Without a usable identifier the result is empty.
std::string CSoftwareComponentInfo::GetMinComponentID() {
  SCI_LOG("Entering CSoftwareComponentInfo::GetMinComponentID()");
  std::string minimum;
  XPathResult result(ParseXmlUsingXpath());
  if (result != nullptr) {
    // A separate flag, because 0 is itself a possible identifier and cannot mark "none yet".
    bool found = false;
    long long lowest = 0;
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlChar* text = GetAttributeValue(nodes->nodeTab[i], "componentID");
      if (text == nullptr || *text == '\0') {
        continue;
      }
      // strtoll stops at the first character that is no digit; text without a leading number
      // counts as 0.
      const long long value = std::strtoll(reinterpret_cast<const char*>(text), nullptr, 10);
      if (!found || value < lowest) {
        lowest = value;
        found = true;
      }
    }
    if (found) {
      minimum = std::to_string(lowest);
    }
  }
  SCI_LOG("Leaving CSoftwareComponentInfo::GetMinComponentID()");
  return minimum;
}

// The records' identifiers are padded to four characters while those in `pci` are compared as
// given, so the caller must pass "0028" and not "28". With several matches the last record
// supplies the name, which may be empty.
std::string CSoftwareComponentInfo::getMarketingNameForPCIDevice(const SPCIInfo& pci) {
  SCI_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Entering");
  std::string name;
  for (const SPCIInfo& record : GetSupportedDevices()) {
    SCI_LOG(
        "CSoftwareComponentInfo::getMarketingNameForPCIDevice() Finding a match with PCI Device");
    if (equalsIgnoringCase(record.deviceID, pci.deviceID) &&
        equalsIgnoringCase(record.subDeviceID, pci.subDeviceID) &&
        equalsIgnoringCase(record.vendorID, pci.vendorID) &&
        equalsIgnoringCase(record.subVendorID, pci.subVendorID)) {
      name = record.display;
      SCI_LOG(
          "CSoftwareComponentInfo::getMarketingNameForPCIDevice() Found a match with PCI Devices "
          "from "
          "package.xml");
    }
  }
  SCI_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Exiting");
  return name;
}

// Starts at `node` itself and goes on through the siblings after it, so passing the first brand
// collects the models of the later ones as well. The systemID text is kept as written behind the
// prefix: "04A1" gives "0x04A1".
std::vector<std::string> CSoftwareComponentInfo::getPlatformInfo(xmlNodePtr node) {
  SCI_LOG("CSoftwareComponentInfo::getPlatformInfo() Entering");
  std::vector<std::string> platforms;
  for (xmlNodePtr brand = node; brand != nullptr; brand = brand->next) {
    if (!nameIs(brand, "Brand") && !nameIs(brand, "DepBrand")) {
      continue;
    }
    for (xmlNodePtr model = brand->children; model != nullptr; model = model->next) {
      if (!nameIs(model, "Model") && !nameIs(model, "DepModel")) {
        continue;
      }
      const std::string systemID = attributeText(model, "systemID");
      if (!systemID.empty()) {
        platforms.push_back("0x" + systemID);
      }
    }
  }
  SCI_LOG("CSoftwareComponentInfo::getPlatformInfo() Exiting");
  return platforms;
}

// Appends the record unless an equal one with the same parent component is present. A rejected
// record is neither freed nor reported; the caller can tell by the unchanged size of the vector
// and remains its owner.
void CSoftwareComponentInfo::AddDependencyInfo(std::vector<CDeviceInfo*>& records,
                                               CDeviceInfo*& record) {
  for (CDeviceInfo* existing : records) {
    // The parent is compared as well, so that the same dependency under two devices stays as two
    // records.
    if (*existing == *record &&
        existing->getParentComponentID() == record->getParentComponentID()) {
      SCI_LOG("CSoftwareComponentInfo::AddDependencyInfo() Found a duplicate entry");
      return;
    }
  }
  records.push_back(record);
}

namespace {

// Hard or soft dependency, and the device of package.xml that it belongs to.
void readDependencyKindAndParent(xmlNodePtr dependency, CDeviceInfo& record) {
  // Only a starting value: readDependencyChildren changes it to PCI_DEVICE when it meets a PCI
  // element, so it must run after this function.
  record.setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
  if (nameIs(dependency, "SoftDependency")) {
    SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Found SoftDependecny");
    record.setDependencyType(CDeviceInfo::SOFT_DEPENDENCY);
  } else {
    SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Found HardDependency");
    record.setDependencyType(CDeviceInfo::HARD_DEPENDENCY);
  }
  // The query in getDependencyInfo selects direct children of Device, so the parent is that device
  // and is not null.
  xmlNodePtr parent = dependency->parent;
  const std::string parentComponentID = attributeText(parent, "componentID");
  record.setParentComponentID(parentComponentID);
  SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Parent component ID " + parentComponentID);
  std::vector<SPCIInfo> parentPCI;
  for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
    if (nameIs(child, "PCIInfo")) {
      parentPCI.push_back(pciFromAttributes(child));
    }
  }
  // The type of the parent follows from whether it has PCIInfo children; no attribute states it.
  record.setParentDeviceType(parentPCI.empty() ? CDeviceInfo::NON_PCI_DEVICE
                                               : CDeviceInfo::PCI_DEVICE);
  record.setParentPCIInfo(parentPCI);
}

// The dependency element's own attributes; a missing context is "OS".
void readDependencyAttributes(xmlNodePtr dependency, CDeviceInfo& record) {
  const std::string context = attributeText(dependency, "context");
  if (context.empty()) {
    SCI_LOG(
        "CSoftwareComponentInfo::getDependencyInfo() failed to get the context info from "
        "package.xml "
        "for dependent device so setting Deafult as OS");
    record.setDependencyContext("OS");
  } else {
    record.setDependencyContext(context);
  }
  // Pairs each attribute with its setter, so a further text attribute needs just one more row
  // here.
  const struct {
    const char* attribute;
    void (CDeviceInfo::*setter)(std::string);
  } fields[] = {
      {"componentID", &CDeviceInfo::setComponentID},
      {"componentType", &CDeviceInfo::setComponentType},
      {"version", &CDeviceInfo::setVersion},
      {"path", &CDeviceInfo::setFilePath},
      {"releaseID", &CDeviceInfo::setReleaseID},
  };
  // An empty value is logged and still passed to the setter.
  for (const auto& field : fields) {
    const std::string value = attributeText(dependency, field.attribute);
    if (value.empty()) {
      SCI_LOG(std::string("CSoftwareComponentInfo::getDependencyInfo() failed to get the ") +
              field.attribute + " info from package.xml for dependent device");
    }
    (record.*field.setter)(value);
  }
}

SOSInfo operatingSystemFrom(xmlNodePtr node) {
  SOSInfo os;
  os.majorVersion = attributeText(node, "majorVersion");
  os.minorVersion = attributeText(node, "minorVersion");
  os.spMajorVersion = attributeText(node, "spMajorVersion");
  os.spMinorVersion = attributeText(node, "spMinorVersion");
  os.osVendor = attributeText(node, "osVendor");
  os.osArch = attributeText(node, "osArch");
  os.buildNumber = attributeText(node, "buildNumber");
  return os;
}

// The dependency's child elements (texts, platforms, operating systems);
// returns its PCI identities, each of which makes a record of its own.
std::vector<SPCIInfo> readDependencyChildren(CSoftwareComponentInfo& reader, xmlNodePtr dependency,
                                             CDeviceInfo& record) {
  // Every operating-system and PCI entry starts empty: an attribute an
  // element lacks never carries over from an earlier element.
  std::vector<SOSInfo> operatingSystems;
  std::vector<SPCIInfo> pciList;
  bool platformsTaken = false;
  for (xmlNodePtr child = dependency->children; child != nullptr; child = child->next) {
    if (nameIs(child, "Display")) {
      record.setDisplay(leadingText(child));
    } else if (nameIs(child, "Detail")) {
      record.setDetail(leadingText(child));
    } else if (nameIs(child, "Brand") || nameIs(child, "DepBrand")) {
      // A second call at a later brand would hand over a list that starts there: with brands A and
      // B, the call at A yields the models of both, the call at B those of B alone.
      if (!platformsTaken) {
        // Collects the models of this and every following brand once.
        std::vector<std::string> platforms = reader.getPlatformInfo(child);
        record.setDependencyPlatforms(platforms);
        platformsTaken = true;
      }
    } else if (nameIs(child, "OperatingSystem") || nameIs(child, "DepOperatingSystem")) {
      operatingSystems.push_back(operatingSystemFrom(child));
    } else if (nameIs(child, "PCIInfo") || nameIs(child, "DepPCIInfo")) {
      SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Found a PCI Device");
      record.setDeviceType(CDeviceInfo::PCI_DEVICE);
      SPCIInfo pci = pciFromAttributes(child);
      // Also sets the identity on the shared record; getDependencyInfo overwrites it in each copy
      // with the copy's own.
      record.setPCIInfo(pci);
      pciList.push_back(pci);
    }
  }
  record.setDependencyOS(operatingSystems);
  return pciList;
}

}  // namespace

// Returns one record for a dependency without PCI identities and one for each identity otherwise,
// less the duplicates. The caller owns the pointers and must delete them.
std::vector<CDeviceInfo*> CSoftwareComponentInfo::getDependencyInfo() {
  std::vector<CDeviceInfo*> records;
  XPathResult result(
      ParseXmlUsingXpath(" //SoftwareComponent/SupportedDevices/Device/Dependency | "
                         "//SoftwareComponent/SupportedDevices/Device/SoftDependency"));
  SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Entered Method");
  if (result == nullptr) {
    SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() ParseXmlUsingXpath failed");
    return records;
  }

  // Offers a record to AddDependencyInfo and frees it when it was a duplicate.
  auto offer = [this, &records](std::unique_ptr<CDeviceInfo> candidate) {
    CDeviceInfo* record = candidate.get();
    const std::size_t before = records.size();
    // If this throws, `candidate` still owns its record and the handler below frees the records
    // accepted before.
    AddDependencyInfo(records, record);
    // Growth of the vector is the sign that the record was accepted. Releasing it without growth
    // would leak it, and keeping it after growth would leave a dangling pointer in the result.
    if (records.size() != before) {
      candidate.release();  // now in the result
    }
  };

  xmlNodeSetPtr nodes = result->nodesetval;
  // The vector holds raw pointers, which it does not delete itself, hence the handler at the end.
  try {
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlNodePtr dependency = nodes->nodeTab[i];
      std::unique_ptr<CDeviceInfo> record(new (std::nothrow) CDeviceInfo());
      if (record == nullptr) {
        SCI_LOG(
            "CSoftwareComponentInfo::getDependencyInfo() new  ( std::nothrow ) CDeviceInfo() "
            "failed");
        // Out of memory, the records gathered so far are returned instead of nothing.
        return records;
      }
      readDependencyKindAndParent(dependency, *record);
      readDependencyAttributes(dependency, *record);
      // Comes last because it can change the device type that readDependencyKindAndParent has set.
      const std::vector<SPCIInfo> pciList = readDependencyChildren(*this, dependency, *record);
      if (pciList.empty()) {
        offer(std::move(record));
        continue;
      }
      for (const SPCIInfo& pci : pciList) {
        // The record serves as a template: a dependency with two PCI elements gives two copies
        // that differ in their PCI identity, and the template is freed at the end of the pass.
        std::unique_ptr<CDeviceInfo> copy(new (std::nothrow) CDeviceInfo(*record));
        if (copy == nullptr) {
          SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() failed to get Memory allocation");
          // Leaves out just this identity and goes on with the next one.
          continue;
        }
        copy->setPCIInfo(pci);
        SCI_LOG(
            "CSoftwareComponentInfo::getDependencyInfo() Adding dependency info for a PCI Device");
        offer(std::move(copy));
      }
    }
  } catch (...) {
    // The caller never sees a partial vector on an exception: free it.
    for (CDeviceInfo* record : records) {
      delete record;
    }
    throw;
  }
  SCI_LOG("CSoftwareComponentInfo::getDependencyInfo() Exiting");
  return records;
}

// Like GetNodeSet, except that an empty result is not logged here; GetInvFromKVL reports it
// together with the component identifier.
xmlXPathObjectPtr CSoftwareComponentInfo::getnodeset(xmlDocPtr doc, const xmlChar* xpath) {
  static const NodeSetLines kLines = {
      "CSoftwareComponentInfo::getnodeset() Error in xmlXPathNewContext",
      "CSoftwareComponentInfo::getnodeset() Error in xmlXPathEvalExpression", nullptr};
  return evaluateNodeSet(doc, xpath, kLines);
}

// Appends the XML of every inventory device with the given identifier to `out`. An identifier that
// is not found still returns true and adds nothing; false means that the text could not be parsed
// or a buffer could not be allocated.
bool CSoftwareComponentInfo::GetInvFromKVL(std::string componentID, std::stringstream& out,
                                           std::stringstream& in) {
  // Takes the complete text of the stream whatever its read position, and does not move that
  // position.
  const std::string text = in.str();
  // Declared before the node set so that the set is freed first.
  XmlDocument holder(parseText(text));
  xmlDocPtr document = holder.get();
  if (document == nullptr) {
    SCI_LOG("CSoftwareComponentInfo::GetInvFromKVL() Inventory text not parsed successfully");
    return false;
  }

  // The identifier goes in as a literal, never as part of the expression.
  const std::string queryPath = QUERYCOMPID.substr(0, QUERYCOMPID.size() - 1);
  // Both constants carry a double quote next to the gap. These are cut off because xpathLiteral
  // brings its own: identifier 42 gives /RXVInventory/Device[@componentID="42"].
  const std::string queryEnd = XPATH_SUFFIX.substr(1);
  const std::string expression = queryPath + xpathLiteral(componentID) + queryEnd;

  bool succeeded = true;
  XPathResult result(getnodeset(document, reinterpret_cast<const xmlChar*>(expression.c_str())));
  if (result == nullptr) {
    SCI_LOG("CSoftwareComponentInfo::GetInvFromKVL() Component ID " + componentID + " not found");
  } else {
    SCI_LOG("CSoftwareComponentInfo::GetInvFromKVL() Component ID " + componentID + " found");
    xmlNodeSetPtr nodes = result->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
      xmlBufferPtr buffer = xmlBufferCreate();
      if (buffer == nullptr) {
        succeeded = false;
        // Elements written for earlier matches remain in `out` although the result is false.
        break;
      }
      // Writes the element with its children, indented from level 0. Consecutive matches follow
      // each other without a separator.
      xmlNodeDump(buffer, document, nodes->nodeTab[i], 0, 1);
      const xmlChar* content = xmlBufferContent(buffer);
      if (content != nullptr) {
        out << reinterpret_cast<const char*>(content);
      } else {
        out.setstate(std::ios::badbit);
      }
      xmlBufferFree(buffer);
    }
  }
  return succeeded;
}
