// The KVL record writer: one component's record written into the
// controller's KVL through a drop box and a command document.
#include "UpdateKVL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <libxml/parser.h>

#include "CStringUtils.h"
#include "GTWFileUtil.h"
#include "GraelStaging.h"
#include "QueryKVL.h"
#include "XmlDocument.h"
#include "ZarnPlatform.h"
#include "md5wrapper.h"
#include "secureGrael.h"

namespace {

// Upper bound handed to zarnRead, which cuts the program's output at this many bytes before
// getSysID searches it.
constexpr size_t kSystemIdOutputBytes = 1024;
// Room added to the record's size when UpdateKVL asks for a drop box, since the command document
// goes into it as well.
constexpr uint32_t kRecordMargin = 0x8000;
// Smallest drop box requested on ESXi: 0x2000000 is 33554432, or 32 MiB.
constexpr uint32_t kEsxiDropBox = 0x2000000;

const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

bool named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, xml(name)) == 0;
}

// getAttr hands over a copy that must be released here. A missing attribute and an empty one both
// come back as an empty string.
std::string attributeText(xmlNodePtr node, const char* name) {
  xmlChar* value = getAttr(node, name);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string nodeText(xmlNodePtr node) {
  // libxml2 returns an allocated copy holding the text of the node and its descendants, so it is
  // freed once copied into the string.
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// One verCompat entry with the attributes it has, in their fixed order, their values escaped.
std::string versionEntry(xmlNodePtr verCompat) {
  std::string entry = "<verCompat ";
  for (const char* name : {"type", "componentType", "componentID", "min_version"}) {
    xmlChar* value = getAttr(verCompat, name);
    if (value == nullptr) continue;
    entry += std::string(name) + "=\"" +
             CStringUtils::xmlEscape(reinterpret_cast<const char*>(value)) + "\"";
    // The separator follows every attribute except min_version, the last in the order. An entry
    // that has only type="a" therefore becomes <verCompat type="a" ></verCompat>, with the space
    // left in.
    if (std::strcmp(name, "min_version") != 0) entry += " ";
    xmlFree(value);
  }
  return entry + "></verCompat>";
}

// Every element child is read: an entry per verCompat without a system
// list, else one per listed system identifier equal to `systemId`.
std::string versionFragment(xmlNodePtr compatibilities, const std::string& systemId) {
  std::string fragment = "<versionCompatibilities>";
  for (xmlNodePtr verCompat = compatibilities->children; verCompat; verCompat = verCompat->next) {
    if (!named(verCompat, "verCompat")) continue;
    bool hasSystems = false;
    for (xmlNodePtr list = verCompat->children; list; list = list->next) {
      if (!named(list, "versionSupportedSystems")) continue;
      // Set by the list element itself, not by a match: an entry whose list is empty or names only
      // other systems is left out. An identifier listed twice gives two entries.
      hasSystems = true;
      for (xmlNodePtr id = list->children; id; id = id->next)
        if (named(id, "versionSystemID") && nodeText(id) == systemId)
          fragment += versionEntry(verCompat);
    }
    if (!hasSystems) fragment += versionEntry(verCompat);
  }
  return fragment + "</versionCompatibilities>";
}

// A root-owned regular file that only root may change.
bool trustedProgram(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link fails the regular-file test even when its
  // target would pass.
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (info.st_mode & S_IXUSR) != 0;
}

md5wrapper& kvlMd5() {
  static md5wrapper md5;
  return md5;
}

// The KVL update's command document: one entry naming "input.xml" with the record's MD5.
std::string kvlCommandDocument(exmlMode mode, const std::string& record) {
  // KvlRequest is shared state. Emptying it first keeps an entry from an earlier update out of
  // this command document.
  KvlRequest.clear();
  cfgEntry request;
  request.order = 1;
  request.mode = mode;
  request.algorithm = DIGEST_MD5;
  request.source = "input.xml";
  // The digest is taken from the record in memory, the same string that writeKvlRequest later
  // writes as input.xml, so both must come from one unchanged value.
  request.hash = kvlMd5().getHashFromString(record);
  KvlRequest.push_back(request);
  std::ostringstream commands;
  CreateKVLConfigFile(&commands, std::vector<cfgEntry>(KvlRequest.begin(), KvlRequest.end()));
  return commands.str();
}

// Puts the command document and the record into the drop box (attached, written, synced,
// detached); the digest to hand over, the document's MD5.
std::string writeKvlRequest(secureGrael& client, const std::string& commandText,
                            const std::string& record) {
  if (!client.AttachPartition(0, graelPartInfo[0].mask, 0)) {
    ZARN_LOG("AttachPartition failed.");
    raiseStorageError(ZARN_DYNPART_ATTACH_FAILED);
  }
  ZARN_LOG("AttachPartition succeeded.");
  ZARN_LOG("Finding where the dynamic partition was attached.");
  // The mount point can be looked up only after the attach. An empty label in row 0 counts as not
  // found, even if a drive was reported.
  if (!client.getDynPartDrive(dynDriveName, DynMountPoint) || graelPartInfo[0].label.empty()) {
    ZARN_LOG("Unable to find dynamic partition mount point.");
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  ZARN_LOG("Dynamic partition mount point found");
  ZARN_LOG(DynMountPoint);
  ZARN_LOG("Constructing the target file name");
  // File names are appended to this directly, so the mount point has to end with its separator.
  const std::string folder = DynMountPoint;
  const std::string hash = kvlMd5().getHashFromString(commandText);
  ZARN_LOG("update.xml File Hash: ");
  ZARN_LOG(hash);
  ZARN_LOG("update.xml Contents: ");
  ZARN_LOG(commandText);
  // A write that fails shows in the controller's digest check of the copy.
  if (!grael_files::writeTextFile(folder + "update.xml", commandText) ||
      !grael_files::writeTextFile(folder + "input.xml", record))
    ZARN_LOG("Could not write the KVL request into " + folder);
  // Must come before the detach, so that both files have left the host's cache while the partition
  // is still there.
  grael_files::syncFolder(folder);
  if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false)) {
    ZARN_LOG("DetachPartition failed");
    ZARN_LOG(graelPartInfo[0].label);
    raiseStorageError(ZARN_DETACH_FAILED);
  }
  ZARN_LOG("DetachPartition succeeded");
  return hash;
}

// A failed update hands back what it took: the drop box it created (detached first when the
// attach or mount failed), keeping the update's error byte.
void cleanUpFailedUpdate(secureGrael& client, unsigned char error, bool created) {
  client.storeErrorInfo(error);
  // Only these two errors can leave the partition attached without a detach having been tried. A
  // drop box that is too small was never attached, and a failed detach or secure copy comes after
  // the detach call.
  if (created && (error == ZARN_DYNPART_ATTACH_FAILED || error == ZARN_MOUNT_FAILED)) {
    if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false))
      ZARN_LOG("DetachPartition Failed.");
  }
  if (created && error != ZARN_DELETE_DROPBOX_FAILED) {
    if (!client.DeleteDropBox(0)) ZARN_LOG("Delete Drop Box Failed.");
    // Stored a second time because the detach and delete calls above may have recorded an error of
    // their own.
    client.storeErrorInfo(error);
  }
  if (error == ZARN_BITLOCKER_POLICY) ZARN_LOG("BitLocker Policy Detected for USB");
  ZARN_LOG("UpdateKVL Failed.");
}

}  // namespace

