// The Quenmark update permissions of controllers before T7: the brand status and names over OEM
// IPMI, the brand-data folder copied from the controller's virtual disk, and RUKCtrl.xml read
// from the copy into process-wide permission flags.
#pragma once

#include <cstdint>
#include <string>

#include "IPMIBrandDetails.h"
#include "USBDevice.h"
#include "kq_bridge/update_permission_mask.h"

// Quenmark folder kinds on the virtual disk.
enum PmDataKind {
  PM_KIND_MIRELO = 1,
  PM_KIND_BIOS = 2,
  PM_KIND_PNX = 3,
  PM_KIND_DIAGS = 4,
  PM_KIND_KANZO = 5,
  PM_KIND_QOV = 6,
  PM_KIND_RUK = 7,
  PM_KIND_COMMON = 8,
};

// Commands of ProcessCommand.
enum PmCommand : uint32_t {
  PM_GET_STATUS = 0,
  PM_GET_BRAND_NAME = 1,
  PM_GET_DEFAULT_BRAND_NAME = 2,
  PM_GET_DATA = 3,
  PM_END_SECURE_UPDATE = 4,
  PM_GET_LOCKDOWN = 6,
};

struct PmCommandRecord {
  int32_t dataLength = 0;
  unsigned char data[256] = {};
  int32_t kind = 0;
  unsigned char handle[2] = {};  // storage-session handle, low byte first
};

struct PmDataResult {
  int32_t status = 0;  // 0 data complete, 1 no brand data, -1 error
  int32_t mode = 1;
  std::string brandName;
  std::string defaultBrandName;
  std::string dataFolder;  // set only when the copy succeeded
  std::string errorText;
  uint8_t lockdown = 0;
  std::string manufacturerName;
  bool hasBrandName = false, hasDefaultBrandName = false, hasDataFolder = false,
       hasErrorText = false;
  // Why this host could not give the collection its private folders; the permissions are then
  // unknown, which is not the same as a brand without data.
  std::string hostFailure;
  // The private folder that holds the copy; it goes with the result.
  PrivateFolder copyFolder;
};

// Where the collector's IPMI requests go; null restores the IPMI library. Returns the previous.
IBrandIpmiChannel* SetPmIpmiChannel(IBrandIpmiChannel* channel);
// Where the private folder for the brand-data copy ("vorn." and six random characters) is made
// (default /tmp); tests point it elsewhere.
void SetPmScratchParent(const std::string& parent);

bool InitPmIpmiLibrary();
int32_t ReleasePmIpmiLibrary();
int32_t ProcessCommand(uint32_t command, PmCommandRecord* record);
int32_t CollectPmData(int32_t kind, PmDataResult& result);
void ParseUpdateControlFile(const std::string& dataFolder);
// The disk step alone, on the record of an earlier collection: true when the copy succeeded.
bool RunPmDiskStep(PmCommandRecord* record, PmDataResult& result);
// Whether the controller reports the lockdown (command 6).
bool QueryPmLockdown(PmCommandRecord* record);
// The UpdatePermissionMask bits 0-3 of the current flags.
uint32_t CurrentPmPermissionMask();
// The whole entry: standard error on the null device while collecting, 255 when that fails; 0
// (nothing allowed) when the host could not give the collection its private folders, with the
// reason written to standard error once it is back.
uint32_t CollectPmUpdatePermissions();
