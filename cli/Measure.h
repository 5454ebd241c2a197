#pragma once

#include "noise/NoiseSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

// `velorin-cli measure`: plays the noise and records it at once, or reads
// a recording made elsewhere of a file Velorin wrote, and prints what the
// system between did to it.
struct MeasureCommand {
    CLI::App* command;
    std::function<int()> run;
    // Whether the parsed command plays and records or draws, which only
    // the tool's Qt part does.
    std::function<bool()> needsQt;
};
MeasureCommand addMeasureCommand(CLI::App& app);

// `velorin-cli devices`: outputs and inputs, the sound server's names
// beside their descriptions.
int listDevices();

// What playing and recording at once gives.
struct LiveTake {
    // One channel of the period as it was played, and the input's samples,
    // every channel it offers, interleaved.
    std::vector<double> reference;
    std::vector<double> recording;
    int sampleRate = 0;
    int channels = 1;
    // The recording's frame at which the first sample was handed to the
    // output.
    std::int64_t firstSentFrame = 0;
    std::string inputDescription;
    std::string outputDescription;
};

struct LiveRequest {
    velorin::NoiseSettings settings;
    std::string input;
    std::string output;
    std::string channel = "both";
    // How much to record after the first sample was sent, in periods, and
    // beyond them for the way there, in seconds.
    int periods = 1;
    double marginSeconds = 1.0;
    // The input channel (from 1) the output is wired back to, checked
    // against the input before anything plays; 0 for none.
    int loopbackChannel = 0;
    // The input channels (from 1) to measure, checked the same way; none
    // for every one.
    std::vector<int> inputChannels{};
};

struct LiveTakeOrProblem {
    std::optional<LiveTake> take;
    std::string problem;
    // Whether the options asked for what the devices cannot do.
    bool badUsage = false;
};

// Why `loopbackChannel` (from 1; 0 for none) cannot be the timing
// reference of a recording of `channels` channels made by `source`, or an
// empty text.
std::string loopbackProblem(int loopbackChannel, int channels, const std::string& source);
// Why the input channels `chosen` (from 1) cannot be measured in such a
// recording beside its loopback channel (0 for none), or an empty text.
std::string inputChannelProblem(const std::vector<int>& chosen, int loopbackChannel, int channels,
                                const std::string& source);

// Plays the settings' first period in a loop on the output and records the
// input meanwhile; Ctrl-C ends it early, with a problem.
LiveTakeOrProblem recordWhilePlaying(const LiveRequest& request);
