// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace velorin {

// The parametric filters of Robert Bristow-Johnson's Audio EQ Cookbook, as
// equalisers take them: a peaking filter or a low or high shelf, given by
// its frequency, gain and Q. Each is one biquad at a given rate.

enum class FilterType { peaking, lowShelf, highShelf };

struct ParametricFilter {
    FilterType type = FilterType::peaking;
    // A peak's centre, a shelf's midpoint (where it has half its gain in dB).
    double frequencyHz = 1000.0;
    double gainDb = 0.0;
    double q = 0.7071067811865476;
};

// a0 divided out; y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2].
struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

BiquadCoefficients biquadOf(const ParametricFilter& filter, double sampleRate);

// The biquad's gain at `frequencyHz` in dB.
double magnitudeDb(const BiquadCoefficients& biquad, double frequencyHz, double sampleRate);
// The same with the frequency given as 4 sin²(π f / rate), which an axis
// read many times computes once.
double sineTermOf(double frequencyHz, double sampleRate);
double magnitudeDbAt(const BiquadCoefficients& biquad, double sineTerm);

// The cascade's gain in dB at each frequency.
std::vector<double> cascadeMagnitudeDb(const std::vector<BiquadCoefficients>& cascade,
                                       const std::vector<double>& frequenciesHz, double sampleRate);

// "PK", "LSC" or "HSC", as equaliser programs name them; "peaking",
// "low_shelf" or "high_shelf" for reports.
const char* equaliserCode(FilterType type);
const char* typeName(FilterType type);

// The bandwidth in octaves of a peak of `q` at `frequencyHz`, as the
// cookbook relates the two at `sampleRate`.
double octavesOfQ(double q, double frequencyHz, double sampleRate);
double qOfOctaves(double octaves, double frequencyHz, double sampleRate);

} // namespace velorin
