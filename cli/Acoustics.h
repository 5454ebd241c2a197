// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace CLI {
class App;
}

// `velorin-cli acoustics IMPULSE.wav`: how the room of an impulse response
// rings, per octave or third octave and over the whole response, printed,
// as JSON, or drawn.
struct AcousticsCommand {
    CLI::App* command;
    std::function<int()> run;
    // Whether the parsed command draws, which only the tool's Qt part does.
    std::function<bool()> needsQt;
};
AcousticsCommand addAcousticsCommand(CLI::App& app);
