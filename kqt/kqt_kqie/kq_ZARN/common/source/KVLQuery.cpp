// The KVL exchange: a request document in a drop box, its digest handed to
// the controller, and the controller's answer read back from the drop box.
#include <cstring>
#include <vector>

#include "CPlatformLayer.h"
#include "GraelStaging.h"
#include "QueryKVL.h"
#include "md5wrapper.h"
#include "secureGrael.h"

const char curInvFileName[] = "output.xml";

namespace {

constexpr uint32_t kOneMiB = 1048576;
constexpr uint32_t kEsxiSize = 33554432;

const char* kvlModeLines(uint32_t mode) {
  switch (mode) {
    case kvl_update_records:
      return "\t\t\t\t<Mode>kvl_update_records</Mode>\n\t\t\t\t<Source>input.xml</Source>\n";
    case kvl_query_history_records:
      return "\t\t\t\t<Mode>kvl_query_history_records</Mode>\n";
    case kvl_query_event_records:
      return "\t\t\t\t<Mode>kvl_query_event_records</Mode>\n";
    default:
      return "\t\t\t\t<Mode>kvl_query_current_records</Mode>\n";
  }
}

// Which exchange runs: the record query or the dependency check.
struct Exchange {
  bool dependency;
  const char* failed;         // "QueryKVL failed" / "doDepCheck failed"
  const char* hashLabel;      // label of the digest line
  const char* contentLabel;   // label of the document line
  const char* missingAnswer;  // log line of a missing answer
  const char* answerLabel;    // label of the answer line
  const char* source;         // request entry's source and destination
  const char* destination;
};

const Exchange kQuery = {false,
                         "QueryKVL failed",
                         "Update.xml Hash: ",
                         "Update.xml Content: ",
                         "Output.xml file does NOT exist",
                         "Contents of Output.xml",
                         "Update.xml",
                         "Output.xml"};
const Exchange kDependency = {true,
                              "doDepCheck failed",
                              "update.xml Hash: ",
                              "update.xml Content: ",
                              "output.xml file does NOT exist",
                              "Contents of output.xml",
                              "update.xml",
                              "output.xml"};

std::string inDropBox(const char* name) { return std::string(DynMountPoint) + name; }

void attachAndFindFolder(secureGrael& client, bool again) {
  if (!client.AttachPartition(0, graelPartInfo[0].mask, 0)) {
    ZARN_LOG("AttachPartition failed.");
    raiseStorageError(ZARN_DYNPART_ATTACH_FAILED);
  }
  ZARN_LOG(again ? "AttachPartition succeeded." : "AttachPartition succeeded");
  if (!again) ZARN_LOG("Finding where the dynamic partition was attached.");
  if (!client.getDynPartDrive(dynDriveName, DynMountPoint)) {
    ZARN_LOG(again ? "Dynamic Partition mount point NOT found"
                   : "Unable to find Mount Point of the Dynamic Partition");
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  ZARN_LOG((again ? "Dynamic Partition mount point: " : "Dynamic Partition Mount Point: ") +
           std::string(DynMountPoint));
  if (graelPartInfo[0].label.empty()) {
    if (again) {
      ZARN_LOG("DynamicPartition volumeLabel empty");
    } else {
      ZARN_LOG("Dynamic Partition volumeLabel is empty");
      ZARN_LOG("update.xml path could not be constructed");
    }
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
}

void detachOrFail(secureGrael& client) {
  if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false)) {
    ZARN_LOG("DetachPartition failed");
    raiseStorageError(ZARN_DETACH_FAILED);
  }
  ZARN_LOG("DetachPartition succeeded");
}

// The exchange's command document: one entry of the mode, from the exchange's
// source to its destination.
std::string requestDocument(const Exchange& kind, exmlMode mode) {
  KvlRequest.clear();
  cfgEntry request;
  request.order = 1;
  request.mode = mode;
  request.algorithm = DIGEST_MD5;
  request.source = kind.source;
  request.destination = kind.destination;
  KvlRequest.push_back(request);
  std::ostringstream document;
  CreateKVLConfigFile(&document, std::vector<cfgEntry>(KvlRequest.begin(), KvlRequest.end()));
  return document.str();
}

// Creates the exchange's drop box of at least `size` bytes; its size.
uint32_t createExchangeDropBox(secureGrael& client, uint32_t size, bool& created) {
  uint32_t createdSize = 0;
  if (!client.CreateDropBox(dynDriveName, size, createdSize)) {
    ZARN_LOG("CreateDropBox failed");
    // The creation stored its own error byte: raised as it stands, so the failure path keeps it.
    raiseStorageError(static_cast<eZARNError>(client.getZARNError()));
  }
  created = true;
  if (createdSize < size) {
    ZARN_LOG("PartitionSize obtained is < ONE MEG");
    raiseStorageError(ZARN_DYNPART_TOO_SMALL);
  }
  return createdSize;
}

// Writes the document (and, for the dependency check, package.xml) into the
// drop box and hands it over under its digest.
void sendRequest(secureGrael& client, const Exchange& kind, const std::string& text,
                 const std::string& hash) {
  ZARN_LOG("Initiating the update.");
  attachAndFindFolder(client, false);
  const std::string updatePath = inDropBox(updFileName);
  ZARN_LOG("update.xml path: " + updatePath);
  ZARN_LOG(kind.hashLabel + hash);
  ZARN_LOG(kind.contentLabel + text);
  if (!grael_files::writeTextFile(updatePath, text)) {
    ZARN_LOG("Could not write " + updatePath);
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  ZARN_LOG("update.xml written");
  if (kind.dependency) {
    if (doCopy(DynMountPoint, "package.xml", "package.xml", filecopy) < 0) {
      ZARN_LOG("doCopy failed");
      raiseStorageError(ZARN_INTERNAL_ERROR);
    }
    ZARN_LOG("package.xml written");
  }
  // Every file was synced as it was written; the folder's entries follow.
  if (!grael_files::syncFolder(DynMountPoint)) {
    ZARN_LOG("Could not sync " + std::string(DynMountPoint));
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  detachOrFail(client);
  if (!client.SecureGraelCopy(client.session, hash, 0)) {
    ZARN_LOG("SecureGraelCopy failed");
    raiseStorageError(ZARN_SECURE_COPY_FAILED);
  }
  ZARN_LOG("SecureGraelCopy succeeded");
}

// Reads the controller's answer out of the drop box (never more than the drop
// box holds, and up to its first NUL byte), then detaches it.
void readAnswer(secureGrael& client, const Exchange& kind, uint32_t createdSize,
                std::string& answer) {
  attachAndFindFolder(client, true);
  const std::string outputPath = inDropBox(curInvFileName);
  ZARN_LOG("output.xml path: " + outputPath);
  if (!CPlatformLayer::IsFileExistsAbs(outputPath)) {
    ZARN_LOG(kind.missingAnswer);
    raiseStorageError(ZARN_OPEN_FILE_FAILED);
  }
  bool tooLarge = false;
  // The answer cannot be larger than the drop box that holds it.
  if (!grael_files::readSmallFile(outputPath, createdSize, answer, tooLarge)) {
    ZARN_LOG(tooLarge ? "output.xml is larger than the drop box" : "Open of output.xml failed.");
    raiseStorageError(ZARN_OPEN_FILE_FAILED);
  }
  answer = answer.substr(0, std::strlen(answer.c_str()));  // the answer ends at its first NUL
  ZARN_LOG(kind.answerLabel);
  ZARN_LOG(answer);
  detachOrFail(client);
}

// Runs one exchange; `answer` receives the controller's text. Errors are
// raised; `created` tells the failure path whether a drop box exists.
void exchange(secureGrael& client, const Exchange& kind, exmlMode mode, uint32_t size,
              bool& created, std::string& answer) {
  const std::string text = requestDocument(kind, mode);
  const uint32_t createdSize = createExchangeDropBox(client, size, created);
  static md5wrapper md5;
  const std::string hash = md5.getHashFromString(text);
  ZARN_LOG(hash);
  sendRequest(client, kind, text, hash);
  readAnswer(client, kind, createdSize, answer);
  if (!client.DeleteDropBox(0)) {
    ZARN_LOG("Delete Drop Box Failed.");
    created = false;  // its deletion was tried already
    raiseStorageError(ZARN_DELETE_DROPBOX_FAILED);
  }
  created = false;
  ZARN_LOG("Delete Drop Box succeeded.");
}

// The failure path: clean up what this call made and keep the call's own error byte.
void failExchange(secureGrael& client, const Exchange& kind, unsigned char error, bool created) {
  client.storeErrorInfo(error);
  ZARN_LOG(kind.failed);
  if (created) {
    if (error == ZARN_DYNPART_ATTACH_FAILED || error == ZARN_MOUNT_FAILED ||
        error == ZARN_OPEN_FILE_FAILED) {
      if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false))
        ZARN_LOG("DetachPartition Failed.");
    }
    if (!client.DeleteDropBox(0)) ZARN_LOG("DeleteDropBox Failed.");
    client.storeErrorInfo(error);
  }
  if (error == ZARN_BITLOCKER_POLICY) ZARN_LOG("BitLocker Policy Detected for USB");
}

}  // namespace

