// A time-out that runs out by waiting rather than by reading a clock.
#pragma once

#include <cstdint>
#include <thread>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {

// Waits out `seconds` on a thread of its own (in ppoll, with every signal blocked there) and then
// makes fd() readable, so a caller that sleeps in poll on several descriptors can take the time-out
// as one more of them. Being a wait, it is shortened by whatever shortens the process's waits (the
// controller emulator's time scale in test runs), the same way as the waits of the programs it
// guards; on a real host it is exactly the wait it names. A wait that cannot be kept up (the thread
// or its descriptors cannot be made, ppoll fails) ends at once: the caller then acts as at the
// time-out, never waits without end.
class WaitTimer {
 public:
  explicit WaitTimer(std::uint64_t seconds);
  ~WaitTimer();  // cancels a wait still running
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

  // Readable once the time is up; stays readable.
  int fd() const { return expired_read_.get(); }
  // The time is up (does not block).
  bool expired() const;

 private:
  void wait_out(std::uint64_t seconds);

  UniqueFd expired_read_;
  UniqueFd expired_write_;
  UniqueFd cancel_read_;
  UniqueFd cancel_write_;
  std::thread thread_;
};

}  // namespace tarnwick
