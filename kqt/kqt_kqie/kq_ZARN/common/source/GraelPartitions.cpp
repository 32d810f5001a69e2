/*
 * Looks up the controller's partitions, attaches and detaches them, mounts them on the host and
 * deletes leftover dynamic ones. The index request gives bitmaps of what exists, and the info
 * request then turns each bit into a label and a row of graelPartInfo, whose mask the attach and
 * detach requests carry. Row 0 stands for the drop box, the other rows for static partitions.
 * Requests share IPMIReqBuf, so a reply must be read before the next one is sent. An active
 * session is needed, and static rows must have been filled by getPartInfo before
 * AttachGraelPartition accepts them.
 */
#include <strings.h>
#include <sys/statfs.h>

#include <cctype>
#include <cstring>

#include "CPlatformLayer.h"
#include "GraelHostFiles.h"
#include "LinuxEnumerateDevices.h"
#include "StopRequest.h"
#include "ZarnPlatform.h"
#include "secureGrael.h"

namespace {

constexpr int kAttachAttempts = 5;
constexpr unsigned kSettleSeconds = 10;
constexpr uint16_t kAllPartitionBits = 0xFF00;  // wire bytes 0x00 0xFF: partition bits 0..7
constexpr int kPartitionQueryAttempts = 3;
constexpr int kCleanUpAttempts = 3;
constexpr unsigned kCleanUpPauseSeconds = 2;
constexpr int kNoSuchPartition = -1;
// Kept apart from kNoSuchPartition so that removeDynamicPartitionNamed does not report success for
// a partition it could not identify.
constexpr int kPartitionUnknown = -2;  // a label the controller did not tell
constexpr char kStopped[] = "The run was told to stop or its time is up: the attach ends here";

// The label in reply bytes 7..12, up to its first zero byte.
std::string replyLabel() {
  const char* text = reinterpret_cast<const char*>(IPMIReqBuf.ResponseBuffer + 7);
  // A label that fills all six bytes has no closing zero, so the length is bounded.
  return std::string(text, strnlen(text, 6));
}

// Sends the partition info request for one bit of one kind; false when it failed.
bool requestPartitionInfo(secureGrael& client, unsigned char kind, unsigned bit) {
  clearRequestRecord();
  putRequestU16(IPMIReqBuf.RequestBuffer + 3, client.session.handle);
  IPMIReqBuf.RequestBuffer[5] = kind;
  IPMIReqBuf.RequestBuffer[6] = static_cast<unsigned char>(bit);
  return client.IPMIRequest(GRAEL_PARTITION_INFO, &IPMIReqBuf, 9, 14) == 0;
}

// Whether the row of the partition table names a partition the controller has;
// otherwise says why and keeps the error byte of an invalid partition.
bool isPresentPartitionRow(secureGrael& client, uint16_t row) {
  // The range test must come before the table is indexed, since a row taken from a label can be as
  // high as 999.
  if (row > GRAEL_LAST_ROW) {
    ZARN_LOG("Invalid Grael partition specfied");
    client.storeErrorInfo(ZARN_INVALID_PARTITION);
    return false;
  }
  if (graelPartInfo[row].present == 0) {
    ZARN_LOG("Grael partition is not present.");
    client.storeErrorInfo(ZARN_INVALID_PARTITION);
    return false;
  }
  return true;
}

// At most two decimal digits: what a SCSI host, channel, id or LUN may be.
bool isSmallNumber(const std::string& text) {
  if (text.empty() || text.size() > 2) {
    return false;
  }
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// At most two characters after the key; empty when the key is missing.
std::string fieldAfter(const std::string& text, const std::string& key, size_t skip = 0) {
  const auto at = text.find(key);
  // substr throws when its start lies past the end, so a text cut off right after the key gives an
  // empty value instead.
  if (at == std::string::npos || at + key.size() + skip > text.size()) {
    return "";
  }
  std::string value = text.substr(at + key.size() + skip, 2);
  // Only the end is trimmed: "2 " becomes "2", but a leading non-digit stays and is left for
  // isSmallNumber to refuse.
  while (!value.empty() && !std::isdigit(static_cast<unsigned char>(value.back()))) {
    value.pop_back();
  }
  return value;
}

}  // namespace

// Sends the partition index info request and keeps both bitmaps; the request layer's result.
int secureGrael::requestPartitionIndex() {
  clearRequestRecord();
  putRequestU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
  const int rc = IPMIRequest(GRAEL_PARTITION_INDEX_INFO, &IPMIReqBuf, 7, 13);
  // The bitmaps change only on success, so after a failed request the session still holds the
  // previous ones.
  if (rc == GRAEL_REQUEST_DONE) {
    const unsigned char* r = IPMIReqBuf.ResponseBuffer;
    // High byte first: with r[5] = 0x00 and r[6] = 0x05 the bitmap is 0x0005, partitions 0 and 2.
    session.staticBitmap = static_cast<uint16_t>((r[5] << 8) | r[6]);
    session.dynamicBitmap = static_cast<uint16_t>((r[9] << 8) | r[10]);
  }
  return rc;
}

// Returns 0 without a session, but after a failed request it returns the last bitmap known.
uint16_t secureGrael::getPartIndexInfo() {
  if (!IsSessionActive()) {
    ZARN_LOG("GRAEL session not started");
    return 0;
  }
  requestPartitionIndex();
  return session.staticBitmap;
}

// CreateDropBox calls this before and after its create request and compares the two. A second read
// that fails returns the old bitmap and so looks like no new partition.
uint16_t secureGrael::getDynPartIndexInfo() {
  if (!IsSessionActive()) {
    ZARN_LOG("GRAEL session not started");
    return 0;
  }
  requestPartitionIndex();
  return session.dynamicBitmap;
}

// Fills mask and present for each static partition of the bitmap that the controller describes. A
// bit whose request fails or whose label fits no row is skipped, and the result is still true.
// Rows not met in this pass keep what they had.
bool secureGrael::getPartInfo(uint16_t staticBitmap) {
  if (!IsSessionActive()) {
    ZARN_LOG("GRAEL session not started");
    return false;
  }
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((staticBitmap & (1u << bit)) == 0 || !requestPartitionInfo(*this, 0x00, bit)) {
      continue;
    }
    const std::string label = replyLabel();
    const uint16_t row = getPartIndex(label);
    // Row 0 is both the answer of getPartIndex for an unusable label and the drop box's own row,
    // so a static partition must not be stored there.
    if (row == 0) {
      if (bGraelDebugLog) {
        ZARN_LOG("The partition name [" + label + "]is inconsistent with the standard.");
      }
      continue;
    }
    // The label's digits come from the controller: a row past the table is no
    // partition this client knows.
    if (row > GRAEL_LAST_ROW) {
      ZARN_LOG("The partition name [" + label + "] names row " + std::to_string(row) +
               ", outside the partition table; skipped");
      continue;
    }
    // Masks are kept in the order the requests need: partition 3 is 0x0008, stored as 0x0800, and
    // goes out as bytes 00 08.
    graelPartInfo[row].mask = swapBytes(static_cast<unsigned short>(1u << bit));
    graelPartInfo[row].present = 1;
  }
  return true;
}

