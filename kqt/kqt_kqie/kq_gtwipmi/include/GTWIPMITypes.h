// Request and tuning records of the IPMI access library. Callers in every
// deliverable build their requests in these plain records, so their layout is
// part of the library's binary contract.
#pragma once

#include <cstddef>
#include <cstdint>

// Room of each byte buffer of a request record (net function, command, data).
constexpr unsigned GTWIPMI_MAX_BUFFER_LENGTH = 255;

// Tuning of one request; the built-in application default is 60, 5, 5, 50, 0, 0.
struct _GTWIPMIConfiguration {
  uint32_t nPollInterval;
  uint32_t nPollCount;
  uint32_t nRetryCount;     // receive rounds after one send, and the most sends of one request
  uint32_t nRetryInterval;  // milliseconds between failed rounds and between sends
  uint32_t nPollingByte;
  uint8_t nPollingStatus;
};

// One raw IPMI request and its answer, owned and filled by the caller.
struct _GTWIPMICommandData {
  _GTWIPMIConfiguration* pConfiguration;  // none: the session's tuning
  uint32_t nRequestLength;                // net function and command included
  uint32_t nResponseLength;               // out: driver bytes (completion code and data) plus 2
  unsigned char RequestBuffer[GTWIPMI_MAX_BUFFER_LENGTH];   // netfn, cmd, data...
  unsigned char ResponseBuffer[GTWIPMI_MAX_BUFFER_LENGTH];  // netfn, cmd, completion code, data...
};

#if defined(__x86_64__)
static_assert(sizeof(_GTWIPMICommandData) == 528,
              "other subsystems rely on the request record's size");
static_assert(offsetof(_GTWIPMICommandData, RequestBuffer) == 16);
static_assert(offsetof(_GTWIPMICommandData, ResponseBuffer) == 271);
static_assert(sizeof(_GTWIPMIConfiguration) == 24);
#endif

// The built-in application default tuning.
constexpr _GTWIPMIConfiguration GTWIPMI_APPLICATION_DEFAULT_CONFIGURATION = {60, 5, 5, 50, 0, 0};

// Results of the library's operations.
constexpr int GTWIPMI_SUCCESS = 0;
constexpr int GTWIPMI_DRIVER_UNAVAILABLE = 1;
constexpr int GTWIPMI_INVALID_ARGUMENT = 257;
constexpr int GTWIPMI_TRANSPORT_FAILURE = 320;
// The driver refused the send: the request never left the host, so it may be
// sent again whatever it does (a transport failure may have reached the
// controller with only its answer lost).
constexpr int GTWIPMI_SEND_REFUSED = 321;
