#pragma once

#include "noise/NoiseGenerator.h"

#include <cstdint>
#include <vector>

namespace velorin {

class WorkerPool;

// From a period's values to the numbers and bytes a file holds. Values are
// at full scale 1.0; PCM steps are 2^-(bits-1) of full scale.

// 2^(bits-1) for PCM, 1 for float.
double formatFullScale(SampleFormat format);
// The largest positive code: one step below full scale for PCM.
double largestCode(SampleFormat format);

// A PCM value in steps: truncated toward zero, or rounded to the nearest
// step after adding the dither; saturated to the format's range.
std::int64_t quantiseSteps(double steps, double dither, SampleFormat format, Dither how);

// Triangular dither of one step peak each way, two draws a sample from
// `start`.
std::vector<float> tpdfDither(RandomState start, std::size_t count, WorkerPool& pool);

// The period's samples as the file holds them, at full scale 1.0.
std::vector<double> quantisedValues(const NoisePeriod& period, WorkerPool& pool);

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
