/*
 * Sends storage requests to the management controller through the GTW IPMI library and turns the
 * answers into result codes that tell done, refused, unfinished and unknown outcomes apart.
 * Session commands enter at secureGrael::IPMIRequest, which fills the header bytes, lets
 * ProcessGraelIPMICommand send and resend, and polls a command that stays pending. Requests that
 * need no session tracking go through OEMIPMIRequest, and raw ones through ProcessIPMICommand,
 * which judges only whether the library succeeded. The global records are reused from call to
 * call, so a caller clears the record, writes its payload, sends, and reads the answer before the
 * next request.
 */
#include "GraelRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "GTWIPMIInterfaceImpl.h"
#include "ZarnPlatform.h"
#include "secureGrael.h"

// The poll loop also writes byte 2 of this record's response, so that byte can change after the
// command's own answer has arrived.
_GTWIPMICommandData IPMIReqBuf{};
// Kept apart from IPMIReqBuf so that status polls do not overwrite the request and answer of the
// command being followed.
_GTWIPMICommandData PollReqBuf{};
GTWIPMIInterfaceImpl* pGTWIPMILibHandle = nullptr;

namespace {

constexpr char kStoppedWaiting[] =
    "The run was told to stop or its time is up: the request is not followed further";

// Retry sends the same request again after a pause, Pending stops sending and leaves the caller to
// poll, and ErrorCode hands the raw byte to GetErrorCode.
enum class StatusHandling { Success, Fail, Pending, Retry, ErrorCode };

// A row is found by its position, with the completion code as the index, so rows must not be
// reordered or dropped. The name serves only the log: codes 2 and 6 share one text, yet 2 ends the
// sending as unfinished while 6 is sent again.
struct StatusRow {
  const char* name;
  StatusHandling handling;
};

// Statuses 1 to 22 of a storage request; 0, 20 and 23 and above go through GetErrorCode.
constexpr StatusRow kStatusRows[] = {
    {"", StatusHandling::ErrorCode},
    {"ESM_STATUS_CMD_NOT_IMPLEMENTED", StatusHandling::Fail},
    {"ESM_STATUS_CMD_PENDING", StatusHandling::Pending},
    {"ESM_STATUS_CMD_TIMEOUT", StatusHandling::Retry},
    {"ESM_STATUS_CMD_CANCELLED", StatusHandling::Fail},
    {"ESM_STATUS_CMD_ABORT", StatusHandling::Fail},
    {"ESM_STATUS_CMD_PENDING", StatusHandling::Retry},
    {"ESM_STATUS_CMD_NO_SUCH_DEVICE", StatusHandling::Fail},
    {"ESM_STATUS_DEVICE_BUSY", StatusHandling::Retry},
    {"ESM_STATUS_CMD_DEVICE_BAD", StatusHandling::Fail},
    {"ESM_STATUS_CMD_DEVICE_SPURIOUS_INTR", StatusHandling::Retry},
    {"ESM_STATUS_CMD_RESOURCE_LOCKED", StatusHandling::Fail},
    {"ESM_STATUS_CMD_INVALID_INDEX", StatusHandling::Fail},
    {"ESM_STATUS_CMD_ERROR", StatusHandling::Fail},
    {"ESM_STATUS_CMD_DATA_NOT_READY", StatusHandling::Retry},
    {"ESM_STATUS_CMD_DATA_UNDERRUN", StatusHandling::Fail},
    {"ESM_STATUS_CMD_DATA_OVERRUN", StatusHandling::Retry},
    {"ESM_STATUS_DEVICE_NOT_READY", StatusHandling::Retry},
    {"ESM_STATUS_DEVICE_EMPTY", StatusHandling::Fail},
    {"ESM_STATUS_DEVICE_FULL", StatusHandling::Fail},
    {"", StatusHandling::ErrorCode},
    {"ESM_STATUS_PENDING_DOIO_QUEUE", StatusHandling::Retry},
    {"ESM_STATUS_PENDING_BUSY_QUEUE", StatusHandling::Retry},
};

struct SubCommandName {
  unsigned char subCommand;
  const char* name;
};

// The codes have gaps (0x0C is followed by 0x10), so the table is searched by value and not
// indexed.
constexpr SubCommandName kSubCommandNames[] = {
    {0x00, "BeginGRAELSession"},      {0x01, "EndGRAELSession"},
    {0x02, "ResetGRAELSessionWD"},    {0x03, "Getpartitionindexinfo"},
    {0x04, "GetPartitionInfo"},       {0x05, "AttachPartitions"},
    {0x06, "DetachPartitions"},       {0x07, "CreateDynamicPartition"},
    {0x08, "DeleteDynamicPartition"}, {0x09, "SecureGRAELUpdate"},
    {0x0A, "GetGRAELStatus"},         {0x0B, "ChangePartitionAccessType"},
    {0x0C, "RegisterKWEFTask"},       {0x10, "getStateFlagCmd"},
    {0x11, "setStateFlagCmd"},        {0x12, "BeginGRAELSessionExtended"},
    {0x20, "BeginSecureUpdate"},      {0x22, "ProcessSecureUpdate"},
    {0x23, "EndSecureUpdate"},        {0x30, "GetVornSystemInfo"},
};

std::string hexByte(unsigned char byte) {
  // Two hex digits and the terminating zero need three bytes; the value 10 gives "0a".
  char text[4];
  std::snprintf(text, sizeof text, "%02x", byte);
  return text;
}

// " 0x.." for each of the first count bytes.
std::string dumpBytes(const unsigned char* bytes, uint32_t count) {
  // The length is a plain field of the record, so it is capped before it drives reads of the
  // buffer.
  if (count > GTWIPMI_MAX_BUFFER_LENGTH) {
    count = GTWIPMI_MAX_BUFFER_LENGTH;
  }
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    text += " 0x" + hexByte(bytes[i]);
  }
  return text;
}

