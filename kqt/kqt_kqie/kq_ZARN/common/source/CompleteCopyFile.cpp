// The command document, filling the drop box round by round, and the two copy
// flows with their digest hand-overs; the signed-zip staging and the further
// drop-box operations.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "CSHA.h"
#include "GraelStaging.h"
#include "QueryKVL.h"
#include "md5wrapper.h"
#include "secureGrael.h"

const char updFileName[] = "update.xml";
const char updFileNameT3Plus[] = "input_secupd.xml";
char targetFilePath[1024];

namespace {

const char kChunkName[] = "FileChunk";
constexpr uint16_t kStageMask = 0x3F;
constexpr uint16_t kStaged = 1;
constexpr uint16_t kSplitting = 2;
// copyState keeps the next piece's number in its upper ten bits: pieces 0 to 1023.
constexpr uint64_t kPieceNumbers = 0x400;

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* modeName(uint32_t mode) {
  switch (mode) {
    case filecopy:
      return "filecopy";
    case dircopy:
      return "dircopy";
    case filemove:
      return "filemove";
    case dirmove:
      return "dirmove";
    case filedelete:
      return "filedelete";
    case dirdelete:
      return "dirdelete";
    case fileappend:
      return "fileappend";
    case dirmake:
      return "dirmake";
    case kwef:
      return "kwef";
    case signedunzip:
      return "signedunzip";
    default:
      return "";
  }
}

void putU16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

std::string sha256OfText(const std::string& text) {
  char hex[65];
  CSHA().CalculateSHA256(text, false, hex);
  return hex;
}

std::string md5OfText(const std::string& text) {
  static md5wrapper md5;
  return md5.getHashFromString(text);
}

// targetFilePath = mount folder + document name; false when it does not fit.
bool setTargetPath(const char* mountFolder, const char* name) {
  const int n = std::snprintf(targetFilePath, sizeof targetFilePath, "%s%s", mountFolder, name);
  return n > 0 && static_cast<size_t>(n) < sizeof targetFilePath;
}

// The entries staged in earlier rounds leave the drop box before the next
// round; false when one of them stays (a file already gone is fine).
bool removeEarlierRounds(const secureGrael& client, uint64_t index) {
  for (uint64_t i = 0; i < index && i < client.copyList.size(); ++i) {
    const auto& entry = client.copyList[i];
    if (entry.mode == filecopy || entry.mode == fileappend) {
      const std::string path =
          std::string(DynMountPoint) + grael_files::afterFirstSeparator(entry.destination);
      if (!grael_files::removeFile(path)) {
        ZARN_LOG("Could not remove " + path);
        return false;
      }
    }
  }
  if (!grael_files::removeFilesStartingWith(DynMountPoint, kChunkName)) {
    ZARN_LOG("Could not remove the earlier pieces from " + std::string(DynMountPoint));
    return false;
  }
  return true;
}

// Whether a file of `size` bytes splits into no more pieces than copyState can
// number, each of the capacity less the margin.
bool piecesCountable(uint64_t size, uint64_t capacity) {
  if (capacity <= eps) return false;
  const uint64_t pieceSize = capacity - eps;
  return (size + pieceSize - 1) / pieceSize <= kPieceNumbers;
}

// A part of the T3 hand-over that the controller answered "pending" (or
// "processing") was taken: it is not sent again, and the status poll after the
// hand-over settles it. So is a part whose answer was lost, came late or was
// malformed: the controller may have taken it, a second copy would join the
// digest, and the poll tells whether the digest it collected matches.
bool handOverTaken(int requestResult) {
  if (requestResult == GRAEL_REQUEST_OUTCOME_UNKNOWN) {
    ZARN_LOG(
        "Hand-over answer lost, late or malformed: the status poll after the hand-over "
        "decides");
    return true;
  }
  return requestResult == 0 || IPMIReqBuf.ResponseBuffer[2] == 2;
}

bool sendStorage(secureGrael& client, unsigned char subCommand, uint16_t requestLength,
                 uint16_t responseLength) {
  return client.IPMIRequest(subCommand, &IPMIReqBuf, requestLength, responseLength) == 0;
}

// One piece of a file too large for the drop box.
void stagePiece(cfgEntry& entry, uint64_t index, const char* mountFolder,
                std::ostringstream* document, uint64_t capacity, uint64_t& nextIndex) {
  ZARN_LOG("Split File: Creating Chunk");
  const uint16_t piece = static_cast<uint16_t>(entry.copyState >> 6);
  // Past piece 1023 the number would wrap to 0 and restart the file on the
  // controller: such a file is refused before its first piece is written.
  if (!piecesCountable(entry.size, capacity)) {
    ZARN_LOG("Too many pieces");
    raiseStorageError(ZARN_INTERNAL_ERROR);
  }
  const std::string pieceName = kChunkName + std::to_string(piece);
  uint64_t copied = 0;
  std::string md5Hex;
  if (!grael_files::copyPiece(entry.source, entry.bytesCopied, capacity - eps,
                              std::string(mountFolder) + pieceName, copied, md5Hex) ||
      copied == 0) {
    ZARN_LOG("Could not read file");
    raiseStorageError(ZARN_INTERNAL_ERROR);
  }
  entry.bytesCopied += copied;
  cfgEntry pieceEntry;
  pieceEntry.order = static_cast<uint32_t>(index);
  pieceEntry.mode = piece == 0 ? filecopy : fileappend;
  pieceEntry.algorithm = DIGEST_MD5;
  pieceEntry.size = copied;
  pieceEntry.source = pieceName;
  pieceEntry.destination = entry.destination;
  pieceEntry.hash = md5Hex;
  if (!AddCfgEntry(document, pieceEntry, true)) {
    ZARN_LOG("AddCfgEntry failed");
    raiseStorageError(ZARN_INTERNAL_ERROR);
  }
  if (entry.bytesCopied < entry.size) {
    entry.copyState = static_cast<uint16_t>(((piece + 1) << 6) | kSplitting);
  } else {
    entry.copyState = kStaged;
    ZARN_LOG("Last Split File Chunk");
    nextIndex = index + 1;
  }
  ZARN_LOG("Split File: Chunk " + pieceName);
}

void copyOrFail(const char* mountFolder, const cfgEntry& entry, uint32_t mode) {
  if (doCopy(mountFolder, entry.destination, entry.source, mode) < 0) {
    ZARN_LOG("doCopy failed");
    raiseStorageError(ZARN_INTERNAL_ERROR);
  }
  ZARN_LOG("doCopy succeeded");
}

void listOrFail(std::ostringstream* document, const cfgEntry& entry) {
  if (!AddCfgEntry(document, entry, false)) {
    ZARN_LOG("AddCfgEntry failed");
    raiseStorageError(ZARN_INTERNAL_ERROR);
  }
}

uint64_t less(uint64_t space, uint64_t size) { return size > space ? 0 : space - size; }

// One round of either flow; `t3` knows only filecopy and dirmake entries.
bool fillRound(secureGrael& client, bool t3, const char* mountFolder, std::ostringstream* document,
               uint64_t& index, uint64_t capacity) {
  if (t3) ZARN_LOG("Entering populateDynPartT3Plus");
  try {
    uint64_t space = capacity;
    while (index < client.copyList.size()) {
      cfgEntry& entry = client.copyList[index];
      ZARN_LOG("SrcName: " + entry.source);
      ZARN_LOG("DstName: " + entry.destination);
      if (entry.mode == filecopy) {
        const bool splitting =
            (entry.copyState & kStageMask) == kSplitting || entry.size + eps > capacity;
        if (!splitting) {
          if (entry.size + eps > space) {
            ZARN_LOG("FileSize > AvailableSpace");
            break;
          }
          ZARN_LOG("filecopy");
          copyOrFail(mountFolder, entry, filecopy);
          listOrFail(document, entry);
          entry.copyState = kStaged;
          space -= entry.size;
          ++index;
          continue;
        }
        // A piece always gets a round of its own, so it never meets
        // whole files that already used part of the drop box.
        if (space < capacity) {
          ZARN_LOG("FileSize > AvailableSpace");
          break;
        }
        uint64_t next = index;
        stagePiece(entry, index, mountFolder, document, capacity, next);
        index = next;
        break;
      }
      if (entry.mode == dirmake) {
        ZARN_LOG("dirmake");
        copyOrFail(mountFolder, entry, dirmake);
        if (!t3) listOrFail(document, entry);
        entry.copyState = kStaged;
      } else if (!t3 && (entry.mode == filemove || entry.mode == dirmove ||
                         entry.mode == filedelete || entry.mode == dirdelete)) {
        ZARN_LOG(modeName(entry.mode));
        listOrFail(document, entry);
        entry.copyState = kStaged;
      } else if (!t3 && entry.mode == fileappend) {
        ZARN_LOG("fileappend ignored");
      } else if (!t3 && entry.mode == kwef) {
        ZARN_LOG("kwef");
        copyOrFail(mountFolder, entry, kwef);
        listOrFail(document, entry);
      } else {
        ZARN_LOG("Unhandled mode");
      }
      space = less(space, entry.size);
      ++index;
    }
    if (t3) ZARN_LOG("Leaving populateDynPartT3Plus");
    return true;
  } catch (const StorageError& error) {
    if (t3) {
      ZARN_LOG("populateDynPart failed with error code " + std::to_string(error.byte()));
      ZARN_LOG("Leaving populateDynPartT3Plus");
    } else {
      ZARN_LOG("populateDynPart failed");
    }
    return false;
  } catch (...) {
    ZARN_LOG(t3 ? "populateDynPart failed with error code 31" : "populateDynPart failed");
    return false;
  }
}

enum class Flow { T2, T3, FillOnly };

// Writes the round's document into the drop box, checked; false when it could not.
bool writeDocument(const char* name, const std::string& text) {
  if (!setTargetPath(DynMountPoint, name)) return false;
  ZARN_LOG("Dynamic Partition volumeLabel: " + std::string(targetFilePath));
  if (!grael_files::writeTextFile(targetFilePath, text)) {
    ZARN_LOG("Could not write " + std::string(targetFilePath));
    return false;
  }
  return true;
}

// Ends the command document with its footer: its whole text, logged.
std::string closeDocument(std::ostringstream& document) {
  ZARN_LOG("Adding the config file footer");
  document << "</GRAEL_Update>\n\n";
  const std::string text = document.str();
  ZARN_LOG("update.xml Contents: " + text);
  return text;
}

// Bytes of a drop box created for `size` bytes: whole units of 32 KiB.
uint64_t capacityFor(uint32_t size) {
  constexpr uint64_t kUnit = 0x8000;
  return (static_cast<uint64_t>(size) + kUnit - 1) / kUnit * kUnit;
}

// Creates the drop box for the copy list, after the checks that nothing is
// copied of a payload the flow cannot carry; its capacity in bytes.
uint32_t createDropBoxFor(secureGrael& client, Flow flow, digestType digest) {
  uint32_t size = 0;
  client.CalculateAndAdjustPayloadSize(size);
  if (flow == Flow::FillOnly && client.osKind == ESXi && size <= 0x1FFFFFF) size = 0x2000000;
  if (client.copySizeLimit < size) size = client.copySizeLimit;
  // Without a hand-over after each round (the controller checks signatures,
  // or the drop box is only filled), the next round would remove what the
  // earlier ones copied: such a copy has to fit one round, or nothing is copied.
  if ((flow == Flow::FillOnly || digest == DIGEST_SIGNATURE) &&
      !fitsOneRound(client.copyList, capacityFor(size))) {
    ZARN_LOG(std::string(flow == Flow::FillOnly ? "Filling only" : "Signature checking") +
             ": the payload does not fit one drop box of " + std::to_string(capacityFor(size)) +
             " bytes; nothing is copied");
    raiseStorageError(ZARN_PAYLOAD_TOO_LARGE);
  }
  uint32_t capacity = 0;
  if (!client.CreateDropBox(dynDriveName, size, capacity))
    raiseStorageError(ZARN_CREATE_DYNPART_FAILED);
  ZARN_LOG("CreateDropBox succeeded");
  // Nothing is written when a file could not be split into countable pieces.
  for (const auto& entry : client.copyList) {
    if (entry.mode == filecopy && !piecesCountable(entry.size, capacity)) {
      ZARN_LOG("Too many pieces for " + entry.source);
      raiseStorageError(ZARN_MOUNT_FAILED);
    }
  }
  return capacity;
}

// Attaches the drop box, fills it with the round that starts at `index` (moved
// past it) and writes the round's document; the document's digest (empty
// where the controller checks signatures instead).
std::string fillRoundAndDocument(secureGrael& client, Flow flow, digestType digest, uint64_t& index,
                                 uint32_t capacity) {
  std::ostringstream document;
  if (flow == Flow::T2) AddCfgHdr(&document);
  if (!client.AttachPartition(0, graelPartInfo[0].mask, 0)) {
    ZARN_LOG("AttachPartition failed");
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  ZARN_LOG("AttachPartition succeeded");
  client.getDynPartDrive(dynDriveName, DynMountPoint);
  ZARN_LOG("Dynamic Partition Mount Point: " + std::string(DynMountPoint));
  if (!removeEarlierRounds(client, index)) raiseStorageError(ZARN_MOUNT_FAILED);
  if (flow != Flow::T2) AddCfgHdr(&document);
  const bool filled = flow == Flow::T2
                          ? client.populateDynPart(DynMountPoint, &document, index, capacity)
                          : client.populateDynPartT3Plus(DynMountPoint, &document, index, capacity);
  if (!filled) {
    ZARN_LOG("populateDynPart failed");
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  const std::string text = closeDocument(document);
  std::string hash;
  if (flow == Flow::T2) {
    hash = md5OfText(text);
    ZARN_LOG("update.xml Hash: " + hash);
    if (!writeDocument(updFileName, text)) raiseStorageError(ZARN_MOUNT_FAILED);
  } else if (flow == Flow::FillOnly || digest != DIGEST_SIGNATURE) {
    hash = sha256OfText(text);
    ZARN_LOG("update.xml Hash: " + hash);
    if (!writeDocument(updFileNameT3Plus, text)) raiseStorageError(ZARN_MOUNT_FAILED);
  }
  return hash;
}

// Syncs the round's folder and detaches the drop box.
void closeRound(secureGrael& client) {
  // Every file was synced as it was written; the folder's entries follow.
  if (!grael_files::syncFolder(DynMountPoint)) {
    ZARN_LOG("Could not sync " + std::string(DynMountPoint));
    raiseStorageError(ZARN_MOUNT_FAILED);
  }
  if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false)) {
    ZARN_LOG("DetachPartition failed");
    raiseStorageError(ZARN_DETACH_FAILED);
  }
  ZARN_LOG("DetachPartition succeeded");
}

// Hands the round's document over: T2, and T3 unless the controller checks
// signatures, where it then polls until the controller has checked the round.
// Nothing is handed over per round otherwise.
void handOverRound(secureGrael& client, Flow flow, digestType digest, const std::string& hash) {
  if (flow == Flow::T2) {
    if (!client.SecureGraelCopy(client.session, hash, 0)) {
      ZARN_LOG("SecureGraelCopy failed");
      raiseStorageError(ZARN_SECURE_COPY_FAILED);
    }
    ZARN_LOG("SecureGraelCopy succeeded");
  } else if (flow == Flow::T3 && digest != DIGEST_SIGNATURE) {
    if (!client.SecureGraelCopyT3Plus(client.session, hash, digest)) {
      ZARN_LOG("SecureGraelCopy failed");
      raiseStorageError(ZARN_SECURE_COPY_FAILED);
    }
    const PollEnd polled = pollStagingStatus(client);
    if (polled == PollEnd::Stopped) raiseStorageError(ZARN_TIMED_OUT);
    if (polled == PollEnd::Failed || polled == PollEnd::Unread) {
      // The controller refused the round (digest mismatch or another
      // failure), or its check could not be read: nothing of it may count as
      // staged, and nothing was installed yet.
      ZARN_LOG("SecureGraelCopy hash check verification failed");
      raiseStorageError(ZARN_SECURE_COPY_FAILED);
    }
    ZARN_LOG("SecureGraelCopy succeeded and hash check verification passed");
  }
}

// Creates the drop box, stages every round and (T2, T3) hands each round's
// document over. Errors are raised as the storage error byte.
void runRounds(secureGrael& client, Flow flow, digestType digest) {
  const uint32_t capacity = createDropBoxFor(client, flow, digest);
  uint64_t index = 0;
  while (index < client.copyList.size()) {
    const std::string hash = fillRoundAndDocument(client, flow, digest, index, capacity);
    closeRound(client);
    handOverRound(client, flow, digest, hash);
  }
}

// Clean-up of a failed flow by its error byte.
void cleanUp(secureGrael& client, unsigned char error, bool t2) {
  switch (error) {
    case ZARN_CREATE_DYNPART_FAILED:
      ZARN_LOG(t2 ? "Creat Drop Box Failed" : "create drop box failed");
      break;
    case ZARN_DETACH_FAILED:  // the drop box may still be attached: it goes all the same
    case ZARN_MOUNT_FAILED:
      if (!client.DetachPartition(0, graelPartInfo[0].mask, 0, false))
        ZARN_LOG("DetachPartition Failed");
      [[fallthrough]];
    case ZARN_SECURE_COPY_FAILED:
    case ZARN_TIMED_OUT:  // told to stop while the detached drop box was checked
      ZARN_LOG(client.DeleteDropBox(0) ? "DeleteDropBox succeeded" : "DeleteDropBox Failed");
      break;
    case ZARN_BITLOCKER_POLICY:
      ZARN_LOG("BitLocker Policy Detected for USB");
      break;
    default:
      break;
  }
  // The failed detach stays the flow's reported failure, whatever its clean-up met.
  if (error == ZARN_DETACH_FAILED) client.storeErrorInfo(error);
}

// Runs one copy flow. A failure keeps its error byte and takes the flow's own
// clean-up for it (anything else thrown is an internal error, logged with the
// flow's exit line, if any); the copy list is closed once the flow and its
// clean-up have returned.
template <typename Body, typename CleanUp>
bool runCopyFlow(secureGrael& client, Body body, CleanUp cleanUpAfter,
                 const std::string& exitLine) {
  bool done = false;
  try {
    body();
    done = true;
  } catch (const StorageError& error) {
    client.storeErrorInfo(error.byte());
    ZARN_LOG("copyPayload failed");
    cleanUpAfter(error.byte());
  } catch (...) {
    client.storeErrorInfo(ZARN_INTERNAL_ERROR);
    ZARN_LOG("copyPayload failed");
    ZARN_LOG("ZARN internal error");
    if (!exitLine.empty()) ZARN_LOG(exitLine);
  }
  client.l_state = 0;
  return done;
}

// Copies the payload in the flow's rounds; a failure cleans the drop box up.
// The caller's name tags the entry and exit log lines.
bool copyInRounds(secureGrael& client, Flow flow, digestType digest, const std::string& name) {
  ZARN_LOG("Entering " + name);
  return runCopyFlow(
      client,
      [&] {
        runRounds(client, flow, digest);
        ZARN_LOG("Exiting " + name);
      },
      [&](unsigned char error) { cleanUp(client, error, false); }, "Exiting " + name);
}

// One element of the command document: "<tag>text</tag>".
std::string element(const std::string& tag, const std::string& text) {
  return "<" + tag + ">" + text + "</" + tag + ">";
}

}  // namespace

