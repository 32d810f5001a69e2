// The shared host-command and pause seams (HostProcess.h), recorded for the object's life: each
// command is recorded with its time-out and answers `result`; each pause is recorded and not
// taken. The replacements that were installed before come back when the object ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "HostProcess.h"

class RecordedHost : public IHostCommands, public IHostSleeper {
 public:
  RecordedHost()
      : m_pPreviousCommands(HostProcess::SetCommands(this)),
        m_pPreviousSleeper(HostProcess::SetSleeper(this)) {}
  ~RecordedHost() override {
    HostProcess::SetCommands(m_pPreviousCommands);
    HostProcess::SetSleeper(m_pPreviousSleeper);
  }
  RecordedHost(const RecordedHost&) = delete;
  RecordedHost& operator=(const RecordedHost&) = delete;

  HostCommandResult Run(const std::string& strCommand, std::chrono::milliseconds timeout) override {
    commands.push_back(strCommand);
    timeouts.push_back(timeout);
    return result;
  }
  HostCommandResult Read(const std::string& strCommand, size_t,
                         std::chrono::milliseconds timeout) override {
    return Run(strCommand, timeout);
  }
  bool Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    return true;
  }

  HostCommandResult result{0, false, ""};
  std::vector<std::string> commands;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::chrono::milliseconds> pauses;

 private:
  IHostCommands* m_pPreviousCommands;
  IHostSleeper* m_pPreviousSleeper;
};