bool CreateKVLConfigFile(std::ostringstream* document, std::vector<cfgEntry> entries) {
  static md5wrapper md5;
  *document << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n";
  for (const auto& entry : entries) {
    *document << "\t<File order=\"" << static_cast<int32_t>(entry.order) << "\">\n";
    if (entry.mode == kvl_update_entire_inventory) {
      *document << "\t\t<Hash>" << entry.hash << "</Hash>\n\t\t<Source>" << entry.source
                << "</Source>\n\t\t<Mode>kvl_update_entire_inventory</Mode>\n";
    } else if (entry.mode == kvl_query_dependency) {
      *document << "\t\t<Source>package.xml</Source>\n\t\t<Hash>"
                << md5.getHashFromFile("package.xml")
                << "</Hash>\n\t\t<Mode>kvl_query_dependency</Mode>\n";
    } else {
      *document << kvlModeLines(entry.mode);
    }
    if (entry.algorithm == DIGEST_SHA1) *document << "\t\t<Algorithm>SHA1</Algorithm>\n";
    if (entry.algorithm == DIGEST_MD5) *document << "\t\t<Algorithm>MD5</Algorithm>\n";
    *document << "\t</File>\n";
  }
  *document << "</GRAEL_Update>\n\n";
  return true;
}

bool secureGrael::QueryKVL(std::stringstream& answer, exmlMode mode) {
  const uint32_t size = osKind == ESXi ? kEsxiSize : kOneMiB;
  bool created = false;
  try {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    if (!IsSessionActive()) {
      ZARN_LOG("QueryKVL called with NO active session");
      raiseStorageError(ZARN_NO_SESSION);
    }
    if (mode < kvl_query_current_records || mode > kvl_query_event_records) {
      ZARN_LOG("Invalid update KVL request.");
      raiseStorageError(ZARN_INVALID_KVL_REQUEST);
    }
    std::string text;
    exchange(*this, kQuery, mode, size, created, text);
    answer << text;
    ZARN_LOG("QueryKVL succeeded");
    return true;
  } catch (const StorageError& error) {
    failExchange(*this, kQuery, error.byte(), created);
    return false;
  } catch (...) {
    ZARN_LOG("QueryKVL failed");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

bool secureGrael::doDepCheck(std::stringstream& answer, exmlMode mode) {
  if (isDepCheckSupported() == 0) {
    ZARN_LOG("Dependency Checking is NOT supported by the Mirelo FW.  Reporting success");
    return true;
  }
  ZARN_LOG("Dependency Checking is supported by the Mirelo FW");
  bool created = false;
  try {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    if (mode != kvl_query_dependency) {
      ZARN_LOG("doDepCheck called with incorrect queryType");
      raiseStorageError(ZARN_DEPCHECK_INVALID_TYPE);
    }
    if (!IsSessionActive()) {
      ZARN_LOG("doDepCheck called with NO active session");
      raiseStorageError(ZARN_NO_SESSION);
    }
    std::string text;
    exchange(*this, kDependency, mode, kOneMiB, created, text);
    ZARN_LOG("doDepCheck succeeded");
    if (text.find("<status>0</status>") != std::string::npos) {
      ZARN_LOG("Dependency Check successful");
      return true;
    }
    ZARN_LOG("Dependency Check failed");
    const size_t declarationEnd = text.find("?>");
    if (declarationEnd != std::string::npos) text.erase(0, declarationEnd + 2);
    ZARN_LOG(text);
    answer << text;
    return false;
  } catch (const StorageError& error) {
    failExchange(*this, kDependency, error.byte(), created);
    if (error.byte() == ZARN_BITLOCKER_POLICY) throw;
    return false;
  } catch (...) {
    ZARN_LOG("doDepCheck failed");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}
