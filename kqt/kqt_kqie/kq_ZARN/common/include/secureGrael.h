// The controller storage client: the one object through which the engine and
// its plug-ins reach the controller's embedded storage (sessions, partitions,
// the controller's disks on the host, the drop box) and, through the copy-list
// operations, stage files into it.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GraelLog.h"
#include "GraelPartTable.h"
#include "GraelRequest.h"
#include "StorageError.h"
#include "cfgEntry.h"

// The storage client's one-byte error code.
enum eZARNError : uint8_t {
  ZARN_NO_ERROR = 0,
  ZARN_NO_SESSION = 2,
  ZARN_INVALID_PARTITION = 3,
  ZARN_DYNPART_TOO_SMALL = 4,
  ZARN_BEGIN_PRE_T2_FAILED = 5,
  ZARN_ADDFILE_NO_SOURCE = 6,
  ZARN_ADDFILE_NO_DESTINATION = 7,
  ZARN_ADDFILE_STAT_FAILED = 8,
  ZARN_ADDFILE_NOT_STARTED = 9,
  ZARN_COPYLIST_OPEN = 12,
  ZARN_DYNPART_ATTACH_FAILED = 14,
  ZARN_NOGRAELPRESENT = 20,
  ZARN_CREATE_DROPBOX_FAILED = 22,
  ZARN_DETACH_FAILED = 23,
  ZARN_SECURE_COPY_FAILED = 24,
  ZARN_DELETE_DROPBOX_FAILED = 25,
  ZARN_MOUNT_FAILED = 27,
  ZARN_SESSION_ACTIVE = 29,
  ZARN_END_SESSION_FAILED = 30,
  ZARN_INTERNAL_ERROR = 31,
  ZARN_INVALID_KVL_REQUEST = 32,
  ZARN_OPEN_FILE_FAILED = 33,
  ZARN_DROPBOX_EXISTS = 35,
  ZARN_DROPBOX_TOO_LARGE = 36,
  ZARN_ATTACH_FAILED = 37,
  ZARN_DELETE_DYNPART_FAILED = 44,
  ZARN_ACCESS_STATE_FAILED = 45,
  ZARN_IPMI_INIT_FAILED = 46,
  ZARN_COPY_MISMATCH = 47,
  ZARN_STATE_FLAG_READ_FAILED = 48,
  ZARN_STATE_FLAG_SET_FAILED = 49,
  ZARN_NO_COMPONENT_ID = 53,
  ZARN_DEPCHECK_INVALID_TYPE = 54,
  ZARN_GRAEL_DISABLED = 55,
  ZARN_USB_ARBITRATOR_RUNNING = 56,
  ZARN_SIGNATURE_STAT_FAILED = 57,
  ZARN_PACKAGE_XML_STAT_FAILED = 58,
  ZARN_PAYLOAD_TOO_LARGE = 59,
  ZARN_SECURE_UPDATE_BEGIN_FAILED = 60,
  ZARN_SECURE_UPDATE_PROCESS_FAILED = 61,
  ZARN_SECURE_UPDATE_END_FAILED = 62,
  ZARN_BEGIN_SESSION_FAILED = 63,
  ZARN_CREATE_DYNPART_FAILED = 64,
  ZARN_USB_BLOCKLISTED = 65,
  ZARN_STAGING_FAILED = 66,
  ZARN_STAGING_NOT_SUPPORTED = 67,
  ZARN_STAGING_NEEDS_CONTROLLER_UPDATE = 68,
  ZARN_BITLOCKER_POLICY = 70,
  // A staging wait was cut short: the run was told to stop (a signal) or its
  // deadline passed. The step's failure path hands back what it took.
  ZARN_TIMED_OUT = 71,
  // No session could be begun because another session holds the controller's
  // storage (the begin answered "session in progress" to the end): an earlier
  // run that was killed, or another program. It ends with that session, at
  // the latest when its watchdog passes.
  ZARN_STORAGE_BUSY = 72,
  // The controller's storage is in its recovery state (access state 2) and no
  // bypass applies; other access states that refuse the storage stay 55.
  ZARN_GRAEL_IN_RECOVERY = 73,
  // The stage request reached the controller (or may have), and the run had
  // to stop before the controller's status told its outcome: the controller
  // may have staged and installed the image.
  ZARN_OUTCOME_NOT_READ = 74,
  // As ZARN_STORAGE_BUSY, after a begin of this client whose answer was lost
  // or malformed: the session holding the storage may be this run's own,
  // begun by that request; it ends when its watchdog passes.
  ZARN_STORAGE_HELD_AFTER_LOST_BEGIN = 75,
};

