#include "GTWIPMIXMLConfig.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "CPlatformLayer.h"
#include "CXmlMessageRoute.h"
#include "GTWIPMILog.h"
#include "SafeOpen.h"

namespace {

bool HasDefaultName(xmlNode* node) {
  xmlChar* name = xmlGetProp(node, reinterpret_cast<const xmlChar*>("name"));
  const bool isDefault =
      name != nullptr && std::strcmp(reinterpret_cast<const char*>(name), "Default") == 0;
  xmlFree(name);
  return isDefault;
}

xmlNode* FirstDefaultChild(xmlNode* parent) {
  for (xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE && HasDefaultName(child)) return child;
  }
  return nullptr;
}

}  // namespace

GTWIPMIXMLConfig::GTWIPMIXMLConfig(const GTWString& fileName)
    : mFileName(fileName), mIsInitialized(false), mDocument(nullptr), mDefaultConfigNode(nullptr) {}

GTWIPMIXMLConfig::~GTWIPMIXMLConfig() = default;  // the document lives until the process ends

void GTWIPMIXMLConfig::SetConfigurationFileName(const GTWString& fileName) {
  std::lock_guard<std::mutex> guard(mLoadLock);
  mFileName = fileName;
}

bool GTWIPMIXMLConfig::Initialize() {
  std::lock_guard<std::mutex> guard(mLoadLock);
  const std::string fileName = mFileName.GetUTF8String();
  GTWIPMI_INFO("GTWIPMIXMLConfig::Initialize(%s) Entering", fileName.c_str());
  if (mIsInitialized) return true;
  if (!kq_in_own_folder(fileName)) {
    // Tuning that changes every request is taken only from the run's own
    // working folder, never from a start folder that another user can change:
    // the front end's first requests run there, before the working folder exists.
    // The reader stays unread, so a session set up in the working folder reads it.
    GTWIPMI_ERROR(
        "GTWIPMIXMLConfig::Initialize() - the current folder is not the run's own; the file is "
        "not read from it");
  } else if (CPlatformLayer::IsFileExits(fileName)) {
    GTWIPMI_INFO("GTWIPMIXMLConfig::Initialize() File exist");
    // No network access and no external entities or DTD loading for this file.
    const CXmlMessageRoute messages(
        [](const std::string& line) { GTWIPMI_INFO("%s", line.c_str()); });
    xmlDoc* document = xmlReadFile(fileName.c_str(), nullptr, XML_PARSE_NONET);
    if (document != nullptr) {
      mDocument = document;
      mIsInitialized = true;
    } else {
      GTWIPMI_ERROR("Parse unsuccessful");
    }
  } else {
    GTWIPMI_ERROR("GTWIPMIXMLConfig::Initialize() - File Not Found");
  }
  GTWIPMI_ERROR("GTWIPMIXMLConfig::Initialize() Leaving");
  return mIsInitialized;
}

xmlNode* GTWIPMIXMLConfig::GetDefaultConfigNode() {
  GTWIPMI_INFO("GTWIPMIXMLConfig::GetDefaultConfigNode entering");
  std::lock_guard<std::mutex> guard(mLoadLock);
  if (mDefaultConfigNode != nullptr) {
    GTWIPMI_INFO("GTWIPMIXMLConfig::GetDefaultConfigNode leaving");
    return mDefaultConfigNode;
  }
  xmlNode* root = mDocument != nullptr ? xmlDocGetRootElement(mDocument) : nullptr;
  if (root == nullptr) {
    GTWIPMI_ERROR("GTWRoot is NULL");
    return nullptr;
  }
  xmlNode* device = FirstDefaultChild(root);
  if (device == nullptr) {
    GTWIPMI_INFO("No default device configuration node found");
    return nullptr;
  }
  xmlNode* values = FirstDefaultChild(device);
  if (values == nullptr) return nullptr;
  mDefaultConfigNode = values;
  GTWIPMI_INFO("GTWIPMIXMLConfig::GetDefaultConfigNode leaving");
  return mDefaultConfigNode;
}

bool GTWIPMIXMLConfig::GetConfigInt(const GTWString& key, int* value) {
  const std::string name = key.GetUTF8String();
  GTWIPMI_INFO("GTWIPMIXMLConfig::GetConfigInt(%s) Entering", name.c_str());
  bool loaded;
  {
    std::lock_guard<std::mutex> guard(mLoadLock);
    loaded = mIsInitialized;
  }
  if (!loaded && !Initialize()) {
    GTWIPMI_ERROR("IPMI configuration not initialized");
    return false;
  }
  xmlNode* values = GetDefaultConfigNode();
  if (values == nullptr) {
    GTWIPMI_ERROR("No default IPMI config found");
    return false;
  }
  for (xmlNode* child = values->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE ||
        std::strcmp(reinterpret_cast<const char*>(child->name), name.c_str()) != 0)
      continue;
    xmlChar* text = xmlNodeGetContent(child);
    errno = 0;
    long number =
        std::strtol(text != nullptr ? reinterpret_cast<const char*>(text) : "", nullptr, 10);
    xmlFree(text);
    // Out of the int range: keep the sign and saturate rather than wrap into a plausible value.
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    *value = static_cast<int>(number);
    return true;
  }
  return false;
}

bool GTWIPMIXMLConfig::Release() {
  std::lock_guard<std::mutex> guard(mLoadLock);
  if (mDocument != nullptr) xmlFreeDoc(mDocument);
  mDocument = nullptr;
  mDefaultConfigNode = nullptr;
  // Without a document the reader is no longer initialised; a later query reads the file afresh.
  mIsInitialized = false;
  return true;
}
