#pragma once

#include "noise/Cancel.h"

// How velorin-cli stops when asked to: a signal only raises a flag, and the
// work, which polls it between blocks and between the passes of every long
// computation, cancels through the engine's own cancel path, so that its
// temporary file goes and the previous file stays.

// Turns every signal whose default would end the process into a request to
// stop (on Windows Ctrl+C and Ctrl+Break): SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, the timers' signals, SIGXCPU and the
// real-time ones; not SIGKILL, which cannot be caught, nor the program's own
// faults (SIGSEGV and the like). A signal that the caller ignored (nohup, a
// script's background job) or handles stays as it was. Ignores SIGPIPE, so
// that a write into a pipe whose reader has gone fails with EPIPE, and
// SIGXFSZ, so that a write past `ulimit -f` fails with EFBIG; both then get
// the tool's own message. A second signal of the same kind ends the process
// at once, for work that cannot get on.
void watchForInterruptions();

// The signal that asked to stop, 0 while none did.
int interruptingSignal();

// Asks interruptingSignal(), for the engine's long computations.
velorin::CancelCheck cancelOnSignal();

// The exit status the shells give a process ended by `signal`: 128 + it.
int exitStatusAfterSignal(int signal);
