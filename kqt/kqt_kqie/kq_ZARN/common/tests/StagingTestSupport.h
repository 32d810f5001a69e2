// The staging tests' client fixture: the storage client's scripted
// controller and host services (ZarnTestSupport.h), and the pauses of the
// staging waits recorded instead of slept. A test can make the run's stop
// request arrive at a given pause, as a signal or the run's deadline would.
#pragma once

#include <chrono>
#include <vector>

#include "HostProcess.h"
#include "ZarnTestSupport.h"

class RecordingHostSleeper : public IHostSleeper {
 public:
  bool Sleep(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    return stopAtPause == 0 || pauses.size() < stopAtPause;
  }
  std::chrono::milliseconds Total() const {
    std::chrono::milliseconds total{0};
    for (auto pause : pauses) total += pause;
    return total;
  }
  std::vector<std::chrono::milliseconds> pauses;
  // The pause (counted from 1) that a stop request cuts short, and every later one; 0: none.
  size_t stopAtPause = 0;
};

class StagingClientTest : public ZarnClientTest {
 protected:
  void SetUp() override {
    ZarnClientTest::SetUp();
    previousSleeper = HostProcess::SetSleeper(&hostSleeper);
  }
  void TearDown() override {
    HostProcess::SetSleeper(previousSleeper);
    ZarnClientTest::TearDown();
  }
  // As ZarnClientTest's, with the recorded pauses forgotten too.
  secureGrael& ClientWithSession(uint16_t handle = 0x1234) {
    hostSleeper.pauses.clear();
    return ZarnClientTest::ClientWithSession(handle);
  }

  RecordingHostSleeper hostSleeper;
  IHostSleeper* previousSleeper = nullptr;
};
