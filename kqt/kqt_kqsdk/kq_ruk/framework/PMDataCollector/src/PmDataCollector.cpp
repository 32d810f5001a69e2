#include "PmDataCollector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "GTWIPMIInterfaceImpl.h"
#include "HostProcess.h"
#include "USBDevice.h"

namespace {

// Permission flags: allowed at start, changed only by the control file.
uint8_t gAllowUpdates = 1;
uint8_t gAllowBiosUpdate = 1;
uint8_t gAllowMireloUpdate = 1;
uint8_t gAllowTwUpdate = 1;

// The collection's requests use the library's built-in application tuning.
_GTWIPMIConfiguration gPmConfiguration = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
GTWIPMIInterfaceImpl* gPmLibrary = nullptr;
IBrandIpmiChannel* gChannelReplacement = nullptr;
std::unique_ptr<GTWBrandIpmiChannel> gLibraryChannel;
_GTWIPMICommandData gSharedRecord;
std::string gScratchParent = "/tmp";

const char* const kFolders[] = {"",      "mirelo", "bios", "pnx",   "diags",
                                "kanzo", "qov",    "ruk",  "common"};
const char kLongDash[] = "\n----------------------------------\n";
// Pause between the status polls of a storage request and between the copy's runs.
constexpr std::chrono::seconds kPollPause{2};
// One run of the copy from the controller's disk (a handful of small files); a copy that has not
// ended by then is killed with its process group.
constexpr std::chrono::seconds kCopyTimeout{300};
const char kShortDash[] = "\n---------------------------------\n";

IBrandIpmiChannel* Channel() {
  if (gChannelReplacement != nullptr) return gChannelReplacement;
  return gLibraryChannel.get();
}

int Send(_GTWIPMICommandData& record) {
  IBrandIpmiChannel* channel = Channel();
  return channel != nullptr ? channel->Request(record) : GTWIPMI_INVALID_ARGUMENT;
}

void ZeroRecord(_GTWIPMICommandData& record) { std::memset(&record, 0, sizeof(record)); }

void Fill(_GTWIPMICommandData& record, std::initializer_list<unsigned char> bytes,
          uint32_t responseLength) {
  ZeroRecord(record);
  std::copy(bytes.begin(), bytes.end(), record.RequestBuffer);
  record.nRequestLength = static_cast<uint32_t>(bytes.size());
  record.nResponseLength = responseLength;
}

void DumpBytes(const unsigned char* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count && i < GTWIPMI_MAX_BUFFER_LENGTH; ++i)
    std::fprintf(stderr, " 0x%x", bytes[i]);
}

void DumpResponse(const char* headingFormat, long value, const _GTWIPMICommandData& record,
                  const char* dash) {
  std::fprintf(stderr, headingFormat, value);
  DumpBytes(record.ResponseBuffer, record.nResponseLength);
  std::fputs(dash, stderr);
}

bool IsHostEsxi() {
  USBDevice host;
  return host.osKind == USB_HOST_ESXI;
}

// The completion code with which the IPMI library hands back a request the controller is still
// processing; the request is not sent again (it would open a second session), its status is asked.
constexpr unsigned char kProcessing = 0xFF;
// The data request's result when the controller had not finished it.
constexpr int32_t kStillPending = 2;

// Whether the controller is still at work on a request: the library's result says pending (2),
// the completion code says processing, or the answer's status byte (response byte 4 of a request,
// the completion code of a status poll) says pending.
bool StillWorking(int result, const _GTWIPMICommandData& record, unsigned statusByte) {
  return result == 2 || record.ResponseBuffer[2] == kProcessing ||
         record.ResponseBuffer[statusByte] == 2;
}

// Polls the storage status of `subCommand` while the controller is still working.
void PollStorage(PmCommandRecord* pm, unsigned char subCommand, int& result, const char* heading,
                 const char* dash) {
  for (int poll = 0; poll < 9; ++poll) {
    // A stop request ends the polls; the request counts as unfinished and its failure path runs.
    if (!HostProcess::Sleeper().Sleep(kPollPause)) {
      result = 2;
      return;
    }
    Fill(gSharedRecord, {0x30, 0xA2, 0x0A, pm->handle[0], pm->handle[1], subCommand}, 32);
    gSharedRecord.nRequestLength = 8;
    std::fputs("\n------ GET_GRAEL_STATUS request------\n", stderr);
    DumpBytes(gSharedRecord.RequestBuffer, gSharedRecord.nRequestLength);
    std::fputs(kLongDash, stderr);
    result = Send(gSharedRecord);
    pm->handle[0] = gSharedRecord.ResponseBuffer[3];
    pm->handle[1] = gSharedRecord.ResponseBuffer[4];
    DumpResponse(heading, result, gSharedRecord, dash);
    if (!StillWorking(result, gSharedRecord, 2)) break;
  }
}