// Looks at the lowest set bit only and records it in row 0. CreateDropBox passes the bits that
// changed, so this is the partition it just made. True does not mean that the request worked,
// which is why CreateDropBox checks the mask afterwards.
bool secureGrael::getDynPartInfo(uint16_t dynamicBitmap) {
  if (!IsSessionActive()) {
    ZARN_LOG("GRAEL session not started");
    return false;
  }
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((dynamicBitmap & (1u << bit)) == 0) {
      continue;
    }
    if (requestPartitionInfo(*this, 0x80, bit)) {
      graelPartInfo[0].mask = swapBytes(static_cast<unsigned short>(1u << bit));
      graelPartInfo[0].present = 1;
    }
    break;
  }
  return true;
}

// Reads the three digits at positions 3 to 5: "GRL023" gives 0, then 2, then 23. The letters
// before them are not checked. A short label or a non-digit gives 0, and values up to 999 are
// possible, so callers must check the range.
uint16_t secureGrael::getPartIndex(std::string label) {
  ZARN_LOG("ZARN info : PartName = [" + label + "]");
  if (label.size() < 6) {
    ZARN_LOG("ZARN error : PartName length is lesser than expected!!!");
    return 0;
  }
  uint16_t row = 0;
  for (size_t i = 3; i < 6; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(label[i]))) {
      return 0;
    }
    row = static_cast<uint16_t>(row * 10 + (label[i] - '0'));
  }
  return row;
}

