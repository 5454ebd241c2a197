#pragma once

#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <vector>

namespace velorin {

class WorkerPool;

// A period's values brought to the steps of its sample format, since the
// generator sets levels and finds clipping on what the file will hold; the
// arithmetic of one sample is wave/SampleFormat's.

// Triangular dither of one step peak each way, two draws a sample from
// `start`.
std::vector<float> tpdfDither(RandomState start, std::size_t count, WorkerPool& pool);

// The period's samples as the file holds them, at full scale 1.0.
std::vector<double> quantisedValues(const NoisePeriod& period, WorkerPool& pool);
// The same of frames [first, first + count) only, into `out`, each frame
// multiplied by gains[f] when gains is given, as the file holds them.
void quantiseFrames(const NoisePeriod& period, std::int64_t first, std::int64_t count, double* out, WorkerPool& pool,
                    const double* gains = nullptr);

// The same, each channel's values apart: frame first + f of channel c at
// out[c][f]. On the calling thread, so that stretches can be read side by
// side.
void quantiseChannels(const NoisePeriod& period, std::int64_t first, std::int64_t count,
                      const std::vector<double*>& out, const double* gains = nullptr);

struct Clipping {
    std::int64_t samples = 0;
    double excessDb = 0.0;
};

// What the quantised samples add up to, in codes (PCM steps, or the float
// values), each channel on its own, and the samples whose quantised value
// would leave the format's range. One pass over the period.
struct CodeStatistics {
    struct Channel {
        double sumOfSquares = 0.0;
        double peak = 0.0;
        // Before saturation, so that a level is set on the gain asked for
        // and not raised to make up for what clipping takes away.
        double unsaturatedSumOfSquares = 0.0;
        // The values before quantisation, and what quantisation added:
        // the noise and the dither with its rounding, apart.
        double noiseSumOfSquares = 0.0;
        double errorSumOfSquares = 0.0;
        // Samples that truncation would make 0.
        std::int64_t belowOneStep = 0;
    };
    std::vector<Channel> channels;
    Clipping clipping;
    double sumOfSquares() const;
    double unsaturatedSumOfSquares() const;
    std::int64_t belowOneStep() const;
};
CodeStatistics codeStatistics(const NoisePeriod& period, WorkerPool& pool);

// Frames [first, first + count) of the period, each multiplied by gains[i]
// when gains is given, as the file's little-endian bytes.
std::vector<unsigned char> encodeSamples(const NoisePeriod& period, std::int64_t first, std::int64_t count,
                                         WorkerPool& pool, const double* gains = nullptr);

} // namespace velorin