// Logs the answer to a storage request and, while the controller is still at work on it, polls
// its status. Whether it polled; `result` and the shared record then hold the last answer.
bool LogAnswerAndPoll(PmCommandRecord* pm, unsigned char subCommand, int& result,
                      const char* answerHeading, const char* pollHeading, const char* pollDash) {
  DumpResponse(answerHeading, result, gSharedRecord, kLongDash);
  if (!StillWorking(result, gSharedRecord, 4)) return false;
  PollStorage(pm, subCommand, result, pollHeading, pollDash);
  return true;
}

void StoreData(PmCommandRecord* pm, const unsigned char* from, int32_t length) {
  if (length < 0) length = 0;
  if (length > static_cast<int32_t>(sizeof(pm->data))) length = sizeof(pm->data);
  pm->dataLength = length;
  std::memcpy(pm->data, from, static_cast<size_t>(length));
}

int32_t GetPmData(PmCommandRecord* pm) {
  const unsigned char esxi = IsHostEsxi() ? 1 : 0;
  Fill(gSharedRecord,
       {0x30, 0xA2, 0x21, 0xFA, 0x00, static_cast<unsigned char>(pm->kind), 0xFF, 0xFF, 0, 0, 0,
        esxi},
       32);
  int result = Send(gSharedRecord);
  pm->handle[0] = gSharedRecord.ResponseBuffer[5];
  pm->handle[1] = gSharedRecord.ResponseBuffer[6];
  // A request the controller completed while it was polled has opened the session the poll
  // named: it counts, so its data is read and its session ended. One still pending fails.
  if (LogAnswerAndPoll(
          pm, 0x21, result, "\n------ GET_PM_DATA response retCode : %d------\n",
          "\n------ GET_GRAEL_STATUS for GET_GRAEL_STATUS response retCode : %d------\n",
          kLongDash) &&
      StillWorking(result, gSharedRecord, 2)) {
    return kStillPending;
  }
  const unsigned char code = gSharedRecord.ResponseBuffer[2];
  if (result == GTWIPMI_SUCCESS && (code == 0 || code == 2)) {
    StoreData(pm, gSharedRecord.ResponseBuffer,
              static_cast<int32_t>(gSharedRecord.nResponseLength));
    return 0;
  }
  return code != 0 ? code : (result != 0 ? result : 1);
}

int32_t EndSecureUpdate(PmCommandRecord* pm) {
  Fill(gSharedRecord, {0x30, 0xA2, 0x23, pm->handle[0], pm->handle[1], 0, 0, 0, 0}, 32);
  gSharedRecord.pConfiguration = &gPmConfiguration;
  int result = Send(gSharedRecord);
  LogAnswerAndPoll(pm, 0x23, result, "\n------ END_SECURE_UPDATE response retCode : %d------\n",
                   "\n------ GET_GRAEL_STATUS for END_SECURE_UPDATE response retCode : %d------\n",
                   kShortDash);
  std::fprintf(stderr, "DEBUG:VEXALMOEMGraelEndSecureUpdate graelhandle:0x%x 0x%x Status:%ld\n",
               pm->handle[0], pm->handle[1], static_cast<long>(gSharedRecord.ResponseBuffer[2]));
  Fill(gSharedRecord, {0x30, 0xA2, 0x01, pm->handle[0], pm->handle[1], 0, 0}, 32);
  result = Send(gSharedRecord);
  DumpResponse("\n------ END_GRAEL SESSION response retCode : %d------\n", result, gSharedRecord,
               kLongDash);
  std::fprintf(stderr, "DEBUG:EndSession Status:%ld\n",
               static_cast<long>(gSharedRecord.ResponseBuffer[2]));
  return 0;
}

// The text at the start of the data area, up to its first zero byte; empty when none.
std::string DataText(const PmCommandRecord* pm) {
  return std::string(reinterpret_cast<const char*>(pm->data),
                     strnlen(reinterpret_cast<const char*>(pm->data), sizeof(pm->data)));
}

