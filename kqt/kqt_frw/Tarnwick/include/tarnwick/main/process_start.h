// The start of a run, as daemons start: what the run inherits from its parent is made its own
// before anything is opened or started.
#pragma once

namespace tarnwick {

// In this order: the file-creation mask 022; closed standard descriptors reopened on /dev/null;
// every signal the run handles or waits on at its default action and unblocked (SIGHUP, SIGINT and
// SIGQUIT that the parent ignored stay ignored); SIGPIPE ignored and SIGXFSZ caught; every
// descriptor above standard error close-on-exec; the package's own file opened once, by
// descriptor, for the rest of the run. For the program's entry, while it has one thread.
void start_process();

}  // namespace tarnwick
