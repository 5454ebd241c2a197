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
// problems (settingProblems). Playing refuses to clip where saving would.
LoopPeriodOrProblem makeLoopPeriod(const NoiseSettings& settings);

// "12 samples would clip; lower the level by at least 0.31 dB".
std::string clippingText(const PeriodFigures& figures);

} // namespace velorin
