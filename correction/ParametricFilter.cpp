// SPDX-License-Identifier: GPL-3.0-or-later
#include "correction/ParametricFilter.h"

#include <cmath>
#include <numbers>

namespace velorin {

// Designs second-order filters from frequency, gain and Q, and works out their gain at a frequency
// without running any signal. Coefficients from biquadOf feed the magnitude functions, which rely
// on a0 having been divided out. The remaining functions name the filter types and convert between
// Q and bandwidth in octaves. Frequencies are meant to lie above zero and below half the sample
// rate, and Q must not be zero.
BiquadCoefficients biquadOf(const ParametricFilter& filter, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * filter.frequencyHz / sampleRate;
    // Dividing by 40 gives the square root of the amplitude gain, because a enters both numerator
    // and denominator: +6 dB makes a about 1.413, and the peak reaches a squared, about 1.995.
    const double a = std::pow(10.0, filter.gainDb / 40.0);
    const double cosine = std::cos(w), alpha = std::sin(w) / (2.0 * filter.q);
    double b0, b1, b2, a0, a1, a2;
    switch (filter.type) {
    case FilterType::peaking:
        // At 0 dB a is 1 and both rows are equal, so the filter is flat. Opposite gains swap the
        // rows, so a cut exactly undoes the boost of the same size.
        b0 = 1.0 + alpha * a, b1 = -2.0 * cosine, b2 = 1.0 - alpha * a;
        a0 = 1.0 + alpha / a, a1 = -2.0 * cosine, a2 = 1.0 - alpha / a;
        break;
    case FilterType::lowShelf: {
        const double root = 2.0 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1.0) - (a - 1.0) * cosine + root);
        b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cosine);
        b2 = a * ((a + 1.0) - (a - 1.0) * cosine - root);
        a0 = (a + 1.0) + (a - 1.0) * cosine + root;
        a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cosine);
        a2 = (a + 1.0) + (a - 1.0) * cosine - root;
        break;
    }
    case FilterType::highShelf:
    // The low shelf mirrored: the cosine changes sign, and so do b1 and a1. Sharing the default
    // label ensures the coefficients are set whatever the type's value.
    default: {
        const double root = 2.0 * std::sqrt(a) * alpha;
        b0 = a * ((a + 1.0) + (a - 1.0) * cosine + root);
        b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cosine);
        b2 = a * ((a + 1.0) + (a - 1.0) * cosine - root);
        a0 = (a + 1.0) - (a - 1.0) * cosine + root;
        a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cosine);
        a2 = (a + 1.0) - (a - 1.0) * cosine - root;
        break;
    }
    }
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Runs from 0 at 0 Hz to 4 at half the rate; 12 kHz at 48 kHz gives 2. It doesn't depend on the
// filter, so one value serves any number of filters at that frequency.
double sineTermOf(double frequencyHz, double sampleRate)
{
    const double s = std::sin(std::numbers::pi * frequencyHz / sampleRate);
    return 4.0 * s * s;
}

double magnitudeDb(const BiquadCoefficients& q, double frequencyHz, double sampleRate)
{
    return magnitudeDbAt(q, sineTermOf(frequencyHz, sampleRate));
}

double magnitudeDbAt(const BiquadCoefficients& q, double phi)
{
    // |H|² in terms of phi = 4 sin²(w/2), which needs no complex numbers
    // and keeps its precision where w is small.
    const double bSum = q.b0 + q.b1 + q.b2, aSum = 1.0 + q.a1 + q.a2;
    const double numerator =
        bSum * bSum - phi * (q.b0 * q.b1 + 4.0 * q.b0 * q.b2 + q.b1 * q.b2) + phi * phi * q.b0 * q.b2;
    const double denominator = aSum * aSum - phi * (q.a1 + 4.0 * q.a2 + q.a1 * q.a2) + phi * phi * q.a2;
    // The ratio is already a squared magnitude, hence 10 and not 20.
    return 10.0 * std::log10(numerator / denominator);
}

std::vector<double> cascadeMagnitudeDb(const std::vector<BiquadCoefficients>& cascade,
                                       const std::vector<double>& frequenciesHz, double sampleRate)
{
    std::vector<double> gains(frequenciesHz.size(), 0.0);
    // Gains of filters in series multiply, so their decibels add; an empty cascade stays at 0 dB.
    for (const BiquadCoefficients& biquad : cascade)
        for (std::size_t i = 0; i < gains.size(); ++i)
            gains[i] += magnitudeDb(biquad, frequenciesHz[i], sampleRate);
    return gains;
}

const char* equaliserCode(FilterType type)
{
    return type == FilterType::peaking ? "PK" : type == FilterType::lowShelf ? "LSC" : "HSC";
}

const char* typeName(FilterType type)
{
    return type == FilterType::peaking ? "peaking" : type == FilterType::lowShelf ? "low_shelf" : "high_shelf";
}

// The factor sin(w)/w allows for the narrowing of a digital filter towards half the rate. At low
// frequencies it is near 1, and a Q of 1.414 is about one octave.
double octavesOfQ(double q, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    return 2.0 / std::numbers::ln2 * std::asinh(1.0 / (2.0 * q)) * std::sin(w) / w;
}

// The inverse of octavesOfQ at the same frequency and rate. The width must be above zero, as the
// hyperbolic sine in the divisor vanishes there.
double qOfOctaves(double octaves, double frequencyHz, double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequencyHz / sampleRate;
    return 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * octaves * w / std::sin(w)));
}

} // namespace velorin