void dumpRequest(const _GTWIPMICommandData& record) {
  if (!bGraelDebugLog) {
    return;
  }
  // Byte 2 is looked up as a storage sub-command only when byte 1 is the storage request code; for
  // other commands the same number would give a misleading name.
  const std::string name = record.RequestBuffer[1] == GRAEL_STORAGE_REQUEST
                               ? getIPMICommandName(record.RequestBuffer[2])
                               : " ";
  ZARN_LOG(name + " IPMIRequest[" + dumpBytes(record.RequestBuffer, record.nRequestLength) + "]\n");
}

void dumpResponse(const _GTWIPMICommandData& record) {
  if (bGraelDebugLog) {
    ZARN_LOG(" IPMIResponse[" + dumpBytes(record.ResponseBuffer, record.nResponseLength) + "]");
  }
}

}  // namespace

void clearRequestRecord() { std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf); }

// Stores the low byte first, whatever the byte order of the host: 0x1234 becomes 0x34, 0x12.
// Writing single bytes also lets the value start at an odd offset such as 3.
void putRequestU16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

// Returns the library's own result code. The handle stays set even when Initialize fails, so
// ReleaseGTWIPMILibrary is still needed to free the object.
int InitGTWIPMILibrary() {
  pGTWIPMILibHandle = new GTWIPMIInterfaceImpl();
  const _GTWIPMIConfiguration tuning = GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION;
  const int result = pGTWIPMILibHandle->Initialize(&tuning);
  ZARN_LOG(result == GTWIPMI_SUCCESS ? "Intialization of GTW IPMI Library successful"
                                     : "Intialization of GTW IPMI Library failed");
  return result;
}

// Setting the handle to null after the delete makes a second call harmless: it logs and returns 0
// without touching the library.
int ReleaseGTWIPMILibrary() {
  ZARN_LOG("InstallIPMI CPlatformLayer:UninstallFelko success");
  if (pGTWIPMILibHandle != nullptr) {
    GTWIPMIInterfaceImpl::Release();
    delete pGTWIPMILibHandle;
    pGTWIPMILibHandle = nullptr;
  }
  return 0;
}

