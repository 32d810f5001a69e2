// The controller's OEM storage requests: framing, status handling, resends
// and raw requests, over the IPMI access library.
#pragma once

#include <cstdint>
#include <string>

#include "GTWIPMITypes.h"

class GTWIPMIInterfaceImpl;

// Command byte under net function 0x30.
enum eOEMIPMIRequestType : unsigned char {
  GRAEL_STORAGE_REQUEST = 0xA2,
  GRAEL_STORAGE_TYPE = 0xAD,
  GRAEL_ACCESS_STATE = 0xAE,
  MIRELO_INFORMATION = 0xBF,
};

// Sub-commands of the storage request.
enum eGraelSubCommand : unsigned char {
  GRAEL_BEGIN_SESSION = 0x00,
  GRAEL_END_SESSION = 0x01,
  GRAEL_PARTITION_INDEX_INFO = 0x03,
  GRAEL_PARTITION_INFO = 0x04,
  GRAEL_ATTACH_PARTITIONS = 0x05,
  GRAEL_DETACH_PARTITIONS = 0x06,
  GRAEL_CREATE_DYNAMIC_PARTITION = 0x07,
  GRAEL_DELETE_DYNAMIC_PARTITION = 0x08,
  GRAEL_SECURE_UPDATE = 0x09,
  GRAEL_GET_STATUS = 0x0A,
  GRAEL_GET_STATE_FLAG = 0x10,
  GRAEL_SET_STATE_FLAG = 0x11,
  GRAEL_BEGIN_SESSION_EXTENDED = 0x12,
  GRAEL_STAGE = 0x26,
};

constexpr unsigned char GRAEL_NETFN = 0x30;

// The shared request record of every storage request, and the poll's own.
extern _GTWIPMICommandData IPMIReqBuf;
extern _GTWIPMICommandData PollReqBuf;
// The process's IPMI library object; none before InitGTWIPMILibrary and after
// ReleaseGTWIPMILibrary.
extern GTWIPMIInterfaceImpl* pGTWIPMILibHandle;

// Zeroes the whole shared request record before a storage request fills it.
void clearRequestRecord();
// Writes a 16-bit value little-endian (low byte first) at the given request bytes.
void putRequestU16(unsigned char* at, uint16_t value);

int InitGTWIPMILibrary();
int ReleaseGTWIPMILibrary();

// One command byte under 0x30 with resends, no polling and no handle adoption: 0, 1 or 2.
int OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char subCommand,
                   _GTWIPMICommandData* record, uint16_t requestLength, uint16_t responseLength);
// One storage command with resends on the retry statuses: 0 success, 1 failure, 2 pending or
// unfinished.
int ProcessGraelIPMICommand(_GTWIPMICommandData* record);
// Logs and maps response byte 2.
int GetErrorCode(_GTWIPMICommandData* record);
std::string getIPMICommandName(unsigned char subCommand);
// A raw request, up to ten attempts while the library fails; the completion code is the caller's.
bool ProcessIPMICommand(_GTWIPMICommandData* record);
// One library call, no retry.
bool ProcessIPMIReuestResponseUsingGTWIPMI(_GTWIPMICommandData* record);
// Controller cold reset: 0 sent, 1 not.
int rstMirelo();
int OEMIPMIRequestMireloReset(eOEMIPMIRequestType command, _GTWIPMICommandData* record,
                              uint16_t requestLength, uint16_t responseLength);
