// Host commands and pauses of the native modules, each behind one small
// replaceable object. Every module runs its shell commands and sleeps through
// these, so a command that hangs cannot hold a run past its time-out, a stop
// request cuts the waits and the running command short, a command dies with the
// thread that started it, and the tests replace both in one place.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct HostCommandResult {
  // The raw wait status, as system() gives it; -1 when the shell could not be
  // started or the command was ended at its time-out or by a stop request.
  int status = -1;
  // The time-out ran out and the command's process group was ended.
  bool timedOut = false;
  // Standard output (Read only), at most the bytes asked for.
  std::string output;
  // A stop request (see StopRequest.h) came while the command ran, and its
  // process group was ended.
  bool stopped = false;
};

class IHostCommands {
 public:
  virtual ~IHostCommands() = default;
  // Runs "/bin/sh -c command" in a process group of its own, with the
  // caller's standard streams, and waits for its end as an event. The group is
  // ended (SIGTERM, a second, SIGKILL) when the time-out expires or a stop is
  // requested while it runs; a stop already pending at the start does not end
  // it, so the clean-up after a stop still runs its commands. The shell gets
  // SIGKILL when the calling thread dies.
  virtual HostCommandResult Run(const std::string& command, std::chrono::milliseconds timeout) = 0;
  // As Run, collecting at most maxBytes of standard output (the rest is read
  // and dropped, so the command never blocks on a full pipe).
  virtual HostCommandResult Read(const std::string& command, size_t maxBytes,
                                 std::chrono::milliseconds timeout) = 0;
};

class IHostSleeper {
 public:
  virtual ~IHostSleeper() = default;
  // Pauses the calling thread; false when a stop request (see StopRequest.h)
  // cut the pause short or was already pending.
  virtual bool Sleep(std::chrono::milliseconds duration) = 0;
};

// Process-wide choice of the implementations (per copy of the base utilities).
// A setter returns the previous replacement (none for the host's own); passing
// none restores the host's own. Replacements stay owned by whoever set them.
class HostProcess {
 public:
  static IHostCommands& Commands();
  static IHostSleeper& Sleeper();

  static IHostCommands* SetCommands(IHostCommands* replacement);
  static IHostSleeper* SetSleeper(IHostSleeper* replacement);
};

// Whether a raw wait status is a normal exit with code 0.
bool hostCommandSucceeded(const HostCommandResult& result);
