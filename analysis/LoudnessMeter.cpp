#include "analysis/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>

namespace velorin {

namespace {

// BS.1770-4's analogue prototypes, as every sample rate's filters are made.
constexpr double shelfHz = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
constexpr double highPassHz = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;
constexpr double loudnessOffset = -0.691;
constexpr double absoluteGateLufs = -70.0;
constexpr double integratedRelativeGateLu = -10.0;
constexpr double rangeRelativeGateLu = -20.0;
// Denormal states would slow the filters down a hundredfold in silence.
constexpr double negligibleState = 1e-30;

double energyOf(double lufs) { return std::pow(10.0, (lufs - loudnessOffset) / 10.0); }
double lufsOf(double energy) { return energy > 0.0 ? 10.0 * std::log10(energy) + loudnessOffset : -std::numeric_limits<double>::infinity(); }

// Transposed direct form II: y = b0 x + s0; s0 = b1 x - a1 y + s1; s1 = b2 x - a2 y.
double biquad(const double (&c)[5], double (&s)[2], double x)
{
    const double y = c[0] * x + s[0];
    s[0] = c[1] * x - c[3] * y + s[1];
    s[1] = c[2] * x - c[4] * y;
    return y;
}

void flushNegligible(double (&s)[2])
{
    for (double& v : s)
        if (std::abs(v) < negligibleState)
            v = 0.0;
}

// Sums of `span` consecutive steps every `hop` steps, as mean squares.
std::vector<double> blockEnergies(const std::vector<double>& steps, std::size_t span, std::size_t hop,
                                  std::int64_t stepLength)
{
    std::vector<double> blocks;
    const double frames = static_cast<double>(span) * static_cast<double>(stepLength);
    for (std::size_t first = 0; first + span <= steps.size(); first += hop) {
        double block = 0.0;
        for (std::size_t i = first; i < first + span; ++i)
            block += steps[i];
        blocks.push_back(block / frames);
    }
    return blocks;
}

std::vector<double> aboveGate(const std::vector<double>& energies, double gate)
{
    std::vector<double> kept;
    std::copy_if(energies.begin(), energies.end(), std::back_inserter(kept), [&](double e) { return e >= gate; });
    return kept;
}

double mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double relativeGate(const std::vector<double>& absoluteGated, double lu)
{
    return mean(absoluteGated) * std::pow(10.0, lu / 10.0);
}

// EBU Tech 3342's range: the 10th to the 95th percentile of the short-term
// loudness gated 20 LU below its mean, the percentiles taken as libebur128
// takes them.
double loudnessRange(const std::vector<double>& shortTerm)
{
    const std::vector<double> absolute = aboveGate(shortTerm, energyOf(absoluteGateLufs));
    std::vector<double> kept = aboveGate(absolute, relativeGate(absolute, rangeRelativeGateLu));
    if (kept.empty())
        return 0.0;
    std::sort(kept.begin(), kept.end());
    const auto last = static_cast<double>(kept.size() - 1);
    const double high = kept[static_cast<std::size_t>(last * 0.95 + 0.5)];
    const double low = kept[static_cast<std::size_t>(last * 0.1 + 0.5)];
    return 10.0 * std::log10(high / low);
}

} // namespace

KWeighting kWeightingFor(int sampleRate)
{
    KWeighting k{};
    const double rate = static_cast<double>(sampleRate);
    {
        const double K = std::tan(std::numbers::pi * shelfHz / rate);
        const double vh = std::pow(10.0, shelfGainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + K / shelfQ + K * K;
        k.shelf[0] = (vh + vb * K / shelfQ + K * K) / a0;
        k.shelf[1] = 2.0 * (K * K - vh) / a0;
        k.shelf[2] = (vh - vb * K / shelfQ + K * K) / a0;
        k.shelf[3] = 2.0 * (K * K - 1.0) / a0;
        k.shelf[4] = (1.0 - K / shelfQ + K * K) / a0;
    }
    {
        const double K = std::tan(std::numbers::pi * highPassHz / rate);
        const double a0 = 1.0 + K / highPassQ + K * K;
        k.highPass[0] = 1.0;
        k.highPass[1] = -2.0;
        k.highPass[2] = 1.0;
        k.highPass[3] = 2.0 * (K * K - 1.0) / a0;
        k.highPass[4] = (1.0 - K / highPassQ + K * K) / a0;
    }
    return k;
}

std::int64_t stepFrames(int sampleRate) { return (sampleRate + 5) / 10; }

namespace {

// One step's squares, each also handed to `keep`.
template <typename Keep>
double stepSum(const KWeighting& weighting, KWeightingState& state, const double* samples, int stride,
               std::int64_t count, Keep keep)
{
    double sum = 0.0;
    for (std::int64_t i = 0; i < count; ++i) {
        const double y = biquad(weighting.highPass, state.highPass,
                                biquad(weighting.shelf, state.shelf, samples[i * stride]));
        keep(y * y);
        sum += y * y;
    }
    flushNegligible(state.shelf);
    flushNegligible(state.highPass);
    return sum;
}

std::vector<double> keptStepSums(const KWeighting& weighting, KWeightingState& state, const double* samples,
                                 int stride, std::int64_t first, std::int64_t end, std::int64_t stepLength,
                                 std::vector<double>* squares)
{
    std::vector<double> sums;
    if (squares)
        squares->reserve(static_cast<std::size_t>(end - first));
    for (std::int64_t i = first; i < end;) {
        const std::int64_t stepEnd = std::min(end, (i / stepLength + 1) * stepLength);
        const double* from = samples + (i - first) * stride;
        sums.push_back(squares ? stepSum(weighting, state, from, stride, stepEnd - i,
                                         [&](double square) { squares->push_back(square); })
                               : stepSum(weighting, state, from, stride, stepEnd - i, [](double) {}));
        i = stepEnd;
    }
    return sums;
}

} // namespace

std::vector<double> weightedStepSums(const KWeighting& weighting, KWeightingState& state, const double* samples,
                                     int stride, std::int64_t first, std::int64_t end, std::int64_t stepLength)
{
    return keptStepSums(weighting, state, samples, stride, first, end, stepLength, nullptr);
}

std::vector<double> stepSumsOf(const std::vector<double>& squares, std::int64_t first, std::int64_t end,
                               std::int64_t stepLength)
{
    std::vector<double> sums;
    for (std::int64_t i = first; i < end;) {
        const std::int64_t stepEnd = std::min(end, (i / stepLength + 1) * stepLength);
        double sum = 0.0;
        for (; i < stepEnd; ++i)
            sum += squares[static_cast<std::size_t>(i - first)];
        sums.push_back(sum);
    }
    return sums;
}

// 100 ms: 24 time constants of the high-pass's double pole, after which
// where it started weighs less than 1e-9 of what it holds.
std::int64_t settlingFrames(int sampleRate) { return sampleRate / 10; }

std::vector<double> settledStepSums(const KWeighting& weighting, const double* samples, int stride, std::int64_t first,
                                    std::int64_t end, std::int64_t stepLength, std::int64_t settling,
                                    std::vector<double>* squares)
{
    KWeightingState state;
    for (std::int64_t i = std::max<std::int64_t>(0, first - settling); i < first; ++i)
        biquad(weighting.highPass, state.highPass, biquad(weighting.shelf, state.shelf, samples[(i - first) * stride]));
    return keptStepSums(weighting, state, samples, stride, first, end, stepLength, squares);
}

LoudnessResult gatedLoudness(const std::vector<double>& stepEnergies, std::int64_t stepLength)
{
    const std::vector<double> blocks = blockEnergies(stepEnergies, 4, 1, stepLength);
    const std::vector<double> absolute = aboveGate(blocks, energyOf(absoluteGateLufs));
    const std::vector<double> relative = aboveGate(absolute, relativeGate(absolute, integratedRelativeGateLu));
    return {relative.empty() ? -std::numeric_limits<double>::infinity() : lufsOf(mean(relative)),
            loudnessRange(blockEnergies(stepEnergies, 30, 10, stepLength))};
}

} // namespace velorin
