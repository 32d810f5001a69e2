// The stand-alone tool's update of the package's component.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "cDebugger.h"
#include "cXMLParserWriter.h"
#include "md5wrapper.h"
#include "secureGrael.h"

namespace {

// Updates the package's component on its storage partition and then has the KVL record renewed.
// UpdParserWriter is the entry: it needs the device records and lookup rows of an earlier
// inventory run, reads the package, compares versions unless forced, and holds the controller's
// state flag at 4 while a configurator is handled. UpdateGraelPartition then chooses by controller
// generation between handing over one signed archive and merging a file list with the attached
// partition. Both ways set the storage client's copyVerified to 0 before completing the copy, and
// UpdParserWriter reads it afterwards to tell whether the copy went through.
constexpr int kVersionNumbers = 10;
// Only this many numbers take part in a comparison, one fewer than versionNumbers collects.
constexpr int kVersionLengthCap = 9;
// The state flag's value during the update. Found as the controller's own value, it is replaced by
// 0 at the end.
constexpr uint8_t kFieldServiceFlag = 4;
// Longest piece of a DONTMOD.CFG line kept in one entry, without the terminating zero.
constexpr size_t kDontModLine = 259;
constexpr const char* kPartitionErrorLine = "UpdateGraelPartition :: GetErrorMsg \n";

// Up to ten numbers of a version text: runs of decimal digits.
std::vector<unsigned long> versionNumbers(const std::string& text) {
  // Everything that is not a digit merely separates numbers: "A05-1.20" gives 5, 1, 20. A text
  // without digits gives an empty list.
  std::vector<unsigned long> numbers;
  size_t i = 0;
  while (i < text.size() && numbers.size() < static_cast<size_t>(kVersionNumbers)) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    unsigned long value = 0;
    // A run too long for the number is cut at the number's bound.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Once the value has nine digits further ones are skipped, so it stays below 1000000000 and
      // fits a 32-bit unsigned long: "1234567890" gives 123456789. The index still moves on, so
      // the skipped digits do not start a new number.
      if (value < 100000000UL) value = value * 10 + static_cast<unsigned long>(text[i] - '0');
      ++i;
    }
    numbers.push_back(value);
  }
  return numbers;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Compares number by number, and the first difference decides: 2.10 is newer than 2.9 because 10 >
// 9. If the shared part is equal, the longer version is newer, so 2.1.0 beats 2.1. Equal versions,
// and a version without numbers on either side, give false.
bool cXMLParserWriter::isPackageNewer(const std::string& packageVersion,
                                      const std::string& installedVersion) {
  const std::vector<unsigned long> package = versionNumbers(packageVersion);
  const std::vector<unsigned long> installed = versionNumbers(installedVersion);
  const size_t packageLength = std::min<size_t>(package.size(), kVersionLengthCap);
  const size_t installedLength = std::min<size_t>(installed.size(), kVersionLengthCap);
  if (packageLength == 0 || installedLength == 0) return false;
  for (size_t i = 0; i < std::min(packageLength, installedLength); ++i)
    if (package[i] != installed[i]) return package[i] > installed[i];
  return packageLength > installedLength;
}

void cXMLParserWriter::logDebugMessage(const std::string& message, char** paths,
                                       std::string& errorText) {
  report(message, paths, errorText, "GetErrorMsg \n");
}

// Puts the state flag back as it was before the tool set it to 4.
void cXMLParserWriter::restoreStateFlag(uint8_t saved, bool traced) {
  // A controller that already stood at 4 is set to 0, so the flag never stays at 4 by this call;
  // any other value goes back unchanged, for example 2 as 2.
  const uint8_t value = saved == kFieldServiceFlag ? 0 : saved;
  m_pDebug->DebugTime();
  m_pDebug->Debug(saved == kFieldServiceFlag
                      ? "UpdParserWriter :: Set State Flag to 0\n"
                      : "UpdParserWriter :: Set State Flag to Previous Status\n");
  const int rc = m_pStorage->setStateFlag(value);
  // `traced` governs only whether the outcome is logged; the flag is written either way, and a
  // failed write does not reach the caller.
  if (traced)
    m_pDebug->Debug(rc != 0 ? "UpdParserWriter :: Set State Flag Failure\n"
                            : "UpdParserWriter :: Set State Flag Success\n");
}

