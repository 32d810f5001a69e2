// Entry of the engine program Halvex.bin.
#include <signal.h>
#include <sys/stat.h>

#include "HalvexEntry.h"
#include "ProcessStart.h"

int main(int argc, char** argv) {
  // The documents the front end decides on must not be writable by another user, whatever mask
  // the engine inherited.
  ::umask(022);
  // Whatever started the engine: the signals it handles (the stop, a file-size limit) and the
  // children it waits on (its host commands, whose statuses an ignored SIGCHLD would lose) at their
  // defaults and unblocked, and no descriptor it inherited reaching those commands.
  kq_start::TakeSignals({{SIGTERM, false}, {SIGHUP, false}, {SIGCHLD, false}, {SIGXFSZ, false}});
  kq_start::CloseInheritedDescriptorsOnExec();
  return runEngine(argc, argv);
}
