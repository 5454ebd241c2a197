// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velorin {

// How an impulse response's energy decays in one band: where the decay
// meets the recording's noise floor, found as Lundeby, Vigran, Bietz and
// Vorländer (1995) do, and Schroeder's backward integral of the energy up
// to there, with the energy the decay would have had beyond it added, so
// that the floor neither lengthens the decay nor bends its end.

struct EnergyDecay {
    // 10·log10 of the energy still to come after each sample, re the
    // whole: 0 dB at the first sample, down to the crosspoint. Empty when
    // no decay was found, and `problem` says why.
    std::vector<double> levelsDb;
    int sampleRate = 0;
    // Where the decay meets the floor, in samples from the first.
    std::int64_t crosspoint = 0;
    // How far the decay falls before it meets the floor: the integral's
    // level at the crosspoint, as a positive number of dB.
    double rangeDb = 0.0;
    // The floor's energy a sample, re the loudest stretch of the decay.
    double noiseFloorDb = 0.0;
    // The energy beyond the crosspoint the decay's late slope gives.
    double tailEnergy = 0.0;
    std::string problem;
};

// `energy`: the squared samples of a band from the impulse's onset on.
// `firstStretchSeconds`: the stretches the energy is first averaged over,
// long enough for a band of its width to hold a steady level (Lundeby's
// method takes 10 to 50 ms).
EnergyDecay energyDecay(const std::vector<double>& energy, int sampleRate, double firstStretchSeconds);

// A straight line through levels over time: level = intercept + slope·t.
struct Line {
    double intercept = 0.0;
    double slopePerSecond = 0.0;
};
// Least squares through the points (i / rate, levels[i]) for i in first … last.
Line fittedLine(const std::vector<double>& levels, std::int64_t first, std::int64_t last, double rate);

} // namespace velorin
