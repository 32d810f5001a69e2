// Component folders of the firmware-images partition with the installed
// ("current") and the earlier ("previous") version: examined through a
// read-only mount, changed only through queued copy-list entries.
#include <dirent.h>

#include <algorithm>
#include <cctype>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "GraelStaging.h"
#include "XmlDocument.h"
#include "secureGrael.h"

namespace {

// The upper-case spelling names the partition when it is attached, detached or looked up by drive.
// The lower-case one begins the paths written into copy-list entries, where AddFile takes the
// first path component to find the partition index.
const char grl022_upper[] = "GRL022";
const char grl022_lower[] = "grl022";
const char kCurrent[] = "current";
const char kPrevious[] = "previous";
const char package_xml[] = "package.xml";
const char vendorVersion[] = "vendorVersion";
const char software_component[] = "SoftwareComponent";

std::string componentFolder(const std::string& id) { return std::string(grl022_lower) + "/" + id; }
std::string subfolder(const std::string& id, const char* name) {
  return componentFolder(id) + "/" + name;
}

// Mount-folder paths use "\" between their parts; the listing turns it into "/".
std::string mounted(const std::string& mountFolder, const std::string& id,
                    const char* sub = nullptr) {
  // With mount folder "/mnt", id "X" and "current" this gives "/mnt\X\current", which the listing
  // opens as "/mnt/X/current/". Such paths serve for reading only; queued entries take their paths
  // from subfolder, which has no mount folder in it.
  std::string path = mountFolder + "\\" + id;
  if (sub != nullptr) path += std::string("\\") + sub;
  return path;
}

std::string fileName(const std::string& path) {
  // Either separator ends the folder part, so "out/img.bin" and "out\img.bin" both give "img.bin".
  // A path that ends in a separator gives an empty name.
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string lower(std::string text) {
  // Only ASCII letters change, whatever the locale; the bytes of multi-byte characters pass
  // through untouched.
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool queue(secureGrael& client, exmlMode mode, const std::string& source,
           const std::string& destination) {
  // The copy list must be open, or AddFile refuses the request. A pair of source and destination
  // that is already listed counts as success and adds nothing, and the mode plays no part in that
  // check. Deletions and new folders pass an empty source, which AddFile accepts for these modes.
  return client.AddFile(source, destination, mode, DIGEST_MD5);
}

bool detachAndFail(secureGrael& client) {
  // Every failure between attaching and the regular detach has to leave through here, or the
  // partition stays attached. Entries queued before the failure are not taken back.
  client.DetachGraelPartition(std::string(grl022_upper));
  return false;
}

// Another version: "previous" emptied (or made), the content of "current"
// moved into it (or "current" made).
bool queueOtherVersion(secureGrael& c, const std::string& mountFolder) {
  // The order of the entries matters: the deletions in "previous" come before the moves into it.
  // With "a" in "previous" and "a" and "b" in "current", the list gets a deletion of previous/a,
  // then moves of current/a and current/b. The deletion and the move that share the destination
  // previous/a are both kept, because their sources differ.
  std::vector<std::string> listing;
  if (!c.system_specific_list_dir(mounted(mountFolder, c.compId), listing)) return false;
  if (string_in_list(kPrevious, listing)) {
    ZARN_LOG("Previous dir already there, delete all files");
    std::vector<std::string> previous;
    if (!c.system_specific_list_dir(mounted(mountFolder, c.compId, kPrevious), previous))
      return false;
    for (const auto& entry : previous)
      if (!queue(c, filedelete, "", subfolder(c.compId, kPrevious) + "/" + entry)) return false;
  } else {
    ZARN_LOG("Previous dir not there, make it");
    if (!queue(c, dirmake, "", subfolder(c.compId, kPrevious))) return false;
  }
  // Queued entries have not changed the mount, so this shows the component folder as it is on the
  // partition, without the "previous" folder that may just have been queued.
  if (!c.system_specific_list_dir(mounted(mountFolder, c.compId), listing)) return false;
  if (!string_in_list(kCurrent, listing)) {
    ZARN_LOG("Current dir not there, make it");
    return queue(c, dirmake, "", subfolder(c.compId, kCurrent));
  }
  ZARN_LOG("Current dir already there, move files to Previous");
  std::vector<std::string> current;
  if (!c.system_specific_list_dir(mounted(mountFolder, c.compId, kCurrent), current)) return false;
  for (const auto& entry : current)
    if (!queue(c, filemove, subfolder(c.compId, kCurrent) + "/" + entry,
               subfolder(c.compId, kPrevious) + "/" + entry))
      return false;
  return true;
}

// Attaches the firmware-images partition: false when that failed (logged). An
// error byte the attach raised is kept; `handOn` throws it on to the caller.
bool attachComponentPartition(secureGrael& client, bool handOn) {
  ZARN_LOG("Attaching GRL022 and getting mount point");
  // A plain false from the attach and an unknown exception both end in false with no error byte
  // stored here. A StorageError has its byte stored first, so it is kept whether or not the
  // exception travels on. AttachAndCompare asks for the exception, so its callers must be ready
  // for it; AddNFile gets false instead.
  try {
    if (!client.AttachGraelPartition(std::string(grl022_upper))) {
      ZARN_LOG("AttachGraelParition Failed");
      return false;
    }
    return true;
  } catch (const StorageError& error) {
    client.storeErrorInfo(error.byte());
    if (handOn && error.byte() == ZARN_USB_BLOCKLISTED)
      ZARN_LOG("Throwing USBBlocklisted Error from AttachAndCompares");
    if (error.byte() == ZARN_BITLOCKER_POLICY) ZARN_LOG("BitLocker Policy Detected for USB");
    if (handOn) throw;
    return false;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    return false;
  }
}

}  // namespace

bool string_in_list(std::string name, std::vector<std::string> list) {
  // The comparison is exact, including case. The search stops at the first match, so the log shows
  // the names up to that match and the closing line appears only when the name is absent.
  ZARN_LOG("List of folder contents:");
  for (const auto& item : list) {
    ZARN_LOG(item);
    if (item == name) return true;
  }
  ZARN_LOG("END of List of folder contents:");
  return false;
}

const xmlChar* GetAttribute(xmlNode* node, const char* name) {
  // The result points into the document's tree: the caller must not free it or use it after the
  // document is gone. A null node, a missing attribute and an attribute with an empty value all
  // give null.
  for (xmlAttr* attr = node != nullptr ? node->properties : nullptr; attr != nullptr;
       attr = attr->next) {
    if (xmlStrcmp(attr->name, BAD_CAST name) == 0)
      return attr->children != nullptr ? attr->children->content : nullptr;
  }
  return nullptr;
}

bool secureGrael::system_specific_list_dir(std::string path, std::vector<std::string>& listing) {
  // Clearing first means that a failed call leaves an empty listing rather than the names of an
  // earlier folder. Names come in the order the directory yields them, unsorted, with subfolders
  // and hidden files among them.
  listing.clear();
  ZARN_LOG("entering secureGrael::system_specific_list_dir");
  ZARN_LOG("path at 1:" + path);
  path = slashes(path) + "/";
  ZARN_LOG("path at 2:" + path);
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    ZARN_LOG("Exit at 1");
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    // The name is copied because the next readdir call may overwrite the entry it came from.
    const std::string name = entry->d_name;
    if (name != "." && name != "..") listing.push_back(name);
  }
  closedir(dir);
  return true;
}

bool secureGrael::IsFreshInstall(std::vector<std::string>& listing, bool& fresh) {
  ZARN_LOG("Entering IsFreshInstall");
  // The answer is in `fresh`, while the return value is true on every path. Either folder alone is
  // enough to make the install not fresh; other names in the listing do not count.
  fresh = false;
  if (string_in_list(kCurrent, listing)) {
    ZARN_LOG("Current dir present in Grael");
    return true;
  }
  ZARN_LOG("Current Folder not present in Grael");
  if (string_in_list(kPrevious, listing)) {
    ZARN_LOG("Preivous Folder present in Grael");
    return true;
  }
  ZARN_LOG("Previous Folder not present in Grael");
  fresh = true;
  return true;
}

bool secureGrael::IsFreshInstall(std::string /*unusedPath*/, std::vector<std::string>& listing,
                                 bool& fresh) {
  return IsFreshInstall(listing, fresh);
}

bool secureGrael::MakeFreshInstall() {
  ZARN_LOG("Entering MakeFreshInstall");
  // The caller has to set isFreshInstall beforehand. Only the two subfolders are queued here, so
  // when the component folder itself is missing, its own entry must already be in the list.
  if (!isFreshInstall) {
    ZARN_LOG("isFreshInstall is OFF");
    return false;
  }
  if (!queue(*this, dirmake, "", subfolder(compId, kPrevious))) return false;
  return queue(*this, dirmake, "", subfolder(compId, kCurrent));
}

bool secureGrael::getVendorVersion(std::string path, std::string& version) {
  ZARN_LOG("Entering getVendorVersion");
  version.clear();
  ZARN_LOG("path at 1:" + path);
  const std::string file = slashes(path);
  ZARN_LOG("path at 2:" + file);
  // The parser may not touch the network and prints nothing itself, so the messages logged below
  // are the report of a failure. The root node belongs to this document and is usable only while
  // it lives.
  const XmlDocument doc(xmlReadFile(file.c_str(), nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // Each test relies on the one before it: the root's name is read only once a document and a root
  // are known to exist.
  const char* problem = !doc              ? "Could not open package.xml"
                        : root == nullptr ? "Could not get root node"
                        : xmlStrcmp(root->name, BAD_CAST software_component) != 0
                            ? "Root node is not SoftwareComponent"
                            : nullptr;
  if (problem != nullptr) {
    ZARN_LOG(problem);
    storeErrorInfo(ZARN_NO_COMPONENT_ID);
    return false;
  }
  // A root without the attribute reads as an empty version.
  xmlChar* value = xmlGetProp(root, BAD_CAST vendorVersion);
  // Unlike GetAttribute, xmlGetProp hands out a copy that must be freed, so the text is taken into
  // the string first.
  if (value != nullptr) {
    version = reinterpret_cast<const char*>(value);
    xmlFree(value);
  }
  ZARN_LOG("VendorVersion from " + path + version);
  return true;
}

bool secureGrael::compareVendorVersion(std::string mountFolder, bool& matched) {
  ZARN_LOG("Entering compareVendorVersion");
  // The return value says whether the comparison could be made, and `matched` holds its outcome. A
  // "current" folder without package.xml is no failure: it counts as a different version.
  matched = false;
  std::vector<std::string> listing;
  const std::string current = mounted(mountFolder, compId, kCurrent);
  if (!system_specific_list_dir(current, listing)) {
    ZARN_LOG("List Current folder failed");
    return false;
  }
  if (!string_in_list(package_xml, listing)) {
    ZARN_LOG("Current folder not there or package.xml not found in GRL partition");
    return true;
  }
  ZARN_LOG("Found package.xml");
  std::string stored, ours;
  if (!getVendorVersion(current + "\\" + package_xml, stored)) {
    ZARN_LOG("getVendorVersion from GRL022 Failed");
    return false;
  }
  // This is package.xml in the working directory, the same file that AddNFile later queues for
  // copying.
  if (!getVendorVersion(package_xml, ours)) {
    ZARN_LOG("getVendorVersion from RUK Failed");
    return false;
  }
  // Case is ignored but nothing else: "1.2A" equals "1.2a", while "1.2" and "1.20" differ. Two
  // files that both lack the attribute compare as equal, since both versions are empty.
  stored = lower(stored);
  ours = lower(ours);
  ZARN_LOG("tolower of Vendor Version from Grael");
  ZARN_LOG(stored);
  ZARN_LOG("tolower of Vendor Version from RUK");
  ZARN_LOG(ours);
  if (stored == ours) {
    ZARN_LOG("Vendor Version Matched");
    matched = true;
  }
  return true;
}

bool secureGrael::ReplaceCurrentFolder(std::string mountFolder) {
  ZARN_LOG("Entering ReplaceCurrentFolder");
  std::vector<std::string> listing;
  if (!system_specific_list_dir(mounted(mountFolder, compId, kCurrent), listing)) {
    ZARN_LOG("Listing files from MountPoint\\CompId\\current Failed");
    return false;
  }
  // For the same version only "current" is emptied, and an existing "previous" keeps its content.
  // AddNFile queues its copies after these deletions, so a new file with an old name is written
  // after the old one is removed.
  for (const auto& name : listing)
    if (!queue(*this, filedelete, "", subfolder(compId, kCurrent) + "/" + name)) return false;
  if (!system_specific_list_dir(mounted(mountFolder, compId), listing)) return false;
  if (string_in_list(kPrevious, listing)) return true;
  ZARN_LOG("Previous dir not there, so make it");
  return queue(*this, dirmake, "", subfolder(compId, kPrevious));
}

bool secureGrael::AttachAndCompare(bool& sameVersion) {
  ZARN_LOG("Entering AttachAndCompare");
  sameVersion = false;
  // The id is read before attaching, so a failure here has nothing to detach.
  if (!get_comp_id(compId)) {
    ZARN_LOG("Get Component ID failed");
    return false;
  }
  if (!attachComponentPartition(*this, true)) return false;
  std::string mountFolder;
  if (!getPartDrive(grl022_upper, &mountFolder)) {
    ZARN_LOG("GetPartDrive Failed");
    return detachAndFail(*this);
  }
  std::vector<std::string> listing;
  if (!system_specific_list_dir(mountFolder, listing)) {
    ZARN_LOG("Listing files from Mount Point Failed");
    return detachAndFail(*this);
  }
  if (!string_in_list(compId, listing)) {
    ZARN_LOG("Component ID Dir not there, so make it");
    isFreshInstall = true;
    if (!queue(*this, dirmake, "", componentFolder(compId)) || !MakeFreshInstall())
      return detachAndFail(*this);
  } else {
    ZARN_LOG("Component ID dir already there");
    if (!system_specific_list_dir(mounted(mountFolder, compId), listing)) {
      ZARN_LOG("Listing files from MountPoint\\CompId Failed");
      return detachAndFail(*this);
    }
    bool fresh = false;
    IsFreshInstall(listing, fresh);
    isFreshInstall = fresh;
    if (isFreshInstall) {
      ZARN_LOG("isFreshInstall is ON");
      if (!MakeFreshInstall()) {
        ZARN_LOG("MakeFreshInstall Failed");
        return detachAndFail(*this);
      }
    } else {
      bool matched = false;
      if (!compareVendorVersion(mountFolder, matched)) {
        ZARN_LOG("CompareVendorVersion Failed");
        return detachAndFail(*this);
      }
      if (matched) {
        // This is set before the folder is emptied, so `sameVersion` can be true although the call
        // returns false; check the return value first. When the versions differ, nothing is queued
        // and the call still succeeds.
        sameVersion = true;
        if (!ReplaceCurrentFolder(mountFolder)) {
          ZARN_LOG("ReplaceCurrentFolder Failed");
          return detachAndFail(*this);
        }
      }
    }
  }
  // The mount is needed only for the listings and the version comparison. firstNFileAdded stays as
  // it was, so a first AddNFile on the same list prepares the folders again, and AddFile drops the
  // requests that repeat.
  DetachGraelPartition(std::string(grl022_upper));
  return true;
}

bool secureGrael::AddNFile(std::string payloadPath) {
  const std::string name = fileName(payloadPath);
  // The folders are prepared once for each copy list, as StartCopyFile resets this flag. Later
  // calls rely on the compId and isFreshInstall that the first one left behind.
  if (firstNFileAdded) {
    ZARN_LOG("Adding subsequent N payload file");
  } else {
    firstNFileAdded = true;
    ZARN_LOG("Adding first N payload file");
    if (!get_comp_id(compId)) return false;
    if (!attachComponentPartition(*this, false)) return false;
    std::string mountFolder;
    std::vector<std::string> listing;
    if (!getPartDrive(grl022_upper, &mountFolder) ||
        !system_specific_list_dir(mountFolder, listing))
      return detachAndFail(*this);
    bool prepared = false;
    if (!string_in_list(compId, listing)) {
      ZARN_LOG("Component ID dir not there, add it and Current");
      isFreshInstall = true;
      if (!queue(*this, dirmake, "", componentFolder(compId)) || !MakeFreshInstall())
        return detachAndFail(*this);
      prepared = true;
    } else {
      ZARN_LOG("Component ID dir already there");
      if (!system_specific_list_dir(mounted(mountFolder, compId), listing))
        return detachAndFail(*this);
      bool fresh = false;
      IsFreshInstall(listing, fresh);
      isFreshInstall = fresh;
      if (isFreshInstall) {
        if (!MakeFreshInstall()) {
          ZARN_LOG("MakeFreshInstall Failed");
          return detachAndFail(*this);
        }
        prepared = true;
      }
    }
    // An existing install takes one of two ways: with equal versions "current" is emptied and
    // "previous" stays, otherwise the content of "current" moves to "previous".
    if (!prepared) {
      bool matched = false;
      if (!compareVendorVersion(mountFolder, matched)) {
        ZARN_LOG("CompareVendorVersion Failed");
        return detachAndFail(*this);
      }
      if (matched) {
        ZARN_LOG("Vendor Version Matched");
        if (!ReplaceCurrentFolder(mountFolder)) {
          ZARN_LOG("ReplaceCurrentFolder Failed");
          return detachAndFail(*this);
        }
      } else if (!queueOtherVersion(*this, mountFolder)) {
        return detachAndFail(*this);
      }
    }
    DetachGraelPartition(std::string(grl022_upper));
    // This must follow the deletions and moves queued above, so that the new package.xml arrives
    // after the old files have left "current". The mount is already released, so a failure from
    // here on returns without detaching.
    if (!queue(*this, filecopy, package_xml, subfolder(compId, kCurrent) + "/" + package_xml))
      return false;
    if (isFreshInstall &&
        !queue(*this, filecopy, package_xml, subfolder(compId, kPrevious) + "/" + package_xml))
      return false;
  }
  // For "out/img.bin" and id "X" the destination is "grl022/X/current/img.bin", and a fresh
  // install adds "grl022/X/previous/img.bin", so both folders start with the same version.
  // Payloads of the same name from different folders are both queued for one destination, because
  // their sources differ.
  bool accepted = queue(*this, filecopy, payloadPath, subfolder(compId, kCurrent) + "/" + name);
  if (accepted && isFreshInstall)
    accepted = queue(*this, filecopy, payloadPath, subfolder(compId, kPrevious) + "/" + name);
  return accepted;
}
