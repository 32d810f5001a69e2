// An update run that a signal interrupts (a closed SSH session, a service stop, a Ctrl-C in the
// silent run). The handler only records the signal; the run then leaves through its own path: the
// engine is asked to end and given its grace to hand back the controller's storage session, drop
// box, mounts, udev rules and USB NIC, no further program is started, and the flow ends with the
// failure code, so that the end of the run removes the working folder and writes the logs.
#pragma once

#include <signal.h>

#include <string>

namespace tarnwick {

// The start of a run, before anything is opened or started: every signal the front end handles or
// waits on (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGCHLD, SIGXFSZ, SIGPIPE) gets its default action
// and is unblocked, whatever the parent left (an ignored SIGCHLD loses every child's status, a
// blocked SIGTERM is never delivered); SIGHUP, SIGINT and SIGQUIT that the parent ignored stay
// ignored (nohup, a shell's background job).
void take_inherited_signals();

// Takes SIGTERM and SIGHUP, and SIGINT too when `include_interrupt` is set (the silent run; the
// interactive run keeps its own Ctrl-C rule). Once per process for each signal; the handlers of
// the native services inside the front end are told as well (their stop request), so that their
// waits end too. A signal the run was started with ignored (nohup, a shell's background job)
// stays ignored, as it does for the programs the run starts.
void install_interruption_handlers(bool include_interrupt);

// Installs `action` for `signal` (the previous one into `previous` when given), unless the signal
// is ignored now, as whoever started the run asked; false when nothing was installed.
bool install_unless_ignored(int signal, const struct sigaction& action,
                            struct sigaction* previous = nullptr);

// A write past the file-size limit (`prlimit --fsize`) fails with EFBIG and the run ends as for any
// failed write, instead of being ended by SIGXFSZ without its clean-up. The programs the run starts
// get the signal's default action back.
void catch_file_size_signal();

// Records an interruption as the handlers do (async-signal-safe); `signal` names its cause.
void request_interruption(int signal);

// The signal that interrupted the run, 0 while none came.
int interruption_signal();
inline bool run_interrupted() { return interruption_signal() != 0; }

// A descriptor that becomes readable once the run is interrupted, for waits that sleep in poll;
// -1 before the handlers are installed.
int interruption_fd();

// "SIGTERM", "SIGHUP", "SIGINT", or "signal N".
std::string signal_name(int signal);

}  // namespace tarnwick