bool fitsOneRound(const std::vector<cfgEntry>& copyList, uint64_t capacity) {
  uint64_t space = capacity;
  for (const auto& entry : copyList) {
    if (entry.mode == filecopy) {
      // A file that does not fit the space left, whole, waits for a later
      // round or is split (the space left never exceeds the capacity).
      if (entry.size + eps > space) return false;
      space -= entry.size;
    } else {
      space = less(space, entry.size);
    }
  }
  return true;
}

void AddCfgHdr(std::ostringstream* document) {
  ZARN_LOG("Adding the config file header");
  *document << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GRAEL_Update>\n";
}

bool AddCfgEntry(std::ostringstream* document, cfgEntry entry, bool sourceAsRecorded) {
  try {
    const std::string placed = entry.destination.empty()
                                   ? std::string()
                                   : grael_files::afterFirstSeparator(entry.destination);
    const std::string& source = sourceAsRecorded ? entry.source : placed;
    std::string target = entry.destination;
    if (entry.mode == dirdelete) target = entry.source;
    if (entry.mode == kwef) target = lastComponent(entry.source);

    std::string out =
        "\t<File order=\"" + std::to_string(static_cast<int32_t>(entry.order)) + "\">";
    if (entry.mode != signedunzip) out += element("Hash", entry.hash);
    switch (entry.mode) {
      case filecopy:
        out += element("Source", source);
        if (!entry.destinationOmitted) out += element("Destination", target);
        out += element("Mode", "filecopy");
        break;
      case dircopy:
        out += element("SourceGRAEL", target) + "\n" + element("Destination", target) + "\n" +
               element("Mode", "dircopy") + "\n";
        break;
      case filemove:
        out += element("SourceGRAEL", entry.source) + "\n" + element("Destination", target) + "\n" +
               element("Mode", "filemove") + "\n";
        break;
      case dirmove:
        out += element("SourceGRAEL", entry.source) + "\n" + element("Destination", target) +
               element("Mode", "dirmove") + "\n";
        break;
      case filedelete:
        out += element("Destination", target) + "\n" + element("Mode", "filedelete") + "\n";
        break;
      case dirdelete:
        out += element("Destination", target) + "\n" + element("Mode", "dirdelete") + "\n";
        break;
      case fileappend:
        out += element("Source", source) + element("Destination", target) +
               element("Mode", "fileappend");
        break;
      case dirmake:
        out += element("Destination", target) + element("Mode", "dirmake") + "\n";
        break;
      case kwef:
        out += element("Source", target) + "\n" + element("Mode", "kwef") + "\n";
        break;
      case signedunzip:
        out += element("Source", source) +
               element("Destination", grael_files::firstComponent(target) + "/.") +
               element("Mode", "signedunzip");
        break;
      default:
        break;
    }
    if (!target.empty() && entry.mode != signedunzip) {
      if (entry.algorithm == 1) out += element("Algorithm", "MD5") + "\n";
      if (entry.algorithm == 2) out += element("Algorithm", "SHA256") + "\n";
      if (entry.algorithm == 0) out += element("Algorithm", "SHA1") + "\n";
    }
    out += "</File>\n";
    *document << out;
    return !document->fail();
  } catch (...) {
    ZARN_LOG("doCopy failed");
    return false;
  }
}

