/*
 * Deletes the drop box on the controller, decides from the package's component id whether the
 * recovery state may be bypassed, and sends two raw queries to the controller. DeleteDropBox
 * builds its request in the shared IPMIReqBuf and needs an active session, while getPSCount and
 * getPSUVersion each use a record of their own. byPassRecoveryState rests on get_comp_id, which
 * reads package.xml and picks one id from the list that collectComponentIds gathers.
 */
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "XmlDocument.h"
#include "secureGrael.h"

#ifndef KQT_RECOVERY_BYPASS_COMPONENT_ID
#define KQT_RECOVERY_BYPASS_COMPONENT_ID ""
#endif

namespace {

// The package whose storage may be used while the controller reports the recovery state.
const std::string recoveryBypassComponentId = KQT_RECOVERY_BYPASS_COMPONENT_ID;

const char kPackageXml[] = "package.xml";
const char kSoftwareComponent[] = "SoftwareComponent";
const char kSupportedDevices[] = "SupportedDevices";
const char kDevice[] = "Device";
const char kComponentId[] = "componentID";

// In libxml2 the blank text and comments between tags are sibling nodes too, so the type is tested
// before the name.
bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Value of the leading decimal digits; 0 when there are none.
unsigned long long leadingValue(const std::string& text) {
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// componentID of every SupportedDevices/Device below the root, in document order;
// a Device without the attribute, or with an empty one, is skipped.
std::vector<std::string> collectComponentIds(const xmlNode* root) {
  std::vector<std::string> ids;
  for (const xmlNode* list = root->children; list != nullptr; list = list->next) {
    if (!named(list, kSupportedDevices)) {
      continue;
    }
    for (const xmlNode* device = list->children; device != nullptr; device = device->next) {
      if (!named(device, kDevice)) {
        continue;
      }
      // xmlGetProp returns a copy that the caller must free. The id is copied into a std::string
      // first, so xmlFree can follow at once.
      xmlChar* value = xmlGetProp(device, BAD_CAST kComponentId);
      if (value != nullptr) {
        std::string id(reinterpret_cast<const char*>(value));
        xmlFree(value);
        if (!id.empty()) {
          ids.push_back(id);
        }
      }
    }
  }
  return ids;
}

}  // namespace

// A non-zero bit names the partition to delete, with bit 0 of the value standing for partition 0.
// With 0 the mask kept in graelPartInfo[0] is used, the one getDynPartInfo stored. Exceptions end
// here: the error byte is stored and the answer is 0, so CreateDropBox can call this from its own
// catch block.
int secureGrael::DeleteDropBox(uint16_t bit) {
  try {
    clearRequestRecord();
    if (!IsSessionActive()) {
      ZARN_LOG("DeleteDropBox called with NO active session");
      raiseStorageError(ZARN_NO_SESSION);
    }
    putRequestU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
    uint16_t mask = graelPartInfo[0].mask;
    if (bit != 0) {
      ZARN_LOG("DeleteDropBox 0 != iBitMap ");
      // The caller's bit is in host order while masks in the table are already swapped, so only
      // this branch swaps. Partition 2 is 0x0004 here and becomes 0x0400.
      mask = swapBytes(bit);
    } else {
      ZARN_LOG("DeleteDropBox 0 == iBitMap ");
    }
    putRequestU16(IPMIReqBuf.RequestBuffer + 5, mask);
    if (IPMIRequest(GRAEL_DELETE_DYNAMIC_PARTITION, &IPMIReqBuf, 11, 11) != 0) {
      ZARN_LOG("DeleteDynamicPartition failed");
      raiseStorageError(ZARN_DELETE_DYNPART_FAILED);
    }
    ZARN_LOG("DeleteDynamicPartition succeeded");
    ZARN_LOG("DeleteDropBox succeeded");
    return 1;
  } catch (const StorageError& error) {
    storeErrorInfo(error.byte());
    ZARN_LOG("DeleteDropBox failed");
    return 0;
  } catch (...) {
    ZARN_LOG("DeleteDropBox failed");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 0;
  }
}

// Picks the id with the lowest leading number among those in package.xml, which is looked up in
// the current folder. componentId is written only on success; each failure stores
// ZARN_NO_COMPONENT_ID.
bool secureGrael::get_comp_id(std::string& componentId) {
  ZARN_LOG("Getting component id from package.xml");
  const XmlDocument doc(
      xmlReadFile(kPackageXml, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    ZARN_LOG("Could not open package.xml");
    storeErrorInfo(ZARN_NO_COMPONENT_ID);
    return false;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  std::vector<std::string> ids;
  if (root == nullptr) {
    ZARN_LOG("Could not get root node");
  } else if (!named(root, kSoftwareComponent)) {
    ZARN_LOG("Root node is not SoftwareComponent");
  } else {
    ids = collectComponentIds(root);
    if (ids.empty()) {
      ZARN_LOG("Did not find SupportedDevices or Device or componentID");
    }
  }
  if (ids.empty()) {
    storeErrorInfo(ZARN_NO_COMPONENT_ID);
    return false;
  }
  for (const auto& id : ids) {
    ZARN_LOG("Found comp id:");
    ZARN_LOG(id);
  }
  size_t chosen = 0;
  ZARN_LOG("List of ComponentIds:");
  for (size_t i = 0; i < ids.size(); ++i) {
    ZARN_LOG(ids[i]);
    // Compared as numbers, not as text: of 104, 27 and 270 the choice is 27, though "104" sorts
    // first as a string. The strict comparison keeps the earlier id on a tie.
    if (leadingValue(ids[i]) < leadingValue(ids[chosen])) {
      ZARN_LOG(ids[i] + " is lower");
      chosen = i;
    }
  }
  componentId = ids[chosen];
  ZARN_LOG("Lowest component id is " + componentId);
  return true;
}

// Needs an exact text match with the configured id, so "0123" does not match "123" although both
// have the same leading value. A package without a usable id gets no bypass.
bool secureGrael::byPassRecoveryState() {
  std::string componentId;
  if (!get_comp_id(componentId)) {
    ZARN_LOG("byPassRecoveryState: Could not get Component ID");
    return false;
  }
  ZARN_LOG("byPassRecoveryState: Component ID is " + componentId);
  if (!recoveryBypassComponentId.empty() && componentId == recoveryBypassComponentId) {
    ZARN_LOG("byPassRecoveryState: Component ID Matched for recovery state bypass.");
    return true;
  }
  ZARN_LOG("byPassRecoveryState: Component ID Didn't match for recovery state bypass.");
  return false;
}

// Returns 0 with the count from reply byte 11, or -1 with count left as it was.
int secureGrael::getPSCount(int& count) {
  _GTWIPMICommandData record;
  if (!ProcessRawIPMIRequest(record, {0x06, 0x59, 0x00, 0xEA, 0x00, 0x00})) {
    return -1;
  }
  count = record.ResponseBuffer[11];
  return 0;
}

// On -1 none of the three outputs has been touched, so callers must check the result before using
// them.
int secureGrael::getPSUVersion(unsigned char number, uint32_t& value, std::string& version,
                               uint32_t& flag) {
  _GTWIPMICommandData record;
  if (!ProcessRawIPMIRequest(record, {0x30, 0xB0, 0x0A, number})) {
    return -1;
  }
  const unsigned char* r = record.ResponseBuffer;
  // Set only when bit 0 of byte 24 is on and bytes 4 and 5 are not both zero.
  flag = ((r[24] & 0x01) != 0 && (r[4] != 0 || r[5] != 0)) ? 1 : 0;
  // Lowest byte first: 01 02 00 00 in bytes 9 to 12 gives 0x0201, which is 513.
  value = static_cast<uint32_t>(r[9]) | (static_cast<uint32_t>(r[10]) << 8) |
          (static_cast<uint32_t>(r[11]) << 16) | (static_cast<uint32_t>(r[12]) << 24);
  // The text takes at most bytes 13 to 20 and need not end in a zero byte, hence strnlen instead
  // of a plain C string read.
  version.assign(reinterpret_cast<const char*>(r + 13),
                 strnlen(reinterpret_cast<const char*>(r + 13), 8));
  return 0;
}
