#pragma once

#include "noise/NoiseGenerator.h"
#include "playback/LoopMixer.h"

#include <memory>
#include <string>

namespace velorin {

// The period as it is played: the samples the file holds (quantised and
// dithered as the settings say), so that a sink in the file's own format
// plays the file's samples exactly.
std::shared_ptr<const LoopPeriod> loopPeriodOf(const NoisePeriod& period);

struct LoopPeriodOrProblem {
    std::shared_ptr<const LoopPeriod> period;
    // Why there is none: "12 samples would clip; lower the level by at least 0.31 dB".
    std::string problem;
};

// The first period a file of these settings would hold, which must have no
// problems (settingProblems). Playing refuses to clip, or a level too quiet
// for the format, where saving would.
LoopPeriodOrProblem makeLoopPeriod(const NoiseSettings& settings);

// A period longer than this takes a while to make (seconds for 2^25), so a
// short one of the same settings plays first and the long one takes over
// at its boundary.
inline constexpr int longestPeriodOrderMadeAtOnce = 20;
bool worthAStandIn(const NoiseSettings& settings);
// The same sound with the shortest period, made in milliseconds.
NoiseSettings standInSettings(NoiseSettings settings);

} // namespace velorin