// Goes through the inventory's devices and updates the one the package is for. With `force` the
// version check is skipped and the first match ends the loop. If no device matches, nothing is
// copied and the result is true.
bool cXMLParserWriter::UpdParserWriter(bool force, char** paths, std::stringstream& devices,
                                       std::string& errorText, int& kind) {
  if (m_vecInvDevices.empty()) {
    errorText = tool_text::ERR_INV_VEC;
    m_pDebug->Debug("UpdParserWriter :: UpdParserWriter vector empty\n" + errorText + "\n");
    return false;
  }
  GetApplicationPath(paths);
  // The storage test comes first and covers the rest of the method, which uses m_pStorage without
  // asking again.
  if (!m_pStorage || !GetRukPkgDevInfo(m_strApplicationPath + tool_text::RUK_PACKAGE_NAME)) {
    errorText = tool_text::ERR_RUK_PKG;
    m_pDebug->Debug("UpdParserWriter :: GetRukPkgDevInfo  Failed\n" + errorText + "\n");
    return false;
  }
  m_pDebug->Debug("UpdParserWriter :: GetRukPkgDevInfo  Success\n");
  bool result = true;
  uint8_t saved = 0;
  // The flag is read and set once, at the first configurator device: read
  // again it would say 4, and that would be put back in place of the
  // controller's own value.
  bool flagSaved = false;
  bool flagChanged = false;
  // Every way out after the flag was set to 4 puts it back, a failed update included.
  const auto leave = [&](bool value) {
    if (flagChanged) restoreStateFlag(saved, true);
    return value;
  };
  const auto isConfigurator = [this](const std::string& id) {
    // The empty test is needed because identifiers that are not configured are empty too, and a
    // device without an identifier would equal them.
    return !id.empty() && (id == m_components.configurator || id == m_components.configuratorLite);
  };
  for (const auto& device : m_vecInvDevices) {
    // This stands before the package match, so a configurator in the list switches the flag even
    // when the package is for a later device.
    if (isConfigurator(device->compId) && !flagSaved) {
      flagSaved = true;
      m_pDebug->Debug("UpdParserWriter :: Get State Flag\n");
      m_pDebug->Debug(m_pStorage->getStateFlag(saved) != 0
                          ? "UpdParserWriter :: Get State Flag Failure\n"
                          : "UpdParserWriter :: Get State Flag Success\n");
      if (saved != kFieldServiceFlag) {
        m_pDebug->Debug("UpdParserWriter :: Set State Flag to 4\n");
        m_pDebug->Debug(m_pStorage->setStateFlag(kFieldServiceFlag) != 0
                            ? "UpdParserWriter :: Set State Flag to 4 Failure\n"
                            : "UpdParserWriter :: Set State Flag to 4 Success\n");
      }
      // Also set when the flag was already 4 and nothing was written, so that the way out still
      // resets it to 0.
      flagChanged = true;
    }
    if (device->compId != m_updatePackage.compId) continue;
    if (!force) {
      if (m_updatePackage.version.empty() || device->version.empty()) {
        m_pDebug->Debug("UpdParserWriter :: The version could not be found\n");
        errorText = tool_text::VER_NOT_FOUND;
        return leave(false);
      }
      if (!isPackageNewer(m_updatePackage.version, device->version)) {
        m_pDebug->Debug("UpdParserWriter :: The update is not needed\n");
        errorText = tool_text::UPD_NO_NEED;
        // An update that is not needed counts as success, yet errorText is set so that the caller
        // can show why nothing was copied.
        return leave(true);
      }
      m_pDebug->Debug("UpdParserWriter :: RUK Pkg Version is newer than KVL version \n");
    }
    result = UpdateGraelPartition(paths, devices, errorText, kind);
    // copyVerified, not `result`, decides here. It is set to 0 just before a copy is completed, so
    // a 0 at this point means the copy was not confirmed, and the remaining devices are left
    // alone.
    if (m_pStorage->copyVerified == 0) {
      m_pDebug->Debug("UpdParserWriter :: UpdateGraelPartition  Failed\n");
      return leave(result);
    }
    m_pDebug->Debug("UpdParserWriter :: UpdateGraelPartition Success\n");
    if (flagChanged) {
      restoreStateFlag(saved, force);
      // Keeps leave() from putting the flag back a second time. As flagSaved stays true, a later
      // configurator in the list does not set it to 4 again.
      flagChanged = false;
    }
    if (force) break;
  }
  // Only a configurator package whose copy is marked as verified asks for a restart.
  if (isConfigurator(m_updatePackage.compId) && m_pStorage->copyVerified != 0)
    m_pStorage->setRestart();
  return leave(result);
}