// The result is libxml2's allocated copy, which the caller releases with xmlFree. It is null when
// the node is null or lacks the attribute.
xmlChar* getAttr(xmlNodePtr node, const char* name) {
  return node == nullptr ? nullptr : xmlGetProp(node, xml(name));
}

// Runs getSystemId from the current working directory and takes the last four characters of its
// "System ID" line. Any failure on the way gives an empty string.
std::string getSysID() {
  char folder[1024];
  if (getcwd(folder, sizeof folder) == nullptr || folder[0] == '\0') return "";
  const std::string program = std::string(folder) + "/getSystemId";
  if (!trustedProgram(program)) {
    ZARN_LOG("getSystemId is missing or not a program of root's only: " + program);
    return "";
  }
  std::string output;
  if (!zarnRead(GTWFileUtil::QuoteForShell(program), kSystemIdOutputBytes, output) ||
      output.empty())
    return "";
  // The leading line break ties the match to the start of a line, and at least one character must
  // come before it. The 11 skips that break, the nine characters of "System ID" and one separator.
  const size_t at = output.find("\nSystem ID");
  if (at == std::string::npos || at == 0) return "";
  const std::string rest = at + 11 <= output.size() ? output.substr(at + 11) : "";
  const size_t end = rest.find('\n');
  // The line must be ended by a line break and hold at least four characters. For "X\nSystem ID:
  // 0x0A1B\n", at is 1, rest is " 0x0A1B\n" and end is 7, so the four characters from position 3
  // give "0A1B".
  if (end == std::string::npos || end == 0 || end < 4) return "";
  return rest.substr(end - 4, 4);
}

