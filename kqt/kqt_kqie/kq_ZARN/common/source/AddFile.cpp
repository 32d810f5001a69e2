// The copy list: adding entries with their digests, opening and closing the
// list, and queued deletions.
#include <sys/stat.h>

#include <cstdlib>
#include <new>

#include "CSHA.h"
#include "GraelStaging.h"
#include "md5wrapper.h"
#include "secureGrael.h"

const char RecordSep[] = "/";

namespace {

bool needsSourceAndDestination(uint32_t mode) {
  return mode == filecopy || mode == dircopy || mode == filemove || mode == dirmove ||
         mode == fileappend || mode == signedunzip;
}

// The command document is written without escaping (the controller reads it
// as it stands), so a text that would break its markup is refused.
bool breaksMarkup(const std::string& text) {
  return text.find_first_of("&<>") != std::string::npos;
}

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The texts of the request that reach the command document.
bool writesUnsafeText(const std::string& source, const std::string& destination, uint32_t mode) {
  if (breaksMarkup(destination)) return true;
  switch (mode) {
    case filemove:
    case dirmove:
    case dirdelete:
      return breaksMarkup(source);
    case kwef:
      return breaksMarkup(lastComponent(source));
    default:
      return false;
  }
}

md5wrapper& addFileMd5() {
  static md5wrapper md5;
  return md5;
}

std::string sha256OfFile(const std::string& path) {
  char hex[65];
  CSHA().CalculateSHA256(path, true, hex);
  return hex;
}

bool statFile(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// The refusals of a request before anything of it is examined.
void refuseUnfitRequest(const std::string& source, const std::string& destination, uint32_t mode,
                        bool listOpen) {
  if (needsSourceAndDestination(mode) && source.empty()) raiseStorageError(ZARN_ADDFILE_NO_SOURCE);
  if (needsSourceAndDestination(mode) && destination.empty())
    raiseStorageError(ZARN_ADDFILE_NO_DESTINATION);
  if (!listOpen) raiseStorageError(ZARN_ADDFILE_NOT_STARTED);
  if (writesUnsafeText(source, destination, mode)) {
    ZARN_LOG("Name holds a character that the command document cannot carry: " + source + " " +
             destination);
    raiseStorageError(ZARN_ADDFILE_STAT_FAILED);
  }
}

// Takes the file's mode and size into the entry; raises `error` when it cannot be examined.
void examineInto(const std::string& path, eZARNError error, cfgEntry& entry) {
  struct stat st {};
  if (!statFile(path, st)) raiseStorageError(error);
  entry.fileMode = st.st_mode;
  entry.size = static_cast<uint64_t>(st.st_size);
}

// The digest a copied file carries: SHA-256 or MD5 as asked, none for a signature.
void digestInto(const std::string& path, digestType digest, cfgEntry& entry) {
  if (digest == DIGEST_SHA256) {
    entry.hash = sha256OfFile(path);
    entry.hashKind = 2;
  } else if (digest == DIGEST_MD5) {
    entry.hash = addFileMd5().getHashFromFile(path);
    entry.hashKind = 1;
  }
}

// A signed archive's size counts the archive, its signature and package.xml; each must be there.
void examineSignedArchive(const std::string& source, cfgEntry& entry) {
  struct stat st {
  }, sig{}, pkg{};
  if (!statFile(source, st)) raiseStorageError(ZARN_ADDFILE_STAT_FAILED);
  if (!statFile(source + ".sig", sig)) raiseStorageError(ZARN_SIGNATURE_STAT_FAILED);
  if (!statFile("package.xml", pkg)) raiseStorageError(ZARN_PACKAGE_XML_STAT_FAILED);
  entry.fileMode = st.st_mode;
  entry.size = static_cast<uint64_t>(st.st_size) + static_cast<uint64_t>(sig.st_size) +
               static_cast<uint64_t>(pkg.st_size);
}

// The copy-list entry of one request, by its mode: the files it names examined, its
// partition and its digest.
cfgEntry entryFor(secureGrael& client, const std::string& source, const std::string& destination,
                  exmlMode mode, digestType digest) {
  cfgEntry entry;
  entry.mode = mode;
  const auto placeBy = [&](const std::string& path) {
    entry.partitionIndex = client.getPartIndex(grael_files::firstComponent(path));
  };
  switch (mode) {
    case filecopy:
      examineInto(source, ZARN_ADDFILE_STAT_FAILED, entry);
      entry.source = source;
      entry.destination = destination;
      placeBy(destination);
      digestInto(source, digest, entry);
      break;
    case dircopy:
      break;
    case filemove:
    case dirmove:
      entry.source = source;
      entry.destination = destination;
      placeBy(source);
      break;
    case filedelete:
    case dirmake:
      entry.destination = destination;
      placeBy(destination);
      break;
    case dirdelete:
      entry.source = source;
      placeBy(source);
      break;
    case fileappend:
      examineInto(source, ZARN_ADDFILE_STAT_FAILED, entry);
      entry.source = source;
      entry.destination = destination;
      placeBy(destination);
      entry.hash = addFileMd5().getHashFromFile(source);
      break;
    case kwef:
      examineInto(source, ZARN_ADDFILE_STAT_FAILED, entry);
      entry.source = source;
      entry.hash = addFileMd5().getHashFromFile(source);
      break;
    case signedunzip:
      examineSignedArchive(source, entry);
      entry.source = source;
      entry.destination = destination;
      placeBy(destination);
      break;
    default:
      break;
  }
  return entry;
}

// Runs one change of the copy list: an error byte the change raises is kept
// (its cause logged: the file a digest could not read), anything else it
// throws counts as an internal error; false then.
template <typename Change>
bool changeCopyList(secureGrael& client, Change change) {
  try {
    return change();
  } catch (const StorageError& error) {
    if (!error.cause().empty()) ZARN_LOG(error.cause());
    client.storeErrorInfo(error.byte());
    return false;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    client.storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

// Whether the list holds an entry of this source and destination already.
bool listed(const std::vector<cfgEntry>& list, const std::string& source,
            const std::string& destination) {
  for (const auto& existing : list)
    if (existing.source == source && existing.destination == destination) return true;
  return false;
}

}  // namespace

uint16_t GetPartNum(std::string path) {
  if (path.empty()) return 0;
  const std::string first = path.substr(0, path.find(RecordSep));
  return static_cast<uint16_t>(std::strtol(first.c_str(), nullptr, 10));
}

bool secureGrael::AddFile(std::string source, std::string destination, exmlMode mode,
                          digestType digest) {
  return changeCopyList(*this, [&] {
    refuseUnfitRequest(source, destination, mode, l_state != 0);
    if (listed(copyList, source, destination)) return true;
    cfgEntry entry = entryFor(*this, source, destination, mode, digest);
    entry.order = nextOrder++;
    entry.algorithm = digest == DIGEST_SHA256 ? 2 : 1;
    entry.destinationOmitted = digest == DIGEST_SHA256;
    copyList.push_back(std::move(entry));
    return true;
  });
}

bool secureGrael::AddFile(std::string source, std::string destination, bool /*unused*/) {
  static md5wrapper singleFileMd5;
  return changeCopyList(*this, [&] {
    if (source.empty()) raiseStorageError(ZARN_ADDFILE_NO_SOURCE);
    if (destination.empty()) raiseStorageError(ZARN_ADDFILE_NO_DESTINATION);
    if (l_state == 0) raiseStorageError(ZARN_ADDFILE_NOT_STARTED);
    if (writesUnsafeText(source, destination, filecopy))
      raiseStorageError(ZARN_ADDFILE_STAT_FAILED);
    if (listed(copyList, source, destination)) return true;
    struct stat st {};
    if (!statFile(source, st)) raiseStorageError(ZARN_ADDFILE_STAT_FAILED);
    cfgEntry entry;
    entry.order = ++nextOrder;
    entry.mode = filecopy;
    entry.algorithm = 1;
    entry.fileMode = st.st_mode;
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.source = source;
    entry.destination = destination;
    entry.hash = singleFileMd5.getHashFromFile(source);
    entry.partitionIndex = GetPartNum(destination);
    copyList.push_back(std::move(entry));
    return true;
  });
}

bool secureGrael::StartCopyFile() {
  return changeCopyList(*this, [&] {
    if (l_state != 0) {
      ZARN_LOG("l_state != 0");
      storeErrorInfo(ZARN_COPYLIST_OPEN);
      return false;
    }
    copyList.clear();
    l_state = 1;
    nextOrder = 1;
    firstNFileAdded = false;
    return true;
  });
}

bool secureGrael::EndCopyFile() {
  l_state = 0;
  return true;
}

bool secureGrael::DeleteGraelFile(std::string path) {
  return changeCopyList(*this, [&] {
    cfgEntry entry;
    entry.order = ++nextOrder;
    entry.mode = filedelete;
    entry.algorithm = 1;
    entry.destination = path;
    entry.partitionIndex = getPartIndex(grael_files::firstComponent(path));
    copyList.push_back(std::move(entry));
    return true;
  });
}
