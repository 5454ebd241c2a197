#pragma once

#include "noise/Cancel.h"
#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velorin {

class WorkerPool;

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

// Each channel's weight in the loudness by the speaker positions a
// WAVE_FORMAT_EXTENSIBLE mask names (0 for the usual layout of that many
// channels, the one the files written here name): 0 for the LFE, 1.41 for
// side surrounds (and a rear pair without sides), 1 for the rest and for
// channels the mask names no speaker for.
std::vector<double> speakerWeights(int channels, std::uint32_t mask);

// BS.1770's K-weighting has its high shelf at 1.68 kHz, so below this rate
// it has no meaning and no loudness is measured.
inline constexpr int lowestLoudnessRate = 4000;

// The stream is cut into `segments` stretches that are measured side by
// side and gated together, as if measured in one go but for the few blocks
// that straddle a cut, the channels weighted by speakerWeights of the usual
// layout, the integrated loudness gated exactly. Throws Cancelled when
// `cancel` asks to stop.
std::optional<LoudnessFigures> measureLoudness(int channels, int sampleRate, std::int64_t frames,
                                               const FrameReader& read, int segments, const CancelCheck& cancel = {});

// Stretches worth measuring side by side: as many as the CPUs, but no
// more than keep the meters' memory (3 s of every channel each) small.
// Depends only on the stream, so the figures do not depend on the machine.
int loudnessSegmentsFor(int channels, int sampleRate, std::int64_t frames);

// Puts frames [first, first + count) of a stream into out[c][0, count), each
// channel c apart, at full scale 1.0, on the pool's threads.
using ChannelReader = std::function<void(std::int64_t first, std::int64_t count, const std::vector<double*>& out,
                                         WorkerPool& pool)>;

// The integrated loudness of a stream that `read` gives, cut into
// `segments` as measureLoudness cuts it; every channel of every stretch is
// K-weighted on a thread of its own, and the figure is measureLoudness's to
// the last bit. None where measureLoudness gives none. Throws Cancelled when
// `cancel` asks to stop.
std::optional<double> integratedLoudnessOf(int channels, int sampleRate, std::int64_t frames,
                                           const ChannelReader& read, int segments, const CancelCheck& cancel = {});

// The integrated loudness of a period played in a loop, measured on the
// samples the file holds. Throws Cancelled when `cancel` asks to stop.
std::optional<double> loopedLoudness(const NoisePeriod& period, const CancelCheck& cancel = {});

// Whether loudness can be measured in this build.
bool loudnessAvailable();

} // namespace velorin