bool QueryName(uint32_t command, PmCommandRecord* pm, std::string& name) {
  if (ProcessCommand(command, pm) != 0) return false;
  name = DataText(pm);
  return !name.empty();
}

void HostFailed(PmDataResult& result, const std::string& reason) {
  result.hostFailure = reason;
  std::fprintf(stderr, "%s\n", reason.c_str());
}

// Makes the private folder of this collection and the target below it ("ruk", or
// "qov/customization" for kind 6); the target's path, empty when the host cannot give them.
std::string PrepareTarget(int32_t kind, PmDataResult& result) {
  result.copyFolder = PrivateFolder(gScratchParent + "/vorn.XXXXXX", PrivateFolder::REMOVE_TREE);
  if (!result.copyFolder.Made()) {
    HostFailed(result, result.copyFolder.Failure());
    return std::string();
  }
  std::string target = result.copyFolder.Path();
  for (const char* part : kind == PM_KIND_QOV ? std::vector<const char*>{"qov", "customization"}
                                              : std::vector<const char*>{"ruk"}) {
    target += std::string("/") + part;
    if (!MakePrivateDirectory(target)) {
      HostFailed(result, "cannot make the folder " + target + ": " + std::strerror(errno));
      return std::string();
    }
  }
  std::fprintf(stderr, "DEBUG: command mkdir %s rc:%d\n", target.c_str(), 0);
  return target;
}

// Mounts the virtual disk and copies the kind's folder into the target; true only when a copy
// command succeeded.
bool CopyFromDisk(const std::string& target, const std::string& folderName,
                  const std::set<std::string>& disksBefore, PmDataResult& result) {
  USBDevice disk;
  disk.label = "SECUPD";
  disk.disksBefore = disksBefore;
  if (!disk.PrepareMountFolder()) {
    HostFailed(result, "cannot make a private folder to mount SECUPD on");
    return false;
  }
  if (!disk.getDevicePath()) {
    std::fputs("Unable to mount SECUPD\n", stderr);
    return false;
  }
  std::string source = disk.GetMountFolder();
  if (source.back() != '/') source += "/";
  source += folderName;
  const std::string command = "cp -r '" + source + "' '" + target + "' > /dev/null 2>&1";
  std::fprintf(stderr, "DEBUG: copy command %s \n", command.c_str());
  bool copied = false;
  for (int attempt = 0; attempt < 60 && !copied; ++attempt) {
    const HostCommandResult run = HostProcess::Commands().Run(command, kCopyTimeout);
    copied = hostCommandSucceeded(run);
    if (copied) break;
    std::fprintf(stderr, "Waiting for PM mount %d\n", run.status);
    // A copy that hung would hang again; a stop request ends the waiting too.
    if (run.timedOut || !HostProcess::Sleeper().Sleep(kPollPause)) break;
  }
  disk.Unmount();
  return copied;
}

// Steps of the disk: the rules, the controller's data request, the copy and the session's end.
bool RunDiskStep(PmCommandRecord* pm, PmDataResult& result) {
  USBDevice host;
  if (!host.usbArbitratorFree) {
    std::fputs("USB arbitrator service is running. Please stop it.\n", stderr);
    return false;
  }
  // Without its rules the host's services may take the disk first: the data cannot be trusted to
  // be read, and a collection that cannot read it must not end as "no data", which allows all.
  if (!host.udevhalInstall()) {
    HostFailed(result,
               "the udev rules that keep the host's services away from the controller's "
               "disk could not be installed: " +
                   host.installFailure);
    host.udevhalUninstall();
    return false;
  }
  // A host disk that carries the label and model before the data request is not the controller's.
  host.RecordDisksBeforeAttach();
  const int32_t data = ProcessCommand(PM_GET_DATA, pm);
  if (data != 0) {
    result.errorText = "IPMI Command failed";
    result.hasErrorText = true;
    // A request still pending when its polls ran out (or a stop request ended them) may have
    // opened the session the controller named: it is ended, never left holding the storage.
    if (data == kStillPending && (pm->handle[0] != 0 || pm->handle[1] != 0))
      ProcessCommand(PM_END_SECURE_UPDATE, pm);
    host.udevhalUninstall();
    return false;
  }
  const std::string target = PrepareTarget(pm->kind, result);
  // Only a copy that worked counts: a data folder from a failed one would say "no data".
  const bool copied =
      !target.empty() && CopyFromDisk(target, kFolders[pm->kind], host.disksBefore, result);
  if (!copied) std::fputs("Error during copy PM files\n", stderr);
  ProcessCommand(PM_END_SECURE_UPDATE, pm);
  host.label = "SECUPD";
  host.CleanMountedPartition();
  host.udevhalUninstall();
  if (copied) {
    result.dataFolder = target;
    result.hasDataFolder = true;
  } else {
    result.copyFolder.Remove();
  }
  return copied;
}

}  // namespace