// Reads package.xml from the working directory in one pass over the root's children, fills the
// three output strings as it meets their elements and returns the compatibility markup. Outputs
// whose elements are not met keep the caller's values.
std::string getPkgInfo(const std::string& systemId, std::string& name, std::string& componentType,
                       std::string& vendorVersion) {
  // No network, no external entities, blank text dropped for this document only.
  XmlDocument doc(
      xmlReadFile("package.xml", nullptr,
                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  xmlNodePtr root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!named(root, "SoftwareComponent")) return "";
  xmlChar* version = getAttr(root, "vendorVersion");
  if (version != nullptr) vendorVersion = reinterpret_cast<const char*>(version);
  xmlFree(version);
  // The name comes from the first Name element, and only if that stands before a ComponentType
  // with a value. Either of the two ends the search for it.
  bool takingName = true;
  for (xmlNodePtr child = root->children; child; child = child->next) {
    if (takingName && named(child, "Name")) {
      for (xmlNodePtr display = child->children; display; display = display->next) {
        if (named(display, "Display")) {
          name = nodeText(display);
          break;
        }
      }
      takingName = false;
    } else if (named(child, "ComponentType") && xmlHasProp(child, xml("value")) != nullptr) {
      componentType = attributeText(child, "value");
      takingName = false;
    } else if (named(child, "versionCompatibilities")) {
      // The first versionCompatibilities ends the pass, so a Name or ComponentType placed after it
      // is not read.
      return versionFragment(child, systemId);
    }
  }
  return "";
}

// Builds the Records document in one of two ways: from the Device elements of the caller's
// description, or, when that is empty, from package.xml and the system identifier. A description
// that does not parse gives a Records element with nothing in it.
std::string secureGrael::getKVLXml(const std::string& componentId, const std::string& description) {
  std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><Records>";
  if (!description.empty()) {
    ZARN_LOG("Device Input XML: " + description);
    XmlDocument doc(xmlReadMemory(description.data(), static_cast<int>(description.size()), nullptr,
                                  nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNodePtr node = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // Device elements are copied, those under a wrapper root included.
    std::vector<xmlNodePtr> pending;
    for (; node; node = node->next) pending.push_back(node);
    // An index is used because the loop appends to pending, which may move its storage. Children
    // of other elements join the end of the queue, so shallower devices are copied first. A
    // Device's own children are not queued, so a nested Device is written once, inside its parent.
    for (size_t i = 0; i < pending.size(); ++i) {
      xmlNodePtr current = pending[i];
      if (current->type != XML_ELEMENT_NODE) continue;
      if (!named(current, "Device")) {
        for (xmlNodePtr child = current->children; child; child = child->next)
          pending.push_back(child);
        continue;
      }
      // An AgentID supplied by the caller is kept; "3" only fills the gap.
      if (xmlHasProp(current, xml("AgentID")) == nullptr)
        xmlSetProp(current, xml("AgentID"), xml("3"));
      xmlBufferPtr buffer = xmlBufferCreate();
      if (buffer != nullptr && xmlNodeDump(buffer, doc.get(), current, 0, 1) >= 0)
        document += reinterpret_cast<const char*>(xmlBufferContent(buffer));
      xmlBufferFree(buffer);
    }
  } else {
    std::string name, componentType, vendorVersion;
    const std::string fragment = getPkgInfo(getSysID(), name, componentType, vendorVersion);
    // package.xml's values (and the caller's identifier) go between quotes: escaped, so that
    // "&" or a quote in them can neither break the record nor add an attribute to it.
    const std::string display = CStringUtils::xmlEscape(name);
    // The fragment goes in without escaping because it is already markup; versionEntry has escaped
    // the values inside it.
    document += "<Device AgentID=\"3\" componentID=\"" + CStringUtils::xmlEscape(componentId) +
                "\" display=\"" + display + "\" ><Application componentType=\"" +
                CStringUtils::xmlEscape(componentType) + "\" version=\"" +
                CStringUtils::xmlEscape(vendorVersion) + "\" display=\"" + display + "\" />" +
                fragment + "</Device>";
  }
  return document + "</Records>";
}

// Runs the whole update: build the record, check session and mode, create the drop box, fill it,
// have the controller copy it, delete it. Storage errors raised on the way end in the handler
// below, which cleans up and returns false.
bool secureGrael::UpdateKVL(std::string componentId, exmlMode mode, std::string description) {
  const std::string record = getKVLXml(componentId, description);
  ZARN_LOG("KVL entry: " + record);
  // Tells the handler whether a drop box still has to be given back; it is true only between a
  // successful create and the start of the delete.
  bool created = false;
  try {
    if (!IsSessionActive()) {
      ZARN_LOG("UpdateKVL called with NO Active Session");
      raiseStorageError(ZARN_NO_SESSION);
    }
    if (mode != kvl_update_records && mode != kvl_update_entire_inventory) {
      ZARN_LOG("Invalid update KVL request.");
      raiseStorageError(ZARN_INVALID_KVL_REQUEST);
    }
    const std::string commandText = kvlCommandDocument(mode, record);
    // A 1000-byte record asks for 1000 + 32768 = 33768, which on ESXi is raised to 33554432.
    uint32_t size = static_cast<uint32_t>(record.size()) + kRecordMargin;
    if (osKind == ESXi && size < kEsxiDropBox) size = kEsxiDropBox;
    uint32_t obtained = 0;
    // Nothing exists to clean up yet, so this returns directly instead of going through the
    // handler.
    if (!CreateDropBox(dynDriveName, size, obtained)) {
      ZARN_LOG("CreateDropBox failed");
      ZARN_LOG("UpdateKVL failed");
      return false;
    }
    created = true;
    if (obtained < size) {
      ZARN_LOG("PartitionSize obtained is small");
      raiseStorageError(ZARN_DYNPART_TOO_SMALL);
    }
    const std::string hash = writeKvlRequest(*this, commandText, record);
    // The digest passed on is that of the command document, which itself carries the record's
    // digest. The one value thus covers both files.
    if (!SecureGraelCopy(session, hash, 0)) {
      ZARN_LOG("SecureGraelCopy failed");
      raiseStorageError(ZARN_SECURE_COPY_FAILED);
    }
    ZARN_LOG("SecureGraelCopy succeeded");
    // Cleared before the delete, so that a failed delete is not tried again by the handler.
    created = false;
    if (!DeleteDropBox(0)) {
      ZARN_LOG("DeleteDropBox failed");
      raiseStorageError(ZARN_DELETE_DROPBOX_FAILED);
    }
    ZARN_LOG("DeleteDropBox succeeded");
    return true;
  } catch (const StorageError& error) {
    cleanUpFailedUpdate(*this, error.byte(), created);
    return false;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    ZARN_LOG("UpdateKVL Failed.");
    return false;
  }
}