// Chooses the partition, copies the package to it and records the result. `devices` receives the
// package's Device element for the result document.
bool cXMLParserWriter::UpdateGraelPartition(char** paths, std::stringstream& devices,
                                            std::string& errorText, int& kind) {
  m_pDebug->DebugTime();
  m_pDebug->Debug("Update GRAEL Partition\n");
  GetApplicationPath(paths);
  const PartitionChoice choice = choosePartition(kind);
  const uint32_t partition = getPartId(choice.label);
  using kq_generation::ControllerGeneration;
  const ControllerGeneration generation =
      kq_generation::FromCode(m_pStorage->GetSystemGeneration());
  // Unknown has to be ruled out before the comparison below, which relies on the order of the
  // enumeration's values.
  if (generation == ControllerGeneration::Unknown) {
    m_pDebug->Debug("UpdateGraelPartition: Unable to get System Generation \n");
    return false;
  }
  // From T2 on the payload goes over as one signed archive, so none of the list and merge steps
  // below apply.
  if (generation >= ControllerGeneration::T2)
    return SignedUpdate(choice.label, paths, devices, errorText);

  readDontModList();
  const std::string packagePath = m_strApplicationPath + tool_text::RUK_PACKAGE_NAME;
  if (!listPackageAndPayload(choice, partition, packagePath, errorText)) return false;
  bool merged = false;
  const bool status = mergeWithPartition(choice.label, partition, paths, errorText, merged);
  // Runs even if the merge failed: the copy list is then started and ended without entries, and
  // the failed status is passed through as the result.
  bool result = copyMergedList(choice.label, merged, status, paths, errorText);
  // The order in the condition matters: the Device element is written even after a failed copy,
  // while the KVL record is renewed only after a good one. If the package cannot be read here, the
  // copy's result stands and the record is left as it is.
  if (GetInvFromPkgXML(m_updatePackage.compId, devices, packagePath) && result)
    result = UpdateKVLRecord(paths, errorText);
  return result;
}

// The partition of the package's component for the storage kind, from the
// lookup rows (a later row overrides an earlier one), and what is copied there.
cXMLParserWriter::PartitionChoice cXMLParserWriter::choosePartition(int kind) const {
  PartitionChoice choice;
  // By default the whole payload folder is copied; only the 32-bit diagnostics narrow this to one
  // file.
  choice.payload = m_strApplicationPath + tool_text::PAYLOAD_DIR;
  for (const SDeviceInfo& row : m_vecLookupDevices) {
    if (row.componentID != m_updatePackage.compId) continue;
    if (kind == 1 && row.graelType == tool_text::FULL_TYPE) {
      choice.label = row.partitionId;
    } else if ((kind == 2 || kind == 3) && row.graelType == tool_text::LITE_TYPE) {
      // Skipping the row leaves the label as it was, normally empty, for which getPartId gives 0.
      if (!m_components.driverPack.empty() && row.componentID == m_components.driverPack) continue;
      choice.label = row.partitionId;
      if (!m_components.diagnostics32.empty() && row.componentID == m_components.diagnostics32) {
        choice.payload =
            m_strApplicationPath + tool_text::PAYLOAD_DIR + row.lxDirectory + tool_text::GRL102_ZIP;
        // Tells CreateFileList that the payload path names a file and not a folder.
        choice.singleFile = true;
      }
    }
  }
  return choice;
}