int doCopy(std::string mountFolder, std::string destination, std::string source, uint32_t mode) {
  ZARN_LOG("doCopy");
  const std::string placed = grael_files::afterFirstSeparator(destination);
  const size_t lastSlash = placed.rfind('/');
  if (lastSlash != std::string::npos &&
      !grael_files::makeFolders(mountFolder, placed.substr(0, lastSlash))) {
    ZARN_LOG("Creating directory " + mountFolder + placed.substr(0, lastSlash) + " failed");
    return -1;
  }
  bool done = false;
  switch (mode) {
    case dirmake:
      ZARN_LOG("Cmd: mkdir " + mountFolder + placed);
      done = grael_files::makeFolders(mountFolder, placed);
      break;
    case filecopy:
    case signedunzip:
      ZARN_LOG("Cmd: copy " + source + " " + mountFolder + placed);
      done = grael_files::copyFile(source, mountFolder + placed);
      break;
    case kwef:
      ZARN_LOG("Cmd: copy " + source + " " + mountFolder);
      done = grael_files::copyFile(source, mountFolder + lastComponent(source));
      break;
    default:
      ZARN_LOG("Unhandled mode");
      break;
  }
  ZARN_LOG(done ? "Executing command succeeded" : "Executing command failed");
  return done ? 0 : -1;
}