IBrandIpmiChannel* SetPmIpmiChannel(IBrandIpmiChannel* channel) {
  IBrandIpmiChannel* previous = gChannelReplacement;
  gChannelReplacement = channel;
  return previous;
}

void SetPmScratchParent(const std::string& parent) { gScratchParent = parent; }

bool InitPmIpmiLibrary() {
  gPmConfiguration = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
  if (gChannelReplacement != nullptr) return true;
  if (gPmLibrary == nullptr) gPmLibrary = new GTWIPMIInterfaceImpl();
  if (gPmLibrary->Initialize(&gPmConfiguration) == GTWIPMI_SUCCESS) {
    gLibraryChannel = std::make_unique<GTWBrandIpmiChannel>(*gPmLibrary);
    return true;
  }
  std::fputs("GTW IPMI Intialization Failed\n", stderr);
  return false;
}

int32_t ReleasePmIpmiLibrary() {
  gLibraryChannel.reset();
  if (gPmLibrary == nullptr) return 1;
  GTWIPMIInterfaceImpl::Release();
  delete gPmLibrary;
  gPmLibrary = nullptr;
  return 1;
}

int32_t ProcessCommand(uint32_t command, PmCommandRecord* pm) {
  int32_t result = -1;
  int library = GTWIPMI_SUCCESS;
  switch (command) {
    case PM_GET_STATUS: {
      Fill(gSharedRecord, {0x30, 0xA9, 0x12, 0, 0, 0}, 32);
      library = Send(gSharedRecord);
      const unsigned char code = gSharedRecord.ResponseBuffer[2];
      result = gSharedRecord.nResponseLength != 32 ? 1 : code;
      if (library != GTWIPMI_SUCCESS && result == 0) result = library;
      DumpResponse("\n------GET_PM_STATUS status = [0x%x] and Response ------\n", result,
                   gSharedRecord, kLongDash);
      if (library == GTWIPMI_SUCCESS && gSharedRecord.nResponseLength == 32 &&
          (code == 0 || code == 2)) {
        StoreData(pm, gSharedRecord.ResponseBuffer + 4,
                  static_cast<int32_t>(gSharedRecord.nResponseLength) - 4);
      }
      break;
    }
    case PM_GET_BRAND_NAME:
    case PM_GET_DEFAULT_BRAND_NAME: {
      Fill(gSharedRecord,
           {0x30, 0xA9, static_cast<unsigned char>(command == PM_GET_BRAND_NAME ? 0x14 : 0x13), 0,
            0, 0},
           32);
      library = Send(gSharedRecord);
      const unsigned char code = gSharedRecord.ResponseBuffer[2];
      result = library != GTWIPMI_SUCCESS && code == 0 ? library : code;
      if (library == GTWIPMI_SUCCESS && (code == 0 || code == 2)) {
        const int32_t length = static_cast<int32_t>(gSharedRecord.nResponseLength) - 5;
        if (length > 0) StoreData(pm, gSharedRecord.ResponseBuffer + 5, length);
        result = 0;
      }
      break;
    }
    case PM_GET_DATA:
      result = GetPmData(pm);
      break;
    case PM_END_SECURE_UPDATE:
      return EndSecureUpdate(pm);
    case PM_GET_LOCKDOWN: {
      _GTWIPMICommandData own;
      Fill(own, {0x30, 0xD0, 0x01, 0x29, 0x08, 0, 0, 0}, 32);
      library = Send(own);
      return library == GTWIPMI_SUCCESS && own.ResponseBuffer[2] == 0 && own.ResponseBuffer[10] != 0
                 ? 1
                 : 0;
    }
    default:
      break;
  }
  if (result != 0) {
    std::fprintf(stderr, "In ProcessCommand: IPMI command: %d failed: status: %ld\n", command,
                 static_cast<long>(result));
  }
  return result;
}