// What a run can say about a session that holds the controller's storage: the
// cause line of ZARN_STORAGE_BUSY or ZARN_STORAGE_HELD_AFTER_LOST_BEGIN.
std::string storageHeldText(int error);

// Host operating-system kinds (`osKind`); -1 until detected.
enum eOSKind : int {
  OS_UNKNOWN = -1,
  REDHAT = 0,
  SUSE = 1,
  XENSERVER = 4,
  UKA = 5,
  ESX = 6,
  ESX4 = 8,
  UKA_NEW = 9,
  ESX4_1 = 11,
  CENTOS = 12,
  ESXi = 14,
};

// The storage session record; handed by value to the copy triggers.
struct sessionHandle {
  uint16_t handle;  // 0: none
  bool isActive;
  uint16_t staticBitmap;   // host order
  uint16_t dynamicBitmap;  // host order
};

// Controller generation code, -1 until the first initialisation stores it:
// 0 older than T2 (or unknown), 1 T2, 2 T3, 3 T4, 4 T5, 5 T6, 6 T7.
extern int GenerationType;
// The drop box's label.
extern const char dynDriveName[];
// The storage watchdog of the session the initialisation opens, in seconds.
constexpr uint16_t GRAEL_SESSION_WATCHDOG = 1200;

// Value of the hexadecimal number at the start of the text; 0 when there is none.
int Ascii2Hex(std::string text);
// Runs "sync"; the mount point is only logged. Always 0.
int syncAll(std::string mountPoint);
// Whether the HAL daemon's status output says it runs ("is not running" does not).
bool halStatusSaysRunning(const std::string& status);

// Ignores SIGINT for the rest of the process.
class CSignalHandler {
 public:
  CSignalHandler() {}
  ~CSignalHandler() {}
  bool setupSignalHandlers();
};

class secureGrael {
 public:
  secureGrael();
  virtual ~secureGrael();
  secureGrael(const secureGrael&) = delete;
  secureGrael& operator=(const secureGrael&) = delete;

  // Life cycle.
  bool secureGraelInit();
  bool secureGraelInitIPMI();

  // Error byte, restart request and small helpers.
  void storeErrorInfo(unsigned char error);
  int getZARNError();
  void setRestart();
  unsigned short swapBytes(unsigned short value);
  bool IsSessionActive();

  // Controller generation and host operating system.
  int GetSystemGeneration();
  bool getLinuxOSVer();
  bool isESXiOS();

  // Drop-box removal, component identifier, recovery-state bypass, power supplies.
  int DeleteDropBox(uint16_t bit);
  bool get_comp_id(std::string& componentId);
  bool byPassRecoveryState();
  int getPSCount(int& count);
  int getPSUVersion(unsigned char number, uint32_t& value, std::string& version, uint32_t& flag);

  // Storage requests.
  int IPMIRequest(unsigned char subCommand, void* record, uint16_t requestLength,
                  uint16_t responseLength);
  bool PollGraelCmdComplete(int count, unsigned char subCommand);

  // Sessions and storage state.
  bool BeginGraelSession(uint16_t watchdogSeconds);
  int BeginGraelSessionExtended(uint16_t watchdogSeconds);
  bool EndGraelSession();
  int GetGraelType();
  bool IsGraelEnabled();
  int IsGraelPresent();
  int iST3Mirelo();

