#pragma once

#include "noise/NoiseSettings.h"

#include <functional>
#include <string>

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

// Where the sound goes: a device by name or description (the default output
// when empty) and, for a mono sound, which side: both, left or right.
struct PlayTarget {
    std::string device;
    std::string channel = "both";
};

using PlayFunction = std::function<int(const velorin::NoiseSettings&, const PlayTarget&)>;
// Declares the command and its options; run hands the settings and the
// target they give to `play`.
PlayCommand addPlayCommand(CLI::App& app, PlayFunction play);

// Plays the settings' first period in a loop; their duration, if any, is
// how long, and their fade-out how the end of that duration sounds. Where
// the build has no sound output it says so and fails.
int playNoise(const velorin::NoiseSettings& settings, const PlayTarget& target);

// The sound backend's own warnings ("pa_context_connect() failed", "Got a
// buffer underflow!") would come before the tool's message, which says the
// same in the user's terms; this drops them.
void dropQtMessages();

