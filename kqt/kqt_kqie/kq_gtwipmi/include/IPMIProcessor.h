// The command processor: carries one request to the controller through the
// Linux IPMI driver and brings the answer back into the caller's record.
#pragma once

#include <cstdint>

#include "CGTWIPMICommandData.h"

class IIPMICommandProcessor {
 public:
  virtual ~IIPMICommandProcessor() = default;
  // The request with its repetitions: 0 when an answer was stored, 320 on transport failure,
  // 321 when the driver refused the send.
  virtual unsigned ExecuteCommand(CGTWIPMICommandData& command) = 0;
  // Opens the transport: 0, or 320.
  virtual unsigned Initialize() = 0;
};

class IPMIProcessor : public IIPMICommandProcessor {
 public:
  IPMIProcessor();
  ~IPMIProcessor() override;
  IPMIProcessor(const IPMIProcessor&) = delete;
  IPMIProcessor& operator=(const IPMIProcessor&) = delete;

  unsigned ExecuteCommand(CGTWIPMICommandData& command) override;
  unsigned Initialize() override;

  // One send and its answer: 0, 320, or 321 (the send refused).
  unsigned Process(CGTWIPMICommandData& command);
  void LogIPMIResponse(CGTWIPMICommandData& command);
  void Release();

  int GetFileDescriptor() const { return mFileDescriptor; }

  // The process-wide message-id counter: returns the current id and advances it.
  static uint32_t NextMessageId();

 private:
  unsigned Repeat(CGTWIPMICommandData& command);

  int mFileDescriptor;
};

class IPMICommandProcessorCreator {
 public:
  // A new, initialised processor owned by the caller, or none when no device node opened.
  static IIPMICommandProcessor* Create();
};

// Completion codes after which a request is not sent again.
bool IsFinalCompletionCode(unsigned char completionCode);
