/*
 * Builds fixed IPMI request records, sends them through the channel and decodes the answers at
 * fixed byte offsets. Queries pass through Read, which may send the same record several times; the
 * reset and the session requests go straight to the channel. The decoders check the library result
 * first, then the completion code, and take data bytes only after both report success. Nothing is
 * cached here: the lockdown state belongs to the caller, and so do the returned texts.
 */
#include "IPMIBrandDetails.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ControllerGeneration.h"
#include "GTWIPMIInterfaceImpl.h"
#include "GTWIPMILog.h"
#include "GTWIPMIPlatform.h"
#include "HostProcess.h"

#define BRAND_LOG_DEBUG(...) GTWIPMI_LOG(GTWLogDebug, __VA_ARGS__)

namespace {

// Response byte offsets: 0 net function, 1 command, 2 completion code, data from 3.
constexpr unsigned kCompletionCode = 2;
// "Processing": the IPMI library hands it back instead of sending the request again.
constexpr unsigned char kProcessing = 0xFF;
// A read answered "processing" is asked this often in all, as often and as far apart as the
// library's built-in tuning sends a request.
constexpr int kReadAttempts = 5;
constexpr std::chrono::milliseconds kReadPause{50};
// A session request: net function, command, subcommand, the handle (low byte first), then zeros.
constexpr uint32_t kSessionHead = 5;
constexpr size_t kSessionRequestRoom = 16;

// A malloc'ed, zero-filled copy of `text`; null when memory runs out.
char* DuplicateForCaller(const char* text, size_t length) {
  // The extra byte stays zero and ends the text, so `text` needs no terminator within `length`; a
  // length of 0 gives an allocated empty string, not null.
  char* copy = static_cast<char*>(std::calloc(length + 1, 1));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

}  // namespace

int GTWBrandIpmiChannel::Request(_GTWIPMICommandData& record) {
  return mLibrary.IPMIRequest(&record);
}

void GTWBrandIpmiChannel::Sleep(unsigned seconds) { sleep_in_ms(seconds * 1000ULL); }

int IPMIBrandDetails::Read(_GTWIPMICommandData& record) {
  for (int attempt = 1;; ++attempt) {
    const int result = mChannel.Request(record);
    // The order of the tests puts pauses only between two sends: five "processing" answers cost
    // four pauses, 200 ms in all. A sleep that reports false ends the asking early. The caller can
    // therefore still get success with 0xFF as the completion code and has to handle it.
    if (result != GTWIPMI_SUCCESS || record.ResponseBuffer[kCompletionCode] != kProcessing ||
        attempt == kReadAttempts || !HostProcess::Sleeper().Sleep(kReadPause)) {
      return result;
    }
  }
}

_GTWIPMICommandData IPMIBrandDetails::MakeRecord(const unsigned char* request,
                                                 uint32_t requestLength, uint32_t responseLength) {
  _GTWIPMICommandData record;
  // Response bytes that no answer fills stay zero, which QueryName relies on to end its text. The
  // caller keeps requestLength within RequestBuffer.
  std::memset(&record, 0, sizeof(record));
  std::memcpy(record.RequestBuffer, request, requestLength);
  record.nRequestLength = requestLength;
  record.nResponseLength = responseLength;
  return record;
}

void IPMIBrandDetails::QueryLockdown(BrandLockdownState& state) {
  GTWIPMI_INFO("Entering getlockdownstatus function");
  static const unsigned char kRequest[] = {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 32);
  if (Read(record) == GTWIPMI_SUCCESS) {
    const unsigned char code = record.ResponseBuffer[kCompletionCode];
    if (code == 0x00) {
      // Byte 10 is reduced to 0 or 1, so 0x02 sets the flag to 1. Clearing the code keeps an old
      // refusal from outliving a good answer.
      state.flag = record.ResponseBuffer[10] != 0 ? 1 : 0;
      state.refusalCode = 0;
    } else if (code == 0x01 || code == 0x03 || code == 0x05 || code == 0xC1) {
      // These refusals also drop a lock seen earlier. Other codes, including a remaining 0xFF,
      // match neither branch and leave both fields alone.
      state.flag = 0;
      state.refusalCode = code;
    }
  }
  GTWIPMI_INFO("Exiting getlockdownstatus function");
}

int32_t IPMIBrandDetails::GetPMStatus() {
  GTWIPMI_INFO("Entered GetPMStatus Command ");
  static const unsigned char kRequest[] = {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 32);
  if (Read(record) != GTWIPMI_SUCCESS) return 0;
  const unsigned char code = record.ResponseBuffer[kCompletionCode];
  if (code == 0x01 || code == 0x03 || code == 0xC1) return 0;
  if (code == 0x05) return 1;
  // A 0xFF left after the last attempt ends here as -1, whereas a request that failed outright has
  // already returned 0.
  if (code != 0x00) return -1;
  // Only the low byte of the reported length counts: 0x100 is taken as 0 and returns 0 even when
  // byte 5 holds 4.
  if ((record.nResponseLength & 0xFF) <= 1) return 0;
  return record.ResponseBuffer[5];
}

// Serves both name queries, which differ in selector and expected length. Null means no usable
// answer or no memory; an empty name is still an allocation that the caller has to free.
char* IPMIBrandDetails::QueryName(unsigned char selector, uint32_t responseLength,
                                  const char* logFormat) {
  const unsigned char request[] = {0x30, 0xA9, selector, 0x00, 0x00, 0x00};
  _GTWIPMICommandData record = MakeRecord(request, sizeof(request), responseLength);
  char* name = nullptr;
  if (Read(record) == GTWIPMI_SUCCESS && record.ResponseBuffer[kCompletionCode] == 0) {
    // The zeroed record ends the text at the latest at the end of the response buffer.
    const char* text = reinterpret_cast<const char*>(record.ResponseBuffer + 5);
    name = DuplicateForCaller(text, strnlen(text, GTWIPMI_MAX_BUFFER_LENGTH - 5));
  }
  BRAND_LOG_DEBUG(logFormat, name != nullptr ? name : "(null)");
  return name;
}

char* IPMIBrandDetails::GetProductName() { return QueryName(0x14, 22, "Product Name is %s"); }

char* IPMIBrandDetails::GetDefaultProductName() {
  return QueryName(0x13, 23, "Default Product Name is %s");
}

char* IPMIBrandDetails::GetDefaultSystemID() {
  static const unsigned char kRequest[] = {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 5);
  if (Read(record) != GTWIPMI_SUCCESS || record.ResponseBuffer[kCompletionCode] != 0) {
    return nullptr;
  }
  // Low byte first: 0xCD in byte 4 and 0xAB in byte 5 give 0xABCD.
  const unsigned value = record.ResponseBuffer[4] | (record.ResponseBuffer[5] << 8);
  char digits[8];
  // Two bytes reach at most FFFF, so four digits and the terminator fit; the padding turns 5 into
  // "0005".
  std::snprintf(digits, sizeof(digits), "%04X", value);
  char* id = DuplicateForCaller(digits, std::strlen(digits));
  BRAND_LOG_DEBUG("System ID is %s", id != nullptr ? id : "(null)");
  return id;
}

bool IPMIBrandDetails::IsSystemT7() {
  static const unsigned char kRequest[] = {0x30, 0xBD};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 9);
  if (Read(record) != GTWIPMI_SUCCESS || record.ResponseBuffer[kCompletionCode] != 0) {
    return false;
  }
  const unsigned char generation = record.ResponseBuffer[8];
  BRAND_LOG_DEBUG("System Gen code = %d\n", generation);
  return kq_generation::IsT7OrLater(kq_generation::FromGenerationByte(generation));
}

