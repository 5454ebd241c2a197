#pragma once

#include <functional>

namespace CLI {
class App;
}

// `play`: the noise to the default sound output until a duration ends or
// Ctrl-C, which fades it out instead of cutting it off.
struct PlayCommand {
    CLI::App* command;
    // Runs the parsed command and gives the exit status.
    std::function<int()> run;
};

PlayCommand addPlayCommand(CLI::App& app);

// What the commands that use a sound device share.
// The sound backend's own warnings ("pa_context_connect() failed", "Got a
// buffer underflow!") would come before the tool's message, which says the
// same in the user's terms; this drops them.
void dropQtMessages();
// Qt 6.4 tears its PulseAudio engine down at exit while the engine's thread
// may still be dispatching a message from the server, which aborts inside
// libpulse. Everything of the tool's own is closed by then, so it leaves
// without the libraries' exit handlers.
[[noreturn]] void leaveWithoutTeardown(int status);
