#pragma once

#include "noise/Cancel.h"
#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velorin {

// Loudness as libebur128 measures it, to the last bit: integrated loudness
// (ITU-R BS.1770-4, K-weighted and gated, in LUFS) and loudness range (EBU
// Tech 3342, in LU).

struct LoudnessFigures {
    double integratedLufs;
    double rangeLu;
};

// Each channel's weight in the loudness by the speaker positions a
// WAVE_FORMAT_EXTENSIBLE mask names (0 for the usual layout of that many
// channels, the one the files written here name): 0 for the LFE, 1.41 for
// side surrounds (and a rear pair without sides), 1 for the rest and for
// channels the mask names no speaker for.
std::vector<double> speakerWeights(int channels, std::uint32_t mask);

// BS.1770's K-weighting has its high shelf at 1.68 kHz, so below this rate
// it has no meaning and no loudness is measured.
inline constexpr int lowestLoudnessRate = 4000;

// Stretches worth measuring side by side: as many as the CPUs, but no
// more than keep the meters' memory (3 s of every channel each) small.
// Depends only on the stream, so the figures do not depend on the machine.
int loudnessSegmentsFor(int channels, int sampleRate, std::int64_t frames);

// Puts frames [first, first + count) of a stream into out[c][0, count), each
// channel c apart, at full scale 1.0. Asked from several threads at once,
// each for frames of its own.
using ChannelReader = std::function<void(std::int64_t first, std::int64_t count, const std::vector<double*>& out)>;

// The integrated loudness of a stream that `read` gives, the channels
// weighted by speakerWeights of the usual layout, gated exactly. The stream
// is cut into `segments` stretches on whole 100 ms steps that are measured
// side by side and gated together, as if measured in one go but for the few
// blocks that straddle a cut; every channel of every stretch is K-weighted
// on a thread of its own while the other threads read on, and the figure is
// that of libebur128's meters of the stretches gated together, to the last bit. None for no channels, more
// than eight, no frames or a rate below lowestLoudnessRate. Throws
// Cancelled when `cancel` asks to stop.
std::optional<double> integratedLoudnessOf(int channels, int sampleRate, std::int64_t frames,
                                           const ChannelReader& read, int segments, const CancelCheck& cancel = {});

// The integrated loudness of a period played in a loop, measured on the
// samples the file holds. Throws Cancelled when `cancel` asks to stop.
std::optional<double> loopedLoudness(const NoisePeriod& period, const CancelCheck& cancel = {});

} // namespace velorin