bool secureGrael::populateDynPart(const char* mountFolder, std::ostringstream* document,
                                  uint64_t& index, uint64_t capacity) {
  return fillRound(*this, false, mountFolder, document, index, capacity);
}

bool secureGrael::populateDynPartT3Plus(const char* mountFolder, std::ostringstream* document,
                                        uint64_t& index, uint64_t capacity) {
  return fillRound(*this, true, mountFolder, document, index, capacity);
}

bool secureGrael::CompleteCopyFile() {
  return runCopyFlow(
      *this,
      [&] {
        runRounds(*this, Flow::T2, DIGEST_MD5);
        if (!DeleteDropBox(0)) {
          ZARN_LOG("DeleteDropBox Failed");
          raiseStorageError(ZARN_DELETE_DROPBOX_FAILED);
        }
        ZARN_LOG("DeleteDropBox succeeded");
        if (!VerifyCopyFiles()) {
          ZARN_LOG("Copy verification Failed");
          raiseStorageError(ZARN_COPY_MISMATCH);
        }
        ZARN_LOG("Copy verification Succeeded");
      },
      [&](unsigned char error) { cleanUp(*this, error, true); }, "");
}

bool secureGrael::CompleteCopyFileT3Plus(digestType digest) {
  return copyInRounds(*this, Flow::T3, digest, "CompleteCopyFileT3Plus");
}

