// Checks that every file the controller copied into its storage has the
// digest recorded when it was added to the copy list.
#include "GraelStaging.h"
#include "md5wrapper.h"
#include "secureGrael.h"

// Attaches the partition, recomputes the MD5 of each copied or appended file and compares it with
// the list's digest. The first mismatch ends the check.
bool secureGrael::VerifyCopyFiles() {
  static md5wrapper md5;
  std::string label;
  try {
    if (copyList.empty()) {  // nothing was staged, so nothing can be verified
      ZARN_LOG("Verification failed.");
      storeErrorInfo(ZARN_COPY_MISMATCH);
      return false;
    }
    // The first entry's partition is used for the whole list. An index beyond the table gives an
    // empty label instead of reading past its end.
    const uint16_t row = copyList.front().partitionIndex;
    label = row <= GRAEL_LAST_ROW ? graelPartInfo[row].label : std::string();
    const auto fail = [](eZARNError error) { raiseStorageError(error); };
    if (!AttachGraelPartition(label)) {
      ZARN_LOG("Attach partition failed");
      fail(ZARN_ATTACH_FAILED);
    }
    ZARN_LOG("AttachPartition succeeded");
    std::string folder;
    if (!getPartDrive(label, &folder)) {
      ZARN_LOG("Dynamic Partition Mount Point NOT found");
      fail(ZARN_MOUNT_FAILED);
    }
    ZARN_LOG("Dynamic Partition Mount Point found");
    ZARN_LOG(folder);
    for (const auto& entry : copyList) {
      // Entries with other modes are skipped without a digest check.
      if (entry.mode != filecopy && entry.mode != fileappend) continue;
      ZARN_LOG("Constructing the target file name");
      // The destination's part up to its first separator is replaced by the mount folder.
      const std::string target = folder + grael_files::afterFirstSeparator(entry.destination);
      const std::string digest = md5.getHashFromFile(target);
      ZARN_LOG("Verifying: ");
      ZARN_LOG(target);
      if (digest == entry.hash) {
        ZARN_LOG("Verify Successful");
        continue;
      }
      ZARN_LOG("File: " + target + "Target File Hash: " + digest +
               ", Payload File Hash: " + entry.hash);
      ZARN_LOG("The file copied to the grael did not match the original file.");
      fail(ZARN_COPY_MISMATCH);
    }
    // Records the digest result alone, ahead of the detach; a detach that fails still makes the
    // method return false.
    copyVerified = 1;
    if (!DetachGraelPartition(label)) {
      ZARN_LOG("DetachPartition failed");
      fail(ZARN_DETACH_FAILED);
    }
    ZARN_LOG("DetachPartition succeeded");
    ZARN_LOG("VerifyCopyFiles Succeeded");
    return true;
  } catch (const StorageError& error) {
    storeErrorInfo(error.byte());
    ZARN_LOG("Verification failed.");
    // These two errors arise while the partition is attached, so it is detached here. The error is
    // then stored again, as the detach may have replaced it.
    if (error.byte() == ZARN_MOUNT_FAILED || error.byte() == ZARN_COPY_MISMATCH) {
      DetachGraelPartition(label);
      storeErrorInfo(error.byte());
      return false;
    }
    if (error.byte() == ZARN_BITLOCKER_POLICY) {
      ZARN_LOG("BitLocker Policy Detected for USB");
      // This error alone is passed on to the caller; the others end as false.
      throw;
    }
    return false;
  } catch (...) {
    ZARN_LOG("Verification failed.");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}
