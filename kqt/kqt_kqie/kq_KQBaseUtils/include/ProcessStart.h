// What a program makes of the process state its parent hands it, before it opens or starts
// anything. A parent (an agent, a scheduler, a script) may ignore or block signals and leave
// descriptors open, and all of that survives exec: an ignored SIGCHLD lets the kernel reap the
// program's commands before their statuses are read, a blocked SIGTERM is never delivered, and
// every descriptor the parent left open would reach every command the program starts.
#pragma once

#include <initializer_list>

namespace kq_start {

// A signal a program handles or waits on. `ignoreStands`: an ignore the parent set stays (nohup
// and a shell's background job ignore SIGHUP, SIGINT and SIGQUIT on purpose).
struct StartSignal {
  int number;
  bool ignoreStands;
};

// Gives each signal its default action (unless its ignore stands and it is ignored now) and
// unblocks it.
void TakeSignals(std::initializer_list<StartSignal> signals);

// Makes every descriptor above standard error close-on-exec, so that none the parent left open
// reaches the programs this one starts (by close_range, else by the list in /proc, else by every
// number below the descriptor limit).
void CloseInheritedDescriptorsOnExec();

}  // namespace kq_start
