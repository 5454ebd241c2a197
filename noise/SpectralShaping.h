#pragma once

#include "noise/BlockBuffer.h"
#include "noise/Cancel.h"
#include "noise/NoiseSettings.h"
#include "noise/RandomSource.h"

#include <cstdint>
#include <vector>

namespace velorin {

class WorkerPool;

// One channel's period shaped in the frequency domain: the steps that the
// classic block and every setting share.

// Draws a channel takes from the random source: ten a white-noise sample,
// or two a bin's phase.
std::uint64_t drawsPerChannel(Magnitudes magnitudes, int order);

// The weight of each bin 0 … N/2 of a 2^order period, scaled so that the
// weights of bins 1 … N/2 add up to N/2. Pink without band is the classic
// a/√k.
// Throws Cancelled when `cancel` asks to stop: a long period's band edges
// take seconds.
std::vector<double> binWeights(const NoiseSettings& settings, int order, const CancelCheck& cancel = {});

// White noise drawn from `start`, taken to the frequency domain, each bin
// multiplied by its weight and taken back: N reals and two spare doubles.
// Channels made side by side share one sine table of the order
// (sineTable); without it one is made beside the noise.
BlockBuffer<double> shapedWhiteNoise(int order, RandomState start, const std::vector<double>& weights,
                                     WorkerPool& pool, const double* sharedTable = nullptr);
// The transform's sine table for a period of 2^order.
BlockBuffer<double> sineTable(int order, WorkerPool& pool);

// Every bin exactly its weight with a phase drawn from `start`, as the
// packed spectrum (bins 0 … N/2, real and imaginary) in N + 2 doubles.
BlockBuffer<double> exactMagnitudeSpectrum(int order, RandomState start, const std::vector<double>& weights,
                                           WorkerPool& pool);
// Sets every bin of a packed spectrum back to its weight, keeping its phase.
void restoreMagnitudes(double* spectrum, int order, const std::vector<double>& weights, WorkerPool& pool);
// A packed spectrum to its N reals, in place; `table` is the order's
// sineTable, made once for every transform of the same order.
void inverseRealTransform(double* spectrum, int order, const double* table, WorkerPool& pool);
// N reals to the packed spectrum scaled by 2/N, in place.
void forwardRealTransform(double* data, int order, const double* table, WorkerPool& pool);

} // namespace velorin
