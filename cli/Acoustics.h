// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>

namespace velorin {
struct RoomAcoustics;
}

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

// The room's figures as the members of a JSON object, without its braces:
// sample_rate, length_s, onset_s, bands_per_octave, bands and broadband.
std::string roomJsonMembers(const velorin::RoomAcoustics& room);