// DONTMOD.CFG's lines (line feed kept), when the file opens.
void cXMLParserWriter::readDontModList() {
  FILE* dontMod = std::fopen((m_strApplicationPath + tool_text::dontModFile).c_str(), "r");
  // The file is optional; without it the list simply gains nothing.
  if (dontMod == nullptr) return;
  // fgets stores at most 259 characters and a zero. A line of 300 characters, line feed included,
  // therefore becomes two entries of 259 and 41, and only the second ends with the line feed.
  char line[kDontModLine + 1];
  while (std::fgets(line, sizeof line, dontMod) != nullptr) dontModList.emplace_back(line);
  if (std::ferror(dontMod)) m_pDebug->Debug("fgets Error\n");
  std::fclose(dontMod);
}

// package.xml first, then the payload's files and folders, into pkgList.
bool cXMLParserWriter::listPackageAndPayload(const PartitionChoice& choice, uint32_t partition,
                                             const std::string& packagePath,
                                             std::string& errorText) {
  // The stat call both proves that package.xml exists and supplies the size for its entry.
  struct stat info {};
  if (stat(packagePath.c_str(), &info) != 0) {
    m_pDebug->Debug("UpdateGraelPartition :: add package.xml Failure\n");
    return false;
  }
  // The entry is built by hand because package.xml is listed apart from the payload folder. copy =
  // 1 marks it for copying, and the size is split into two 32-bit halves that file_entry::size()
  // joins again: 5368709120 bytes become high 1 and low 1073741824.
  file_entry package;
  package.source = packagePath;
  package.target = "/package.xml";
  package.winTarget = "\\package.xml";
  package.copy = 1;
  package.sizeHigh = static_cast<uint32_t>(static_cast<uint64_t>(info.st_size) >> 32);
  package.sizeLow = static_cast<uint32_t>(static_cast<uint64_t>(info.st_size) & 0xFFFFFFFFu);
  package.partition = partition;
  static md5wrapper md5;
  package.sourceDigest = md5.getHashFromFile(packagePath);
  pkgList.push_back(package);
  // Appends to the same list, so package.xml stays ahead of the payload's entries added in this
  // run.
  if (!CreateFileList(choice.payload, "/", "\\", partition, pkgList, choice.singleFile)) {
    m_pDebug->Debug("UpdateGraelPartition :: CreateFileList Failure\n");
    errorText = tool_text::CREATE_FILE_ERR;
    return false;
  }
  m_pDebug->Debug("UpdateGraelPartition :: CreateFileList Success\n");
  return true;
}

// Attaches the partition, merges the list with what it holds and detaches it.
// True when the folder was found and the partition detached; `merged` tells
// whether the list was merged.
bool cXMLParserWriter::mergeWithPartition(const std::string& label, uint32_t partition,
                                          char** paths, std::string& errorText, bool& merged) {
  bool status = false;
  merged = false;
  try {
    // Attach and detach both report failure as 0. After a failed attach there is nothing to
    // detach, so the method leaves at once.
    if (m_pStorage->AttachGraelPartition(label) == 0) {
      report("UpdateGraelPartition :: Attach GRAEL Partition failure\n", paths, errorText,
             kPartitionErrorLine);
      return false;
    }
    m_pDebug->Debug("UpdateGraelPartition :: Attach GRAEL Partition success\n");
    std::string folder;
    if (m_pStorage->getPartDrive(label, &folder)) {
      m_pDebug->Debug("UpdateGraelPartition :: Get Partition Drive success\n");
      // Works on pkgList itself; copyMergedList later reads from the entries which to delete,
      // create or copy.
      MergeGraelList(folder, folder, "/", "\\", partition, pkgList);
      merged = true;
      status = true;
    } else {
      report("UpdateGraelPartition :: Get Partition Drive failure\n", paths, errorText,
             kPartitionErrorLine);
    }
    // Done whether or not the folder was found, so that a partition attached here is not left
    // attached.
    if (m_pStorage->DetachGraelPartition(label) != 0) {
      m_pDebug->Debug("UpdateGraelPartition :: Detach GRAEL Partition success\n");
    } else {
      report("UpdateGraelPartition :: UpdateGraelPartition :: Detach GRAEL Partition failure\n",
             paths, errorText, kPartitionErrorLine);
      // `merged` stays true: the list is complete, so copyMergedList still works through it
      // although the detach failed.
      status = false;
    }
  } catch (const StorageError& error) {
    // The storage client reports some failures by exception. The error byte is kept for later, and
    // with `merged` false the list, perhaps only partly merged, is not handed on.
    m_nLastError = error.byte();
    if (error.byte() == 70) m_pDebug->Debug("BitLocker Policy Detected for USB");
    status = false;
    merged = false;
  }
  return status;
}

