// The run's stop request: a termination signal (SIGTERM, SIGHUP) or the run's
// deadline. Waits check it so that a run told to stop, or out of time, leaves
// through its failure path, which hands back what it took (storage session,
// drop box, mounts, udev rules, USB NIC), instead of being killed mid-way.
//
// The engine and each plug-in carry their own copy of the base utilities. The
// handlers chain (each copy calls the handler installed before it), and the
// deadline travels in the process environment, so every copy sees both.
#pragma once

#include <signal.h>

#include <chrono>

namespace kq_stop {

// The environment variable holding the deadline: CLOCK_MONOTONIC milliseconds.
inline constexpr const char* kDeadlineVariable = "KQ_RUN_DEADLINE_MS";

// Installs the handlers for SIGTERM and SIGHUP in this copy; each records the
// request, then calls the handler that was there before. Once per copy; the
// previous handlers come back when this copy is unloaded.
void InstallHandlers();

// Catches SIGXFSZ for the whole process, so that a write past the file-size
// limit (RLIMIT_FSIZE, inherited from whoever started the run) fails with
// EFBIG and the run ends through its failure path instead of being killed
// mid-way. A handler rather than SIG_IGN, so that a program the process
// starts gets the default action back at exec; a SIGXFSZ ignored at the start
// stays ignored. Once per process.
void CatchFileSizeSignal();

// Calls, from a chaining signal handler, the handler that was installed before
// it (nothing for the default action or "ignore"). Async-signal-safe.
void CallPreviousHandler(const struct sigaction& previous, int signo, siginfo_t* info,
                         void* context);

// Records a stop request (async-signal-safe).
void Request();

// A descriptor of this copy that becomes readable once a signal or Request() asks for a stop, and
// stays readable, so that a wait sleeping in poll wakes for it (the deadline is not on it: see
// Remaining()); -1 when it cannot be made. Made by InstallHandlers, or here on first use.
int WakeDescriptor();

// Publishes a deadline fromNow ahead for the whole process; a deadline already
// published that comes sooner stays (a deadline only ever moves earlier).
void PublishDeadline(std::chrono::seconds fromNow);

// A stop was requested or the deadline has passed, and no hand-over's grace
// holds it back (see HandOverHold).
bool Requested();

// A stop was requested by a signal or Request() (not by the deadline alone).
bool SignalReceived();

// Time left until the deadline; std::chrono::milliseconds::max() without one.
std::chrono::milliseconds Remaining();

// How long after a stop request (its signal, or the deadline passing) a held
// hand-over is still followed. The front end kills the engine 120 s after it
// asked it to end; this leaves the clean-up after the last status read its
// time within that.
inline constexpr std::chrono::seconds kHandOverGrace{90};

// The record left in the working folder (the current folder) once a hand-over
// is taken. The front end reads it when the engine ends without telling the
// outcome (killed after its grace, ended by a signal): the update may then have
// been applied, and the run must not say that it stopped before anything.
inline constexpr const char* kHandOverRecord = "handed-over";

// Held while the controller may be carrying out work this run handed to it
// (a stage request sent, an upload accepted): a stop request then does not
// cut the waits that read its outcome short until kHandOverGrace after the
// stop, so the run reports what the controller did rather than a guess.
// Taking one leaves kHandOverRecord (empty, mode 0644, only in a folder of the
// process's own, never through a link; a record that cannot be written leaves
// the hold as it is). Holds nest; each copy of the base utilities holds for
// its own waits.
class HandOverHold {
 public:
  HandOverHold();
  ~HandOverHold();
  HandOverHold(const HandOverHold&) = delete;
  HandOverHold& operator=(const HandOverHold&) = delete;
};

// A stop was requested while a hand-over is held: its outcome is being read
// within the grace.
bool FollowingHandOver();

}  // namespace kq_stop