// An unknown code gives an empty string rather than an error.
std::string getIPMICommandName(unsigned char subCommand) {
  for (const auto& entry : kSubCommandNames) {
    if (entry.subCommand == subCommand) {
      return entry.name;
    }
  }
  return "";
}

// Maps the completion code in response byte 2 to a return value: 0 to 8 come back unchanged, 0xFF
// becomes 2, and the rest become 1. That makes 1 ambiguous between a reported failure and an
// unrecognized code; only the log tells them apart.
int GetErrorCode(_GTWIPMICommandData* record) {
  const unsigned char status = record->ResponseBuffer[2];
  static const char* const kNames[] = {
      "MIRELO returned SUCCESS",
      "MIRELO returned FAILURE",
      "MIRELO returned PENDING",
      "MIRELO returned INVALID",
      "MIRELO returned OVERFLOW",
      "MIRELO returned GRAEL_DISABLED",
      "MIRELO returned GRAEL_BMAP_IMAGE_INVALID",
      "MIRELO returned GRAEL_SESSION_IN_PROGRESS",
      "MIRELO returned GRAEL_PARTITIONS_ATTACHED",
  };
  if (status <= 8) {
    ZARN_LOG(kNames[status]);
    return status;
  }
  if (status == 0xFF) {
    ZARN_LOG("MIRELO is processing");
    // The record is changed as well as the return value, because IPMIRequest looks for 2 in this
    // byte before it starts polling.
    record->ResponseBuffer[2] = 2;
    zarnSleep(GRAEL_RESEND_PAUSE_SECONDS);
    return 2;
  }
  ZARN_LOG("Unrecognized MIRELO return code [0x" + hexByte(status) + "]");
  return 1;
}

// An error answer may be shorter than a full one, so the exact length is demanded only with
// completion code 0. Where 9 bytes are expected, a 3-byte answer with code 7 is accepted, while an
// 8-byte answer with code 0 is not.
bool answerHasExpectedLength(const _GTWIPMICommandData& answer, uint32_t expectedLength) {
  if (answer.nResponseLength < 3) {
    return false;  // not even a completion code
  }
  return answer.ResponseBuffer[2] != 0 || answer.nResponseLength == expectedLength;
}

// Sends one request until it gets a final status, uses up its sends or is told to stop. The
// payload and both lengths must already be in the record. On return the record holds the last
// answer, so callers can still read the raw completion code in response byte 2.
int ProcessGraelIPMICommand(_GTWIPMICommandData* record) {
  dumpRequest(*record);
  // Every send carries the identical request and starts from the caller's response area.
  const _GTWIPMICommandData original = *record;
  // The loop has no end condition of its own; each path either returns or reaches the break of the
  // Retry case, which limits the number of sends.
  for (int send = 0;; ++send) {
    *record = original;
    const int library = ZarnPlatform::Ipmi().Request(record);
    if (library != GTWIPMI_SUCCESS) {
      ZARN_LOG("ProcessGraelIPMICommand: VEXALMCommand ERROR ");
      // A transport failure may have reached the controller with only its answer lost;
      // a request the library never sent (no record, no session, a send the driver refused,
      // which also reads completion code 1) was refused here.
      return library == GTWIPMI_TRANSPORT_FAILURE ? GRAEL_REQUEST_OUTCOME_UNKNOWN
                                                  : GRAEL_REQUEST_REFUSED;
    }
    dumpResponse(*record);
    // The expected length comes from the copy, since the length in the record now describes what
    // arrived. A malformed answer is reported as unknown, not refused, because the controller may
    // have acted on the request.
    if (!answerHasExpectedLength(*record, original.nResponseLength)) {
      ZARN_LOG("ProcessGraelIPMICommand: answer of " + std::to_string(record->nResponseLength) +
               " bytes where " + std::to_string(original.nResponseLength) + " were expected");
      return GRAEL_REQUEST_OUTCOME_UNKNOWN;
    }
    const unsigned char status = record->ResponseBuffer[2];
    // Code 0 is the normal success path: GetErrorCode logs it and returns 0. The bound keeps codes
    // of 23 and above from indexing past the table.
    if (status == 0 || status >= sizeof kStatusRows / sizeof kStatusRows[0]) {
      return GetErrorCode(record);
    }
    const StatusRow& row = kStatusRows[status];
    switch (row.handling) {
      case StatusHandling::ErrorCode:
        return GetErrorCode(record);
      case StatusHandling::Success:
        return GRAEL_REQUEST_DONE;
      case StatusHandling::Fail:
        ZARN_LOG(row.name);
        return GRAEL_REQUEST_REFUSED;
      case StatusHandling::Pending:
        ZARN_LOG(row.name);
        return GRAEL_REQUEST_UNFINISHED;
      case StatusHandling::Retry:
        ZARN_LOG(row.name);
        // Checked before the pause, so the last permitted send is not followed by a useless wait:
        // n sends have at most n - 1 pauses between them.
        if (send == GRAEL_MOST_SENDS - 1) {
          return GRAEL_REQUEST_UNFINISHED;
        }
        if (!zarnSleep(GRAEL_RESEND_PAUSE_SECONDS)) {
          ZARN_LOG(kStoppedWaiting);
          return GRAEL_REQUEST_UNFINISHED;
        }
        break;
    }
  }
}

