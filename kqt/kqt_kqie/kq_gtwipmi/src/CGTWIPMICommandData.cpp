/*
 * Wraps the caller's request record without copying it: reads and writes go straight through to
 * that record, which must outlive the wrapper. The tuning accessors go one step further, through
 * the record's configuration pointer, which may be null when the wrapper is made.
 * GTWIPMISession::ProcessCommand therefore attaches the session's tuning to such a record before
 * the processor runs. The buffer setters bound the length before they change anything.
 */
#include "CGTWIPMICommandData.h"

#include <cstring>

#include "GTWIPMILog.h"

// The record must not be null; IPMIRequest refuses that before it gets here. Clearing all 255
// response bytes keeps an earlier answer from being read as the new one when the record is reused.
CGTWIPMICommandData::CGTWIPMICommandData(_GTWIPMICommandData* commandData)
    : mCommandData(commandData) {
  GTWIPMI_INFO("CGTWIPMICommandData::CGTWIPMICommandData() Entering");
  std::memset(mCommandData->ResponseBuffer, 0, sizeof mCommandData->ResponseBuffer);
  if (mCommandData->pConfiguration != nullptr) {
    mCommandData->pConfiguration->nPollingByte = 0;
    mCommandData->pConfiguration->nPollingStatus = 0;
  }
  GTWIPMI_INFO("CGTWIPMICommandData::CGTWIPMICommandData() Leaving");
}

CGTWIPMICommandData::~CGTWIPMICommandData() {
  GTWIPMI_INFO("CGTWIPMICommandData::~CGTWIPMICommandData() Entering");
  GTWIPMI_INFO("CGTWIPMICommandData::~CGTWIPMICommandData() Leaving");
}

unsigned CGTWIPMICommandData::GetPollInterval() const {
  return mCommandData->pConfiguration->nPollInterval;
}
void CGTWIPMICommandData::SetPollInterval(unsigned value) {
  mCommandData->pConfiguration->nPollInterval = value;
}
unsigned CGTWIPMICommandData::GetPollCount() const {
  return mCommandData->pConfiguration->nPollCount;
}
void CGTWIPMICommandData::SetPollCount(unsigned value) {
  mCommandData->pConfiguration->nPollCount = value;
}
unsigned CGTWIPMICommandData::GetRetryCount() const {
  return mCommandData->pConfiguration->nRetryCount;
}
void CGTWIPMICommandData::SetRetryCount(unsigned value) {
  mCommandData->pConfiguration->nRetryCount = value;
}
unsigned CGTWIPMICommandData::GetRetryInterval() const {
  return mCommandData->pConfiguration->nRetryInterval;
}
void CGTWIPMICommandData::SetRetryInterval(unsigned value) {
  mCommandData->pConfiguration->nRetryInterval = value;
}
unsigned CGTWIPMICommandData::GetPollingByte() const {
  return mCommandData->pConfiguration->nPollingByte;
}
unsigned char CGTWIPMICommandData::GetPollingStatus() const {
  return mCommandData->pConfiguration->nPollingStatus;
}

void CGTWIPMICommandData::SetPollingByteStatus(unsigned pollingByte, unsigned char pollingStatus) {
  mCommandData->pConfiguration->nPollingByte = pollingByte;
  mCommandData->pConfiguration->nPollingStatus = pollingStatus;
}

// 0xFFFFFFFF in nPollingByte is the mark for no polling. The constructor's reset to 0 therefore
// counts as polling required, until SetPollingByteStatus stores the mark.
bool CGTWIPMICommandData::IsPollingRequired() const {
  if (mCommandData->pConfiguration->nPollingByte == 0xFFFFFFFFu) {
    GTWIPMI_INFO(" CGTWIPMICommandData::IsPollingRequired(), Polling is not required ");
    return false;
  }
  GTWIPMI_INFO(" CGTWIPMICommandData::IsPollingRequired(), Polling is required ");
  return true;
}

_GTWIPMIConfiguration* CGTWIPMICommandData::GetConfigurationData() const {
  return mCommandData->pConfiguration;
}
// Stores only the pointer, so later calls of the tuning setters change the object given here.
void CGTWIPMICommandData::SetConfigurationData(_GTWIPMIConfiguration* configuration) {
  mCommandData->pConfiguration = configuration;
}

unsigned char* CGTWIPMICommandData::GetRequestBufferData() { return mCommandData->RequestBuffer; }
// The offset is not checked and must stay below 255. Offset 2 gives the completion code, after net
// function and command.
unsigned char* CGTWIPMICommandData::GetResponseBufferData(unsigned offset) {
  return mCommandData->ResponseBuffer + offset;
}
unsigned CGTWIPMICommandData::GetRequestBufferLength() const {
  return mCommandData->nRequestLength;
}
unsigned CGTWIPMICommandData::GetResponseBufferLength() const {
  return mCommandData->nResponseLength;
}
void CGTWIPMICommandData::SetResponseBufferLength(unsigned length) {
  mCommandData->nResponseLength = length;
}

// A length of 255 still fits; 256 is logged and leaves the record as it was, with no error
// returned. Null data sets the length alone and keeps the bytes.
void CGTWIPMICommandData::SetRequestBufferData(const unsigned char* data, unsigned length) {
  if (length > GTWIPMI_MAX_BUFFER_LENGTH) {
    GTWIPMI_ERROR(
        "CGTWIPMICommandData::SetRequestBufferData(), Requested Buffer length is greater than "
        "Maximum Request length");
    return;
  }
  mCommandData->nRequestLength = length;
  if (data != nullptr) std::memcpy(mCommandData->RequestBuffer, data, length);
}

void CGTWIPMICommandData::SetResponseBufferData(const unsigned char* data, unsigned length) {
  if (length > GTWIPMI_MAX_BUFFER_LENGTH) {
    GTWIPMI_ERROR(
        "CGTWIPMICommandData::SetResponseBufferData(), Response length is greater than Maximum "
        "Buffer length");
    return;
  }
  // Bytes beyond the new length keep their values, which are the constructor's zeros if nothing
  // longer was stored before.
  mCommandData->nResponseLength = length;
  if (data != nullptr) std::memcpy(mCommandData->ResponseBuffer, data, length);
}
