// The short controller queries that the front end needs for branding, lockdown, the controller
// generation and the controller reset, each one OEM or standard IPMI request. The requests go
// through a channel so that the bridge can use the IPMI library and tests can script answers.
#pragma once

#include <cstdint>

#include "GTWIPMITypes.h"

// One raw request through the IPMI library: 0 when an answer is in the record.
class IBrandIpmiChannel {
 public:
  virtual ~IBrandIpmiChannel() = default;
  virtual int Request(_GTWIPMICommandData& record) = 0;
  // Pauses between the steps of a storage session (seconds).
  virtual void Sleep(unsigned seconds) = 0;
};

class GTWIPMIInterfaceImpl;

// The channel over the IPMI library's handle (not owned).
class GTWBrandIpmiChannel : public IBrandIpmiChannel {
 public:
  explicit GTWBrandIpmiChannel(GTWIPMIInterfaceImpl& library) : mLibrary(library) {}
  int Request(_GTWIPMICommandData& record) override;
  void Sleep(unsigned seconds) override;

 private:
  GTWIPMIInterfaceImpl& mLibrary;
};

// The lockdown answer kept between queries: the flag and the completion code of the last refusal.
struct BrandLockdownState {
  uint8_t flag = 0;
  uint64_t refusalCode = 0;
};

class IPMIBrandDetails {
 public:
  explicit IPMIBrandDetails(IBrandIpmiChannel& channel) : mChannel(channel) {}

  // Updates `state` from the controller's answer; an unusable answer leaves it as it was.
  void QueryLockdown(BrandLockdownState& state);
  // 0 no brand data, 1 default brand, 2..4 branded, -1 refused; 0 when no answer came.
  int32_t GetPMStatus();
  // malloc'ed texts, or null when the controller gave none.
  char* GetProductName();
  char* GetDefaultProductName();
  char* GetDefaultSystemID();
  bool IsSystemT7();
  // True when the request was delivered, whatever the completion code.
  bool SendColdReset();

  // Storage-session requests that the front end does not make.
  int EndSecureUpdate(uint16_t handle);
  int CloseGraelSession(uint16_t handle);
  int GetBrandInformationPath();

 private:
  // A zeroed record holding the request bytes and the expected response length.
  static _GTWIPMICommandData MakeRecord(const unsigned char* request, uint32_t requestLength,
                                        uint32_t responseLength);
  char* QueryName(unsigned char selector, uint32_t responseLength, const char* logFormat);
  // Sends a read: an answer "processing" (0xFF) is asked again a few times, 50 ms apart, since
  // reading twice changes nothing. Requests that change the controller go out once.
  int Read(_GTWIPMICommandData& record);
  // Sends, once, a storage-session request that names the session by its handle and ends in
  // `zeroBytes` zeros.
  int SendForSession(unsigned char subcommand, uint16_t handle, uint32_t zeroBytes,
                     uint32_t responseLength);

  IBrandIpmiChannel& mChannel;
};