// Fills only the first three bytes, so the caller writes its payload from byte 3 on beforehand.
// The request length counts those three bytes too: a length of 4 means one payload byte. A pending
// command is not polled here.
int OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char subCommand,
                   _GTWIPMICommandData* record, uint16_t requestLength, uint16_t responseLength) {
  record->RequestBuffer[0] = GRAEL_NETFN;
  record->RequestBuffer[1] = command;
  record->RequestBuffer[2] = subCommand;
  record->nRequestLength = requestLength;
  record->nResponseLength = responseLength;
  return ProcessGraelIPMICommand(record);
}

// True means only that the library delivered an answer; the completion code is not examined, so a
// caller that cares must read response byte 2 itself. The kind decides what a transport failure
// means: a Read is repeated, a Change is given up.
bool ProcessIPMICommand(_GTWIPMICommandData* record, RawRequestKind kind) {
  ZARN_LOG("ProcessIPMICommand Start");
  if (bGraelDebugLog) {
    ZARN_LOG(" IPMIRequest[" + dumpBytes(record->RequestBuffer, record->nRequestLength) + "]");
  }
  for (int attempt = 0; attempt < GRAEL_MOST_SENDS; ++attempt) {
    const int library = ZarnPlatform::Ipmi().Request(record);
    dumpResponse(*record);
    if (library == GTWIPMI_SUCCESS) {
      ZARN_LOG("ProcessIPMICommand Passed");
      ZARN_LOG("ProcessIPMICommand END");
      return true;
    }
    // Other library failures are still retried for a Change, since only a transport failure leaves
    // open whether the controller has already carried it out.
    if (kind == RawRequestKind::Change && library == GTWIPMI_TRANSPORT_FAILURE) {
      ZARN_LOG(
          "ProcessIPMICommand: the request may have reached the controller with its answer "
          "lost; a request that changes the controller's state is not sent again");
      break;
    }
    if (!zarnSleep(GRAEL_RESEND_PAUSE_SECONDS)) {
      ZARN_LOG(kStoppedWaiting);
      break;
    }
  }
  ZARN_LOG("ProcessIPMICommand END");
  return false;
}

// Use it only for requests that change nothing, as they are sent as Read and may be repeated after
// a lost answer. The bytes are the whole request, header included, and must fit in RequestBuffer:
// the copy goes by the list's length alone.
bool ProcessRawIPMIRequest(_GTWIPMICommandData& record,
                           std::initializer_list<unsigned char> bytes) {
  record = {};
  std::copy(bytes.begin(), bytes.end(), record.RequestBuffer);
  record.nRequestLength = static_cast<uint32_t>(bytes.size());
  record.nResponseLength = 30;
  if (!ProcessIPMICommand(&record, RawRequestKind::Read)) {
    ZARN_LOG("IPMI Command ERROR");
    return false;
  }
  return true;
}