  // Partitions.
  uint16_t getPartIndexInfo();
  uint16_t getDynPartIndexInfo();
  bool getPartInfo(uint16_t staticBitmap);
  bool getDynPartInfo(uint16_t dynamicBitmap);
  uint16_t getPartIndex(std::string label);
  bool AttachPartition(uint16_t staticMask, uint16_t dynamicMask, uint16_t row);
  bool DetachPartition(uint16_t staticMask, uint16_t dynamicMask, uint16_t row, bool logFailures);
  bool DetachAll();
  int AttachGraelPartition(uint16_t row);
  int AttachGraelPartition(std::string label);
  int DetachGraelPartition(uint16_t row);
  int DetachGraelPartition(std::string label);
  bool deleteDynPartWithName(uint16_t& dynamicBitmap, std::string name);
  void ESX_RemoveEntries(uint16_t staticMask, uint16_t dynamicMask, uint16_t row);
  void CleanMountedPartition();
  void LxGetVolNameInfo(unsigned short row, const char* path);

  // The controller's disks on the host.
  bool isSGDriverLoaded();
  std::string getDevicePath(std::string& label);
  bool mountStatPartition(std::string label);
  bool mountDynPartition();
  bool unmountStatPartition(std::string label);
  bool unmountDynPartition();
  bool getPartDrive(std::string label, std::string* folder);
  bool getDynPartDrive(const char* name, char* folder);
  int isMonolithic();
  int isDepCheckSupported();

  // udev rules and the HAL daemon.
  bool udevhalInstall();
  bool udevhalUninstall();
  bool RestartUdevRules();
  bool CopyFile(const std::string& source, const std::string& folder);
  bool IsHalDaemonRunning();
  bool StartHalDaemon();
  bool StopHalDaemon();

  // Copy-list and staging operations (units under source/) follow here.

  // Copy list (AddFile, VerifyCopyFiles, setStateFlag).
  bool AddFile(std::string source, std::string destination, exmlMode mode, digestType digest);
  bool AddFile(std::string source, std::string destination, bool unused);
  bool StartCopyFile();
  bool EndCopyFile();
  bool DeleteGraelFile(std::string path);
  bool VerifyCopyFiles();
  int setStateFlag(uint8_t flag);
  // Reads the controller's state flag into `flag` (left alone on failure); 0 or the request's
  // result.
  uint8_t getStateFlag(uint8_t& flag);

  // KVL record writer: the record document for a component (from the
  // caller's Device description, or from ./package.xml when it is empty),
  // and its write into the controller's KVL (modes 10 and 11 only).
  std::string getKVLXml(const std::string& componentId, const std::string& description);
  bool UpdateKVL(std::string componentId, exmlMode mode, std::string description);

  // Drop box and its filling (CreateDropBox, CompleteCopyFile).
  void CalculateAndAdjustPayloadSize(uint32_t& size);
  bool CreateDropBox(std::string name, uint32_t wantedSize, uint32_t& createdSize);
  bool populateDynPart(const char* mountFolder, std::ostringstream* document, uint64_t& index,
                       uint64_t capacity);
  bool populateDynPartT3Plus(const char* mountFolder, std::ostringstream* document, uint64_t& index,
                             uint64_t capacity);
  bool populateDynPart(std::ostringstream* document);

  // Copy and hand-over (CompleteCopyFile).
  bool CompleteCopyFile();
  bool CompleteCopyFileT3Plus(digestType digest);
  bool SecureGraelCopy(sessionHandle handle, std::string digest, uint16_t count);
  bool SecureGraelCopyT3Plus(sessionHandle handle, std::string digest, digestType digestKind);
  bool SendHashPart(sessionHandle handle, std::string digest);

  // Stage-and-update requests (StageAndUpdate).
  bool checkIfT3PlusIPMISupported();
  digestType QuerySupportedSecurtyMethod();
  // The update service's state 0..5; a state above 5 as it stands (unknown: not ready); -1 when
  // it could not be read.
  int pollForTWStatus();
  bool sendIPMICommandToStageAndUpdate(bool stageAndUpdate, digestType digest);
  int pollForStatus();
  bool StagevACResetRequestSIPMI();

  // Component folders with current and previous versions (AddNFile).
  bool AttachAndCompare(bool& sameVersion);
  bool AddNFile(std::string payloadPath);
  bool IsFreshInstall(std::string unusedPath, std::vector<std::string>& listing, bool& fresh);
  bool IsFreshInstall(std::vector<std::string>& listing, bool& fresh);
  bool MakeFreshInstall();
  bool compareVendorVersion(std::string mountFolder, bool& matched);
  bool getVendorVersion(std::string path, std::string& version);
  bool ReplaceCurrentFolder(std::string mountFolder);
  bool system_specific_list_dir(std::string path, std::vector<std::string>& listing);

