#include "Signals.h"

#include <csignal>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A signal handler can do no more than store a flag of this type, so this
// one flag of the process is where the handler and the work meet.
volatile std::sig_atomic_t caughtSignal = 0;

} // namespace

#ifdef _WIN32

namespace {

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (caughtSignal != 0)
        return FALSE;
    caughtSignal = event == CTRL_C_EVENT ? SIGINT : SIGBREAK;
    return TRUE;
}

} // namespace

void watchForInterruptions() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

#else

namespace {

void onStopSignal(int signal) { caughtSignal = signal; }

// Those that end the process by default and come from outside it; a fault
// of the program's own (SIGSEGV and the like) would only come again after
// a handler returned.
std::vector<int> stopSignals()
{
    std::vector<int> signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGIO
    signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back(s);
#endif
    return signals;
}

// Only a signal still at its default is taken over: one the caller ignored
// stays ignored, as nohup and the shells' background jobs expect.
void stopOn(int signal)
{
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in open() for the reader of a FIFO, or in a
    // write to a pipe whose reader stalls, ends too.
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

} // namespace

void watchForInterruptions()
{
    for (const int signal : stopSignals())
        stopOn(signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

#endif

int interruptingSignal() { return caughtSignal; }

velorin::CancelCheck cancelOnSignal()
{
    return [] { return caughtSignal != 0; };
}

int exitStatusAfterSignal(int signal) { return 128 + signal; }