// One send with no retry and no logging; the completion code is left for the caller to check.
bool ProcessIPMIReuestResponseUsingGTWIPMI(_GTWIPMICommandData* record) {
  return ZarnPlatform::Ipmi().Request(record) == GTWIPMI_SUCCESS;
}

// Sent as a Change, so a reset whose answer is lost is not repeated and is reported as 1 even
// though it may have taken place.
int rstMirelo() {
  _GTWIPMICommandData record{};
  record.nRequestLength = 2;
  record.nResponseLength = 0;
  record.RequestBuffer[0] = 0x06;  // application
  record.RequestBuffer[1] = 0x02;  // cold reset
  if (ProcessIPMICommand(&record, RawRequestKind::Change)) {
    return 0;
  }
  ZARN_LOG("VEXALMCommand ERROR from Mirelo reset");
  return 1;
}

// The caller's payload starts at byte 2 here, not 3, as no sub-command is written. The result is 1
// both when no answer came and when GetErrorCode maps the answer to 1.
int OEMIPMIRequestMireloReset(eOEMIPMIRequestType command, _GTWIPMICommandData* record,
                              uint16_t requestLength, uint16_t responseLength) {
  record->RequestBuffer[0] = 0x0B;
  record->RequestBuffer[1] = command;
  record->nRequestLength = requestLength;
  record->nResponseLength = responseLength;
  if (ProcessIPMICommand(record, RawRequestKind::Change)) {
    return GetErrorCode(record);
  }
  ZARN_LOG("VEXALMCommand ERROR from Mirelo reset");
  return 1;
}

// The record must really be a _GTWIPMICommandData, as the cast is unchecked, with its payload from
// byte 3 on already written. Beyond what OEMIPMIRequest does, it takes over a new session handle,
// follows a pending command to its end and keeps the drop box flag up to date.
int secureGrael::IPMIRequest(unsigned char subCommand, void* record, uint16_t requestLength,
                             uint16_t responseLength) {
  auto* request = static_cast<_GTWIPMICommandData*>(record);
  request->RequestBuffer[0] = GRAEL_NETFN;
  request->RequestBuffer[1] = GRAEL_STORAGE_REQUEST;
  request->RequestBuffer[2] = subCommand;
  request->nRequestLength = requestLength;
  request->nResponseLength = responseLength;
  int rc = ProcessGraelIPMICommand(request);
  if (rc == GRAEL_REQUEST_DONE) {
    adoptSessionHandle(subCommand, *request);
  } else {
    if (bGraelDebugLog) {
      ZARN_LOG(" IPMIRequest completion code =" + hexByte(request->ResponseBuffer[2]));
    }
    // Only a real answer that said "pending" is followed; after a transport
    // failure the response bytes are those of an earlier answer.
    if (rc == GRAEL_REQUEST_UNFINISHED && request->ResponseBuffer[2] == 2 &&
        PollGraelCmdComplete(3000, subCommand)) {
      // The poll stores the final status in IPMIReqBuf, so rc turns into 0 here when the caller's
      // record is that one.
      rc = request->ResponseBuffer[2];
    }
  }
  // Comes after the polling, so that a delete which first answered "pending" and then finished can
  // still clear the flag.
  noteDropBoxRequest(subCommand, rc);
  return rc;
}

// Only a begin answer names the session: bytes 3..4 of any other answer are
// data the client cannot vouch for, and taking them would make every later
// request, the session end included, carry a handle the controller does not know.
void secureGrael::adoptSessionHandle(unsigned char subCommand, const _GTWIPMICommandData& answer) {
  if (subCommand != GRAEL_BEGIN_SESSION && subCommand != GRAEL_BEGIN_SESSION_EXTENDED) {
    return;
  }
  // The low byte comes first: bytes 0x34, 0x12 give handle 0x1234. A handle of 0 is ignored below
  // and the previous one stays.
  const uint16_t handle =
      static_cast<uint16_t>(answer.ResponseBuffer[3] | (answer.ResponseBuffer[4] << 8));
  if (handle != 0) {
    session.handle = handle;
    if (bGraelDebugLog) {
      ZARN_LOG("New Grael Handle = " + std::to_string(handle));
    }
  }
}

