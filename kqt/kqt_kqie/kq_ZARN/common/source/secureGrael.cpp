#include "secureGrael.h"

#include <cstdio>
#include <new>

#include "CPlatformLayer.h"
#include "ControllerGeneration.h"
#include "GTWIPMIInterfaceImpl.h"
#include "GraelHostFiles.h"
#include "GraelPartTable.h"
#include "ZarnPlatform.h"

namespace {

using kq_generation::ControllerGeneration;
using kq_generation::FromCode;

constexpr int kBeginRounds = 36;
constexpr uint8_t kAccessStateRecovery = 2;
constexpr int kRestartWaitRounds = 24;
constexpr uint16_t kRestartWatchdog = 60;
constexpr unsigned kRestartSettleSeconds = 60;
constexpr unsigned kRestartRoundSeconds = 10;
constexpr uint32_t kCopyLimitPreT2 = 0x1D00000;
constexpr uint32_t kCopyLimit = 0x12400000;
constexpr int kEndAttempts = 3;
constexpr unsigned kEndPauseSeconds = 2;
// Every client's private mount folder in RHatPartDir starts with this.
constexpr char kPrivateFolderPrefix[] = "grael-";
constexpr int kPrivateFolderAttempts = 3;

// Exit status 0 of a shell command.
bool commandSucceeds(const char* command) { return zarnRun(command) == 0; }

std::string hexNoZeros(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace

secureGrael::secureGrael()
    : session{0, false, 0, 0},
      l_state(0),
      errorByte(ZARN_NO_ERROR),
      accessState(0),
      storageType(4),
      nextOrder(0),
      osKind(OS_UNKNOWN),
      restartFlag(0),
      nFileStarted(0),
      copySizeLimit(0),
      freshInstall(0),
      halWasRunning(0),
      initComplete(0),
      firstNFileAdded(false),
      copyVerified(1),
      isFreshInstall(false) {
  openGraelDebugLog();
  clearEarlierMountFolders();
  makePrivateFolder();
  halWasRunning = IsHalDaemonRunning() ? 1 : 0;
  CSignalHandler().setupSignalHandlers();
  if (!secureGraelInitIPMI()) {
    ZARN_LOG("ZARN Library initialization failed");
    return;
  }
  errorByte = ZARN_NO_ERROR;
  getLinuxOSVer();
  if (osKind == OS_UNKNOWN) {
    ZARN_LOG("Unsupported OS");
  }
  bool arbitratorRuns = false;
  if (osKind == ESX || osKind == ESX4 || osKind == ESX4_1) {
    arbitratorRuns =
        commandSucceeds("ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null");
  } else if (osKind == ESXi) {
    arbitratorRuns = commandSucceeds("ps | grep -i -q vmware-usbarbitrator  > /dev/null");
  }
  if (arbitratorRuns) {
    ZARN_LOG("usbarbitrator serice is running.. please stop it");
    storeErrorInfo(ZARN_USB_ARBITRATOR_RUNNING);
    initComplete = 0;
    return;
  }
  if (!udevhalInstall()) {
    ZARN_LOG("Udev and Hal Installation failed");
  }
}

bool secureGrael::secureGraelInitIPMI() {
  initComplete = 0;
  const int result = InitGTWIPMILibrary();
  if (result == 0) {
    initComplete = 1;
    storageType = GetGraelType();
    return true;
  }
  ZARN_LOG("Loading or Intialization of GTW IPMI Library Failed");
  storeErrorInfo(ZARN_IPMI_INIT_FAILED);
  return false;
}

bool secureGrael::secureGraelInit() {
  initComplete = 0;
  getLinuxOSVer();
  if (osKind == OS_UNKNOWN) {
    ZARN_LOG("Unsupported OS");
    return false;
  }
  ZARN_LOG("Entering GetSystemGeneration");
  if (FromCode(GenerationType) == ControllerGeneration::Unknown) {
    GenerationType = queryGeneration();
  } else {
    ZARN_LOG("GetSystemGeneration : Returning Cached Value:" + std::to_string(GenerationType));
  }
  if (kq_generation::IsT7OrLater(FromCode(GenerationType))) {
    initComplete = 1;
    ZARN_LOG("INFO - This is >T7 server. SecureGrael IPMI calls are not supported.");
    ZARN_LOG("Exiting secureGraelInit()");
    return true;
  }

  bool result = false;
  storageType = GetGraelType();
  if (storageType == 0) {
    result = false;
  } else if (!IsGraelEnabled()) {
    ZARN_LOG("Grael is disabled.");
    // The recovery state has a cause of its own for the inventory's log.
    if (accessState == kAccessStateRecovery) {
      ZARN_LOG("The controller's storage is in its recovery state");
      storeErrorInfo(ZARN_GRAEL_IN_RECOVERY);
    } else {
      storeErrorInfo(ZARN_GRAEL_DISABLED);
    }
  } else if (storageType >= 1 && storageType <= 3) {
    bool begun = false;
    bool stopped = false;
    for (int round = 0; round < kBeginRounds && !begun; ++round) {
      if (BeginGraelSessionExtended(GRAEL_SESSION_WATCHDOG) != 0) {
        begun = true;
        break;
      }
      ZARN_LOG("BeginGRAELSessionExt Session failed trying with BeginGraelSession");
      if (BeginGraelSession(GRAEL_SESSION_WATCHDOG)) {
        begun = true;
        break;
      }
      if (!zarnSleep(2)) {
        ZARN_LOG("The run was told to stop or its time is up: no further begin");
        stopped = true;
        break;
      }
    }
    if (!begun) {
      ZARN_LOG("Begin Grael Session Failed.");
      if (stopped) {
        storeErrorInfo(ZARN_TIMED_OUT);
      } else {
        reportStorageHeld();
      }
    } else {
      ZARN_LOG("Grael Session Handle(" + hexNoZeros(session.handle & 0xFF) + ", " +
               hexNoZeros(session.handle >> 8) + ")");
      getPartInfo(getPartIndexInfo());
      DetachAll();
      removeDynamicPartitionNamed(dynDriveName, true);
      initComplete = 1;
      result = true;
    }
  }
  copySizeLimit =
      FromCode(GenerationType) <= ControllerGeneration::PreT2 ? kCopyLimitPreT2 : kCopyLimit;
  return result;
}

secureGrael::~secureGrael() {
  try {
    copyList.clear();
    if (session.handle != 0) {
      detachOwnPartitions();
      deleteOwnDropBox();
      endOwnSession();
    }
    session = sessionHandle{0, false, 0, 0};
    if (restartFlag != 0) {
      restartController();
    }
    ReleaseGTWIPMILibrary();
    const bool removed = udevhalUninstall();
    ZARN_LOG("Udev and Hal udevhalUninstall ");
    if (!removed) {
      ZARN_LOG("Udev and Hal Uninstallation failed");
    }
    CPlatformLayer::unloadUSB();
    removePrivateFolder();
    ZARN_LOG("secureGrael::~secureGrael() after delete m_pNotificationThread ");
    closeGraelDebugLog();
  } catch (const std::bad_alloc&) {
    ZARN_LOG("secureGrael::~secureGrael() caught bad allocation excepton occured ");
  } catch (...) {
    ZARN_LOG("secureGrael::~secureGrael() caught excepton occured ");
  }
}

// The restart a flow asked for. A stop request (a signal, or the run's deadline)
// ends the waits for the controller: the rest of the client's end still runs.
void secureGrael::restartController() {
  if (storageType == 2 || storageType == 3) {
    zarnSleep(kRestartSettleSeconds);
    ZARN_LOG("GRAEL Lite/Liter NOT resetting Mirelo");
    return;
  }
  rstMirelo();
  bool waiting = zarnSleep(kRestartSettleSeconds);
  for (int round = 0; waiting; ++round) {
    if (round == kRestartWaitRounds) {
      ZARN_LOG("Reboot wait timeout reached");
      return;
    }
    if (BeginGraelSessionExtended(kRestartWatchdog) != 0 || BeginGraelSession(kRestartWatchdog)) {
      EndGraelSession();
      zarnSleep(kRestartSettleSeconds);
      return;
    }
    waiting = zarnSleep(kRestartRoundSeconds);
  }
  ZARN_LOG("The run was told to stop or its time is up: the wait for the controller ends");
}

// Ends the session this client began. An end that was refused, or whose answer
// was lost, is sent again while the controller still answers a request within
// the session: a session left open locks the controller's storage for everyone
// until its watchdog ends it.
void secureGrael::endOwnSession() {
  for (int attempt = 1;; ++attempt) {
    if (EndGraelSession()) {
      return;
    }
    ZARN_LOG("EndGraelSession failed");
    if (attempt == kEndAttempts) {
      return;
    }
    zarnSleep(kEndPauseSeconds);
    if (requestPartitionIndex() == GRAEL_REQUEST_REFUSED) {
      ZARN_LOG("The controller no longer knows the session");
      return;
    }
  }
}

// Deletes the drop box this client made when the flow that made it left it
// (a refused delete, a failure or a stop between its creation and its
// deletion): it is unmounted and detached first.
void secureGrael::deleteOwnDropBox() {
  if (!dropBoxMayExist) {
    return;
  }
  ZARN_LOG("Removing the drop box this run created");
  if (graelPartInfo[0].mask != 0) {
    DetachPartition(0, graelPartInfo[0].mask, 0, false);
  } else {
    unmountDynPartition();
  }
  if (removeDynamicPartitionNamed(dynDriveName, false)) {
    dropBoxMayExist = false;
  }
}

// Unmounts and detaches the static partitions this client attached and its
// flow did not detach (their rows still name a mount folder).
void secureGrael::detachOwnPartitions() {
  for (uint16_t row = 1; row <= GRAEL_LAST_ROW; ++row) {
    if (!graelPartInfo[row].mountFolder.empty() && graelPartInfo[row].mask != 0) {
      ZARN_LOG("Detaching " + graelPartInfo[row].label + ", left attached");
      DetachPartition(graelPartInfo[row].mask, 0, row, false);
    }
  }
}

// The private folder is locked while the client lives: the lock tells a later
// run that the folder's owner is still at work, and it goes with the process
// however the process ends.
// Until it is locked a new folder looks like a killed run's to another
// client's start-up clean-up, which may remove it; a folder whose lock failed
// is never used, a fresh one is made instead.
void secureGrael::makePrivateFolder() {
  IZarnFiles& files = ZarnPlatform::Files();
  for (int attempt = 0; attempt < kPrivateFolderAttempts; ++attempt) {
    const std::string made =
        files.MakePrivateFolder(std::string(RHatPartDir) + kPrivateFolderPrefix + "XXXXXX");
    if (made.empty()) {
      break;
    }
    if (files.LockFolder(made)) {
      privateFolder = made;
      return;
    }
    ZARN_LOG("The folder " + made + " could not be locked and is not used");
  }
  ZARN_LOG("No private folder for the controller's disks could be made in " +
           std::string(RHatPartDir));
}

void secureGrael::removePrivateFolder() {
  if (privateFolder.empty()) {
    return;
  }
  clearMountFolder(privateFolder);
  ZarnPlatform::Files().UnlockFolder(privateFolder);
  privateFolder.clear();
}

// Unmounts whatever is still mounted in a private folder (never through a
// link), then removes its empty folders and the folder itself. A folder that
// still holds anything stays.
void secureGrael::clearMountFolder(const std::string& folder) {
  IZarnFiles& files = ZarnPlatform::Files();
  for (const auto& mountPoint : files.MountPointsUnder(folder)) {
    const int error = files.Unmount(mountPoint);
    ZARN_LOG("Unmounting " + mountPoint +
             (error == 0 ? ": done" : ": error " + std::to_string(error)));
  }
  for (const auto& name : files.ListFolder(folder)) {
    files.RemoveFolder(folder + "/" + name);
  }
  if (!files.RemoveFolder(folder)) {
    ZARN_LOG("The folder " + folder + " is not empty and stays");
  }
}

// A run that was killed (or crashed) left its private folder, perhaps with the
// drop box still mounted in it. Such a folder is root's own and closed to
// others, as every client makes it, and nobody holds its lock any more; a
// folder whose lock is held belongs to a client still at work and is left.
void secureGrael::clearEarlierMountFolders() {
  IZarnFiles& files = ZarnPlatform::Files();
  for (const auto& name : files.ListFolder(RHatPartDir)) {
    const std::string folder = std::string(RHatPartDir) + name;
    if (name.rfind(kPrivateFolderPrefix, 0) != 0 || !files.IsRootOnlyFolder(folder) ||
        !files.LockFolder(folder)) {
      continue;
    }
    ZARN_LOG("Clearing the folder " + folder + " that an earlier run left");
    clearMountFolder(folder);
    files.UnlockFolder(folder);
  }
}

// Another session holds the controller's storage: an earlier run that was
// killed, another program, or, after a begin of this client whose answer was
// lost, possibly this run's own (its handle never reached the run, so the run
// cannot end it). Nothing on the host can end it; it ends with its owner, at
// the latest when its watchdog passes after its last request.
void secureGrael::reportStorageHeld() {
  if (!beginFoundSessionHeld) {
    return;
  }
  const int error = beginAnswerLost ? ZARN_STORAGE_HELD_AFTER_LOST_BEGIN : ZARN_STORAGE_BUSY;
  ZARN_LOG(storageHeldText(error));
  storeErrorInfo(error);
}

std::string storageHeldText(int error) {
  const std::string holder =
      error == ZARN_STORAGE_HELD_AFTER_LOST_BEGIN
          ? "a session whose begin answer was lost, possibly this run's own, holds the "
            "controller's storage"
          : "another session holds the controller's storage";
  return "controller storage busy: " + holder + "; it expires at the latest " +
         std::to_string(GRAEL_SESSION_WATCHDOG) + " s (" +
         std::to_string(GRAEL_SESSION_WATCHDOG / 60) + " min) after its last request";
}