bool secureGrael::SecureGraelCopy(sessionHandle handle, std::string digest, uint16_t count) {
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
  IPMIReqBuf.RequestBuffer[5] = 0x00;
  putU16(IPMIReqBuf.RequestBuffer + 6, graelPartInfo[0].mask);
  putU16(IPMIReqBuf.RequestBuffer + 11, count);
  if (!sendStorage(*this, GRAEL_SECURE_UPDATE, 13, 7)) {
    ZARN_LOG("Secure Grael Copy start request failed");
    return false;
  }
  static const char* const kPartNames[] = {
      "Part 1 Hash: ", "Part 2 Hash: ", "Part 3 Hash: ", "Part 4 Hash: "};
  for (size_t part = 0; part < 4; ++part) {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
    IPMIReqBuf.RequestBuffer[5] = 0x01;
    const std::string chars =
        part * 10 < digest.size() ? digest.substr(part * 10, part == 3 ? 2 : 10) : "";
    std::memcpy(IPMIReqBuf.RequestBuffer + 6, chars.data(), chars.size());
    ZARN_LOG("Secure Grael Copy" + std::string(kPartNames[part]) + chars + " ");
    if (!sendStorage(*this, GRAEL_SECURE_UPDATE, 17, 7)) return false;
  }
  return true;
}

