#pragma once

#include "noise/Cancel.h"
#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace velorin {

// Loudness as libebur128 measures it: integrated loudness (ITU-R BS.1770-4,
// K-weighted and gated, in LUFS) and loudness range (EBU Tech 3342, in LU).
// None where the program was built without libebur128.

struct LoudnessFigures {
    double integratedLufs;
    double rangeLu;
};

// Puts frames [first, first + count) of a stream into `out`, interleaved at
// full scale 1.0; false when they cannot be had. Called from several
// threads at once, for different frames.
using FrameReader = std::function<bool(std::int64_t first, std::int64_t count, double* out)>;

// The stream is cut into `segments` stretches that are measured side by
// side and gated together, as if measured in one go but for the few blocks
// that straddle a cut. Throws Cancelled when `cancel` asks to stop.
std::optional<LoudnessFigures> measureLoudness(int channels, int sampleRate, std::int64_t frames,
                                               const FrameReader& read, int segments, const CancelCheck& cancel = {});

// Stretches worth measuring side by side: as many as the CPUs, but no
// more than keep the meters' memory (3 s of every channel each) small.
// Depends only on the stream, so the figures do not depend on the machine.
int loudnessSegmentsFor(int channels, int sampleRate, std::int64_t frames);

// The integrated loudness of a period played in a loop, measured on the
// samples the file holds. Throws Cancelled when `cancel` asks to stop.
std::optional<double> loopedLoudness(const NoisePeriod& period, const CancelCheck& cancel = {});

// Whether loudness can be measured in this build.
bool loudnessAvailable();

} // namespace velorin