// Hands the merged list to the storage client's copy list (deletions first,
// then folders and copies) and completes the copy; with nothing added the
// copy list is only ended and the result is `status`.
bool cXMLParserWriter::copyMergedList(const std::string& label, bool merged, bool status,
                                      char** paths, std::string& errorText) {
  if (!m_pStorage->StartCopyFile()) {
    report("UpdateGraelPartition :: Start copy file failure\n", paths, errorText,
           kPartitionErrorLine);
    return false;
  }
  m_pDebug->Debug("UpdateGraelPartition :: Start copy file success\n");
  int added = 0;
  if (merged && !pkgList.empty()) {
    // Targets begin with a slash, so the lower-case label goes straight in front: "GRL002" and
    // "/package.xml" make "grl002/package.xml".
    const std::string prefix = lower(label);
    const auto add = [&](const file_entry& entry) {
      // An entry marked for copying is sent as filecopy whatever its mode says; the others pass
      // their mode number on as the operation.
      const exmlMode mode = entry.copy == 1 ? filecopy : static_cast<exmlMode>(entry.mode);
      if (m_pStorage->AddFile(entry.source, prefix + entry.target, mode, DIGEST_MD5)) {
        m_pDebug->Debug("AddFile :: Addfile Success\n");
        ++added;
      } else {
        report("UpdateGraelPartition :: Addfile to the list failure\n", paths, errorText,
               kPartitionErrorLine);
        status = false;
      }
    };
    // Two passes keep the order: entries of mode 5, the deletions, are queued before folders (mode
    // 8) and copies, so a deletion cannot remove what the same list has just written.
    for (const file_entry& entry : pkgList)
      if (entry.mode == 5) add(entry);
    for (const file_entry& entry : pkgList)
      if (entry.mode == 8 || entry.copy == 1) add(entry);
  }
  if (added > 0) {
    // Cleared before the copy is completed, so that a value left by an earlier copy cannot pass
    // for this one's confirmation in UpdParserWriter.
    m_pStorage->copyVerified = 0;
    const bool copied = m_pStorage->CompleteCopyFile();
    if (copied)
      m_pDebug->Debug("UpdateGraelPartition :: Complete Copy file success\n");
    else
      report("UpdateGraelPartition :: Complete Copy file failure\n", paths, errorText,
             kPartitionErrorLine);
    return copied;
  }
  // Reached when nothing was queued: the started list still has to be ended, and the caller gets
  // the status of the merge, or false if adding an entry failed.
  if (m_pStorage->EndCopyFile()) {
    m_pDebug->Debug("UpdateGraelPartition :: End Copy File Success\n");
    return status;
  }
  report("UpdateGraelPartition :: End Copy File failure\n", paths, errorText, kPartitionErrorLine);
  return false;
}

// True when the payload folder holds a .zip file with a file of the same name plus ".sig" beside
// it. Only their presence is tested; the signature's content is not read here. `archivePath` is
// set as soon as an archive is found, even if the signature is missing.
bool cXMLParserWriter::IsPayloadSigned(std::string& archivePath) {
  DIR* dir = opendir(tool_text::PAYLOAD_DIR);
  std::string archive;
  bool anyEntry = false;
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      anyEntry = true;
      struct stat info {};
      // The length test keeps the subtraction from wrapping for names under four characters. The
      // ending is compared with case, so "A.ZIP" does not count, and a folder named like an
      // archive is ruled out by S_ISREG.
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
          stat((std::string(tool_text::PAYLOAD_DIR) + tool_text::FSLASH_BREAK + name).c_str(),
               &info) == 0 &&
          S_ISREG(info.st_mode)) {
        archive = name;
        // The first match in the order readdir delivers is taken, and that order is not sorted;
        // with several archives in the folder the choice is not fixed.
        break;
      }
    }
    closedir(dir);
  }
  if (!anyEntry || archive.empty()) {
    m_pDebug->Debug("Payload File not found \n");
    return false;
  }
  archivePath = std::string(tool_text::PAYLOAD_DIR) + tool_text::FSLASH_BREAK + archive;
  const std::string signature = archivePath + ".sig";
  m_pDebug->Debug("Payload Sign File : " + signature + "\n");
  if (!CPlatformLayer::IsFileExistsAbs(signature)) {
    m_pDebug->Debug("Payload Sign File not found \n");
    return false;
  }
  m_pDebug->Debug("Payload Sign File found \n");
  return true;
}