bool secureGrael::SendHashPart(sessionHandle handle, std::string digest) {
  ZARN_LOG("Entering SendHashPart()");
  for (size_t part = 0; part <= digest.size() / 10; ++part) {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
    IPMIReqBuf.RequestBuffer[5] = 0x10;
    IPMIReqBuf.RequestBuffer[6] = 0x01;
    const std::string chars = digest.substr(part * 10, 10);
    std::memcpy(IPMIReqBuf.RequestBuffer + 7, chars.data(), chars.size());
    ZARN_LOG(chars);
    if (!handOverTaken(OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 18, 8))) {
      ZARN_LOG("Hash part IPMI Command Failed");
      return false;
    }
  }
  ZARN_LOG("Exiting SendHashPart()");
  return true;
}

bool secureGrael::SecureGraelCopyT3Plus(sessionHandle handle, std::string digest,
                                        digestType digestKind) {
  ZARN_LOG("input_secupd.xm HASH Value: " + digest + " ");
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
  IPMIReqBuf.RequestBuffer[5] = 0x10;
  IPMIReqBuf.RequestBuffer[7] = digestKind == DIGEST_SIGNATURE ? 0x01 : 0x00;
  if (!handOverTaken(OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_STAGE, &IPMIReqBuf, 8, 8))) {
    ZARN_LOG("HASH header IPMI Command Failed");
    return false;
  }
  return SendHashPart(handle, digest);
}