namespace {

// The brand status that applies (step "brand status" of the collection).
int32_t QueryBrandStatus(PmCommandRecord* pm, PmDataResult& result) {
  int32_t status = 0;
  const int32_t code = ProcessCommand(PM_GET_STATUS, pm);
  if (code == 0)
    status = static_cast<int8_t>(pm->data[1]);
  else if (code == 1 || code == 3 || code == 0xC1 || code == 0xC3)
    status = 0;
  else if (code == 5)
    status = -1;
  else {
    status = -1;
    result.errorText = "IPMI Command failed";
    result.hasErrorText = true;
  }
  std::fprintf(stderr, "pmStatus = [%d]\n", status);
  return status;
}

void NameFailed(PmDataResult& result, int32_t mode, const char* line) {
  result.status = -1;
  result.mode = mode;
  result.errorText = "IPMI Command failed";
  result.hasErrorText = true;
  std::fputs(line, stderr);
}

// The brand names of a branded status (1 to 4).
void QueryBrandNames(int32_t status, PmCommandRecord* pm, PmDataResult& result) {
  result.status = 0;
  result.mode = status;
  const int32_t failedMode = status == 4 ? 4 : 1;
  if (status == 1) {
    result.hasDefaultBrandName = QueryName(PM_GET_DEFAULT_BRAND_NAME, pm, result.defaultBrandName);
    if (!result.hasDefaultBrandName) NameFailed(result, 1, "unable to get default brand name\n");
    return;
  }
  result.hasBrandName = QueryName(PM_GET_BRAND_NAME, pm, result.brandName);
  if (!result.hasBrandName) {
    NameFailed(result, failedMode, "unable to get brand name\n");
    return;
  }
  result.hasDefaultBrandName = QueryName(PM_GET_DEFAULT_BRAND_NAME, pm, result.defaultBrandName);
  if (!result.hasDefaultBrandName)
    NameFailed(result, failedMode, "unable to retrieve default brand name\n");
}

}  // namespace

int32_t CollectPmData(int32_t kind, PmDataResult& result) {
  result = PmDataResult();
  auto pm = std::make_unique<PmCommandRecord>();
  pm->kind = kind;
  if (kind < PM_KIND_MIRELO || kind > PM_KIND_COMMON) return -1;
  // Rules of a collection that never ended would keep the host's services away from every disk
  // of those models for good; this collection installs its own when it needs them.
  USBDevice::RemoveRulesLeftBehind();
  // The folders of a collection that never ended: its copy, its rules and the mount of the
  // controller's disk that may still be there.
  const USBDevicePaths& paths = USBDevicePaths::Current();
  ClearFoldersLeftBehind(paths.mountParent, "SECUPD.");
  ClearFoldersLeftBehind(gScratchParent, "vorn.");
  ClearFoldersLeftBehind(paths.rulesParent, "secupd-rules.");
  if (!InitPmIpmiLibrary()) {
    result.status = -1;
    result.mode = 1;
    result.errorText = "GTW IPMI Library Initialization failed";
    result.hasErrorText = true;
    return -1;
  }
  const int32_t status = QueryBrandStatus(pm.get(), result);
  result.lockdown = static_cast<uint8_t>(ProcessCommand(PM_GET_LOCKDOWN, pm.get()));
  if (status < 1 || status > 4) {
    if (status != 0) std::fputs("IPMI command error. Setting PM mode to DEFAULT\n", stderr);
    std::fputs("unable to retrieve pm data\n", stderr);
    result.status = status == 0 ? 1 : -1;
    result.mode = 0;
    ReleasePmIpmiLibrary();
    return 0;
  }
  QueryBrandNames(status, pm.get(), result);
  if (!RunDiskStep(pm.get(), result)) {
    if (status == 3) {
      result.mode = 2;
      std::fputs(
          "Making StringRebrand Eventhough it is completed rebrand because we could not able to "
          "get PM images "
          "from Mirelo\n",
          stderr);
    }
    if (result.hasErrorText) std::fprintf(stderr, "Error %s\n", result.errorText.c_str());
    std::fputs("unable to retrieve pm data\n", stderr);
  }
  if (status != 1) {
    // This build has no source for the manufacturer name.
    result.manufacturerName.clear();
    std::fprintf(stderr, "Getting manufacturername %s %llu \n", result.manufacturerName.c_str(),
                 0ULL);
  }
  ReleasePmIpmiLibrary();
  return 0;
}