  // KVL query and dependency check (QueryKVL).
  bool QueryKVL(std::stringstream& answer, exmlMode mode);
  bool doDepCheck(std::stringstream& answer, exmlMode mode);

  // Signed-zip staging and further drop-box operations (CompleteCopyFile).
  bool beginSecureUpdate(sessionHandle handle, uint32_t size);
  bool processSecureUpdate(sessionHandle handle, std::string digest);
  bool endSecureUpdate(sessionHandle handle);
  bool CompleteSignedUnzip();
  bool copyPayloadtoDynamicPartition();
  bool deleteDynamicPartition();
  int regPowerCycle();

  sessionHandle session;
  std::vector<cfgEntry> copyList;
  uint32_t l_state;  // 1 while a copy list is open
  eZARNError errorByte;
  uint8_t accessState;           // last storage access state read
  int storageType;               // 4 until read; 0 none, 1 full, 2 and 3 reduced
  uint32_t nextOrder;            // order number of the next copy-list entry
  std::string currentPartition;  // device link of the partition mounted last
  int osKind;                    // eOSKind, -1 until detected
  uint32_t restartFlag;          // the destructor resets the controller
  uint32_t nFileStarted;
  std::string nFileFolder;
  uint32_t copySizeLimit;  // bytes
  uint8_t freshInstall;
  uint8_t halWasRunning;
  uint8_t initComplete;
  // Copy-list state of the staging operations.
  bool firstNFileAdded;
  uint8_t copyVerified;  // 1 after construction; the staging verification sets it
  // The last stage request was settled "staged, reboot required" (by its
  // answer or its status poll): the image is in, active after a host restart.
  bool stagedRebootRequired = false;
  bool StagedRebootRequired() const { return stagedRebootRequired; }
  std::string compId;  // the package's component identifier
  bool isFreshInstall;

 private:
  bool mountPartition(const std::string& label, bool readWrite);
  bool makeMountFolder(const std::string& folder);
  bool removeMountFolder(const std::string& folder);
  bool failAttach(eZARNError error, uint16_t staticMask, uint16_t dynamicMask, uint16_t row);
  // What mounting a just-attached partition came to; a partition that did not mount is detached
  // again (its own traces with it) so that the attach can be tried once more.
  enum class AttachedMount { Mounted, NotMounted, NoDrive };
  AttachedMount mountAttachedPartition(uint16_t staticMask, uint16_t dynamicMask, uint16_t row);
  int beginSession(unsigned char subCommand, uint16_t watchdogSeconds, bool extended);
  void adoptSessionHandle(unsigned char subCommand, const _GTWIPMICommandData& answer);
  void noteDropBoxRequest(unsigned char subCommand, int rc);
  int requestPartitionIndex();
  int findDynamicPartition(uint16_t dynamicBitmap, const std::string& name);
  bool removeDynamicPartitionNamed(const std::string& name, bool atStartUp);
  void endOwnSession();
  void deleteOwnDropBox();
  void detachOwnPartitions();
  std::string mountFolderOf(const std::string& label) const;
  void makePrivateFolder();
  void removePrivateFolder();
  void clearMountFolder(const std::string& folder);
  void clearEarlierMountFolders();
  void reportStorageHeld();
  void restartController();

  // The folder this client mounts the controller's disks in ("/tmp/grael-XXXXXX",
  // root's own, closed to others); empty when it could not be made.
  std::string privateFolder;

  // The SCSI disks the host showed before the last attach request: the
  // attached partition's disk is never one of them.
  std::set<std::string> disksBeforeAttach;

  // A drop box this client may have made (its create, or a secure update's
  // begin, was not refused) and has not yet seen deleted.
  bool dropBoxMayExist = false;

  // The last begin was refused because another session holds the storage.
  bool beginFoundSessionHeld = false;
  // A begin of this client got no answer, or one that could not be read: the
  // controller may have begun that session, which then holds the storage.
  bool beginAnswerLost = false;
};
