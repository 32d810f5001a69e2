// XPath reader of the package description (package.xml), the engine's
// context list (config.xml) and the engine's result documents.
#ifndef KQ_BASEUTILS_CSOFTWARECOMPONENTINFO_H
#define KQ_BASEUTILS_CSOFTWARECOMPONENTINFO_H

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "CDeviceInfo.h"
#include "XmlDocument.h"

// One context of config.xml.
class CContextList {
 public:
  std::string m_strName;             // CONTEXT_TYPE name attribute
  std::string m_strInvInterface;     // INV_INTERFACE: inventory entry point
  std::string m_strUpdateInterface;  // UPDATE_INTERFACE: update entry point
  std::string m_strInvModule;        // INV_MODULE: inventory module path
  std::string m_strUpdateModule;     // UPDATE_MODULE: update module path
};

// Reads one file of the working directory (or XML text held in memory). Every
// reader parses the file again, so it sees the file as it is at the call.
// Node sets returned to the caller are the caller's to free; their nodes and
// the texts from GetAttributeValue belong to the held document and are valid
// only until the next call on this object.
class CSoftwareComponentInfo {
 public:
  // Reads package.xml of the working directory; opens the debug log
  // "baseutils.log" first when the debug marker is present.
  CSoftwareComponentInfo();
  // Reads the named file, taken relative to the working directory.
  explicit CSoftwareComponentInfo(const char* fileName);
  // Parses XML text held in memory; the re-reading operations then find no
  // document.
  explicit CSoftwareComponentInfo(const std::string& xmlText);
  ~CSoftwareComponentInfo();

  CSoftwareComponentInfo(const CSoftwareComponentInfo&) = delete;
  CSoftwareComponentInfo& operator=(const CSoftwareComponentInfo&) = delete;

  void ParseXMl();

  // Re-reads the file and evaluates the expression; null when nothing matches.
  xmlXPathObjectPtr ParseXmlUsingXpath(const char* xpath);
  // The supported Device elements of package.xml; null when package.xml is
  // absent from the working directory or lists none.
  xmlXPathObjectPtr ParseXmlUsingXpath();
  xmlXPathObjectPtr GetNodeSet(xmlDocPtr doc, const xmlChar* xpath);
  // Text of the node's attribute; null when absent or without text.
  xmlChar* GetAttributeValue(xmlNodePtr node, const char* name);

  std::string GetComponentType();
  std::vector<SPCIInfo> GetAllSupportedDevices();
  std::map<std::string, std::string> getCompIDMarkNameInfo();
  std::string getMarketingNameForNonPCIDevice(const std::string& componentID);
  // Fills m_contextPriorityMap from config.xml; the first context of a
  // priority wins. True when the map holds at least one context.
  bool GetSupportedContextTypes();

  std::string GetComponentVersion();
  std::string GetComponentID();
  std::string GetValue(std::string xpath, std::string attribute);
  std::string GetComponentTypeDisplayString();
  std::string GetPackageID();
  std::string GetComponentDisplayString();
  bool getPresenceOfRollbackInfo();
  std::string GetMinComponentID();
  // Like GetAllSupportedDevices, PCI devices only.
  std::vector<SPCIInfo> GetSupportedDevices();
  std::string getMarketingNameForPCIDevice(const SPCIInfo& pci);
  std::vector<std::string> getPlatformInfo(xmlNodePtr node);
  // Dependency records of the package; the caller owns them.
  std::vector<CDeviceInfo*> getDependencyInfo();
  // Appends the record unless an equal one of the same parent is present.
  void AddDependencyInfo(std::vector<CDeviceInfo*>& records, CDeviceInfo*& record);
  // Writes the Device elements of an RXVInventory text whose componentID is
  // the given identifier to out. False when the text does not parse.
  bool GetInvFromKVL(std::string componentID, std::stringstream& out, std::stringstream& in);
  xmlXPathObjectPtr getnodeset(xmlDocPtr doc, const xmlChar* xpath);

  std::map<uint32_t, CContextList> m_contextPriorityMap;

 private:
  void reRead();
  std::vector<SPCIInfo> collectDevices(bool pciOnly);

  std::string m_strFileName;
  XmlDocument m_document;
};

#endif