// ---------------------------------------------------------------- signed zip

namespace {

// A secure-update request succeeded when the request layer delivered an
// answer and the controller's status in it is 0. The status byte alone is not
// enough: after a failed transport it is the zero of the cleared record.
// Whether the last secure-update request got no answer at all.
bool secureUpdateUnanswered = false;

bool secureUpdateAnswered(int requestResult, const char* request) {
  secureUpdateUnanswered = requestResult != 0 && IPMIReqBuf.ResponseBuffer[2] == 0;
  if (secureUpdateUnanswered)
    ZARN_LOG(std::string(request) + ": no answer from the controller (request result " +
             std::to_string(requestResult) + ")");
  return requestResult == 0 && IPMIReqBuf.ResponseBuffer[2] == 0;
}

// The controller's status of the last storage request, two hexadecimal digits.
std::string statusHex() {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", IPMIReqBuf.ResponseBuffer[2]);
  return text;
}

}  // namespace

bool secureGrael::beginSecureUpdate(sessionHandle handle, uint32_t size) {
  ZARN_LOG("Entering beginSecureUpdate");
  const uint16_t units = static_cast<uint16_t>(size >> 15);
  ZARN_LOG("beginSecureUpdate : Payload Size : " + std::to_string(units));
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
  putU16(IPMIReqBuf.RequestBuffer + 5, 1200);
  putU16(IPMIReqBuf.RequestBuffer + 8, units);
  if (secureUpdateAnswered(IPMIRequest(0x20, &IPMIReqBuf, 12, 8), "beginSecureUpdate")) {
    ZARN_LOG("beginSecureUpdate Succeeded");
    return true;
  }
  ZARN_LOG("beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x" + statusHex());
  return false;
}

bool secureGrael::processSecureUpdate(sessionHandle handle, std::string digest) {
  ZARN_LOG("Entering processSecureUpdate");
  if (digest.size() < 32) throw std::runtime_error("digest too short");
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i)
    bytes[i] = static_cast<unsigned char>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
  std::memcpy(IPMIReqBuf.RequestBuffer + 7, bytes, 16);
  if (secureUpdateAnswered(IPMIRequest(0x22, &IPMIReqBuf, 29, 6), "processSecureUpdate"))
    return true;
  ZARN_LOG("processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x" + statusHex());
  return false;
}

bool secureGrael::endSecureUpdate(sessionHandle handle) {
  ZARN_LOG("Entering endSecureUpdate");
  std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
  putU16(IPMIReqBuf.RequestBuffer + 3, handle.handle);
  if (secureUpdateAnswered(IPMIRequest(0x23, &IPMIReqBuf, 9, 6), "endSecureUpdate")) {
    ZARN_LOG("endSecureUpdate Succeeded");
    return true;
  }
  ZARN_LOG("endSecureUpdate : pfnEndSecureUpdate failed : Return Code - 0x" + statusHex());
  return false;
}