bool IPMIBrandDetails::SendColdReset() {
  GTWIPMI_INFO("Entering send_mirelo_reset_cmd function");
  static const unsigned char kRequest[] = {0x06, 0x02};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 10);
  // Bypasses Read so that a "processing" answer cannot cause a second reset.
  return mChannel.Request(record) == GTWIPMI_SUCCESS;
}

int IPMIBrandDetails::SendForSession(unsigned char subcommand, uint16_t handle, uint32_t zeroBytes,
                                     uint32_t responseLength) {
  // The initializer zeroes the rest of the array, which supplies the trailing zeros, so
  // kSessionHead + zeroBytes must not exceed kSessionRequestRoom. Handle 0x1234 goes out as 0x34,
  // 0x12.
  const unsigned char request[kSessionRequestRoom] = {0x30, 0xA2, subcommand,
                                                      static_cast<unsigned char>(handle & 0xFF),
                                                      static_cast<unsigned char>(handle >> 8)};
  _GTWIPMICommandData record = MakeRecord(request, kSessionHead + zeroBytes, responseLength);
  return mChannel.Request(record);
}

int IPMIBrandDetails::EndSecureUpdate(uint16_t handle) {
  BRAND_LOG_DEBUG("In SEBrandDetails::EndSecureUpdate Function");
  return SendForSession(0x23, handle, 4, 32);
}

int IPMIBrandDetails::CloseGraelSession(uint16_t handle) {
  BRAND_LOG_DEBUG("In IPMIBrandDetails::CloseGraelSession Function");
  return SendForSession(0x01, handle, 2, 5);
}

// Begins a session, waits, then ends the update and closes the session under the handle taken from
// the answer. It returns 0 on every path, so the value says nothing about the outcome.
int IPMIBrandDetails::GetBrandInformationPath() {
  static const unsigned char kRequest[] = {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0, 0, 0, 0, 0, 0};
  _GTWIPMICommandData record = MakeRecord(kRequest, sizeof(kRequest), 32);
  if (mChannel.Request(record) != GTWIPMI_SUCCESS) return 0;
  if (record.ResponseBuffer[kCompletionCode] != 0) {
    BRAND_LOG_DEBUG("GetBrandInformationPath:Begin Secure Grael Update Command Failed");
    return 0;
  }
  const unsigned char low = record.ResponseBuffer[5];
  const unsigned char high = record.ResponseBuffer[6];
  if (low == 0 || high == 0) return 0;
  const uint16_t handle = static_cast<uint16_t>(low | (high << 8));
  mChannel.Sleep(3);
  // The close is sent even when the end request failed, so one failure does not keep the other
  // step from being tried.
  const int ended = EndSecureUpdate(handle);
  const int closed = CloseGraelSession(handle);
  if (ended != GTWIPMI_SUCCESS && closed != GTWIPMI_SUCCESS) {
    BRAND_LOG_DEBUG("GetBrandInformationPath: EndGraelUpdate IPMIRequest Failed");
  } else {
    BRAND_LOG_DEBUG("GetBrandInformationPath: SecureGraelUpdate & EndGraelUpdate Successful");
  }
  return 0;
}
