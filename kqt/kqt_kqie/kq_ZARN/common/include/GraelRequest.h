// The controller's OEM storage requests: framing, status handling, resends
// and raw requests, over the IPMI access library.
#pragma once

#include <cstdint>
#include <initializer_list>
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
  GRAEL_BEGIN_SECURE_UPDATE = 0x20,
  GRAEL_PROCESS_SECURE_UPDATE = 0x22,
  GRAEL_END_SECURE_UPDATE = 0x23,
  GRAEL_STAGE = 0x26,
};

constexpr unsigned char GRAEL_NETFN = 0x30;
// The storage requests' resend policy: a request the controller answers with a
// retry status, or the library could not deliver, is sent at most ten times;
// a stage request is sent again at most ten times after its first send. Two
// seconds pass between two sends.
constexpr int GRAEL_MOST_SENDS = 10;
constexpr unsigned GRAEL_RESEND_PAUSE_SECONDS = 2;
// The controller's answer to a begin while another session holds the storage.
constexpr unsigned char GRAEL_STATUS_SESSION_IN_PROGRESS = 0x07;

// Results of the storage request layer (ProcessGraelIPMICommand, OEMIPMIRequest,
// secureGrael::IPMIRequest).
enum eGraelRequestResult : int {
  GRAEL_REQUEST_DONE = 0,
  // The controller answered a failure status, or the request could not be sent.
  GRAEL_REQUEST_REFUSED = 1,
  // The controller said pending and the command did not settle on success, or it
  // kept a retry status through every send.
  GRAEL_REQUEST_UNFINISHED = 2,
  // No answer that can be trusted: it was lost, came too late or had the wrong
  // length. The controller may have carried the request out; a caller whose
  // request changes the controller asks its state before deciding, never resends
  // blindly.
  GRAEL_REQUEST_OUTCOME_UNKNOWN = 3,
};

// The shared request record of every storage request, and the poll's own.
extern _GTWIPMICommandData IPMIReqBuf;
extern _GTWIPMICommandData PollReqBuf;
// The process's IPMI library object; none before InitGTWIPMILibrary and after
// ReleaseGTWIPMILibrary.
extern GTWIPMIInterfaceImpl* pGTWIPMILibHandle;

// Whether an answer can be trusted: it carries a completion code and, when that is 0, is exactly
// as long as the request expects.
bool answerHasExpectedLength(const _GTWIPMICommandData& answer, uint32_t expectedLength);
// Zeroes the whole shared request record before a storage request fills it.
void clearRequestRecord();
// Writes a 16-bit value little-endian (low byte first) at the given request bytes.
void putRequestU16(unsigned char* at, uint16_t value);

int InitGTWIPMILibrary();
int ReleaseGTWIPMILibrary();

// One command byte under 0x30 with resends, no polling and no handle adoption
// (eGraelRequestResult).
int OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char subCommand,
                   _GTWIPMICommandData* record, uint16_t requestLength, uint16_t responseLength);
// One storage command with resends on the retry statuses (eGraelRequestResult; 2 for a
// pending status, which the caller follows). The answer must carry its status and, on
// success, exactly the response length the record names.
int ProcessGraelIPMICommand(_GTWIPMICommandData* record);
// Logs and maps response byte 2.
int GetErrorCode(_GTWIPMICommandData* record);
std::string getIPMICommandName(unsigned char subCommand);
// What a raw request does to the controller: a read may be sent again after any library
// failure; a change (a reset, a power cycle) only when the library never sent it, since after a
// transport failure the controller may have carried it out.
enum class RawRequestKind { Read, Change };
// A raw request, up to ten attempts while the library fails as `kind` allows; the completion
// code is the caller's.
bool ProcessIPMICommand(_GTWIPMICommandData* record, RawRequestKind kind);
// A raw request of the given bytes (network function first) whose answer is read up to 30
// bytes into the record; false, with the failure logged, when every attempt failed.
bool ProcessRawIPMIRequest(_GTWIPMICommandData& record, std::initializer_list<unsigned char> bytes);
// One library call, no retry.
bool ProcessIPMIReuestResponseUsingGTWIPMI(_GTWIPMICommandData* record);
// Controller cold reset: 0 sent, 1 not.
int rstMirelo();
int OEMIPMIRequestMireloReset(eOEMIPMIRequestType command, _GTWIPMICommandData* record,
                              uint16_t requestLength, uint16_t responseLength);
