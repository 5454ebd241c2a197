#pragma once

#include "noise/NoiseGenerator.h"

#include <optional>

namespace velorin {

// The integrated loudness (ITU-R BS.1770, K-weighted and gated, in LUFS) of
// a period played in a loop, measured by libebur128 on the samples the
// file holds. None where the program was built without libebur128.
std::optional<double> loopedLoudness(const NoisePeriod& period);

// Whether loudness can be measured in this build.
bool loudnessAvailable();

} // namespace velorin
