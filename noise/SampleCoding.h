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
// The same of frames [first, first + count) only, into `out`.
void quantiseFrames(const NoisePeriod& period, std::int64_t first, std::int64_t count, double* out, WorkerPool& pool);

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
    };
    std::vector<Channel> channels;
    Clipping clipping;
    double sumOfSquares() const;
};
CodeStatistics codeStatistics(const NoisePeriod& period, WorkerPool& pool);

// Frames [first, first + count) of the period, each multiplied by gains[i]
// when gains is given, as the file's little-endian bytes.
std::vector<unsigned char> encodeSamples(const NoisePeriod& period, std::int64_t first, std::int64_t count,
                                         WorkerPool& pool, const double* gains = nullptr);

} // namespace velorin
