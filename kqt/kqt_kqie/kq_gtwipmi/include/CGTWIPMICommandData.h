// The library's view of a caller's request record for the length of one request.
#pragma once

#include "GTWIPMITypes.h"

class CGTWIPMICommandData {
 public:
  // Clears the response bytes and the polling fields of the named tuning record.
  explicit CGTWIPMICommandData(_GTWIPMICommandData* commandData);
  virtual ~CGTWIPMICommandData();
  CGTWIPMICommandData(const CGTWIPMICommandData&) = delete;
  CGTWIPMICommandData& operator=(const CGTWIPMICommandData&) = delete;

  // Tuning accessors: pConfiguration must name a record.
  unsigned GetPollInterval() const;
  void SetPollInterval(unsigned value);
  unsigned GetPollCount() const;
  void SetPollCount(unsigned value);
  unsigned GetRetryCount() const;
  void SetRetryCount(unsigned value);
  unsigned GetRetryInterval() const;
  void SetRetryInterval(unsigned value);
  unsigned GetPollingByte() const;
  unsigned char GetPollingStatus() const;
  void SetPollingByteStatus(unsigned pollingByte, unsigned char pollingStatus);
  bool IsPollingRequired() const;

  _GTWIPMIConfiguration* GetConfigurationData() const;
  void SetConfigurationData(_GTWIPMIConfiguration* configuration);

  unsigned char* GetRequestBufferData();
  unsigned char* GetResponseBufferData(unsigned offset);
  unsigned GetRequestBufferLength() const;
  unsigned GetResponseBufferLength() const;
  void SetResponseBufferLength(unsigned length);
  void SetRequestBufferData(const unsigned char* data, unsigned length);
  void SetResponseBufferData(const unsigned char* data, unsigned length);

 private:
  _GTWIPMICommandData* mCommandData;
};