// Keeps track of a drop box that this client may have made, so that every way
// out deletes it: a create (or a secure update's begin) that the controller may
// have carried out counts until a delete (or the secure update's end) succeeds.
void secureGrael::noteDropBoxRequest(unsigned char subCommand, int rc) {
  switch (subCommand) {
    case GRAEL_CREATE_DYNAMIC_PARTITION:
    case GRAEL_BEGIN_SECURE_UPDATE:
      // Unfinished and unknown outcomes count as well, because the controller may have made the
      // partition; only a clear refusal rules that out.
      if (rc != GRAEL_REQUEST_REFUSED) {
        dropBoxMayExist = true;
      }
      break;
    case GRAEL_DELETE_DYNAMIC_PARTITION:
    case GRAEL_END_SECURE_UPDATE:
      if (rc == GRAEL_REQUEST_DONE) {
        dropBoxMayExist = false;
      }
      break;
    default:
      break;
  }
}

// Asks for the status of a sub-command about once a second, at most count times, so the 3000
// passed by IPMIRequest allows at least 50 minutes. It sends through OEMIPMIRequest, which does
// not poll, so a pending status request cannot start a second poll loop inside this one.
bool secureGrael::PollGraelCmdComplete(int count, unsigned char subCommand) {
  if (!IsSessionActive() || count < 1) {
    return PollReqBuf.ResponseBuffer[5] == 0;
  }
  // Only a status the controller answered in full counts: the bytes of a lost
  // or malformed answer say nothing about the command.
  int lastStatus = -1;
  try {
    for (int n = 0; n < count; ++n) {
      ZARN_LOG("Polling Count " + std::to_string(n) + " \n ");
      if (!zarnSleep(1)) {
        ZARN_LOG(kStoppedWaiting);
        break;
      }
      // Clearing the record each round keeps an earlier round's status from being taken for a new
      // one when no answer arrives.
      std::memset(&PollReqBuf, 0, sizeof PollReqBuf);
      putRequestU16(PollReqBuf.RequestBuffer + 3, session.handle);
      PollReqBuf.RequestBuffer[5] = subCommand;
      const int rc = OEMIPMIRequest(GRAEL_STORAGE_REQUEST, GRAEL_GET_STATUS, &PollReqBuf, 8, 7);
      if (bGraelDebugLog) {
        ZARN_LOG(" PollGraelCmdComplete IPMIResponse[" + dumpBytes(PollReqBuf.ResponseBuffer, 7) +
                 "]");
      }
      const unsigned char status = PollReqBuf.ResponseBuffer[5];
      // Once the status request itself is refused, lastStatus can only be -1 or 2, so leaving the
      // loop reports failure.
      if (rc == GRAEL_REQUEST_REFUSED) {
        ZARN_LOG("SubCmdStatus: " + hexByte(status));
        ZARN_LOG("GetGRAELStatus Command returned: FAILURE.  Breaking out of Poll Loop");
        break;
      }
      if (rc == GRAEL_REQUEST_DONE) {
        ZARN_LOG("SubCmdStatus: " + hexByte(status));
        // Handed over through the followed command's own record, where IPMIRequest reads it. A
        // final error status lands there too, although the method then returns false.
        IPMIReqBuf.ResponseBuffer[2] = status;
        lastStatus = status;
        // Status 2 means still running and uses up one more count; any other value is final,
        // whether success or error.
        if (status != 2) {
          break;
        }
        continue;
      }
      // An unfinished or lost status answer does not end the polling; it only uses up one of the
      // counts.
      ZARN_LOG("SubCmdStatus: ");
      ZARN_LOG(" PollGraelCmdComplete Response = " + std::string(1, static_cast<char>(rc)));
    }
  } catch (...) {
    ZARN_LOG("Generic Exception caught");
    return false;
  }
  // True only if the last complete answer said 0. With no complete answer the value is still -1,
  // and after a stop or the last count it may be 2.
  return lastStatus == 0;
}
