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

// Σ code² over the period's quantised samples.
double sumOfSquaredCodes(const NoisePeriod& period, WorkerPool& pool);

struct Clipping {
    std::int64_t samples = 0;
    double excessDb = 0.0;
};
// Samples whose quantised value would leave the format's range.
Clipping findClipping(const NoisePeriod& period, WorkerPool& pool);

// Frames [first, first + count) of the period, each multiplied by gains[i]
// when gains is given, as the file's little-endian bytes.
std::vector<unsigned char> encodeSamples(const NoisePeriod& period, std::int64_t first, std::int64_t count,
                                         WorkerPool& pool, const double* gains = nullptr);

} // namespace velorin
