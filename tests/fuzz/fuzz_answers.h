// The controller's answers of a fuzz input, read one per IPMI request, and the host's pauses and
// commands that stand in around them: no pause is taken (once the answers are used up, a stop
// request cuts every pause short, so each run ends soon) and no host command runs.
//
// The answers, in order: a length byte (its low seven bits: how many bytes follow, completion code
// first; bit 7: the answer is lost in the transport), then those bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "GTWIPMITypes.h"
#include "HostProcess.h"

namespace kqt_fuzz {

// The controller's answers, one per request, read from the input.
class AnswerStream {
 public:
  void Reset(const std::uint8_t* data, std::size_t size) {
    m_data = data;
    m_left = size;
  }
  bool UsedUp() const { return m_left == 0; }

  // Fills the record's response from the next answer; false when that answer is lost.
  bool Answer(_GTWIPMICommandData& record) {
    if (m_left == 0) return false;
    const std::uint8_t head = *m_data++;
    --m_left;
    if ((head & 0x80) != 0) return false;
    std::size_t length = head & 0x7F;
    if (length > m_left) length = m_left;
    const std::size_t room = GTWIPMI_MAX_BUFFER_LENGTH - 2;
    std::memset(record.ResponseBuffer, 0, GTWIPMI_MAX_BUFFER_LENGTH);
    record.ResponseBuffer[0] = static_cast<unsigned char>(record.RequestBuffer[0] | 1);
    record.ResponseBuffer[1] = record.RequestBuffer[1];
    std::memcpy(record.ResponseBuffer + 2, m_data, length < room ? length : room);
    record.nResponseLength = static_cast<std::uint32_t>(2 + length);
    m_data += length;
    m_left -= length;
    return true;
  }

 private:
  const std::uint8_t* m_data = nullptr;
  std::size_t m_left = 0;
};

inline AnswerStream& Answers() {
  static AnswerStream answers;
  return answers;
}

// What an IPMI seam returns for the next answer: success, or a transport failure when it is lost.
inline int AnswerStatus(_GTWIPMICommandData& record) {
  return Answers().Answer(record) ? GTWIPMI_SUCCESS : GTWIPMI_TRANSPORT_FAILURE;
}

// Pauses take no time; once the answers are used up, a stop request cuts them short.
class NoPauses : public IHostSleeper {
 public:
  bool Sleep(std::chrono::milliseconds) override { return !Answers().UsedUp(); }
};

// Every command succeeds without running; `seen`, when set, sees each one first.
class NoCommands : public IHostCommands {
 public:
  HostCommandResult Run(const std::string& command, std::chrono::milliseconds) override {
    if (seen) seen(command);
    HostCommandResult result;
    result.status = 0;
    return result;
  }
  HostCommandResult Read(const std::string& command, std::size_t,
                         std::chrono::milliseconds timeout) override {
    return Run(command, timeout);
  }
  std::function<void(const std::string&)> seen;
};

inline NoPauses& Pauses() {
  static NoPauses pauses;
  return pauses;
}

inline NoCommands& Commands() {
  static NoCommands commands;
  return commands;
}

// The pauses and commands of HostProcess.h replaced (once, for the process's life).
inline void InstallQuietHost() {
  static const bool installed = [] {
    HostProcess::SetSleeper(&Pauses());
    HostProcess::SetCommands(&Commands());
    return true;
  }();
  (void)installed;
}

}  // namespace kqt_fuzz