bool RunPmDiskStep(PmCommandRecord* record, PmDataResult& result) {
  return RunDiskStep(record, result);
}

bool QueryPmLockdown(PmCommandRecord* record) {
  return ProcessCommand(PM_GET_LOCKDOWN, record) != 0;
}

void ParseUpdateControlFile(const std::string& dataFolder) {
  std::unique_ptr<FILE, decltype(&std::fclose)> file(
      std::fopen((dataFolder + "/ruk/RUKCtrl.xml").c_str(), "r"), &std::fclose);
  if (!file) return;
  struct Pair {
    const char* text;
    uint8_t* flag;
    uint8_t value;
  };
  const Pair pairs[] = {
      {"<ALLOW_UPDATES>YES</ALLOW_UPDATES>", &gAllowUpdates, 1},
      {"<ALLOW_UPDATES>NO</ALLOW_UPDATES>", &gAllowUpdates, 0},
      {"<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>", &gAllowBiosUpdate, 1},
      {"<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>", &gAllowBiosUpdate, 0},
      {"<ALLOW_MIRELO_UPDATE>YES</ALLOW_MIRELO_UPDATE>", &gAllowMireloUpdate, 1},
      {"<ALLOW_MIRELO_UPDATE>NO</ALLOW_MIRELO_UPDATE>", &gAllowMireloUpdate, 0},
      {"<ALLOW_TW_UPDATE>YES</ALLOW_TW_UPDATE>", &gAllowTwUpdate, 1},
      {"<ALLOW_TW_UPDATE>NO</ALLOW_TW_UPDATE>", &gAllowTwUpdate, 0},
  };
  char token[1024];
  for (int attempt = 0; attempt < 101; ++attempt) {
    if (std::fscanf(file.get(), "%1023s ", token) != 1) break;
    for (char* c = token; *c != '\0'; ++c)
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    for (const Pair& pair : pairs) {
      if (std::strstr(token, pair.text) != nullptr) {
        *pair.flag = pair.value;
        break;
      }
    }
  }
}

uint32_t CurrentPmPermissionMask() {
  return (gAllowUpdates != 0 ? KQ_ALLOW_UPDATES : 0u) |
         (gAllowBiosUpdate != 0 ? KQ_ALLOW_BIOS_UPDATE : 0u) |
         (gAllowMireloUpdate != 0 ? KQ_ALLOW_MIRELO_UPDATE : 0u) |
         (gAllowTwUpdate != 0 ? KQ_ALLOW_TW_UPDATE : 0u);
}

namespace {

// Standard error on the null device for the object's life; the front end's own standard error
// comes back on every way out, an exception included.
class SilencedStandardError {
 public:
  SilencedStandardError() {
    std::fflush(stderr);
    // The saved descriptor stays open while the collection runs its commands: none may inherit it.
    m_saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_silenced = m_saved >= 0 && null >= 0 && ::dup2(null, STDERR_FILENO) >= 0;
    if (null >= 0) ::close(null);
  }
  ~SilencedStandardError() {
    if (m_silenced) {
      std::fflush(stderr);
      ::dup2(m_saved, STDERR_FILENO);
    }
    if (m_saved >= 0) ::close(m_saved);
  }
  SilencedStandardError(const SilencedStandardError&) = delete;
  SilencedStandardError& operator=(const SilencedStandardError&) = delete;
  bool Silenced() const { return m_silenced; }

 private:
  int m_saved = -1;
  bool m_silenced = false;
};

}  // namespace

uint32_t CollectPmUpdatePermissions() {
  PmDataResult result;
  {
    // Diagnostics of the collection go to the null device.
    const SilencedStandardError silenced;
    if (!silenced.Silenced()) return 255;
    CollectPmData(PM_KIND_RUK, result);
    if (result.hasDataFolder) ParseUpdateControlFile(result.dataFolder);
  }
  if (!result.hostFailure.empty()) {
    // Permissions that could not be read because of this host allow nothing.
    std::fprintf(stderr, "Update permissions not read: %s\n", result.hostFailure.c_str());
    return 0;
  }
  return CurrentPmPermissionMask();
}
