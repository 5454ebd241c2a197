#pragma once

#include "noise/NoiseSettings.h"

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

// Declares the command and its options; run hands the settings they give to `play`.
PlayCommand addPlayCommand(CLI::App& app, std::function<int(const velorin::NoiseSettings&)> play);

// Plays the settings' first period in a loop; their duration, if any, is
// how long, and their fade-out how the end of that duration sounds. Where
// the build has no sound output it says so and fails.
int playNoise(const velorin::NoiseSettings& settings);