bool secureGrael::populateDynPart(std::ostringstream* document) {
  ZARN_LOG("Entering populateDynPart");
  try {
    if (copyList.empty()) raiseStorageError(ZARN_INTERNAL_ERROR);
    const cfgEntry& entry = copyList.front();
    if (doCopy(DynMountPoint, entry.destination, entry.source, entry.mode) < 0) {
      ZARN_LOG("doCopy of Payload zip failed");
      raiseStorageError(ZARN_INTERNAL_ERROR);
    }
    ZARN_LOG("doCopy of Payload zip succeeded");
    if (doCopy(DynMountPoint, entry.destination + ".sig", entry.source + ".sig", entry.mode) < 0) {
      ZARN_LOG("doCopy of Signature file failed");
      raiseStorageError(ZARN_INTERNAL_ERROR);
    }
    ZARN_LOG("doCopy of Signature file succeeded");
    const size_t cut = entry.destination.find_first_of("/\\");
    const std::string packageDestination =
        cut == std::string::npos ? std::string()
                                 : entry.destination.substr(0, cut + 1) + "package.xml";
    if (doCopy(DynMountPoint, packageDestination, "package.xml", entry.mode) < 0) {
      ZARN_LOG("doCopy of Package XML file failed");
      raiseStorageError(ZARN_INTERNAL_ERROR);
    }
    ZARN_LOG("doCopy of Package XML file succeeded");
    if (!AddCfgEntry(document, entry, false)) {
      ZARN_LOG("AddCfgEntry failed");
      raiseStorageError(ZARN_INTERNAL_ERROR);
    }
    return true;
  } catch (...) {
    ZARN_LOG("populateDynPart failed");
    return false;
  }
}

bool secureGrael::CompleteSignedUnzip() {
  return runCopyFlow(
      *this,
      [&] {
        ZARN_LOG("CompleteSighnedUnzip Started");
        uint32_t size = 0;
        CalculateAndAdjustPayloadSize(size);
        if (osKind == ESXi && size <= 0x1FFFFFF) {
          size = 0x2000000;
          ZARN_LOG("Resetting PayloadSize for ESXi");
        }
        if (size > copySizeLimit) {
          ZARN_LOG("Payload size exceeds Maximum Dynamic partition size.");
          raiseStorageError(ZARN_PAYLOAD_TOO_LARGE);
        }
        if (!beginSecureUpdate(session, size)) {
          ZARN_LOG("Begin Secure Update failed.");
          // A begin whose answer was lost may have opened the drop box all the
          // same: the end request closes it (a refused begin needs none).
          if (secureUpdateUnanswered && !endSecureUpdate(session))
            ZARN_LOG("EndSecureUpdate Failed");
          raiseStorageError(ZARN_SECURE_UPDATE_BEGIN_FAILED);
        }
        std::ostringstream document;
        AddCfgHdr(&document);
        if (!mountDynPartition()) {
          ZARN_LOG("mountDynPartition did not succeed.");
          raiseStorageError(ZARN_MOUNT_FAILED);
        }
        getDynPartDrive(dynDriveName, DynMountPoint);
        ZARN_LOG("Dynamic Partition Mount Point: " + std::string(DynMountPoint));
        if (!populateDynPart(&document)) {
          ZARN_LOG("populateDynPart failed");
          raiseStorageError(ZARN_MOUNT_FAILED);
        }
        const std::string text = closeDocument(document);
        const std::string hash = md5OfText(text);
        ZARN_LOG("update.xml Hash: " + hash);
        if (!writeDocument(updFileName, text)) raiseStorageError(ZARN_MOUNT_FAILED);
        // Every file was synced as it was written; the folder's entries follow.
        if (!grael_files::syncFolder(DynMountPoint)) {
          ZARN_LOG("Could not sync " + std::string(DynMountPoint));
          raiseStorageError(ZARN_MOUNT_FAILED);
        }
        if (!unmountDynPartition()) ZARN_LOG("umountDynPartition failed.");
        ESX_RemoveEntries(0, graelPartInfo[0].mask, 0);
        if (!processSecureUpdate(session, hash)) {
          ZARN_LOG("processSecureUpdate failed");
          raiseStorageError(ZARN_SECURE_UPDATE_PROCESS_FAILED);
        }
        if (!endSecureUpdate(session)) {
          ZARN_LOG("EndSecureUpdate Failed");
          raiseStorageError(ZARN_SECURE_UPDATE_END_FAILED);
        }
        ZARN_LOG("EndSecureUpdate succeeded");
        copyVerified = 1;
      },
      [&](unsigned char error) {
        if (error == ZARN_MOUNT_FAILED || error == ZARN_SECURE_UPDATE_PROCESS_FAILED) {
          if (!endSecureUpdate(session)) ZARN_LOG("EndSecureUpdate Failed");
        }
      },
      "");
}

bool secureGrael::copyPayloadtoDynamicPartition() {
  return copyInRounds(*this, Flow::FillOnly, DIGEST_SHA256, "copyPayloadtoDynamicPartition");
}

bool secureGrael::deleteDynamicPartition() {
  const bool deleted = DeleteDropBox(0) != 0;
  ZARN_LOG(deleted ? "DeleteDropBox succeeded" : "DeleteDropBox Failed");
  return deleted;
}