// Records the error, detaches what a failed mount left attached and answers false.
bool secureGrael::failAttach(eZARNError error, uint16_t staticMask, uint16_t dynamicMask,
                             uint16_t row) {
  storeErrorInfo(error);
  ZARN_LOG("AttachPartition failed");
  // Only these two errors can leave something attached. After the others no attach request was
  // sent, or it failed without a stop, so there is nothing to undo.
  if (error == ZARN_MOUNT_FAILED || error == ZARN_TIMED_OUT) {
    const bool detached = staticMask != 0 ? DetachPartition(staticMask, 0, row, false)
                                          : DetachPartition(0, dynamicMask, 0, false);
    if (!detached) {
      ZARN_LOG("DetachPartition failed");
    }
  }
  return false;
}

// Sends the attach request and mounts the result, up to five times. Ordinary failures go through
// failAttach and return false, but a blocklisted USB leaves as a StorageError, so callers must be
// ready for both. The static mask decides which mount path is taken; row matters only for a static
// partition.
bool secureGrael::AttachPartition(uint16_t staticMask, uint16_t dynamicMask, uint16_t row) {
  try {
    if (CPlatformLayer::isUSBblocklisted()) {
      ZARN_LOG("USB is blocklisted so stop the RUK update");
      storeErrorInfo(ZARN_USB_BLOCKLISTED);
      ZARN_LOG("AttachPartition failed");
      ZARN_LOG("USB Blocklisted. Update failure");
      raiseStorageError(ZARN_USB_BLOCKLISTED);
    }
    ZARN_LOG("USB not blocklisted so continue RUK update");
    if (row > GRAEL_LAST_ROW) {
      ZARN_LOG("Invalid Partition Id specfied");
      return failAttach(ZARN_INVALID_PARTITION, staticMask, dynamicMask, row);
    }
    if (!IsSessionActive()) {
      ZARN_LOG("AttachPartition called with NO active session");
      return failAttach(ZARN_NO_SESSION, staticMask, dynamicMask, row);
    }
    // A host disk that carries the label and model before the request is not the controller's.
    disksBeforeAttach = CLinuxEnumerateDevices::PresentDisks();
    for (int attemptsLeft = kAttachAttempts; attemptsLeft > 0;) {
      clearRequestRecord();
      putRequestU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
      putRequestU16(IPMIReqBuf.RequestBuffer + 5, staticMask);
      putRequestU16(IPMIReqBuf.RequestBuffer + 9, dynamicMask);
      if (IPMIRequest(GRAEL_ATTACH_PARTITIONS, &IPMIReqBuf, 13, 7) != 0) {
        ZARN_LOG("AttachPartitions IPMI Request failed");
        // A stop cut the request's wait short: the controller may still attach,
        // so the time-out failure detaches as well.
        return failAttach(kq_stop::Requested() ? ZARN_TIMED_OUT : ZARN_ATTACH_FAILED, staticMask,
                          dynamicMask, row);
      }
      ZARN_LOG("AttachPartitions IPMI Request succeeded");
      const AttachedMount mount = mountAttachedPartition(staticMask, dynamicMask, row);
      // No drive turned up for the label, and the partition is still attached. This ends the
      // attempts, and failAttach does the detaching.
      if (mount == AttachedMount::NoDrive)
        return failAttach(ZARN_MOUNT_FAILED, staticMask, dynamicMask, row);
      const bool mounted = mount == AttachedMount::Mounted;
      if (mounted) {
        ZARN_LOG("AttachPartition succeeded");
        // The mount is reported only after this wait. If a stop cuts it short, the partition is
        // detached again and the attach counts as timed out.
        if (!zarnSleep(kSettleSeconds)) {
          ZARN_LOG(kStopped);
          return failAttach(ZARN_TIMED_OUT, staticMask, dynamicMask, row);
        }
        return true;
      }
      if (kq_stop::Requested()) {
        ZARN_LOG(kStopped);
        return failAttach(ZARN_TIMED_OUT, staticMask, dynamicMask, row);
      }
      // Reached only after NotMounted, when mountAttachedPartition has already tried to detach, so
      // the next round sends a new attach request.
      --attemptsLeft;
    }
    return failAttach(ZARN_MOUNT_FAILED, staticMask, dynamicMask, row);
  } catch (const StorageError&) {
    // Passed on untouched; the handler below would otherwise turn it into a plain false with
    // ZARN_INTERNAL_ERROR.
    throw;
  } catch (...) {
    ZARN_LOG("AttachPartition failed");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

// Mounts what the controller just attached. NotMounted means a detach was already tried here and
// the attach may be repeated. NoDrive means nothing was detached and the caller must do it.
secureGrael::AttachedMount secureGrael::mountAttachedPartition(uint16_t staticMask,
                                                               uint16_t dynamicMask, uint16_t row) {
  if (staticMask == 0) {
    if (mountDynPartition()) return AttachedMount::Mounted;
    ZARN_LOG("mountDynPartition did not succeed. Detaching partition and Retrying");
    ZARN_LOG(DetachPartition(0, dynamicMask, 0, false) ? "DetachPartition succeeded"
                                                       : "DetachPartition failed");
    return AttachedMount::NotMounted;
  }
  session.staticBitmap = static_cast<uint16_t>(session.staticBitmap | staticMask);
  std::string folder;
  if (!getPartDrive(graelPartInfo[row].label, &folder)) {
    ZARN_LOG("getPartDrive error");
    return AttachedMount::NoDrive;
  }
  graelPartInfo[row].mountFolder = folder;
  ZARN_LOG("Mount Point: " + folder);
  if (mountStatPartition(graelPartInfo[row].label)) return AttachedMount::Mounted;
  ZARN_LOG("mountStatPartition did not succeed. Detaching partition and Retrying");
  // The attached row's own traces (folder entry, links) go with it.
  ZARN_LOG(DetachPartition(staticMask, 0, row, false) ? "DetachPartition succeeded"
                                                      : "DetachPartition failed");
  return AttachedMount::NotMounted;
}

// Unmounts on the host first and only then asks the controller to take the partition away, so the
// device does not vanish under a mounted file system. A failed unmount is logged but does not hold
// back the request. The mount folder and the host's entries are cleaned up only after the
// controller agreed.
bool secureGrael::DetachPartition(uint16_t staticMask, uint16_t dynamicMask, uint16_t row,
                                  bool logFailures) {
  try {
    clearRequestRecord();
    if (!IsSessionActive()) {
      ZARN_LOG("DetachPartition called with NO active session");
      if (logFailures) {
        ZARN_LOG("DetachPartition failed");
      }
      return false;
    }
    if (row > GRAEL_LAST_ROW) {
      ZARN_LOG("Invalid partition Id specfied");
      storeErrorInfo(ZARN_INVALID_PARTITION);
      return false;
    }
    if (staticMask != 0 && !unmountStatPartition(graelPartInfo[row].label)) {
      ZARN_LOG("umountStatPartition volumeLabel NOT found");
    }
    if (dynamicMask != 0 && !unmountDynPartition()) {
      ZARN_LOG("umountDynPartition failed.");
    }
    // Cleared again right before it is filled, so the request does not depend on what the unmount
    // calls left in the shared record.
    clearRequestRecord();
    putRequestU16(IPMIReqBuf.RequestBuffer + 3, session.handle);
    putRequestU16(IPMIReqBuf.RequestBuffer + 5, staticMask);
    putRequestU16(IPMIReqBuf.RequestBuffer + 9, dynamicMask);
    if (IPMIRequest(GRAEL_DETACH_PARTITIONS, &IPMIReqBuf, 13, 7) != 0) {
      if (logFailures) {
        ZARN_LOG("DetachPartitions IPMI Request failed");
        ZARN_LOG("DetachPartition failed");
      }
      storeErrorInfo(ZARN_DETACH_FAILED);
      return false;
    }
    ZARN_LOG("DetachPartitions IPMI Request succeeded");
    session.staticBitmap = static_cast<uint16_t>(session.staticBitmap & ~staticMask);
    graelPartInfo[row].mountFolder.clear();
    ZARN_LOG("DetachPartition succeeded");
    ESX_RemoveEntries(staticMask, dynamicMask, row);
    CleanMountedPartition();
    return true;
  } catch (...) {
    ZARN_LOG("DetachPartition failed");
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return false;
  }
}

// Both masks are non-zero, so both unmount steps run before the request. Row 1 supplies the label
// and the mount folder that DetachPartition works on.
bool secureGrael::DetachAll() {
  return DetachPartition(kAllPartitionBits, kAllPartitionBits, 1, false);
}

// Works only for rows marked present and sends the row's mask as a static one. Failures return 0,
// but a StorageError is stored and thrown on, so callers need to handle both.
int secureGrael::AttachGraelPartition(uint16_t row) {
  try {
    if (!isPresentPartitionRow(*this, row)) {
      return 0;
    }
    if (!AttachPartition(graelPartInfo[row].mask, 0, row)) {
      ZARN_LOG("AttachGraelPartition failed");
      storeErrorInfo(ZARN_ATTACH_FAILED);
      return 0;
    }
    ZARN_LOG("AttachGraelPartition successful");
    return 1;
  } catch (const StorageError& error) {
    storeErrorInfo(error.byte());
    ZARN_LOG("Throwing USBBlocklisted Error from attachgrael(PartId) partition");
    throw;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 0;
  }
}

int secureGrael::AttachGraelPartition(std::string label) {
  return AttachGraelPartition(getPartIndex(label));
}

// The row stays marked present after a detach, so it can be attached again without another
// getPartInfo. Unlike the attach, no exception leaves this method.
int secureGrael::DetachGraelPartition(uint16_t row) {
  try {
    if (!isPresentPartitionRow(*this, row)) {
      return 0;
    }
    if (!DetachPartition(graelPartInfo[row].mask, 0, row, false)) {
      ZARN_LOG("Grael partition did not got detached.");
      storeErrorInfo(ZARN_DETACH_FAILED);
      return 0;
    }
    ZARN_LOG("Grael partition got detached.");
    return 1;
  } catch (...) {
    ZARN_LOG("ZARN internal error");
    storeErrorInfo(ZARN_INTERNAL_ERROR);
    return 0;
  }
}

int secureGrael::DetachGraelPartition(std::string label) {
  return DetachGraelPartition(getPartIndex(label));
}

// The bit of the first dynamic partition of the bitmap whose label is the name
// (ignoring case). A partition whose label the controller would not tell is
// asked again, a few times: a read repeats safely, and a drop box taken for
// absent would stay behind.
int secureGrael::findDynamicPartition(uint16_t dynamicBitmap, const std::string& name) {
  bool unknown = false;
  for (unsigned bit = 0; bit < 8; ++bit) {
    if ((dynamicBitmap & (1u << bit)) == 0) {
      continue;
    }
    bool answered = false;
    // Three tries with two seconds between them. The result of the pause is not looked at, so a
    // stop does not end the questions early.
    for (int attempt = 1; attempt <= kPartitionQueryAttempts && !answered; ++attempt) {
      if (attempt > 1) {
        zarnSleep(kCleanUpPauseSeconds);
      }
      answered = requestPartitionInfo(*this, 0x80, bit);
      if (!answered) {
        ZARN_LOG("secureGrael::deleteDynPartWithName GetPartitionInfo failed");
      }
    }
    if (!answered) {
      unknown = true;
      continue;
    }
    const std::string found = replyLabel();
    ZARN_LOG("deleteDynPartWithName partition name = " + found);
    // The controller's label has at most six characters, so a longer name never matches.
    if (strcasecmp(found.c_str(), name.c_str()) == 0) {
      return static_cast<int>(bit);
    }
  }
  // Unknown is reported only when no other partition matched; a match found later in the loop wins
  // over an unanswered one.
  return unknown ? kPartitionUnknown : kNoSuchPartition;
}

// False means only that no session is active. Nothing found and a failed delete both return true,
// so the result does not say that the partition is gone.
bool secureGrael::deleteDynPartWithName(uint16_t& dynamicBitmap, std::string name) {
  if (!IsSessionActive()) {
    ZARN_LOG("GRAEL session not started");
    return false;
  }
  const int bit = findDynamicPartition(dynamicBitmap, name);
  if (bit >= 0) {
    ZARN_LOG(DeleteDropBox(static_cast<uint16_t>(1u << bit)) != 0
                 ? "deleteDynPartWithName DeleteDropBox successful"
                 : "deleteDynPartWithName DeleteDropBox failed");
  }
  return true;
}

// Deletes the dynamic partition of that name until the controller no longer
// lists it. Each attempt reads the partition index first, so a delete that was
// refused or whose answer was lost is sent again only while the partition is
// still there. True when none of that name is left. At start-up the first
// index read says whether an earlier run left dynamic partitions.
bool secureGrael::removeDynamicPartitionNamed(const std::string& name, bool atStartUp) {
  for (int attempt = 1; attempt <= kCleanUpAttempts; ++attempt) {
    if (attempt > 1) {
      zarnSleep(kCleanUpPauseSeconds);
    }
    // A failed index read uses up one attempt, because deleting by an old bitmap could hit the
    // wrong partition.
    if (requestPartitionIndex() != GRAEL_REQUEST_DONE) {
      continue;
    }
    if (atStartUp) {
      ZARN_LOG(session.dynamicBitmap != 0 ? "secureGraelInit some dynamic paritions exists."
                                          : "secureGraelInit dynamic parition doesn't exists.");
      atStartUp = false;
    }
    // An unknown answer is neither success nor a bit to delete, so it falls through to the next
    // attempt and a fresh index.
    const int bit = findDynamicPartition(session.dynamicBitmap, name);
    if (bit == kNoSuchPartition) {
      return true;
    }
    if (bit >= 0 && DeleteDropBox(static_cast<uint16_t>(1u << bit)) != 0) {
      ZARN_LOG("deleteDynPartWithName DeleteDropBox successful");
      return true;
    }
  }
  ZARN_LOG("The dynamic partition " + name + " could not be deleted");
  return false;
}

// Has work to do only on ESX and ESX4; for other systems it just writes to the log.
// DetachPartition calls it once the controller has let go of the partition.
void secureGrael::ESX_RemoveEntries(uint16_t staticMask, uint16_t dynamicMask, uint16_t row) {
  if (osKind == ESX) {
    const std::string label = graelPartInfo[row].label;
    ZARN_LOG("Removing " + label + " from /proc/scsi/scsi");
    const std::string pattern = staticMask != 0 ? label : (dynamicMask != 0 ? dynDriveName : "");
    std::string output;
    // The sed script holds the previous line and prints it when the current one matches, because
    // the "Host:" line with the numbers stands above the line with the label.
    if (zarnRead("/bin/cat /proc/scsi/scsi | /bin/sed -n '/" + pattern + "/{g;1!p;};h'", 1024,
                 output) &&
        !output.empty()) {
      ZARN_LOG("HBTL (" + label + " ): " + output);
      // "Host: scsiN": the number starts four characters after the key.
      const std::string h = fieldAfter(output, "Host: ", 4);
      const std::string c = fieldAfter(output, "Channel: ");
      const std::string i = fieldAfter(output, "Id: ");
      const std::string l = fieldAfter(output, "Lun: ");
      ZARN_LOG("HBTL (" + h + ", " + c + ", " + i + ", " + l + ")");
      // Only plain numbers reach the command line.
      if (isSmallNumber(h) && isSmallNumber(c) && isSmallNumber(i) && isSmallNumber(l)) {
        zarnRun("echo \"scsi remove-single-entry " + h + " " + c + " " + i + " " + l +
                "\" > /proc/scsi/scsi");
      }
    }
  } else if (osKind == ESX4) {
    // The first column repeats when an adapter is listed on several lines in a row, and uniq
    // reduces these to one rescan.
    zarnRun(
        "for i in `/usr/sbin/esxcfg-scsidevs -A | /bin/awk '{print $1}' | uniq` ; do "
        "/usr/sbin/esxcfg-rescan $i "
        "> /dev/null 2>&1 ; done");
  }
  ZARN_LOG("done");
}

// On ESXi only, rescans up to five times with a two-second pause until the drive name is no longer
// listed. A non-zero exit from the listing command is taken as gone and ends the loop; a failed
// rescan just leads to the next try.
void secureGrael::CleanMountedPartition() {
  if (osKind == ESXi) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ZARN_LOG("Running Rescan command to remove stale folder name : Try");
      if (zarnRun(ESXi_RESCAN_COMMAND) != 0) {
        ZARN_LOG("Rescan Failed.");
      } else if (zarnRun(std::string(ESXi_LIST_MOUNTED_DEVICES) + dynDriveName +
                         " > /dev/null 2>&1") != 0) {
        ZARN_LOG("SECUPD Removed");
        break;
      }
      if (!zarnSleep(2)) {
        break;  // told to stop: the rescans end here
      }
    }
  }
  ZARN_LOG("Leaving CleanMountedPartition");
}

// Attaches the row for the length of one statfs call. A failed attach or detach leaves as a
// StorageError, so a normal return means the partition was detached again.
void secureGrael::LxGetVolNameInfo(unsigned short row, const char* /*path*/) {
  if (AttachGraelPartition(static_cast<uint16_t>(row)) == 0) {
    raiseStorageError(ZARN_ATTACH_FAILED);
  }
  struct statfs info {};
  statfs(mountFolderOf(graelPartInfo[row].label).c_str(), &info);
  if (DetachGraelPartition(static_cast<uint16_t>(row)) == 0) {
    raiseStorageError(ZARN_ATTACH_FAILED);
  }
}
