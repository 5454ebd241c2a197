#pragma once

#include "noise/BlockBuffer.h"

#include <vector>

namespace velorin {

class WorkerPool;

// Lowers each channel's peak-to-RMS ratio towards targetDb while every bin
// keeps its magnitude: the period is known whole, so limiting the peaks in
// time and restoring the magnitudes in frequency can alternate until the
// peaks stay low. The last step restores the magnitudes, so the spectrum is
// exactly the one asked for and the crest comes out a little above the
// target where it cannot go lower.
// Returns the highest crest factor the channels had of their own, and
// whether any of them was above the target and so lowered.
struct CrestLowering {
    double ownCrestDb = 0.0;
    bool lowered = false;
};
// `table` is the order's sineTable (SpectralShaping.h), made once for all
// the transforms.
CrestLowering lowerCrestFactor(std::vector<BlockBuffer<double>>& channels, int order, double targetDb,
                               const double* table, WorkerPool& pool);

// The same, restoring each channel to the bin magnitudes given for it
// instead of those it has now, so that lowering again after a mix keeps
// the spectrum the channels had at first.
using ChannelMagnitudes = std::vector<std::vector<double>>;
CrestLowering lowerCrestFactor(std::vector<BlockBuffer<double>>& channels, int order, double targetDb,
                               const ChannelMagnitudes& magnitudes, const double* table, WorkerPool& pool);
ChannelMagnitudes binMagnitudesOf(const std::vector<BlockBuffer<double>>& channels, int order, const double* table,
                                  WorkerPool& pool);

} // namespace velorin
