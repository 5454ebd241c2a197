#include "Signals.h"

#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A signal handler can do no more than store a flag of this type, so this
// one flag of the process is where the handler and the writing meet.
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

void stopOn(int signal)
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait in open() for the reader of a FIFO ends too.
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
}

} // namespace

void watchForInterruptions()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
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
