// The one runner of the child programs that the front end starts and waits for (the engine and
// the phase commands, the restart command, the pager).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kq_common_utility/file_utils.h"

namespace tarnwick {

// What becomes of a child's standard output and error.
enum class ChildOutput {
  Inherit,  // this process's
  Discard,  // /dev/null
  Collect,  // read into ChildRun while the child runs
};

// One child program, run to its end.
struct ChildRequest {
  // argv[0] is the program; looked up on the search path when `search_path` is set and it holds
  // no "/", else run as given.
  std::vector<std::string> argv;
  bool search_path = true;
  // "NAME=value" words; this process's environment when not given.
  std::optional<std::vector<std::string>> environment;
  // The child's current directory; this process's when empty.
  std::string working_directory;
  int stdin_fd = -1;  // the child's standard input; -1: this process's
  ChildOutput output = ChildOutput::Inherit;
  // With collected output: when the child has not ended after this many seconds it is asked to
  // end (SIGTERM), and killed (SIGKILL) when `grace_seconds` more have passed; with no grace it is
  // killed at once. Both are waited out rather than read off a clock, so whatever shortens this
  // process's waits shortens them too (see wait_timer.h).
  std::optional<std::uint64_t> timeout_seconds;
  std::uint64_t grace_seconds = 0;
  // With collected output: a descriptor that becomes readable when the caller's run is to end
  // early; the child is then ended as at the time-out. -1: none.
  int stop_fd = -1;
  // The child leads a process group of its own, so that signals meant for this process's group
  // (a Ctrl-C at the terminal) do not reach it, and the kill at the end of the grace reaches what
  // it started as well.
  bool own_process_group = false;
  // The signal the child gets when this process dies (0: none), so that it never outlives it.
  int parent_death_signal = 0;
  // When the child has ended, however it ended (by itself, at the time-out or the stop, or killed
  // from elsewhere), whatever it left running (programs it started in process groups of their
  // own, and theirs) is killed too: while the child runs this process is the subreaper of its
  // descendants, so that they come to it when their parents die.
  bool end_descendants = false;
  // Called once the child has started, before the wait (to feed its input, for example).
  std::function<void()> while_running;
};

struct ChildRun {
  bool started = false;
  Status start_status;         // why it did not start
  int wait_status = -1;        // waitpid form; -1 when its end could not be observed
  bool timed_out = false;      // ended at the time-out, or because the wait broke down
  bool stopped = false;        // ended because `stop_fd` became readable
  Status wait_status_error;    // why the wait broke down (the child was then killed)
  bool output_failed = false;  // reading collected output failed
  std::string stdout_text;     // collected output
  std::string stderr_text;
};

// What the start of the front end made of its PATH (see use_safe_search_path).
struct SearchPathUse {
  std::string value;                  // the PATH now set
  std::vector<std::string> refusals;  // one text per folder left out: the folder, why
  bool fixed = false;                 // no folder of PATH could be used: the fixed system one
};

// Makes this process's PATH hold only folders that no user other than root (or this process's
// own) can change, as the base utilities' HostSearchPath.h decides for the engine's host
// commands: the children (the engine and its host commands, the pager, the restart command)
// inherit it, and programs started by name are looked up there. For the start, while the
// process has one thread.
SearchPathUse use_safe_search_path();

// The start of a run: every descriptor above standard error becomes close-on-exec, so that none
// the parent left open (a log, a pipe its caller waits on) reaches a child.
void close_inherited_descriptors_on_exec();

// Runs the child and waits for it. The child starts with an empty signal mask and SIGPIPE at its
// default. With collected output, the wait also ends when the child has ended even though
// descendants that inherited its pipes keep them open: what the pipes hold then is taken, no
// more.
ChildRun run_child(const ChildRequest& request);

}  // namespace tarnwick
