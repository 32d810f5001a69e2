// The update and rollback wrapper: construction, the service wait and the
// choice of mechanism, the payload file lists, and the T3 and T2 flows.
#include "UpdRollbackWrapper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "GraelStaging.h"
#include "HostProcess.h"
#include "SafeOpen.h"

namespace {

using kq_generation::ControllerGeneration;

const char pkgFile[] = "package.xml";
const char strPkgSignFile[] = "package.xml.sign";
const char fileSeparator[] = "/";
const char PAYLOAD_FOLDER_PATH[] = "payload";
const char kStagingRoot[] = "/payload";
const char kSignSuffix[] = ".sign";
const char kLongPathPrefix[] = "\\\\?\\";
const char kMarkerFile[] = "rollback_attempt.txt";

const char grl022_lower[] = "grl022";
const char NDir[] = "current";
const char N_1Dir[] = "previous";
const char kwefFile[] = "kwefinput.xml";

// Each unsuccessful poll is followed by a pause, the last one included, so the wait gives up after
// 100 polls and 100 pauses of 5 seconds: 500 seconds plus the time of the polls.
constexpr int kServiceAttempts = 100;
constexpr unsigned kServicePauseSeconds = 5;
// Payload folders deeper than this are refused rather than walked.
constexpr int kDeepestFolder = 16;

// These codes travel through the same uint8_t results as the client's own error bytes, and 0 means
// success there, so none of them may become 0.
constexpr uint8_t kNoComponentId = 53;
constexpr uint8_t kNoFolder = 81;
constexpr uint8_t kComponentFileFailed = 82;
constexpr uint8_t kKwefFileFailed = 83;
constexpr uint8_t kAddFailed = 84;
constexpr uint8_t kNoPackageXml = 85;
constexpr uint8_t kCannotExamine = 86;
constexpr uint8_t kEmptyFolder = 87;

// Where a wrapper file is written (the working folder, where the caller names
// none) and the package's component identifier: 0, or the error code of the
// one that is missing.
uint8_t placeWrapperFile(secureGrael& client, std::string& folder, std::string& id) {
  // The folder is an in-out argument: an empty one is replaced by the working folder, and the
  // caller then builds its file path from it. getCurrentDir gives an empty string on failure,
  // which the second test turns into kNoFolder.
  if (folder.empty()) folder = UpdRollbackWrapper::getCurrentDir();
  if (folder.empty()) return kNoFolder;
  if (!client.get_comp_id(id)) {
    ZARN_LOG("Could not get Component ID");
    return kNoComponentId;
  }
  return 0;
}

// Opens the copy list. False when it could not, with the client's error byte in
// `code` (the caller's result, whatever its value), logged with the caller's
// leaving line.
bool openCopyList(secureGrael& client, const std::string& leaving, uint8_t& code) {
  if (!client.StartCopyFile()) {
    ZARN_LOG("StartCopyFile Error : " + std::to_string(client.getZARNError()));
    ZARN_LOG(leaving);
    code = static_cast<uint8_t>(client.getZARNError());
    return false;
  }
  ZARN_LOG("StartCopyFile done successfully");
  return true;
}

// A wrapper file to write: its path, its text, and the error code when it cannot be written.
struct WrapperFile {
  std::string path;
  std::string text;
  uint8_t writeFailed;
};

// Writes the file and puts it on the copy list: 0, its write error code, or
// kAddFailed; `what` names it in the log.
uint8_t writeAndList(secureGrael& client, const WrapperFile& file, const std::string& destination,
                     exmlMode mode, const std::string& what) {
  // Writing comes first, so the copy list never gets an entry for a wrapper file that could not be
  // written.
  if (!grael_files::writeTextFile(file.path, file.text)) {
    ZARN_LOG("Could not open file " + file.path + " for writing");
    return file.writeFailed;
  }
  if (!client.AddFile(file.path, destination, mode, DIGEST_MD5)) {
    ZARN_LOG("Could not add " + what + " to FileList");
    return kAddFailed;
  }
  return 0;
}

std::string stripLongPathPrefix(std::string folder) {
  // rfind with position 0 matches only at the start of the string. The prefix has four characters
  // and sizeof also counts the terminator, hence the minus one: \\?\C:\work becomes C:\work.
  if (folder.rfind(kLongPathPrefix, 0) == 0) folder.erase(0, sizeof kLongPathPrefix - 1);
  return folder;
}

// The marker lies in the process's folder, which another user may be able to
// write: a link or another file planted under its name is left alone instead
// of being truncated as root. A marker that cannot be made is ignored.
void touchMarker() {
  const int marker = kq_open_log(kMarkerFile, false);
  if (marker >= 0) ::close(marker);
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

bool examinable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// How a caller of addListedFiles logs its way out: after a list that could
// not be built, after a file the copy list refused, and when done.
struct LeaveTexts {
  const char* listError;
  const char* addError;
  const char* done;
};

// Adds the built list's files to the open copy list; the list is freed on
// every way out. `code` is the result of building the list (0: built).
uint8_t addListedFiles(UpdRollbackWrapper& wrapper, FileList& list, uint8_t code, digestType digest,
                       const LeaveTexts& leave) {
  // The code of a failed build is handed back unchanged, so callers can return this function's
  // result directly. Nothing from a partly built list reaches the copy list.
  if (code != 0) {
    ZARN_LOG("Could not create FileList");
    wrapper.freeUpList(list);
    ZARN_LOG(leave.listError);
    return code;
  }
  ZARN_LOG("FileList constructed successfully");
  // Records are added in the order they were built. That order matters: a dirmake comes before the
  // files of its folder, and the delete, move and make steps of createFileList depend on one
  // another.
  for (const auto& record : list) {
    if (!wrapper.AddFile(record->source, record->destination, record->mode, digest)) {
      ZARN_LOG("Could not add files to FileList");
      wrapper.freeUpList(list);
      ZARN_LOG(leave.addError);
      return kAddFailed;
    }
  }
  wrapper.freeUpList(list);
  ZARN_LOG(leave.done);
  return 0;
}

}  // namespace

// Startup has two stages. An error left by the base class is raised before secureGraelInit is
// tried; afterwards initComplete decides. explainStartWithoutError has to run before the second
// raise, because it stores the byte that is then raised. updateMethod starts at 0, meaning no
// mechanism has been chosen yet.
UpdRollbackWrapper::UpdRollbackWrapper() : secureGrael(), updateMethod(0) {
  if (getZARNError() != 0) {
    ZARN_LOG("Could not create Secure Grael object");
    raiseStorageError(getZARNError());
  }
  secureGraelInit();
  if (initComplete == 0 && getZARNError() == 0) explainStartWithoutError();
  if (initComplete == 0) {
    ZARN_LOG(
        " Error in Update Rollback Wrapper Constructor Could not initialize Secure Grael error "
        "code " +
        std::to_string(getZARNError()));
    raiseStorageError(getZARNError());
  }
  ZARN_LOG("Secure Grael initialized successfully");
}

UpdRollbackWrapper::~UpdRollbackWrapper() = default;

// A start that failed without an error byte would be raised as 0, which the
// callers take for success: the cause gets a byte and a line of its own.
void UpdRollbackWrapper::explainStartWithoutError() {
  if (storageType == 0) {
    // The storage-type query was answered (a failed one stores 20 itself),
    // but with a type above 2, which this client cannot use.
    ZARN_LOG("The controller answered a storage type this client does not know: no usable storage");
    storeErrorInfo(ZARN_NOGRAELPRESENT);
    return;
  }
  ZARN_LOG("Secure Grael could not start and gave no reason");
  storeErrorInfo(ZARN_INTERNAL_ERROR);
}

// Refuses T7 and later, waits for the update service, then picks the single-request T3 flow or the
// older T2 flow. Returns 0 on success, -1 for an empty payload list or a generation that may not
// use the older flow, 69 when the service stays unavailable, and otherwise the code of the step
// that failed.
int UpdRollbackWrapper::doRollbackAndUpdate(std::vector<std::string> files,
                                            const char* componentName, const char* filePathName,
                                            bool payloadIsFileList, std::string& errorText,
                                            bool stageAndUpdate, bool usePackagePath,
                                            std::string packagePath) {
  touchMarker();
  ZARN_LOG("Entering to doRollbackAndUpdate");
  if (kq_generation::IsT7OrLater(kq_generation::FromCode(GenerationType))) {
    ZARN_LOG("Exiting doRollbackAndUpdate - this is T7 server [ZARN_NOGRAELPRESENT]");
    return ZARN_NOGRAELPRESENT;
  }
  for (int attempt = 1;; ++attempt) {
    const int state = pollForTWStatus();
    // Only states 0 and 5 end the wait; another value leads to a pause and a new poll.
    if (state == 0 || state == 5) break;
    // A false result from the sleeper means the run was told to stop, so the wait ends at once
    // instead of using up its attempts. The error is stored as well as returned, so that both ways
    // of reading it agree.
    if (!HostProcess::Sleeper().Sleep(std::chrono::seconds(kServicePauseSeconds))) {
      ZARN_LOG(
          "Waiting for the update service stopped: the run was told to stop or its time ran out");
      storeErrorInfo(ZARN_TIMED_OUT);
      return ZARN_TIMED_OUT;
    }
    if (attempt == kServiceAttempts) {
      ZARN_LOG("Not able to update.Please make the TW available");
      return 69;
    }
  }
  if (files.empty()) {
    errorText = "Payload list is empty";
    ZARN_LOG(errorText);
    return -1;
  }
  const ControllerGeneration generation = kq_generation::FromCode(GetSystemGeneration());
  int result = -1;
  if (checkIfT3PlusIPMISupported()) {
    // updateMethod must be set before the flow starts, because addPayloadToFileList uses it to
    // decide where files with relative paths are placed.
    updateMethod = 2;
    ZARN_LOG("Going Through T3 Path");
    // The digest is asked for once and passed down the whole flow, so the file entries, the copy
    // completion and the staging command all use the same one.
    const digestType digest = QuerySupportedSecurtyMethod();
    result = rollbackUsingT3Method(files, payloadIsFileList, errorText, stageAndUpdate,
                                   usePackagePath, packagePath, digest);
    ZARN_LOG("Return Value of rollbackUsingT3Method: " + std::to_string(result));
  } else {
    ZARN_LOG(
        "Either checkIfT3PlusIPMISupported() or QuerySupportedSecurtyMethod() failed. Single IPMI "
        "command "
        "is not supported");
    // T4 to T6 stage only through the single request; an unknown generation is not guessed.
    if (generation == ControllerGeneration::Unknown || generation >= ControllerGeneration::T4) {
      ZARN_LOG(
          "Single IPMI command failed and system is T4. So RUK can't proceed with "
          "rollback/staging");
      result = -1;
    } else {
      // Reached only for a known generation that sorts before T4. The >= test above relies on the
      // enumerators being declared in ascending order, and Unknown is tested by itself so that its
      // position does not matter.
      updateMethod = 1;
      ZARN_LOG("Going via older mechanism");
      result = rollbackUsingT2Method(files, componentName, filePathName, payloadIsFileList,
                                     errorText, stageAndUpdate, usePackagePath, packagePath);
      ZARN_LOG("Return Value of rollbackUsingT2Method: " + std::to_string(result));
    }
  }
  // A needed reboot is only logged; the result stays 0, so a caller that must act on it has to ask
  // StagedRebootRequired itself.
  if (result == 0 && StagedRebootRequired()) {
    ZARN_LOG("The controller staged the image: the server must be rebooted before it takes effect");
  }
  ZARN_LOG("Leaving doRollbackAndUpdate");
  return result;
}

// ---------------------------------------------------------------- file lists

void UpdRollbackWrapper::addToList(FileList& list, std::string source, std::string destination,
                                   exmlMode mode) {
  ZARN_LOG("Entering UpdRollbackWrapper::addToList");
  ZARN_LOG(source);
  ZARN_LOG(destination);
  // The strings are moved into the record, so they must be logged before this point. The list owns
  // the record through its unique_ptr. Records that only make a folder may carry an empty source.
  list.push_back(
      std::make_unique<fDetails>(fDetails{std::move(source), std::move(destination), mode}));
  ZARN_LOG("Leaving UpdRollbackWrapper::addToList");
}

// Clearing the list destroys the records through their unique_ptr. Calling it on an empty list
// does nothing.
void UpdRollbackWrapper::freeUpList(FileList& list) { list.clear(); }

uint8_t UpdRollbackWrapper::addPackageXMLToList(std::string processFolder,
                                                std::string destinationFolder, FileList& list,
                                                bool usePackagePath, std::string packagePath,
                                                digestType digest) {
  // A caller-supplied package path is used as it stands and is not examined here, while the
  // default in processFolder must exist or kNoPackageXml is returned. Whatever the source is
  // called, the destination name is package.xml: /work/other.xml with destination /payload becomes
  // /payload/package.xml.
  std::string source = packagePath;
  if (!usePackagePath) {
    source = processFolder + fileSeparator + pkgFile;
    if (!examinable(source)) {
      ZARN_LOG("Could not stat file " + source);
      return kNoPackageXml;
    }
  }
  ZARN_LOG("PackageXMLPath  " + source);
  addToList(list, source, destinationFolder + fileSeparator + pkgFile, filecopy);
  // Only the signature digest needs the companion file. Its name comes from the source actually
  // chosen, so /work/other.xml is paired with /work/other.xml.sign, but it is stored as
  // package.xml.sign beside the package file.
  if (digest == DIGEST_SIGNATURE) {
    ZARN_LOG("Adding Package.xml Sign File to file list");
    addToList(list, source + kSignSuffix, destinationFolder + fileSeparator + strPkgSignFile,
              filecopy);
  }
  return 0;
}

// Walks the folder depth first and mirrors its tree below destinationFolder. The first error in a
// subfolder ends the whole walk and is passed up; records added until then stay in the list, which
// addListedFiles later frees without using.
uint8_t UpdRollbackWrapper::walkPayloadFolder(const std::string& path,
                                              const std::string& destinationFolder, FileList& list,
                                              int depth) {
  // The top folder has depth 0 and a depth of 16 is still accepted, so 17 levels can be walked.
  // The limit bounds the recursion.
  if (depth > kDeepestFolder) {
    ZARN_LOG("Payload folder nested too deep: " + path);
    return kCannotExamine;
  }
  // All names are read and the handle is closed before any subfolder is entered, so the recursion
  // holds one open directory at a time instead of one per level.
  DIR* dir = ::opendir(path.c_str());
  std::vector<std::string> names;
  if (dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  // The entries "." and ".." are counted too, so fewer than three names means nothing is inside. A
  // folder that cannot be opened yields no names and gets the same code. The rule holds for
  // subfolders as well: one empty subfolder fails the whole payload.
  if (names.size() < 3) {
    ZARN_LOG("No Files found in Payload Directory");
    return kEmptyFolder;
  }
  // readdir gives no fixed order; sorting makes the copy list the same for the same payload on
  // each run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name == "." || name == "..") continue;
    const std::string full = path + fileSeparator + name;
    struct stat st {};
    // lstat reports on a link itself. With stat the link test below would never match, because the
    // target would be described instead.
    if (::lstat(full.c_str(), &st) != 0) {
      ZARN_LOG("Could not stat file " + name + " in the Payload Directory");
      return kCannotExamine;
    }
    if (S_ISLNK(st.st_mode)) {  // a link could lead out of the payload or round in a loop
      ZARN_LOG("Skipping symbolic link " + full);
      continue;
    }
    const std::string target = destinationFolder + fileSeparator + name;
    if (S_ISDIR(st.st_mode)) {
      // The folder record goes in before the walk descends, so the folder is made before anything
      // is copied into it. Making a folder needs no source, hence the empty string.
      addToList(list, "", target, dirmake);
      const uint8_t code = walkPayloadFolder(full, target, list, depth + 1);
      if (code != 0) return code;
    } else {
      addToList(list, full, target, filecopy);
    }
  }
  ZARN_LOG("Leaving UpdRollbackWrapper::addPayloadToFileList");
  return 0;
}

// Without payloadIsFileList the path is a folder and is walked completely. With it the path names
// one file: an absolute path is placed by file name alone, while a relative path keeps some or all
// of its folders, depending on updateMethod, which must therefore be set to 1 or 2 beforehand.
uint8_t UpdRollbackWrapper::addPayloadToFileList(std::string path, std::string destinationFolder,
                                                 FileList& list, bool payloadIsFileList) {
  ZARN_LOG("Entering UpdRollbackWrapper::addPayloadToFileList");
  ZARN_LOG(path);
  ZARN_LOG(destinationFolder);
  if (!payloadIsFileList) return walkPayloadFolder(path, destinationFolder, list, 0);

  if (!examinable(path)) {
    ZARN_LOG("Could not stat file " + path + " in the Payload Directory");
    return kCannotExamine;
  }
  const std::string name = getFileNameFromPath(path);
  // The folders of an absolute path are dropped: /tmp/a/x.bin with destination /payload becomes
  // /payload/x.bin. Two absolute paths ending in the same file name therefore share one
  // destination.
  if (isAbsolutePath(path)) {
    addToList(list, path, destinationFolder + fileSeparator + name, filecopy);
    return 0;
  }
  if (updateMethod == 1) {
    // The first folder is dropped whatever it is called, provided another follows it.
    // ./payload/sub/x.bin gives ./payload/sub, then payload/sub, then sub, and the file lands in
    // sub under the destination. For payload/x.bin the folder is just payload, which
    // stripBaseFolder returns unchanged, so the comparison below sends the file straight to the
    // destination.
    std::string folder = getDirectoryFromPath(path);
    if (!folder.empty()) folder = stripBaseFolder(replaceWith(folder, "./", ""));
    if (!folder.empty() && folder != PAYLOAD_FOLDER_PATH) {
      addToList(list, "", destinationFolder + fileSeparator + folder, dirmake);
      addToList(list, path, destinationFolder + fileSeparator + folder + fileSeparator + name,
                filecopy);
    } else {
      addToList(list, path, destinationFolder + fileSeparator + name, filecopy);
    }
  } else if (updateMethod == 2) {
    ZARN_LOG("Rollback Update Method is Single_IPMI_HOH");
    ZARN_LOG("src file name  : " + path);
    // Here the first folder is dropped only when it is payload; a/b/x.bin keeps a/b, whereas the
    // other method would keep only b. For payload/x.bin the folder is payload without a separator,
    // so getBaseFolder returns an empty string, nothing is stripped, and the later comparison
    // prevents a needless dirmake.
    std::string folder = getDirectoryFromPath(path);
    ZARN_LOG("dirFile after getDirectoryFromPath: " + folder);
    if (!folder.empty()) {
      folder = replaceWith(folder, "./", "");
      if (getBaseFolder(folder) == PAYLOAD_FOLDER_PATH) {
        folder = stripBaseFolder(folder);
        ZARN_LOG("dirFile After strpping base folder  : " + folder);
      }
      if (folder != PAYLOAD_FOLDER_PATH) {
        ZARN_LOG("adding dirmake: " + destinationFolder + fileSeparator + folder);
        addToList(list, "", destinationFolder + fileSeparator + folder, dirmake);
      }
    }
    if (!path.empty()) {
      // The file's place is worked out separately from its folder, but by the same rule, so both
      // agree: ./payload/sub/x.bin is read from payload/sub/x.bin and placed at sub/x.bin,
      // matching the dirmake for sub.
      const std::string plain = replaceWith(path, "./", "");
      std::string placed = plain;
      if (getBaseFolder(placed) == PAYLOAD_FOLDER_PATH) placed = stripBaseFolder(placed);
      addToList(list, plain, destinationFolder + fileSeparator + placed, filecopy);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- T3 path

uint8_t UpdRollbackWrapper::addPayloadandPackageFiles(std::vector<std::string> files,
                                                      bool payloadIsFileList, bool usePackagePath,
                                                      std::string packagePath, digestType digest) {
  ZARN_LOG("Entering addPayloadandPackageFiles");
  if (uint8_t code = 0; !openCopyList(
          *this, "Leaving addPayloadandPackageFiles because of StartCopyFile error", code))
    return code;
  // The staging root goes straight onto the copy list, ahead of the records built below, because
  // their destinations all lie inside it.
  if (!AddFile("", kStagingRoot, dirmake, digest)) {
    ZARN_LOG("Leaving addPayloadandPackageFiles as AddFile failed");
    return kAddFailed;
  }
  const std::string processFolder =
      stripLongPathPrefix(CPlatformLayer::getCurrentProcessDirectory());
  ZARN_LOG("Current process directory is " + processFolder);
  FileList list;
  // This digest only decides whether the signature file is listed, so every other method is passed
  // as SHA-256. The files themselves are added below with the digest the caller gave.
  uint8_t code = addPackageXMLToList(processFolder, kStagingRoot, list, usePackagePath, packagePath,
                                     digest == DIGEST_SIGNATURE ? DIGEST_SIGNATURE : DIGEST_SHA256);
  // The loop stops at the first failure and keeps its code. There is no early return, because
  // addListedFiles does the logging and frees the list in that case too.
  for (size_t i = 0; code == 0 && i < files.size(); ++i)
    code = addPayloadToFileList(files[i], kStagingRoot, list, payloadIsFileList);
  return addListedFiles(*this, list, code, digest,
                        {"Leaving addPayloadandPackageFiles because of file list error",
                         "Leaving addPayloadandPackageFiles because of AddFile error",
                         "Leaving addPayloadandPackageFiles"});
}

// Completes the copy, sends the staging command, removes the drop box and ends the copy session,
// in that order. The command is sent only after the copy has been completed with success.
uint8_t UpdRollbackWrapper::updateFirmwarePartitionT3(bool stageAndUpdate, digestType digest) {
  ZARN_LOG("Entering updateFirmwarePartitionT3");
  if (!CompleteCopyFileT3Plus(digest)) {
    const uint8_t error = static_cast<uint8_t>(getZARNError());
    ZARN_LOG("CompleteCopyFile Error :  with error code " + std::to_string(error));
    return error;
  }
  ZARN_LOG("Payload copied and copy verified successfully");
  // A failed command does not return at once, because the drop box still has to be deleted and the
  // copy session ended. Its error byte is read straight away, before those later calls run.
  uint8_t result = 0;
  if (!sendIPMICommandToStageAndUpdate(stageAndUpdate, digest)) {
    result = static_cast<uint8_t>(getZARNError());
    ZARN_LOG("sendIPMICommandToStageAndUpdate Error :  with error code " + std::to_string(result));
  }
  // The outcome of this deletion is only logged and does not change the result.
  ZARN_LOG(DeleteDropBox(0) ? "DeleteDropBox Success" : "DeleteDropBox Failed");
  // If the staging command failed as well, the error from EndCopyFile replaces it in the result.
  if (!EndCopyFile()) {
    result = static_cast<uint8_t>(getZARNError());
    ZARN_LOG("EndCopyFile Error :  with error code " + std::to_string(result));
  }
  ZARN_LOG("Leaving updateFirmwarePartitionT3");
  return result;
}

// Lists the files first and commits them second; errorText tells which half failed, while the
// returned code gives the cause. errorText is left untouched on success.
int UpdRollbackWrapper::rollbackUsingT3Method(std::vector<std::string> files,
                                              bool payloadIsFileList, std::string& errorText,
                                              bool stageAndUpdate, bool usePackagePath,
                                              std::string packagePath, digestType digest) {
  ZARN_LOG("Entering rollbackUsingT3Method");
  int code = addPayloadandPackageFiles(std::move(files), payloadIsFileList, usePackagePath,
                                       packagePath, digest);
  if (code != 0) {
    errorText = "ZARN addPayloadFiles failed";
    ZARN_LOG("ZARN addPayloadandPackageFiles failed");
    return code;
  }
  code = updateFirmwarePartitionT3(stageAndUpdate, digest);
  if (code != 0) {
    errorText = "ZARN updateFirmwarePartition failed";
    ZARN_LOG("ZARN updateFirmwarePartitionT3 failed");
    return code;
  }
  ZARN_LOG("Leaving rollbackUsingT3Method");
  return 0;
}

// Shares the listing step with the T3 flow, but then copies to the dynamic partition and sends no
// staging command. A listing failure returns its own code, a copy failure -1. The unnamed flag has
// no effect.
int UpdRollbackWrapper::populateDynamicPartition(std::vector<std::string> files,
                                                 bool payloadIsFileList, std::string& errorText,
                                                 bool /*unused*/, bool usePackagePath,
                                                 std::string packagePath, digestType digest) {
  ZARN_LOG("Entering populateDynamicPartition");
  const int code = addPayloadandPackageFiles(std::move(files), payloadIsFileList, usePackagePath,
                                             packagePath, digest);
  if (code != 0) {
    errorText = "ZARN addPayloadFiles failed";
    ZARN_LOG("ZARN addPayloadandPackageFiles failed");
    return code;
  }
  int result = 0;
  if (!copyPayloadtoDynamicPartition()) {
    errorText = "ZARN populateDynamicPartition failed";
    ZARN_LOG(errorText);
    result = -1;
  }
  ZARN_LOG("Leaving populateDynamicPartition");
  return result;
}

bool UpdRollbackWrapper::deleteDynPartition() {
  ZARN_LOG("Entering deleteDynPartition");
  const bool deleted = deleteDynamicPartition();
  ZARN_LOG(deleted ? "SECUPD delete Successful" : "SECUPD delete Unsuccessful");
  return deleted;
}

// ---------------------------------------------------------------- T2 path

int UpdRollbackWrapper::rollbackUsingT2Method(std::vector<std::string> files,
                                              const char* componentName, const char* filePathName,
                                              bool payloadIsFileList, std::string& errorText,
                                              bool stageAndUpdate, bool usePackagePath,
                                              std::string packagePath) {
  ZARN_LOG("Entering to rollbackUsingT2Method Method");
  if (isESXiOS()) {
    ZARN_LOG("Rollback Is not Supported On ESXi. Exiting");
    // Nothing is staged here: an update must not be reported as done.
    return stageAndUpdate ? ZARN_NOGRAELPRESENT : 0;
  }
  // This call opens the copy list and leaves it open. The two wrapper files below are added to
  // that same list, and updateFirmwarePartition finally completes it, so the order cannot be
  // changed.
  int code = addPayloadFiles(std::move(files), payloadIsFileList, usePackagePath, packagePath);
  if (code != 0) {
    errorText = "ZARN addPayloadFiles failed";
    return code;
  }
  // The wrapper files are made only when an update is wanted and both names are given; otherwise
  // the payload alone is copied.
  if (stageAndUpdate && componentName != nullptr && filePathName != nullptr) {
    ZARN_LOG("Creating the compid.xml & kwefinput.xml for creating the KWEF Task");
    // The empty folder argument makes placeWrapperFile choose the working folder. Note that the
    // two create calls take the component name and the file path in opposite order.
    code = createComponentIdFile(componentName, filePathName, "");
    if (code != 0) {
      errorText = "ZARN createComponentIdFile failed";
      return code;
    }
    code = createKWEFUpdateFile(filePathName, "", componentName);
    if (code != 0) {
      errorText = "ZARN createKWEFUpdateFile failed";
      return code;
    }
  }
  code = updateFirmwarePartition();
  if (code != 0)
    errorText = "ZARN updateFirmwarePartition failed";
  else
    ZARN_LOG("Leaving rollbackUsingT2Method Method");
  return code;
}

uint8_t UpdRollbackWrapper::addPayloadFiles(std::vector<std::string> files, bool payloadIsFileList,
                                            bool usePackagePath, std::string packagePath) {
  ZARN_LOG("Entering addPayloadFiles");
  if (uint8_t code = 0; !openCopyList(*this, "Leaving addPayloadFiles", code)) return code;
  FileList list;
  // The copy list is already open here, but createFileList only collects records; nothing is added
  // to it until the whole list has been built without error.
  const uint8_t code =
      createFileList(std::move(files), list, payloadIsFileList, usePackagePath, packagePath);
  return addListedFiles(
      *this, list, code, DIGEST_MD5,
      {"Leaving addPayloadFiles", "Leaving addPayloadFiles", "Leaving addPayloadFiles"});
}

// Lays the payload out below grl022, then the component identifier, in the folders current and
// previous. With identifier 100 a new file x.bin goes to grl022/100/current/x.bin. A fresh install
// fills both folders; otherwise only current receives the new files.
uint8_t UpdRollbackWrapper::createFileList(std::vector<std::string> files, FileList& list,
                                           bool payloadIsFileList, bool usePackagePath,
                                           std::string packagePath) {
  ZARN_LOG("Entering UpdRollbackWrapper::createFileList");
  std::string id;
  if (!get_comp_id(id)) {
    ZARN_LOG("Could not get Component ID");
    return kNoComponentId;
  }
  const std::string sourceFolder = stripLongPathPrefix(
      payloadIsFileList ? CPlatformLayer::getCurrentProcessDirectory() : std::string());
  ZARN_LOG("strSrcDir is ");
  ZARN_LOG(sourceFolder);
  const std::string component = std::string(grl022_lower) + fileSeparator + id;
  const std::string current = component + fileSeparator + NDir;
  const std::string previous = component + fileSeparator + N_1Dir;
  bool sameVersion = false;
  try {
    // The comparison must come before any record is made, since it decides whether the folders are
    // rotated. The BitLocker and blocklist bytes are passed on so that the caller can tell these
    // causes apart; other exceptions become ZARN_INTERNAL_ERROR and do not leave this function.
    if (!AttachAndCompare(sameVersion)) return kCannotExamine;
  } catch (const StorageError& error) {
    if (error.byte() == ZARN_BITLOCKER_POLICY) {
      ZARN_LOG("BitLocker Policy detected for USB");
      return ZARN_BITLOCKER_POLICY;
    }
    if (error.byte() == ZARN_USB_BLOCKLISTED) {
      ZARN_LOG("Caught USB Blocklisted Exception in CreateFile List: returning error");
      return ZARN_USB_BLOCKLISTED;
    }
    return ZARN_INTERNAL_ERROR;
  } catch (...) {
    ZARN_LOG("ZARN Internal Error");
    return ZARN_INTERNAL_ERROR;
  }
  // Rotation applies only when an installed version differs from the new one. The old previous
  // folder is deleted first to free the name, current is moved there, and an empty current is made
  // for the new files. For the same version this is skipped, so the files go into current and
  // previous keeps what it holds.
  if (!isFreshInstall && !sameVersion) {
    ZARN_LOG("Creating CompID DIR and moving content from current to preivous");
    addToList(list, sourceFolder + fileSeparator + id, component, dirmake);
    addToList(list, previous, "", dirdelete);
    addToList(list, current, previous, dirmove);
    addToList(list, sourceFolder + fileSeparator + id, current, dirmake);
  }
  const std::string packageFolder =
      payloadIsFileList ? sourceFolder : sourceFolder + fileSeparator + "..";
  uint8_t code =
      addPackageXMLToList(packageFolder, current, list, usePackagePath, packagePath, DIGEST_SHA256);
  // Both calls look for the same source file, so the second code can replace the first; the check
  // below serves for both.
  if (isFreshInstall)
    code = addPackageXMLToList(packageFolder, previous, list, usePackagePath, packagePath,
                               DIGEST_SHA256);
  if (code != 0) return code;
  for (const auto& file : files) {
    code = addPayloadToFileList(file, current, list, payloadIsFileList);
    if (code != 0) return code;
  }
  // A fresh install has no older version to keep, so previous receives the same files as current.
  if (isFreshInstall) {
    for (const auto& file : files) {
      code = addPayloadToFileList(file, previous, list, payloadIsFileList);
      if (code != 0) return code;
    }
  }
  return 0;
}

// Writes an XML description of the component and lists it for grl022/id/id.xml; with identifier
// 100 the local file is 100.xml and the destination grl022/100/100.xml. BIOS and CPLD get firmware
// details, PSU only a different inventory source, and other names an empty source.
uint8_t UpdRollbackWrapper::createComponentIdFile(std::string componentName,
                                                  std::string filePathName, std::string folder) {
  std::string guid, extension, source;
  const bool firmware = componentName == "BIOS" || componentName == "CPLD";
  if (componentName == "BIOS") {
    guid = "B1FF281A-918F-4603-B8D2-125E02299D50";
    extension = ".hdr";
    source = "Device";
  } else if (componentName == "CPLD") {
    guid = "B77ACD42-04B9-4404-8B77-A02DAA872880";
    extension = ".jbc";
    source = "Device";
  } else if (componentName == "PSU") {
    source = "KVL";
  }
  std::string id;
  if (const uint8_t code = placeWrapperFile(*this, folder, id); code != 0) return code;
  std::string text = "<Wrapper name=" + quoted(componentName) +
                     " filePathName=" + quoted(filePathName) +
                     " digitalSignature=" + quoted("false") + " timeout=" + quoted("300") + " >" +
                     "<SupportedDevices><Device componentID=" + quoted(id);
  // The Device tag is still open at this point, so each branch has to close it. Only the firmware
  // branch adds attributes first and an FmpInfo element after it.
  if (firmware) {
    text += " impactsTPMmeasurements=" + quoted("true") + " fieldservice=" + quoted("forced") +
            " >" + "<FmpInfo vendorcode=" + quoted("") + " vendorcodetype=" + quoted("UINT32") +
            " FileExtension=" + quoted(extension) + " fmpGUID=" + quoted(guid) + " />";
  } else {
    text += " >";
  }
  text += "</Device></SupportedDevices><Inventory supported=" + quoted("true") +
          " source=" + quoted(source) + " />" + "<Update supported=" + quoted("true") +
          " rollback=" + quoted("true") + " validationNeeded=" + quoted("true") + " />" +
          "</Wrapper>\n";
  return writeAndList(*this, {folder + fileSeparator + id + ".xml", text, kComponentFileFailed},
                      std::string(grl022_lower) + fileSeparator + id + fileSeparator + id + ".xml",
                      filecopy, "component ID file");
}

// Writes the task record whose command refers to the component XML. Names other than BIOS and CPLD
// leave both reboot attributes present but empty. Calling it after createComponentIdFile matches
// the command, which needs that XML file.
uint8_t UpdRollbackWrapper::createKWEFUpdateFile(std::string filePathName, std::string folder,
                                                 std::string componentName) {
  std::string rebootRequired, rebootType, extra;
  if (componentName == "BIOS") {
    rebootRequired = "1";
    rebootType = "1";
  } else if (componentName == "CPLD") {
    rebootRequired = "2";
    rebootType = "0";
    extra = "  category=\"CPLD\" taskName=\"CPLD\"  ";
  }
  std::string id;
  if (const uint8_t code = placeWrapperFile(*this, folder, id); code != 0) return code;
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><KWEF><Record type=" + quoted("0") +
      " blockid=" + quoted("6") + " reboot_required=" + quoted(rebootRequired) +
      " reboot_type=" + quoted(rebootType) + " timeout=" + quoted("300") +
      " returncode=" + quoted("0") + " retrycount=" + quoted("0") + " cmd=\"" + filePathName +
      " /u frmw:\\" + id + "\\" + id + ".xml ramfs:\\output.xml\"" + extra + " />" + "</KWEF>\n";
  // The destination is empty here; the kwef mode is what sets this entry apart from an ordinary
  // file copy.
  return writeAndList(*this, {folder + fileSeparator + kwefFile, text, kKwefFileFailed}, "", kwef,
                      "KWEF file");
}

// The T2 counterpart of updateFirmwarePartitionT3: it completes the copy and ends the session, but
// sends no staging command. Each error byte is read directly after the call that failed.
uint8_t UpdRollbackWrapper::updateFirmwarePartition() {
  if (!CompleteCopyFile()) {
    const uint8_t error = static_cast<uint8_t>(getZARNError());
    ZARN_LOG("CompleteCopyFile Error :  with error code " + std::to_string(error));
    return error;
  }
  ZARN_LOG("Payload copied and copy verified successfully");
  if (!EndCopyFile()) {
    const uint8_t error = static_cast<uint8_t>(getZARNError());
    ZARN_LOG("EndCopyFile Error :  with error code " + std::to_string(error));
    return error;
  }
  return 0;
}

// ---------------------------------------------------------------- paths

std::string UpdRollbackWrapper::getBaseFolder(std::string path) {
  // A backslash is looked for only when the path has no forward slash. payload/sub/x gives
  // payload, while a path without a separator gives an empty string, not the name itself.
  size_t cut = path.find('/');
  if (cut == std::string::npos) cut = path.find('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Unlike getBaseFolder, a path without a separator comes back unchanged: payload/sub gives sub,
// but payload stays payload. addPayloadToFileList depends on this when it compares the result with
// the payload folder name.
std::string UpdRollbackWrapper::stripBaseFolder(std::string path) {
  size_t cut = path.find('/');
  if (cut == std::string::npos) cut = path.find('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A trailing separator marks the path as a folder already, so only that one character is removed:
// a/b/ gives a/b, while a/b gives a. A bare name, and also a file directly under the root such as
// /x, gives an empty string.
std::string UpdRollbackWrapper::getDirectoryFromPath(std::string path) {
  if (path.empty()) return path;
  if (path.back() == '/' || path.back() == '\\') return path.substr(0, path.size() - 1);
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// A path ending in a separator gives an empty name; one without a separator is returned whole.
std::string UpdRollbackWrapper::getFileNameFromPath(std::string path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string UpdRollbackWrapper::replaceWith(std::string text, std::string what, std::string with) {
  // An empty search text matches at every position, so the loop below would never end.
  if (what.empty()) return text;
  // A replacement that holds the searched text would never finish: one pass then.
  const bool oncePerPlace = with.find(what) != std::string::npos;
  size_t from = 0;
  // Normally the search restarts at the beginning, so a match formed by an earlier removal is
  // found too: removing ./ from ..//x leaves ./x and then x. When the replacement contains the
  // searched text, the search goes on after the inserted part instead: replacing a by aa in aba
  // gives aabaa.
  for (size_t at; (at = text.find(what, oncePerPlace ? from : 0)) != std::string::npos;) {
    text.replace(at, what.size(), with);
    from = at + with.size();
  }
  return text;
}

// A working folder path that does not fit in the buffer with its terminator makes getcwd fail. The
// empty result then reaches placeWrapperFile, which reports kNoFolder.
std::string UpdRollbackWrapper::getCurrentDir() {
  char buffer[1024];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    ZARN_LOG("Could not get current working directory");
    return "";
  }
  return buffer;
}

// Only a leading forward slash counts, so a path starting with a drive letter is treated as
// relative.
bool UpdRollbackWrapper::isAbsolutePath(std::string path) {
  return !path.empty() && path[0] == '/';
}