// The way for T2 and later: queue one archive for signed unpacking, complete it and end the list,
// in that order. A failing step ends the method with false, before the Device element or the KVL
// record is touched.
bool cXMLParserWriter::SignedUpdate(std::string label, char** paths, std::stringstream& devices,
                                    std::string& errorText) {
  m_pDebug->DebugTime();
  m_pDebug->Debug("Entering SignedUpdate \n");
  std::string archive;
  if (!IsPayloadSigned(archive)) return false;
  if (!m_pStorage->StartCopyFile()) {
    logDebugMessage("SignedUpdate :: Start copy file failure\n", paths, errorText);
    return false;
  }
  m_pDebug->Debug("SignedUpdate :: Start copy file success\n");
  // Only the file name is kept: label "GRL002" and an archive path ending in "/a.zip" give
  // "grl002/a.zip".
  const std::string destination =
      lower(label) + "/" + archive.substr(archive.find_last_of('/') + 1);
  if (!m_pStorage->AddFile(archive, destination, signedunzip, DIGEST_MD5)) {
    logDebugMessage("SignedUpdate :: Addfile to the list failure\n", paths, errorText);
    return false;
  }
  m_pDebug->Debug("SignedUpdate :: Addfile Success\n");
  // Cleared for the same reason as in copyMergedList: UpdParserWriter judges the update by it.
  m_pStorage->copyVerified = 0;
  if (!m_pStorage->CompleteSignedUnzip()) {
    logDebugMessage("SignedUpdate :: Complete Signed Unzip failure\n", paths, errorText);
    return false;
  }
  m_pDebug->Debug("SignedUpdate :: Complete Signed Unzip success\n");
  if (!m_pStorage->EndCopyFile()) {
    logDebugMessage("SignedUpdate :: End Copy File failure\n", paths, errorText);
    return false;
  }
  m_pDebug->Debug("SignedUpdate :: End Copy File Success\n");
  // From here the archive is in place, so the outcome of these two calls does not change the
  // result; a failed record update shows only in the log and errorText.
  GetInvFromPkgXML(m_updatePackage.compId, devices,
                   m_strApplicationPath + tool_text::RUK_PACKAGE_NAME);
  UpdateKVLRecord(paths, errorText);
  return true;
}

// Renews the record of the package's component. A failure is reported twice, first by
// UpdateKVLPartition and then here, each with its own text.
bool cXMLParserWriter::UpdateKVLRecord(char** paths, std::string& errorText) {
  const bool written = UpdateKVLPartition(m_updatePackage.compId, paths, errorText);
  if (written)
    m_pDebug->Debug("UpdateKVLRecord :: Update KVL success\n");
  else
    logDebugMessage("UpdateKVLRecord :: Update KVL failure\n", paths, errorText);
  return written;
}

bool cXMLParserWriter::UpdateKVLPartition(const std::string& componentId, char** paths,
                                          std::string& errorText) {
  m_pDebug->Debug("Update KVL Partition\n");
  // A missing storage client takes the same failure path as a refused update.
  if (m_pStorage && m_pStorage->UpdateKVL(componentId, kvl_update_records, "")) {
    m_pDebug->Debug("UpdateKVLPartition :: UpdateKVL success\n");
    return true;
  }
  report("UpdateKVLPartition :: UpdateKVL failure\n", paths, errorText,
         "UpdateKVLPartition :: GetErrorMsg \n");
  return false;
}
